// One connection of a channel (or of a single call) to a printer, over the
// route its key selects (Route.h), with the library's time limits, and a
// wait question's two halves for every route, also those whose printer
// answers at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "Directory.h"
#include "Route.h"

namespace lkapi {

class Connection {
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Longest wait for a connection to be set up, and for a whole
    // request/reply exchange.
    static constexpr int connect_timeout_ms = lkapi::connect_timeout_ms;
    static constexpr int request_timeout_ms = lkapi::request_timeout_ms;

    bool is_open();
    // Opens the route of the address (Route::open's results).
    int32_t open(const PrinterAddress& address);
    // One request within the request limit; LK_OK with the reply, or a
    // negative result (LK_ERR_IO, LK_ERR_TIMEOUT, LK_ERR_CANCELLED), after
    // which the connection is closed.
    int32_t request(uint8_t op, std::span<const uint8_t> payload, std::vector<uint8_t>& reply);
    // Whether the open route's printer can hold a question (a wait).
    bool can_hold_wait();
    // A request in two halves (WaitingRoute): start() sends it, finish()
    // reads its reply and answers as request() does. On a route whose
    // printer answers at once, start() only keeps the request and finish()
    // makes it. Every start() is followed by one finish().
    void start(uint8_t op, std::span<const uint8_t> payload, int timeout_ms = request_timeout_ms);
    int32_t finish(std::vector<uint8_t>& reply);
    // The socket a started request's reply arrives on, to wait for it
    // together with others; -1 when finish() answers at once.
    int started_fd() const;
    std::chrono::steady_clock::time_point started_deadline() const;
    // Makes a request in progress on another thread fail at once with
    // LK_ERR_CANCELLED; without one it does nothing.
    void abort();
    // Closes for good: a request in progress fails at once and every later
    // one fails with LK_ERR_CANCELLED without touching the network.
    void shut();
    void close();

private:
    // A request kept by start() for a route that answers at once.
    struct Kept {
        bool active = false;
        uint8_t op = 0;
        std::vector<uint8_t> payload;
        std::chrono::steady_clock::time_point deadline;
    } m_kept;

    // Guards m_route against abort() and shut() from other threads while
    // open() replaces it; the owner's thread reads it without the lock.
    std::mutex m_lock;
    std::unique_ptr<Route> m_route;
    const RouteKind* m_kind = nullptr;
    bool m_shut = false; // guarded by m_lock
};

} // namespace lkapi
