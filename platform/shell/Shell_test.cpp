// ShellExecuteA: the sink sees the host file; without it the opener program
// is started with the path as its one argument, whatever characters the
// path holds, and no shell ever reads it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "vl/core.h"
#include "vl/shell.h"
#include "vl/test_root.h"

namespace {

// The returned HINSTANCE is a number in disguise: above 32 means success, and lower values are
// SE_ERR codes.
intptr_t code(HINSTANCE h) { return reinterpret_cast<intptr_t>(h); }

// Gives each test its own temporary root. The sink and VALTO_OPENER belong to the whole process,
// so TearDown resets them, or the next test would inherit them.
class ShellTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        vl::set_shell_sink(nullptr);
        ::unsetenv("VALTO_OPENER");
    }
    // Creates the file behind a Windows path, parent folders included, and returns the host path
    // that ShellExecuteA is expected to pass on.
    std::string make_file(const std::string& windows_path)
    {
        std::string host = vl::host_path(windows_path);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::ofstream(host) << "<html></html>";
        return host;
    }
    vl::testing::TempRoot m_root;
};

TEST_F(ShellTest, TheSinkSeesTheHostFile)
{
    std::string host = make_file("C:\\Help\\paper.htm");
    std::vector<vl::ShellOpen> seen;
    // The request is a local of ShellExecuteA, so it is copied here to be examined after the call.
    // Returning true is what turns the result into 42.
    vl::set_shell_sink([&seen](const vl::ShellOpen& o) {
        seen.push_back(o);
        return true;
    });
    // A null operation counts as "open".
    EXPECT_GT(code(ShellExecuteA(nullptr, nullptr, "C:\\Help\\paper.htm", nullptr, nullptr, SW_SHOWNORMAL)), 32);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host_path, host);
    EXPECT_EQ(seen[0].show, SW_SHOWNORMAL);
}

TEST_F(ShellTest, MissingFilesAndOtherVerbsFail)
{
    // Fails the test if it is ever reached: all the calls below have to be refused before the sink
    // is asked.
    vl::set_shell_sink([](const vl::ShellOpen&) {
        ADD_FAILURE() << "nothing should be opened";
        return true;
    });
    // This file exists, so the refusals of "print" and "-x" cannot be put down to a missing file.
    make_file("C:\\Help\\paper.htm");
    EXPECT_EQ(code(ShellExecuteA(nullptr, nullptr, "C:\\Help\\none.htm", nullptr, nullptr, SW_SHOWNORMAL)), SE_ERR_FNF);
    EXPECT_EQ(code(ShellExecuteA(nullptr, "print", "C:\\Help\\paper.htm", nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_NOASSOC);
    EXPECT_EQ(code(ShellExecuteA(nullptr, "open", "C:\\Help\\paper.htm", "-x", nullptr, SW_SHOWNORMAL)),
              SE_ERR_NOASSOC);
}

TEST_F(ShellTest, TheOpenerGetsThePathAsOneArgumentAndNoShellRuns)
{
    // The opener stands in for xdg-open: it writes how many arguments it got
    // and the first one.
    std::string log = m_root.path() + "/opened.txt";
    // This file appears only if some shell interprets the touch commands hidden in the file name.
    std::string marker = m_root.path() + "/ran";
    std::string opener = m_root.path() + "/opener.sh";
    // The script writes to a temporary name and then renames it, so the log is complete as soon as
    // it exists and the wait below cannot read half of it.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$#\" \"$1\" > \"$OPENER_LOG.tmp\"\nmv \"$OPENER_LOG.tmp\" \"$OPENER_LOG\"\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    ::setenv("VALTO_OPENER", opener.c_str(), 1);
    ::setenv("OPENER_LOG", log.c_str(), 1);
    // Holds spaces, a semicolon, an ampersand, both forms of command substitution and a double
    // quote. The quote would end the quoted word early if it were not escaped on the command line.
    std::string name = "C:\\a b; touch " + marker + " & $(touch " + marker + ") `touch " + marker + "` \"q\\.htm";
    std::string host = make_file(name);
    ASSERT_GT(code(ShellExecuteA(nullptr, "open", name.c_str(), nullptr, nullptr, SW_SHOWNORMAL)), 32);
    // The opener is a separate process that may still be running when ShellExecuteA returns, so
    // the test polls for up to 500 * 10 ms, or 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log);
    std::string count, arg;
    std::getline(in, count);
    std::getline(in, arg);
    // More than one argument would mean that the path was split at a space or at the quote.
    EXPECT_EQ(count, "1");
    EXPECT_EQ(arg, host);
    EXPECT_FALSE(std::filesystem::exists(marker));
    ::unsetenv("OPENER_LOG");
}

} // namespace
