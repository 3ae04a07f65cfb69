// The simulator's poll loop: its listeners and connections, and what every
// connection shares (reading, writing, closing, the log). What each kind of
// connection means is in its own file: StatusPort.cpp, RawPort.cpp,
// ControlInterface.cpp; the state file is StateFile.cpp.
#include "Server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ControlSocket.h"
#include "ServerSupport.h"

namespace vlprinter {

using server_support::now_ms;
using server_support::all_digits;
using server_support::set_nonblocking;

namespace {

// The limit is checked while no newline has arrived, so it bounds what a connection may pile up
// before its line is complete.
constexpr size_t max_control_line = 4096;
// A threshold, not a hard cap: run stops asking for input once a connection's queue reaches it, so
// a peer that sends requests without reading the replies is held back until the queue drains.
constexpr size_t max_pending_output = 64 * 1024;
constexpr size_t max_log_lines = 500;

// A loopback TCP listener; port 0 picks a free one. Returns the fd or -1.
int listen_tcp(uint16_t port, uint16_t& bound, std::string& error)
{
    // The socket is bound to the loopback address, so other machines cannot reach it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // Without SO_REUSEADDR a printer restarted on a fixed port could fail to bind while
    // connections of the previous run linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        // The message is built before the close, which may overwrite errno.
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // With port 0 the kernel picks the port at bind time, and getsockname is how it is learned for
    // the ports file.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    bound = ntohs(address.sin_port);
    // accept_on accepts until the call fails, so a blocking listener would hang the whole loop
    // there.
    set_nonblocking(fd);
    return fd;
}

} // namespace

Server::Server(ServerOptions options)
    : m_options(std::move(options))
{
}

// This also cleans up after a start that failed halfway. After run the connections and the socket
// path are already gone, and what is left is the wake pipe, which stays open until here so that a
// late request_stop still has a descriptor to write to.
Server::~Server()
{
    remove_control_socket();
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
    // The read end must not block because run reads it until nothing is left. The write end must
    // not block because request_stop may run in a signal handler.
    set_nonblocking(m_wake[0]);
    set_nonblocking(m_wake[1]);

    m_ports.name = m_options.name;
    m_ports.pid = ::getpid();
    // Listeners live in the same list as the clients, so one poll set, one closing path and one
    // destructor loop serve both.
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
    // The control interface is a Unix socket only: a TCP port on loopback
    // would take orders from every user of the machine.
    if (all_digits(m_options.control)) {
        error = "the control interface is a Unix socket: --control takes its path, not a port number";
        return false;
    }
    const std::string control_path
        = m_options.control.empty() ? control_socket::default_path(m_options.name) : m_options.control;
    fd = control_socket::listen_at(control_path, error);
    if (fd < 0)
        return false;
    set_nonblocking(fd);
    // Recorded only once listen_at has succeeded. A start that fails there leaves this empty, so
    // the destructor does not remove a socket or file that belongs to someone else.
    m_control_socket_path = control_path;
    m_ports.control = control_path;
    add_listener(fd, Kind::control_listener);

    // Until this path is set, log keeps its lines in memory only.
    m_log_path = printer_folder(m_options.name) + "/printer.log";
    load_state();
    // Written after all three listeners are bound: whoever reads the file can connect at once, and
    // the kernel queues the connection until run accepts it.
    if (!write_ports_file(m_ports)) {
        error = "cannot write " + ports_file_path(m_options.name);
        return false;
    }
    log("serving: status port " + std::to_string(m_ports.status_port) + ", raw port "
        + std::to_string(m_ports.raw_port) + ", control " + m_ports.control);
    return true;
}

void Server::remove_control_socket()
{
    if (!m_control_socket_path.empty())
        control_socket::remove(m_control_socket_path);
    // Clearing the path makes a second call do nothing, since both run and the destructor call
    // this.
    m_control_socket_path.clear();
}

void Server::request_stop()
{
    // Writing to a pipe is allowed in a signal handler and also wakes a sleeping poll, which
    // setting m_stop would not. A failed write on a full pipe loses nothing, because the bytes
    // already in it wake the loop.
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
        // Status connections and listeners have no idle limit; a status connection counts here
        // only through a held wait request.
        int64_t limit = c->kind == Kind::raw ? raw_idle_ms : c->kind == Kind::control ? control_idle_ms : -1;
        if (c->fd >= 0 && limit >= 0 && (due < 0 || c->last_activity_ms + limit < due))
            due = c->last_activity_ms + limit;
        if (c->fd >= 0 && c->waiting && (due < 0 || c->wait_until_ms < due))
            due = c->wait_until_ms;
    }
    // Example: a control client last heard at 1000 is due at 11000; asked at 5000 this gives 6001,
    // so the loop wakes when 10001 ms have passed and the check for more than 10000 holds. An
    // overdue time gives 0, and a far one is cut to 1000000, which only means an early wake and a
    // new calculation.
    if (due < 0)
        return -1;
    // A connection times out once strictly past its limit: one more millisecond.
    return int(std::clamp<int64_t>(due - now_ms() + 1, 0, 1000000));
}

void Server::run()
{
    // Both vectors are filled in step: fds[i] belongs to owners[i], and index 0 is the wake pipe,
    // which has no owner.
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
            // The pointer stays good when accept_on grows m_connections during the pass, because
            // each Connection is its own heap object.
            owners.push_back(c.get());
        }
        int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms());
        // An interrupted poll is no error: the event loop below is skipped, but the time limits
        // are still checked.
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            char buffer[64];
            while (::read(m_wake[0], buffer, sizeof buffer) > 0) { }
            m_stop = true;
        }
        for (size_t i = 1; i < fds.size() && ready > 0; ++i) {
            Connection& c = *owners[i];
            // A handler earlier in the same pass may have closed this connection. Its object stays
            // in the list until the erase below.
            if (c.fd < 0 || !fds[i].revents)
                continue;
            switch (c.kind) {
            case Kind::status_listener:
            case Kind::raw_listener:
            case Kind::control_listener:
                accept_on(c);
                break;
            default:
                // Hang-ups and errors go to read_from too, where recv reports them and the
                // connection is wound up.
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
                // The job must be finished first, since close_connection deletes the file that
                // job_path names.
                finish_job(*c, "nothing arrived for 30 s");
                close_connection(*c);
            }
            // A control client has a few seconds to say what it wants.
            if (c->fd >= 0 && c->kind == Kind::control && now - c->last_activity_ms > control_idle_ms)
                close_connection(*c);
        }
        std::erase_if(m_connections, [&](const std::unique_ptr<Connection>& c) { return c->fd < 0; });
        // Busy is brought up to date before the waits are looked at, so they are compared with the
        // state this pass leaves behind.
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
    remove_control_socket();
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
        // The count includes the three listeners, hence the 3: with 64 clients open it is 67 and
        // the next one is turned away.
        if (open >= max_connections + 3) {
            ::close(fd);
            log("connection refused: too many connections");
            continue;
        }
        if (listener.kind == Kind::control_listener && !control_socket::peer_is_this_user(fd)) {
            ::close(fd);
            log("control connection refused: its peer runs as another user");
            continue;
        }
        set_nonblocking(fd);
        if (listener.kind != Kind::control_listener) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        // Left at its default of 0, the idle check at the end of this very pass could drop the new
        // connection.
        c->last_activity_ms = now_ms();
        c->kind = listener.kind == Kind::status_listener ? Kind::status
            : listener.kind == Kind::raw_listener        ? Kind::raw
                                                         : Kind::control;
        // Noted before the move, after which c is null.
        bool raw = c->kind == Kind::raw;
        m_connections.push_back(std::move(c));
        if (raw)
            update_busy();
    }
}

// Each resource is reset once released, so closing twice is harmless. A job file still named in
// job_path is deleted with the connection.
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
        // The end of the stream is how a raw job normally ends, so it passes no reason; a read
        // error passes one.
        if (c.kind == Kind::raw) {
            finish_job(c, got < 0 ? "the connection broke off" : nullptr);
            close_connection(c);
        } else if (c.kind == Kind::control && !c.in.empty() && !c.close_after_write) {
            // A control line may end with the stream instead of a newline.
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
        // MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE that would
        // end the process.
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
        // Opened and closed for each line, so the file is complete up to the last line at any
        // moment. A failure here is ignored and the line stays in memory.
        int fd = server_support::open_private(m_log_path, O_WRONLY | O_APPEND);
        if (fd >= 0) {
            full += '\n';
            [[maybe_unused]] ssize_t written = ::write(fd, full.data(), full.size());
            ::close(fd);
        }
    }
}

} // namespace vlprinter
