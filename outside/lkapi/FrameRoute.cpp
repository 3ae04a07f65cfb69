// Bounded request/reply exchanges with a simulator's status port.
#include "FrameRoute.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "Directory.h"
#include "Wire.h"
#include "lkapi.h"

namespace lkapi {

namespace {

using Clock = std::chrono::steady_clock;

int left_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits for `events` on fd until the deadline. 1 ready, 0 timed out, -1 error.
int wait_for(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p { fd, events, 0 };
        int ready = ::poll(&p, 1, left_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return ready;
        if (p.revents & (POLLERR | POLLNVAL))
            return -1;
        return 1;
    }
}

} // namespace

int32_t FrameRoute::open(const PrinterAddress& address, int timeout_ms)
{
    close();
    {
        std::lock_guard lock(m_fd_lock);
        if (m_shut)
            return LK_ERR_CANCELLED;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return LK_ERR_UNREACHABLE;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(address.status_port);
    if (::inet_pton(AF_INET, address.host.c_str(), &to.sin_addr) != 1) {
        ::close(fd);
        return LK_ERR_UNREACHABLE;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return LK_ERR_UNREACHABLE;
        }
        int ready = wait_for(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(timeout_ms));
        int error = 0;
        socklen_t length = sizeof error;
        if (ready <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            ::close(fd);
            return ready == 0 ? LK_ERR_TIMEOUT : LK_ERR_UNREACHABLE;
        }
    }
    // Connected: from here on the socket blocks, and every call that must
    // not says so (MSG_DONTWAIT), except the first read of a request's
    // reply, which a receive timeout bounds (see request()).
    const timeval reply_limit { request_timeout_ms / 1000, (request_timeout_ms % 1000) * 1000 };
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &reply_limit, sizeof reply_limit) != 0) {
        ::close(fd);
        return LK_ERR_UNREACHABLE;
    }
    std::lock_guard lock(m_fd_lock);
    if (m_shut) {
        ::close(fd);
        return LK_ERR_CANCELLED;
    }
    m_fd = fd;
    return LK_OK;
}

int32_t FrameRoute::fail(int32_t result)
{
    if (m_aborted)
        result = LK_ERR_CANCELLED;
    close();
    return result;
}

int32_t FrameRoute::request(uint8_t op, std::span<const uint8_t> payload, std::vector<uint8_t>& reply, int timeout_ms)
{
    // The reply is read at once, so its first read may wait in the socket
    // instead of in a poll before it: the receive timeout, the request's own
    // limit, bounds that wait, and a deadline that passes meanwhile is seen
    // right after it.
    start(op, payload, timeout_ms);
    return finish(reply, true);
}

void FrameRoute::start(uint8_t op, std::span<const uint8_t> payload, int timeout_ms)
{
    m_started = Started {};
    m_started.op = op;
    m_started.deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (payload.size() > vlprinter::wire::max_payload) {
        m_started.result = LK_ERR_BAD_ARGUMENT;
        return;
    }
    int fd;
    {
        std::lock_guard lock(m_fd_lock);
        if (m_shut) {
            m_started.result = LK_ERR_CANCELLED;
            return;
        }
        fd = m_fd.load();
        m_aborted = false;
        m_in_request = fd >= 0;
    }
    m_started.fd = fd;
    m_started.result = fd < 0 ? LK_ERR_IO : send_frame(fd, op, payload, m_started.deadline);
}

int32_t FrameRoute::finish(std::vector<uint8_t>& reply, bool wait_in_read)
{
    reply.clear();
    Started started = m_started;
    m_started = Started {};
    int32_t result = started.result;
    if (result == LK_OK)
        result = read_reply(started.fd, started.op, reply, started.deadline, wait_in_read);
    if (started.fd >= 0) {
        std::lock_guard lock(m_fd_lock);
        m_in_request = false;
    }
    return result;
}

int FrameRoute::started_fd() const { return m_started.result == LK_OK ? m_started.fd : -1; }

int32_t FrameRoute::send_frame(int fd, uint8_t op, std::span<const uint8_t> payload, Clock::time_point deadline)
{
    std::vector<uint8_t> frame;
    vlprinter::wire::append_frame(frame, op, payload.data(), payload.size());
    size_t done = 0;
    while (done < frame.size()) {
        ssize_t sent = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += size_t(sent);
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            int ready = wait_for(fd, POLLOUT, deadline);
            if (ready <= 0)
                return fail(ready == 0 ? LK_ERR_TIMEOUT : LK_ERR_IO);
            continue;
        }
        return fail(LK_ERR_IO);
    }
    return LK_OK;
}

int32_t FrameRoute::read_reply(int fd, uint8_t op, std::vector<uint8_t>& reply, Clock::time_point deadline,
    bool wait_in_read)
{
    // The reply is read whole: nothing comes on this connection unasked, so
    // one read for header and payload together is the usual case, after one
    // wait (the printer has not answered yet when the request has just gone),
    // in the first read itself when the caller allows it. Bytes past the
    // announced payload are no reply of ours.
    uint8_t frame_in[vlprinter::wire::header_size + vlprinter::wire::max_payload];
    size_t got = 0;
    size_t want = vlprinter::wire::header_size;
    bool have_header = false;
    while (got < want) {
        int flags = 0;
        if (wait_in_read) {
            wait_in_read = false;
        } else {
            int ready = wait_for(fd, POLLIN, deadline);
            if (ready <= 0)
                return fail(ready == 0 ? LK_ERR_TIMEOUT : LK_ERR_IO);
            flags = MSG_DONTWAIT;
        }
        ssize_t n = ::recv(fd, frame_in + got, sizeof frame_in - got, flags);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            return fail(LK_ERR_IO);
        got += size_t(n);
        if (!have_header && got >= vlprinter::wire::header_size) {
            std::optional<size_t> length = vlprinter::wire::accepted_length(frame_in);
            if (frame_in[0] != op || !length)
                return fail(LK_ERR_IO);
            have_header = true;
            want = vlprinter::wire::header_size + *length;
        }
        if (have_header && got > want)
            return fail(LK_ERR_IO);
    }
    reply.assign(frame_in + vlprinter::wire::header_size, frame_in + want);
    if (m_aborted)
        return fail(LK_ERR_CANCELLED);
    return LK_OK;
}

void FrameRoute::abort()
{
    std::lock_guard lock(m_fd_lock);
    if (!m_in_request)
        return;
    m_aborted = true;
    int fd = m_fd.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void FrameRoute::shut()
{
    std::lock_guard lock(m_fd_lock);
    m_shut = true;
    m_aborted = true;
    int fd = m_fd.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void FrameRoute::close()
{
    int fd;
    {
        std::lock_guard lock(m_fd_lock);
        fd = m_fd.exchange(-1);
    }
    if (fd >= 0)
        ::close(fd);
}

} // namespace lkapi
