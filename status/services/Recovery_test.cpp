// Communication recovery: the error flags and their boxes, every path of
// StartRecovery, the reply flags in order, the router values, the
// administrator test, the device model, and the real lkapiset.exe started
// with driver names that a shell would have misread.
#include "ServicesTestSupport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>

#include "core/CommLibrary.h"
#include "services/Recovery.h"
#include "vl/security.h"
#include "vl/spool.h"
#include "vl/window.h"

// The platform's OpenThreadToken, seen through this binary: the OpenAsSelf
// argument of the last call is kept, then the real call is made.
static int t_open_as_self = -1;
// A definition in the test binary is found before the one in the shared library, so calls from
// RecoveryPart land here. RTLD_NEXT then looks up the definition further along the search order.
extern "C" BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD access, BOOL open_as_self, LPHANDLE token)
{
    t_open_as_self = open_as_self;
    using Real = BOOL (*)(HANDLE, DWORD, BOOL, LPHANDLE);
    auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "OpenThreadToken"));
    return real ? real(thread, access, open_as_self, token) : FALSE;
}

namespace {

// Filled by reply_proc. Tests that wait for a reply in a loop clear it each round, or WaitForReply
// would return at once on the previous answer.
std::vector<std::pair<UINT, LPARAM>> t_replies;

LRESULT CALLBACK reply_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == Recovery::kRecoveryReplyMessage)
        t_replies.emplace_back(msg, lp);
    return DefWindowProcA(hwnd, msg, wp, lp);
}

// A window for the recovery to work for, with what a status window would
// hand it; the recovery is made from those when first used.
class TestWindow {
public:
    TestWindow()
    {
        static bool registered = [] {
            WNDCLASSA wc {};
            wc.lpfnWndProc = reply_proc;
            wc.lpszClassName = "RecoveryTest";
            return RegisterClassA(&wc) != 0;
        }();
        EXPECT_TRUE(registered);
        m_hwnd = CreateWindowExA(
            0, "RecoveryTest", "status", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    }
    ~TestWindow() { DestroyWindow(m_hwnd); }

    Recovery& recovery()
    {
        if (!m_recovery)
            m_recovery.emplace(RecoveryHost { m_hwnd, m_printer, m_comm });
        return *m_recovery;
    }
    int CheckErrorFlags() { return recovery().CheckErrorFlags(); }
    void StartRecovery() { recovery().StartRecovery(m_compact); }
    LRESULT OnRecoveryReply(WPARAM wp, LPARAM flags) { return recovery().OnRecoveryReply(wp, flags); }
    std::string ReadDeviceModel(const char* first, const char* second)
    {
        return recovery().ReadDeviceModel(first, second);
    }
    int state() { return recovery().state(); }

    HWND m_hwnd;
    bool m_compact = false;
    std::string m_printer = "Office TN";
    CommLibrary* m_comm = nullptr;

private:
    std::optional<Recovery> m_recovery;
};

class RecoveryTest : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        t_replies.clear();
        vl::clear_message_box_calls();
        vl::set_message_box_responder([](const vl::MessageBoxCall&) { return IDOK; });
        ::setenv("VALTO_ADMIN", "1", 1);
        m_log = m_root.path() + "/lkapiset.log";
        Registry tool(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKAPIInfo\\lkapiset", true);
        tool.WriteText("LogFile", m_log.c_str());
        Registry(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKAPIInfo", true).WriteText("InstallDir", VALTO_BIN_DIR);
        Registry(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\WCHCommon", true).WriteDword("LKAPIRECOVER", 1);
        set_router({ "SHARE" }); // incomplete
        add_spooler_printer("Office TN", "VALTO TN-500");
    }
    void TearDown() override
    {
        vl::set_message_box_responder(nullptr);
        ::unsetenv("VALTO_ADMIN");
        ServicesTest::TearDown();
    }
    static void add_spooler_printer(const std::string& name, const std::string& driver)
    {
        vl::PrinterSetup setup;
        setup.name = name;
        setup.driver = driver;
        setup.port = "NUL:";
        ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
    }
    static void set_router(std::vector<std::pair<int, const char*>> values)
    {
        Registry(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKPrinter", true).DeleteSubkey("LKRequestRouter");
        Registry router(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKPrinter\\LKRequestRouter", true);
        for (auto& [n, text] : values) {
            char name[8];
            std::snprintf(name, sizeof name, "LKP%02d", n);
            router.WriteText(name, text);
        }
    }
    static void set_router(std::initializer_list<const char*> texts)
    {
        std::vector<std::pair<int, const char*>> values;
        int n = 0;
        for (const char* t : texts)
            values.emplace_back(n++, t);
        set_router(values);
    }
    static std::vector<std::string> boxes()
    {
        std::vector<std::string> out;
        for (const auto& c : vl::message_box_calls())
            out.push_back(c.text + "|" + c.caption + "|" + std::to_string(c.flags));
        return out;
    }
    static std::string box(const char* text, UINT flags)
    {
        return std::string(text) + "|Status monitor|" + std::to_string(flags);
    }
    // Waits (at most 20 s) for the tool's reply to reach the window.
    bool wait_for_reply()
    {
        for (int i = 0; i < 2000 && t_replies.empty(); ++i) {
            vl::pump_until_idle();
            ::usleep(10 * 1000);
        }
        return !t_replies.empty();
    }
    std::string read_log()
    {
        std::ifstream in(m_log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string m_log;
};

TEST_F(RecoveryTest, RouterValuesNeedAllThreeKinds)
{
    struct Case {
        std::vector<std::pair<int, const char*>> values;
        int complete;
    } cases[] = {
        { { { 0, "lpt1:" }, { 1, "LKPIP_1" }, { 2, "ipx" } }, 1 },
        { { { 0, "LPT1" }, { 1, "IPX" } }, 0 },
        { { { 0, "LPT1" }, { 57, "lkpip" }, { 99, "IPX/SPX" } }, 1 }, // holes do not stop the scan
        { { { 0, "SHARE" }, { 1, "" }, { 2, "LPT" }, { 3, "LKPI" }, { 4, "IPX" } }, 0 },
        { { { 0, "LPT1" }, { 1, "LKPIP" }, { 2, "IP" } }, 0 },
        { {}, 0 },
    };
    for (const Case& c : cases) {
        set_router(c.values);
        EXPECT_EQ(Recovery::RequestRouterComplete(), c.complete) << c.values.size();
    }
    Registry(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKPrinter", true).DeleteSubkey("LKRequestRouter");
    EXPECT_EQ(Recovery::RequestRouterComplete(), 1) << "no router key";
}

TEST_F(RecoveryTest, ErrorFlagsShowOneBoxEachThenClose)
{
    TestWindow window;
    EXPECT_EQ(window.CheckErrorFlags(), 1);
    Registry common(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\WCHCommon", true);
    common.WriteDword("RST_FREPLACE", 1);
    common.WriteDword("ERR_LKAPIINUSE", 2); // only 1 raises a condition
    common.WriteDword("ERR_OTHERS", 1);
    EXPECT_EQ(window.CheckErrorFlags(), 0);
    EXPECT_EQ(boxes(), std::vector<std::string>({ box("Files replaced", MB_OK), box("Other error", MB_OK) }));
    ASSERT_EQ(vl::message_box_calls().size(), 2u);
    EXPECT_EQ(vl::message_box_calls()[0].owner, window.m_hwnd);
}

TEST_F(RecoveryTest, MissingCommonKeyClosesWithoutAMessage)
{
    Registry(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3", false).DeleteSubkey("WCHCommon");
    TestWindow window;
    EXPECT_EQ(window.CheckErrorFlags(), 0);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(RecoveryTest, EachRefusedPathEndsInStateThreeWithItsMessage)
{
    struct Case {
        const char* what;
        std::function<void(TestWindow&)> arrange;
        std::vector<std::string> boxes;
    } cases[] = {
        { "recovery not allowed",
            [](TestWindow&) {
                Registry(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\WCHCommon", true).WriteDword("LKAPIRECOVER", 0);
            },
            {} },
        { "no WCHCommon key",
            [](TestWindow&) { Registry(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3", false).DeleteSubkey("WCHCommon"); },
            {} },
        { "compact form, even for an administrator", [](TestWindow& w) { w.m_compact = true; },
            { box("Not in the compact form", MB_ICONEXCLAMATION) } },
        { "not an administrator", [](TestWindow&) { ::setenv("VALTO_ADMIN", "0", 1); },
            { box("Other error", MB_ICONEXCLAMATION) } },
        { "no LKAPIInfo key",
            [](TestWindow&) { Registry(HKEY_LOCAL_MACHINE, "software\\VALTO", false).DeleteSubkey("LKAPIInfo"); }, {} },
        { "unknown printer", [](TestWindow& w) { w.m_printer = "No Such Printer"; }, {} },
        { "driver name with a double quote",
            [](TestWindow& w) {
                add_spooler_printer("Quoted", "TN\" /Act=Ch /AN=\"x");
                w.m_printer = "Quoted";
            },
            {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        TestWindow window;
        c.arrange(window);
        window.StartRecovery();
        EXPECT_EQ(window.state(), Recovery::Failed);
        EXPECT_EQ(boxes(), c.boxes);
        EXPECT_FALSE(std::filesystem::exists(m_log)) << "the tool was started";
        TearDown();
    }
}

TEST_F(RecoveryTest, ACompleteOrAbsentRouterNeedsNoRecovery)
{
    TestWindow window;
    set_router({ "LPT1:", "LKPIP_1", "IPX" });
    window.StartRecovery();
    EXPECT_EQ(window.state(), Recovery::NotNeeded);
    TestWindow other;
    Registry(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKPrinter", true).DeleteSubkey("LKRequestRouter");
    Registry(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3", false).DeleteSubkey("WCHCommon");
    other.StartRecovery();
    EXPECT_EQ(other.state(), Recovery::NotNeeded) << "the other keys are not looked at";
    EXPECT_TRUE(boxes().empty());
}

TEST_F(RecoveryTest, ArgumentTextAsTheToolExpectsIt)
{
    EXPECT_EQ(Recovery::recovery_arguments("VALTO TN-500", vl::hwnd_from_value(0x1A2B)),
        " /Act=Ch /AN=\"VALTO TN-500\" /Ret=WM:00001A2B;000004C8 /LKP=A:On");
}

TEST_F(RecoveryTest, ReplyFlagsActInOrder)
{
    struct Case {
        LPARAM flags;
        bool router_complete;
        std::vector<std::string> boxes;
        int state;
    } cases[] = {
        { 0x200000 | 0x400 | 0x1, false, { box("Files replaced", MB_ICONEXCLAMATION) }, 3 },
        { 0x400 | 0x1, false, { box("Library in use", MB_ICONEXCLAMATION) }, 3 },
        { 0x80000 | 0x1, true, { box("Other error", MB_ICONEXCLAMATION) }, 3 },
        // An incomplete router, or no flag that acts, leaves the state as it was.
        { 0x1, false, { box("Recovered", MB_ICONEXCLAMATION) }, Recovery::NotTried },
        { 0x1, true, { box("Recovered", MB_ICONEXCLAMATION) }, 2 },
        { 0x2, true, {}, Recovery::NotTried },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        vl::clear_message_box_calls();
        if (c.router_complete)
            set_router({ "LPT1:", "LKPIP_1", "IPX" });
        else
            set_router({ "LPT1:" });
        TestWindow window;
        EXPECT_EQ(window.OnRecoveryReply(0, c.flags), 0);
        EXPECT_EQ(window.state(), c.state);
        EXPECT_EQ(boxes(), c.boxes);
    }
}

TEST_F(RecoveryTest, AdministratorForRootAndNotForAPlainUser)
{
    ::setenv("VALTO_ADMIN", "0", 1);
    EXPECT_EQ(Recovery::IsAdministrator(), 0);
    ::setenv("VALTO_ADMIN", "1", 1);
    EXPECT_EQ(Recovery::IsAdministrator(), 1);
    ::unsetenv("VALTO_ADMIN");
    if (::geteuid() == 0) {
        EXPECT_EQ(Recovery::IsAdministrator(), 1);
    }
}

TEST_F(RecoveryTest, AdministratorIsAskedOfTheThreadsOwnSecurityContext)
{
    t_open_as_self = -1;
    Recovery::IsAdministrator();
    EXPECT_EQ(t_open_as_self, FALSE) << "the thread's token is opened in the thread's context, not the process's";
}

// The device identification the fake library answers with.
std::string t_device_id;
// The kind and name of the latest call, kept to show which of the two names ReadDeviceModel passed
// on.
int32_t t_kind = -1;
std::string t_name;
// Follows the two-step protocol ReadDeviceModel relies on: without a buffer it reports the size
// and LKBufferTooSmall, with one it copies the text. The size includes the final zero, so
// "MDL:TN-500" needs 11 bytes.
extern "C" int32_t fake_device_id(int32_t kind, const char* name, char* buffer, int32_t* size)
{
    t_kind = kind;
    t_name = name;
    int32_t needed = int32_t(t_device_id.size() + 1);
    if (!buffer) {
        *size = needed;
        return LKBufferTooSmall;
    }
    if (*size < needed)
        return -1;
    std::memcpy(buffer, t_device_id.c_str(), size_t(needed));
    return 0;
}

TEST_F(RecoveryTest, DeviceModelFromTheIdentification)
{
    // The empty results cover a missing closing semicolon, a missing key, a key in small letters
    // and an empty value. The last case shows that the first of two models wins.
    struct Case {
        const char* id;
        const char* model;
    } cases[] = {
        { "MFG:VALTO;MDL:TN-500;CMD:KORU/PDL;", "TN-500" },
        { "MDL:TN-500", "" },
        { "MFG:VALTO;CMD:KORU;", "" },
        { "mdl:TN-500;", "" },
        { "MDL:;", "" },
        { "A;MDL:X;MDL:Y;", "X" },
    };
    CommLibrary comm;
    comm.LKGetDeviceID = fake_device_id;
    TestWindow window;
    window.m_comm = &comm;
    for (const Case& c : cases) {
        t_device_id = c.id;
        EXPECT_EQ(window.ReadDeviceModel("Office TN", "net"), c.model) << c.id;
    }
    // Both names were given in the loop, so the first one must have been used, as kind 1.
    EXPECT_EQ(t_kind, 1);
    EXPECT_EQ(t_name, "Office TN");
    // An empty first name counts as none, so the second is asked for as kind 0.
    window.ReadDeviceModel("", "\\\\server\\tn");
    EXPECT_EQ(t_kind, 0);
    EXPECT_EQ(t_name, "\\\\server\\tn");
}

TEST_F(RecoveryTest, TheToolGetsTheDriverNameAsOneArgumentAndRepairs)
{
    const char* drivers[] = {
        "VALTO TN-500",
        "TN; touch MARK & echo $(touch MARK) `touch MARK` | cat > MARK",
    };
    for (const char* driver : drivers) {
        SCOPED_TRACE(driver);
        std::filesystem::remove(m_log);
        t_replies.clear();
        set_router({ "SHARE" });
        add_spooler_printer("Office TN", driver);
        TestWindow window;
        window.StartRecovery();
        ASSERT_EQ(window.state(), Recovery::ToolStarted);
        ASSERT_TRUE(wait_for_reply());
        EXPECT_EQ(t_replies[0].second, 0x1);
        char ret[64];
        std::snprintf(ret, sizeof ret, "/Ret=WM:%08X;000004C8", vl::hwnd_value(window.m_hwnd));
        std::string log = read_log();
        EXPECT_NE(log.find("argc=5\n"), std::string::npos) << log;
        EXPECT_NE(log.find("argv[1]=/Act=Ch\nargv[2]=/AN=" + std::string(driver) + "\nargv[3]=" + ret
                      + "\nargv[4]=/LKP=A:On\n"),
            std::string::npos)
            << log;
        EXPECT_FALSE(std::filesystem::exists("MARK"));
        EXPECT_FALSE(std::filesystem::exists(m_root.path() + "/MARK"));
        // The reply as the window's message map hands it on.
        window.OnRecoveryReply(0, t_replies[0].second);
        EXPECT_EQ(window.state(), Recovery::NotNeeded);
        EXPECT_EQ(Recovery::RequestRouterComplete(), 1);
    }
}

// "InstallDir" is read with up to 256 characters: the tool in a folder of
// exactly 256 is started from there.
TEST_F(RecoveryTest, AnInstallDirOf256CharactersIsReadWhole)
{
    std::string folder = folder_of_length(256);
    std::filesystem::create_symlink(std::string(VALTO_BIN_DIR) + "/lkapiset.exe", folder + "/lkapiset.exe");
    Registry(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKAPIInfo", true).WriteText("InstallDir", folder.c_str());
    TestWindow window;
    window.StartRecovery();
    ASSERT_EQ(window.state(), Recovery::ToolStarted);
    EXPECT_TRUE(wait_for_reply());
}

TEST_F(RecoveryTest, TheToolAnswersWithTheFlagsItIsToldToAndFailures)
{
    Registry tool(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKAPIInfo\\lkapiset", true);
    struct Case {
        const char* mode;
        DWORD reply_flags;
        LPARAM expected;
    } cases[] = { { "flags", 0x400, 0x400 }, { "fail", 0, 0x80000 }, { "fail", 0x200000, 0x200000 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        t_replies.clear();
        tool.WriteText("Mode", c.mode);
        tool.WriteDword("ReplyFlags", c.reply_flags);
        TestWindow window;
        window.StartRecovery();
        ASSERT_EQ(window.state(), Recovery::ToolStarted);
        ASSERT_TRUE(wait_for_reply());
        EXPECT_EQ(t_replies[0].second, c.expected);
        EXPECT_EQ(Recovery::RequestRouterComplete(), 0) << "a failing tool repairs nothing";
    }
}

TEST_F(RecoveryTest, AMissingToolLeavesStateThree)
{
    Registry(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKAPIInfo", true).WriteText("InstallDir", m_root.path().c_str());
    TestWindow window;
    window.StartRecovery();
    EXPECT_EQ(window.state(), Recovery::Failed);
}

} // namespace
