// Ends requests that outlive their deadline, from one thread of the library's
// own, so that a request may wait in plain blocking calls: libcups bounds its
// own waits with a poll before every read and write, which costs a plain IPP
// status query about a third of its processor time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace lkapi {

class Watchdog {
public:
    using Clock = std::chrono::steady_clock;
    // Called on the watchdog's thread once a target's deadline has passed;
    // it must end the target's waits at once (shut its socket down) and must
    // not arm or disarm anything.
    using Expire = void (*)(void* target);

    static Watchdog& instance();
    ~Watchdog() { stop(); }

    // From now until disarm(target), expire(target) is called once when the
    // deadline passes. A target is armed once at a time.
    void arm(void* target, Clock::time_point deadline, Expire expire);
    // When it returns, expire is no longer called for the target, nor running.
    void disarm(void* target);
    // Ends the thread (the library may be unloaded next); a later arm()
    // starts it again. Targets still armed are expired first.
    void stop();

private:
    Watchdog() = default;
    void run();

    struct Armed {
        void* target;
        Clock::time_point deadline;
        Expire expire;
    };

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<Armed> m_armed;
    std::thread m_thread;
    bool m_stop = false;
    // When the thread wakes next (max: it waits for an arm()); a deadline
    // later than that needs no wake-up, which is the usual case.
    Clock::time_point m_wakes_at = Clock::time_point::max();
};

} // namespace lkapi
