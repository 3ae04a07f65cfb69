// The library's watchdog thread: it sleeps until the earliest deadline of
// the requests in progress, or until one is armed while it sleeps with none.
#include "Watchdog.h"

#include <algorithm>

namespace lkapi {

Watchdog& Watchdog::instance()
{
    static Watchdog watchdog;
    return watchdog;
}

void Watchdog::arm(void* target, Clock::time_point deadline, Expire expire)
{
    std::lock_guard lock(m_lock);
    m_armed.push_back({ target, deadline, expire });
    if (!m_thread.joinable()) {
        m_stop = false;
        m_thread = std::thread([this] { run(); });
    } else if (deadline < m_wakes_at) {
        m_wake.notify_one();
    }
}

void Watchdog::disarm(void* target)
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_armed, [target](const Armed& armed) { return armed.target == target; });
}

void Watchdog::stop()
{
    std::thread thread;
    {
        std::lock_guard lock(m_lock);
        for (const Armed& armed : m_armed)
            armed.expire(armed.target);
        m_armed.clear();
        if (!m_thread.joinable())
            return;
        m_stop = true;
        m_wake.notify_all();
        thread = std::move(m_thread);
    }
    thread.join();
}

void Watchdog::run()
{
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto it = m_armed.begin(); it != m_armed.end();) {
            if (it->deadline <= now) {
                it->expire(it->target);
                it = m_armed.erase(it);
            } else {
                next = std::min(next, it->deadline);
                ++it;
            }
        }
        // Set before waiting, under the lock: arm() reads it to know whether
        // a new deadline comes before this wake-up.
        m_wakes_at = next;
        if (next == Clock::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, next);
    }
    m_wakes_at = Clock::time_point::max();
}

} // namespace lkapi
