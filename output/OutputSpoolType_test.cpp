// The kernel-mode build's module-wide spool type, reached by compiling the
// channel's source into this test (the module does not export it).
#include <gtest/gtest.h>

#include "OutputChannel.h"

extern "C" DWORD g_dwSpoolType;
extern "C" INT VlEnable(void** operations);

namespace {

TEST(SpoolType, StartsAtTheDefaultAndTakesOnlyTheAlternate)
{
    EXPECT_EQ(g_dwSpoolType, 0xF0000001u);
    void* slots[VLOUT_SLOT_COUNT] = {};
    ASSERT_EQ(VlEnable(slots), 1);
    auto set = reinterpret_cast<PFN_VLOUTSetSpoolType>(slots[VLOUT_SLOT_SET_SPOOL_TYPE]);
    const struct {
        DWORD argument;
        DWORD stored;
    } cases[] = {
        { 0xF0000002u, 0xF0000002u }, { 0xF0000001u, 0xF0000001u }, { 0xF0000002u, 0xF0000002u },
        { 0u, 0xF0000001u },          { 0xF0000003u, 0xF0000001u }, { 0x00000002u, 0xF0000001u },
        { 0xFFFFFFFFu, 0xF0000001u },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set(c.argument), 1);
        EXPECT_EQ(g_dwSpoolType, c.stored) << std::hex << c.argument;
    }
}

} // namespace
