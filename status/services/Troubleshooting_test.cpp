// Troubleshooting help: the help button for each combination of TSS, TSF,
// the file and the .HTM key; what the button opens; and the help pages
// dialog's pages, buttons, default button, focus and frames.
#include "ServicesTestSupport.h"

#include <optional>

#include "services/HelpPagesDialog.h"
#include "services/Troubleshooting.h"
#include "vl/resource.h"
#include "vl/shell.h"
#include "vl/window.h"
#include "vl/winstyles.h"

namespace {

// A window with the help button and its static, for the help to serve; the
// help is made from what is set here when first used, and the help pages it
// would run are recorded instead.
class TestWindow {
public:
    TestWindow()
    {
        m_hwnd = CreateWindowExA(
            0, "STATIC", "status", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
        for (int id : { Troubleshooting::kHelpButton, Troubleshooting::kHelpStatic })
            CreateWindowExA(0, id == Troubleshooting::kHelpButton ? "BUTTON" : "STATIC", "?", WS_CHILD, 0, 0, 20, 20,
                m_hwnd, reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
    }
    ~TestWindow() { DestroyWindow(m_hwnd); }
    bool visible(int id) const { return IsWindowVisible(GetDlgItem(m_hwnd, id)); }

    Troubleshooting& help()
    {
        if (!m_help) {
            TroubleshootingHost host;
            host.window = m_hwnd;
            host.profile_path = m_profile_path;
            host.profile_section = m_profile_section;
            host.html_help = m_html_help;
            host.run_help_pages = [this](HRSRC resource, HMODULE library) {
                m_dialogs_run.push_back(resource);
                m_libraries.push_back(library);
            };
            m_help.emplace(std::move(host));
        }
        return *m_help;
    }

    HWND m_hwnd;
    std::string m_profile_path;
    std::string m_profile_section;
    bool m_html_help = false;
    std::vector<HRSRC> m_dialogs_run;
    std::vector<HMODULE> m_libraries;

private:
    std::optional<Troubleshooting> m_help;
};

class TroubleshootingTest : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        vl::set_shell_sink([this](const vl::ShellOpen& o) {
            m_opened.push_back(o);
            return true;
        });
    }
    void TearDown() override
    {
        vl::set_shell_sink(nullptr);
        vl::set_idle_hook(nullptr);
        ServicesTest::TearDown();
    }
    void write_topics(const std::string& topic_lines)
    {
        write_profile("[Language]\nJapanese=11,1\n[Japanese]\nResDll=ja.dll\n" + topic_lines
            + "[TN-500]\nBMPDLL=\"nothing.dll\"\n");
        touch("ja.dll");
    }
    std::vector<vl::ShellOpen> m_opened;
};

TEST_F(TroubleshootingTest, HelpButtonForEachCombination)
{
    struct Case {
        const char* lines;
        bool file_present;
        bool htm_key;
        int topic;
        bool shown;
        bool by_file; // else by resource when shown
    } cases[] = {
        { "TSS002=1\nTSF002=paper.htm\n", true, true, 2, true, true },
        { "TSS002=1\nTSF002=paper.htm\n", true, false, 2, true, false }, // no .HTM: resource 11012 decides
        { "TSS002=1\nTSF002=paper.htm\n", false, true, 2, true, false }, // file missing: the resource
        { "TSS002=1\n", true, true, 2, true, false }, // no TSF: the resource
        { "TSS003=1\nTSF003=paper.htm\n", false, true, 3, false, false }, // neither file nor 11013
        { "TSS003=1\nTSF003=paper.htm\n", true, true, 3, true, true }, // the file alone is enough
        { "TSS003=1\nTSF003=paper.htm\n", true, false, 3, false, false }, // file, but no .HTM and no 11013
        { "TSS002=2\nTSF002=paper.htm\n", true, true, 2, false, false },
        { "TSF002=paper.htm\n", true, true, 2, false, false },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        LanguageSection.clear();
        write_topics(c.lines);
        std::filesystem::remove(m_install + "/paper.htm");
        if (c.file_present)
            touch("paper.htm");
        if (c.htm_key)
            Registry(HKEY_CLASSES_ROOT, ".HTM", true);
        else
            Registry(HKEY_CLASSES_ROOT, "", false).DeleteSubkey(".HTM");
        TestWindow window;
        window.m_profile_path = m_profile;
        window.m_profile_section = kModel;
        window.m_html_help = Troubleshooting::html_help_registered();
        EXPECT_EQ(window.m_html_help, c.htm_key);
        // Shown first, so that hiding is seen too.
        ShowWindow(GetDlgItem(window.m_hwnd, 215), SW_SHOW);
        ShowWindow(GetDlgItem(window.m_hwnd, 241), SW_SHOW);
        window.help().PrepareTroubleshooting(c.topic);
        EXPECT_EQ(window.visible(215), c.shown);
        EXPECT_EQ(window.visible(241), c.shown);
        EXPECT_EQ(!window.help().troubleshooting_file().empty(), c.shown && c.by_file);
        EXPECT_EQ(window.help().troubleshooting_resource() != nullptr, c.shown && !c.by_file);

        m_opened.clear();
        window.help().on_help_button();
        if (c.shown && c.by_file) {
            ASSERT_EQ(m_opened.size(), 1u);
            EXPECT_EQ(m_opened[0].host_path, vl::host_path(m_install + "\\paper.htm"));
            EXPECT_EQ(m_opened[0].owner, window.m_hwnd);
            EXPECT_TRUE(window.m_dialogs_run.empty());
        } else if (c.shown) {
            EXPECT_TRUE(m_opened.empty());
            ASSERT_EQ(window.m_dialogs_run.size(), 1u);
            EXPECT_EQ(window.m_dialogs_run[0], window.help().troubleshooting_resource());
            EXPECT_EQ(window.m_libraries[0], nullptr) << "BMPDLL names a library that does not exist";
        } else {
            EXPECT_TRUE(m_opened.empty());
            EXPECT_TRUE(window.m_dialogs_run.empty());
        }
    }
}

TEST_F(TroubleshootingTest, AnInstallPathOf256CharactersIsReadWhole)
{
    std::string folder = folder_of_length(256);
    std::ofstream(folder + "/paper.htm") << "<html></html>";
    set_install_path(folder.c_str());
    write_topics("TSS002=1\nTSF002=paper.htm\n");
    LanguageSection = "Japanese";
    TestWindow window;
    window.m_profile_path = m_profile;
    EXPECT_EQ(window.help().FindTroubleshootingFile(2), folder + "\\paper.htm");
}

TEST_F(TroubleshootingTest, FindTroubleshootingFileUsesTheCurrentFolderWithoutInstallPath)
{
    write_topics("TSS001=1\nTSF001=jam.htm\n");
    LanguageSection = "Japanese"; // chosen while the install folder was known
    set_install_path("");
    TestWindow window;
    window.m_profile_path = m_profile;
    EXPECT_EQ(window.help().FindTroubleshootingFile(1), "");
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(m_root.path());
    std::ofstream("jam.htm") << "x"; // the current folder
    EXPECT_EQ(window.help().FindTroubleshootingFile(1), ".\\\\jam.htm");
    std::filesystem::current_path(previous);
}

// The help pages dialog, run for real on resource 11012 of this program.
class HelpPagesTest : public ServicesTest {
protected:
    struct Seen {
        std::string counter, text, title;
        bool previous_enabled, next_enabled, close_enabled;
        bool previous_default, next_default, close_default;
        int focus;
        bool animation_visible;
        std::vector<int> frames;
    };
    static Seen look(HWND d, HelpPagesDialog& dialog)
    {
        auto text = [d](int id) {
            char b[256] = {};
            GetDlgItemTextA(d, id, b, sizeof b);
            return std::string(b);
        };
        auto is_default
            = [d](int id) { return (GetWindowLongPtrA(GetDlgItem(d, id), GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON; };
        char title[64] = {};
        GetWindowTextA(d, title, sizeof title);
        Seen s { text(242), text(231), title, bool(IsWindowEnabled(GetDlgItem(d, 232))),
            bool(IsWindowEnabled(GetDlgItem(d, 233))), bool(IsWindowEnabled(GetDlgItem(d, IDOK))), is_default(232),
            is_default(233), is_default(IDOK), GetDlgCtrlID(GetFocus()), bool(IsWindowVisible(GetDlgItem(d, 230))),
            {} };
        BMP256Ctrl& a = dialog.animation();
        if (a.m_frames)
            s.frames.assign(a.m_frames.get(), a.m_frames.get() + a.m_frame_count);
        else
            s.frames.push_back(a.m_current_bitmap);
        return s;
    }
};

TEST_F(HelpPagesTest, ThreePagesCounterButtonsDefaultAndFocus)
{
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(11012), RT_RCDATA);
    ASSERT_TRUE(resource);
    HelpPagesDialog dialog(resource, nullptr);
    std::vector<Seen> pages;
    int step = 0;
    vl::set_idle_hook([&] {
        HWND d = dialog.GetSafeHwnd();
        if (!d || step > 6)
            return;
        pages.push_back(look(d, dialog));
        switch (step++) {
        case 0: // page 1: previous is disabled, a press changes nothing
            SendMessageA(d, WM_COMMAND, 232, 0);
            break;
        case 1:
        case 2:
            SendMessageA(d, WM_COMMAND, 233, 0);
            break;
        case 3: // page 3: next is disabled; a press past the end changes nothing
            SendMessageA(d, WM_COMMAND, 233, 0);
            break;
        case 4:
            SendMessageA(d, WM_COMMAND, 232, 0);
            break;
        default:
            SendMessageA(d, WM_COMMAND, IDOK, 0);
            step = 100;
            break;
        }
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    vl::set_idle_hook(nullptr);
    ASSERT_GE(pages.size(), 6u);
    EXPECT_EQ(pages[0].title, "Paper help");
    EXPECT_EQ(pages[0].counter, "1/3");
    EXPECT_EQ(pages[0].text, "Open the tray.");
    EXPECT_FALSE(pages[0].previous_enabled);
    EXPECT_TRUE(pages[0].next_enabled);
    EXPECT_FALSE(pages[0].close_enabled);
    EXPECT_TRUE(pages[0].next_default);
    EXPECT_EQ(pages[0].focus, 233);
    EXPECT_TRUE(pages[0].animation_visible);
    EXPECT_EQ(pages[0].frames, std::vector<int>({ 500 }));

    EXPECT_EQ(pages[1].counter, "1/3"); // previous pressed on page 1
    EXPECT_EQ(pages[2].counter, "2/3");
    EXPECT_EQ(pages[2].text, "Fill paper.");
    EXPECT_TRUE(pages[2].previous_enabled);
    EXPECT_TRUE(pages[2].next_enabled);
    EXPECT_TRUE(pages[2].next_default) << "enabling keeps the default styles";
    EXPECT_EQ(pages[2].frames, std::vector<int>({ 500, 501, 502, 503 }));

    EXPECT_EQ(pages[3].counter, "3/3");
    EXPECT_TRUE(pages[3].previous_enabled);
    EXPECT_FALSE(pages[3].next_enabled);
    EXPECT_TRUE(pages[3].close_enabled);
    EXPECT_TRUE(pages[3].close_default);
    EXPECT_FALSE(pages[3].next_default);
    EXPECT_EQ(pages[3].focus, IDOK);
    EXPECT_FALSE(pages[3].animation_visible);

    EXPECT_EQ(pages[4].counter, "3/3");
    EXPECT_EQ(pages[5].counter, "2/3");
}

TEST_F(HelpPagesTest, FramesCycleOnTheAnimationTimer)
{
    vl::ManualClock clock(1000);
    vl::set_clock(&clock);
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(11012), RT_RCDATA);
    HelpPagesDialog dialog(resource, nullptr);
    std::vector<int> shown;
    bool done = false;
    vl::set_idle_hook([&] {
        HWND d = dialog.GetSafeHwnd();
        if (!d || done)
            return;
        done = true;
        SendMessageA(d, WM_COMMAND, 233, 0); // page 2: frames 500 to 503
        for (int i = 0; i < 5; ++i) {
            shown.push_back(dialog.animation().m_current_bitmap);
            vl::advance_time(500);
        }
        SendMessageA(d, WM_COMMAND, IDOK, 0);
    });
    dialog.DoModal();
    vl::set_idle_hook(nullptr);
    vl::set_clock(nullptr);
    EXPECT_EQ(shown, std::vector<int>({ 500, 501, 502, 503, 500 }));
}

TEST_F(HelpPagesTest, ASinglePageWithOnlyCloseEndsFocusedOnClose)
{
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(11011), RT_RCDATA);
    HelpPagesDialog dialog(resource, nullptr);
    Seen seen {};
    vl::set_idle_hook([&] {
        if (HWND d = dialog.GetSafeHwnd(); d && seen.counter.empty()) {
            seen = look(d, dialog);
            SendMessageA(d, WM_COMMAND, IDOK, 0);
        }
    });
    dialog.DoModal();
    vl::set_idle_hook(nullptr);
    EXPECT_EQ(seen.counter, "1/1");
    EXPECT_FALSE(seen.previous_enabled);
    EXPECT_FALSE(seen.next_enabled);
    EXPECT_TRUE(seen.close_default);
    EXPECT_FALSE(seen.next_default);
    EXPECT_EQ(seen.focus, IDOK);
    EXPECT_FALSE(seen.animation_visible);
}

// Escape and the title bar's Close end it as its Close button does.
TEST_F(HelpPagesTest, EscapeAndTheCloseButtonEndIt)
{
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(11012), RT_RCDATA);
    ASSERT_TRUE(resource);
    constexpr int kStayedOpen = 77;
    for (bool escape : { true, false }) {
        SCOPED_TRACE(escape ? "Escape" : "Close");
        HelpPagesDialog dialog(resource, nullptr);
        int turns = 0;
        vl::set_idle_hook([&] {
            HWND d = dialog.GetSafeHwnd();
            if (!d)
                return;
            if (++turns == 2) {
                if (escape)
                    vl::inject_key_press(VK_ESCAPE);
                else
                    SendMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0);
            } else if (turns == 100) {
                ::EndDialog(d, kStayedOpen); // bounded: neither worked
            }
        });
        EXPECT_NE(dialog.DoModal(), kStayedOpen) << "the dialog stayed open";
        vl::set_idle_hook(nullptr);
    }
}

TEST_F(HelpPagesTest, AResourceWithoutItsPagesOrMissingEndsAtOnce)
{
    for (HRSRC resource : { FindResourceA(nullptr, MAKEINTRESOURCEA(11010), RT_RCDATA), HRSRC(nullptr) }) {
        HelpPagesDialog dialog(resource, nullptr);
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(dialog.page_count(), 0);
    }
}

} // namespace
