// The tag store on small fixture files built in the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ModuleDirectory.h"
#include "TagFixture.h"
#include "TagStore.h"
#include "vl/core.h"
#include "vl/files.h"
#include "vl/memory.h"
#include "vl/spool.h"
#include "vl/test_root.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

class TagStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = m_root.path() + "/tags";
        fs::create_directories(m_folder);
        m_handle = make_handle(m_folder, 1);
    }

    std::string path(const char* name) const { return m_folder + "/" + name; }
    void write(const char* name, const Bytes& bytes) const
    {
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    Bytes read(const char* name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    vl::testing::TempRoot m_root;
    std::string m_folder;
    TagStoreHandle m_handle {};
};

// Entries 1 and 2 built in, 50 built in, 52 a user entry.
std::vector<FixtureEntry> sample_entries()
{
    return {
        { 1, 1, "Confidential", "CONF", make_substance(1, 6, 0xA1) },
        { 2, 1, "Draft", "DRAFT", make_substance(2, 3, 0xA2) },
        { 50, 1, "Copy", "COPY", make_substance(50, 4, 0xA3) },
        { 52, 0, "Mine", "MINE2", make_substance(52, 5, 0xA4) },
    };
}

// Lookups keep a copy of a file's directory; every change made to the file
// outside the store (as another process would) is seen at the next lookup,
// even one that keeps the file's size and modification time.
TEST_F(TagStoreTest, LookupsSeeEveryChangeOfTheFile)
{
    struct Change {
        const char* what;
        bool replace; // a new file renamed over the old one, else written in place
    } changes[] = { { "in place", false }, { "replaced", true } };
    for (const Change& change : changes) {
        auto entries = sample_entries();
        const Bytes before = build_tag_file(entries);
        write("STAMP.DAT", before);
        struct stat original {};
        ASSERT_EQ(::stat(path("STAMP.DAT").c_str(), &original), 0);
        // A file changed just now is read each time; one that has settled is
        // taken from the copy.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        char name[260];
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(VLTAGGetSubName(&m_handle, 52, name, 1), 0u) << change.what;
            EXPECT_STREQ(name, "Mine");
        }
        entries[3].first = "Ours"; // same length: the file keeps its size
        const Bytes after = build_tag_file(entries);
        ASSERT_EQ(after.size(), before.size());
        if (change.replace) {
            write("STAMP.NEW", after);
            ASSERT_EQ(std::rename(path("STAMP.NEW").c_str(), path("STAMP.DAT").c_str()), 0);
        } else {
            std::fstream file(path("STAMP.DAT"), std::ios::binary | std::ios::in | std::ios::out);
            file.write(reinterpret_cast<const char*>(after.data()), long(after.size()));
        }
        // The old modification time put back: only the change time and the
        // file's identity tell.
        const struct timespec times[2] = { original.st_atim, original.st_mtim };
        ASSERT_EQ(::utimensat(AT_FDCWD, path("STAMP.DAT").c_str(), times, 0), 0);
        ASSERT_EQ(VLTAGGetSubName(&m_handle, 52, name, 1), 0u) << change.what;
        EXPECT_STREQ(name, "Ours") << change.what;
        EXPECT_EQ(VLTAGGetIDFromName(&m_handle, "Ours", 1), 52u) << change.what;
        ASSERT_EQ(std::remove(path("STAMP.DAT").c_str()), 0);
        EXPECT_EQ(VLTAGGetSubName(&m_handle, 52, name, 1), 0xFFFFu) << change.what << ", removed";
    }
}

TEST_F(TagStoreTest, ChoosesNewIdentifiersFromFiftyUpward)
{
    struct Case {
        std::vector<uint16_t> ids;
        uint32_t expected;
    } cases[] = {
        { {}, 50 },
        { { 1, 2, 50, 52 }, 51 },
        { { 1, 2, 50, 51 }, 52 },
        { { 1, 2 }, 50 },
        { { 60 }, 50 },
        { { 50, 0x0105 }, 51 }, // identifiers count by their low byte
        { { 254, 255, 50 }, 51 },
    };
    for (const Case& c : cases) {
        std::vector<FixtureEntry> entries;
        for (uint16_t id : c.ids)
            entries.push_back({ id, 0, "n" + std::to_string(id), "", make_substance(id, 2, 0) });
        write("STAMP.DAT", build_tag_file(entries));
        EXPECT_EQ(VLTAGGetMinID(&m_handle, 1), c.expected) << c.ids.size();
    }
    // No 8-bit identifier left above the largest one.
    std::vector<FixtureEntry> full;
    for (uint16_t id = 50; id <= 255; ++id)
        full.push_back({ id, 0, "n", "", make_substance(id, 2, 0) });
    write("STAMP.DAT", build_tag_file(full));
    EXPECT_EQ(VLTAGGetMinID(&m_handle, 1), 0u);
}

TEST_F(TagStoreTest, ListsAndFindsEntries)
{
    auto entries = sample_entries();
    entries[1].id = 0x0102; // still found as 2
    write("STAMP.DAT", build_tag_file(entries));
    EXPECT_EQ(VLTAGGetSubID(&m_handle, nullptr, 1), 4u);
    uint16_t ids[4] = {};
    EXPECT_EQ(VLTAGGetSubID(&m_handle, ids, 7), 4u); // selector 7 is the stamp file too
    EXPECT_EQ(ids[1], 2);

    char name[260];
    EXPECT_EQ(VLTAGGetSubName(&m_handle, 52, name, 1), 0u);
    EXPECT_STREQ(name, "Mine");
    EXPECT_EQ(VLTAGGetSubName(&m_handle, 2, name, 0), 1u);
    EXPECT_STREQ(name, "Draft");
    EXPECT_EQ(VLTAGGetSubName(&m_handle, 99, name, 1), 0xFFFFu);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(VLTAGGetSubName(&m_handle, 52, name, 2), 0xFFFFu); // manual file missing

    EXPECT_EQ(VLTAGGetIDFromName(&m_handle, "Mine", 1), 52u);
    EXPECT_EQ(VLTAGGetIDFromName(&m_handle, "MINE2", 1), 0xFFFFu);
    EXPECT_EQ(VLTAGGetIDFromName(&m_handle, "mine", 1), 0xFFFFu); // case-sensitive
    m_handle.nameSelector = 0; // second names only
    EXPECT_EQ(VLTAGGetIDFromName(&m_handle, "MINE2", 1), 52u);
    EXPECT_EQ(VLTAGGetIDFromName(&m_handle, "Mine", 1), 0xFFFFu);
    EXPECT_EQ(VLTAGGetSubName(&m_handle, 52, name, 1), 0u);
    EXPECT_STREQ(name, "MINE2");
}

TEST_F(TagStoreTest, ReadsSubstancesByOffset)
{
    write("PAPER.DAT", build_tag_file(sample_entries()));
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(VLTAGGetSubstance(&m_handle, 50, buffer, 4, 3), 1u);
    EXPECT_EQ(buffer[0], 50);
    EXPECT_EQ(buffer[1], 0); // second byte cleared
    EXPECT_EQ(buffer[2], 0xA3);
    EXPECT_EQ(buffer[4], 0xEE);
    // A larger count reads on into the next substance.
    ASSERT_EQ(VLTAGGetSubstance(&m_handle, 50, buffer, 6, 3), 1u);
    EXPECT_EQ(buffer[4], 52);
    // ... but never past the end of the file.
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(VLTAGGetSubstance(&m_handle, 52, buffer, 6, 3), 0u);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(VLTAGGetSubstance(&m_handle, 77, buffer, 2, 3), 0u);
    EXPECT_EQ(VLTAGGetSubstance(&m_handle, 50, nullptr, 2, 3), 0u);
}

TEST_F(TagStoreTest, InsertAppendsAUserEntryByteForByte)
{
    std::vector<FixtureEntry> entries = { sample_entries()[0], sample_entries()[1], sample_entries()[2] };
    write("MANUAL.DAT", build_tag_file(entries, 7, 0x8000, 0x1234));
    Bytes data = { 0, 0, 'x', 'y', 'z' };
    EXPECT_EQ(VLTAGSubInsert(&m_handle, data.data(), "New entry", uint32_t(data.size()), 2), 51u);
    EXPECT_EQ(data[0], 51); // the caller's buffer carries the identifier

    std::vector<FixtureEntry> expected = entries;
    expected.push_back({ 51, 0, "New entry", "New entry", data });
    EXPECT_EQ(read("MANUAL.DAT"), build_tag_file(expected, 7, 0x8001, 0x1234));

    write("PAPER.DAT", build_tag_file({}));
    Bytes first = { 9, 9 };
    EXPECT_EQ(VLTAGSubInsert(&m_handle, first.data(), "A4 wide", 2, 3), 50u);
    EXPECT_EQ(read("PAPER.DAT"), build_tag_file({ { 50, 0, "A4 wide", "A4 wide", { 50, 9 } } }, 1, 1));

    EXPECT_EQ(VLTAGSubInsert(&m_handle, data.data(), std::string(260, 'n').c_str(), 5, 3), 0u);
    EXPECT_EQ(VLTAGSubInsert(&m_handle, nullptr, "x", 5, 3), 0u);
}

TEST_F(TagStoreTest, ChangeWritesInPlaceOnlyWhenTheSizeMatches)
{
    Bytes original = build_tag_file(sample_entries(), 3, 1);
    write("STAMP.DAT", original);
    Bytes wrong(4, 0x55);
    EXPECT_EQ(VLTAGSubChange(&m_handle, 52, wrong.data(), 4, 1), 0);
    EXPECT_EQ(read("STAMP.DAT"), original);
    EXPECT_EQ(VLTAGSubChange(&m_handle, 99, wrong.data(), 4, 1), 0);

    Bytes data(5, 0x66);
    EXPECT_EQ(VLTAGSubChange(&m_handle, 52, data.data(), 5, 1), 1);
    EXPECT_EQ(data[0], 52);
    EXPECT_EQ(data[1], 0);
    auto entries = sample_entries();
    entries[3].substance = { 52, 0, 0x66, 0x66, 0x66 };
    EXPECT_EQ(read("STAMP.DAT"), build_tag_file(entries, 3, 1));
}

TEST_F(TagStoreTest, DeleteRecomputesTheUserEntryFlag)
{
    auto entries = sample_entries();
    write("STAMP.DAT", build_tag_file(entries, 1, 0x0101));
    // A built-in entry goes, the user entry 52 remains: the flag stays.
    EXPECT_EQ(VLTAGSubDelete(&m_handle, 2, 1), 1);
    std::vector<FixtureEntry> left = { entries[0], entries[2], entries[3] };
    EXPECT_EQ(read("STAMP.DAT"), build_tag_file(left, 1, 0x0101));
    // The only user entry goes: the flag clears, other bits stay.
    EXPECT_EQ(VLTAGSubDelete(&m_handle, 52, 1), 1);
    left.pop_back();
    EXPECT_EQ(read("STAMP.DAT"), build_tag_file(left, 1, 0x0100));
    // Nothing to delete: file unchanged.
    Bytes before = read("STAMP.DAT");
    EXPECT_EQ(VLTAGSubDelete(&m_handle, 52, 1), 0);
    EXPECT_EQ(read("STAMP.DAT"), before);
}

TEST_F(TagStoreTest, VersionsKeepTheOtherHeaderFields)
{
    write("STAMP.DAT", build_tag_file(sample_entries(), 1, 1, 0xBEEF));
    EXPECT_EQ(VLTAGSetVersion(&m_handle, 0, 0, 0x12345), 1);
    uint16_t version = 0;
    EXPECT_EQ(VLTAGGetVersion(&m_handle, 0, 1, &version), 1);
    EXPECT_EQ(version, 0x2345);
    EXPECT_EQ(read("STAMP.DAT"), build_tag_file(sample_entries(), 0x2345, 1, 0xBEEF));
    EXPECT_EQ(VLTAGGetVersion(&m_handle, 0, 1, nullptr), 0);
    EXPECT_EQ(VLTAGGetVersion(&m_handle, 0, 2, &version), 0); // no manual file
    EXPECT_EQ(VLTAGSetVersion(&m_handle, 0, 2, 1), 0);
}

TEST_F(TagStoreTest, CloseSavesCopiesOfFilesWithUserEntriesAndMergeBringsThemBack)
{
    Bytes stamp = build_tag_file(sample_entries(), 1, 1);
    write("STAMP.DAT", stamp);
    write("MANUAL.DAT", build_tag_file({ sample_entries()[0] }, 1, 0));
    write("MANUAL.TOD", Bytes { 1, 2, 3 }); // an old saved copy, dropped at close
    auto* handle = static_cast<TagStoreHandle*>(GlobalAlloc(GPTR, sizeof(TagStoreHandle)));
    *handle = m_handle;
    EXPECT_EQ(VLTAGCloseTag(handle), 1);
    EXPECT_EQ(read("STAMP.TOD"), stamp);
    EXPECT_FALSE(fs::exists(path("MANUAL.TOD")));
    EXPECT_FALSE(fs::exists(path("PAPER.TOD")));

    // The driver reinstalls its built-in file: the user entry is gone.
    write("STAMP.DAT", build_tag_file({ sample_entries()[0], sample_entries()[1] }, 2, 0));
    EXPECT_EQ(VLTAGMergeDat(&m_handle, 1), 1);
    std::vector<FixtureEntry> expected = { sample_entries()[0], sample_entries()[1] };
    expected.push_back({ 50, 0, "Mine", "Mine", { 50, 0, 0xA4, 0xA4, 0xA4 } });
    EXPECT_EQ(read("STAMP.DAT"), build_tag_file(expected, 2, 1));
    // A second merge finds the name and inserts nothing.
    Bytes merged = read("STAMP.DAT");
    EXPECT_EQ(VLTAGMergeDat(&m_handle, 1), 1);
    EXPECT_EQ(read("STAMP.DAT"), merged);
    // No saved copy: nothing to merge. An empty saved copy: failure.
    EXPECT_EQ(VLTAGMergeDat(&m_handle, 3), 1);
    write("PAPER.TOD", build_tag_file({}));
    EXPECT_EQ(VLTAGMergeDat(&m_handle, 3), 0);
}

// A damaged tag file (its header, directory or substances run past its end)
// never takes its saved copy with it at close: the copy is neither replaced
// nor removed, whatever the damaged header's flag bit says, and the user's
// entries can still be merged back from it. The other files are saved as
// ever.
TEST_F(TagStoreTest, CloseLeavesTheSavedCopyOfADamagedFileAsItWas)
{
    const Bytes good = build_tag_file(sample_entries(), 1, 1);
    auto with_count = [&](uint16_t count, uint16_t flags) {
        Bytes b = good;
        b[4] = uint8_t(flags);
        b[6] = uint8_t(count);
        b[7] = uint8_t(count >> 8);
        return b;
    };
    struct Case {
        const char* what;
        Bytes damaged;
    } cases[] = {
        { "empty", {} },
        { "shorter than its header", Bytes(good.begin(), good.begin() + 5) },
        { "directory past the end, flag bit set", with_count(29840, 1) },
        { "directory past the end, flag bit clear", with_count(29840, 0) },
        { "directory cut in the middle", Bytes(good.begin(), good.begin() + 8 + 528 + 100) },
        { "last substance cut short", Bytes(good.begin(), good.end() - 1) },
    };
    const Bytes saved = build_tag_file({ sample_entries()[0], sample_entries()[3] }, 1, 1);
    const Bytes manual = build_tag_file({ sample_entries()[3] }, 1, 1);
    for (const Case& c : cases) {
        write("STAMP.DAT", c.damaged);
        write("STAMP.TOD", saved);
        write("MANUAL.DAT", manual);
        write("MANUAL.TOD", Bytes { 1, 2, 3 });
        auto* handle = static_cast<TagStoreHandle*>(GlobalAlloc(GPTR, sizeof(TagStoreHandle)));
        *handle = m_handle;
        EXPECT_EQ(VLTAGCloseTag(handle), 1) << c.what;
        EXPECT_EQ(read("STAMP.TOD"), saved) << c.what;
        EXPECT_EQ(read("STAMP.DAT"), c.damaged) << c.what;
        EXPECT_EQ(read("MANUAL.TOD"), manual) << c.what << ": a sound file is saved as before";
    }
    // The driver reinstalls the file: the kept copy brings the entry back.
    write("STAMP.DAT", build_tag_file({ sample_entries()[0] }, 1, 0));
    EXPECT_EQ(VLTAGMergeDat(&m_handle, 1), 1);
    EXPECT_EQ(VLTAGGetIDFromName(&m_handle, "Mine", 1), 50u);
}

TEST_F(TagStoreTest, BadFilesFailCleanlyAndChangeNothing)
{
    Bytes good = build_tag_file(sample_entries(), 1, 1);
    Bytes huge_count = good;
    huge_count[6] = 0xFF;
    huge_count[7] = 0xFF;
    Bytes size_past_end = good;
    size_past_end[8 + 3 * 528 + 4] = 0x40; // entry 3 claims 0x40 bytes more
    Bytes short_file(good.begin(), good.begin() + 5);
    Bytes truncated(good.begin(), good.end() - 2);
    Bytes no_terminator = good;
    std::memset(&no_terminator[8 + 3 * 528 + 8], 'N', 260);
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t count; // what VLTAGGetSubID without array answers (header only)
    } cases[] = {
        { "count far larger than the file", huge_count, 0xFFFF },
        { "record size past the end", size_past_end, 4 },
        { "shorter than its header", short_file, 0 },
        { "substances truncated", truncated, 4 },
    };
    for (const Case& c : cases) {
        write("STAMP.DAT", c.bytes);
        EXPECT_EQ(VLTAGGetSubID(&m_handle, nullptr, 1), c.count) << c.what;
        uint16_t ids[4];
        if (c.count == 0xFFFF) {
            EXPECT_EQ(VLTAGGetSubID(&m_handle, ids, 1), 0u) << c.what;
        }
        Bytes data = { 0, 0, 1 };
        EXPECT_EQ(VLTAGSubInsert(&m_handle, data.data(), "x", 3, 1), 0u) << c.what;
        EXPECT_EQ(VLTAGSubDelete(&m_handle, 1, 1), 0) << c.what;
        EXPECT_EQ(read("STAMP.DAT"), c.bytes) << c.what;
        // A saved copy like this merges nothing and fails.
        write("STAMP.TOD", c.bytes);
        write("STAMP.DAT", good);
        EXPECT_EQ(VLTAGMergeDat(&m_handle, 1), 0) << c.what;
        EXPECT_EQ(read("STAMP.DAT"), good) << c.what;
        fs::remove(path("STAMP.TOD"));
    }
    // A name without terminator is cut at the field's end.
    write("STAMP.DAT", no_terminator);
    char name[260];
    EXPECT_EQ(VLTAGGetSubName(&m_handle, 52, name, 1), 0u);
    EXPECT_EQ(std::string(name), std::string(259, 'N'));
}

TEST_F(TagStoreTest, AFailedWriteLeavesTheOriginalFile)
{
    Bytes original = build_tag_file(sample_entries(), 1, 1);
    // An insert writes its new file in 5 pieces, a delete of a middle entry in
    // 4: fail each write in turn, as a full disk would.
    for (unsigned nth = 1; nth <= 5; ++nth) {
        write("STAMP.DAT", original);
        Bytes data = { 0, 0, 7 };
        vl::inject_file_write_fault(nth);
        EXPECT_EQ(VLTAGSubInsert(&m_handle, data.data(), "x", 3, 1), 0u) << nth;
        vl::inject_file_write_fault(0);
        EXPECT_EQ(read("STAMP.DAT"), original) << "insert, write " << nth;
        if (nth <= 4) {
            vl::inject_file_write_fault(nth);
            EXPECT_EQ(VLTAGSubDelete(&m_handle, 2, 1), 0) << nth;
            vl::inject_file_write_fault(0);
            EXPECT_EQ(read("STAMP.DAT"), original) << "delete, write " << nth;
        }
        EXPECT_FALSE(fs::exists(path("STAMP.DAT.new")));
    }
    // A write that takes only part of its bytes is carried on, not lost.
    write("STAMP.DAT", original);
    Bytes data = { 0, 0, 7 };
    ASSERT_EQ(VLTAGSubInsert(&m_handle, data.data(), "x", 3, 1), 51u);
    Bytes expected = read("STAMP.DAT");
    for (unsigned nth = 1; nth <= 5; ++nth) {
        write("STAMP.DAT", original);
        Bytes again = { 0, 0, 7 };
        vl::inject_file_write_fault(nth, true);
        EXPECT_EQ(VLTAGSubInsert(&m_handle, again.data(), "x", 3, 1), 51u) << nth;
        vl::inject_file_write_fault(0);
        EXPECT_EQ(read("STAMP.DAT"), expected) << "short write " << nth;
    }
}

TEST(TagModuleDirectory, KeysOfTheTagStoreTable)
{
    EXPECT_STREQ(ModuleDirectoryKey(ModuleTable::TagStore, 22), "UIResourceModule");
    EXPECT_STREQ(ModuleDirectoryKey(ModuleTable::TagStore, 1), "ResourceModule");
    EXPECT_STREQ(ModuleDirectoryKey(ModuleTable::TagStore, 23), "TagFileModule");
    EXPECT_STREQ(ModuleDirectoryKey(ModuleTable::TagStore, 63), "StatusPrintModule");
    EXPECT_STREQ(ModuleDirectoryKey(ModuleTable::TagStore, 84), "UIResourceModuleHighend");
    EXPECT_STREQ(ModuleDirectoryKey(ModuleTable::TagStore, 0x10000 + 80), "FreePaperData");
    EXPECT_EQ(ModuleDirectoryKey(ModuleTable::TagStore, 79), nullptr);
    EXPECT_EQ(ModuleDirectoryKey(ModuleTable::TagStore, 6), nullptr);
}

} // namespace

namespace {

// Opening the store for a printer finds the three files through the driver
// data file the spooler records, and a missing key leaves that path empty.
TEST(TagStoreOpen, ResolvesTheTagFilesOfAPrinter)
{
    vl::testing::TempRoot root;
    std::string data_file = root.path() + "/VLSPDAT1.DAT";
    std::ofstream(data_file) << "[User Mode Printer Driver Information]\r\n"
                                "ManualSetData=VLMANUAL.DAT\r\n"
                                "StampMarkData=VLSTAMP.DAT\r\n";
    vl::PrinterSetup setup;
    setup.name = "Tag Printer";
    setup.driver = "VALTO TN-500";
    setup.port = "NUL:";
    setup.data_file = data_file;
    ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);

    TagStoreHandle* handle = nullptr;
    ASSERT_EQ(VLTAGOpenTag(&handle, "Tag Printer", 0), 1);
    ASSERT_NE(handle, nullptr);
    const std::string folder = "C:\\Windows\\System32\\spool\\DRIVERS\\W32X86\\3\\";
    EXPECT_EQ(std::string(handle->manualPath), folder + "VLMANUAL.DAT");
    EXPECT_EQ(std::string(handle->stampPath), folder + "VLSTAMP.DAT");
    EXPECT_EQ(std::string(handle->paperPath), "");
    EXPECT_EQ(std::string(handle->stampTodPath), folder + "VLSTAMP.TOD");
    EXPECT_EQ(std::string(handle->paperTodPath), "");
    EXPECT_EQ(handle->nameSelector, 0);
    // The paper file's path is empty: its operations fail.
    EXPECT_EQ(VLTAGGetSubID(handle, nullptr, 3), 0u);
    EXPECT_EQ(VLTAGCloseTag(handle), 1);

    EXPECT_EQ(VLTAGOpenTag(&handle, "No Such Printer", 1), 0);
    EXPECT_EQ(VLTAGOpenTag(nullptr, "Tag Printer", 1), 0);
}

const char kDriverFolder[] = "C:\\Windows\\System32\\spool\\DRIVERS\\W32X86\\3\\";

// Registers "Tag Printer" with a driver data file holding the given keys.
void add_tag_printer(const vl::testing::TempRoot& root, const std::string& keys)
{
    std::string data_file = root.path() + "/VLSPDAT1.DAT";
    std::ofstream(data_file) << "[User Mode Printer Driver Information]\r\n" << keys;
    vl::PrinterSetup setup;
    setup.name = "Tag Printer";
    setup.driver = "VALTO TN-500";
    setup.port = "NUL:";
    setup.data_file = data_file;
    ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
}

void write_driver_file(const std::string& name, const Bytes& bytes)
{
    std::ofstream out(vl::host_path(kDriverFolder + name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

Bytes read_driver_file(const std::string& name)
{
    std::ifstream in(vl::host_path(kDriverFolder + name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A driver data file may name a tag file whose saved-copy name is a tag file
// itself (its extension is already TOD, in any letter case, or it is another
// file's name with TOD in place of its extension). Close deletes saved copies
// before it writes them: such a tag file must survive, byte for byte.
TEST(TagStoreOpen, ASavedCopyNameThatIsATagFileIsNotUsed)
{
    struct Case {
        const char* what;
        const char* keys;
        const char* endangered; // the tag file whose name a saved copy would take
    } cases[] = {
        { "stamp file named .TOD", "StampMarkData=VLSTAMP.TOD\r\n", "VLSTAMP.TOD" },
        { "stamp file named .tod", "StampMarkData=vlstamp.tod\r\n", "vlstamp.tod" },
        { "paper file named after the stamp file's copy",
          "StampMarkData=VLSTAMP.DAT\r\nFreePaperData=VLSTAMP.TOD\r\n", "VLSTAMP.TOD" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vl::testing::TempRoot root;
        add_tag_printer(root, c.keys);
        // Both hold a user entry, so close makes saved copies where it can.
        const Bytes endangered = build_tag_file(sample_entries(), 9, 1);
        write_driver_file("VLSTAMP.DAT", build_tag_file(sample_entries(), 1, 1));
        write_driver_file(c.endangered, endangered);

        TagStoreHandle* handle = nullptr;
        ASSERT_EQ(VLTAGOpenTag(&handle, "Tag Printer", 1), 1);
        for (const char* tod : { handle->manualTodPath, handle->stampTodPath, handle->paperTodPath })
            for (const char* path : { handle->manualPath, handle->stampPath, handle->paperPath })
                EXPECT_TRUE(!*tod || lstrcmpiA(tod, path) != 0) << tod;
        EXPECT_EQ(VLTAGMergeDat(handle, 1), 1);
        EXPECT_EQ(VLTAGCloseTag(handle), 1);
        EXPECT_EQ(read_driver_file(c.endangered), endangered);
    }
}

// Two tag files whose names differ only in their extension would share one
// saved copy: the second close copy would replace the first, and a merge
// would carry one file's user entries into the other. Neither gets a saved
// copy then; one file under two keys keeps its own.
TEST(TagStoreOpen, TwoTagFilesNeverShareASavedCopy)
{
    vl::testing::TempRoot root;
    add_tag_printer(root, "ManualSetData=VLTAG.DAT\r\nStampMarkData=VLTAG.BIN\r\nFreePaperData=VLPAPER.DAT\r\n");
    const Bytes manual = build_tag_file({ sample_entries()[0] }, 1, 0);
    write_driver_file("VLTAG.DAT", manual);
    write_driver_file("VLTAG.BIN", build_tag_file(sample_entries(), 1, 1)); // a user entry "Mine"
    write_driver_file("VLPAPER.DAT", build_tag_file(sample_entries(), 1, 1));

    TagStoreHandle* handle = nullptr;
    ASSERT_EQ(VLTAGOpenTag(&handle, "Tag Printer", 1), 1);
    EXPECT_STREQ(handle->manualTodPath, "");
    EXPECT_STREQ(handle->stampTodPath, "");
    EXPECT_EQ(std::string(handle->paperTodPath), std::string(kDriverFolder) + "VLPAPER.TOD");
    EXPECT_EQ(VLTAGCloseTag(handle), 1);
    EXPECT_TRUE(fs::exists(vl::host_path(std::string(kDriverFolder) + "VLPAPER.TOD")));

    ASSERT_EQ(VLTAGOpenTag(&handle, "Tag Printer", 1), 1);
    EXPECT_EQ(VLTAGMergeDat(handle, 2), 1);
    EXPECT_EQ(read_driver_file("VLTAG.DAT"), manual) << "no stamp entry merged into the manual file";
    EXPECT_EQ(VLTAGCloseTag(handle), 1);

    // The same file under two keys: one saved copy of the one file is right.
    vl::testing::TempRoot again;
    add_tag_printer(again, "ManualSetData=VLTAG.DAT\r\nStampMarkData=VLTAG.DAT\r\n");
    ASSERT_EQ(VLTAGOpenTag(&handle, "Tag Printer", 1), 1);
    EXPECT_EQ(std::string(handle->manualTodPath), std::string(kDriverFolder) + "VLTAG.TOD");
    EXPECT_EQ(std::string(handle->stampTodPath), std::string(kDriverFolder) + "VLTAG.TOD");
    EXPECT_EQ(VLTAGCloseTag(handle), 1);
}

} // namespace
