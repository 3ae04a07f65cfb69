// Tests of global and local memory: fixed and moveable blocks, zero fill,
// lock counts, bad handles, the outstanding count and injected failures.
#include <gtest/gtest.h>

#include <cstring>

#include "vl/core.h"
#include "vl/memory.h"

namespace {

// Runs one set of checks on both the Global and the Local functions through a table of function
// pointers, then checks failures on a mix of the two. The outstanding count covers the whole
// process, so it is compared with a value taken at the start of the test, not with zero. Blocks
// are freed before the count is read again.
struct Family {
    const char* name;
    HANDLE (*alloc)(UINT, SIZE_T);
    HANDLE (*free)(HANDLE);
    LPVOID (*lock)(HANDLE);
    BOOL (*unlock)(HANDLE);
    SIZE_T (*size)(HANDLE);
};

const Family kFamilies[] = {
    { "Global", GlobalAlloc, GlobalFree, GlobalLock, GlobalUnlock, GlobalSize },
    { "Local", LocalAlloc, LocalFree, LocalLock, LocalUnlock, LocalSize },
};

TEST(Memory, FixedBlocksAreTheirOwnAddress)
{
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        size_t before = vl::memory_outstanding_blocks();
        HANDLE h = f.alloc(GMEM_FIXED | GMEM_ZEROINIT, 100);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(vl::memory_outstanding_blocks(), before + 1);
        auto* bytes = static_cast<unsigned char*>(h);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(bytes[i], 0) << i;
        std::memset(bytes, 0xAB, 100);
        // Locking a fixed block returns the handle itself and counts nothing, so no unlock has to
        // precede the free.
        EXPECT_EQ(f.lock(h), h);
        EXPECT_EQ(f.size(h), 100u);
        EXPECT_EQ(f.free(h), nullptr);
        EXPECT_EQ(vl::memory_outstanding_blocks(), before);
        // Freed twice: refused with the handle given back.
        EXPECT_EQ(f.free(h), h);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_EQ(f.size(h), 0u);
    }
}

TEST(Memory, MoveableBlocksAreReachedThroughLock)
{
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        HANDLE h = f.alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 10);
        ASSERT_NE(h, nullptr);
        auto* p = static_cast<char*>(f.lock(h));
        ASSERT_NE(p, nullptr);
        EXPECT_NE(static_cast<void*>(p), h);
        EXPECT_EQ(std::memcmp(p, "\0\0\0\0\0\0\0\0\0\0", 10), 0);
        // Nine characters and the terminator fill the ten bytes exactly.
        std::memcpy(p, "moveable!", 10);
        // The count is now 2: the first unlock leaves 1 and returns TRUE, the second reaches 0 and
        // returns FALSE.
        EXPECT_EQ(f.lock(h), p);
        EXPECT_TRUE(f.unlock(h)); // still locked once
        // FALSE means either "now unlocked" or "was not locked", and only the last error tells
        // them apart. The 99 shows that the unlock itself stores NO_ERROR.
        SetLastError(99);
        EXPECT_FALSE(f.unlock(h));
        EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
        EXPECT_FALSE(f.unlock(h));
        EXPECT_EQ(GetLastError(), 158u); // not locked
        EXPECT_STREQ(static_cast<char*>(f.lock(h)), "moveable!");
        EXPECT_EQ(f.size(h), 10u);
        EXPECT_EQ(f.free(h), nullptr);
    }
    // The two families share one heap, as on Windows.
    HANDLE h = GlobalAlloc(GMEM_FIXED, 4);
    EXPECT_EQ(LocalFree(h), nullptr);
    EXPECT_EQ(GlobalLock(reinterpret_cast<HANDLE>(0x1234)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(Memory, InjectedAndRealAllocationFailures)
{
    size_t before = vl::memory_outstanding_blocks();
    // The countdown goes from 2 to 1 on the first allocation and to 0 on the second, which fails.
    // At 0 it is off.
    vl::inject_alloc_fault(2);
    HANDLE first = GlobalAlloc(GPTR, 8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(LocalAlloc(LPTR, 8), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    HANDLE third = GlobalAlloc(GHND, 8);
    EXPECT_NE(third, nullptr); // fires once only
    GlobalFree(first);
    GlobalFree(third);
    EXPECT_EQ(vl::memory_outstanding_blocks(), before);
    // A size no 32-bit process can have fails cleanly.
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, SIZE_T(0x80000000u)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    // One byte is really allocated, so the handle is valid, but the recorded size stays 0.
    HANDLE empty = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GlobalSize(empty), 0u);
    GlobalFree(empty);
}

} // namespace
