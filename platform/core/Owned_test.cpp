// The handle owner: every handle it took is given back exactly once, whether
// it is dropped, replaced, moved from or released to a caller.
#include <gtest/gtest.h>

#include <vector>

#include "vl/files.h"
#include "vl/owned.h"
#include "vl/test_root.h"

namespace {

std::vector<int> g_freed;

struct CountedTraits {
    using Value = int;
    static constexpr int kNone = 0;
    static bool is_none(int h) { return h == 0 || h == -1; }
    static void free(int h) { g_freed.push_back(h); }
};
using Counted = vl::Owned<CountedTraits>;

TEST(Owned, GivesEachHandleBackOnce)
{
    g_freed.clear();
    {
        Counted a(1);
        Counted b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_TRUE(b);
        Counted c(2);
        c = std::move(b); // 2 goes back; c now holds 1
        EXPECT_EQ(g_freed, (std::vector<int> { 2 }));
        c = std::move(c);
        EXPECT_EQ(c.get(), 1);
        *c.out() = 3; // 1 goes back before the call writes 3
        EXPECT_EQ(g_freed, (std::vector<int> { 2, 1 }));
        Counted d(4);
        EXPECT_EQ(d.release(), 4); // the caller has it now
        Counted none(-1);          // a failure value is no handle
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(g_freed, (std::vector<int> { 2, 1, 3 }));
}

TEST(Owned, ClosesARealHandle)
{
    vl::testing::TempRoot root;
    vl::OwnedHandle file(CreateFileA("C:\\owned.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    HANDLE raw = file.get();
    file.reset();
    EXPECT_FALSE(file);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(raw)); // already closed by the owner
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
