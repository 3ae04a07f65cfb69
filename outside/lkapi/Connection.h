// One connection to a printer with every wait bounded: TCP to a simulator's
// status port, or HTTP to an IPP printer (IppPrinter answers the same
// operations there).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Directory.h"
#include "IppPrinter.h"

namespace lkapi {

class Connection {
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Longest wait for a connection to be set up, and for a whole
    // request/reply exchange.
    static constexpr int connect_timeout_ms = 1000;
    static constexpr int request_timeout_ms = 1500;

    bool is_open() { return m_fd.load() >= 0 || m_ipp.is_open(); }
    // LK_OK, or LK_ERR_UNREACHABLE / LK_ERR_TIMEOUT.
    int32_t open(const PrinterAddress& address);
    // Sends one frame and reads the reply frame of the same operation.
    // LK_OK with the payload, or a negative result (LK_ERR_IO, LK_ERR_TIMEOUT,
    // LK_ERR_CANCELLED), after which the connection is closed.
    int32_t request(uint8_t op, std::span<const uint8_t> payload, std::vector<uint8_t>& reply);
    // The same in two halves, so that one thread can have requests out on
    // several connections at once and wait for their replies together:
    // start() sends the request (on the IPP route it only keeps it), and
    // finish() reads its reply and answers as request() does. Every start()
    // is followed by one finish(). A reply the printer may hold back (a
    // wait) is given a longer timeout.
    void start(uint8_t op, std::span<const uint8_t> payload, int timeout_ms = request_timeout_ms);
    // wait_in_read: finish() follows start() at once, so the reply may be
    // waited for in the socket's read (bounded by request_timeout_ms).
    int32_t finish(std::vector<uint8_t>& reply, bool wait_in_read = false);
    // The socket a started request's reply arrives on, to wait for it
    // together with others; -1 when finish() answers at once (the request
    // failed already) or the route has no socket of its own (IPP).
    int started_fd() const;
    std::chrono::steady_clock::time_point started_deadline() const { return m_started.deadline; }
    bool is_ipp() { return m_ipp.is_open(); }
    // Makes a request in progress on another thread fail at once with
    // LK_ERR_CANCELLED; without one it does nothing.
    void abort();
    // Closes for good: a request in progress fails at once and every later
    // one fails with LK_ERR_CANCELLED without touching the network.
    void shut();
    void close();

private:
    using Clock = std::chrono::steady_clock;
    int32_t send_frame(int fd, uint8_t op, std::span<const uint8_t> payload, Clock::time_point deadline);
    int32_t read_reply(int fd, uint8_t op, std::vector<uint8_t>& reply, Clock::time_point deadline,
                       bool wait_in_read);
    int32_t fail(int32_t result);

    // The request start() began, for finish().
    struct Started {
        uint8_t op = 0;
        int32_t result = 0; // LK_OK once sent; else what finish() answers
        int fd = -1;
        Clock::time_point deadline;
        std::vector<uint8_t> ipp_payload; // the IPP route's request, made in finish()
        bool ipp = false;
    } m_started;

    std::atomic<int> m_fd { -1 };
    std::atomic<bool> m_aborted { false };
    bool m_in_request = false; // guarded by m_fd_lock
    bool m_shut = false; // guarded by m_fd_lock
    // Guards the descriptor against being shut down by abort() after close()
    // has handed its number back to the system.
    std::mutex m_fd_lock;
    IppPrinter m_ipp;
};

} // namespace lkapi
