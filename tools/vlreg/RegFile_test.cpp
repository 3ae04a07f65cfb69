// Tests of the .reg parser and writer: every data form, the encodings,
// continuations, malformed lines, and an export/import round trip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegFile.h"
#include "vl/core.h"
#include "vl/test_root.h"

namespace {

using Kind = vl::RegistryEdit::Kind;
using Bytes = std::vector<BYTE>;

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// Parses text that must be well formed. The check is an EXPECT because the ASSERT macros return
// without a value and cannot stand in a function that returns one, so callers check the number of
// edits themselves before they index the result.
std::vector<vl::RegistryEdit> parse_ok(const std::string& text)
{
    std::vector<vl::RegistryEdit> edits;
    vlreg::ParseError error;
    EXPECT_TRUE(vlreg::parse_reg_file(text, edits, error)) << error.line << ": " << error.message;
    return edits;
}

// Takes every byte of the string, NULs included. A literal with a NUL in it must therefore come in
// as a std::string with an explicit length: "printer\0" with 8 gives seven letters and the
// terminator.
Bytes bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

TEST(RegFile, ValueForms)
{
    struct Case {
        const char* line;
        DWORD type;
        Bytes data;
        std::string name;
    };
    // The left column is raw strings, so its backslashes are the escapes of the .reg text itself:
    // C:\\Valto \"x\" stands for 12 characters, 13 bytes with the terminator. Numbers come out
    // lowest byte first, so dword:0000002a gives 2A 00 00 00, and fewer digits than usual are
    // accepted, as in dword:1 or the lone 7 in a hex list. In the hex(1) case 68 88 is one UTF-16
    // character, which becomes the two bytes 95 5C.
    const Case cases[] = {
        { R"("Name"="printer")", REG_SZ, bytes(std::string("printer\0", 8)), "Name" },
        { R"("Path"="C:\\Valto \"x\"")", REG_SZ, bytes(std::string("C:\\Valto \"x\"\0", 13)), "Path" },
        { R"(@="default")", REG_SZ, bytes(std::string("default\0", 8)), "" },
        { R"("Empty"="")", REG_SZ, Bytes { 0 }, "Empty" },
        { R"("Q \"x\""="")", REG_SZ, Bytes { 0 }, "Q \"x\"" },
        { R"("D"=dword:0000002a)", REG_DWORD, Bytes { 0x2A, 0, 0, 0 }, "D" },
        { R"("D"=dword:FFFFFFFF)", REG_DWORD, Bytes { 0xFF, 0xFF, 0xFF, 0xFF }, "D" },
        { R"("D"=dword:1)", REG_DWORD, Bytes { 1, 0, 0, 0 }, "D" },
        { R"("B"=hex:01,ff, 0a ,7)", REG_BINARY, Bytes { 1, 0xFF, 0x0A, 7 }, "B" },
        { R"("B"=hex:)", REG_BINARY, Bytes {}, "B" },
        { R"("N"=hex(0):01,02)", REG_NONE, Bytes { 1, 2 }, "N" },
        { R"("Q"=hex(b):01,00,00,00,00,00,00,00)", REG_QWORD, Bytes { 1, 0, 0, 0, 0, 0, 0, 0 }, "Q" },
        // Text types are UTF-16LE in version 5.00 files and come out CP932.
        { R"("E"=hex(2):25,00,41,00,25,00,00,00)", REG_EXPAND_SZ, bytes(std::string("%A%\0", 4)), "E" },
        { R"("M"=hex(7):61,00,00,00,62,00,00,00,00,00)", REG_MULTI_SZ, bytes(std::string("a\0b\0\0", 5)), "M" },
        { R"("J"=hex(1):68,88,00,00)", REG_SZ, bytes(std::string("\x95\x5C\0", 3)), "J" }, // U+8868 表
        { R"("Spaced" = dword:00000001)", REG_DWORD, Bytes { 1, 0, 0, 0 }, "Spaced" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto edits = parse_ok(kHeader + "[HKEY_LOCAL_MACHINE\\Software\\X]\r\n" + c.line + "\r\n");
        ASSERT_EQ(edits.size(), 2u);
        EXPECT_EQ(edits[0].kind, Kind::CreateKey);
        EXPECT_EQ(edits[1].kind, Kind::SetValue);
        EXPECT_EQ(edits[1].root, HKEY_LOCAL_MACHINE);
        EXPECT_EQ(edits[1].path, "Software\\X");
        EXPECT_EQ(edits[1].name, c.name);
        EXPECT_EQ(edits[1].type, c.type);
        EXPECT_EQ(edits[1].data, c.data);
    }
}

TEST(RegFile, KeysDeletionsAndRoots)
{
    // A minus sign inside the bracket deletes the key, and one after the equals sign deletes the
    // value. Roots are accepted in their short form and in lower case, and the backslash that ends
    // the last path is no error.
    auto edits = parse_ok(kHeader + "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
                                    "[HKCR\\.HTM]\r\n"
                                    "\"Gone\"=-\r\n"
                                    "@=-\r\n"
                                    "[hkey_local_machine\\Software\\]\r\n");
    ASSERT_EQ(edits.size(), 5u);
    EXPECT_EQ(edits[0].kind, Kind::DeleteKey);
    EXPECT_EQ(edits[0].root, HKEY_CURRENT_USER);
    EXPECT_EQ(edits[0].path, "Software\\Old");
    EXPECT_EQ(edits[1].kind, Kind::CreateKey);
    EXPECT_EQ(edits[1].root, HKEY_CLASSES_ROOT);
    EXPECT_EQ(edits[2].kind, Kind::DeleteValue);
    EXPECT_EQ(edits[2].name, "Gone");
    EXPECT_EQ(edits[3].kind, Kind::DeleteValue);
    EXPECT_EQ(edits[3].name, "");
    EXPECT_EQ(edits[4].root, HKEY_LOCAL_MACHINE);
}

TEST(RegFile, ContinuationsCommentsAndLineEnds)
{
    // The backslash at the end of the comment must not join the next line to it: the key line
    // would be lost in the comment and the values would have no key. Continued hex lines may be
    // indented with spaces or a tab.
    auto edits = parse_ok("REGEDIT4\n"
                          "; a comment ending in a backslash \\\n"
                          "[HKEY_LOCAL_MACHINE\\X]\n"
                          "\"B\"=hex:01,02,\\\n"
                          "  03,04,\\\n"
                          "\t05\n"
                          "\"M\"=hex(7):61,00,62,00,00\n");
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[1].data, (Bytes { 1, 2, 3, 4, 5 }));
    // REGEDIT4 keeps the text types' bytes as they are (ANSI).
    EXPECT_EQ(edits[2].data, bytes(std::string("a\0b\0\0", 5)));
}

TEST(RegFile, DoubleByteTextIsNotSplitOrEscaped)
{
    // 表 and ソ end in 0x5C; in a REGEDIT4 (CP932) file they need no escape,
    // and a key line ending in such a character is still a key line.
    std::string hyou = "\x95\x5C", so = "\x83\x5C";
    // Read byte by byte, the 5C before a closing quote would look like the start of an escaped
    // quote, and the 5C of 表 followed by the separator like two separators in a row, which is an
    // error in a key. The parser has to take a double-byte character as a unit.
    auto edits = parse_ok("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\" + hyou + "\\" + so + "]\r\n\"" + so + "\"=\"" + hyou +
                          "\"\r\n");
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].path, hyou + "\\" + so);
    EXPECT_EQ(edits[1].name, so);
    EXPECT_EQ(edits[1].data, bytes(hyou + std::string("\0", 1)));
}

TEST(RegFile, EncodingsGiveTheSameCp932Text)
{
    const std::string utf8 = "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\表示]\r\n\"名前\"=\"ソフト\"\r\n";
    const std::string cp932 = vl::utf8_to_cp932(utf8);
    std::u16string wide = vl::cp932_to_utf16(cp932);
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : wide) {
        utf16 += char(c & 0xFF);
        utf16 += char(c >> 8);
    }
    // UTF-8 comes without and with its byte order mark, and CP932 has none, so the reader must
    // tell two of these four apart by their text bytes alone.
    for (const std::string& file : { utf8, "\xEF\xBB\xBF" + utf8, utf16, cp932 }) {
        auto edits = parse_ok(file);
        ASSERT_EQ(edits.size(), 2u);
        EXPECT_EQ(edits[0].path, "\x95\x5C\x8E\xA6");
        EXPECT_EQ(edits[1].name, vl::utf8_to_cp932("名前"));
        EXPECT_EQ(edits[1].data, bytes(vl::utf8_to_cp932("ソフト") + std::string("\0", 1)));
    }
}

// A CP932 file whose first text that is not ASCII happens to read as UTF-8
// ("\xC3\xBD" is halfwidth "ﾃｽ", and "ý" in UTF-8) is CP932 all through, as a
// later line shows: read again from its start where the source can, named
// where it cannot.
TEST(RegFile, AFileThatIsNotUtf8AfterAllIsReadAgainAsCp932)
{
    const std::string text = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"a\"=\"\xC3\xBD\"\r\n\"b\"=\"\x95\x5C\"\r\n";
    auto edits = parse_ok(text);
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[1].data, bytes(std::string("\xC3\xBD\0", 3)));
    EXPECT_EQ(edits[2].data, bytes(std::string("\x95\x5C\0", 3)));

    // Serves the same bytes as the string source but refuses to rewind, so the reader cannot start
    // over and has to stop with an error.
    struct Pipe final : vlreg::ByteSource {
        vlreg::StringSource bytes;
        explicit Pipe(const std::string& text) : bytes(text) { }
        long read(char* buffer, size_t size) override { return bytes.read(buffer, size); }
        bool rewind() override { return false; }
    } pipe(text);
    vlreg::RegFileReader reader(pipe);
    vl::RegistryEdit edit;
    vl::EditStep step;
    while ((step = reader.next(edit)) == vl::EditStep::Edit) {
    }
    EXPECT_EQ(step, vl::EditStep::Stop);
    EXPECT_EQ(reader.error().line, 4) << reader.error().message;
}

// The reader holds one line at a time: it hands out the first edit of a long
// file having read only the start of it, and stops an endless line by itself.
TEST(RegFile, ReadingIsStreamedAndBounded)
{
    // `start`, then `pattern` again and again.
    struct Endless final : vlreg::ByteSource {
        std::string start, pattern;
        size_t served = 0;
        Endless(std::string s, std::string p) : start(std::move(s)), pattern(std::move(p)) { }
        // Fills the whole buffer each time and never reports an end, so a reader that wanted the
        // whole file first would not return. Past `start` the remainder picks the place in the
        // pattern, which must not be empty: with a start of 10 bytes and the pattern "00,", byte
        // 14 is index 4 % 3 = 1.
        long read(char* buffer, size_t size) override
        {
            for (size_t i = 0; i < size; ++i, ++served)
                buffer[i] = served < start.size() ? start[served]
                                                  : pattern[(served - start.size()) % pattern.size()];
            return long(size);
        }
        bool rewind() override { return false; }
    };
    vl::RegistryEdit edit;
    {
        // Values without end, one per line.
        Endless values(kHeader + "[HKEY_CURRENT_USER\\Big]\r\n", "\"v\"=dword:1\r\n");
        values.start += std::string(100000, ' ') + "\"v\"=dword:1\r\n";
        vlreg::RegFileReader reader(values);
        ASSERT_EQ(reader.next(edit), vl::EditStep::Edit);
        EXPECT_EQ(edit.kind, Kind::CreateKey);
        ASSERT_EQ(reader.next(edit), vl::EditStep::Edit);
        EXPECT_EQ(edit.name, "v");
        // Up to 131072 bytes of reading ahead are allowed beyond the long start, which has to be
        // read to reach the second edit.
        EXPECT_LT(values.served, values.start.size() + 2 * 65536) << "read ahead of what it handed out";
    }
    const struct {
        const char* what;
        std::string start;
        std::string pattern;
    } endless[] = {
        { "a line without end", kHeader + "\"v\"=hex:", "00," },
        { "a line continued without end", kHeader + "\"v\"=hex:\\\r\n", "  00,\\\r\n" },
        { "zeros", "", std::string(1, '\0') },
    };
    for (const auto& c : endless) {
        SCOPED_TRACE(c.what);
        Endless source(c.start, c.pattern);
        const size_t limit = 1 << 20;
        vlreg::RegFileReader reader(source, limit);
        EXPECT_EQ(reader.next(edit), vl::EditStep::Stop);
        EXPECT_EQ(reader.error().line, c.start.empty() ? 1 : 3) << reader.error().message;
        EXPECT_LT(source.served, c.start.size() + 2 * limit + 2 * 65536);
    }
}

TEST(RegFile, MalformedLinesAreNamed)
{
    struct Case {
        std::string text;
        int line;
    };
    const std::string key = "[HKEY_LOCAL_MACHINE\\X]\r\n";
    const Case cases[] = {
        { "", 1 },
        { "\r\n\r\nREGEDIT5\r\n", 3 },
        { kHeader + "[HKEY_USERS\\X]\r\n", 3 },
        { kHeader + "[HKEY_LOCAL_MACHINE\\X\r\n", 3 },
        { kHeader + "[HKEY_LOCAL_MACHINE\\X\\\\Y]\r\n", 3 },
        { kHeader + "[-HKLM]\r\n", 3 },
        { kHeader + "\"v\"=\"no key\"\r\n", 3 },
        { kHeader + "[-HKLM\\X]\r\n\"v\"=dword:1\r\n", 4 },
        { kHeader + key + "\"v\"=\"unterminated\r\n", 4 },
        { kHeader + key + "\"v\"=\"C:\\Windows\"\r\n", 4 },
        { kHeader + key + "\"v\"=\"x\" tail\r\n", 4 },
        { kHeader + key + "\"v\"=dword:123456789\r\n", 4 },
        { kHeader + key + "\"v\"=dword:xyz\r\n", 4 },
        { kHeader + key + "\"v\"=hex:1,2,300\r\n", 4 },
        { kHeader + key + "\"v\"=hex:01;02\r\n", 4 },
        { kHeader + key + "\"v\"=hex(2):41,00,42\r\n", 4 },
        { kHeader + key + "\"v\"=hex(zz):00\r\n", 4 },
        { kHeader + key + "\"v\"=\r\n", 4 },
        { kHeader + key + "\"v\"dword:1\r\n", 4 },
        { kHeader + key + "\"ok\"=dword:1\r\n\"B\"=hex:01,\\\r\n  0g\r\n", 5 },
        { kHeader + key + "garbage\r\n", 4 },
        { std::string("\xFE\xFF\0R", 4), 1 },
        { std::string("\xFF\xFER\0E\0G\0E\0D\0I\0T\0" "4\0\n\0\n", 21), 2 }, // odd: half a character at the end
        { kHeader + key + std::string("\"v\"=\"a\0b\"\r\n", 11), 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The list starts with one edit in it, so finding it empty afterwards proves that a failed
        // parse clears it and does not hand over the edits of good lines before the bad one.
        std::vector<vl::RegistryEdit> edits(1);
        vlreg::ParseError error;
        EXPECT_FALSE(vlreg::parse_reg_file(c.text, edits, error));
        EXPECT_EQ(error.line, c.line) << error.message;
        EXPECT_FALSE(error.message.empty());
        EXPECT_TRUE(edits.empty());
    }
}

TEST(RegFile, SplitKeyRoots)
{
    struct Case {
        const char* text;
        HKEY root;
        const char* path;
    };
    const Case cases[] = {
        { "HKLM", HKEY_LOCAL_MACHINE, "" },
        { "hklm\\Software", HKEY_LOCAL_MACHINE, "Software" },
        { "HKEY_CURRENT_USER\\a\\b", HKEY_CURRENT_USER, "a\\b" },
        { "HKCR\\.htm", HKEY_CLASSES_ROOT, ".htm" },
        { "HKEY_Classes_Root", HKEY_CLASSES_ROOT, "" },
    };
    for (const Case& c : cases) {
        HKEY root = nullptr;
        std::string path, name;
        ASSERT_TRUE(vlreg::split_key(c.text, root, path, name)) << c.text;
        EXPECT_EQ(root, c.root);
        EXPECT_EQ(path, c.path);
    }
    HKEY root = nullptr;
    std::string path, name;
    // HKU is not an accepted root. HKLMX shows that a root name must match up to the backslash or
    // the end, not just by its first letters.
    EXPECT_FALSE(vlreg::split_key("HKU\\x", root, path, name));
    EXPECT_FALSE(vlreg::split_key("HKLMX", root, path, name));
}

// Everything a key can hold survives export, deletion and import.
TEST(RegFile, ExportImportRoundTrip)
{
    vl::testing::TempRoot root;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Trip", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    struct Value {
        std::string name;
        DWORD type;
        Bytes data;
    };
    // Steps of 7 modulo 256 pass through every byte value within these 300 bytes, as 7 and 256
    // share no factor; index 37 gives 259, stored as 3.
    Bytes big(300);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = BYTE(i * 7);
    // Besides ordinary values there are awkward ones: text without a terminator, text with a line
    // break, a REG_DWORD of two bytes, no data at all, and an unusual type number. The order
    // counts too, as the values are read back by index.
    const std::vector<Value> values = {
        { "Name", REG_SZ, bytes(std::string("printer \"one\" C:\\x\0", 20)) },
        { "", REG_SZ, bytes(std::string("default\0", 8)) },
        { "\x95\x5C\x8E\xA6", REG_SZ, bytes(std::string("\x83\x5C\x83\x74\x83\x67\0", 7)) }, // 表示 = ソフト
        { "NoTerminator", REG_SZ, bytes("abc") },
        { "Lines", REG_SZ, bytes(std::string("a\r\nb\0", 5)) },
        { "Path", REG_EXPAND_SZ, bytes(std::string("%SystemRoot%\\x\0", 16)) },
        { "Multi", REG_MULTI_SZ, bytes(std::string("one\0two\0\0", 9)) },
        { "ComStatus", REG_DWORD, Bytes { 1, 0, 0, 0 } },
        { "Short", REG_DWORD, Bytes { 1, 2 } },
        { "Status", REG_BINARY, big },
        { "Empty", REG_BINARY, Bytes {} },
        { "Q", REG_QWORD, Bytes { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "Odd type", 0x1234, Bytes { 9 } },
    };
    for (const Value& v : values)
        ASSERT_EQ(RegSetValueExA(key, v.name.c_str(), 0, v.type, v.data.data(), DWORD(v.data.size())), ERROR_SUCCESS);
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExA(key, "Sub\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(sub, "001", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(sub);
    RegCloseKey(key);

    std::string file;
    ASSERT_EQ(vlreg::export_reg_file("HKLM\\Software\\Trip", file), ERROR_SUCCESS);
    ASSERT_EQ(file.substr(0, 2), "\xFF\xFE");
    // The tree must be gone before the import, or the comparison below could pass on values that
    // were there all along.
    ASSERT_EQ(vl::registry_delete_tree(HKEY_LOCAL_MACHINE, "Software\\Trip"), ERROR_SUCCESS);

    std::vector<vl::RegistryEdit> edits;
    vlreg::ParseError error;
    ASSERT_TRUE(vlreg::parse_reg_file(file, edits, error)) << error.line << ": " << error.message;
    ASSERT_EQ(vl::registry_apply(edits), ERROR_SUCCESS);

    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Trip", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (DWORD i = 0; i < values.size(); ++i) {
        char name[64];
        BYTE data[512];
        // RegEnumValueA overwrites both sizes with the lengths it found, so they are set afresh
        // for each value. Left over from a short value, they would make the next longer one fail.
        DWORD name_size = sizeof name, data_size = sizeof data, type = 0;
        ASSERT_EQ(RegEnumValueA(key, i, name, &name_size, nullptr, &type, data, &data_size), ERROR_SUCCESS);
        EXPECT_EQ(std::string(name), values[i].name);
        EXPECT_EQ(type, values[i].type) << values[i].name;
        EXPECT_EQ(Bytes(data, data + data_size), values[i].data) << values[i].name;
    }
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Trip\\Sub\\Deeper", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "001", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    RegCloseKey(key);

    // Exporting again gives the same file.
    std::string again;
    // The root is given by its long name this time, so the file must not depend on how the root
    // was typed.
    ASSERT_EQ(vlreg::export_reg_file("HKEY_LOCAL_MACHINE\\Software\\Trip", again), ERROR_SUCCESS);
    EXPECT_EQ(again, file);
}

TEST(RegFile, ExportWrapsLongHexLines)
{
    vl::testing::TempRoot root;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Wrap", &key), ERROR_SUCCESS);
    Bytes big(102, 0xAB);
    ASSERT_EQ(RegSetValueExA(key, "Status", 0, REG_BINARY, big.data(), DWORD(big.size())), ERROR_SUCCESS);
    RegCloseKey(key);
    std::string file;
    ASSERT_EQ(vlreg::export_reg_file("HKCU\\Wrap", file), ERROR_SUCCESS);
    std::u16string wide;
    // Starts after the two bytes of the byte order mark. The casts to BYTE keep a char above 7F
    // from being sign-extended into the other half of the UTF-16 unit.
    for (size_t i = 2; i + 1 < file.size(); i += 2)
        wide.push_back(char16_t(BYTE(file[i]) | (BYTE(file[i + 1]) << 8)));
    std::string text = vl::utf16_to_cp932(wide);
    const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Wrap]\r\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    size_t start = 0;
    int lines = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
        start = end + 2;
        ++lines;
    }
    // Header, blank line, key and an unwrapped value would make four lines, or five with a blank
    // one at the end, so more than six shows wrapping.
    EXPECT_GT(lines, 6);
}

} // namespace
