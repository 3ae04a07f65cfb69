// The watchdog expires what outlives its deadline, in deadline order, never
// what was disarmed in time, and everything still armed when it stops.
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using lkapi::Watchdog;
using namespace std::chrono_literals;

// Arms targets on the process-wide watchdog with real deadlines and checks which expire, how often
// and in what order. The expire callback runs on the thread that ends the target, records the
// time, raises the count and appends to order. The tests poll the atomic count and read the rest
// afterwards.
struct Target {
    std::atomic<int> expired { 0 };
    Watchdog::Clock::time_point when {};
    Watchdog::Clock::time_point deadline {};
};

std::mutex order_lock;
std::vector<const Target*> order;

void expire(void* self)
{
    auto* target = static_cast<Target*>(self);
    // Written before the count is raised, so a test that has seen the count can read the time.
    target->when = Watchdog::Clock::now();
    ++target->expired;
    std::lock_guard lock(order_lock);
    order.push_back(target);
}

bool wait_until_expired(const Target& target, std::chrono::milliseconds limit)
{
    const auto end = Watchdog::Clock::now() + limit;
    while (target.expired == 0 && Watchdog::Clock::now() < end)
        std::this_thread::sleep_for(1ms);
    return target.expired != 0;
}

TEST(Watchdog, ExpiresLateTargetsInDeadlineOrderAndOnlyThose)
{
    Watchdog& watchdog = Watchdog::instance();
    order.clear();
    const auto now = Watchdog::Clock::now();
    // Armed latest first: an earlier deadline must wake the sleeping thread.
    Target late, early, disarmed;
    late.deadline = now + 120ms;
    early.deadline = now + 40ms;
    disarmed.deadline = now + 80ms;
    watchdog.arm(&late, late.deadline, expire);
    watchdog.arm(&disarmed, disarmed.deadline, expire);
    // 40 ms comes before the 120 ms the thread may already be sleeping towards, so arm() has to
    // wake it.
    watchdog.arm(&early, early.deadline, expire);
    watchdog.disarm(&disarmed);

    ASSERT_TRUE(wait_until_expired(late, 5s));
    // The count rises before the entry in order is added; this pause also lets a wrong second
    // expiry show.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(early.expired, 1);
    EXPECT_EQ(late.expired, 1);
    EXPECT_EQ(disarmed.expired, 0);
    EXPECT_GE(early.when, early.deadline);
    EXPECT_GE(late.when, late.deadline);
    std::lock_guard lock(order_lock);
    EXPECT_EQ(order, (std::vector<const Target*> { &early, &late }));
}

TEST(Watchdog, StoppingExpiresWhatIsArmedAndALaterArmStartsAgain)
{
    Watchdog& watchdog = Watchdog::instance();
    Target armed;
    watchdog.arm(&armed, Watchdog::Clock::now() + 1h, expire);
    // The deadline is an hour away, so only stop() can have expired the target.
    watchdog.stop();
    EXPECT_EQ(armed.expired, 1);

    Target again;
    watchdog.arm(&again, Watchdog::Clock::now() + 10ms, expire);
    EXPECT_TRUE(wait_until_expired(again, 5s));
    watchdog.stop();
    EXPECT_EQ(again.expired, 1);
}

} // namespace
