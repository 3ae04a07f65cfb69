// Every program for people answers -h and --help with its usage on standard
// output and exit code 0, and a wrong command line with its usage on
// standard error and exit code 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

struct Program {
    const char* name;
    std::vector<std::string> wrong; // command lines that say nothing it can do
};

const Program kPrograms[] = {
    { "vlprintjob", { "", "a b c" } },
    { "vltag", { "", "list" } },
    { "vlprinter", { "", "frobnicate P1" } },
    { "vlwatch", { "", "poll P1 --count" } },
    { "vlsheetdata", { "", "out P1 data --colour red" } },
    { "vlreg", { "", "frobnicate", "query" } },
    { "vlprinters", { "", "add" } },
    { "vlrc", { "", "-x script.rc" } },
};

// One stream of a run: its exit code and what it wrote there.
vl::testing::ProgramRun run(const char* name, const std::string& args, bool standard_output)
{
    const char* bin = std::getenv("VALTO_BIN");
    const std::string command = vl::testing::program_command(std::string(bin ? bin : "bin") + "/" + name)
        + (args.empty() ? "" : " " + args) + " </dev/null";
    // The other stream goes away inside the group; run_shell collects the group's.
    return vl::testing::run_shell("{ " + command + (standard_output ? " 2>/dev/null; }" : " 2>&1 >/dev/null; }"));
}

TEST(UsageTest, HelpOnStandardOutputWrongCommandLineOnStandardError)
{
    vl::testing::TempRoot root; // nothing a program might do lands in the user's machine
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        for (const char* help : { "--help", "-h" }) {
            const auto out = run(program.name, help, true);
            const auto err = run(program.name, help, false);
            EXPECT_EQ(out.status, 0) << help;
            EXPECT_EQ(out.output.rfind("usage", 0), 0u) << help << ": " << out.output;
            EXPECT_EQ(err.output, "") << help;
        }
        for (const std::string& wrong : program.wrong) {
            const auto out = run(program.name, wrong, true);
            const auto err = run(program.name, wrong, false);
            EXPECT_EQ(out.status, 2) << "'" << wrong << "'";
            EXPECT_EQ(out.output, "") << "'" << wrong << "'";
            EXPECT_NE(err.output.find("usage"), std::string::npos) << "'" << wrong << "': " << err.output;
        }
    }
}

} // namespace
