// The raw print port: a connection is one job, stored as it arrives, checked
// and kept as the last job or rejected when it ends.
#include "Server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "ServerSupport.h"

namespace vlprinter {

using server_support::now_ms;

// Checks and stores each piece as it comes. Once a job passes the limit its later pieces are
// dropped, but the flag stays for finish_job to report.
void Server::feed_job(Connection& c, const uint8_t* data, size_t length)
{
    if (c.job_too_big)
        return;
    if (c.job.size() + length > max_job_size) {
        c.job_too_big = true;
        if (c.job_file >= 0) {
            ::close(c.job_file);
            c.job_file = -1;
        }
        return;
    }
    // A path is set at the first attempt and kept after a failed open or write, so a broken job is
    // not started again halfway through in a new file.
    if (c.job_file < 0 && c.job_path.empty()) {
        c.job_path = printer_folder(m_options.name) + "/job-" + std::to_string(++m_job_serial) + ".part";
        c.job_file = server_support::open_private(c.job_path, O_WRONLY | O_TRUNC);
        if (c.job_file < 0)
            log("cannot store the arriving job: " + std::string(std::strerror(errno)));
    }
    // Fed even when storing has failed, so the verdict still has the job's size and names.
    c.job.feed({ data, length });
    if (c.job_file >= 0) {
        size_t done = 0;
        while (done < length) {
            ssize_t written = ::write(c.job_file, data + done, length - done);
            if (written <= 0) {
                log("cannot store the arriving job: " + std::string(std::strerror(errno)));
                ::close(c.job_file);
                c.job_file = -1;
                break;
            }
            done += size_t(written);
        }
    }
}

// Must run while c.fd is still open, or the job is skipped without a verdict.
void Server::finish_job(Connection& c, const char* why_cut_short)
{
    if (c.kind != Kind::raw || c.fd < 0)
        return;
    // A closed file here means that storing failed or was given up; an error from close counts as
    // well.
    bool stored = c.job_file >= 0 || c.job.size() == 0;
    if (c.job_file >= 0) {
        stored = ::close(c.job_file) == 0;
        c.job_file = -1;
    }
    if (c.job.size() == 0) {
        // A connection that sent nothing is no job at all (a port probe).
        return;
    }
    JobVerdict verdict = c.job.finish();
    // The first reason that applies wins: a cut connection, then the size limit, then the
    // checker's own reason. A storage failure is named only for a job that was otherwise accepted.
    if (why_cut_short) {
        verdict.accepted = false;
        verdict.reason = why_cut_short;
    } else if (c.job_too_big) {
        verdict.accepted = false;
        verdict.reason = "the job is larger than " + std::to_string(max_job_size) + " bytes";
    } else if (verdict.accepted && !stored) {
        verdict.accepted = false;
        verdict.reason = "the job could not be stored";
    }
    if (verdict.accepted) {
        std::string last = printer_folder(m_options.name) + "/last-job.prn";
        // Replaces the previous last job; a rejected job leaves that one as it was.
        if (std::rename(c.job_path.c_str(), last.c_str()) != 0) {
            verdict.accepted = false;
            verdict.reason = "the job could not be stored";
        } else {
            c.job_path.clear();
        }
    }
    // Tested again because a failed rename turns an accepted job into a rejected one.
    if (verdict.accepted) {
        ++m_jobs_accepted;
        m_last_job_size = verdict.size;
        m_state.count_page();
        if (m_state.print_time_ms() > 0)
            m_printing_until_ms = now_ms() + m_state.print_time_ms();
        log("job accepted: " + std::to_string(verdict.size) + " bytes"
            + (verdict.machine.empty() ? "" : ", machine \"" + verdict.machine + "\"")
            + (verdict.user.empty() ? "" : ", user \"" + verdict.user + "\""));
    } else {
        ++m_jobs_rejected;
        log("job rejected (" + std::to_string(verdict.size) + " bytes): " + verdict.reason);
    }
}

// Busy lasts while a raw connection is open, then until the print time runs out: with 3000 ms, a
// job accepted at 10000 keeps the printer busy until 13000. A zero deadline means nothing is
// printing.
void Server::update_busy()
{
    bool active = std::any_of(m_connections.begin(), m_connections.end(),
        [](const auto& c) { return c->fd >= 0 && c->kind == Kind::raw; });
    if (m_printing_until_ms > 0 && now_ms() >= m_printing_until_ms)
        m_printing_until_ms = 0;
    m_state.set_job_active(active || m_printing_until_ms > 0);
}

} // namespace vlprinter
