/*
 * Checks the code page 932 conversions and case folding on text that mixes one-byte and two-byte
 * characters, on malformed input, and through the Windows-style calls, where a size query comes
 * before the real conversion.
 */
#include <gtest/gtest.h>

#include "vl/core.h"

TEST(Cp932, RoundTripsJapaneseText)
{
    std::string utf8 = "用紙トレイ 枚 ｶｾｯﾄ";
    std::string sjis = vl::utf8_to_cp932(utf8);
    // Counted from the end: two bytes for the character, one for the space and four for the
    // half-width katakana make 7.
    EXPECT_EQ((unsigned char)sjis[sjis.size() - 7], 0x96); // 枚 = 0x96 0x87 sits before " ｶｾｯﾄ"
    EXPECT_EQ(vl::cp932_to_utf8(sjis), utf8);
    EXPECT_EQ(vl::utf16_to_cp932(vl::cp932_to_utf16(sjis)), sjis);
}

TEST(Cp932, InvalidBytesBecomeReplacementsInsteadOfFailing)
{
    // The literal is split because B is a hex digit and would otherwise join the escape before it.
    std::string bad = "A\x81" "B\xFF";
    std::string out = vl::cp932_to_utf8(bad);
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.front(), 'A');
}

TEST(Cp932, FoldCaseLeavesDoubleByteCharactersAlone)
{
    // 0x83 0x61 is a katakana whose second byte is 'a'.
    EXPECT_EQ(vl::fold_case("ab\x83" "a"), "AB\x83" "a");
    EXPECT_TRUE(vl::equal_no_case("Prn", "pRN"));
    EXPECT_FALSE(vl::equal_no_case("\x83" "a", "\x83" "A"));
}

TEST(Cp932, WideConversionsReportNeededSize)
{
    const char* text = "\x95\x5C"; // 表
    int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    // The two bytes make one unit, and the terminator is the second.
    EXPECT_EQ(needed, 2);
    WCHAR wide[4] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 4), 2);
    EXPECT_EQ(wide[0], 0x8868);
    char back[8] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, back, 8, nullptr, nullptr), 3);
    EXPECT_STREQ(back, text);
}
