// vlsheetdata's command line: a good run writes the data file with the date
// given; a bad argument is named, exits 2 and writes nothing.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

using Outcome = vl::testing::ProgramRun;

// Runs the built program through a shell, so args follows shell quoting: the single quotes around
// the Windows path keep its backslashes, and '' passes an empty argument.
Outcome run(const std::string& args)
{
    return vl::testing::run_shell(vl::testing::program_command(VLSHEETDATA_PATH) + " " + args);
}

// A file that cannot be opened gives an empty vector, which the size assertion in the test then
// catches.
std::vector<unsigned char> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

uint32_t word_at(const std::vector<unsigned char>& data, size_t at)
{
    // Copies the bytes because an offset in the data need not be aligned for a 32-bit read. The
    // caller must make sure that at + 4 is within the data.
    uint32_t value = 0;
    std::memcpy(&value, data.data() + at, 4);
    return value;
}

} // namespace

TEST(Vlsheetdata, WritesTheDateGiven)
{
    vl::testing::TempRoot root;
    std::string out = root.path() + "/status.dat";
    Outcome good = run(out + " P1 'C:\\drv\\DATA.DAT' --date 20001231");
    ASSERT_EQ(good.status, 0) << good.output;
    std::vector<unsigned char> data = read_file(out);
    // 596 is the 524-byte header plus nine items of 8 bytes, so both reads below stay in bounds.
    // An assertion, not an expectation, because reading on past a short file would be invalid.
    ASSERT_GE(data.size(), 596u);
    // Header (524 bytes), then id/value pairs; the ninth is the date code.
    EXPECT_EQ(word_at(data, 524 + 8 * 8), 0x900u);
    // The ninth item starts at 524 + 64 = 588 and its value at 592.
    EXPECT_EQ(word_at(data, 524 + 8 * 8 + 4), 20001231u);
}

TEST(Vlsheetdata, BadArgumentsAreNamedAndNothingIsWritten)
{
    // The options are appended to an otherwise valid command line, so the refusal can only come
    // from them.
    struct Case {
        const char* options;
        const char* message;
    };
    const Case cases[] = {
        // Each of these used to be read as some number and written as the date.
        { "--date 2026x", "--date needs a date YYYYMMDD, not 2026x" },
        { "--date abc", "--date needs a date YYYYMMDD, not abc" },
        { "--date ''", "--date needs a date YYYYMMDD, not " },
        { "--date 99999999999", "--date needs a date YYYYMMDD, not 99999999999" },
        { "--date -20001231", "--date needs a date YYYYMMDD, not -20001231" },
        { "--date 20001331", "--date needs a date YYYYMMDD, not 20001331" },
        { "--date 20001200", "--date needs a date YYYYMMDD, not 20001200" },
        { "--date", "--date needs a value" },
        { "--private", "--private needs a value" },
        { "--verbose", "unknown option --verbose" },
        { "--date 20001231 extra", "unknown option extra" },
    };
    for (const Case& c : cases) {
        // A new directory for each case, so a file written by one case cannot affect the existence
        // check of the next.
        vl::testing::TempRoot root;
        std::string out = root.path() + "/status.dat";
        // Options go in unquoted and the shell splits them. In the last case the date is accepted
        // first and "extra" is then refused as an option.
        Outcome bad = run(out + " P1 'C:\\drv\\DATA.DAT' " + c.options);
        EXPECT_EQ(bad.status, 2) << c.options << ": " << bad.output;
        // A substring search, since the usage text is expected in the same output.
        EXPECT_NE(bad.output.find(c.message), std::string::npos) << c.options << ": " << bad.output;
        EXPECT_NE(bad.output.find("usage:"), std::string::npos) << c.options << ": " << bad.output;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.options;
    }
    // Two arguments are one short of the required three, so this takes the usage path before any
    // option is looked at.
    Outcome few = run("only-two P1");
    EXPECT_EQ(few.status, 2) << few.output;
    EXPECT_NE(few.output.find("usage:"), std::string::npos) << few.output;
}

// The data file is the user's own: 0600 whatever the umask of the writer.
TEST(Vlsheetdata, TheDataFileIsPrivateWhateverTheUmask)
{
    for (const char* mask : { "000", "022", "077", "277" }) {
        vl::testing::TempRoot root;
        std::string out = root.path() + "/status.dat";
        Outcome good = vl::testing::run_shell(std::string("umask ") + mask + "; "
            + vl::testing::program_command(VLSHEETDATA_PATH) + " " + out + " P1 'C:\\drv\\DATA.DAT'");
        ASSERT_EQ(good.status, 0) << mask << ": " << good.output;
        EXPECT_EQ(std::filesystem::status(out).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << "umask " << mask;
    }
}

TEST(Vlsheetdata, APrivatePartThatCannotBeReadIsNamed)
{
    vl::testing::TempRoot root;
    std::filesystem::create_directories(root.path() + "/folder");
    const struct {
        std::string file;
        const char* says;
    } cases[] = {
        { root.path() + "/folder", "(a folder)" },
        { root.path() + "/missing", "(No such file or directory)" },
    };
    for (const auto& c : cases) {
        std::string out = root.path() + "/status.dat";
        Outcome bad = run(out + " P1 'C:\\drv\\DATA.DAT' --private " + c.file);
        EXPECT_EQ(bad.status, 1) << c.file << ": " << bad.output;
        EXPECT_NE(bad.output.find("vlsheetdata: cannot read " + c.file + " " + c.says), std::string::npos)
            << bad.output;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.file;
    }
}
