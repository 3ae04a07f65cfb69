// The status-sheet program's module directory, on data files built here.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ByteString.h"
#include "ModuleDirectory.h"
#include "vl/core.h"
#include "vl/test_root.h"

namespace {

// Runs the module lookup on a data file that the fixture writes into a temporary root, then checks
// the byte-string helpers on their own. Each lookup asks for a kind, and the test compares the
// return value and the output buffer with what the keys in the file should give. The fixture
// writes its file anew before each lookup test, so these tests do not depend on one another.
class ModuleDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_root.path() + "/drives/c/drv");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a lookup reads it. The WCHFile value has 253 characters: with the 7 of the folder part
        // that makes 260, which leaves no room for the terminator.
        std::ofstream(m_root.path() + "/drives/c/drv/VLSPDAT1.DAT")
            << "[User Mode Printer Driver Information]\r\n"
               "SplResourceModule=VLMODRES.DLL\r\n"
               "OutputModule=VLOUTUSR.DLL\r\n"
               "DrvMonoModule=MONO.DLL\r\n"
               "UIResourceModule=UIRES.DLL\r\n"
               "UMDModule95=UMD95.DLL\r\n"
               "TagFileModule=TAG.DLL\r\n"
               "HelpFile=Error\r\n"
               "HelpFileS=error\r\n"
               "MNLFile=sub\\MNL.DAT\r\n"
               "WCHFile="
            << std::string(253, 'W') << "\r\n";
    }
    vl::testing::TempRoot m_root;
    const char* m_dataFile = "C:\\drv\\VLSPDAT1.DAT";
};

TEST_F(ModuleDirectoryTest, ResolvesKindsThroughTheSheetTable)
{
    struct Case {
        uint32_t kind;
        int32_t result;
        const char* path;
    } cases[] = {
        { 1, 1, "C:\\drv\\VLMODRES.DLL" },
        { 7, 1, "C:\\drv\\VLOUTUSR.DLL" },
        { 0x10007, 1, "C:\\drv\\VLOUTUSR.DLL" }, // only the low 16 bits count
        { 22, 1, "C:\\drv\\MONO.DLL" }, // DrvMonoModule here, not UIResourceModule
        { 79, 1, "C:\\drv\\UMD95.DLL" },
        { 23, 0, nullptr }, // TagFileModule is not in this table
        { 63, 0, nullptr },
        { 84, 0, nullptr },
        { 0, 0, nullptr },
        { 87, 0, nullptr },
        { 25, 0, nullptr }, // the value "Error" counts as absent
        { 26, 1, "C:\\drv\\error" }, // other letter case is a file name
        { 53, 1, "C:\\drv\\sub\\MNL.DAT" }, // appended unchanged
        { 2, 0, nullptr }, // key missing
        { 54, 0, nullptr }, // folder + value would not fit in MAX_PATH
    };
    for (const Case& c : cases) {
        char out[260];
        // The fill shows whether a failed lookup wrote to the buffer, and the zero in the last
        // byte keeps it a bounded string for the comparison below.
        std::memset(out, 'x', sizeof out);
        out[259] = 0;
        EXPECT_EQ(VLGetModuleName(ModuleTable::StatusSheet, nullptr, c.kind, out, m_dataFile), c.result) << c.kind;
        if (c.path)
            EXPECT_STREQ(out, c.path) << c.kind;
        else
            EXPECT_EQ(out[0], 'x') << "output touched for kind " << c.kind;
    }
}

TEST_F(ModuleDirectoryTest, MissingDataFileOrOutputFails)
{
    char out[260] = "untouched";
    EXPECT_EQ(VLGetModuleName(ModuleTable::StatusSheet, nullptr, 7, out, "C:\\drv\\MISSING.DAT"), 0);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(VLGetModuleName(ModuleTable::StatusSheet, nullptr, 7, nullptr, m_dataFile), 0);
}

TEST(ByteString, LengthCopyAndEquality)
{
    char buffer[8];
    EXPECT_EQ(VLStrlen(""), 0);
    EXPECT_EQ(VLStrlen("abc"), 3);
    // The result counts the terminator too: three characters give 4, and the empty string below
    // gives 1.
    EXPECT_EQ(VLStrcpy(buffer, "abc"), 4);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(VLStrcpy(buffer, ""), 1);
    EXPECT_EQ(VLStrcmp("abc", "abc"), 0);
    EXPECT_EQ(VLStrcmp("abc", "abd"), 1);
    EXPECT_EQ(VLStrcmp("abd", "abc"), 1); // no ordering
    EXPECT_EQ(VLStrcmp("ab", "abc"), 1);
    EXPECT_EQ(VLStrcmp("abc", "ABC"), 1);
}

} // namespace
