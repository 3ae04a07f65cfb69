// The framework stand-in run as a person or a script runs it, with the LKAPI
// test double scripted through its script file: the printer key it creates,
// the channel it picks, what it prints, and its version resources.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "vl/core.h"
#include "vl/registry.h"
#include "vl/resource.h"
#include "vl/shm.h"
#include "vl/spool.h"
#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

using vl::testing::ProgramRun;

// Runs a program of the build with its arguments and environment
// assignments, through $VALTO_EMULATOR when set.
ProgramRun run(const std::string& program, const std::string& arguments, const std::string& environment)
{
    return vl::testing::run_shell(environment + " " +
                                  vl::testing::program_command(std::string(VALTO_BIN_DIR) + "/" + program) + " " +
                                  arguments);
}

// The double's standing reply: busy with a job (state byte 1) unless told
// otherwise, with the given detail code.
std::string script(const vl::testing::TempRoot& root, const std::string& channels, int state = 1, int detail = 0)
{
    std::string path = root.path() + "/lkapi-script";
    std::ofstream out(path);
    out << "status ff";
    char byte[8];
    for (int i = 1; i < 102; ++i) {
        int value = i == 17 ? 0x54 : i == 18 ? 0xc0 : i == 19 ? state : i == 20 ? detail & 0xff : i == 21 ? detail >> 8 : 0;
        std::snprintf(byte, sizeof byte, " %02x", value);
        out << byte;
    }
    out << "\n" << channels << "log " << root.path() << "/calls\n";
    return path;
}

// These are shell assignments, to be placed before the program in the command. VALTO_ROOT gives
// the program the test's own root, which is how a test can read the registry keys it leaves.
std::string environment(const vl::testing::TempRoot& root, const std::string& script_path)
{
    return "VALTO_ROOT=" + root.path() + " VALTO_PATH=" + LKAPI_DOUBLE_DIR + " LKAPI_DOUBLE_SCRIPT=" + script_path;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(Vlwatch, PollsAsTheFrameworkDoes)
{
    vl::testing::TempRoot root;
    std::string path = script(root, "channel 4 0x3 1\nchannel 0x10000006 0x7 2\n");
    ProgramRun json = run("vlwatch", "poll PRN --count 2 --interval 0 --json", environment(root, path));
    ASSERT_EQ(json.status, 0) << json.output;
    // The scripted reply carries zeros where the levels are: an empty toner
    // gauge and two empty cassettes of size code 0, as the window draws them.
    const std::string levels = ",\"toner_level\":0,\"cassettes\":[{\"level\":0,\"size\":0},{\"level\":0,\"size\":0}]";
    EXPECT_EQ(json.output, "{\"items\":[]}\n"
                           "{\"poll\":1,\"result\":1,\"status_code\":1001,\"category\":999,\"sound_flag\":0,"
                           "\"notify_flag\":0,\"activity\":2"
                               + levels + "}\n"
                           "{\"poll\":2,\"result\":1,\"status_code\":1001,\"category\":999,\"sound_flag\":0,"
                           "\"notify_flag\":0,\"activity\":2"
                               + levels + "}\n");

    // The printer key, made once with its Name, and the values of the polls.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\0", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    char name[64] = {};
    DWORD size = sizeof name;
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<LPBYTE>(name), &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, "PRN");
    DWORD com = 0;
    size = sizeof com;
    EXPECT_EQ(RegQueryValueExA(key, "ComStatus", nullptr, nullptr, reinterpret_cast<LPBYTE>(&com), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(com, 1u);
    size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Status", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 102u);
    RegCloseKey(key);

    // Type 4 lacks the status flag, so the preferred type is opened; the
    // channel is closed and the library released before the program ends.
    std::string calls = read_text(root.path() + "/calls");
    EXPECT_NE(calls.find("LKOpenChannel 1 PRN 0x10000006\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("LKGetStatus 256 null 0\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("LKCloseChannel 256\nLKRelease\n"), std::string::npos) << calls;

    // A second run finds the key instead of making another.
    ProgramRun text = run("vlwatch", "poll PRN --count 1", environment(root, path));
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("poll 1: status 1001 (busy with a job), category 999, notify no, sound off, printing"),
              std::string::npos)
        << text.output;
    EXPECT_EQ(text.output.find("created"), std::string::npos) << text.output;
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\1", 0, KEY_READ, &key),
              ERROR_SUCCESS);
}

TEST(Vlwatch, ClearErrors)
{
    vl::testing::TempRoot root;
    std::string path = script(root, "channel 0x10000006 0x3 1\n");
    ProgramRun no_status_channel = run("vlwatch", "poll PRN", environment(root, path));
    EXPECT_NE(no_status_channel.status, 0);
    EXPECT_NE(no_status_channel.output.find("no channel of the printer \"PRN\" serves status"), std::string::npos)
        << no_status_channel.output;

    std::string none = script(root, "");
    ProgramRun no_table = run("vlwatch", "poll PRN", environment(root, none));
    EXPECT_NE(no_table.status, 0);
    EXPECT_NE(no_table.output.find("there is no printer named \"PRN\""), std::string::npos) << no_table.output;

    ProgramRun bad = run("vlwatch", "poll", environment(root, path));
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output.find("usage"), std::string::npos) << bad.output;
}

TEST(Vlwatch, BadArgumentsAreNamedAndNothingIsDone)
{
    // Each is refused before the library is loaded or the registry touched:
    // exit code 2, a line naming the problem, and nothing written.
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        { "poll PRN --count 0", "--count needs a whole number from 1 to 100000, not 0" },
        { "poll PRN --count -3", "--count needs a whole number from 1 to 100000, not -3" },
        { "poll PRN --count 5x", "--count needs a whole number from 1 to 100000, not 5x" },
        { "poll PRN --count ''", "--count needs a whole number from 1 to 100000, not " },
        // Wraps to 1 in a 32-bit int.
        { "poll PRN --count 4294967297", "--count needs a whole number from 1 to 100000, not 4294967297" },
        { "poll PRN --count 100001", "--count needs a whole number from 1 to 100000, not 100001" },
        { "poll PRN --interval 10ms", "--interval needs a whole number from 0 to 600000, not 10ms" },
        { "poll PRN --interval -1", "--interval needs a whole number from 0 to 600000, not -1" },
        // Wraps to 0 in a 32-bit int.
        { "poll PRN --interval 4294967296", "--interval needs a whole number from 0 to 600000, not 4294967296" },
        { "poll PRN --count", "--count needs a value" },
        { "poll PRN --snapshot", "--snapshot needs a value" },
        { "poll PRN --verbose", "unknown option --verbose" },
        { "frobnicate PRN", "unknown command frobnicate" },
        { "poll", "poll needs a printer name" },
        { "poll --json", "poll needs a printer name" },
        { "monitor --popup window", "--popup takes notification or compact, not window" },
        { "poll PRN --profile-section ''", "--profile-section needs a section name" },
    };
    for (const Case& c : cases) {
        vl::testing::TempRoot root;
        std::string path = script(root, "channel 0x10000006 0x7 2\n");
        ProgramRun bad = run("vlwatch", c.arguments, environment(root, path));
        EXPECT_EQ(bad.status, 2) << c.arguments << ": " << bad.status;
        EXPECT_NE(bad.output.find(c.message), std::string::npos) << c.arguments << ": " << bad.output;
        EXPECT_NE(bad.output.find("usage:"), std::string::npos) << c.arguments << ": " << bad.output;
        EXPECT_FALSE(std::filesystem::exists(root.path() + "/calls")) << c.arguments;
        EXPECT_FALSE(std::filesystem::exists(root.path() + "/registry.db")) << c.arguments;
    }
}

TEST(Vlwatch, ListenerReceivesThroughTheModule)
{
    vl::testing::TempRoot root;
    std::string path = script(root, "channel 0x10000006 0x7 2\n");
    ProgramRun listen = run("VLLISTN3.EXE", "PRN --count 1", environment(root, path));
    ASSERT_EQ(listen.status, 0) << listen.output;
    EXPECT_NE(listen.output.find("receive 1: result 0, nothing received"), std::string::npos) << listen.output;
    EXPECT_NE(read_text(root.path() + "/calls").find("LKReceiveCancel 256"), std::string::npos);
}

TEST(Vlwatch, VersionResources)
{
    for (const char* file : { "VLWATCH3.DLL", "VLLISTN3.EXE" }) {
        std::string path = std::string(VALTO_BIN_DIR) + "/" + file;
        DWORD handle = 0;
        DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
        ASSERT_GT(size, 0u) << file;
        std::string block(size, '\0');
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
        void* value = nullptr;
        UINT length = 0;
        // VerQueryValueA returns a pointer into block, so block must stay alive while value is
        // read. The key 041104B0 joins language 0411 and code page 04B0, which is 1200 in decimal.
        ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\041104B0\\ProductVersion", &value, &length));
        EXPECT_STREQ(static_cast<const char*>(value), "3.10") << file;
    }
}

TEST(Vlwatch, WindowRunsWithSnapshotsAndThePrintingMapping)
{
    vl::testing::TempRoot root;
    // The printer prints a job (state byte 1): the framework holds the
    // printing mapping, and the window reads the stored reply.
    std::string path = script(root, "channel 0x10000006 0x7 2\ndeviceid MFG:VALTO;MDL:TN-500;\n");
    vl::PrinterSetup setup;
    setup.name = "PRN";
    setup.driver = "VALTO TN-500";
    setup.port = "NUL:";
    ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
    std::filesystem::create_directories(root.path() + "/drives/c/valto");
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // program starts. Drive C: is drives/c under the root, so this is the C:\valto\TN500.INI that
    // the Profile value below names.
    std::ofstream(root.path() + "/drives/c/valto/TN500.INI") << "[TN-500]\nMaxCaset=1\nITEM999=1\n";
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Profile", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char profile[] = "C:\\valto\\TN500.INI";
    RegSetValueExA(key, "TN-500", 0, REG_SZ, reinterpret_cast<const BYTE*>(profile), sizeof profile);
    RegCloseKey(key);
    // The error flags' key (no flag raised): without it the window closes itself.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\WCHCommon", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    std::string snaps = root.path() + "/snaps";
    std::filesystem::create_directories(snaps);
    // The text "timeout 120" follows the assignments and so becomes the command that runs the
    // program. A window that never closes is ended after 120 seconds, and the non-zero status then
    // fails the assertion below.
    ProgramRun window = run("vlwatch",
                            "window PRN --count 8 --interval 200 --resources VLWCHENG.DLL --snapshot " + snaps,
                            environment(root, path) + " timeout 120");
    ASSERT_EQ(window.status, 0) << window.output;
    EXPECT_NE(window.output.find("window closed: 0"), std::string::npos) << window.output;
    EXPECT_NE(window.output.find("snapshot "), std::string::npos) << window.output;
    EXPECT_TRUE(std::filesystem::exists(snaps + "/001.png")) << window.output;
    // The window took the framework's replies as printing ones (ComStatus 1
    // becomes 2 once read), and the mapping went with the program.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\0", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD com = 0, size = sizeof com;
    EXPECT_EQ(RegQueryValueExA(key, "ComStatus", nullptr, nullptr, reinterpret_cast<LPBYTE>(&com), &size),
              ERROR_SUCCESS);
    // Both values are accepted because the end state depends on whether the window read the reply
    // once more after the last poll stored 1.
    EXPECT_TRUE(com == 1 || com == 2) << com;
    RegCloseKey(key);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "V_WCHS_PRN"), nullptr);
}

TEST(Vlwatch, PrintingMappingGoesWhenTheProgramIsStopped)
{
    vl::testing::TempRoot root;
    // State byte 1: the printer is busy with a job on every poll.
    std::string path = script(root, "channel 0x10000006 0x7 2\n");
    std::string pid_file = root.path() + "/pid";
    // The command is put together here and not by run(), because the program has to go on in the
    // background while the test watches it. The shell writes the pid from $! to a file so that the
    // process can be signalled later.
    std::string command = environment(root, path) + " ";
    if (const char* emulator = std::getenv("VALTO_EMULATOR"))
        command += std::string(emulator) + " ";
    // The high count keeps the program polling while the test waits; if it ended by itself, the
    // mapping would vanish without the signal being tested.
    command += std::string(VALTO_BIN_DIR) + "/vlwatch poll PRN --count 600 --interval 100 >/dev/null 2>&1 & echo $! > "
        + pid_file;
    ASSERT_EQ(std::system(command.c_str()), 0);
    int pid = std::atoi(read_text(pid_file).c_str());
    // atoi gives 0 for an empty file, and kill with pid 0 would signal the test's own process
    // group, so the test must stop here.
    ASSERT_GT(pid, 0);
    // The handle is closed at once because an open one would itself keep the mapping alive, and
    // the later wait for it to go could not succeed.
    auto mapping_present = [] {
        HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "V_WCHS_PRN");
        if (h)
            CloseHandle(h);
        return h != nullptr;
    };
    bool held = false;
    // Waits at most 300 times 50 ms, about 15 seconds, and leaves as soon as the mapping is seen.
    for (int i = 0; i < 300 && !held; ++i) {
        held = mapping_present();
        if (!held)
            ::usleep(50000);
    }
    EXPECT_TRUE(held) << "the mapping is held while a job prints";
    ::kill(pid, SIGTERM);
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        gone = !mapping_present();
        if (!gone)
            ::usleep(50000);
    }
    EXPECT_TRUE(gone) << "stopping the program lets the mapping go";
    ::kill(pid, SIGKILL); // in case it did not stop: nothing is left running
}

TEST(Vlwatch, AHeadlessWindowPrintsItsMessageBoxes)
{
    // A printer the communication library knows but the spooler does not:
    // the window cannot find its driver and says so in a box, which nobody
    // would see without a display.
    vl::testing::TempRoot root;
    std::string path = script(root, "channel 0x10000006 0x7 2\n");
    ProgramRun window = run("vlwatch", "window GHOST --count 3 --interval 100 --resources VLWCHENG.DLL",
                            environment(root, path) + " timeout 120");
    ASSERT_EQ(window.status, 0) << window.output;
    EXPECT_NE(window.output.find("message box: \"Printer Status\": \"The printer driver could not be identified, so the status "
                                 "window cannot open. Check that the printer is installed.\" [OK] answer OK\n"),
              std::string::npos)
        << window.output;
    EXPECT_NE(read_text(root.path() + "/run/messages.log").find("could not be identified"), std::string::npos);
}

namespace {

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// vlwatch monitor against the double, in the background, on no session bus;
// stopped by its id.
class BackgroundMonitor {
public:
    BackgroundMonitor(const vl::testing::TempRoot& root, const std::string& script_path)
    {
        std::string pid_file = root.path() + "/monitor.pid";
        std::string command = environment(root, script_path) + " DBUS_SESSION_BUS_ADDRESS=unix:path=" + root.path()
            + "/no-bus ";
        if (const char* emulator = std::getenv("VALTO_EMULATOR"))
            command += std::string(emulator) + " ";
        command += std::string(VALTO_BIN_DIR) + "/vlwatch monitor --interval 100 --no-tray >" + root.path()
            + "/monitor.out 2>&1 & echo $! > " + pid_file;
        if (std::system(command.c_str()) == 0)
            m_pid = std::atoi(read_text(pid_file).c_str());
    }
    ~BackgroundMonitor()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            for (int i = 0; i < 200 && ::kill(m_pid, 0) == 0; ++i)
                ::usleep(50000);
            ::kill(m_pid, SIGKILL);
        }
    }
    bool started() const { return m_pid > 0; }

private:
    int m_pid = -1;
};

bool wait_for(const std::function<bool()>& done, int limit_ms = 30000)
{
    for (int i = 0; i < limit_ms / 50; ++i) {
        if (done())
            return true;
        ::usleep(50000);
    }
    return done();
}

} // namespace

// The monitor calls the module only when its answer could differ; these are
// the answers it is called for at every poll all the same: a printer that
// waits for the module's command gets it again at each poll, and a job's
// replies reach the window through the printer key while the framework holds
// the printing mapping. The double gives one standing reply, as a printer
// that keeps waiting would.
TEST(VlwatchMonitor, TheModuleIsCalledAtEveryPollWhileThePrinterWaitsOrPrints)
{
    struct Case {
        const char* what;
        int state, detail;
        int notify_100; // -1: no choice in the registry
        const char* command; // sent at every poll, or null: never sent
    };
    const Case cases[] = {
        { "toner empty, waiting for print-on", 0, 384, -1, "ff ff c1 02" },
        { "waiting for paper, nobody to be told: go on", 0, 392, 0, "ff ff c1 00" },
        { "waiting for paper, the person told: no command", 0, 392, 1, nullptr },
        { "ready", 0, 0, -1, nullptr },
    };
    for (const Case& c : cases) {
        vl::testing::TempRoot root;
        const std::string path = script(root, "channel 0x10000006 0x7 2\n", c.state, c.detail);
        ProgramRun watch = run("vlwatch", "watch PRN", environment(root, path));
        ASSERT_EQ(watch.status, 0) << c.what << ": " << watch.output;
        if (c.notify_100 >= 0) {
            HKEY notify = nullptr;
            ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\0\\Notify", 0,
                                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &notify, nullptr),
                      ERROR_SUCCESS);
            const DWORD flag = DWORD(c.notify_100);
            RegSetValueExA(notify, "100", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag), sizeof flag);
            RegCloseKey(notify);
        }
        BackgroundMonitor monitor(root, path);
        ASSERT_TRUE(monitor.started()) << c.what;
        const std::string calls = root.path() + "/calls";
        // Forty status requests: twenty polls at least, for the printer and
        // the module together.
        ASSERT_TRUE(wait_for([&] { return count_of(read_text(calls), "LKGetStatus ") >= 40; }))
            << c.what << ": " << read_text(root.path() + "/monitor.out");
        const size_t sent = count_of(read_text(calls), c.command ? c.command : "ff ff c1");
        if (c.command)
            EXPECT_GE(sent, 10u) << c.what << ": the command at every poll, not once per change";
        else
            EXPECT_EQ(sent, 0u) << c.what;
    }

    // Busy with a job: the mapping is held, and each reply is stored for the
    // window (ComStatus 1) after the window took the last one (2).
    vl::testing::TempRoot root;
    const std::string path = script(root, "channel 0x10000006 0x7 2\n");
    ASSERT_EQ(run("vlwatch", "watch PRN", environment(root, path)).status, 0);
    BackgroundMonitor monitor(root, path);
    ASSERT_TRUE(monitor.started());
    auto mapping_present = [] {
        HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "V_WCHS_PRN");
        if (h)
            CloseHandle(h);
        return h != nullptr;
    };
    EXPECT_TRUE(wait_for(mapping_present)) << read_text(root.path() + "/monitor.out");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\0", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    auto com_status = [&] {
        DWORD value = 0, size = sizeof value;
        RegQueryValueExA(key, "ComStatus", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size);
        return value;
    };
    for (int round = 0; round < 3; ++round) {
        const DWORD taken = 2;
        ASSERT_EQ(RegSetValueExA(key, "ComStatus", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&taken), sizeof taken),
                  ERROR_SUCCESS);
        // Well within the 30 s after which any printer's module is called.
        EXPECT_TRUE(wait_for([&] { return com_status() == 1; }, 10000)) << "round " << round;
    }
    RegCloseKey(key);
}
