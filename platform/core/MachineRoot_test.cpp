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
#include <string>
#include <vector>

#include "vl/core.h"
#include "vl/files.h"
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

TEST_F(MachineRootTest, EverythingMadeIsPrivateWhateverTheUmask)
{
    const mode_t previous = ::umask(0);
    // The registry, a spooled job, a file and a folder on drive C, a shared
    // mapping and a window: each leaves its files in the root.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Private", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_SUCCESS);
    ASSERT_EQ(vl::add_printer({ "Office", "VALTO TN-500", "LPT1:" }), ERROR_SUCCESS);
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<char*>("Office"), &printer, nullptr));
    DOC_INFO_1A doc { const_cast<char*>("job"), nullptr, const_cast<char*>("RAW") };
    ASSERT_NE(StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(printer, const_cast<char*>("page"), 4, &written));
    EndDocPrinter(printer);
    ClosePrinter(printer);
    ASSERT_TRUE(CreateDirectoryA("C:\\Data", nullptr));
    HANDLE file = CreateFileA("C:\\Data\\notes.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Shared");
    ASSERT_TRUE(mapping);
    HWND window = CreateWindowExA(0, "STATIC", "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    ::umask(previous);

    for (const char* expected : { "registry.db", "registry.db-wal", "registry.db-shm", "run", "spool/Office",
                                  "drives/c/Data/notes.txt" })
        EXPECT_TRUE(fs::exists(root + "/" + expected)) << expected;
    EXPECT_EQ(octal(mode_of(root)), "700");
    std::vector<std::string> open;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        if (entry.is_symlink() || entry.is_socket())
            continue; // reached only through the folders checked here
        const mode_t wanted = entry.is_directory() ? 0700 : 0600;
        if (mode_of(path) != wanted)
            open.push_back(path.substr(root.size() + 1) + " " + octal(mode_of(path)));
    }
    EXPECT_TRUE(open.empty()) << "not private: " << ::testing::PrintToString(open);

    DestroyWindow(window);
    CloseHandle(mapping);
    RegCloseKey(key);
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
