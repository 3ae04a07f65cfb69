// The simulator's poll loop and the three services it runs.
#include "Server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Wire.h"

namespace vlprinter {

namespace {

constexpr size_t max_control_line = 4096;
constexpr size_t max_pending_output = 64 * 1024;
constexpr size_t max_log_lines = 500;

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void set_nonblocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

bool all_digits(const std::string& text)
{
    return !text.empty() && text.size() <= 5
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A loopback TCP listener; port 0 picks a free one. Returns the fd or -1.
int listen_tcp(uint16_t port, uint16_t& bound, std::string& error)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    bound = ntohs(address.sin_port);
    set_nonblocking(fd);
    return fd;
}

int listen_unix(const std::string& path, std::string& error)
{
    sockaddr_un address {};
    if (path.size() >= sizeof address.sun_path) {
        error = "control socket path too long: " + path;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    set_nonblocking(fd);
    return fd;
}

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

std::string hex(const uint8_t* bytes, size_t length)
{
    std::string out;
    char buf[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        out += buf;
    }
    return out;
}

} // namespace

Server::Server(ServerOptions options)
    : m_options(std::move(options))
{
}

Server::~Server()
{
    for (auto& c : m_connections)
        close_connection(*c);
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool Server::start(std::string& error)
{
    if (m_options.name.empty()) {
        error = "a printer needs a name";
        return false;
    }
    if (::pipe(m_wake) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    set_nonblocking(m_wake[0]);
    set_nonblocking(m_wake[1]);

    m_ports.name = m_options.name;
    m_ports.pid = ::getpid();
    auto add_listener = [&](int fd, Kind kind) {
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->kind = kind;
        m_connections.push_back(std::move(c));
    };
    int fd = listen_tcp(m_options.status_port, m_ports.status_port, error);
    if (fd < 0)
        return false;
    add_listener(fd, Kind::status_listener);
    fd = listen_tcp(m_options.raw_port, m_ports.raw_port, error);
    if (fd < 0)
        return false;
    add_listener(fd, Kind::raw_listener);
    if (m_options.control.empty() || all_digits(m_options.control)) {
        uint16_t port = 0;
        unsigned long wanted = m_options.control.empty() ? 0 : std::stoul(m_options.control);
        if (wanted > 65535) {
            error = "control port out of range";
            return false;
        }
        fd = listen_tcp(uint16_t(wanted), port, error);
        m_ports.control = std::to_string(port);
    } else {
        fd = listen_unix(m_options.control, error);
        m_control_socket_path = m_options.control;
        m_ports.control = m_options.control;
    }
    if (fd < 0)
        return false;
    add_listener(fd, Kind::control_listener);

    m_log_path = printer_folder(m_options.name) + "/printer.log";
    load_state();
    if (!write_ports_file(m_ports)) {
        error = "cannot write " + ports_file_path(m_options.name);
        return false;
    }
    log("serving: status port " + std::to_string(m_ports.status_port) + ", raw port "
        + std::to_string(m_ports.raw_port) + ", control " + m_ports.control);
    return true;
}

void Server::request_stop()
{
    if (m_wake[1] >= 0) {
        char byte = 's';
        [[maybe_unused]] ssize_t written = ::write(m_wake[1], &byte, 1);
    }
}

// How long the loop may sleep: until the printing job ends, a wait request's
// time is up or a raw or control connection runs out of time, without limit
// when none is due, so
// that an idle printer does not wake.
int Server::poll_timeout_ms() const
{
    int64_t due = m_printing_until_ms > 0 ? m_printing_until_ms : -1;
    for (const auto& c : m_connections) {
        int64_t limit = c->kind == Kind::raw ? raw_idle_ms : c->kind == Kind::control ? control_idle_ms : -1;
        if (c->fd >= 0 && limit >= 0 && (due < 0 || c->last_activity_ms + limit < due))
            due = c->last_activity_ms + limit;
        if (c->fd >= 0 && c->waiting && (due < 0 || c->wait_until_ms < due))
            due = c->wait_until_ms;
    }
    if (due < 0)
        return -1;
    // A connection times out once strictly past its limit: one more millisecond.
    return int(std::clamp<int64_t>(due - now_ms() + 1, 0, 1000000));
}

void Server::run()
{
    std::vector<pollfd> fds;
    std::vector<Connection*> owners;
    while (!m_stop) {
        fds.clear();
        owners.clear();
        fds.push_back({ m_wake[0], POLLIN, 0 });
        owners.push_back(nullptr);
        for (auto& c : m_connections) {
            short events = 0;
            if (!c->peer_done && !c->close_after_write && c->out.size() < max_pending_output)
                events |= POLLIN;
            if (!c->out.empty())
                events |= POLLOUT;
            fds.push_back({ c->fd, events, 0 });
            owners.push_back(c.get());
        }
        int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms());
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            char buffer[64];
            while (::read(m_wake[0], buffer, sizeof buffer) > 0) { }
            m_stop = true;
        }
        for (size_t i = 1; i < fds.size() && ready > 0; ++i) {
            Connection& c = *owners[i];
            if (c.fd < 0 || !fds[i].revents)
                continue;
            switch (c.kind) {
            case Kind::status_listener:
            case Kind::raw_listener:
            case Kind::control_listener:
                accept_on(c);
                break;
            default:
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    read_from(c);
                if (c.fd >= 0 && (fds[i].revents & POLLOUT))
                    write_to(c);
                break;
            }
        }
        int64_t now = now_ms();
        for (auto& c : m_connections) {
            if (c->fd >= 0 && c->kind == Kind::raw && now - c->last_activity_ms > raw_idle_ms) {
                finish_job(*c, "nothing arrived for 30 s");
                close_connection(*c);
            }
            // A control client has a few seconds to say what it wants.
            if (c->fd >= 0 && c->kind == Kind::control && now - c->last_activity_ms > control_idle_ms)
                close_connection(*c);
        }
        std::erase_if(m_connections, [&](const std::unique_ptr<Connection>& c) { return c->fd < 0; });
        update_busy();
        answer_waits();
    }
    log("stopping");
    for (auto& c : m_connections) {
        if (c->kind == Kind::raw)
            finish_job(*c, "the printer was stopped");
        close_connection(*c);
    }
    m_connections.clear();
    save_state();
    if (!m_control_socket_path.empty())
        ::unlink(m_control_socket_path.c_str());
    // Only remove the ports file when it still names this process.
    auto current = read_ports_file(m_options.name);
    if (current && current->pid == m_ports.pid)
        ::unlink(ports_file_path(m_options.name).c_str());
}

void Server::accept_on(Connection& listener)
{
    for (;;) {
        int fd = ::accept(listener.fd, nullptr, nullptr);
        if (fd < 0)
            return;
        size_t open = std::count_if(m_connections.begin(), m_connections.end(),
            [](const auto& c) { return c->fd >= 0; });
        if (open >= max_connections + 3) {
            ::close(fd);
            log("connection refused: too many connections");
            continue;
        }
        set_nonblocking(fd);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->last_activity_ms = now_ms();
        c->kind = listener.kind == Kind::status_listener ? Kind::status
            : listener.kind == Kind::raw_listener        ? Kind::raw
                                                         : Kind::control;
        bool raw = c->kind == Kind::raw;
        m_connections.push_back(std::move(c));
        if (raw)
            update_busy();
    }
}

void Server::close_connection(Connection& c)
{
    if (c.job_file >= 0) {
        ::close(c.job_file);
        c.job_file = -1;
    }
    if (!c.job_path.empty()) {
        ::unlink(c.job_path.c_str());
        c.job_path.clear();
    }
    if (c.fd >= 0) {
        ::close(c.fd);
        c.fd = -1;
    }
}

void Server::read_from(Connection& c)
{
    uint8_t buffer[16384];
    ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (got <= 0) {
        c.peer_done = true;
        if (c.kind == Kind::raw) {
            finish_job(c, got < 0 ? "the connection broke off" : nullptr);
            close_connection(c);
        } else if (c.kind == Kind::control && !c.in.empty() && !c.close_after_write) {
            handle_control_line(c, std::string(c.in.begin(), c.in.end()));
            c.in.clear();
        } else if (c.out.empty() || got < 0) {
            close_connection(c);
        }
        return;
    }
    c.last_activity_ms = now_ms();
    switch (c.kind) {
    case Kind::raw:
        feed_job(c, buffer, size_t(got));
        break;
    case Kind::status:
        c.in.insert(c.in.end(), buffer, buffer + got);
        handle_status_frames(c);
        break;
    case Kind::control: {
        if (c.close_after_write)
            break;
        c.in.insert(c.in.end(), buffer, buffer + got);
        auto newline = std::find(c.in.begin(), c.in.end(), '\n');
        if (newline != c.in.end()) {
            std::string line(c.in.begin(), newline);
            c.in.clear();
            handle_control_line(c, line);
        } else if (c.in.size() > max_control_line) {
            c.in.clear();
            std::string reply = "error: control line too long\n";
            c.out.assign(reply.begin(), reply.end());
            c.close_after_write = true;
        }
        break;
    }
    default:
        break;
    }
}

void Server::write_to(Connection& c)
{
    while (!c.out.empty()) {
        ssize_t sent = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            close_connection(c);
            return;
        }
        c.out.erase(c.out.begin(), c.out.begin() + sent);
    }
    if (c.close_after_write || c.peer_done)
        close_connection(c);
}

void Server::handle_status_frames(Connection& c)
{
    update_busy();
    while (!c.close_after_write && !c.waiting && c.fd >= 0) {
        wire::RequestSplit split = wire::split_request(c.in);
        if (split.result == wire::Split::protocol_error) {
            log("status port: protocol error (operation 0x" + hex(&split.op, 1) + ", length "
                + std::to_string(split.length) + "), connection closed");
            close_connection(c);
            return;
        }
        if (split.result == wire::Split::need_more)
            break;
        // The payload points into c.in, so it is copied before the frame is taken off.
        std::vector<uint8_t> request(split.payload.begin(), split.payload.end());
        c.in.erase(c.in.begin(), c.in.begin() + split.taken);
        if (m_fault == Fault::stall)
            continue;

        std::vector<uint8_t> payload;
        switch (split.op) {
        case wire::op_status:
            ++m_status_requests;
            payload = status_payload();
            break;
        case wire::op_command:
            ++m_commands;
            for (const std::string& line : m_state.apply_command(request))
                log(line);
            break;
        case wire::op_receive:
            payload = m_state.take_data();
            break;
        case wire::op_device_id:
            payload.assign(m_state.device_id().begin(), m_state.device_id().end());
            break;
        case wire::op_wait: {
            // Answered by answer_waits, at the latest when the time is up.
            // split_request lets no wait through that is too short to parse.
            std::optional<wire::WaitRequest> wait = wire::parse_wait(request);
            ++m_waits;
            c.waiting = true;
            c.wait_flags = wait->flags;
            c.wait_until_ms = now_ms() + std::min<int64_t>(wait->wait_ms, max_wait_ms);
            c.wait_seen.assign(wait->seen.begin(), wait->seen.end());
            continue;
        }
        }
        queue_reply(c, split.op, payload);
    }
    if (!c.out.empty() && c.fd >= 0)
        write_to(c);
}

void Server::queue_reply(Connection& c, uint8_t op, std::vector<uint8_t>& payload)
{
    switch (m_fault) {
    case Fault::close_mid_reply: {
        std::vector<uint8_t> frame;
        wire::append_frame(frame, op, payload.data(), payload.size());
        c.out.insert(c.out.end(), frame.begin(), frame.begin() + std::max<size_t>(1, frame.size() / 2));
        c.close_after_write = true;
        break;
    }
    case Fault::garbage: {
        static const char pattern[] = "\xA5\x5A GARBAGE ";
        size_t size = std::max<size_t>(8, wire::header_size + payload.size());
        for (size_t i = 0; i < size; ++i)
            c.out.push_back(uint8_t(pattern[i % (sizeof pattern - 1)]));
        break;
    }
    case Fault::short_reply:
        if ((op == wire::op_status || op == wire::op_wait) && !payload.empty())
            payload.resize(std::min(payload.size(), m_short_length));
        wire::append_frame(c.out, op, payload.data(), payload.size());
        break;
    default:
        wire::append_frame(c.out, op, payload.data(), payload.size());
        break;
    }
}

std::vector<uint8_t> Server::status_payload() const
{
    if (m_state.no_status())
        return {};
    StatusReply bytes = m_state.status_reply();
    return { bytes.begin(), bytes.end() };
}

void Server::answer_waits()
{
    // A stalled printer holds what it was asked.
    if (m_fault == Fault::stall)
        return;
    // Requests served behind an answered wait may change the status again,
    // so the waits are looked at until none is answered.
    for (bool answered = true; answered;) {
        answered = false;
        const int64_t now = now_ms();
        for (auto& c : m_connections) {
            if (c->fd < 0 || !c->waiting)
                continue;
            std::vector<uint8_t> status = status_payload();
            if (now < c->wait_until_ms && (!(c->wait_flags & wire::wait_status) || status == c->wait_seen)
                && !((c->wait_flags & wire::wait_data) && m_state.has_data()))
                continue;
            c->waiting = false;
            c->wait_seen.clear();
            queue_reply(*c, wire::op_wait, status);
            handle_status_frames(*c);
            answered = true;
        }
    }
}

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
    if (c.job_file < 0 && c.job_path.empty()) {
        c.job_path = printer_folder(m_options.name) + "/job-" + std::to_string(++m_job_serial) + ".part";
        c.job_file = ::open(c.job_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (c.job_file < 0)
            log("cannot store the arriving job: " + std::string(std::strerror(errno)));
    }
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

void Server::finish_job(Connection& c, const char* why_cut_short)
{
    if (c.kind != Kind::raw || c.fd < 0)
        return;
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
        if (std::rename(c.job_path.c_str(), last.c_str()) != 0) {
            verdict.accepted = false;
            verdict.reason = "the job could not be stored";
        } else {
            c.job_path.clear();
        }
    }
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

void Server::update_busy()
{
    bool active = std::any_of(m_connections.begin(), m_connections.end(),
        [](const auto& c) { return c->fd >= 0 && c->kind == Kind::raw; });
    if (m_printing_until_ms > 0 && now_ms() >= m_printing_until_ms)
        m_printing_until_ms = 0;
    m_state.set_job_active(active || m_printing_until_ms > 0);
}

void Server::log(const std::string& line)
{
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string full = std::string(stamp) + " " + line;
    m_log.push_back(full);
    if (m_log.size() > max_log_lines)
        m_log.pop_front();
    if (!m_log_path.empty()) {
        int fd = ::open(m_log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            full += '\n';
            [[maybe_unused]] ssize_t written = ::write(fd, full.data(), full.size());
            ::close(fd);
        }
    }
}

void Server::handle_control_line(Connection& c, const std::string& line)
{
    const std::string reply = control(line);
    c.out.assign(reply.begin(), reply.end());
    c.close_after_write = true;
    write_to(c);
}

std::string Server::control(const std::string& raw_line)
{
    std::string line = raw_line;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    size_t space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::string reply;
    if (verb == "set") {
        size_t key_end = rest.find(' ');
        std::string key = rest.substr(0, key_end);
        std::string value = key_end == std::string::npos ? "" : rest.substr(key_end + 1);
        std::string error = m_state.set(key, value);
        if (error.empty()) {
            log("set " + key + " " + value);
            reply = "ok\n";
        } else {
            reply = "error: " + error + "\n";
        }
    } else if (verb == "service-call") {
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
        for (auto& other : m_connections) {
            if (other->kind == Kind::status && other->fd >= 0) {
                close_connection(*other);
                ++dropped;
            }
        }
        log("dropped " + std::to_string(dropped) + " status connection" + (dropped == 1 ? "" : "s"));
        reply = "ok\n";
    } else if (verb == "log") {
        for (const std::string& entry : m_log)
            reply += entry + "\n";
    } else if (verb == "stop") {
        reply = "ok\n";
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
    StatusReply bytes = m_state.status_reply();
    uint16_t code = status_code_of(bytes);
    std::ostringstream out;
    if (json) {
        out << "{\"name\": \"" << json_escape(m_ports.name) << "\", \"pid\": " << m_ports.pid
            << ", \"status_port\": " << m_ports.status_port << ", \"raw_port\": " << m_ports.raw_port
            << ", \"control\": \"" << json_escape(m_ports.control) << "\", \"status_code\": " << code
            << ", \"reply\": \"" << hex(bytes.data(), bytes.size()) << "\", \"jobs_accepted\": " << m_jobs_accepted
            << ", \"jobs_rejected\": " << m_jobs_rejected << ", \"last_job_size\": " << m_last_job_size
            << ", \"commands\": " << m_commands << ", \"status_requests\": " << m_status_requests
            << ", \"waits\": " << m_waits << ", \"queued_blocks\": " << m_state.queued_blocks() << ", \"fault\": \"" << fault_name(m_fault)
            << "\", \"settings\": {";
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

void Server::load_state()
{
    if (m_options.state_file.empty())
        return;
    std::ifstream in(m_options.state_file);
    std::string line;
    int number = 0;
    while (std::getline(in, line) && ++number <= 1000) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t space = line.find(' ');
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        std::string error = m_state.set(key, value);
        if (!error.empty())
            log(m_options.state_file + ":" + std::to_string(number) + ": " + error);
    }
}

void Server::save_state() const
{
    if (m_options.state_file.empty())
        return;
    std::ofstream out(m_options.state_file, std::ios::trunc);
    for (const auto& [key, value] : m_state.settings()) {
        if (key != "printing")
            out << key << " " << value << "\n";
    }
}

} // namespace vlprinter
