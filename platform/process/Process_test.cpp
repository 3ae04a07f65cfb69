// Tests of process start: command-line splitting, arguments as the child
// sees them, folder and environment, waiting, exit codes and termination.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "vl/core.h"
#include "vl/process.h"
#include "vl/test_root.h"

namespace {

// Checks the splitter against a table of lines, then starts real child processes and compares what
// they saw with what was asked for. The process tests share a fixture: start() launches the helper
// program, which writes its arguments, folder and one variable to a file, finish() waits for it
// and closes both handles, and lines() reads the file back. The file is complete only once the
// child has ended, so finish() has to come before lines().
TEST(SplitCommandLine, FollowsTheWindowsRules)
{
    using Words = std::vector<std::string>;
    struct Case {
        const char* line;
        Words words;
    };
    const Case cases[] = {
        { "prog a b", { "prog", "a", "b" } },
        { "  prog \t a  ", { "prog", "a" } },
        { "\"C:\\Program Files\\x.exe\" /Act=Ch", { "C:\\Program Files\\x.exe", "/Act=Ch" } },
        { "C:\\dir\\\\x.exe a", { "C:\\dir\\\\x.exe", "a" } }, // no escapes in the program name
        { "p /AN=\"Driver Name\" /Ret=WM:0001;000004C8", { "p", "/AN=Driver Name", "/Ret=WM:0001;000004C8" } },
        { "p a\\\\b", { "p", "a\\\\b" } },              // backslashes not before a quote are literal
        { "p a\\\\\"b c\"", { "p", "a\\b c" } },        // 2n before a quote: n, and the quote acts
        { "p a\\\"b", { "p", "a\"b" } },                // 2n+1: n and a literal quote
        { "p \"a\"\"b\" c", { "p", "a\"b", "c" } },     // "" inside quotes is one quote
        { "p \"\" x", { "p", "", "x" } },               // an empty quoted word stays
        { "p \"unterminated arg", { "p", "unterminated arg" } },
        { "", {} },
    };
    for (const Case& c : cases) {
        // Adds the input line to a failure message, as the loop runs every case through the same
        // assertion.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(vl::split_command_line(c.line), c.words);
    }
}

class ProcessTest : public ::testing::Test {
protected:
    static std::string child()
    {
        // VALTO_BIN names the folder of the helper when set; otherwise it is looked for in the bin
        // folder beside the one holding the test program.
        if (const char* bin = std::getenv("VALTO_BIN"))
            return std::string(bin) + "/vlproc_child";
        char buffer[4096];
        ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        std::string self(buffer, size_t(n > 0 ? n : 0));
        return self.substr(0, self.find_last_of('/')) + "/../bin/vlproc_child";
    }
    static std::vector<std::string> lines(const std::string& windows)
    {
        std::ifstream in(vl::host_path(windows));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // Starts the child with the command line's arguments after the program.
    static PROCESS_INFORMATION start(const std::string& arguments, void* environment = nullptr,
                                     const char* folder = nullptr)
    {
        // The path is quoted so that a blank in it does not split the program name and shift the
        // arguments.
        std::string line = "\"" + child() + "\" " + arguments;
        STARTUPINFOA startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info {};
        EXPECT_TRUE(CreateProcessA(child().c_str(), line.data(), nullptr, nullptr, FALSE, 0, environment, folder,
                                   &startup, &info))
            << GetLastError();
        return info;
    }
    static DWORD finish(PROCESS_INFORMATION& info)
    {
        // Bounded, so a child that hangs fails the test instead of blocking the run.
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
        // Differs from the codes the tests expect, so a call that left it unwritten would show.
        DWORD code = 12345;
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return code;
    }
    vl::testing::TempRoot m_root;
};

TEST_F(ProcessTest, ArgumentsExitCodeAndWait)
{
    std::string out = vl::host_path("C:\\out.txt");
    // After C++ escaping the child's line holds a\\"b c": two slashes before a quote give one
    // slash, and the quote groups the blank, hence a\b c below.
    PROCESS_INFORMATION info = start(out + " /AN=\"My Driver\" a\\\\\"b c\" exit=7");
    EXPECT_NE(info.dwProcessId, 0u);
    EXPECT_EQ(finish(info), 7u);
    std::vector<std::string> got = lines("C:\\out.txt");
    // An ASSERT, since the lines below index into the vector.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], "/AN=My Driver");
    EXPECT_EQ(got[1], "a\\b c");
    EXPECT_EQ(got[2], "exit=7");
}

TEST_F(ProcessTest, FolderAndEnvironment)
{
    // The folder must exist before the start, because CreateProcessA refuses a current directory
    // that stat does not find.
    vl::root_folder("drives/c/work");
    // The literal's own terminator follows the last written one, which gives the empty string that
    // ends the block.
    char block[] = "VL_CHILD_VALUE=from the block\0OTHER=1\0";
    std::string out = vl::host_path("C:\\out.txt");
    PROCESS_INFORMATION info = start(out, block, "C:\\work");
    EXPECT_EQ(finish(info), 0u);
    std::vector<std::string> got = lines("C:\\out.txt");
    // The output file is the only argument and the child does not echo it, so just the cwd and env
    // lines remain.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "cwd=" + vl::host_path("C:\\work"));
    EXPECT_EQ(got[1], "env=from the block");
}

TEST_F(ProcessTest, TerminateARunningProcess)
{
    std::string out = vl::host_path("C:\\out.txt");
    PROCESS_INFORMATION info = start(out + " sleep");
    // 30 milliseconds against a child that sleeps for up to 30 seconds, so the wait runs out while
    // it is still alive.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    EXPECT_TRUE(TerminateProcess(info.hProcess, 42));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    // The wait above has already recorded the end, so a second terminate is refused and 42 is
    // kept, not 43.
    EXPECT_FALSE(TerminateProcess(info.hProcess, 43));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // Waiting again on an ended process returns at once, so finish() can still read the code and
    // close the handles.
    EXPECT_EQ(finish(info), 42u);
}

TEST_F(ProcessTest, HostProgramsAndFailures)
{
    // With no application name the first word, /bin/sh, picks the program. The quotes keep "exit
    // 3" together as the one argument that follows -c.
    char line[] = "/bin/sh -c \"exit 3\"";
    STARTUPINFOA startup {};
    PROCESS_INFORMATION info {};
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(finish(info), 3u);

    char missing[] = "C:\\nowhere\\tool.exe /x";
    EXPECT_FALSE(CreateProcessA(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // The temporary stream is closed at the end of this statement. It creates the file without
    // execute permission, so the access check refuses it before any fork.
    std::ofstream(vl::host_path("C:\\plain.exe")) << "not a program";
    // The null command line also covers the case where the only word comes from the application
    // name.
    EXPECT_FALSE(CreateProcessA("C:\\plain.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x5555), 0), WAIT_FAILED);
}

} // namespace
