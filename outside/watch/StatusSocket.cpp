// The running monitor's status socket: <root>/run/monitor.sock, 0600 in the
// private run folder; one request line ("json" or "text") and its answer.
#include "StatusSocket.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "vl/core.h"

namespace watch {

namespace {

using Clock = std::chrono::steady_clock;

// A status socket client gets this long to send its one request line.
constexpr int kRequestWaitMs = 1000;
constexpr const char* kSocketName = "monitor.sock";

// Stops at 0 because poll reads a negative timeout as no limit: once the deadline has passed, poll
// must only check and return, not wait for good.
int64_t ms_until(Clock::time_point when)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return left < 0 ? 0 : left;
}

} // namespace

void write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return; without it SIGPIPE would
        // by default end the whole process. send may also take just part of the text, so the loop
        // goes on from done.
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

std::string status_socket_path() { return vl::root_folder("run") + "/" + kSocketName; }

namespace {

bool socket_address(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The array must hold the path and its closing zero, so a path of exactly the array's size is
    // refused too: of Linux's 108 bytes, 107 are left for the path.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Gives a connected descriptor that the caller must close, or -1 when the path is too long or
// nothing accepts there.
int connect_to(const std::string& path)
{
    sockaddr_un address;
    if (!socket_address(path, address))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace

int listen_status(std::string& error)
{
    std::string path = status_socket_path();
    sockaddr_un address;
    if (!socket_address(path, address)) {
        error = "the machine root's path is too long for the status socket " + path;
        return -1;
    }
    // A connection succeeds only while some process listens; a leftover socket file refuses it.
    // This has to come before the unlink, which would otherwise take the path away from a running
    // monitor.
    int other = connect_to(path);
    if (other >= 0) {
        ::close(other);
        error = "a monitor already runs for this machine root (its socket " + path + " answers)";
        return -1;
    }
    ::unlink(path.c_str()); // left by a monitor that was killed
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // bind creates the socket file with the rights the umask leaves, so with 077 the group and
    // others have no access even before the chmod. The mask belongs to the whole process and is
    // put back right after.
    mode_t before = ::umask(077);
    bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(before);
    // The tests stop at the first step that fails, so errno still tells of that step when the
    // message is built, before close can change it.
    if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        error = "the status socket " + path + " cannot be made: " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// A client that closes early, or sends no newline in time, yields whatever had arrived, perhaps an
// empty string. The descriptor stays open for the caller's answer.
std::string read_request(int fd)
{
    std::string line;
    // One deadline covers all the reads, so a client sending a byte at a time cannot stretch the
    // wait.
    const auto until = Clock::now() + std::chrono::milliseconds(kRequestWaitMs);
    // The size is tested before each read of up to 64 bytes, so the line can reach 63 + 64 = 127
    // bytes but no more.
    while (line.size() < 64 && line.find('\n') == std::string::npos) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, int(ms_until(until))) <= 0)
            break;
        char buffer[64];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        line.append(buffer, size_t(n));
    }
    return line.substr(0, line.find('\n'));
}


bool ask_monitor(bool json, std::string& answer, std::string& error)
{
    std::string path = status_socket_path();
    int fd = connect_to(path);
    if (fd < 0) {
        error = "no monitor answers for this machine root (start one with: vlwatch monitor)";
        return false;
    }
    write_all(fd, json ? "json\n" : "text\n");
    answer.clear();
    // The five seconds are for the whole answer. It carries no length: the monitor closing the
    // connection marks its end, so a connection left open ends in the timeout message.
    const auto until = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, int(ms_until(until))) <= 0) {
            ::close(fd);
            error = "the monitor did not answer in time";
            return false;
        }
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
    }
    ::close(fd);
    return true;
}

} // namespace watch
