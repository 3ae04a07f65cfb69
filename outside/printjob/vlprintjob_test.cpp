// vlprintjob run as the demo runs it: one job's bytes in the spool file,
// byte for byte, and its errors.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "vl/core.h"
#include "vl/spool.h"
#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

using Outcome = vl::testing::ProgramRun;
using vl::testing::shell_quoted;

// The start of a command line running build/bin/vlprintjob.
std::string program()
{
    const char* bin_env = std::getenv("VALTO_BIN");
    const std::string bin = bin_env && *bin_env
        ? std::string(bin_env)
        : (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../bin").string();
    return vl::testing::program_command(bin + "/vlprintjob");
}

Outcome run(const std::string& args)
{
    return vl::testing::run_shell(program() + " " + args);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PrintJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VALTO_COMPUTERNAME", "TESTPC", 1);
        ::setenv("USER", "tester", 1);
        ASSERT_EQ(vl::add_printer({ "Office", "VALTO TN-500", "LPT1:" }), ERROR_SUCCESS);
    }
    vl::testing::TempRoot root;
};

TEST_F(PrintJobTest, OneJobWrappedInTheJobControlCommands)
{
    std::string page;
    for (int i = 0; i < 3000; ++i)
        page += char(i * 31); // more than one block of the channel, with zero bytes in it
    const std::string file = root.path() + "/page.bin";
    std::ofstream(file, std::ios::binary) << page;

    Outcome r = run("Office " + shell_quoted(file));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string job = vl::spool_folder("Office") + "/1.prn";
    EXPECT_EQ(r.output, "job 1 on Office: " + job + "\n");
    const std::string expected = std::string("\x1B\x01@KTX \n@KTX STARTJOB MACHINE=\"TESTPC\" USER=\"tester\"\n"
                                             "@KTX EN LA=KORU/PDL\n\x1D" "4vlt{I") +
        std::string(4, '\0') + page + "\x1D" "2vlt{I" + std::string("\x01\x00", 2) + "\x1B\x01@KTX \n";
    EXPECT_TRUE(read_file(job) == expected) << "the job file holds the wrapped job, byte for byte";
}

TEST_F(PrintJobTest, SamplePageWithoutAFile)
{
    Outcome r = run("Office");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(read_file(vl::spool_folder("Office") + "/1.prn").find("vlprintjob sample page\r\n"),
              std::string::npos);
}

TEST_F(PrintJobTest, StreamsTheFileToThePrinterAsItIsRead)
{
    // The page comes through a pipe whose writer holds back the end of the
    // file until the printer has the first bytes: a program that reads the
    // whole file before the job starts never lets that happen.
    std::signal(SIGPIPE, SIG_IGN); // a program that dies early fails the test, not the test program
    const std::string fifo = root.path() + "/page.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FILE* running = ::popen((program() + " Office " + shell_quoted(fifo) + " 2>&1").c_str(), "r");
    ASSERT_TRUE(running);
    // Waits of 20 ms, at most 30 s in all for each of the two waits below.
    constexpr int kWaits = 1500;
    int fd = -1;
    for (int wait = 0; fd < 0 && wait < kWaits; ++wait) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // ENXIO until the program opens it
        if (fd < 0)
            ::usleep(20000);
    }
    ASSERT_GE(fd, 0) << "vlprintjob never opened the file";
    ::fcntl(fd, F_SETFL, 0);
    std::string head;
    for (int i = 0; i < 200000; ++i)
        head += char('a' + i % 26);
    ASSERT_EQ(::write(fd, head.data(), head.size()), ssize_t(head.size()));

    const std::string job = vl::spool_folder("Office") + "/1.prn";
    std::error_code ec;
    bool seen = false;
    for (int wait = 0; !seen && wait < kWaits; ++wait) {
        seen = std::filesystem::exists(job, ec) && std::filesystem::file_size(job, ec) >= 150000;
        if (!seen)
            ::usleep(20000);
    }
    const std::string tail = "end of the page";
    EXPECT_EQ(::write(fd, tail.data(), tail.size()), ssize_t(tail.size()));
    ::close(fd);
    std::string output;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, running))
        output.append(buffer, n);
    const int status = ::pclose(running);
    EXPECT_TRUE(seen) << "the printer had no bytes before the file ended";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    const std::string bytes = read_file(job);
    EXPECT_NE(bytes.find(head + tail + "\x1D" "2vlt{I"), std::string::npos) << "the whole page, then the page end";
}

TEST_F(PrintJobTest, Errors)
{
    // What a person reads: a wrong name or file fails with 2 before a job starts.
    struct Case {
        std::string args;
        int status;
        std::string says;
    } const cases[] = {
        { "", 2, "usage: vlprintjob PRINTER [FILE]" },
        { "Nobody", 2,
          "there is no printer called \"Nobody\" on this machine: vlprinters list shows the printers, vlprinters add "
          "sets one up" },
        { "Office /nonexistent/page.bin", 2,
          "cannot read the page file /nonexistent/page.bin: No such file or directory" },
        { "Office " + shell_quoted(root.path()), 2, "cannot read the page file " + root.path() + ": it is a folder" },
    };
    for (const Case& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
    }
    EXPECT_FALSE(std::filesystem::exists(vl::spool_folder("Office") + "/1.prn")) << "no job was started";

    // A spooler that takes only part of the job: the program says so.
    ::setenv("VALTO_SPOOL_FAIL_AFTER", "10", 1);
    Outcome refused = run("Office");
    ::unsetenv("VALTO_SPOOL_FAIL_AFTER");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("job 1 on Office is incomplete: the spooler refused the job's bytes"),
        std::string::npos)
        << refused.output;
    EXPECT_EQ(read_file(vl::spool_folder("Office") + "/1.prn").size(), 10u);
}

} // namespace
