/*
 * Checks the small system calls and the CP932 string calls: computer name, language, tick count,
 * handle lifetime and stepping over double-byte characters. The environment variables and the
 * installed clock belong to the whole process, so a test that sets one clears it again at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "vl/core.h"

TEST(System, ComputerNameHonoursOverrideAndBufferSize)
{
    ::setenv("VALTO_COMPUTERNAME", "MYPC", 1);
    // Three bytes cannot take "MYPC" and its null, so the call fails and reports 5.
    char small[3];
    DWORD size = sizeof small;
    EXPECT_FALSE(GetComputerNameA(small, &size));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 5u);
    char buffer[64];
    size = sizeof buffer;
    ASSERT_TRUE(GetComputerNameA(buffer, &size));
    EXPECT_STREQ(buffer, "MYPC");
    EXPECT_EQ(size, 4u);
    ::unsetenv("VALTO_COMPUTERNAME");
}

TEST(System, LanguageFromOverrideOrLocale)
{
    ::setenv("VALTO_LANGID", "0x0411", 1);
    EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
    ::unsetenv("VALTO_LANGID");
    ::setenv("LC_ALL", "en_GB.UTF-8", 1);
    EXPECT_EQ(GetUserDefaultLangID(), 0x0809);
    ::unsetenv("LC_ALL");
}

TEST(System, TickCountFollowsAnInstalledClock)
{
    vl::ManualClock manual(1000);
    vl::set_clock(&manual);
    EXPECT_EQ(GetTickCount(), 1000u);
    manual.advance(500);
    EXPECT_EQ(GetTickCount(), 1500u);
    // The manual clock lives in this stack frame and must be uninstalled before it goes.
    vl::set_clock(nullptr);
}

TEST(System, HandlesCloseOnceAndStaleHandlesFail)
{
    struct Probe : vl::KernelObject {
        bool* destroyed;
        explicit Probe(bool* d) : destroyed(d) { }
        ~Probe() override { *destroyed = true; }
    };
    bool destroyed = false;
    size_t before = vl::handle_count();
    // The table is left with the only reference, so CloseHandle runs the destructor at once.
    HANDLE h = vl::handle_insert(std::make_shared<Probe>(&destroyed));
    EXPECT_EQ(vl::handle_count(), before + 1);
    EXPECT_TRUE(vl::handle_get<Probe>(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(System, StringCallsStepOverDoubleByteCharacters)
{
    char out[4];
    // Room for 3 bytes: "A" and the 2-byte character fit, nothing is split.
    lstrcpynA(out, "A\x95\x5C" "B", 4);
    EXPECT_STREQ(out, "A\x95\x5C");
    // "A" and "B" leave room for one byte, too few for the pair, so it is dropped whole.
    lstrcpynA(out, "AB\x95\x5C", 4);
    EXPECT_STREQ(out, "AB");
    const char* s = "\x95\x5C" "x";
    EXPECT_EQ(CharNextA(s), s + 2);
    EXPECT_EQ(lstrcmpiA("abc", "ABC"), 0);
    EXPECT_NE(lstrcmpA("abc", "ABC"), 0);
}
