// The control interface: one line in, one answer out ("set KEY VALUE",
// "fault MODE", "status [--json]", "log", "stop", ...).
#include "Server.h"

#include <sstream>

#include "ServerSupport.h"

namespace vlprinter {

using server_support::all_digits;
using server_support::hex;

namespace {

// Gives the same words the "fault" command accepts, so a mode shown by status can be typed back. A
// new enumerator needs its case here as well as its branch in control(); a value without a case
// comes out as "?".
const char* fault_name(Fault fault)
{
    switch (fault) {
    case Fault::none:
        return "none";
    case Fault::stall:
        return "stall";
    case Fault::close_mid_reply:
        return "close-mid-reply";
    case Fault::garbage:
        return "garbage";
    case Fault::short_reply:
        return "short-reply";
    }
    return "?";
}

} // namespace

// Serves one command per connection: the reply replaces whatever c.out held, and the flag, set
// before write_to starts, has the connection closed after it. That close is how
// control_socket::ask() knows the answer is complete.
void Server::handle_control_line(Connection& c, const std::string& line)
{
    const std::string reply = control(line);
    c.out.assign(reply.begin(), reply.end());
    c.close_after_write = true;
    write_to(c);
}

// Splits the line into a verb and the rest, acts on it, and returns the text to send. A refusal
// starts with "error: " and changes no setting or fault mode here. Leading spaces are not removed,
// so " ping" yields an empty verb and is refused as unknown.
std::string Server::control(const std::string& raw_line)
{
    std::string line = raw_line;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    size_t space = line.find(' ');
    // Without a space, find() gives npos and substr(0, npos) takes the whole line, so "ping" needs
    // no special case. The same holds for key and mode below.
    std::string verb = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::string reply;
    if (verb == "set") {
        size_t key_end = rest.find(' ');
        std::string key = rest.substr(0, key_end);
        // Only the first space separates: "set KEY a b" gives the value "a b", and "set KEY"
        // passes an empty value on for m_state.set to judge.
        std::string value = key_end == std::string::npos ? "" : rest.substr(key_end + 1);
        // An empty string from set() means success; only then is the change logged.
        std::string error = m_state.set(key, value);
        if (error.empty()) {
            log("set " + key + " " + value);
            reply = "ok\n";
        } else {
            reply = "error: " + error + "\n";
        }
    } else if (verb == "service-call") {
        // Here the whole rest is the value, spaces included, under a fixed key.
        std::string error = m_state.set("service-call", rest);
        if (error.empty())
            log("service call " + rest);
        reply = error.empty() ? "ok\n" : "error: " + error + "\n";
    } else if (verb == "status") {
        reply = status_text(rest == "--json" || rest == "json");
    } else if (verb == "fault") {
        size_t mode_end = rest.find(' ');
        std::string mode = rest.substr(0, mode_end);
        std::string argument = mode_end == std::string::npos ? "" : rest.substr(mode_end + 1);
        // Assumes success; only the final else replaces this text, and the test before log()
        // depends on that. A refused mode therefore leaves the previous fault and length in force.
        reply = "ok\n";
        if (mode == "none" || mode == "off")
            m_fault = Fault::none;
        else if (mode == "stall")
            m_fault = Fault::stall;
        else if (mode == "close-mid-reply")
            m_fault = Fault::close_mid_reply;
        else if (mode == "garbage")
            m_fault = Fault::garbage;
        else if (mode == "short-reply" && all_digits(argument) && std::stoul(argument) >= 1
            && std::stoul(argument) < reply::size) {
            // N is at least 1 and below reply::size here, so the cut reply is neither empty nor
            // complete.
            m_fault = Fault::short_reply;
            m_short_length = std::stoul(argument);
        } else
            reply = "error: expected none, stall, close-mid-reply, garbage or short-reply N (N from 1 to 101; an empty reply means no status yet)\n";
        if (reply == "ok\n")
            log("fault " + rest);
    } else if (verb == "drop") {
        // The network link blinks: every status-port connection is closed at
        // once, with whatever it had in flight. New connections are served.
        size_t dropped = 0;
        // Entries with a negative fd are skipped and not counted. close_connection runs inside
        // this loop, so it must not add to or remove from m_connections.
        for (auto& other : m_connections) {
            if (other->kind == Kind::status && other->fd >= 0) {
                close_connection(*other);
                ++dropped;
            }
        }
        log("dropped " + std::to_string(dropped) + " status connection" + (dropped == 1 ? "" : "s"));
        reply = "ok\n";
    } else if (verb == "log") {
        // An empty log gives an empty reply, which ask() still reports as answered.
        for (const std::string& entry : m_log)
            reply += entry + "\n";
    } else if (verb == "stop") {
        reply = "ok\n";
        // Only raises a flag; control() still returns "ok" for handle_control_line to send.
        m_stop = true;
    } else if (verb == "ping") {
        reply = "ok\n";
    } else {
        reply = "error: unknown control command '" + verb + "'\n";
    }
    return reply;
}

std::string Server::status_text(bool json) const
{
    // The code is derived from these same bytes, so the code and the hex reply in one answer
    // agree.
    StatusReply bytes = m_state.status_reply();
    uint16_t code = status_code_of(bytes);
    std::ostringstream out;
    if (json) {
        // Names, paths and settings are free text and need json_escape; the numbers, hex digits
        // and fault names hold nothing to escape.
        out << "{\"name\": \"" << json_escape(m_ports.name) << "\", \"pid\": " << m_ports.pid
            << ", \"status_port\": " << m_ports.status_port << ", \"raw_port\": " << m_ports.raw_port
            << ", \"control\": \"" << json_escape(m_ports.control) << "\", \"status_code\": " << code
            << ", \"reply\": \"" << hex(bytes.data(), bytes.size()) << "\", \"jobs_accepted\": " << m_jobs_accepted
            << ", \"jobs_rejected\": " << m_jobs_rejected << ", \"last_job_size\": " << m_last_job_size
            << ", \"commands\": " << m_commands << ", \"status_requests\": " << m_status_requests
            << ", \"waits\": " << m_waits << ", \"queued_blocks\": " << m_state.queued_blocks() << ", \"fault\": \"" << fault_name(m_fault)
            << "\", \"settings\": {";
        // Puts the comma before every pair but the first, giving {"a": "1", "b": "2"}, or {}
        // without settings.
        bool first = true;
        for (const auto& [key, value] : m_state.settings()) {
            out << (first ? "" : ", ") << "\"" << json_escape(key) << "\": \"" << json_escape(value) << "\"";
            first = false;
        }
        out << "}}\n";
        return out.str();
    }
    out << "printer " << m_ports.name << " (pid " << m_ports.pid << ")\n"
        << "  ports: status " << m_ports.status_port << ", raw " << m_ports.raw_port << ", control "
        << m_ports.control << "\n"
        << "  status code: " << code << "\n"
        << "  jobs: " << m_jobs_accepted << " accepted, " << m_jobs_rejected << " rejected, last "
        << m_last_job_size << " bytes\n"
        << "  commands: " << m_commands << ", status requests: " << m_status_requests
        << ", waits: " << m_waits << ", queued data blocks: " << m_state.queued_blocks() << "\n"
        << "  fault: " << fault_name(m_fault) << (m_fault == Fault::short_reply ? " " + std::to_string(m_short_length) : "")
        << "\n";
    for (const auto& [key, value] : m_state.settings())
        out << "  " << key << ": " << value << "\n";
    return out.str();
}

} // namespace vlprinter
