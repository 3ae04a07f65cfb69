// The job side of a printer handle: job files, RAW ports, and the one write
// path that WritePrinter, WriteFile and EngWritePrinter share.
#include "PrinterHandle.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vl::spool {

namespace {

// Accepts plain decimal digits only: "12" gives 12, while "12k", "-5", an empty string and a
// number too large for 64 bits all give nullopt, the same as an unset variable.
std::optional<uint64_t> number_from_environment(const char* name)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    if (ec != std::errc() || *end)
        return std::nullopt; // a hook that cannot be read is no hook
    return value;
}

// Repeats until everything is written, because write() may take only part of the bytes. An
// interrupted call is retried; any other error, or no progress, fails and may leave a part already
// written.
bool write_all(int fd, const BYTE* bytes, size_t count)
{
    while (count) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

const char* call_name(SpoolCall call)
{
    switch (call) {
    case SpoolCall::WritePrinter:
        return "WritePrinter";
    case SpoolCall::WriteFile:
        return "WriteFile";
    case SpoolCall::EngWritePrinter:
        return "EngWritePrinter";
    }
    return "?";
}

// The folder name of a printer: its name in UTF-8 with the separators a
// host file name cannot hold replaced.
std::string folder_name(std::string_view printer)
{
    std::string name = cp932_to_utf8(printer);
    // Runs after the conversion to UTF-8, where these two byte values are real separators. In
    // CP932 the second byte of a double-byte character can equal a backslash and would be replaced
    // by mistake.
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    // These two names would point at the spool folder itself or its parent.
    if (name == "." || name == "..")
        name = "_";
    return name;
}

// Job numbers of a printer continue after the highest job file in its
// folder; a number is taken by creating its file exclusively, so two
// processes never share one.
int create_job_file(const std::string& folder, DWORD& job_id, std::string& path)
{
    DWORD highest = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        DWORD n = 0;
        auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), n);
        // The whole rest of the name must be ".prn", so "12.prn" counts as 12 and "12.prn.bak" is
        // passed over. The view over `end` relies on the string's terminating null.
        if (err == std::errc() && std::string_view(end) == ".prn" && n > highest)
            highest = n;
    }
    // With 7 as the highest, 8 is tried first. EEXIST means that another process took the number
    // after the scan, so the next is tried, up to 999 of them; any other error would recur and
    // ends the search.
    for (DWORD id = highest + 1; id < highest + 1000; ++id) {
        std::string candidate = folder + "/" + std::to_string(id) + ".prn";
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            vl::make_file_private(fd);
            job_id = id;
            path = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// "10 s", or "250 ms" for the short limits of tests.
std::string duration_text(int ms)
{
    return ms >= 1000 && ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Waits until fd is ready for events or the deadline passes; false when it
// passed (or poll failed).
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p { fd, events, 0 };
        const int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count(), INT32_MAX)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// A non-blocking connection to the first address of host that accepts one
// within timeout_ms (all addresses together). -1 with the reason in why.
int connect_to(const std::string& host, const std::string& service, int timeout_ms, std::string& why)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        why = std::string("cannot be found (") + gai_strerror(rc) + ")";
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    why = "did not accept a connection within " + duration_text(timeout_ms);
    int fd = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS || error == EINTR) {
                socklen_t length = sizeof error;
                error = ETIMEDOUT;
                if (wait_for(fd, POLLOUT, deadline))
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            }
        }
        if (error == 0)
            break;
        if (error != ETIMEDOUT)
            why = std::string("refused the connection (") + std::strerror(error) + ")";
        ::close(fd);
        fd = -1;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    freeaddrinfo(found);
    return fd;
}

// Jobs on a discarding port have no file to take a number from, so their numbers come from this
// counter, shared by all handles in the process.
std::atomic<DWORD> g_discard_jobs { 0 };

} // namespace

WriteHooks WriteHooks::from_environment()
{
    WriteHooks hooks;
    if (const char* log = std::getenv("VALTO_SPOOL_LOG"); log && *log)
        hooks.log_fd = vl::open_file(log, O_WRONLY | O_CREAT | O_APPEND);
    hooks.fail_after = number_from_environment("VALTO_SPOOL_FAIL_AFTER");
    hooks.chunk = number_from_environment("VALTO_SPOOL_CHUNK");
    hooks.raw_timeout_ms = number_from_environment("VALTO_SPOOL_RAW_TIMEOUT");
    return hooks;
}

PortTarget PortTarget::parse(std::string_view port)
{
    PortTarget target;
    if (equal_no_case(port, "NUL:") || equal_no_case(port, "NUL")) {
        target.kind = Kind::Discard;
        return target;
    }
    if ((port.size() > 6 && equal_no_case(port.substr(0, 6), "ipp://"))
        || (port.size() > 7 && equal_no_case(port.substr(0, 7), "ipps://"))) {
        target.kind = Kind::Ipp;
        target.uri = port;
        return target;
    }
    if (port.size() >= 4 && equal_no_case(port.substr(0, 4), "RAW:")) {
        target.kind = Kind::Malformed;
        std::string_view rest = port.substr(4);
        // The service follows the last colon, so that a bracketed IPv6 address keeps its own.
        size_t colon = rest.rfind(':');
        if (colon != std::string_view::npos && colon > 0 && colon + 1 < rest.size()) {
            std::string_view host = rest.substr(0, colon);
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            // The port is a TCP port number, 1 to 65535, in decimal.
            std::string_view number = rest.substr(colon + 1);
            unsigned value = 0;
            auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
            if (ec != std::errc() || end != number.data() + number.size() || value < 1 || value > 65535)
                return target;
            target.kind = Kind::Raw;
            target.host = host;
            target.service = rest.substr(colon + 1);
        }
    }
    return target;
}

// The port is parsed from m_config, not from the parameter, which has been moved from by then.
// This needs m_config to stay declared before m_port.
PrinterObject::PrinterObject(PrinterConfig config, WriteHooks hooks)
    : m_config(std::move(config)), m_hooks(hooks), m_port(PortTarget::parse(m_config.port))
{
}

PrinterObject::~PrinterObject()
{
    close_job();
    if (m_hooks.log_fd >= 0)
        ::close(m_hooks.log_fd);
}

DWORD PrinterObject::start_job(std::string_view name)
{
    if (m_job_id) {
        SetLastError(ERROR_INVALID_PRINTER_STATE);
        return 0;
    }
    m_job_error.clear();
    if (m_port.kind == PortTarget::Kind::Discard) {
        m_job_id = ++g_discard_jobs;
        m_job_path.clear();
        return m_job_id;
    }
    if (m_port.kind == PortTarget::Kind::Malformed) {
        m_job_error = "the port " + cp932_to_utf8(m_config.port) + " is not RAW:HOST:PORT with a port number from 1 "
                      "to 65535: set the printer up again with vlprinters add";
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int sock = -1;
    if (m_port.kind == PortTarget::Kind::Raw) {
        std::string why;
        sock = connect_to(m_port.host, m_port.service, raw_timeout_ms(raw_connect_timeout_ms), why);
        if (sock < 0) {
            m_job_error = "the printer at " + m_port.host + " port " + m_port.service + " " + why
                + ": is it switched on and connected?";
            SetLastError(ERROR_WRITE_FAULT);
            return 0;
        }
    }
    std::unique_ptr<IppJob> ipp_job;
    if (m_port.kind == PortTarget::Kind::Ipp) {
        // A printer that cannot be reached or refuses the job fails it, as a
        // RAW port that refuses the connection does.
        ipp_job = std::make_unique<IppJob>();
        std::string job_name = cp932_to_utf8(name.empty() ? std::string_view(m_config.name) : name);
        if (!ipp_job->start(m_port.uri, job_name, {}, m_config.document_format)) {
            m_job_error = ipp_job->error();
            SetLastError(ERROR_WRITE_FAULT);
            return 0;
        }
    }
    DWORD id = 0;
    std::string path;
    int fd = create_job_file(spool_folder(m_config.name), id, path);
    if (fd < 0) {
        m_job_error = "the job file cannot be made in " + spool_folder(m_config.name) + " ("
            + std::strerror(errno) + ")";
        if (sock >= 0)
            ::close(sock);
        SetLastError(ERROR_WRITE_FAULT);
        return 0;
    }
    m_ipp_job = std::move(ipp_job);
    m_job_fd = fd;
    m_socket = sock;
    m_job_id = id;
    m_job_path = path;
    return id;
}

void PrinterObject::close_job()
{
    if (m_job_fd >= 0)
        ::close(m_job_fd);
    if (m_socket >= 0) {
        ::shutdown(m_socket, SHUT_WR);
        ::close(m_socket);
    }
    m_ipp_job.reset();
    m_job_fd = -1;
    m_socket = -1;
    m_job_id = 0;
    m_port_failed = false;
}

bool PrinterObject::end_job()
{
    if (!m_job_id) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return false;
    }
    bool delivered = !m_port_failed && (!m_ipp_job || m_ipp_job->finish());
    if (!delivered && m_ipp_job)
        m_job_error = m_ipp_job->error(); // a RAW port that failed has said why already
    close_job();
    if (!delivered) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

std::string PrinterObject::job_path()
{
    return m_job_path;
}

// Records the size the caller asked for, before write() shortens or refuses it. The longest line
// is 27 characters, so the buffer never truncates it, and a failed log write does not affect
// printing.
void PrinterObject::log_call(SpoolCall call, DWORD count)
{
    if (m_hooks.log_fd < 0)
        return;
    char line[48];
    int n = std::snprintf(line, sizeof line, "%s %u\n", call_name(call), unsigned(count));
    write_all(m_hooks.log_fd, reinterpret_cast<const BYTE*>(line), size_t(n));
}

int PrinterObject::raw_timeout_ms(int limit) const
{
    if (!m_hooks.raw_timeout_ms)
        return limit;
    return int(std::min<uint64_t>(*m_hooks.raw_timeout_ms, INT32_MAX));
}

void PrinterObject::fail_raw_port(const std::string& why)
{
    m_job_error = "the printer at " + m_port.host + " port " + m_port.service + " " + why + "; job "
        + std::to_string(m_job_id) + " failed";
    ::close(m_socket);
    m_socket = -1;
    m_port_failed = true;
}

bool PrinterObject::send_to_port(const BYTE* bytes, size_t count)
{
    if (m_ipp_job)
        return m_ipp_job->write(bytes, count);
    if (m_socket < 0)
        return true;
    // The socket does not block: a printer that takes no byte for the stall
    // limit fails the job instead of holding the writer (and the handle's
    // lock) for as long as it does not read.
    const int stall_ms = raw_timeout_ms(raw_stall_timeout_ms);
    while (count) {
        ssize_t n = ::send(m_socket, bytes, count, MSG_NOSIGNAL);
        if (n > 0) {
            bytes += n;
            count -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(m_socket, POLLOUT, std::chrono::steady_clock::now() + std::chrono::milliseconds(stall_ms))) {
                fail_raw_port("took no byte for " + duration_text(stall_ms));
                return false;
            }
            continue;
        }
        fail_raw_port(std::string("stopped taking the job's bytes (") + std::strerror(n < 0 ? errno : EPIPE) + ")");
        return false;
    }
    return true;
}

BOOL PrinterObject::write(const void* buffer, DWORD count, LPDWORD written, SpoolCall call)
{
    log_call(call, count);
    uint64_t take = count;
    if (m_hooks.fail_after) {
        if (m_accepted >= *m_hooks.fail_after) {
            SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        take = std::min(take, *m_hooks.fail_after - m_accepted);
    }
    if (m_hooks.chunk)
        take = std::min(take, *m_hooks.chunk);
    if (!m_job_id && !start_job())
        return FALSE; // a write without StartDocPrinterA starts a job of its own
    if (m_port_failed) {
        SetLastError(ERROR_WRITE_FAULT); // the job is lost; nothing more is sent or kept
        return FALSE;
    }
    const BYTE* bytes = static_cast<const BYTE*>(buffer);
    if (take && m_job_fd >= 0 && !write_all(m_job_fd, bytes, size_t(take))) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    if (take && !send_to_port(bytes, size_t(take))) {
        if (m_ipp_job)
            m_job_error = m_ipp_job->error(); // a RAW port that failed has said why already
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    m_accepted += take;
    *written = DWORD(take);
    return TRUE;
}

} // namespace vl::spool

namespace vl {

std::string spool_folder(std::string_view printer_name)
{
    return root_folder("spool/" + spool::folder_name(printer_name));
}

} // namespace vl
