// vltag run as a program on a printer whose tag files are built here: bad
// substances and numbers are refused with a message and change nothing, and
// a damaged tag file is named while its saved copy stays as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TagFixture.h"
#include "vl/core.h"
#include "vl/spool.h"
#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const char kDriverFolder[] = "C:\\Windows\\System32\\spool\\DRIVERS\\W32X86\\3\\";

class Vltag : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string data_file = m_root.path() + "/VLSPDAT1.DAT";
        std::ofstream(data_file) << "[User Mode Printer Driver Information]\r\n"
                                    "ManualSetData=VLMANUAL.DAT\r\nStampMarkData=VLSTAMP.DAT\r\n";
        vl::PrinterSetup setup;
        setup.name = "P";
        setup.driver = "VALTO TN-500";
        setup.port = "NUL:";
        setup.data_file = data_file;
        ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
        fs::create_directories(vl::host_path(kDriverFolder));
        write("VLSTAMP.DAT", m_stamp);
        write("VLMANUAL.DAT", build_tag_file({}));
    }

    static std::string host(const std::string& name) { return vl::host_path(kDriverFolder + name); }
    static void write(const std::string& name, const Bytes& bytes)
    {
        std::ofstream(host(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    static Bytes read(const std::string& name)
    {
        std::ifstream in(host(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static vl::testing::ProgramRun vltag(const std::string& args)
    {
        const char* bin = std::getenv("VALTO_BIN");
        return vl::testing::run_shell(vl::testing::program_command(std::string(bin ? bin : "bin") + "/vltag") + " "
            + args + " </dev/null");
    }

    vl::testing::TempRoot m_root;
    const Bytes m_stamp = build_tag_file(
        { { 1, 1, "Confidential", "CONF", make_substance(1, 6, 0xA1) }, { 50, 0, "Mine", "MINE", make_substance(50, 4, 0xA2) } },
        7, 1);
};

TEST_F(Vltag, BadSubstanceFilesAreRefusedWithAMessage)
{
    fs::create_directories(m_root.path() + "/folder");
    std::ofstream(m_root.path() + "/one-byte") << "x";
    std::ofstream(m_root.path() + "/too-long") << std::string(65536, 'x');
    const struct {
        std::string file;
        const char* says;
    } cases[] = {
        { m_root.path() + "/folder", "(a folder)" },
        { m_root.path() + "/missing", "No such file or directory" },
        { m_root.path() + "/one-byte", "a substance has 2 to 65535 bytes" },
        { m_root.path() + "/too-long", "a substance has 2 to 65535 bytes (" },
    };
    for (const auto& c : cases) {
        const auto run = vltag("insert P name " + vl::testing::shell_quoted(c.file));
        EXPECT_EQ(run.status, 1) << c.file << ": " << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.file << ": " << run.output;
        EXPECT_EQ(read("VLSTAMP.DAT"), m_stamp) << c.file;
    }
    std::ofstream(m_root.path() + "/two-bytes") << "ab";
    const auto good = vltag("insert P name " + vl::testing::shell_quoted(m_root.path() + "/two-bytes"));
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_NE(good.output.find("inserted \"name\" as entry 51"), std::string::npos) << good.output;
}

TEST_F(Vltag, NumbersOutOfRangeAreRefused)
{
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        { "version P 1099511627776", "a version is a number from 0 to 65535, not 1099511627776" },
        { "version P 65536", "not 65536" },
        { "version P 0x10000", "not 0x10000" },
        { "version P -5", "not -5" },
        { "version P +5", "not +5" },
        { "version P 12abc", "not 12abc" },
        { "show P 256", "an entry's ID is a number from 0 to 255, not 256" },
        { "delete P -1", "not -1" },
        { "delete P 0x132", "not 0x132" },
    };
    for (const auto& c : cases) {
        const auto run = vltag(c.args);
        EXPECT_EQ(run.status, 2) << c.args << ": " << run.output;
        EXPECT_EQ(run.output.rfind("vltag: ", 0), 0u) << c.args << ": " << run.output;
        EXPECT_NE(run.output.find(std::string(c.says) + "\n"), std::string::npos) << c.args << ": " << run.output;
        EXPECT_NE(run.output.find("usage:"), std::string::npos) << c.args;
        EXPECT_EQ(read("VLSTAMP.DAT"), m_stamp) << c.args;
    }
    // The ends of the ranges are taken, in decimal and in hex.
    const struct {
        const char* args;
        uint8_t low, high;
    } stored[] = { { "version P 65535", 0xFF, 0xFF }, { "version P 0x12", 0x12, 0 }, { "version P 0", 0, 0 } };
    for (const auto& s : stored) {
        const auto run = vltag(s.args);
        EXPECT_EQ(run.status, 0) << s.args << ": " << run.output;
        const Bytes now = read("VLSTAMP.DAT");
        ASSERT_GE(now.size(), 2u);
        EXPECT_EQ(now[0], s.low) << s.args;
        EXPECT_EQ(now[1], s.high) << s.args;
    }
    EXPECT_EQ(vltag("show P 255").status, 1) << "in range, but no such entry";
}

TEST_F(Vltag, ADamagedTagFileIsNamedAndItsSavedCopyKept)
{
    const Bytes saved = m_stamp;
    write("VLSTAMP.TOD", saved);
    Bytes damaged = m_stamp;
    damaged[6] = 3; // one entry more than the file holds
    for (uint8_t flags : { 1, 0 }) {
        damaged[4] = flags;
        write("VLSTAMP.DAT", damaged);
        const auto run = vltag("list P");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(std::string("vltag: the stamp marks file ") + kDriverFolder + "VLSTAMP.DAT"
                      + " looks damaged (its header and entries do not fit in it); its saved copy was left as it was"),
            std::string::npos)
            << run.output;
        EXPECT_EQ(read("VLSTAMP.TOD"), saved) << "flag bit " << int(flags);
    }
    // Once the file is sound again, nothing is said and close saves it.
    write("VLSTAMP.DAT", m_stamp);
    const auto run = vltag("list P");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("damaged"), std::string::npos) << run.output;
}

} // namespace
