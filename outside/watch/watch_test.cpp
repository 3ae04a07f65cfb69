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

std::string script(const vl::testing::TempRoot& root, const std::string& channels)
{
    std::string path = root.path() + "/lkapi-script";
    std::ofstream out(path);
    out << "status ff";
    for (int i = 1; i < 102; ++i)
        out << (i == 17 ? " 54" : i == 18 ? " c0" : i == 19 ? " 01" : " 00");
    out << "\n" << channels << "log " << root.path() << "/calls\n";
    return path;
}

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
    std::string command = environment(root, path) + " ";
    if (const char* emulator = std::getenv("VALTO_EMULATOR"))
        command += std::string(emulator) + " ";
    command += std::string(VALTO_BIN_DIR) + "/vlwatch poll PRN --count 600 --interval 100 >/dev/null 2>&1 & echo $! > "
        + pid_file;
    ASSERT_EQ(std::system(command.c_str()), 0);
    int pid = std::atoi(read_text(pid_file).c_str());
    ASSERT_GT(pid, 0);
    auto mapping_present = [] {
        HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "V_WCHS_PRN");
        if (h)
            CloseHandle(h);
        return h != nullptr;
    };
    bool held = false;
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
