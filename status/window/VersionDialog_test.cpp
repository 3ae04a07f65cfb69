// The version box: its five controls with and without each file and value,
// and the lookups of the framework's and the receiver's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "StatusTestSupport.h"
#include "core/ModuleState.h"
#include "core/Registry.h"
#include "vl/module.h"
#include "vl/window.h"
#include "window/VersionDialog.h"

using namespace status_test;

namespace {

// Serves both as the global CommonKey and as the key the tests write their values under. The two
// must stay the same, or the lookups would not see what a test has set.
constexpr const char* kDriverKey = "software\\VALTO\\WCH3\\Driver\\VALTO TN-500";
const std::string kLibs = STATUSWIN_LIBS;

// Control texts as read while the box was open, in the order of the control numbers 289 to 293.
struct Shown {
    std::string driver, framework, status_module, comm_library, receiver;
};

// Each test writes registry values, profiles and files into a temporary root, then calls show() or
// a lookup function and compares the texts. Message boxes are collected in m_boxes instead of
// waiting for a user.
class VersionDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vl::set_current_resource_handle(GetModuleHandleA(nullptr));
        vl::set_message_box_responder([this](const vl::MessageBoxCall& call) {
            m_boxes.push_back(call.text);
            return IDOK;
        });
        // Host side of C:\valto, the folder the tests put into InstallPath.
        m_install = m_root.path() + "/drives/c/valto";
        std::filesystem::create_directories(m_install);
        CommonKey = kDriverKey;
    }
    // The responder captures this fixture and CommonKey is global, so both are reset before the
    // next test runs.
    void TearDown() override
    {
        vl::set_message_box_responder(nullptr);
        vl::set_idle_hook(nullptr);
        CommonKey.clear();
    }
    void install(const char* library, const char* as)
    {
        std::filesystem::copy_file(
            kLibs + "/" + library, m_install + "/" + as, std::filesystem::copy_options::overwrite_existing);
    }
    // Runs the box modally and returns its texts. DoModal blocks, so the reading is done from the
    // idle hook, which then ends the dialog itself.
    Shown show()
    {
        Shown shown;
        VersionDialog dialog;
        bool ran = false;
        vl::set_idle_hook([&] {
            HWND d = dialog.GetSafeHwnd();
            // The hook can run before the window exists and again after EndDialog; the texts are
            // taken just once.
            if (ran || !d)
                return;
            ran = true;
            auto text = [d](int id) {
                char buffer[260] = {};
                GetDlgItemTextA(d, id, buffer, sizeof buffer);
                return std::string(buffer);
            };
            shown = { text(289), text(290), text(291), text(292), text(293) };
            dialog.EndDialog(IDOK);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        // The hook refers to locals of this function and must be gone before they are.
        vl::set_idle_hook(nullptr);
        EXPECT_TRUE(ran);
        return shown;
    }

    vl::testing::TempRoot m_root;
    std::string m_install;
    std::vector<std::string> m_boxes;
};

// One library is installed under both names, so the framework and the receiver show the same
// version. LKAPIVersion and Version are both set to show that LKAPIVersion wins: 5.2, not 4.0.
TEST_F(VersionDialogTest, EveryControlFilled)
{
    set_text(HKEY_LOCAL_MACHINE, kDriverKey, "ModelID", "TN-500");
    set_text(HKEY_LOCAL_MACHINE, kDriverKey, "InstallPath", "C:\\valto");
    add_profile(m_root, "TN-500", "[TN-500]\nVLWVER=\"2.40\"\n");
    install("VERSION_a.DLL", "VLWATCH3.DLL");
    install("VERSION_a.DLL", "VLLISTN3.EXE");
    set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKAPIInfo", "LKAPIVersion", "5.2");
    set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKAPIInfo", "Version", "4.0");
    Shown s = show();
    EXPECT_EQ(s.driver, "Ver. 2.40");
    EXPECT_EQ(s.framework, "Ver. 3.1.0.7");
    EXPECT_EQ(s.status_module, "Ver. 9.8.7");
    EXPECT_EQ(s.comm_library, "Ver. 5.2");
    EXPECT_EQ(s.receiver, "Ver. 3.1.0.7");
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(VersionDialogTest, MissingInformationKeepsTheTemplateText)
{
    // No ModelID, no files, LKAPIVersion empty and Version set, a receiver
    // file whose version resource lacks its translation table.
    set_text(HKEY_LOCAL_MACHINE, kDriverKey, "InstallPath", "C:\\valto");
    install("VERSION_b.DLL", "VLLISTN3.EXE");
    set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKAPIInfo", "LKAPIVersion", "");
    set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKAPIInfo", "Version", "4.0");
    Shown s = show();
    EXPECT_EQ(s.driver, "unknown");
    EXPECT_EQ(s.framework, "unknown");
    EXPECT_EQ(s.comm_library, "Ver. 4.0");
    EXPECT_EQ(s.receiver, "unknown");
    // Starts non-empty, so that the check below proves that a failed read clears it.
    std::string version = "x";
    EXPECT_EQ(ReadProductVersion((m_install + "/VLLISTN3.EXE").c_str(), version), 0);
    EXPECT_EQ(version, "");
    EXPECT_EQ(ReadProductVersion((m_install + "/none.dll").c_str(), version), 0);
}

// The model and its profile exist here, but the profile has no VLWVER line.
TEST_F(VersionDialogTest, ProfileWithoutTheVersionKeepsTheDriverText)
{
    set_text(HKEY_LOCAL_MACHINE, kDriverKey, "ModelID", "TN-500");
    add_profile(m_root, "TN-500", "[TN-500]\nMaxCaset=1\n");
    EXPECT_EQ(show().driver, "unknown");
}

TEST_F(VersionDialogTest, FileLookups)
{
    // A VLWATCH value is returned as it is, even for a missing file.
    set_text(HKEY_LOCAL_MACHINE, kDriverKey, "VLWATCH", "C:\\elsewhere\\VLWATCH3.DLL");
    set_text(HKEY_LOCAL_MACHINE, kDriverKey, "InstallPath", "C:\\valto");
    install("VERSION_a.DLL", "VLWATCH3.DLL");
    EXPECT_EQ(FindFrameworkFile(), "C:\\elsewhere\\VLWATCH3.DLL");
    EXPECT_EQ(show().framework, "unknown") << "the named file does not exist";
    EXPECT_EQ(FindReceiverFile(), "") << "no VLLISTN3.EXE in the install folder";
    install("VERSION_b.DLL", "VLLISTN3.EXE");
    EXPECT_EQ(FindReceiverFile(), "C:\\valto\\VLLISTN3.EXE");

    // Neither value: the current folder.
    Registry(HKEY_LOCAL_MACHINE, kDriverKey, false, KEY_ALL_ACCESS).DeleteValue("VLWATCH");
    Registry(HKEY_LOCAL_MACHINE, kDriverKey, false, KEY_ALL_ACCESS).DeleteValue("InstallPath");
    char previous[4096] = {};
    ASSERT_TRUE(::getcwd(previous, sizeof previous));
    // The working directory belongs to the whole process, so it is put back below before the last
    // lookup.
    ASSERT_EQ(::chdir(m_install.c_str()), 0);
    EXPECT_EQ(FindFrameworkFile(), ".\\VLWATCH3.DLL");
    EXPECT_EQ(show().framework, "Ver. 3.1.0.7");
    ASSERT_EQ(::chdir(previous), 0);

    // Without a CommonKey the lookup says so and goes on in the current folder.
    CommonKey.clear();
    // Drops earlier messages, so that the count below covers this one lookup.
    m_boxes.clear();
    // The old working directory is current again and holds no VLWATCH3.DLL, hence the empty
    // result.
    EXPECT_EQ(FindFrameworkFile(), "");
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], "CommonKeyが取得できない！");
}

} // namespace
