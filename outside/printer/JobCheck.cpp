// The job-control wrapper check of the raw port.
#include "JobCheck.h"

#include <algorithm>
#include <string_view>

namespace vlprinter {

namespace {

using namespace std::string_view_literals;

// The sv suffix takes each length from the literal itself, so the zero bytes in job_command and
// end_stream count; a plain const char* would stop at the first zero. The sizes are 21 bytes for
// start_head, 20 for language_line, 11 for job_command and 17 for end_stream.
constexpr std::string_view start_head = "\x1B\x01@KTX \n@KTX STARTJOB"sv;
constexpr std::string_view language_line = "@KTX EN LA=KORU/PDL\n"sv;
// Written as two literals because a hex escape swallows every hex digit after it: "\x1D4" would be
// read as one number.
constexpr std::string_view job_command = "\x1D" "4vlt{I\0\0\0\0"sv;
constexpr std::string_view end_stream = "\x1D" "2vlt{I\x01\0\x1B\x01@KTX \n"sv;
constexpr std::string_view machine_part = " MACHINE=\""sv;
constexpr std::string_view user_part = " USER=\""sv;

bool ends_with_quote(std::string_view text)
{
    return !text.empty() && text.back() == '"';
}

// Splits the rest of the STARTJOB line (after "STARTJOB", before the line
// end) into the machine and user names. Names are sent without escaping, so a
// name may itself hold a quote; only a name part that is present must be
// non-empty, as the writer leaves out an empty name.
bool parse_names(std::string_view rest, std::string& machine, std::string& user, std::string& reason)
{
    if (rest.empty())
        return true;
    // The size test keeps the opening quote from also counting as the closing one. A rest that
    // stops right after the opening quote falls through to the rejection at the bottom.
    if (rest.starts_with(machine_part) && ends_with_quote(rest) && rest.size() > machine_part.size()) {
        std::string_view body = rest.substr(machine_part.size(), rest.size() - machine_part.size() - 1);
        // For PC01 and taro the body is PC01" USER="taro. The separator is found at 4, and
        // skipping its 8 characters leaves taro.
        size_t split = body.rfind("\" USER=\"");
        if (split != std::string_view::npos) {
            machine = body.substr(0, split);
            user = body.substr(split + 8);
            if (machine.empty() || user.empty()) {
                reason = "empty MACHINE or USER name in the STARTJOB line";
                return false;
            }
            return true;
        }
        machine = body;
        if (machine.empty()) {
            reason = "empty MACHINE name in the STARTJOB line";
            return false;
        }
        return true;
    }
    if (rest.starts_with(user_part) && ends_with_quote(rest) && rest.size() > user_part.size()) {
        user = rest.substr(user_part.size(), rest.size() - user_part.size() - 1);
        if (user.empty()) {
            reason = "empty USER name in the STARTJOB line";
            return false;
        }
        return true;
    }
    reason = "unexpected text after STARTJOB";
    return false;
}

} // namespace

std::span<const uint8_t> job_end_stream()
{
    return { reinterpret_cast<const uint8_t*>(end_stream.data()), end_stream.size() };
}

void JobCheck::feed(std::span<const uint8_t> bytes)
{
    m_size += bytes.size();
    // Cannot wrap below zero, as m_head never grows past head_limit. Once it is full, room is 0
    // and later pieces reach only the tail and the size.
    size_t room = head_limit - m_head.size();
    m_head.insert(m_head.end(), bytes.begin(), bytes.begin() + std::min(room, bytes.size()));
    if (bytes.size() >= end_stream.size()) {
        m_tail.assign(bytes.end() - end_stream.size(), bytes.end());
    } else {
        // A piece shorter than 17 bytes extends the tail, which is then cut back at the front.
        // With 17 bytes kept and 3 arriving, the oldest 3 go, so the end stream is recognised
        // however it was split.
        m_tail.insert(m_tail.end(), bytes.begin(), bytes.end());
        if (m_tail.size() > end_stream.size())
            m_tail.erase(m_tail.begin(), m_tail.end() - end_stream.size());
    }
}

JobVerdict JobCheck::finish() const
{
    JobVerdict verdict;
    verdict.size = m_size;
    std::string_view head(reinterpret_cast<const char*>(m_head.data()), m_head.size());
    if (!head.starts_with(start_head)) {
        verdict.reason = m_size == 0 ? "empty job" : "the job does not open with the exit sequence and STARTJOB";
        return verdict;
    }
    // Only the kept head is searched, so a line end beyond head_limit counts as missing.
    size_t line_end = head.find('\n', start_head.size());
    if (line_end == std::string_view::npos) {
        verdict.reason = "the STARTJOB line does not end";
        return verdict;
    }
    // The names are stored before the later checks run, so a rejected verdict may still carry
    // them.
    if (!parse_names(head.substr(start_head.size(), line_end - start_head.size()), verdict.machine, verdict.user,
            verdict.reason))
        return verdict;
    size_t at = line_end + 1;
    if (head.substr(at, language_line.size()) != language_line) {
        verdict.reason = "the language line is not EN LA=KORU/PDL";
        return verdict;
    }
    at += language_line.size();
    if (head.substr(at, job_command.size()) != job_command) {
        verdict.reason = "the page-language job start command is missing";
        return verdict;
    }
    at += job_command.size();
    std::string_view tail(reinterpret_cast<const char*>(m_tail.data()), m_tail.size());
    // The length test stops the start and end streams from sharing bytes. Without names the start
    // stream takes 53 bytes, so the shortest accepted job has 70.
    if (m_size < at + end_stream.size() || tail != end_stream) {
        verdict.reason = "the job does not close with the job end stream";
        return verdict;
    }
    verdict.accepted = true;
    return verdict;
}

} // namespace vlprinter
