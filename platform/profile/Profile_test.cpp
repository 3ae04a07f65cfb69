// Tests of the private profile calls: values, defaults, truncation rules,
// enumerations, integers, awkward files and writing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vl/core.h"
#include "vl/files.h"
#include "vl/profile.h"
#include "vl/test_root.h"

namespace {

// Runs the profile calls against real files under a temporary root and checks returned counts,
// buffer bytes and file contents. SetUp writes the model file anew for each test, and tests
// needing other contents write their own. The get and list helpers fill their buffers with "#" and
// make them eight bytes longer than the size they pass. Both read and write go through host_path
// in binary mode, so line ends are compared exactly.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override { write("C:\\model.ini", kModel); }

    static void write(const std::string& windows, const std::string& text)
    {
        std::ofstream(vl::host_path(windows), std::ios::binary) << text;
    }
    static std::string read(const std::string& windows)
    {
        std::ifstream in(vl::host_path(windows), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Checks on each call that the count stays below the size and that a terminator stands right
    // after the counted characters.
    static std::string get(const char* section, const char* key, const char* def = "dflt", DWORD size = 64,
                           const char* file = "C:\\model.ini")
    {
        std::string buffer(size + 8, '#');
        DWORD n = GetPrivateProfileStringA(section, key, def, buffer.data(), size, file);
        EXPECT_LT(n, size == 0 ? 1 : size);
        EXPECT_EQ(buffer[n], '\0');
        return buffer.substr(0, n);
    }
    // A whole list (section names, keys or section lines) with its result.
    static std::pair<DWORD, std::string> list(const char* section, DWORD size, bool lines = false)
    {
        std::string buffer(size + 8, '#');
        DWORD n = lines ? GetPrivateProfileSectionA(section, buffer.data(), size, "C:\\model.ini")
                        : GetPrivateProfileStringA(section, nullptr, "dflt", buffer.data(), size, "C:\\model.ini");
        // Returns the buffer up to its full size rather than up to the count, so that tests can
        // look at the terminators behind the text.
        return { n, buffer.substr(0, size) };
    }

    // The parser has to drop "orphan", trim " Other " and merge "[data]" into "[Data]", which
    // gives that section a second "Name" and the extra key "Late".
    static constexpr const char* kModel = "; comment line\r\n"
                                          "orphan=before any section\r\n"
                                          "[Data]\r\n"
                                          "Name = Printer One  \r\n"
                                          "Quoted=\"  spaced  \"\r\n"
                                          "Single='x'\r\n"
                                          "Half=\"open\r\n"
                                          "Empty=\r\n"
                                          "  MaxCaset=3\r\n"
                                          "Count=  -42abc\r\n"
                                          "Big=4294967297\r\n"
                                          "Word=abc\r\n"
                                          "bare line\r\n"
                                          "[ Other ]\r\n"
                                          "Key=other\r\n"
                                          "[data]\r\n"
                                          "Name=second copy\r\n"
                                          "Late=merged\r\n";
    // As a member it is constructed before SetUp writes into it, and each test has its own.
    vl::testing::TempRoot m_root;
};

// The parser keeps quotes, so taking them off is the reading call's work: a matching pair goes and
// the blanks inside stay, while the unpaired quote of "Half" remains. "Empty" gives its empty
// value, not the default.
TEST_F(ProfileTest, ValuesAndDefaults)
{
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* expected;
    };
    const Case cases[] = {
        { "Data", "Name", "d", "Printer One" },
        { "DATA", "name", "d", "Printer One" }, // no regard to case; the first copy wins
        { "Data", "Quoted", "d", "  spaced  " },
        { "Data", "Single", "d", "x" },
        { "Data", "Half", "d", "\"open" },
        { "Data", "Empty", "d", "" },
        { "Data", "MaxCaset", "d", "3" },
        { "Data", "Late", "d", "merged" },
        { "Other", "Key", "d", "other" },
        { "Data", "Missing", "fallback  ", "fallback" }, // trailing blanks of the default go
        { "Data", "Missing", nullptr, "" },
        { "Nothing", "Name", "  lead", "  lead" },
        { "Data", "orphan", "d", "d" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(get(c.section, c.key, c.def), c.expected);
    }
    // A missing file gives the default as well, but can be told apart by the last error, which
    // must be read before another call changes it.
    EXPECT_EQ(get("Data", "Name", "d", 64, "C:\\missing.ini"), "d");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(ProfileTest, ValueTruncationReturnsSizeMinusOne)
{
    // "Printer One" has 11 characters.
    struct Case {
        DWORD size;
        const char* expected;
    };
    // Size 12 fits the 11 characters and the terminator. Size 11 cuts to ten characters, and size
    // 1 leaves just the terminator.
    const Case cases[] = { { 12, "Printer One" }, { 11, "Printer On" }, { 5, "Prin" }, { 2, "P" }, { 1, "" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string value = get("Data", "Name", "d", c.size);
        EXPECT_EQ(value, c.expected);
    }
    // The default follows the same rule.
    EXPECT_EQ(get("Data", "Missing", "defaultvalue", 4), "def");
    // With size 0 not even a terminator may be written, so a single character is enough to show
    // it.
    char untouched = '#';
    EXPECT_EQ(GetPrivateProfileStringA("Data", "Name", "d", &untouched, 0, "C:\\model.ini"), 0u);
    EXPECT_EQ(untouched, '#');
}

TEST_F(ProfileTest, EnumerationsAndTheirTruncation)
{
    using namespace std::string_literals;
    auto sections = list(nullptr, 64);
    EXPECT_EQ(sections.first, 11u); // every character but the final terminator
    // The s suffix makes a std::string with its full length; a plain literal would end at the
    // first zero when converted. The 12 bytes are 4 + 1 + 5 + 1 and the final terminator. The
    // second "[data]" isn't listed, as it was merged.
    EXPECT_EQ(sections.second.substr(0, 12), "Data\0Other\0\0"s);
    auto keys = list("data", 200);
    // "Name" comes twice because the entry list keeps duplicates, although a lookup finds the
    // first. "bare line" is listed without having an "=".
    const std::string all_keys = "Name\0Quoted\0Single\0Half\0Empty\0MaxCaset\0Count\0Big\0Word\0bare line\0Name\0Late\0\0"s;
    EXPECT_EQ(keys.first, all_keys.size() - 1);
    EXPECT_EQ(keys.second.substr(0, all_keys.size()), all_keys);
    // Exactly fitting, then one short: cut, two terminators, size - 2.
    EXPECT_EQ(list(nullptr, 12).first, 11u);
    // Of 11 bytes two go to the terminators, which leaves nine: "Data", its zero and "Othe".
    auto cut = list(nullptr, 11);
    EXPECT_EQ(cut.first, 9u);
    EXPECT_EQ(cut.second.substr(0, 11), "Data\0Othe\0\0"s);
    // The smallest size that still shows a character: one for "D" and two terminators.
    auto tiny = list(nullptr, 3);
    EXPECT_EQ(tiny.first, 1u);
    EXPECT_EQ(tiny.second.substr(0, 3), "D\0\0"s);
    // A missing section lists nothing.
    auto none = list("Nothing", 16);
    EXPECT_EQ(none.first, 0u);
    EXPECT_EQ(none.second.substr(0, 2), "\0\0"s);
}

TEST_F(ProfileTest, SectionLinesAndTheirTruncation)
{
    using namespace std::string_literals;
    auto other = list("OTHER", 64, true);
    // "Key=other" has nine characters and its own terminator makes ten; the final one isn't
    // counted.
    EXPECT_EQ(other.first, 10u);
    EXPECT_EQ(other.second.substr(0, 11), "Key=other\0\0"s);
    auto data = list("Data", 512, true);
    // The line is put together from the trimmed key and value, so the blanks around "=" and after
    // "One" in the file are gone.
    EXPECT_EQ(data.second.substr(0, 22), "Name=Printer One\0Quote"s);
    EXPECT_NE(data.second.find("bare line\0"s), std::string::npos);
    // Reading grows the buffer until the section fits, the way callers loop.
    DWORD size = 16;
    for (;;) {
        std::string buffer(size, '#');
        DWORD n = GetPrivateProfileSectionA("Data", buffer.data(), size, "C:\\model.ini");
        // A count of size - 2 is the sign of a cut list. Any other count means the section fitted,
        // and the text must then equal the one read with the large buffer.
        if (n != size - 2) {
            EXPECT_EQ(buffer.substr(0, n + 1), data.second.substr(0, n + 1));
            break;
        }
        EXPECT_EQ(buffer[size - 2], '\0');
        EXPECT_EQ(buffer[size - 1], '\0');
        size += 16;
        // Ends the loop if the call were to report a cut list at ever larger sizes.
        ASSERT_LT(size, 1024u);
    }
    auto missing = list("Nothing", 8, true);
    EXPECT_EQ(missing.first, 0u);
    EXPECT_EQ(missing.second.substr(0, 2), "\0\0"s);
}

TEST_F(ProfileTest, Integers)
{
    struct Case {
        const char* key;
        INT def;
        INT expected;
    };
    // Digits are read up to the first other character, so "-42abc" gives -42. Text without a
    // leading number gives 0 instead of the default, which is used for an empty or missing value.
    // 4294967297 is 2^32 + 1 and wraps to 1.
    const Case cases[] = {
        { "MaxCaset", -1, 3 }, { "Count", -1, -42 }, { "Word", -1, 0 }, { "Empty", 7, 7 },
        { "Missing", -1, -1 }, { "Big", 0, 1 }, // wraps like a 32-bit integer
        { "Quoted", 5, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The call returns an unsigned number, so the cast is needed to compare negative results.
        EXPECT_EQ(INT(GetPrivateProfileIntA("Data", c.key, c.def, "C:\\model.ini")), c.expected);
    }
    EXPECT_EQ(INT(GetPrivateProfileIntA("Data", "MaxCaset", -1, "C:\\missing.ini")), -1);
}

TEST_F(ProfileTest, AwkwardFilesDoNotCrash)
{
    std::string junk = "[J]\nlong=" + std::string(5000, 'v') + "\n";
    // The length is given because the bytes begin with a zero, which would otherwise end the
    // string at once. That zero also means the line doesn't start with "[", so it is no header
    // despite the one inside.
    junk += std::string("\x00\x01\xff\xfe[\x81]=\x80\n", 10);
    junk += "[\x95\x5d]\n";         // "]" as the second byte of a double-byte character
    junk += "k\x95\x5d=dbcs\r";      // a lone CR ends a line too
    junk += "last=no newline at end";
    write("C:\\junk.ini", junk);
    std::string buffer(6000, '#');
    EXPECT_EQ(GetPrivateProfileStringA("J", "long", "", buffer.data(), 6000, "C:\\junk.ini"), 5000u);
    // A long value is cut to 399 characters plus the terminator.
    EXPECT_EQ(GetPrivateProfileStringA("J", "long", "", buffer.data(), 400, "C:\\junk.ini"), 399u);
    // Finding this needs both names read past their "]" byte; the capital K also checks that keys
    // beside double-byte characters still match without regard to case.
    EXPECT_EQ(get("\x95\x5d", "K\x95\x5d", "d", 64, "C:\\junk.ini"), "dbcs");
    EXPECT_EQ(get("\x95\x5d", "last", "d", 64, "C:\\junk.ini"), "no newline at end");
    write("C:\\empty.ini", "");
    EXPECT_EQ(get("a", "b", "d", 64, "C:\\empty.ini"), "d");
}

TEST_F(ProfileTest, BareNameIsInTheWindowsFolder)
{
    vl::root_folder("drives/c/Windows");
    write("C:\\Windows\\bare.ini", "[S]\nK=in windows\n");
    EXPECT_EQ(get("S", "K", "d", 64, "bare.ini"), "in windows");
    // The file was written as "bare.ini", so the name has to be found without regard to case.
    EXPECT_EQ(get("S", "K", "d", 64, "BARE.INI"), "in windows");
}

TEST_F(ProfileTest, ChangesAreSeenThroughTheCache)
{
    write("C:\\c.ini", "[S]\nK=one\n");
    EXPECT_EQ(get("S", "K", "d", 64, "C:\\c.ini"), "one");
    // Same size, rewritten at once: must not be served from the cache.
    write("C:\\c.ini", "[S]\nK=two\n");
    // Size is equal and the times may be too. The first read came so soon after the write that its
    // cached copy fails the 50 ms test, which forces a new read.
    EXPECT_EQ(get("S", "K", "d", 64, "C:\\c.ini"), "two");
    DeleteFileA("C:\\c.ini");
    // After the deletion stat fails, so the cached entry is dropped and the default comes back.
    EXPECT_EQ(get("S", "K", "d", 64, "C:\\c.ini"), "d");
}

TEST_F(ProfileTest, WritingKeysAndSections)
{
    // The blank line and the missing end after "y=2" are there on purpose: they test where entries
    // are inserted and how an unfinished last line is completed.
    write("C:\\w.ini", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2");
    EXPECT_TRUE(WritePrivateProfileStringA("a", "X", "10", "C:\\w.ini"));
    EXPECT_TRUE(WritePrivateProfileStringA("A", "z", "3", "C:\\w.ini"));
    EXPECT_TRUE(WritePrivateProfileStringA("B", "w", "4", "C:\\w.ini"));
    EXPECT_TRUE(WritePrivateProfileStringA("C", "v", "5", "C:\\w.ini"));
    // "X=10" took the place of "x=1" with the caller's spelling, "z=3" went above the blank line,
    // "y=2" gained its line end before "w=4", and "[C]" was appended.
    EXPECT_EQ(read("C:\\w.ini"), "[A]\r\nX=10\r\nz=3\r\n\r\n[B]\r\ny=2\r\nw=4\r\n[C]\r\nv=5\r\n");
    EXPECT_EQ(get("A", "x", "d", 64, "C:\\w.ini"), "10");
    EXPECT_TRUE(WritePrivateProfileStringA("A", "x", nullptr, "C:\\w.ini"));
    EXPECT_TRUE(WritePrivateProfileStringA("B", nullptr, nullptr, "C:\\w.ini"));
    // Removing "[B]" takes its lines up to the "[C]" header. The blank line before it belongs to
    // "[A]" and stays.
    EXPECT_EQ(read("C:\\w.ini"), "[A]\r\nz=3\r\n\r\n[C]\r\nv=5\r\n");
    EXPECT_EQ(get("B", "y", "gone", 64, "C:\\w.ini"), "gone");
    // A new file is created; a missing folder is an error.
    EXPECT_TRUE(WritePrivateProfileStringA("N", "k", "v", "C:\\new.ini"));
    // An empty file shows no line-end style, so "\r\n" is used.
    EXPECT_EQ(read("C:\\new.ini"), "[N]\r\nk=v\r\n");
    // The temporary file can't be created in a folder that doesn't exist, so the call fails.
    EXPECT_FALSE(WritePrivateProfileStringA("N", "k", "v", "C:\\nowhere\\new.ini"));
}

// Four threads add ten keys each to one file. Without the writer lock, two of them could read the
// same text, and the later rename would discard the other's key.
TEST_F(ProfileTest, ConcurrentWritersLoseNothing)
{
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int k = 0; k < 10; ++k) {
                // Thread and step make the key unique, so no writer replaces another's entry, and
                // using it as the value shows which one was lost.
                std::string key = "K" + std::to_string(t) + "_" + std::to_string(k);
                WritePrivateProfileStringA("S", key.c_str(), key.c_str(), "C:\\shared.ini");
            }
        });
    // The threads must have ended before the check, or keys still to be written would count as
    // lost.
    for (std::thread& t : writers)
        t.join();
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 10; ++k) {
            std::string key = "K" + std::to_string(t) + "_" + std::to_string(k);
            EXPECT_EQ(get("S", key.c_str(), "lost", 64, "C:\\shared.ini"), key);
        }
}

} // namespace
