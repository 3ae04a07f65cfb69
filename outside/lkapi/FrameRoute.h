// The simulator's route: TCP to a vlprinter's status port on loopback, one
// frame out and one frame back per request (outside/printer/README.md), every
// wait bounded. The printer holds a wait question until its status changes.
#pragma once

#include <atomic>
#include <mutex>

#include "Route.h"

namespace lkapi {

class FrameRoute final : public WaitingRoute {
public:
    FrameRoute() = default;
    ~FrameRoute() override { close(); }
    FrameRoute(const FrameRoute&) = delete;
    FrameRoute& operator=(const FrameRoute&) = delete;

    // Connects to address.host:address.status_port within timeout_ms.
    int32_t open(const PrinterAddress& address, int timeout_ms) override;
    bool is_open() override { return m_fd.load() >= 0; }
    int32_t request(uint8_t op, std::span<const uint8_t> payload, std::vector<uint8_t>& reply,
        int timeout_ms) override;
    void abort() override;
    void shut() override;
    void close() override;

    void start(uint8_t op, std::span<const uint8_t> payload, int timeout_ms) override;
    int32_t finish(std::vector<uint8_t>& reply) override { return finish(reply, false); }
    int started_fd() const override;
    Clock::time_point started_deadline() const override { return m_started.deadline; }

private:
    // wait_in_read: finish() follows start() at once, so the reply may be
    // waited for in the socket's read (bounded by its receive timeout).
    int32_t finish(std::vector<uint8_t>& reply, bool wait_in_read);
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
    } m_started;

    std::atomic<int> m_fd { -1 };
    std::atomic<bool> m_aborted { false };
    bool m_in_request = false; // guarded by m_fd_lock
    bool m_shut = false; // guarded by m_fd_lock
    // Guards the descriptor against being shut down by abort() after close()
    // has handed its number back to the system.
    std::mutex m_fd_lock;
};

} // namespace lkapi
