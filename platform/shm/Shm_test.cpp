// Tests of named shared memory: existence rules, views, names, machine roots
// kept apart, and the Windows lifetime across processes (a killed creator
// takes its mapping with it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "vl/core.h"
#include "vl/shm.h"
#include "vl/test_root.h"

namespace {

// The tests call the Windows file mapping functions directly and check the result together with
// GetLastError, which is read before another call can replace it. The fixture gives each test a
// root of its own, so a name reused by several tests starts out free. A mapping lives while a
// handle or a view of it is left, so the order in which tests release them is part of what they
// check. Two tests fork a child, one to act as another user and one to be killed while it holds
// the mapping, and object_of links a mapping to its file in /dev/shm.
class ShmTest : public ::testing::Test {
protected:
    vl::testing::TempRoot m_root;
};

// INVALID_HANDLE_VALUE asks for memory with no file behind it, and the size goes into the low half
// of the 64-bit size. The last error is left as it is, because callers tell a new mapping from a
// found one by it.
HANDLE create(const char* name, DWORD size = 4096, DWORD protect = PAGE_READWRITE)
{
    return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, protect, 0, size, name);
}

TEST_F(ShmTest, CreateOpenAndAlreadyExists)
{
    // Shows that the name is free, so the ERROR_SUCCESS below really means a new mapping.
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "WchMapFile_03"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    HANDLE first = create("WchMapFile_03", 137000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    // Offset 0 with length 0 maps all of it, so the last valid index is 137000 - 1 = 136999.
    auto* view = static_cast<unsigned char*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0); // new mappings are zero-filled
    EXPECT_EQ(view[136999], 0);
    view[0] = 0xFF;
    // A second create finds it, keeps its size and its bytes.
    HANDLE second = create("WchMapFile_03", 16);
    // Finding an existing mapping still gives a valid handle; only the last error tells the two
    // cases apart.
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    auto* again = static_cast<unsigned char*>(MapViewOfFile(second, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[0], 0xFF);
    // This index lies far beyond the 16 bytes the second create asked for, so the write needs the
    // old size to be kept. Reading it back through the first view shows that both views share
    // memory.
    again[136999] = 7;
    EXPECT_EQ(view[136999], 7);
    HANDLE opened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "WchMapFile_03");
    ASSERT_NE(opened, nullptr);
    // Names are case-sensitive, as for Windows objects.
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "wchmapfile_03"), nullptr);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(UnmapViewOfFile(again));
    EXPECT_FALSE(UnmapViewOfFile(again));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
    // Both views are gone by now, so these three handles are all that keeps the name in use.
    for (HANDLE h : { first, second, opened })
        EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "WchMapFile_03"), nullptr);
    // A size other than 137000 is fine here, because nothing of the old mapping may be left to be
    // found.
    HANDLE fresh = create("WchMapFile_03", 64);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    CloseHandle(fresh);
}

TEST_F(ShmTest, AViewKeepsTheMappingAlive)
{
    HANDLE h = create("V_WCHS_printer");
    void* view = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    std::strcpy(static_cast<char*>(view), "printing");
    // From here on only the view holds the mapping, and the open by name must still find it.
    CloseHandle(h);
    HANDLE other = OpenFileMappingA(FILE_MAP_READ, FALSE, "V_WCHS_printer");
    ASSERT_NE(other, nullptr);
    void* read = MapViewOfFile(other, FILE_MAP_READ, 0, 0, 0);
    EXPECT_STREQ(static_cast<char*>(read), "printing");
    // A handle opened for reading gives no writable view.
    EXPECT_EQ(MapViewOfFile(other, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    UnmapViewOfFile(read);
    CloseHandle(other);
    // The reading view and its handle are released, so only the first view can be what keeps the
    // name alive.
    HANDLE held = OpenFileMappingA(FILE_MAP_READ, FALSE, "V_WCHS_printer");
    EXPECT_NE(held, nullptr) << "the first view still holds it";
    CloseHandle(held);
    UnmapViewOfFile(view);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "V_WCHS_printer"), nullptr);
}

TEST_F(ShmTest, NamesWithSeparatorsAndRootsAreKeptApart)
{
    // Once the C++ escapes are read, the first three names differ only in which slashes they use.
    // Replacing both kinds by one character would merge them into a single object.
    const char* names[] = { "V_WCHS_\\\\server/printer", "V_WCHS_//server/printer", "V_WCHS_\\\\server\\printer",
                            "Global\\x", "/" };
    std::vector<HANDLE> handles;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        HANDLE h = create(name);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS)); // each one new
        auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        // Each mapping stores its own name. If two names shared an object, the later copy would
        // overwrite the earlier one and the second loop would see it.
        std::strcpy(view, name);
        UnmapViewOfFile(view);
        // The handles stay open until the end, since closing one here would end its mapping before
        // the second loop opens it.
        handles.push_back(h);
    }
    for (const char* name : names) {
        HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
        auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
        EXPECT_STREQ(view, name);
        UnmapViewOfFile(view);
        CloseHandle(h);
    }
    {
        // While this second root is in effect, a name still held under the first must be unknown
        // and free to create.
        vl::testing::TempRoot other_machine;
        EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, names[0]), nullptr);
        HANDLE h = create(names[0]);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
        CloseHandle(h);
    }
    for (HANDLE h : handles)
        CloseHandle(h);
}

TEST_F(ShmTest, BadArguments)
{
    // With no file behind the mapping there is no size to fall back on, so 0 is refused.
    EXPECT_EQ(create("zero", 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    HANDLE ro = create("readonly", 4096, PAGE_READONLY);
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // Windows wants view offsets in multiples of 64 KiB. 4096 is a page boundary but no such
    // multiple.
    EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_READ, 0, 4096, 0), nullptr);
    EXPECT_EQ(GetLastError(), 1132u); // not on the allocation granularity
    // One byte more than the 4096 of the mapping.
    EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_READ, 0, 0, 4097), nullptr);
    EXPECT_EQ(MapViewOfFile(reinterpret_cast<HANDLE>(0x99), FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(ro);
    // Without a name: private to its handles.
    HANDLE anon = create(nullptr, 100);
    ASSERT_NE(anon, nullptr);
    void* view = MapViewOfFile(anon, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    EXPECT_NE(view, nullptr);
    UnmapViewOfFile(view);
    CloseHandle(anon);
}

// The POSIX object behind a mapping: the file of /dev/shm of that size that
// starts with a tag written through a view.
std::string object_of(HANDLE mapping, uintmax_t size)
{
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!view)
        return std::string();
    char tag[64];
    // The process id and the view's address make it unlikely that another object starts with the
    // same text. The tag overwrites the first bytes of the mapping.
    std::snprintf(tag, sizeof tag, "tag %d %p", int(::getpid()), static_cast<void*>(view));
    std::strcpy(view, tag);
    std::string found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        std::error_code size_ec;
        // file_size runs first and sets size_ec, so an entry that vanishes during the scan is
        // skipped.
        if (entry.file_size(size_ec) != size || size_ec)
            continue;
        // Prefilled with zero bytes, so a file that cannot be read in full does not match the tag.
        std::string head(std::strlen(tag), '\0');
        std::ifstream(entry.path(), std::ios::binary).read(head.data(), std::streamsize(head.size()));
        if (head == tag)
            found = entry.path().filename().string();
    }
    UnmapViewOfFile(view);
    return found;
}

TEST_F(ShmTest, ANameTakenByAnotherUserIsReportedAsSuch)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making an object of another user takes root";
    // An uncommon size leaves object_of few files to read.
    const DWORD size = 12345;
    HANDLE mine = create("WchMapFile_03", size);
    ASSERT_NE(mine, nullptr);
    const std::string object = object_of(mine, size);
    // Closing the only handle removes the object, without which the child's O_EXCL create would
    // fail.
    CloseHandle(mine);
    ASSERT_FALSE(object.empty());
    // rfind from position 0 matches only at the start; for root the prefix is "vl0-".
    EXPECT_EQ(object.rfind("vl" + std::to_string(::geteuid()) + "-", 0), 0u) << object << ": the user is in the name";

    // Another user makes the object first, to take the name.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after setuid the process may no longer do it. Exit
        // code 2 means the change of user failed, 3 that the object could not be made.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(::shm_open(("/" + object).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600) >= 0 ? 0 : 3);
    }
    int status = 0;
    // The object must exist before the parent's create below; it outlives the child, as POSIX
    // shared memory stays until it is unlinked.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    ::testing::internal::CaptureStderr();
    HANDLE taken = create("WchMapFile_03", size);
    // Saved at once, because the open below sets the last error again.
    const DWORD error = GetLastError();
    HANDLE opened = OpenFileMappingA(FILE_MAP_READ, FALSE, "WchMapFile_03");
    const DWORD open_error = GetLastError();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ::shm_unlink(("/" + object).c_str());
    // The checks wait until the foreign object is unlinked, so a failing one does not leave it
    // behind.
    EXPECT_EQ(taken, nullptr);
    EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
    EXPECT_NE(said.find("/" + object + " for the mapping \"WchMapFile_03\" belongs to another user (uid 65534)"),
              std::string::npos)
        << said;
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(open_error, DWORD(ERROR_FILE_NOT_FOUND)) << "nobody of ours holds it";
    CloseHandle(taken);
    CloseHandle(opened);
}

// The creator lives in a child process; the parent opens the mapping, then
// kills the child with SIGKILL: the mapping must be gone.
TEST_F(ShmTest, MappingDiesWithItsKilledCreator)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = create("WchMapFile2_03", 267000);
        char c = 'n';
        // ERROR_SUCCESS proves that the child made the mapping and did not just find one.
        if (h && GetLastError() == ERROR_SUCCESS) {
            if (auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0))) {
                std::strcpy(view + 522, "from the child");
                c = 'y';
            }
        }
        (void)!::write(ready[1], &c, 1);
        // The child keeps its handle and view until it is killed, and never runs on into the test
        // framework.
        for (;;)
            ::pause();
    }
    char c = 0;
    // Blocks until the child has reported, so the mapping and its text are in place before the
    // open.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "WchMapFile2_03");
    ASSERT_NE(h, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view + 522, "from the child");
    UnmapViewOfFile(view);
    CloseHandle(h);
    // Still held by the child after our handle went.
    HANDLE again = OpenFileMappingA(FILE_MAP_READ, FALSE, "WchMapFile2_03");
    EXPECT_NE(again, nullptr);
    // The parent must hold nothing when the child dies, or its own handle would keep the mapping
    // alive.
    CloseHandle(again);

    // SIGKILL cannot be caught, so the release cannot depend on clean-up code in the child.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // After this the child is surely dead, so the open below does not race with its exit.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "WchMapFile2_03"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    HANDLE fresh = create("WchMapFile2_03", 267000);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    view = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
    // A zero where the child wrote its text shows new memory, not the old object found again.
    EXPECT_EQ(view[522], 0);
    UnmapViewOfFile(view);
    CloseHandle(fresh);
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace
