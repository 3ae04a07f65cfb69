// The profile reader's matching rules over a file's text.
#include <gtest/gtest.h>

#include <string>

#include "core/Profile.h"

namespace {

struct Found {
    int result;
    std::string value;
};

// The value starts empty for each lookup, so nothing carries over from an earlier case.
Found find(const std::string& text, const char* section, const char* key, ProfileEntry kind)
{
    Found found { 0, {} };
    found.result = find_profile_entry(text, section, key, kind, found.value);
    return found;
}

} // namespace

TEST(ProfileText, IntegerEntries)
{
    // The sections and keys are near misses of each other: [TN-500X] stands before [TN-500], and
    // MaxC is a prefix of MaxCaset, so a plain prefix comparison would pick the wrong line.
    const std::string text = "[Other]\nMaxCaset=9\n"
                             "[TN-500X]\nMaxCaset=8\n"
                             "[TN-500]\n"
                             "MaxCaset = 3\n"
                             "MaxC=1\n"
                             "MaxCaset=3 ; trailing words\n"
                             "MaxIC=-12abc\n"
                             "SlipMax=\n"
                             "Space= 5\n"
                             "[Next]\nPaperNearEnd=4\n";
    struct Case {
        const char* section;
        const char* key;
        int result;
        const char* value;
    } cases[] = {
        { "TN-500", "MaxCaset", 0, "3" },     // "MaxCaset = 3" is not this key
        { "TN-500", "MaxC", 0, "1" },
        { "TN-500", "MaxIC", 0, "-12abc" },
        { "TN-500", "SlipMax", 0, "" },
        { "TN-500", "Space", 0, "" },
        { "TN-500", "PaperNearEnd", -1, "" }, // belongs to the next section
        { "TN-500", "Max", -1, "" },
        { "TN-500", "maxcaset", -1, "" },     // exact comparison
        { "TN-500X", "MaxCaset", 0, "8" },
        { "TN-50", "MaxCaset", 1, "" },       // "[TN-500]" is not section TN-50
        { "tn-500", "MaxCaset", 1, "" },
        { "Missing", "MaxCaset", 1, "" },
    };
    for (const Case& c : cases) {
        Found found = find(text, c.section, c.key, ProfileEntry::Integer);
        EXPECT_EQ(found.result, c.result) << c.section << " " << c.key;
        // The value is compared only for found entries, because a failed lookup gives no value to
        // rely on.
        if (c.result == 0) {
            EXPECT_EQ(found.value, c.value) << c.section << " " << c.key;
        }
    }
    EXPECT_TRUE(profile_has_section(text, "TN-500"));
    EXPECT_TRUE(profile_has_section(text, "TN-500X"));
    // In "[TN-500]" the character after "TN-5" is 0, not the closing bracket, so the shorter name
    // must not match.
    EXPECT_FALSE(profile_has_section(text, "TN-5"));
}

TEST(ProfileText, TextEntries)
{
    // Open stops at its line end before a second quote, and Late has its quotes only on the
    // following line, so both fail. BMPDLL shows that text before the first quote and after the
    // second is dropped, and Empty that two adjacent quotes are a valid entry.
    const std::string text = "[M]\n"
                             "VLWVER=\"1.20 \xE3\x83\x90\"\n"
                             "BMPDLL=  prefix \"a b\" after\n"
                             "Open=\"no end\n"
                             "None=text\n"
                             "Empty=\"\"\n"
                             "Late=x\n\"quoted on the next line\"\n";
    struct Case {
        const char* key;
        int result;
        const char* value;
    } cases[] = {
        { "VLWVER", 0, "1.20 \xE3\x83\x90" }, { "BMPDLL", 0, "a b" }, { "Open", -1, "" },
        { "None", -1, "" },                     { "Empty", 0, "" },     { "Late", -1, "" },
    };
    for (const Case& c : cases) {
        Found found = find(text, "M", c.key, ProfileEntry::Text);
        EXPECT_EQ(found.result, c.result) << c.key;
        if (c.result == 0) {
            EXPECT_EQ(found.value, c.value) << c.key;
        }
    }
}

TEST(ProfileText, LongLinesGoOnAsTheNextLine)
{
    // A 400-character line is read as a 309-character line and a line of
    // the rest; the rest starting with "[" ends the section.
    std::string filler(309, 'x');
    // The filler fills one line of 309 characters exactly, so "Key=7" starts the next line and is
    // matched as a key.
    std::string text = "[S]\n" + filler + "Key=7\n" + "Other=1\n";
    EXPECT_EQ(find(text, "S", "Key", ProfileEntry::Integer).value, "7");
    std::string ends = "[S]\n" + filler + "[T]\nOther=1\n";
    // The piece "[T]" after the filler counts as a header: Other is then missing from S and found
    // in T.
    EXPECT_EQ(find(ends, "S", "Other", ProfileEntry::Integer).result, -1);
    EXPECT_EQ(find(ends, "T", "Other", ProfileEntry::Integer).value, "1");

    // A value is at most 259 characters; a text line of 400 is cut at 309.
    std::string digits(300, '1');
    // The whole line has 303 characters with its newline and is not split, so only the value limit
    // shortens the 300 digits to 259.
    EXPECT_EQ(find("[S]\nN=" + digits + "\n", "S", "N", ProfileEntry::Integer).value.size(), 259u);
    std::string long_text = "[S]\nT=\"" + std::string(390, 'a') + "\"\n";
    // The first piece holds the key, the opening quote and 306 letters. The closing quote falls
    // into the next piece, so the entry is unreadable.
    EXPECT_EQ(find(long_text, "S", "T", ProfileEntry::Text).result, -1);
    std::string fits = "[S]\nT=\"" + std::string(280, 'a') + "\"\n";
    // This line has 285 characters and keeps both quotes, so the text is found and its 280 letters
    // are cut to 259.
    EXPECT_EQ(find(fits, "S", "T", ProfileEntry::Text).value.size(), 259u);
}

TEST(ProfileText, JunkAndMissingNewline)
{
    // The last line needs no newline; it ends with the text.
    EXPECT_EQ(find("[S]\nKey=5", "S", "Key", ProfileEntry::Integer).value, "5");
    // A header with nothing after it gives -1, since the section exists, while an empty text gives
    // 1.
    EXPECT_EQ(find("[S]", "S", "Key", ProfileEntry::Integer).result, -1);
    EXPECT_EQ(find("", "S", "Key", ProfileEntry::Integer).result, 1);
    // The explicit length of 20 keeps the zero bytes in the string. Two junk bytes stand before
    // "[S]", so that line is no header and the section is missing.
    std::string junk("\x00\xFF[S]\n\x00Key=1\nKey=\x01\x02\n", 20);
    EXPECT_EQ(find(junk, "S", "Key", ProfileEntry::Integer).result, 1);
    // A zero byte inside a line does not end the text, so the key on the line after it is still
    // reached.
    std::string with_nul("[S]\nA\0B=1\nKey=2\n", 16);
    EXPECT_EQ(find(with_nul, "S", "Key", ProfileEntry::Integer).value, "2");
    EXPECT_EQ(find("[S]\nKey=\"x", "S", "Key", ProfileEntry::Text).result, -1);
}
