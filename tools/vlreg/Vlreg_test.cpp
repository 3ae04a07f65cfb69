// Tests of the vlreg program as a person runs it: commands, exit codes,
// messages, and an import that changes nothing when a line is malformed.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vl/core.h"
#include "vl/registry.h"
#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

using Outcome = vl::testing::ProgramRun;

// Runs build/bin/vlreg (through $VALTO_EMULATOR when set) with no input.
Outcome vlreg(const std::vector<std::string>& args)
{
    // Without VALTO_BIN the program is looked for in "bin" under the current directory, so the
    // tests must then be started from the folder that holds it.
    const char* bin = std::getenv("VALTO_BIN");
    std::string command = vl::testing::program_command(std::string(bin ? bin : "bin") + "/vlreg");
    for (const std::string& a : args)
        command += " " + vl::testing::shell_quoted(a);
    // With /dev/null as input a question to the user meets the end of input at once instead of
    // waiting. The tests that leave out /f or /y depend on this.
    return vl::testing::run_shell(command + " </dev/null");
}

// gtest builds a new fixture for each test, so each one gets a TempRoot of its own, made before
// the test body runs and destroyed after it. The program started by vlreg() and the registry calls
// made here in the test process must reach the same registry, which is how the tests prepare keys
// and check results.
class VlregTest : public ::testing::Test {
protected:
    vl::testing::TempRoot root;

    std::string write_file(const std::string& name, const std::string& bytes)
    {
        std::string path = root.path() + "/" + name;
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before a program opens it. Binary mode keeps the CR LF pairs and NUL
        // bytes as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Returns the text up to the first NUL, or an empty string on failure. An empty value looks
    // the same, so a caller who must tell the two apart passes rc_out.
    static std::string read_string(HKEY root_key, const char* path, const char* name, LONG* rc_out = nullptr)
    {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExA(root_key, path, 0, KEY_READ, &key);
        // The buffer is zeroed and one byte less than its size is offered, so the text ends in a
        // NUL even when the value was stored without one.
        char buffer[512] = {};
        DWORD size = sizeof buffer - 1;
        if (rc == ERROR_SUCCESS) {
            rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
            RegCloseKey(key);
        }
        if (rc_out)
            *rc_out = rc;
        return rc == ERROR_SUCCESS ? std::string(buffer) : std::string();
    }
    static bool exists(HKEY root_key, const char* path)
    {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExA(root_key, path, 0, KEY_READ, &key);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS;
    }
};

TEST_F(VlregTest, AddQueryDelete)
{
    Outcome run = vlreg({ "add", "HKLM\\Software\\Valto\\WCH3", "/v", "log", "/t", "REG_DWORD", "/d", "0x10", "/f" });
    ASSERT_EQ(run.status, 0) << run.output;
    // Without /t the type is REG_SZ, as the query below shows, and a value that does not exist yet
    // needs no /f.
    run = vlreg({ "add", "HKEY_LOCAL_MACHINE\\Software\\Valto\\WCH3", "/v", "InstallPath", "/d", "C:\\Valto" });
    ASSERT_EQ(run.status, 0) << run.output;
    run = vlreg({ "add", "HKLM\\Software\\Valto\\WCH3\\Debug" });
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_string(HKEY_LOCAL_MACHINE, "Software\\Valto\\WCH3", "InstallPath"), "C:\\Valto");

    run = vlreg({ "query", "hklm\\software\\valto\\wch3" });
    ASSERT_EQ(run.status, 0) << run.output;
    // The path appears as it was typed, in lower case, after the full name of the root, while
    // names found in the registry keep their own spelling, as in Debug. Values stand in the order
    // they were added, and without /s a subkey is only named.
    EXPECT_EQ(run.output, "\nHKEY_LOCAL_MACHINE\\software\\valto\\wch3\n"
                          "    log    REG_DWORD    0x10\n"
                          "    InstallPath    REG_SZ    C:\\Valto\n"
                          "\n"
                          "HKEY_LOCAL_MACHINE\\software\\valto\\wch3\\Debug\n");
    run = vlreg({ "query", "HKLM\\Software\\Valto\\WCH3", "/v", "LOG" });
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("log    REG_DWORD    0x10"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("InstallPath"), std::string::npos) << run.output;
    run = vlreg({ "query", "HKLM\\Software", "/v", "log", "/s" });
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("End of search: 1 match(es) found."), std::string::npos) << run.output;
    run = vlreg({ "query", "HKLM\\Software\\Valto\\WCH3", "/v", "Missing" });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("ERROR:"), std::string::npos);

    // An existing value is not overwritten without /f (no one answers yes).
    run = vlreg({ "add", "HKLM\\Software\\Valto\\WCH3", "/v", "InstallPath", "/d", "D:\\Other" });
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(read_string(HKEY_LOCAL_MACHINE, "Software\\Valto\\WCH3", "InstallPath"), "C:\\Valto");

    run = vlreg({ "delete", "HKLM\\Software\\Valto\\WCH3", "/v", "InstallPath", "/f" });
    EXPECT_EQ(run.status, 0) << run.output;
    LONG rc = 0;
    // Only the result code matters here. A missing key would give the same code, but the check of
    // Debug further down shows that the key itself is still there.
    read_string(HKEY_LOCAL_MACHINE, "Software\\Valto\\WCH3", "InstallPath", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    // Without /f and without an answer nothing is deleted.
    run = vlreg({ "delete", "HKLM\\Software\\Valto" });
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, "Software\\Valto\\WCH3\\Debug"));
    run = vlreg({ "delete", "HKLM\\Software\\Valto", "/f" });
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, "Software\\Valto"));
    run = vlreg({ "delete", "HKLM\\Software\\Valto", "/f" });
    EXPECT_EQ(run.status, 1);
}

TEST_F(VlregTest, AddDataTypes)
{
    struct Case {
        std::vector<std::string> args;
        DWORD type;
        std::string data;
    };
    // 42 is 2A, stored lowest byte first, while the big-endian type puts its 1 in the last byte.
    // For REG_MULTI_SZ the text is split at a typed backslash and zero, or at the character given
    // with /s: a\0bc becomes a, NUL, bc, NUL and one closing NUL, six bytes. The last case gives
    // neither type nor data and must store a REG_SZ of just its terminator.
    const Case cases[] = {
        { { "/t", "REG_DWORD", "/d", "42" }, REG_DWORD, std::string("\x2A\0\0\0", 4) },
        { { "/t", "reg_dword_big_endian", "/d", "1" }, REG_DWORD_BIG_ENDIAN, std::string("\0\0\0\x01", 4) },
        { { "/t", "REG_QWORD", "/d", "0x0102030405060708" }, REG_QWORD, "\x08\x07\x06\x05\x04\x03\x02\x01" },
        { { "/t", "REG_BINARY", "/d", "00ff10" }, REG_BINARY, std::string("\0\xFF\x10", 3) },
        { { "/t", "REG_MULTI_SZ", "/d", "a\\0bc" }, REG_MULTI_SZ, std::string("a\0bc\0\0", 6) },
        { { "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b" }, REG_MULTI_SZ, std::string("a\0b\0\0", 5) },
        { { "/t", "REG_EXPAND_SZ", "/d", "%PATH%" }, REG_EXPAND_SZ, std::string("%PATH%\0", 7) },
        { { "/d", "表示" }, REG_SZ, std::string("\x95\x5C\x8E\xA6\0", 5) }, // terminal UTF-8, stored CP932
        { {}, REG_SZ, std::string("\0", 1) },
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "v" + std::to_string(n++);
        std::vector<std::string> args = { "add", "HKCU\\Types", "/v", name, "/f" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome run = vlreg(args);
        ASSERT_EQ(run.status, 0) << name << ": " << run.output;
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Types", 0, KEY_READ, &key), ERROR_SUCCESS);
        BYTE data[64];
        DWORD size = sizeof data, type = 0;
        ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, &type, data, &size), ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(type, c.type) << name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), c.data) << name;
    }
    // 4294967296 is 2 to the power of 32, one more than a DWORD can hold. "abc" has three digits
    // and so no whole number of bytes, and "zz" is not hexadecimal. Each list needs exactly four
    // arguments, as the call below picks them out by index.
    for (auto bad : { std::vector<std::string> { "/t", "REG_DWORD", "/d", "4294967296" },
                      std::vector<std::string> { "/t", "REG_DWORD", "/d", "-1" },
                      std::vector<std::string> { "/t", "REG_BINARY", "/d", "abc" },
                      std::vector<std::string> { "/t", "REG_BINARY", "/d", "zz" },
                      std::vector<std::string> { "/t", "REG_WHATEVER", "/d", "1" } }) {
        Outcome run = vlreg({ "add", "HKCU\\Types", "/v", "bad", "/f", bad[0], bad[1], bad[2], bad[3] });
        EXPECT_EQ(run.status, 1) << bad[1] << " " << bad[3];
        EXPECT_NE(run.output.find("ERROR:"), std::string::npos);
    }
    LONG rc = 0;
    // The refused commands all used the same value name, so one look is enough to show that none
    // of them stored anything.
    read_string(HKEY_CURRENT_USER, "Types", "bad", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    // The command is well formed but names a root the program does not take, so it counts as a
    // failure, status 1, and not as a usage error, status 2.
    EXPECT_EQ(vlreg({ "add", "HKU\\x" }).status, 1);
    // A command line that says nothing to do is a usage error.
    EXPECT_EQ(vlreg({ "frobnicate" }).status, 2);
    EXPECT_EQ(vlreg({ "query", "HKCU\\Types", "/q" }).status, 2);
}

TEST_F(VlregTest, ImportExportRoundTrip)
{
    std::string file = write_file("in.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_CURRENT_USER\\Software\\Valto\\WCH3\\WCHData\\VLLTarget\\P1]\r\n"
                                            "\"Name\"=\"表示 printer\"\r\n"
                                            "\"ComStatus\"=dword:00000001\r\n"
                                            "\"Status\"=hex:01,02,03,\\\r\n  04\r\n"
                                            "\r\n[HKEY_CURRENT_USER\\Software\\Valto\\WCH3\\WCHData\\VLLTarget\\P1\\Notify]\r\n"
                                            "\"001\"=dword:00000001\r\n");
    Outcome run = vlreg({ "import", file });
    ASSERT_EQ(run.status, 0) << run.output;
    const char* printer = "Software\\Valto\\WCH3\\WCHData\\VLLTarget\\P1";
    EXPECT_EQ(read_string(HKEY_CURRENT_USER, printer, "Name"), "\x95\x5C\x8E\xA6 printer");

    std::string out = root.path() + "/out.reg";
    run = vlreg({ "export", "HKCU\\Software\\Valto", out });
    ASSERT_EQ(run.status, 0) << run.output;
    // A file exported into the machine root is private whatever the umask.
    const char* bin = std::getenv("VALTO_BIN");
    // Built by hand rather than through vlreg(), since the umask must be set in the shell that
    // starts the program. That shell turns the two backslashes of the unquoted key into one, and
    // the single quotes keep the one in the path.
    run = vl::testing::run_shell("umask 000; " + vl::testing::program_command(std::string(bin ? bin : "bin") + "/vlreg")
                                 + " export HKCU\\\\Software 'C:\\backup.reg' </dev/null");
    ASSERT_EQ(run.status, 0) << run.output;
    struct stat st {};
    ASSERT_EQ(::stat((root.path() + "/drives/c/backup.reg").c_str(), &st), 0);
    // Under umask 000 a file created with mode 0666 would keep that mode, so 0600 shows that the
    // program restricts the file itself.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An existing file is kept unless /y says otherwise.
    EXPECT_EQ(vlreg({ "export", "HKCU\\Software\\Valto", out }).status, 1);
    EXPECT_EQ(vlreg({ "export", "HKCU\\Software\\Valto", out, "/y" }).status, 0);
    EXPECT_EQ(vlreg({ "export", "HKCU\\Software\\Missing", root.path() + "/none.reg" }).status, 1);

    ASSERT_EQ(vlreg({ "delete", "HKCU\\Software\\Valto", "/f" }).status, 0);
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, printer));
    run = vlreg({ "import", out });
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_string(HKEY_CURRENT_USER, printer, "Name"), "\x95\x5C\x8E\xA6 printer");
    std::string again = root.path() + "/again.reg";
    ASSERT_EQ(vlreg({ "export", "HKCU\\Software\\Valto", again }).status, 0);
    std::ifstream a(out, std::ios::binary), b(again, std::ios::binary);
    std::string first((std::istreambuf_iterator<char>(a)), {}), second((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(first, second);
    // Two files that could not be read would both give empty strings and compare equal; the size
    // rules that out.
    EXPECT_GT(first.size(), 100u);
}

TEST_F(VlregTest, MalformedImportNamesTheLineAndChangesNothing)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Keep", &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("old"), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    std::string file = write_file("bad.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                             "[-HKEY_LOCAL_MACHINE\\Software\\Keep]\r\n"
                                             "[HKEY_LOCAL_MACHINE\\Software\\New]\r\n"
                                             "\"v\"=\"new\"\r\n"
                                             "\"w\"=dword:zz\r\n");
    Outcome run = vlreg({ "import", file });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(file + ":6:"), std::string::npos) << run.output;
    EXPECT_EQ(read_string(HKEY_LOCAL_MACHINE, "Software\\Keep", "v"), "old");
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, "Software\\New"));
    run = vlreg({ "import", root.path() + "/missing.reg" });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("missing.reg"), std::string::npos);
}

TEST_F(VlregTest, ImportOfWhatIsNoRegFileSaysWhyAndChangesNothing)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Keep", &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("old"), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    // UTF-16LE whose last character lacks its second byte.
    const std::string odd = write_file("odd.reg", std::string("\xFF\xFER\0E\0G\0E\0D\0I\0T\0" "4\0\n\0[", 21));
    const struct {
        std::string file;
        std::string says;
    } cases[] = {
        { "/dev/zero", "/dev/zero:1: NUL character in the text (nothing was imported)" },
        { "/tmp", "/tmp is a folder, not a .reg file (nothing was imported)" },
        { odd, "odd.reg:2: the file ends in the middle of a UTF-16 character" },
    };
    for (const auto& c : cases) {
        // An import that read without end would be stopped here rather than
        // take the machine's memory.
        const char* bin = std::getenv("VALTO_BIN");
        std::string command = "timeout -s KILL 30 "
            + vl::testing::program_command(std::string(bin ? bin : "bin") + "/vlreg") + " import "
            + vl::testing::shell_quoted(c.file) + " </dev/null";
        Outcome run = vl::testing::run_shell(command);
        // A program killed by the timeout would not end with status 1, so this check also catches
        // an import that reads without end.
        EXPECT_EQ(run.status, 1) << c.file << ": " << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.file << ": " << run.output;
        EXPECT_EQ(read_string(HKEY_LOCAL_MACHINE, "Software\\Keep", "v"), "old") << c.file;
    }
}

TEST_F(VlregTest, QuerySkipsSubkeysThatVanishWhileItLists)
{
    // A writer process keeps deleting and making again the subkeys of a tree
    // while vlreg lists it: every listing ends well, with what was there.
    const int subkeys = 30;
    for (int i = 0; i < subkeys; ++i) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, ("Tree\\k" + std::to_string(i) + "\\leaf").c_str(), &key),
                  ERROR_SUCCESS);
        const DWORD value = DWORD(i);
        ASSERT_EQ(RegSetValueExA(key, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // The flag lives in shared memory because fork copies ordinary variables: the writer would
    // keep its own copy and not see the store made by the parent.
    auto* stop = static_cast<std::atomic<int>*>(
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(stop, MAP_FAILED);
    new (stop) std::atomic<int>(0);
    pid_t writer = ::fork();
    // The child leaves by _exit on every path. It must not go on with the test, nor run the
    // destructors and exit handlers it inherited, among them that of the TempRoot the parent still
    // uses.
    if (writer == 0) {
        // Bounded: it stops by itself if the reader never asks it to.
        for (int i = 0; i < 200000 && !stop->load(); ++i) {
            const std::string path = "Tree\\k" + std::to_string(i % subkeys);
            // From here until the create below the subkey is missing, and that gap is what a
            // listing must cope with. Tree itself is not deleted, so its own line can be expected
            // each time.
            if (vl::registry_delete_tree(HKEY_CURRENT_USER, path.c_str()) != ERROR_SUCCESS)
                ::_exit(1);
            HKEY key = nullptr;
            if (RegCreateKeyA(HKEY_CURRENT_USER, (path + "\\leaf").c_str(), &key) != ERROR_SUCCESS)
                ::_exit(2);
            RegCloseKey(key);
        }
        ::_exit(0);
    }
    ASSERT_GT(writer, 0);
    const int queries = std::getenv("VALTO_EMULATOR") ? 20 : 60;
    int failed = 0;
    std::string first_failure;
    for (int i = 0; i < queries; ++i) {
        Outcome run = vlreg({ "query", "HKCU\\Tree", "/s" });
        // rfind with position 0 matches only at the very start, so this checks how the output
        // begins. The number of subkeys listed is not checked, as it depends on what the writer
        // has deleted at that moment.
        const bool whole = run.status == 0 && run.output.rfind("\nHKEY_CURRENT_USER\\Tree\n", 0) == 0
            && run.output.find("ERROR") == std::string::npos;
        // Failures are counted rather than asserted, because an ASSERT would return from the test
        // with the writer still running. `failed++` is reached only for a bad listing, so the text
        // kept is that of the first one.
        if (!whole && failed++ == 0)
            first_failure = "status " + std::to_string(run.status) + ": " + run.output.substr(0, 300);
    }
    stop->store(1);
    int status = 0;
    ::waitpid(writer, &status, 0);
    // The writer ends with 1 if a delete failed and with 2 if a create failed, so status 0 shows
    // that it did its part throughout.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::munmap(stop, sizeof(std::atomic<int>));
    EXPECT_EQ(failed, 0) << failed << " of " << queries << " listings failed; the first: " << first_failure;
}

TEST_F(VlregTest, QueryAnswersWholeValuesWhileTwoProcessesRewriteThem)
{
    // Two writer processes keep replacing one value, one with a short text,
    // the other with a long one, while vlreg queries it: every query answers
    // one of the two whole, even when the value grew between the size taken
    // for the key and the fetch. Forty values before it widen that window.
    const std::string shorter(8, 's'), longer(6000, 'L');
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Race", &key), ERROR_SUCCESS);
    for (int i = 0; i < 40; ++i) {
        const DWORD value = DWORD(i);
        ASSERT_EQ(RegSetValueExA(key, ("f" + std::to_string(i)).c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&value), 4),
                  ERROR_SUCCESS);
    }
    ASSERT_EQ(RegSetValueExA(key, "Grow", 0, REG_SZ, reinterpret_cast<const BYTE*>(shorter.c_str()),
                             DWORD(shorter.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // One flag serves both writers. It is mapped and constructed before either fork, so that all
    // three processes see the same object.
    auto* stop = static_cast<std::atomic<int>*>(
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(stop, MAP_FAILED);
    new (stop) std::atomic<int>(0);
    std::vector<pid_t> writers;
    for (const std::string* text : { &shorter, &longer }) {
        pid_t pid = ::fork();
        if (pid == 0) {
            HKEY k = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "Race", 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
                ::_exit(1);
            // Bounded: the writers stop by themselves if the reader never asks them to.
            for (int i = 0; i < 200000 && !stop->load(); ++i)
                if (RegSetValueExA(k, "Grow", 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                                   DWORD(text->size() + 1)) != ERROR_SUCCESS)
                    ::_exit(2);
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        writers.push_back(pid);
    }

    // About one query in fifteen hit the window before the retry existed.
    const int queries = std::getenv("VALTO_EMULATOR") ? 40 : 100;
    int failed = 0;
    std::string first_failure;
    for (int i = 0; i < queries; ++i) {
        Outcome run = vlreg({ "query", "HKCU\\Race", "/v", "Grow" });
        const std::string prefix = "\nHKEY_CURRENT_USER\\Race\n    Grow    REG_SZ    ";
        // The whole output is compared, so a long text cut to the size of the short one fails just
        // as an error does.
        const bool whole = run.status == 0
            && (run.output == prefix + shorter + "\n\n" || run.output == prefix + longer + "\n\n");
        if (!whole && failed++ == 0)
            first_failure = "status " + std::to_string(run.status) + ": " + run.output.substr(0, 200);
    }
    // One store stops both writers. Each is then waited for, so that neither is still writing when
    // the test ends and its registry goes away.
    stop->store(1);
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::munmap(stop, sizeof(std::atomic<int>));
    EXPECT_EQ(failed, 0) << failed << " of " << queries << " queries failed; the first: " << first_failure;
}

} // namespace
