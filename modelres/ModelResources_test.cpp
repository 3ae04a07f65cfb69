// VLMODRES.DLL read through the platform's calls the way its readers do:
// every field of the paper table, the model record, the map and both
// default device-settings forms, and the strings of both languages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vl/core.h"
#include "vl/module.h"
#include "vl/resource.h"

namespace {

// Loads the module by name for each test and compares its resources with tables of expected
// values. resource() copies a resource out by numeric type and name, get() and text() decode
// numbers and zero-padded texts at byte offsets in that copy, and string() reads the string table.
// A missing resource comes back as an empty vector, so the tests that decode one assert its size
// before they use offsets. Most comparisons are non-fatal and carry a label, so one run reports
// all the wrong fields.
class ModelModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Found by its bare name in build/bin, as the sheet program finds it.
        module = LoadLibraryA("VLMODRES.DLL");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // handle without checking it.
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when the handle is still null.
        if (module) {
            EXPECT_TRUE(FreeLibrary(module));
        }
    }

    // A resource copied out, as the sheet program does.
    std::vector<uint8_t> resource(int type, int name)
    {
        // FindResourceA takes the name before the type, the reverse of this helper's parameters
        // and of FindResourceExA.
        HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(name), MAKEINTRESOURCEA(type));
        if (!found)
            return {};
        DWORD size = SizeofResource(module, found);
        HGLOBAL loaded = LoadResource(module, found);
        auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
        if (!bytes)
            return {};
        // The locked bytes belong to the module; the copy stays valid whatever happens to it.
        return std::vector<uint8_t>(bytes, bytes + size);
    }

    std::string string(UINT id)
    {
        char buffer[512];
        // The count leaves out the terminator and is 0 for an id that does not exist, so an absent
        // string and an empty one both come back as "".
        int n = LoadStringA(module, id, buffer, sizeof buffer);
        return std::string(buffer, size_t(n));
    }

    HMODULE module = nullptr;
};

// Reads a little-endian number of up to 4 bytes, starting from its highest byte: 58 02 gives 0x02,
// then 0x0258, which is 600. at() throws when the offset lies past the end.
uint32_t get(const std::vector<uint8_t>& b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | b.at(at + size_t(i));
    return v;
}

// Unlike get(), this does no bounds check: the caller must make sure that at + width lies within
// the data.
std::string text(const std::vector<uint8_t>& b, size_t at, size_t width)
{
    std::string s(reinterpret_cast<const char*>(b.data() + at), width);
    // The rest of a zero-padded field must be zero.
    size_t end = s.find('\0');
    // A text that fills its field has no terminator and is returned whole.
    if (end == std::string::npos)
        return s;
    // Stray bytes after the terminator turn the result into a marker text, so the caller's
    // comparison fails even when the visible part is right.
    for (size_t i = end; i < width; ++i)
        if (s[i] != '\0')
            return "<not zero-padded>";
    return s.substr(0, end);
}

// The Ex lookup asks for one exact language, so each resource must be found under 1033 (US
// English) and not under 1041 (Japanese). Strings are stored in blocks of 16 named from 1 up, so
// string 10500 is in block 656 + 1 = 657.
TEST_F(ModelModule, EveryResourceCarriesLanguage1033)
{
    struct Case {
        int type, name;
        DWORD size;
    };
    // The sizes follow from the layouts checked below: 822 is 6 + 24 * 34, 879 is 148 + 731, and
    // 1633 is 220 + 1413.
    const Case cases[] = { { 513, 1025, 822 }, { 514, 102, 496 }, { 521, 1028, 12 }, { 522, 102, 879 },
                           { 523, 102, 1633 } };
    for (const Case& c : cases) {
        HRSRC found = FindResourceExA(module, MAKEINTRESOURCEA(c.type), MAKEINTRESOURCEA(c.name), 1033);
        ASSERT_NE(found, nullptr) << c.type;
        EXPECT_EQ(SizeofResource(module, found), c.size) << c.type;
        EXPECT_EQ(FindResourceExA(module, MAKEINTRESOURCEA(c.type), MAKEINTRESOURCEA(c.name), 1041), nullptr);
    }
    // String blocks are in 1033 as well.
    EXPECT_NE(FindResourceExA(module, RT_STRING, MAKEINTRESOURCEA(10500 / 16 + 1), 1033), nullptr);
}

TEST_F(ModelModule, PaperTable)
{
    std::vector<uint8_t> t = resource(513, 1025);
    ASSERT_EQ(t.size(), 822u);
    // The header is a 4-byte record count and a 2-byte value, so the records start at byte 6.
    EXPECT_EQ(get(t, 0, 4), 24u);
    EXPECT_EQ(get(t, 4, 2), 600u);
    // Members stand in stored order: seven 16-bit numbers take 14 bytes and two 10-byte texts take
    // 20, which makes the record length of 34.
    struct Paper {
        uint32_t id, second, name, width, height, printable_width, printable_height;
        const char* paper_name;
        const char* code;
    };
    // Width and height are in tenths of a millimetre: A4 is 2100 by 2970. The name column is a
    // string id: A4 has 7, and string 7 is "A4 210 x 297 mm". The last record has no size or name,
    // and its code is "-1".
    const Paper papers[24] = {
        { 9, 9, 7, 2100, 2970, 4720, 6776, "A4", "14" },
        { 13, 13, 10, 1820, 2570, 4060, 5832, "B5", "25" },
        { 12, 12, 9, 2570, 3640, 5832, 8360, "B4", "24" },
        { 8, 8, 6, 2970, 4200, 6776, 9680, "A3", "13" },
        { 0x205, 0x102, 19, 3290, 4830, 7532, 11170, "A3PLUS", "72" },
        { 11, 11, 8, 1480, 2100, 3256, 4720, "A5", "15" },
        { 1, 1, 1, 2159, 2794, 4860, 6360, "LT", "30" },
        { 3, 3, 2, 2794, 4318, 6360, 9960, "B", "36" },
        { 5, 5, 3, 2159, 3556, 4860, 8160, "LGL", "32" },
        { 6, 6, 4, 1397, 2159, 3060, 4860, "HLT", "31" },
        { 7, 7, 5, 1841, 2667, 4110, 6060, "EXE", "33" },
        { 14, 14, 11, 2159, 3302, 4860, 7560, "GLG", "34" },
        { 20, 20, 12, 1047, 2413, 2234, 5460, "C10", "81" },
        { 27, 27, 13, 1100, 2200, 2358, 4956, "DL", "90" },
        { 28, 28, 14, 1620, 2290, 3586, 5168, "C5", "91" },
        { 37, 37, 15, 984, 1905, 2084, 4260, "MON", "80" },
        { 43, 43, 16, 1000, 1480, 2122, 3256, "PC", "38" },
        { 0x203, 0x5EB, 17, 2032, 2667, 4560, 6060, "GLT", "35" },
        { 0x204, 0x5EC, 18, 2100, 3300, 4720, 7556, "F4", "37" },
        { 0x207, 0x5ED, 21, 3280, 4530, 7508, 10460, "A3WIDE", "75" },
        { 31, 31, 22, 1140, 1620, 2452, 3586, "C6", "92" },
        { 34, 34, 23, 1760, 2500, 3916, 5665, "IB5", "99" },
        { 0x208, 0x101, 24, 4200, 5940, 9681, 13791, "A2", "00" },
        { 0x100, 0x100, 20, 0, 0, 0, 0, "", "-1" },
    };
    for (size_t i = 0; i < 24; ++i) {
        // Record 22 starts at 6 + 22 * 34 = 754, and record 23 ends at 822, the end of the table.
        size_t r = 6 + i * 34;
        const Paper& p = papers[i];
        EXPECT_EQ(get(t, r + 0, 2), p.id) << "record " << i;
        EXPECT_EQ(get(t, r + 2, 2), p.second) << "record " << i;
        EXPECT_EQ(get(t, r + 4, 2), p.name) << "record " << i;
        EXPECT_EQ(get(t, r + 6, 2), p.width) << "record " << i;
        EXPECT_EQ(get(t, r + 8, 2), p.height) << "record " << i;
        EXPECT_EQ(get(t, r + 10, 2), p.printable_width) << "record " << i;
        EXPECT_EQ(get(t, r + 12, 2), p.printable_height) << "record " << i;
        EXPECT_EQ(text(t, r + 14, 10), p.paper_name) << "record " << i;
        EXPECT_EQ(text(t, r + 24, 10), p.code) << "record " << i;
    }
    // The A2 code "00" reads as the number 0.
    EXPECT_EQ(std::atoi(text(t, 6 + 22 * 34 + 24, 10).c_str()), 0);
}

// The expected fields and texts together cover the 496 bytes without a gap. When an entry is added
// or moved, its neighbours' offsets must still meet.
TEST_F(ModelModule, ModelRecord)
{
    std::vector<uint8_t> m = resource(514, 102);
    ASSERT_EQ(m.size(), 496u);
    struct Field {
        size_t offset;
        int width;
        uint32_t value;
    };
    std::vector<Field> fields = { { 0, 2, 0x0100 }, { 2, 2, 102 }, { 4, 2, 1 }, { 6, 4, 0 }, { 42, 2, 1041 },
                                  { 44, 2, 600 }, { 46, 2, 600 } };
    // Appends consecutive 16-bit fields: words(48, ...) with four values fills offsets 48, 50, 52
    // and 54. It collects into fields, so the calls have to come before the loop that compares
    // them.
    auto words = [&](size_t at, std::initializer_list<uint32_t> values) {
        for (uint32_t v : values) {
            fields.push_back({ at, 2, v });
            at += 2;
        }
    };
    words(48, { 120, 120, 120, 120 });
    words(56, { 999, 10000, 512, 30, 6, 0, 263, 300, 9, 101, 0, 0x8643, 0x0422, 0, 0x0A1F, 1, 0x8101, 0 });
    // The 22 in this row, at offset 142, equals the number of pairs in the paper list at 218.
    words(124, { 0, 0, 0, 3, 0, 0, 2, 0, 0, 22, 3, 4, 1, 1, 1, 0, 0, 2, 6, 2, 2, 0, 0, 0 });
    // A directory of offsets: its non-zero values are the places where the later blocks start,
    // such as 210, 218 and 306, and 496 is the end of the record. Moving a block therefore means
    // changing its entry here too.
    words(172, { 210, 214, 0, 0, 218, 306, 318, 334, 346, 404, 414, 430, 430, 442, 466, 482, 486, 496, 496 });
    words(210, { 1, 0 });
    words(214, { 0, 0 });
    // Each pair begins with an id from the paper table. Of that table's 24 papers, 31 and 34 are
    // not listed. The 22 pairs take 88 bytes and end at 306, where the next block starts.
    words(218, { 9, 0, 12, 0, 13, 0, 8, 0, 43, 0, 11, 0, 0x207, 0, 1, 0, 6, 0, 5, 0, 7, 0, 14, 0, 37, 0, 20, 0,
                 27, 0, 28, 0, 3, 0, 0x203, 0, 0x204, 0, 0x205, 0, 0x208, 0, 0x100, 0xFFFF });
    words(306, { 2126, 3496, 5100, 8400, 4960, 7016 });
    // Four pairs whose second number is a string id: 50 is "Normal" and 54 is "Transparency".
    words(318, { 0, 50, 2, 52, 3, 53, 4, 54 });
    // The third and fourth numbers are a count and an offset: two entries from 356 on. An entry is
    // 16 bytes, two words and two 6-byte texts, so the second one is at 372.
    words(334, { 350, 250, 2, 356, 0x0105, 0x0107 });
    // Built like the block before it: one entry, at 388.
    words(346, { 351, 251, 1, 388, 0x0101 });
    words(356, { 0x0105, 105 });
    words(372, { 0x0107, 107 });
    words(388, { 0x0101, 101 });
    // Again a count and an offset: one entry, at 414.
    words(404, { 370, 270, 1, 414, 300 });
    words(414, { 300, 200 });
    // 0xFFB0 is -80 as a signed 16-bit number. get() returns unsigned values, so the table has to
    // give it in this form.
    words(430, { 0xFFB0, 80, 0xFFB0, 80, 10, 10 });
    // Six 32-bit values, 4 bytes apart, fill 442 up to 466.
    for (uint32_t i = 0; i < 6; ++i)
        fields.push_back({ 442 + i * 4, 4, std::initializer_list<uint32_t> { 2048, 3072, 4096, 6144, 10240, 13312 }.begin()[i] });
    words(466, { 800, 1, 400, 0, 801, 1, 401, 0 });
    words(482, { 3, 0x4001 });
    words(486, { 0, 0, 0, 0, 0 });
    for (const Field& f : fields)
        EXPECT_EQ(get(m, f.offset, f.width), f.value) << "offset " << f.offset;

    struct Text {
        size_t offset, width;
        const char* value;
    };
    // These fill the gaps that the numbers leave: the two 16-byte texts at 92 and 108 lie between
    // the words ending at 92 and those starting at 124.
    const Text texts[] = {
        { 10, 32, "VALTO TN-500" }, { 92, 16, "VLSPDAT1.DAT" }, { 108, 16, "VLSHEET1.EXE" },
        { 360, 6, "5" }, { 366, 6, "5;1" }, { 376, 6, "AU" }, { 382, 6, "e;e" }, { 392, 6, "1" }, { 398, 6, "1;1" },
        { 418, 6, "FD" }, { 424, 6, "0;0" },
    };
    for (const Text& t : texts)
        EXPECT_EQ(text(m, t.offset, t.width), t.value) << "offset " << t.offset;
}

TEST_F(ModelModule, Map)
{
    std::vector<uint8_t> m = resource(521, 1028);
    ASSERT_EQ(m.size(), 12u);
    // Six 16-bit values account for all 12 bytes.
    const uint32_t values[] = { 102, 102, 1, 102, 10, 102 };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(get(m, i * 2, 2), values[i]) << i;
}

// The device-settings forms: public fields at their offsets in each layout,
// then the private part, compared byte for byte with the runs it must hold.
struct ByteRun {
    size_t offset;
    // A run containing a zero byte has to be built with an explicit length, because a plain
    // literal would end at that zero.
    std::string bytes;
};

// Lays the runs over a zeroed buffer and compares all of it, so a stray non-zero byte between the
// runs fails as well. The caller must have checked the size first: with d shorter than start, the
// subtraction would wrap round to a huge length.
void expect_private(const std::vector<uint8_t>& d, size_t start, const std::vector<ByteRun>& runs)
{
    std::vector<uint8_t> expected(d.size() - start, 0);
    for (const ByteRun& r : runs) {
        // A fatal assertion here leaves this helper but not the test that called it.
        ASSERT_LE(r.offset + r.bytes.size(), expected.size());
        std::memcpy(&expected[r.offset], r.bytes.data(), r.bytes.size());
    }
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(d[start + i], expected[i]) << "private offset " << i;
}

TEST_F(ModelModule, DefaultDeviceSettings)
{
    std::vector<uint8_t> a = resource(522, 102);
    std::vector<uint8_t> w = resource(523, 102);
    // Fatal, because the loops below index both vectors without a bounds check.
    ASSERT_EQ(a.size(), 879u);
    ASSERT_EQ(w.size(), 1633u);

    EXPECT_EQ(text(a, 0, 32), "VALTO TN-500");
    std::u16string device;
    for (size_t i = 0; i < 32 && get(w, i * 2, 2); ++i)
        device.push_back(char16_t(get(w, i * 2, 2)));
    EXPECT_EQ(device, u"VALTO TN-500");
    // The name has 12 characters, so units 12 to 31 of its 32-unit field must be zero.
    for (size_t i = 12; i < 32; ++i)
        EXPECT_EQ(get(w, i * 2, 2), 0u);

    struct Field {
        const char* name;
        // The offset grows by 32 because the wide device name takes 64 bytes instead of 32: paper
        // size is at 46 in the ANSI form and at 78 in the wide one.
        size_t ansi_offset; // the wide layout adds 32
        int width;
        uint32_t ansi, wide;
    };
    // The two forms differ in the size fields alone. The wide form states a private size of 560,
    // although 1413 bytes follow its public part; the ANSI form's 731 is the real length.
    const Field fields[] = {
        { "specification version", 32, 2, 0x0401, 0x0401 }, { "driver version", 34, 2, 0x0200, 0x0200 },
        { "size", 36, 2, 148, 220 }, { "private size", 38, 2, 731, 560 }, { "fields", 40, 4, 0x0303, 0x0303 },
        { "orientation", 44, 2, 1, 1 }, { "paper size", 46, 2, 9, 9 }, { "paper length", 48, 2, 0, 0 },
        { "paper width", 50, 2, 0, 0 }, { "scale", 52, 2, 100, 100 }, { "copies", 54, 2, 1, 1 },
        { "default source", 56, 2, 263, 263 }, { "print quality", 58, 2, 300, 300 }, { "colour", 60, 2, 1, 1 },
        { "duplex", 62, 2, 1, 1 }, { "vertical resolution", 64, 2, 300, 300 }, { "truetype option", 66, 2, 0, 0 },
        { "collate", 68, 2, 0, 0 },
    };
    for (const Field& f : fields) {
        EXPECT_EQ(get(a, f.ansi_offset, f.width), f.ansi) << f.name;
        EXPECT_EQ(get(w, f.ansi_offset + 32, f.width), f.wide) << f.name;
    }
    // Form name: empty in the ANSI form, "A4 210 x 297 mm" in the wide one.
    EXPECT_EQ(text(a, 70, 32), "");
    std::u16string form;
    // The form name follows 38 bytes of fields, at 32 + 38 = 70 in the ANSI form and 64 + 38 = 102
    // in the wide one.
    for (size_t i = 0; i < 32 && get(w, 102 + i * 2, 2); ++i)
        form.push_back(char16_t(get(w, 102 + i * 2, 2)));
    EXPECT_EQ(form, u"A4 210 x 297 mm");
    // The text has 15 characters; the units after it must be zero.
    for (size_t i = 15; i < 32; ++i)
        EXPECT_EQ(get(w, 102 + i * 2, 2), 0u);
    // All later public fields are zero.
    for (size_t i = 102; i < 148; ++i)
        EXPECT_EQ(a[i], 0) << "ANSI public offset " << i;
    // The wide form name ends at 102 + 64 = 166, and the public part at 220.
    for (size_t i = 166; i < 220; ++i)
        EXPECT_EQ(w[i], 0) << "wide public offset " << i;

    // Runs found at the same private offsets in both forms. Offsets count from the end of the
    // public part, so they do not depend on its size.
    const std::vector<ByteRun> common = {
        { 0, "\x30\x02" }, { 4, std::string("\x01\x00\x02", 3) }, { 10, std::string("\x16\x00\x2C\x01\x2C\x01", 6) },
        { 20, "\x2C\x01\x01" }, { 24, "\x34\x08\x9A\x0B\x01" }, { 30, "\x34\x08\x9A\x0B" },
        { 36, std::string("\x64\x00\x64", 3) }, { 40, std::string("\x09\x00\x01", 3) },
        { 44, std::string("\x04\x00\x01", 3) }, { 60, "\x22\x01" }, { 70, "\x01\x40\x0B" },
        { 74, std::string("\x02\x00\x2C\x01\x2C\x01\x01", 7) }, { 82, std::string("\x02\x00\x03", 3) },
        { 86, "\x03" }, { 100, std::string("\x01\x00\x04", 3) }, { 116, std::string("\x01\x00\x03", 3) },
        { 132, std::string("\x01\x00\x03", 3) }, { 136, std::string("\x01\x00\x2B", 3) }, { 140, "\x01" },
        { 160, "\x01" }, { 436, "\x14" }, { 442, "\x32" }, { 544, "\x03" }, { 560, std::string("\x65\x00", 2) },
        { 566, "\x80" }, { 591, "\x02" }, { 594, "\x08" }, { 619, std::string("\x01\x00\x2C\x01", 4) },
    };
    // Each form extends its own copy of the common runs. Their order does not matter, since no two
    // runs overlap.
    std::vector<ByteRun> ansi = common;
    for (ByteRun r : std::vector<ByteRun> { { 448, "DLLName16=VLUIMOD1.DLL" }, { 562, "jpn" }, { 663, "\x02" },
                                    { 669, std::string("\x01\x00\x01", 3) }, { 709, std::string("\x09\x00\x3C", 3) },
                                    { 715, "\x01" } })
        ansi.push_back(r);
    // At 562 the wide form has A4 03, little-endian for 932, where the ANSI form has the text
    // "jpn". The runs from 1351 on lie beyond the end of the ANSI private part.
    std::vector<ByteRun> wide = common;
    for (ByteRun r : std::vector<ByteRun> { { 448, "DLLName32=VLUIMOD7.DLL" }, { 562, "\xA4\x03" },
                                    { 663, std::string("\x02\x00\x01", 3) }, { 667, "\x05\x01" },
                                    { 1351, std::string("\x01\x00\x01", 3) },
                                    { 1391, std::string("\x09\x00\x3C", 3) }, { 1397, "\x01" } })
        wide.push_back(r);
    // The private part starts right after the public one: at 148 in the ANSI form, at 220 in the
    // wide one.
    expect_private(a, 148, ansi);
    expect_private(w, 220, wide);
}

TEST_F(ModelModule, Strings)
{
    struct Case {
        UINT id;
        std::string text; // CP932
    };
    // Ids from 10000 up hold the second language's text for the id 10000 lower: 50 is "Normal" and
    // 10050 its Japanese form. Some pairs are identical, such as 7 and 10007. Japanese is given as
    // CP932 bytes, which does not depend on how this source is encoded. The version texts are
    // compared as stored, with their format marks unexpanded.
    const Case cases[] = {
        { 0, "No Assignment" },
        { 10000, "\x8E\x86\x82\xC8\x82\xB5" }, // 紙なし
        { 1, "LT 8.5 x 11 in" },
        { 7, "A4 210 x 297 mm" },
        { 21, "A3Wide 328 x 453 mm" },
        { 24, "A2 420 x 594 mm" },
        { 10024, "A2 420 x 594 mm" },
        { 10007, "A4 210 x 297 mm" },
        { 16, "Postcard 100 x 148 mm" },
        { 10016, "\xCA\xB6\xDE\xB7 100 x 148 mm" }, // ﾊｶﾞｷ
        { 10019, "A3\xC9\xCB\xDE 329 x 483 mm" }, // A3ﾉﾋﾞ
        { 10021, "A3W(\xC9\xCB\xDE) 328 x 453 mm" },
        { 10020, "\xD5\xB0\xBB\xDE\xB0\x92\xE8\x8B\x60\xBB\xB2\xBD\xDE" }, // ﾕｰｻﾞｰ定義ｻｲｽﾞ
        // Records 20 and 21 of the paper table name 22 and 23, which are absent.
        { 22, "" },
        { 23, "" },
        { 10022, "" },
        { 10023, "" },
        { 50, "Normal" },
        { 54, "Transparency" },
        { 10050, "\x95\x81\x92\xCA" }, // 普通
        { 10054, "OHP\xBC\xB0\xC4" }, // OHPｼｰﾄ
        { 101, "Lower Cassette" },
        { 109, "Lower Cassette" },
        { 110, "Manual Feed" },
        { 10110, "\x8E\xE8\x8D\xB7\x82\xB5" }, // 手差し
        { 200, "Face-down Tray" },
        { 251, "Lower Cassette" },
        { 270, "Standard Destination" },
        { 300, "VALTO JAN-8" },
        { 325, "VALTO Codabar CD Num" },
        { 10317, "VALTO J-Postal Code" },
        { 326, "" },
        { 500, "1041" },
        { 10500, "1041" },
        { 501, "Checking the Printer Status, Please wait..." },
        { 507, "Printing Error....." },
        { 10506, "\x83\x76\x83\x8A\x83\x93\x83\x5E\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5\x82\xAB\x82\xDC"
                  "\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81\x42" }, // プリンタをオープンできませんでした。
        { 8000, "Version %u.%.2ud" },
        { 18000, "Version %u.%.2ud" },
        { 8001, "" },
    };
    // An expected "" also stands for an id that is absent from the table.
    for (const Case& c : cases)
        EXPECT_EQ(string(c.id), c.text) << "string " << c.id;
}

TEST_F(ModelModule, ExportsOnlyItsEntryPoint)
{
    // Finding the entry point shows that the lookup works, which gives the null result for
    // g_module its meaning: that variable has internal linkage and so no exported name.
    EXPECT_NE(GetProcAddress(module, "DllEntryPoint"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "g_module"), nullptr);
}

} // namespace
