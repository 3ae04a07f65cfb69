// Notification sounds: which names play from the install folder, the number
// range, the missing install path, and one sound per category change while
// printing.
#include "ServicesTestSupport.h"

#include "services/SoundList.h"
#include "vl/sound.h"
#include "vl/window.h"

namespace {

class SoundListTest : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        install_language_chooser();
        vl::set_sound_sink([this](const vl::SoundRequest& r) {
            m_played.push_back(r);
            return TRUE;
        });
        write_profile("[Language]\nJapanese=11,1\n[Japanese]\nResDll=ja.dll\nWVV005=alarm.WAV\nWVV006=tune.mid\n"
                      "WVV007=gone.wav\nWVV999=last.wav\nWVV000=zero.wav\n");
        touch("ja.dll");
        write_wave("alarm.WAV");
        write_wave("last.wav");
        write_wave("zero.wav");
        std::ofstream(m_install + "/tune.mid") << "MThd";
    }
    void TearDown() override
    {
        vl::set_sound_sink(nullptr);
        ServicesTest::TearDown();
    }
    void write_wave(const std::string& name)
    {
        const unsigned char wave[]
            = { 'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x40,
                  0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 'd', 'a', 't', 'a', 4, 0, 0, 0, 128, 128, 128, 128 };
        std::ofstream(m_install + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(wave), sizeof wave);
    }
    std::vector<vl::SoundRequest> m_played;
};

TEST_F(SoundListTest, PlaysWaveNamesFromTheInstallFolderWithTheFlags)
{
    SoundList list(kModel);
    ASSERT_TRUE(list.IsUsable());
    EXPECT_TRUE(list.PlaySoundNumber(5));
    ASSERT_EQ(m_played.size(), 1u);
    // The name keeps the case the profile gives it; only the check of the ending ignores case.
    EXPECT_EQ(m_played[0].sound, m_install + "\\alarm.WAV");
    EXPECT_EQ(m_played[0].flags, 0x22003u);
    EXPECT_TRUE(list.PlaySoundNumber(999));
    EXPECT_EQ(m_played.back().sound, m_install + "\\last.wav");
}

TEST_F(SoundListTest, NothingPlaysOutsideTheRangeForOtherFilesOrEmptyNames)
{
    SoundList list(kModel);
    for (int number : { 6, 7, 1000, -1, 0, 1, 998 })
        EXPECT_FALSE(list.PlaySoundNumber(number)) << number;
    EXPECT_TRUE(list.file_name(0).empty()) << "element 0 is always empty";
    EXPECT_TRUE(m_played.empty());
}

TEST_F(SoundListTest, MissingInstallPathMakesTheListUnusable)
{
    set_install_path(nullptr);
    SoundList list(kModel);
    EXPECT_FALSE(list.IsUsable());
    EXPECT_FALSE(list.PlaySoundNumber(5));
    EXPECT_TRUE(m_played.empty());
}

// The install folder and the file names are read with up to 256 characters.
TEST_F(SoundListTest, NamesAndInstallPathOf256CharactersAreReadWhole)
{
    std::string folder = folder_of_length(256);
    std::ofstream(folder + "/ja.dll") << "x";
    set_install_path(folder.c_str());
    std::string name = std::string(252, 'w') + ".wav";
    write_profile("[Language]\nJapanese=11,1\n[Japanese]\nResDll=ja.dll\nWVV005=" + name + "\n");
    SoundList list(kModel);
    EXPECT_EQ(list.install_folder(), folder);
    EXPECT_EQ(list.file_name(5), name);
}

TEST_F(SoundListTest, NoLanguageSectionLeavesEveryNameEmpty)
{
    write_profile("[TN-500]\nWVV005=alarm.WAV\n");
    SoundList list(kModel);
    EXPECT_TRUE(list.IsUsable());
    EXPECT_TRUE(list.file_name(5).empty());
    EXPECT_FALSE(list.PlaySoundNumber(5));
}

TEST_F(SoundListTest, EmptyCommonKeyIsReportedAndLeavesNoInstallFolder)
{
    CommonKey.clear();
    std::vector<vl::MessageBoxCall> boxes;
    vl::clear_message_box_calls();
    // Answers the box at once, so the constructor can go on without a user.
    vl::set_message_box_responder([](const vl::MessageBoxCall&) { return IDOK; });
    SoundList list(kModel);
    vl::set_message_box_responder(nullptr);
    auto calls = vl::message_box_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "CommonKeyが取得できない！");
    EXPECT_EQ(calls[0].flags, UINT(MB_OK));
    // The message does not end the constructor; it continues with an empty key, finds no folder
    // and leaves the list unusable.
    EXPECT_FALSE(list.IsUsable());
}

TEST_F(SoundListTest, OneSoundPerCategoryChangeWhilePrinting)
{
    SoundList list(kModel);
    SoundNotifier notifier;
    struct Step {
        bool printing;
        int category;
        bool sound_flag;
        size_t played_after;
    } steps[] = {
        { true, 5, true, 1 }, // first category while printing
        { true, 5, true, 1 }, // the same category: no new sound
        { true, 999, false, 1 }, // another category without the sound flag: none, but it is recorded
        { true, 5, true, 2 }, // back to 5: sounds
        { false, 5, true, 2 }, // printing stopped
        { true, 5, true, 3 }, // printing again: the first category sounds again
        { true, 6, true, 3 }, // a .mid name plays nothing
    };
    int index = 0;
    for (const Step& s : steps) {
        notifier.on_status_display(&list, s.printing, s.category, s.sound_flag);
        EXPECT_EQ(m_played.size(), s.played_after) << "step " << index++;
    }
    EXPECT_EQ(notifier.last_category(), 6);
    notifier.on_status_display(nullptr, true, 5, true);
    EXPECT_EQ(notifier.last_category(), -1) << "no list: forgotten";
}

TEST_F(SoundListTest, StopAllSoundsPurges)
{
    StopAllSounds();
    ASSERT_EQ(m_played.size(), 1u);
    // The null name of the purge call reaches the sink as an empty string.
    EXPECT_TRUE(m_played[0].sound.empty());
    EXPECT_EQ(m_played[0].flags, DWORD(SND_PURGE));
}

} // namespace
