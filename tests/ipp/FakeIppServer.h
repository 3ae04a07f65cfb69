// For tests: a loopback HTTP peer that answers IPP requests badly in one
// chosen way (never, with an HTTP error, with a cut or stateless IPP
// response, or with bytes that are no TLS handshake).
#pragma once

#include <arpa/inet.h>
#include <cups/ipp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vl::testing {

// Listens on a loopback port and answers from one background thread, which runs from construction
// to destruction. The thread takes one connection at a time, and the mode fixed at construction
// decides whether the request is read and which bytes go back. Accepted sockets stay open until
// the thread ends, so a client sees silence or a bad answer rather than an early close. The
// destructor stops and joins the thread before it closes the listener.
class FakeIppServer {
public:
    enum class Mode { Stall, HttpError, Truncated, NoState, NotTls };

    explicit FakeIppServer(Mode mode)
        : m_mode(mode)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at zero, so the kernel picks a free one at bind and getsockname reads
        // it back for port().
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 8);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, because serve() uses the listener at once.
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeIppServer()
    {
        // Both loops test this flag between polls of 50 ms, so the join below is short even while
        // a request is half read.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    uint16_t port() const { return m_port; }

    // A Get-Printer-Attributes response as bytes: with printer-state, or
    // only printer-state-reasons.
    static std::string ipp_response(bool with_state)
    {
        ipp_t* ipp = ippNew();
        ippSetVersion(ipp, 2, 0);
        ippSetStatusCode(ipp, IPP_STATUS_OK);
        ippSetRequestId(ipp, 1);
        ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
        ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr, "en");
        if (with_state)
            ippAddInteger(ipp, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
        ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", nullptr, "media-jam-error");
        std::string out;
        ippSetState(ipp, IPP_STATE_IDLE);
        // Blocking mode writes the whole message in this one call, through append() into out.
        ippWriteIO(&out, append, 1, nullptr, ipp);
        ippDelete(ipp);
        return out;
    }

private:
    static ssize_t append(void* context, ipp_uchar_t* bytes, size_t count)
    {
        static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
        // Reporting the full count tells the IPP writer that nothing is left to send.
        return ssize_t(count);
    }

    void serve()
    {
        std::vector<int> open;
        while (!m_stop) {
            pollfd p { m_listener, POLLIN, 0 };
            // The timeout lets the loop see m_stop when nobody connects.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            open.push_back(fd);
            answer(fd);
        }
        for (int fd : open)
            ::close(fd);
    }

    // Reads one request (head, then the body its Content-Length gives).
    bool read_request(int fd)
    {
        std::string data;
        char buffer[4096];
        size_t head_end = std::string::npos;
        size_t body = 0;
        bool continued = false;
        // Each round waits at most 50 ms, so a silent client is given up after about 200 x 50 ms =
        // 10 seconds.
        for (int rounds = 0; rounds < 200 && !m_stop; ++rounds) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            data.append(buffer, size_t(n));
            if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                size_t at = data.find("Content-Length: ");
                body = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
                // A client that sent Expect: 100-continue may hold its body back until this
                // interim reply arrives.
                if (data.find("100-continue") != std::string::npos && !continued) {
                    send_text(fd, "HTTP/1.1 100 Continue\r\n\r\n");
                    continued = true;
                }
            }
            // The 4 is the blank line's CRLFCRLF: with head_end 200 and a body of 150, the request
            // is complete at 354 bytes.
            if (head_end != std::string::npos && data.size() >= head_end + 4 + body)
                return true;
        }
        return false;
    }

    // MSG_NOSIGNAL keeps a client that has already hung up from killing the test process with
    // SIGPIPE.
    static void send_text(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

    static std::string http_ok(const std::string& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size())
            + "\r\n\r\n" + body;
    }

    void answer(int fd)
    {
        // Answered before any read: a TLS hello need not hold the blank line read_request() waits
        // for.
        if (m_mode == Mode::NotTls) {
            send_text(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (m_mode == Mode::Stall || !read_request(fd))
            return;
        switch (m_mode) {
        case Mode::HttpError:
            send_text(fd, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
            break;
        case Mode::Truncated: {
            std::string whole = ipp_response(true);
            // The last 7 bytes are "-error" and the end-of-attributes tag. Content-Length counts
            // the shortened body, so the HTTP response is whole and only the IPP message inside
            // breaks off.
            send_text(fd, http_ok(whole.substr(0, whole.size() - 7)));
            break;
        }
        case Mode::NoState:
            send_text(fd, http_ok(ipp_response(false)));
            break;
        default:
            break;
        }
    }

    Mode m_mode;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace vl::testing
