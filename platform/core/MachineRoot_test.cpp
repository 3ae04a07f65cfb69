// The machine root and what the platform makes in it stay private to the
// user whatever the umask; a root left open is closed; a root of another
// user is refused before anything is written in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vl/core.h"
#include "vl/files.h"
#include "vl/print.h"
#include "vl/profile.h"
#include "vl/registry.h"
#include "vl/shm.h"
#include "vl/spool.h"
#include "vl/test_root.h"
#include "vl/window.h"
#include "vl/winstyles.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%o", unsigned(mode));
    return text;
}

class MachineRootTest : public ::testing::Test {
protected:
    vl::testing::TempRoot temp;
    std::string root = temp.path() + "/machine"; // made by the platform, not by the test
    void SetUp() override { ::setenv("VALTO_ROOT", root.c_str(), 1); }
};

// Everything under root that is not 0700 (folders) or 0600 (files, sockets),
// as "path mode". Symbolic links have no mode of their own.
std::vector<std::string> not_private(const std::string& root)
{
    std::vector<std::string> open;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        if (entry.is_symlink())
            continue;
        const mode_t wanted = entry.is_directory() ? 0700 : 0600;
        if (mode_of(path) != wanted)
            open.push_back(path.substr(root.size() + 1) + " " + octal(mode_of(path)));
    }
    return open;
}

TEST_F(MachineRootTest, EverythingMadeIsPrivateWhateverTheUmask)
{
    // One umask opens files to everyone, the other takes the owner's own
    // rights away: neither shows in what the platform makes.
    const std::string driver_file = temp.path() + "/VLTN500.DAT";
    std::ofstream(driver_file) << "driver data";
    ASSERT_EQ(::chmod(driver_file.c_str(), 0666), 0);
    for (const mode_t mask : { mode_t(0), mode_t(0277) }) {
        const std::string machine = root + "-" + octal(mask);
        ::setenv("VALTO_ROOT", machine.c_str(), 1);
        ::setenv("VALTO_SPOOL_LOG", (machine + "/run/spool.log").c_str(), 1);
        const mode_t previous = ::umask(mask);
        // The registry, a printer with its driver file, a spooled job and a
        // printed page, files, a folder and profiles on drive C, a file held
        // open, a shared mapping and a window with its snapshot: each leaves
        // its files in the root.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Private", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_SUCCESS);
        vl::PrinterSetup setup { "Office", "VALTO TN-500", "LPT1:" };
        setup.data_file = driver_file;
        ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
        HANDLE printer = nullptr;
        ASSERT_TRUE(OpenPrinterA(const_cast<char*>("Office"), &printer, nullptr));
        DOC_INFO_1A job { const_cast<char*>("job"), nullptr, const_cast<char*>("RAW") };
        ASSERT_NE(StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&job)), 0u);
        DWORD written = 0;
        ASSERT_TRUE(WritePrinter(printer, const_cast<char*>("page"), 4, &written));
        EndDocPrinter(printer);
        ClosePrinter(printer);
        HDC dc = CreateDCA(nullptr, "Office", nullptr, nullptr);
        ASSERT_TRUE(dc);
        DOCINFOA doc { sizeof(DOCINFOA), "page", nullptr, nullptr, 0 };
        ASSERT_GT(StartDocA(dc, &doc), 0);
        ASSERT_GT(StartPage(dc), 0);
        ASSERT_GT(EndPage(dc), 0);
        EndDoc(dc);
        DeleteDC(dc);
        ASSERT_TRUE(CreateDirectoryA("C:\\Data", nullptr));
        HANDLE file = CreateFileA("C:\\Data\\notes.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", "C:\\Data\\TN500.INI"));
        ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", "WIN.INI"));
        HANDLE held = CreateFileA("C:\\Data\\held.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0,
                                  nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Shared");
        ASSERT_TRUE(mapping);
        HWND window = CreateWindowExA(0, "STATIC", "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(window);
        EXPECT_TRUE(vl::snapshot_window(window, vl::host_path("C:\\Data\\window.png")));
        ::umask(previous);
        ::unsetenv("VALTO_SPOOL_LOG");

        for (const char* expected : { "registry.db", "registry.db-wal", "registry.db-shm", "run/spool.log",
                                      "spool/Office/1.prn", "spool/Office/2-p1.png", "spool/Office/2-p1.pdf",
                                      "drives/c/Windows/System32/spool/DRIVERS/W32X86/3/VLTN500.DAT",
                                      "drives/c/Windows/WIN.INI", "drives/c/Data/notes.txt", "drives/c/Data/TN500.INI",
                                      "drives/c/Data/window.png" })
            EXPECT_TRUE(fs::exists(machine + "/" + expected)) << expected;
        EXPECT_EQ(octal(mode_of(machine)), "700");
        EXPECT_EQ(not_private(machine), std::vector<std::string>()) << "umask " << octal(mask);

        DestroyWindow(window);
        CloseHandle(mapping);
        CloseHandle(held);
        RegCloseKey(key);
    }
    ::setenv("VALTO_ROOT", root.c_str(), 1);
}

TEST_F(MachineRootTest, RootLeftOpenByAnEarlierVersionIsClosed)
{
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    EXPECT_EQ(vl::machine_root(), root);
    EXPECT_EQ(octal(mode_of(root)), "700");
}

TEST_F(MachineRootTest, RootOfAnotherUserIsRefusedAndLeftAlone)
{
    // As root a folder is given away; otherwise one of root's serves.
    std::string foreign = "/";
    if (::geteuid() == 0) {
        foreign = temp.path() + "/theirs";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0777), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    ::setenv("VALTO_ROOT", foreign.c_str(), 1);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], 2);
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Theirs", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        ::_exit(0); // not reached: the platform ends the process first
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(said.find("the machine root " + foreign + " belongs to another user"), std::string::npos) << said;
    EXPECT_NE(said.find("set VALTO_ROOT to a folder of your own"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(foreign + "/registry.db"));
    EXPECT_FALSE(fs::exists(foreign + "/run"));
}

} // namespace
