// The module's idle interval from its resource string.
#include <gtest/gtest.h>

#include "core/ModuleState.h"

TEST(ModuleState, IdleIntervalFromText)
{
    // The rows sit on both sides of each limit: 1 and 61 fall back to 10, while 2 and 60 are kept
    // as they are.
    struct Case {
        const char* text;
        int interval;
    } cases[] = { { "", 10 }, { nullptr, 10 }, { "1", 10 }, { "2", 2 }, { "30", 30 }, { "60", 60 }, { "61", 10 },
                  { "-5", 10 }, { "abc", 10 }, { "15s", 15 }, { " 7", 7 } };
    for (const Case& c : cases)
        EXPECT_EQ(idle_interval_from_text(c.text), c.interval) << (c.text ? c.text : "(null)");
}
