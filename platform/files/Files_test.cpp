// Tests of the files service: dispositions, share modes within and between
// processes, file pointer and size, searches, folders and path splitting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "vl/core.h"
#include "vl/files.h"
#include "vl/test_root.h"

namespace {

// Drives the Win32 file calls with Windows paths and checks the outcome on the host side through
// host_path and standard streams, so a fault in ReadFile or WriteFile cannot hide itself. The
// fixture is built anew for each of its tests, with m_root constructed before SetUp creates
// C:\data. Many tests run a table of cases, with SCOPED_TRACE naming the failing row, and Handle
// closes what a case opened before the next one starts. The write fault, the printer hook and the
// current folder belong to the whole process, so the tests that change them put them back at the
// end.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateDirectoryA("C:\\data", nullptr)); }

    // Takes a host path, while write_all takes a Windows one. A file that cannot be opened reads
    // as an empty string.
    static std::string read_all(const std::string& host)
    {
        std::ifstream in(host, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void write_all(const std::string& windows, const std::string& text)
    {
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before the next line runs. No handle is involved, so no share lock is taken and no write
        // fault is counted.
        std::ofstream(vl::host_path(windows), std::ios::binary) << text;
    }

    vl::testing::TempRoot m_root;
};

// Closes its handle at the end of the scope. A test that closes the handle itself must set h to
// INVALID_HANDLE_VALUE afterwards, or it would be closed twice.
struct Handle {
    HANDLE h;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

TEST_F(FilesTest, DispositionsOnMissingAndExistingFiles)
{
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;
        // A null means that the file must not exist after the call.
        const char* content_after;
    };
    // The rows cover the five dispositions with and without a file. CREATE_ALWAYS and OPEN_ALWAYS
    // on an existing file succeed and still leave ERROR_ALREADY_EXISTS, so the error column is not
    // only about failures.
    const Case cases[] = {
        { CREATE_NEW, false, true, ERROR_SUCCESS, "" },
        { CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old" },
        { CREATE_ALWAYS, false, true, ERROR_SUCCESS, "" },
        { CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "" },
        { OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr },
        { OPEN_EXISTING, true, true, ERROR_SUCCESS, "old" },
        { OPEN_ALWAYS, false, true, ERROR_SUCCESS, "" },
        { OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old" },
        { TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr },
        { TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
        // Removes the file left by the previous row; the loop ends once unlink finds nothing more
        // under the name.
        while (::unlink(vl::host_path("C:\\data\\f.txt").c_str()) == 0) {
        }
        if (c.exists)
            write_all("C:\\data\\f.txt", "old");
        // A value that no row expects, so that ERROR_SUCCESS can only come from the call itself.
        SetLastError(12345);
        // The name is spelt in another case than the one written above, so the rows for an
        // existing file also prove that lookup ignores case.
        Handle f { CreateFileA("c:\\DATA\\F.TXT", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr) };
        EXPECT_EQ(f.h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), DWORD(c.error));
        std::string host = vl::host_path("C:\\data\\f.txt");
        struct stat st;
        if (c.content_after) {
            EXPECT_EQ(read_all(host), c.content_after);
        } else {
            EXPECT_NE(::stat(host.c_str(), &st), 0);
        }
    }
}

TEST_F(FilesTest, MissingFolderIsPathNotFound)
{
    // Even CREATE_ALWAYS makes only the file, never its folder. The host reports ENOENT both here
    // and for a missing file in C:\data, and the two must come out as different codes.
    EXPECT_EQ(CreateFileA("C:\\nowhere\\f.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA("C:\\nowhere\\f.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("C:\\data\\f.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA("C:\\data"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    // A folder is not opened as a file.
    EXPECT_EQ(CreateFileA("C:\\data", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST_F(FilesTest, ShareModesBetweenHandlesOfOneProcess)
{
    write_all("C:\\data\\s.txt", "0123456789");
    struct Case {
        // The check runs both ways: the first handle must share what the second wants to do, and
        // the second must share what the first already does.
        DWORD first_access, first_share, second_access, second_share;
        bool second_opens;
    };
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    // In the fourth row the first handle writes and shares reading. The second only reads, which
    // is allowed, but it does not share writing, so it is refused. The third row differs only in
    // sharing writing, and it opens.
    const Case cases[] = {
        { R, SR, R, SR, true },
        { R, SR, W, SR | SW, false }, // the first denies write
        { W, SR, R, SR | SW, true },
        { W, SR, R, SR, false }, // the second does not share the first's write
        { W, SR, W, SR | SW, false },
        { R | W, SR | SW, R | W, SR | SW, true },
        { R, 0, R, SR | SW, false },
        { 0, 0, R | W, 0, true }, // a handle without access rights conflicts with nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first_access << "/" << c.first_share << " then "
                                        << c.second_access << "/" << c.second_share);
        // Both handles close at the end of the round, so each row starts on a file that nobody
        // holds.
        Handle first { CreateFileA("C:\\data\\s.txt", c.first_access, c.first_share, nullptr, OPEN_EXISTING, 0, nullptr) };
        ASSERT_NE(first.h, INVALID_HANDLE_VALUE);
        Handle second { CreateFileA("C:\\data\\s.txt", c.second_access, c.second_share, nullptr, OPEN_EXISTING, 0,
                                    nullptr) };
        EXPECT_EQ(second.h != INVALID_HANDLE_VALUE, c.second_opens);
        if (!c.second_opens) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        }
    }
    // A refused CREATE_ALWAYS must not have truncated the file.
    Handle writer { CreateFileA("C:\\data\\s.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr) };
    // The writer shares only reading, so a second writer is refused. The ten digits must survive,
    // which holds only if truncation comes after the share check.
    EXPECT_EQ(CreateFileA("C:\\data\\s.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(read_all(vl::host_path("C:\\data\\s.txt")), "0123456789");
    // Closing the holder lifts its denial.
    CloseHandle(writer.h);
    // Keeps the destructor of writer from closing the handle a second time.
    writer.h = INVALID_HANDLE_VALUE;
    {
        // Asking for write access while sharing nothing would clash with the old writer if its
        // lock were still held. The inner scope closes this handle before the folder of lock files
        // is checked.
        Handle again { CreateFileA("C:\\data\\s.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr) };
        EXPECT_NE(again.h, INVALID_HANDLE_VALUE);
    }
    // The last handle of a file removes its lock file.
    EXPECT_TRUE(std::filesystem::is_empty(m_root.path() + "/run/files"));
}

TEST_F(FilesTest, WriteDenialHoldsAcrossProcesses)
{
    // The trace log's way: open for writing, keep contents, deny write to others.
    int to_parent[2], to_child[2];
    // One pipe tells the parent that the child has tried to open the log, the other tells the
    // child that it may exit. Without them the parent could test before the lock is taken or after
    // it is gone.
    ASSERT_EQ(::pipe(to_parent), 0);
    ASSERT_EQ(::pipe(to_child), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE log = CreateFileA("C:\\data\\trace.log", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
        // The child passes its result on as a byte and leaves the assertions to the parent, where
        // the test framework collects them.
        char c = log == INVALID_HANDLE_VALUE ? 'n' : 'y';
        (void)!::write(to_parent[1], &c, 1);
        (void)!::read(to_child[0], &c, 1);
        ::_exit(0); // the process ends holding the handle
    }
    char c = 0;
    // Blocks until the child has reported, so the checks below run while the child holds the log.
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // The parent asks for exactly what the child asked for, and is refused because the child
    // shares only reading.
    EXPECT_EQ(CreateFileA("C:\\data\\trace.log", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    // Reading is allowed, but the reader has to share writing because the child has the log open
    // for that.
    Handle reader { CreateFileA("C:\\data\\trace.log", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr) };
    EXPECT_NE(reader.h, INVALID_HANDLE_VALUE);
    // Neither the child nor the reader shares deletion, so the file has to stay.
    EXPECT_FALSE(DeleteFileA("C:\\data\\trace.log"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    ASSERT_EQ(::write(to_child[1], &c, 1), 1);
    int status = 0;
    // After this the child is gone without having called CloseHandle, so the open below shows that
    // the end of a process lifts its write denial. The reader is still open and shares writing, so
    // it does not stand in the way.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    Handle writer { CreateFileA("C:\\data\\trace.log", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr) };
    EXPECT_NE(writer.h, INVALID_HANDLE_VALUE);
    // The child's OPEN_ALWAYS created the log, so the parent finds it there.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    for (int fd : { to_parent[0], to_parent[1], to_child[0], to_child[1] })
        ::close(fd);
}

TEST_F(FilesTest, PointerSizeAndEndOfFile)
{
    Handle f { CreateFileA("C:\\data\\p.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr) };
    ASSERT_NE(f.h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(f.h, "abcdefghij", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    // A value other than 0 shows that GetFileSize really stores the high half.
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(f.h, &high), 10u);
    EXPECT_EQ(high, 0u);
    // Writing moved the pointer to 10, and a move by 0 from the current place reads it without
    // changing it.
    EXPECT_EQ(SetFilePointer(f.h, 0, nullptr, FILE_CURRENT), 10u);
    // The size 10 less 3 gives 7, and from there only "hij" is left, although the read asks for 16
    // bytes.
    EXPECT_EQ(SetFilePointer(f.h, -3, nullptr, FILE_END), 7u);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(f.h, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "hij");
    // Reading at the end succeeds with 0 bytes.
    ASSERT_TRUE(ReadFile(f.h, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(n, 0u);
    // A seek before the start fails and leaves the pointer where it was.
    EXPECT_EQ(SetFilePointer(f.h, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(f.h, 0, nullptr, FILE_CURRENT), 10u);
    // Beyond the end, then cut there: the file grows.
    LONG high_move = 0;
    // Passing a high half takes the 64-bit path. The seek alone does not change the size;
    // SetEndOfFile extends the file from 10 to 14 bytes.
    EXPECT_EQ(SetFilePointer(f.h, 14, &high_move, FILE_BEGIN), 14u);
    ASSERT_TRUE(SetEndOfFile(f.h));
    EXPECT_EQ(GetFileSize(f.h, nullptr), 14u);
    // Cutting at 4 drops both the added bytes and the letters from "e" on.
    EXPECT_EQ(SetFilePointer(f.h, 4, nullptr, FILE_BEGIN), 4u);
    ASSERT_TRUE(SetEndOfFile(f.h));
    EXPECT_EQ(GetFileSize(f.h, nullptr), 4u);
    EXPECT_EQ(read_all(vl::host_path("C:\\data\\p.bin")), "abcd");
}

TEST_F(FilesTest, AccessRightsOfTheHandle)
{
    write_all("C:\\data\\a.txt", "x");
    Handle r { CreateFileA("C:\\data\\a.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr) };
    // A value other than 0 shows that a refused write still clears the count.
    DWORD n = 7;
    EXPECT_FALSE(WriteFile(r.h, "y", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(n, 0u);
    // Both handles can be open together, because the first shares writing and this one shares the
    // reading that the first does.
    Handle w { CreateFileA("C:\\data\\a.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr) };
    char c;
    EXPECT_FALSE(ReadFile(w.h, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // No file has this handle value, so the lookup fails before access rights are considered.
    EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x7777), &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, InjectedWriteFaults)
{
    Handle f { CreateFileA("C:\\data\\fault.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr) };
    DWORD n = 0;
    // The second write from here is to fail: the first lowers the count to 1 and passes.
    vl::inject_file_write_fault(2);
    EXPECT_TRUE(WriteFile(f.h, "1234", 4, &n, nullptr));
    EXPECT_FALSE(WriteFile(f.h, "5678", 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(WriteFile(f.h, "abcd", 4, &n, nullptr)); // fires once only
    // The next write is cut to half of its 4 bytes and still returns TRUE, so only the count of 2
    // gives it away.
    vl::inject_file_write_fault(1, true);
    EXPECT_TRUE(WriteFile(f.h, "wxyz", 4, &n, nullptr));
    EXPECT_EQ(n, 2u);
    // Zero disarms the fault, so that no later test can run into it.
    vl::inject_file_write_fault(0);
    // "5678" is absent because a failing write stores nothing, and "wxyz" got only as far as "wx".
    EXPECT_EQ(read_all(vl::host_path("C:\\data\\fault.bin")), "1234abcdwx");
}

namespace printer_hook {
// An arbitrary value that belongs to no open file, so WriteFile cannot find a file object and
// turns to the hook.
HANDLE g_printer = reinterpret_cast<HANDLE>(0x4242);
std::string g_received;
bool is_printer(HANDLE h)
{
    return h == g_printer;
}
BOOL write(HANDLE, const void* buffer, DWORD count, LPDWORD written)
{
    // Keeps the bytes, so that the test can compare them with what was passed to WriteFile.
    g_received.append(static_cast<const char*>(buffer), count);
    *written = count;
    return TRUE;
}
}

TEST_F(FilesTest, WriteFileOnAPrinterHandleGoesToTheHook)
{
    DWORD n = 0;
    // Without a hook the handle is simply unknown.
    EXPECT_FALSE(WriteFile(printer_hook::g_printer, "job", 3, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    vl::set_printer_write_hook({ printer_hook::is_printer, printer_hook::write });
    EXPECT_TRUE(WriteFile(printer_hook::g_printer, "job", 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(printer_hook::g_received, "job");
    // The hook is set, but is_printer turns this handle down, so the call has to fail.
    EXPECT_FALSE(WriteFile(reinterpret_cast<HANDLE>(0x4246), "x", 1, &n, nullptr));
    // Clears the hook, which would otherwise stay set for the tests that follow in this process.
    vl::set_printer_write_hook({});
}

TEST_F(FilesTest, DeleteMoveAndCopy)
{
    write_all("C:\\data\\one.txt", "first");
    write_all("C:\\data\\two.txt", "second");
    EXPECT_FALSE(MoveFileExA("C:\\data\\one.txt", "C:\\data\\two.txt", 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // The source is spelt in another case than it was created with, and the flag allows the target
    // to be replaced.
    EXPECT_TRUE(MoveFileExA("C:\\data\\ONE.txt", "C:\\data\\two.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(read_all(vl::host_path("C:\\data\\two.txt")), "first");
    EXPECT_EQ(GetFileAttributesA("C:\\data\\one.txt"), INVALID_FILE_ATTRIBUTES);
    // The source opens first, then CREATE_NEW finds the target there. The code is
    // ERROR_FILE_EXISTS, while the refused move above gives ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(CopyFileA("C:\\data\\two.txt", "C:\\data\\two.txt", TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    EXPECT_TRUE(CopyFileA("C:\\data\\two.txt", "C:\\data\\three.txt", TRUE));
    EXPECT_EQ(read_all(vl::host_path("C:\\data\\three.txt")), "first");
    // The source is opened before the target, so the error is that of the missing source, and no
    // empty four.txt is made.
    EXPECT_FALSE(CopyFileA("C:\\data\\none.txt", "C:\\data\\four.txt", FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(DeleteFileA("C:\\data\\THREE.TXT"));
    EXPECT_FALSE(DeleteFileA("C:\\data\\three.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileA("C:\\data"));
    EXPECT_FALSE(CreateDirectoryA("C:\\data", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // Only the last folder of a path is created; a missing parent is an error.
    EXPECT_FALSE(CreateDirectoryA("C:\\x\\y", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    // A file held open without delete sharing cannot be deleted or moved away.
    Handle held { CreateFileA("C:\\data\\two.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr) };
    EXPECT_FALSE(DeleteFileA("C:\\data\\two.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileExA("C:\\data\\two.txt", "C:\\data\\five.txt", 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
}

// Collects names in a set because the order of a search is not fixed. An empty set stands for a
// missing folder as well as for no match, so the error codes are checked separately in the test.
std::set<std::string> find_all(const char* pattern)
{
    std::set<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileA has already filled data with the first match, so the name is taken before the
    // next one is asked for.
    do
        names.insert(data.cFileName);
    while (FindNextFileA(find, &data));
    // The last error must be read before FindClose, which might change it.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    return names;
}

TEST_F(FilesTest, FindFirstFileWildcardsAndCase)
{
    // "表" is 0x95 0x5C in CP932: its second byte is a backslash.
    const std::string hyou = "\x95\x5c";
    ASSERT_TRUE(CreateDirectoryA(("C:\\data\\" + hyou).c_str(), nullptr));
    for (const char* name : { "Alpha.TXT", "beta.txt", "gamma.dat", "noext", "a1.txt", "ab12.txt" })
        write_all(std::string("C:\\data\\") + name, "x");
    // Both the folder and the file name contain the byte 0x5C, so a path split byte by byte would
    // look in the wrong place.
    write_all("C:\\data\\" + hyou + "\\" + hyou + ".txt", "x");
    using Names = std::set<std::string>;
    struct Case {
        std::string pattern;
        Names expected;
    };
    // The rows fix the special patterns: "*.*" also finds names without a dot, "*." finds only
    // those, and "noext.*" finds "noext". A "?" stands for one character, even when that takes two
    // bytes, so it matches the name made of 0x95 0x5C. Matching ignores case, but names come back
    // as they were created.
    const Case cases[] = {
        { "C:\\data\\*.txt", { "Alpha.TXT", "beta.txt", "a1.txt", "ab12.txt" } },
        { "C:\\DATA\\*.TXT", { "Alpha.TXT", "beta.txt", "a1.txt", "ab12.txt" } },
        { "C:\\data\\a?.txt", { "a1.txt" } },
        { "C:\\data\\a*1*.txt", { "a1.txt", "ab12.txt" } },
        { "C:\\data\\*.*", { ".", "..", "Alpha.TXT", "beta.txt", "gamma.dat", "noext", "a1.txt", "ab12.txt", hyou } },
        { "C:\\data\\noext.*", { "noext" } },
        { "C:\\data\\*.", { ".", "..", "noext", hyou } },
        { "C:\\data\\ALPHA.txt", { "Alpha.TXT" } },
        { "C:\\data\\missing.txt", {} },
        { "C:\\data\\", {} },
        { "C:\\nowhere\\*", {} },
        { "C:\\data\\" + hyou + "\\*.txt", { hyou + ".txt" } },
        { "C:\\data\\" + hyou + "\\?.txt", { hyou + ".txt" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(find_all(c.pattern.c_str()), c.expected);
    }
    WIN32_FIND_DATAA data;
    // Both searches would give an empty set in find_all; here the codes tell a missing folder from
    // a folder without a match.
    EXPECT_EQ(FindFirstFileA("C:\\nowhere\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(FindFirstFileA("C:\\data\\*.none", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    HANDLE find = FindFirstFileA("C:\\data\\gamma.dat", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // write_all put the single byte "x" into the file.
    EXPECT_EQ(data.nFileSizeLow, 1u);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_FALSE(CloseHandle(find) && FindClose(find)); // closed once only
}

TEST_F(FilesTest, CurrentFolderAndFullPaths)
{
    // SetCurrentDirectoryA changes the folder of the whole process, so the old one is kept and
    // restored at the end.
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_TRUE(CreateDirectoryA("C:\\data\\sub", nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA("c:\\DATA\\sub"));
    char buffer[MAX_PATH];
    // On success the length leaves out the terminating null: "C:\data\sub" has 11 characters. When
    // the buffer is too small, the result counts the null and is 12.
    EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), 11u);
    EXPECT_STREQ(buffer, "C:\\data\\sub");
    EXPECT_EQ(GetCurrentDirectoryA(5, buffer), 12u); // the size needed
    // A relative name must be resolved against the folder set above, which the absolute path in
    // the next line confirms.
    write_all("here.txt", "rel");
    EXPECT_EQ(read_all(vl::host_path("C:\\data\\sub\\here.txt")), "rel");
    struct Case {
        const char* in;
        const char* out;
        const char* file_part;
    };
    // The rows cover a plain name, "." and "..", forward slashes and a small drive letter, a path
    // from the root of the current drive, and ".." steps that stop at the root. A path that ends
    // in a separator has no file part, hence the null.
    const Case cases[] = {
        { "x.txt", "C:\\data\\sub\\x.txt", "x.txt" },
        { "..\\y.txt", "C:\\data\\y.txt", "y.txt" },
        { ".\\a\\.\\b\\..\\c", "C:\\data\\sub\\a\\c", "c" },
        { "d:/one/two/", "D:\\one\\two\\", nullptr },
        { "\\top.txt", "C:\\top.txt", "top.txt" },
        { "C:\\..\\..\\z", "C:\\z", "z" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char* part = nullptr;
        DWORD n = GetFullPathNameA(c.in, sizeof buffer, buffer, &part);
        EXPECT_EQ(n, std::strlen(c.out));
        EXPECT_STREQ(buffer, c.out);
        if (c.file_part) {
            EXPECT_STREQ(part, c.file_part);
        } else {
            EXPECT_EQ(part, nullptr);
        }
        // Three bytes hold none of the results, so the call returns the size needed, including the
        // terminating null.
        EXPECT_EQ(GetFullPathNameA(c.in, 3, buffer, nullptr), std::strlen(c.out) + 1);
    }
    ASSERT_EQ(::chdir(saved), 0);
}

TEST(SplitPath, SplitsAndJoinsOnCp932)
{
    struct Case {
        const char* path;
        const char* drive;
        const char* dir;
        const char* name;
        const char* ext;
    };
    // "ソ" is 0x83 0x5C.
    const Case cases[] = {
        { "C:\\dir\\sub\\file.name.txt", "C:", "\\dir\\sub\\", "file.name", ".txt" },
        { "file", "", "", "file", "" },
        { "\\\x83\x5c\\\x83\x5c.ini", "", "\\\x83\x5c\\", "\x83\x5c", ".ini" },
        { "C:\x83\x5c", "C:", "", "\x83\x5c", "" },
        { "a/b.c/d", "", "a/b.c/", "d", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A drive takes three bytes: the letter, the colon and the terminating null.
        char drive[3], dir[256], name[256], ext[256];
        _splitpath(c.path, drive, dir, name, ext);
        EXPECT_STREQ(drive, c.drive);
        EXPECT_STREQ(dir, c.dir);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(ext, c.ext);
        char joined[MAX_PATH];
        _makepath(joined, drive, dir, name, ext);
        // Joining the parts has to give back the original path, including its forward slashes.
        EXPECT_STREQ(joined, c.path);
    }
    char joined[MAX_PATH];
    // The parts lack their separators, and _makepath adds the colon, the backslash before the name
    // and the dot.
    _makepath(joined, "d", "\\x", "y", "txt");
    EXPECT_STREQ(joined, "d:\\x\\y.txt");
    // The folder ends in the byte 0x5C, but only as half of a character, so a separator is still
    // added. Null parts are left out.
    _makepath(joined, nullptr, "\x83\x5c", "y", nullptr);
    EXPECT_STREQ(joined, "\x83\x5c\\y");
}

} // namespace
