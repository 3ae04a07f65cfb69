// Every program for people (and every helper an installation carries)
// answers -h and --help with its usage on standard output and exit code 0,
// and a wrong command line with its usage on standard error and exit code 2.
// Every other program of the build answers --help without doing anything
// else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
    { "lkapiset.exe", { "", "/Act=Ch" } },
    { "VLLISTN3.EXE", { "" } },
    // The status sheet program takes its whole command line as the data
    // file's path: only an empty one is wrong.
    { "VLSHEET1.EXE", { "" } },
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

TEST(UsageTest, EveryProgramOfTheBuildAnswersHelpAndDoesNothingElse)
{
    namespace fs = std::filesystem;
    const char* bin = std::getenv("VALTO_BIN");
    ASSERT_TRUE(bin && *bin);
    vl::testing::TempRoot work;
    int programs = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(bin)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (entry.status().permissions() & fs::perms::owner_exec) == fs::perms::none
            || ext == ".so" || ext == ".DLL" || ext == ".EMF")
            continue;
        SCOPED_TRACE(name);
        ++programs;
        // A folder of its own to run in, and a machine root that does not exist yet.
        const fs::path folder = fs::path(work.path()) / name;
        fs::create_directories(folder);
        const std::string root = work.path() + "/root-" + name;
        const auto out = vl::testing::run_shell("cd " + vl::testing::shell_quoted(folder.string()) + " && VALTO_ROOT="
            + vl::testing::shell_quoted(root) + " " + vl::testing::program_command(entry.path().string())
            + " --help </dev/null 2>/dev/null");
        EXPECT_EQ(out.status, 0);
        EXPECT_NE(out.output.find("usage"), std::string::npos) << out.output;
        EXPECT_TRUE(fs::is_empty(folder)) << "it wrote into its folder";
        EXPECT_FALSE(fs::exists(root)) << "it made a machine root";
    }
    EXPECT_GT(programs, 8) << "the build's programs were found in " << bin;
}

} // namespace
