// vlprintjob run as the demo runs it: one job's bytes in the spool file,
// byte for byte, and its errors.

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

Outcome run(const std::string& args)
{
    const char* bin_env = std::getenv("VALTO_BIN");
    const std::string bin = bin_env && *bin_env
        ? std::string(bin_env)
        : (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../bin").string();
    return vl::testing::run_shell(vl::testing::program_command(bin + "/vlprintjob") + " " + args);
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

TEST_F(PrintJobTest, Errors)
{
    Outcome none = run("");
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.output.find("usage: vlprintjob PRINTER [FILE]"), std::string::npos);
    Outcome unknown = run("Nobody");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("no printer named Nobody"), std::string::npos);
    Outcome missing = run("Office /nonexistent/page.bin");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("cannot read /nonexistent/page.bin"), std::string::npos);

    // A spooler that takes only part of the job: the program says so.
    ::setenv("VALTO_SPOOL_FAIL_AFTER", "10", 1);
    Outcome refused = run("Office");
    ::unsetenv("VALTO_SPOOL_FAIL_AFTER");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("the spooler refused the job's bytes"), std::string::npos) << refused.output;
    EXPECT_EQ(read_file(vl::spool_folder("Office") + "/1.prn").size(), 10u);
}

} // namespace
