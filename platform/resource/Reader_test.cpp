// The byte readers on fixtures built here: .res headers and DIALOGEX
// templates, and damaged variants of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vl/resfile.h"

namespace {

// Builds little-endian fixtures in memory and runs parse_res, find_res and parse_dialog_template
// on them. Out appends to one growing vector: the wider writers go through u8, low byte first, and
// align pads relative to the start of that vector. Both parsers are also run on prefixes of good
// input, because a template or entry that was cut short must be refused and not half read.
struct Out {
    std::vector<uint8_t> b;
    void u8(unsigned v) { b.push_back(uint8_t(v)); }
    void u16(unsigned v)
    {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void text(const std::u16string& s)
    {
        for (char16_t c : s)
            u16(c);
        u16(0);
    }
    void align()
    {
        while (b.size() % 4)
            u8(0);
    }
};

// One .res entry with a string type name and an ordinal name.
std::vector<uint8_t> res_with_named_type()
{
    Out o;
    // An empty 32-byte entry comes first: no data, header size 32, and ordinal 0 as type and name.
    // Written as a 32-bit value, 0x0000FFFF gives the ordinal marker and then the ordinal 0.
    for (uint32_t v : { 0u, 32u, 0xFFFFu, 0xFFFFu, 0u, 0u, 0u, 0u })
        v == 0xFFFFu ? o.u32(0x0000FFFF) : o.u32(v);
    // The header goes into its own buffer because its size must be written before it. It lands at
    // offset 40, a multiple of 4, so padding counted from its own start is still right.
    Out h;
    h.text(u"PAPER");
    h.u16(0xFFFF);
    h.u16(3);
    h.align();
    h.u32(0);
    h.u16(0x30);
    h.u16(0x0411);
    h.u32(0);
    h.u32(0);
    o.u32(3); // data size
    // The 8 counts the two size words themselves: 8 + 32 = 40.
    o.u32(uint32_t(8 + h.b.size()));
    o.b.insert(o.b.end(), h.b.begin(), h.b.end());
    o.u8('a');
    o.u8('b');
    o.u8('c');
    o.align();
    return o.b;
}

TEST(ResFile, NamedTypesAndLanguages)
{
    std::vector<uint8_t> res = res_with_named_type();
    std::vector<vl::ResEntry> entries;
    ASSERT_TRUE(vl::parse_res(res.data(), res.size(), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type.text, u"PAPER");
    EXPECT_EQ(entries[0].language, 0x0411);
    EXPECT_EQ(entries[0].size, 3u);
    EXPECT_NE(vl::find_res(entries, vl::res_name_from_arg("paper"), vl::res_name_from_arg("#3")), nullptr);
    // An explicit language has no fallback: 0x0409 does not match the stored 0x0411.
    EXPECT_EQ(vl::find_res(entries, vl::res_name_from_arg("paper"), vl::res_name_from_arg("#3"), 0x0409), nullptr);
}

TEST(ResFile, EveryTruncationIsRefusedWhole)
{
    // The fixture has 76 bytes: 32 of empty entry, 40 of header, 3 of data, 1 of padding. A cut at
    // 32 leaves a valid file and a cut at 75 loses only padding, so the loop runs from 33 to 74.
    std::vector<uint8_t> res = res_with_named_type();
    // Cutting inside the last entry's header or data: nothing is returned.
    for (size_t cut = 33; cut < res.size() - 1; ++cut) {
        std::vector<vl::ResEntry> entries;
        EXPECT_FALSE(vl::parse_res(res.data(), cut, entries)) << cut;
        EXPECT_TRUE(entries.empty());
    }
}

TEST(Dialog, ExtendedTemplateWithItems)
{
    Out o;
    o.u16(1);
    o.u16(0xFFFF);
    o.u32(77); // help id
    o.u32(0x200); // ex style
    o.u32(0x80C80040); // style with DS_SETFONT
    o.u16(1);
    for (int v : { 1, 2, 300, 200 })
        o.u16(unsigned(v));
    o.u16(0); // menu
    o.u16(0); // class
    o.text(u"Title");
    o.u16(9);
    o.u16(400);
    o.u8(1);
    o.u8(128);
    o.text(u"Face");
    // The text ends at byte 58; the item starts on the next 4-byte boundary, 60.
    o.align();
    o.u32(5);
    o.u32(0);
    o.u32(0x50010000);
    for (int v : { -3, 4, 50, 14 })
        o.u16(unsigned(v) & 0xFFFF);
    // Too large for 16 bits, so the id must be read as 32.
    o.u32(70000);
    o.text(u"MyClass");
    o.u16(0xFFFF);
    o.u16(621);
    o.u16(2);
    o.u8(0xAA);
    o.u8(0xBB);
    vl::DialogTemplate d;
    ASSERT_TRUE(vl::parse_dialog_template(o.b.data(), o.b.size(), d));
    EXPECT_TRUE(d.extended);
    EXPECT_EQ(d.help_id, 77u);
    EXPECT_EQ(d.weight, 400);
    EXPECT_EQ(d.italic, 1);
    EXPECT_EQ(d.charset, 128);
    EXPECT_EQ(d.font_face, u"Face");
    ASSERT_EQ(d.items.size(), 1u);
    EXPECT_EQ(d.items[0].x, -3);
    EXPECT_EQ(d.items[0].id, 70000u);
    EXPECT_EQ(d.items[0].window_class.text, u"MyClass");
    EXPECT_EQ(d.items[0].text.ordinal, 621);
    EXPECT_EQ(d.items[0].creation_data, (std::vector<uint8_t> { 0xAA, 0xBB }));
    for (size_t cut = 0; cut < o.b.size(); ++cut)
        EXPECT_FALSE(vl::parse_dialog_template(o.b.data(), cut, d)) << cut;
}

} // namespace
