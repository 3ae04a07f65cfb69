// The control socket: where it lies, how it is made private, who may use it.
#include "ControlSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "PortsFile.h"

namespace vlprinter::control_socket {

namespace {

// The largest answer read: the printer's log is bounded well below this.
constexpr size_t max_answer = 1u << 20;

// The socket address of a path. A path longer than sun_path holds is named
// through its open folder (/proc/self/fd/N/NAME), which the kernel resolves
// as it would the whole path, so a deep machine root still works.
class Address {
public:
    Address() = default;
    // The destructor closes m_folder, so a copy would close the same descriptor twice. For a long
    // path the stored name resolves through that descriptor, so the object must outlive every call
    // that uses get() or name().
    Address(const Address&) = delete;
    Address& operator=(const Address&) = delete;
    ~Address()
    {
        if (m_folder >= 0)
            ::close(m_folder);
    }

    // Call it once per object: a second long path would overwrite m_folder without closing the
    // first.
    bool make(const std::string& path, std::string& error)
    {
        m_address.sun_family = AF_UNIX;
        std::string name = path;
        // Equal length counts as too long because the terminating null needs a byte: with the 108
        // bytes of Linux, 107 characters fit directly and 108 go through the folder.
        if (path.size() >= sizeof m_address.sun_path) {
            const size_t slash = path.find_last_of('/');
            // "x.sock" lies in ".", "/x.sock" in "/", and "/a/b/x.sock" in "/a/b".
            const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
            m_folder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (m_folder < 0) {
                error = "cannot open the folder of " + path + ": " + std::strerror(errno);
                return false;
            }
            // Without a slash, npos + 1 wraps to 0 and the whole path is the file name. With
            // descriptor 5, a deep ".../control.sock" shrinks to "/proc/self/fd/5/control.sock",
            // 28 characters.
            name = "/proc/self/fd/" + std::to_string(m_folder) + "/" + path.substr(slash + 1);
        }
        // Catches a file name that is too long by itself, and an empty path, whose leading null
        // byte Linux would take for an abstract address with no file. Past this check the copy
        // below fits, null included.
        if (name.empty() || name.size() >= sizeof m_address.sun_path) {
            error = "control socket path too long: " + path;
            return false;
        }
        std::memcpy(m_address.sun_path, name.c_str(), name.size() + 1);
        return true;
    }

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t size() const { return socklen_t(sizeof m_address); }
    // File calls must use this name rather than the caller's path, so that they reach the same
    // file as bind() even when the path is long.
    const char* name() const { return m_address.sun_path; }

private:
    sockaddr_un m_address {};
    int m_folder = -1;
};

int connect_address(const Address& address)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, address.get(), address.size()) != 0) {
        // close() may change errno, and callers of connect_to read it to learn why the connection
        // failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

std::string default_path(std::string_view printer_name)
{
    return printer_folder(printer_name) + "/control.sock";
}

// The order matters: probe for a live listener first, then clear a stale socket file, since bind()
// fails on any existing name. The caller owns the returned descriptor.
int listen_at(const std::string& path, std::string& error)
{
    Address address;
    if (!address.make(path, error))
        return -1;
    // Something answers there: another printer of this name is running.
    if (int other = connect_address(address); other >= 0) {
        ::close(other);
        error = "another process listens on " + path + " (a printer of this name is running)";
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // A socket left behind by a printer that was killed is replaced; any
    // other file of that name is the user's and stays.
    struct stat existing {};
    // lstat does not follow links, so a symbolic link counts as "not a socket" and is left alone,
    // even if it points to one.
    if (::lstat(address.name(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            ::close(fd);
            error = path + " exists and is not a socket";
            return -1;
        }
        ::unlink(address.name());
    }
    // The mode is set before listen(): until then the kernel refuses connections, so nobody gets
    // in while the file still has its default mode.
    if (::bind(fd, address.get(), address.size()) != 0 || ::chmod(address.name(), 0600) != 0
        || ::listen(fd, 8) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int connect_to(const std::string& path)
{
    Address address;
    std::string error;
    if (!address.make(path, error)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return connect_address(address);
}

void remove(const std::string& path)
{
    // Failures are ignored, so a socket file that is already gone is no error.
    Address address;
    std::string error;
    if (address.make(path, error))
        ::unlink(address.name());
}

bool peer_is_this_user(int fd)
{
    // The kernel records these credentials when the peer connects; the peer does not send them. If
    // they cannot be read, the answer is no. Root is refused too, unless this process runs as
    // root.
    struct ucred peer {};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer
        && peer.uid == ::geteuid();
}

// A connection failure returns the default outcome, no_connection. After a timeout, reply keeps
// whatever part had arrived.
Answer ask(const std::string& path, const std::string& line, int timeout_ms)
{
    Answer answer;
    int fd = connect_to(path);
    if (fd < 0)
        return answer;
    const std::string request = line + "\n";
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a peer that has closed into an error return; otherwise SIGPIPE could
        // end the process.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            answer.outcome = Answer::Outcome::not_sent;
            return answer;
        }
        sent += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    answer.outcome = Answer::Outcome::answered;
    // One deadline covers the whole answer, counted from the end of sending: with 1000 ms, a first
    // piece after 300 ms leaves 700 for the rest.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[4096];
    // The limit is checked before each read, so the reply can exceed it by up to 4095 bytes.
    while (answer.reply.size() < max_answer) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p { fd, POLLIN, 0 };
        // Once time is up, poll() is skipped, because a negative timeout would make it wait
        // forever.
        int ready = left.count() > 0 ? ::poll(&p, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            answer.outcome = Answer::Outcome::timed_out;
            break;
        }
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // End of stream marks the end of the answer, as the printer closes the connection after
        // its reply.
        if (got <= 0)
            break;
        answer.reply.append(buffer, size_t(got));
    }
    ::close(fd);
    return answer;
}

} // namespace vlprinter::control_socket
