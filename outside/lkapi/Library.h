// The library's state: its initialisation count, the open channels and the
// notifier thread that posts window messages when something arrives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Connection.h"

namespace lkapi {

struct Channel {
    int32_t handle = 0;
    std::string printer;
    uint32_t type = 0;

    // One caller at a time on the caller's connection.
    std::timed_mutex call;
    Connection connection;
    // A status reply fetched by a size probe, handed out by the next call with a buffer.
    std::vector<uint8_t> probed_status;
    bool have_probed_status = false;

    // Data blocks received but not yet handed out (by a size probe or by the
    // notifier), oldest first.
    std::mutex inbox_lock;
    std::deque<std::vector<uint8_t>> inbox;

    // Windows to notify (32-bit window handle values; 0 = none).
    std::atomic<uint32_t> data_window { 0 };
    std::atomic<uint32_t> status_window { 0 };
    // The notifier's own connection and what it last reported (both used by
    // the notifier thread only); a new status listener asks it to forget.
    Connection notifier_connection;
    std::vector<uint8_t> last_status;
    std::atomic<bool> forget_last_status { false };
    // The notifier's pace on this channel (its thread only): whether a
    // question is out and what it waits for, when to ask next and how long
    // the last pause was.
    bool asking = false;
    uint8_t asked_flags = 0;
    // The status the printer last answered (empty: none yet, or no status),
    // which a wait asks it to differ from.
    std::vector<uint8_t> seen_status;
    std::chrono::steady_clock::time_point next_ask {};
    int period_ms = 0;

    std::atomic<bool> closed { false };
};

class Library {
public:
    static Library& instance();
    ~Library();

    int32_t initialize();
    int32_t release();
    bool initialized();

    int32_t add_channel(std::shared_ptr<Channel> channel);
    std::shared_ptr<Channel> channel(int32_t handle);
    // Removes the channel and stops what it has in progress.
    bool close_channel(int32_t handle);
    void start_notifier();
    // Something was asked of a printer (a command, a new listener): the
    // notifier looks at its channels again, and asks at once a printer it
    // holds no question with, so that what the printer does is heard soon.
    void hurry_notifier();

    // How the notifier follows a printer. A simulator is asked to wait: it
    // answers as soon as its status differs from the one last reported or a
    // data block is queued, and after notifier_wait_ms at the latest, so
    // that an idle printer costs one question in that time and a change is
    // heard at once. A printer that cannot hold a question (IPP, SNMP) is
    // asked every quick period while something changes, each quiet round
    // doubling the wait up to the slow period. After a change, and after a failure, the notifier pauses (the
    // quick and the slow period) before it asks that printer again.
    static constexpr int notifier_quick_ms = 200;
    static constexpr int notifier_slow_ms = 1000;
    static constexpr int notifier_wait_ms = 10000;
    static constexpr size_t max_channels = 256;
    static constexpr size_t max_inbox_blocks = 64;

private:
    using Clock = std::chrono::steady_clock;
    Library() = default;
    void notifier_loop();
    void stop_notifier(std::unique_lock<std::mutex>& lock);
    void wake_notifier();
    // Asks the channels that are due, then sleeps until an answer arrives, a
    // question is due or the notifier is woken, and takes the answers.
    void notify_round(const std::vector<std::shared_ptr<Channel>>& channels, bool hurry);
    void ask(Channel& channel, Clock::time_point now);
    void take_answers(Channel& channel, uint8_t op, int32_t result, std::vector<uint8_t>& reply, Clock::time_point now);
    bool take_answer(Channel& channel, uint8_t op, int32_t result, std::vector<uint8_t>& reply);

    std::mutex m_lock;
    int m_init_count = 0;
    int32_t m_next_handle = 1;
    std::map<int32_t, std::shared_ptr<Channel>> m_channels;
    std::thread m_notifier;
    // Readable when the notifier should look again (an eventfd).
    int m_wake_fd = -1;
    bool m_stop_notifier = false;
    bool m_hurry_notifier = false;
};

} // namespace lkapi
