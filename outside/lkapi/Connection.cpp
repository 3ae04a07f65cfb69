// A channel's connection: the route its printer's key selects, kept between
// calls and made again after a failure.
#include "Connection.h"

#include "lkapi.h"

namespace lkapi {

// Keeps one route object per connection and passes requests to it, either whole or as start()
// followed by finish(). A route that can wait holds the started request itself; for the others
// m_kept stores it until finish() sends it through request(). The route outlives close(), and
// open() replaces it only when the address selects another kind.
bool Connection::is_open() { return m_route && m_route->is_open(); }

int32_t Connection::open(const PrinterAddress& address)
{
    close();
    std::unique_ptr<Route> replaced;
    Route* route;
    {
        std::lock_guard lock(m_lock);
        if (m_shut)
            return LK_ERR_CANCELLED;
        if (!m_route || m_kind != address.route) {
            // Moved out rather than destroyed here, so that the old route's destructor runs when
            // open() returns, with m_lock already released.
            replaced = std::move(m_route);
            m_route = address.route->make();
            m_kind = address.route;
        }
        route = m_route.get();
    }
    // The route is in place before it connects, so that shut() meanwhile
    // reaches it.
    return route->open(address, connect_timeout_ms);
}

int32_t Connection::request(uint8_t op, std::span<const uint8_t> payload, std::vector<uint8_t>& reply)
{
    reply.clear();
    if (!m_route) {
        std::lock_guard lock(m_lock);
        return m_shut ? LK_ERR_CANCELLED : LK_ERR_IO;
    }
    return m_route->request(op, payload, reply, request_timeout_ms);
}

bool Connection::can_hold_wait() { return is_open() && m_route->waiting(); }

void Connection::start(uint8_t op, std::span<const uint8_t> payload, int timeout_ms)
{
    m_kept = Kept {};
    if (WaitingRoute* waiting = m_route ? m_route->waiting() : nullptr) {
        waiting->start(op, payload, timeout_ms);
        return;
    }
    m_kept.active = true;
    m_kept.op = op;
    m_kept.payload.assign(payload.begin(), payload.end());
    // This deadline is only reported by started_deadline(); finish() gives the kept request the
    // full request_timeout_ms from the moment it is called.
    m_kept.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
}

int32_t Connection::finish(std::vector<uint8_t>& reply)
{
    if (!m_kept.active) {
        if (WaitingRoute* waiting = m_route ? m_route->waiting() : nullptr)
            return waiting->finish(reply);
    }
    // The payload is copied in start() and moved out here, so the caller's span need not last
    // until finish(), and m_kept is inactive again whatever request() answers.
    Kept kept = std::move(m_kept);
    m_kept = Kept {};
    return request(kept.op, kept.payload, reply);
}

int Connection::started_fd() const
{
    if (m_kept.active || !m_route)
        return -1;
    WaitingRoute* waiting = m_route->waiting();
    return waiting ? waiting->started_fd() : -1;
}

std::chrono::steady_clock::time_point Connection::started_deadline() const
{
    if (!m_kept.active && m_route) {
        if (WaitingRoute* waiting = m_route->waiting())
            return waiting->started_deadline();
    }
    return m_kept.deadline;
}

void Connection::abort()
{
    std::lock_guard lock(m_lock);
    if (m_route)
        m_route->abort();
}

void Connection::shut()
{
    std::lock_guard lock(m_lock);
    // Set even when there is no route yet, so that a later open() is cancelled before it makes
    // one.
    m_shut = true;
    if (m_route)
        m_route->shut();
}

void Connection::close()
{
    if (m_route)
        m_route->close();
}

} // namespace lkapi
