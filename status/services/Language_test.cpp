// Language selection: the entry chosen for the user's language, the
// fall-backs by resource library, the remembered section, a long list, and
// CommonKey.
#include "ServicesTestSupport.h"

#include <unistd.h>

#include "core/Profile.h"
#include "vl/files.h"
#include "vl/spool.h"

namespace {

// Checks language selection from the bottom up: the two parsers and the entry ranking on plain
// values, then the whole selection against a profile file and library files written by each test.
// Those fixture tests share the global LanguageSection, so a test that wants a second search must
// clear it first. The expected names hold only while the user's default language is Japanese.
TEST(ParseHexId, DigitsOfTheWholeTextOthersSkipped)
{
    struct Case {
        const char* text;
        uint16_t value;
    } cases[] = { { "09", 9 }, { "0x09", 9 }, { "9", 9 }, { "0x11", 0x11 }, { "11", 0x11 }, { "1-1", 0x11 }, { "", 0 },
        { "zz", 0 }, { "aF", 0xAF }, { "12345", 0x2345 }, { " 4 ", 4 }, { "FFFF1", 0xFFF1 } };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHexId(c.text), c.value) << c.text;
}

TEST(ParseLanguageEntry, CutAtEqualsAndTheNextTwoCommas)
{
    LanguageEntry e = parse_language_entry("Japanese=11,1,ignored,more");
    EXPECT_EQ(e.name, "Japanese");
    EXPECT_EQ(e.primary, 0x11);
    EXPECT_EQ(e.sublanguage, 1);
    e = parse_language_entry("NoNumbers");
    EXPECT_EQ(e.name, "NoNumbers");
    EXPECT_EQ(e.primary, 0);
    EXPECT_EQ(e.sublanguage, 0);
    e = parse_language_entry("English=09");
    EXPECT_EQ(e.primary, 9);
    EXPECT_EQ(e.sublanguage, 0);
}

TEST(ChooseLanguageEntry, ExactThenSamePrimaryThenEnglishThenFirst)
{
    auto list = [](std::initializer_list<uint16_t> ids) {
        std::vector<LanguageEntry> entries;
        for (uint16_t id : ids)
            entries.push_back({ "L" + std::to_string(entries.size()), uint16_t(id & 0x3FF), uint16_t(id >> 10) });
        return entries;
    };
    struct Case {
        uint16_t user;
        std::vector<LanguageEntry> entries;
        size_t chosen;
    } cases[] = {
        { 0x0411, list({ 0x0409, 0x0411, 0x0811 }), 1 },
        { 0x0811, list({ 0x0409, 0x0411 }), 1 },
        { 0x0407, list({ 0x0411, 0x0809, 0x0409 }), 1 },
        { 0x0407, list({ 0x0411, 0x040C }), 0 },
        { 0x0809, list({ 0x0411, 0x0409, 0x0809 }), 2 },
        { 0x0C09, list({ 0x0411, 0x0409, 0x0809 }), 1 }, // same primary twice: the first
        { 0x0411, list({}), 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_language_entry(c.entries, c.user), c.chosen) << std::hex << c.user;
}

class LanguageTest : public ServicesTest {
protected:
    std::string select_section(int expected_code = 0)
    {
        char name[260] = {};
        uint32_t size = sizeof name;
        EXPECT_EQ(SelectLanguageSection(name, &size, m_profile.c_str()), expected_code);
        return name;
    }
    static constexpr const char* kThreeLanguages = "[Language]\n"
                                                   "English=09,1\n"
                                                   "Japanese=11,1\n"
                                                   "German=07,1\n"
                                                   "[English]\nResDll=en.dll\nWVV001=en.wav\n"
                                                   "[Japanese]\nResDll=ja.dll\nWVV001=ja.wav\n"
                                                   "[German]\nResDll=de.dll\nWVV001=de.wav\n";
};

TEST_F(LanguageTest, TheUsersLanguageWhenItsLibraryIsPresent)
{
    write_profile(kThreeLanguages);
    touch("ja.dll");
    touch("en.dll");
    EXPECT_EQ(select_section(), "Japanese");
    EXPECT_EQ(LanguageSection, "Japanese");
}

TEST_F(LanguageTest, FallsBackToUsEnglishThenToTheFirstListedLibrary)
{
    write_profile(kThreeLanguages);
    touch("en.dll");
    EXPECT_EQ(select_section(), "English");
    LanguageSection.clear();
    std::filesystem::remove(m_install + "/en.dll");
    touch("de.dll");
    EXPECT_EQ(select_section(), "German");
    LanguageSection.clear();
    std::filesystem::remove(m_install + "/de.dll");
    EXPECT_EQ(select_section(), "");
    EXPECT_EQ(LanguageSection, "") << "an empty choice is not remembered";
}

TEST_F(LanguageTest, TheChoiceIsRememberedWhateverFileLaterCallersName)
{
    write_profile(kThreeLanguages);
    touch("ja.dll");
    EXPECT_EQ(select_section(), "Japanese");
    char name[260] = {};
    uint32_t size = sizeof name;
    EXPECT_EQ(SelectLanguageSection(name, &size, "/nowhere/other.ini"), 0);
    EXPECT_STREQ(name, "Japanese");
    // A small buffer gets the remembered name cut to fit.
    char small[4] = {};
    size = sizeof small;
    EXPECT_EQ(SelectLanguageSection(small, &size, m_profile.c_str()), 0);
    EXPECT_STREQ(small, "Jap");
}

TEST_F(LanguageTest, ANameThatDoesNotFitGivesMinus4AndTheSizeNeeded)
{
    write_profile(kThreeLanguages);
    touch("ja.dll");
    char name[5] = {};
    uint32_t size = sizeof name;
    EXPECT_EQ(SelectLanguageSection(name, &size, m_profile.c_str()), -4);
    EXPECT_EQ(size, 9u);
    EXPECT_TRUE(LanguageSection.empty());
}

TEST_F(LanguageTest, ALanguageSectionLongerThan260BytesIsReadWhole)
{
    std::string text = "[Language]\n";
    for (int i = 0; i < 40; ++i)
        text += "Filler" + std::to_string(i) + "=0C,1\n"; // French, about 500 bytes in all
    text += "Japanese=11,1\n";
    text += "[Japanese]\nResDll=ja.dll\n";
    write_profile(text);
    touch("ja.dll");
    std::vector<LanguageEntry> entries;
    ASSERT_TRUE(read_language_list(m_profile.c_str(), entries));
    ASSERT_EQ(entries.size(), 41u);
    EXPECT_EQ(entries.back().name, "Japanese");
    EXPECT_EQ(select_section(), "Japanese");
}

TEST_F(LanguageTest, NoLanguageSectionChoosesNothingAndReadersFallBack)
{
    write_profile("[TN-500]\nBMPDLL=\"bmp.dll\"\n");
    EXPECT_EQ(select_section(), "");
    char out[260] = {};
    uint32_t size = sizeof out;
    EXPECT_EQ(ReadLanguageString("TSF002", out, &size, m_profile.c_str()), -1);
    EXPECT_EQ(ReadLanguageInt("TSS002", 7, m_profile.c_str()), 7);
}

TEST_F(LanguageTest, ReadersUseTheChosenSection)
{
    write_profile("[Language]\nJapanese=11,1\n[Japanese]\nResDll=ja.dll\nTSS002=1\nTSF002=paper.htm\nEmpty=\n");
    touch("ja.dll");
    char out[260] = {};
    uint32_t size = sizeof out;
    EXPECT_EQ(ReadLanguageString("TSF002", out, &size, m_profile.c_str()), 0);
    EXPECT_STREQ(out, "paper.htm");
    EXPECT_EQ(ReadLanguageString("Empty", out, &size, m_profile.c_str()), -1);
    EXPECT_EQ(ReadLanguageString("Missing", out, &size, m_profile.c_str()), -1);
    EXPECT_EQ(ReadLanguageInt("TSS002", 0, m_profile.c_str()), 1);
    EXPECT_EQ(ReadLanguageInt("TSS003", 5, m_profile.c_str()), 5);
}

TEST_F(LanguageTest, ProfileSettingsInLanguageModeReadsTheChosenSection)
{
    write_profile(kThreeLanguages);
    touch("ja.dll");
    install_language_chooser();
    ProfileSettings settings(kModel, 1);
    ASSERT_TRUE(settings.is_valid());
    EXPECT_EQ(settings.section(), "Japanese");
    EXPECT_EQ(settings.ReadText("WVV001", "", 256), "ja.wav");
}

TEST_F(LanguageTest, MissingInstallPathLooksInTheCurrentFolder)
{
    set_install_path(nullptr);
    std::string here = m_root.path() + "/here";
    std::filesystem::create_directories(here);
    std::ofstream(here + "/res.dll") << "x";
    char previous[4096] = {};
    ASSERT_TRUE(::getcwd(previous, sizeof previous));
    ASSERT_EQ(::chdir(here.c_str()), 0);
    EXPECT_EQ(ResourceLibraryExists("res.dll"), 1);
    EXPECT_EQ(ResourceLibraryExists("none.dll"), 0);
    EXPECT_EQ(ResourceLibraryExists(""), 0);
    ASSERT_EQ(::chdir(previous), 0);
    CommonKey = "software\\VALTO\\WCH3\\Driver\\Nobody";
    EXPECT_EQ(ResourceLibraryExists("res.dll"), 0) << "no driver key: nothing is usable";
}

// "InstallPath" is read with up to 256 characters: a folder of exactly 256
// is taken whole.
TEST_F(LanguageTest, AnInstallPathOf256CharactersIsReadWhole)
{
    std::string folder = folder_of_length(256);
    std::ofstream(folder + "/res.dll") << "x";
    set_install_path(folder.c_str());
    EXPECT_EQ(read_install_folder("."), folder);
    EXPECT_EQ(ResourceLibraryExists("res.dll"), 1);
}

TEST_F(LanguageTest, CommonKeyFromThePrintersDriver)
{
    vl::PrinterSetup setup;
    setup.name = "Office TN";
    setup.driver = "VALTO TN-500";
    setup.port = "NUL:";
    // The printer has to exist before BuildCommonKey can open it; its name and driver differ, so
    // the key shows which of the two was used.
    ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
    EXPECT_EQ(BuildCommonKey("Office TN"), "software\\VALTO\\WCH3\\Driver\\VALTO TN-500");
    EXPECT_EQ(BuildCommonKey("No Such Printer"), "");
}

} // namespace
