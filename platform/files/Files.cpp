// CreateFileA and the calls on file handles and named files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "Errors.h"
#include "FileObject.h"
#include "vl/core.h"
#include "vl/files.h"

namespace vl {

// Runs when the last shared_ptr to the object goes. A negative descriptor means there is nothing
// to close.
FileObject::~FileObject()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Any one of the bits is enough. CreateFileA and rights_of in ShareLock.cpp test the same masks,
// so a change to one must be made in all three, or a handle could pass this test with a descriptor
// opened in another mode.
bool FileObject::can_read() const
{
    return (m_access & (GENERIC_READ | GENERIC_ALL | 0x1u)) != 0;
}

bool FileObject::can_write() const
{
    return (m_access & (GENERIC_WRITE | GENERIC_ALL | 0x2u | 0x4u)) != 0;
}

// Tells a missing file from a missing folder once a call has failed with ENOENT. For "/a/b/c.txt"
// it examines "/a/b": if that is a folder, only the file is missing; if it is absent or not a
// folder, the path is at fault. The stat call may overwrite errno, so read errno before calling
// this.
DWORD missing_path_error(const std::string& host)
{
    size_t slash = host.find_last_of('/');
    if (slash == std::string::npos)
        return ERROR_FILE_NOT_FOUND;
    // A slash at index 0 means the parent is the root, where substr(0, 0) would give an empty
    // path.
    std::string parent = slash == 0 ? "/" : host.substr(0, slash);
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

namespace {

// Both hooks stay null until set_printer_write_hook runs; WriteFile uses them only when neither is
// null.
std::atomic<bool (*)(HANDLE)> g_is_printer { nullptr };
std::atomic<BOOL (*)(HANDLE, const void*, DWORD, LPDWORD)> g_printer_write { nullptr };

struct WriteFault {
    std::mutex lock;
    // Writes left until the fault fires; 0 means no fault is armed.
    unsigned countdown = 0;
    bool short_write = false;
};

WriteFault& write_fault()
{
    // Allocated once and never deleted, so writes made while static objects are being destroyed at
    // exit still find a live mutex.
    static WriteFault* instance = new WriteFault;
    return *instance;
}

enum class Fault { None, Fail, Short };

// Counts one write and says how it should end. With a countdown of 3, two calls return None and
// the third returns the fault; the countdown then rests at 0, so the fault fires once until it is
// armed again. The test for 0 comes first to keep the unsigned counter from wrapping.
Fault next_write_fault()
{
    WriteFault& f = write_fault();
    std::lock_guard guard(f.lock);
    if (f.countdown == 0 || --f.countdown != 0)
        return Fault::None;
    return f.short_write ? Fault::Short : Fault::Fail;
}

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

HANDLE fail_handle(DWORD code)
{
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

// Callers keep the returned pointer for the whole call, so the object and its descriptor outlive a
// CloseHandle made meanwhile on another thread. Null means the handle is not an open file.
std::shared_ptr<FileObject> file_of(HANDLE handle)
{
    return handle_get<FileObject>(handle);
}

// Opens host for CreateFileA's disposition without truncating anything yet.
// Sets existed when the file was there before. Returns the descriptor or -1
// with errno set (EEXIST for CREATE_NEW on an existing file).
int open_for(const std::string& host, DWORD disposition, int mode, bool& existed)
{
    // O_CLOEXEC keeps the descriptor from leaking into programs this process starts, and O_NOCTTY
    // keeps a terminal opened by name from becoming the controlling one.
    int base = mode | O_CLOEXEC | O_NOCTTY;
    // Files made inside the machine root are private to the user whatever
    // the umask; elsewhere the umask decides, as for any program.
    const bool inside = in_machine_root(host);
    // The umask can only clear bits: 0666 under a umask of 022 becomes 0644.
    const mode_t create_mode = inside ? 0600 : 0666;
    auto create = [&] {
        // O_EXCL makes success proof that this very call made the file. CreateFileA relies on that
        // when it removes a new file after a refused share check.
        int fd = ::open(host.c_str(), base | O_CREAT | O_EXCL, create_mode);
        if (fd >= 0 && inside)
            make_file_private(fd);
        return fd;
    };
    switch (disposition) {
    case CREATE_NEW:
        existed = false;
        return create();
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
        // Set even if the open fails; the caller reads existed only after a success.
        existed = true;
        return ::open(host.c_str(), base);
    default: // CREATE_ALWAYS, OPEN_ALWAYS
        // The file is opened as it is first: a log appended to is there on
        // every call but the first.
        for (int attempt = 0; attempt < 8; ++attempt) {
            int fd = ::open(host.c_str(), base);
            // Any failure except ENOENT is final, since creating the file would not cure it.
            if (fd >= 0 || errno != ENOENT) {
                existed = true;
                return fd;
            }
            fd = create();
            if (fd >= 0 || errno != EEXIST) {
                existed = false;
                return fd;
            }
            // Made between the two opens: try again.
        }
        // Reached only when the file vanished before each plain open and reappeared before each
        // create, eight times in a row.
        errno = EAGAIN;
        return -1;
    }
}

} // namespace

void set_printer_write_hook(const PrinterWriteHook& hook)
{
    g_is_printer.store(hook.is_printer);
    g_printer_write.store(hook.write);
}

// The next nth write that reaches the fault check is the one that fails or is cut short; nth of 0
// disarms a pending fault.
void inject_file_write_fault(unsigned nth, bool short_write)
{
    WriteFault& f = write_fault();
    std::lock_guard guard(f.lock);
    f.countdown = nth;
    f.short_write = short_write;
}

} // namespace vl

using vl::FileObject;

// Opens first, then checks shares, then truncates, and only then publishes the handle. Each
// failure after the open must close fd itself, because no FileObject owns it yet.
VL_API HANDLE WINAPI CreateFileA(LPCSTR file_name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES,
                                 DWORD disposition, DWORD, HANDLE)
{
    if (!file_name || !*file_name)
        return vl::fail_handle(ERROR_PATH_NOT_FOUND);
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return vl::fail_handle(ERROR_INVALID_PARAMETER);
    bool want_write = (access & (GENERIC_WRITE | GENERIC_ALL | 0x2u | 0x4u)) != 0;
    bool want_read = (access & (GENERIC_READ | GENERIC_ALL | 0x1u)) != 0;
    // Truncating needs a descriptor opened for writing.
    if (disposition == TRUNCATE_EXISTING && !want_write)
        return vl::fail_handle(ERROR_INVALID_PARAMETER);
    std::string host = vl::host_path(file_name);
    // Access with neither read nor write bits still opens read-only, which is enough for
    // GetFileSize, while ReadFile refuses the handle through can_read.
    int mode = want_write ? (want_read ? O_RDWR : O_WRONLY) : O_RDONLY;
    bool existed = false;
    int fd = vl::open_for(host, disposition, mode, existed);
    if (fd < 0) {
        // Copied at once, because missing_path_error makes system calls of its own that can change
        // errno.
        int error = errno;
        if (error == EEXIST)
            return vl::fail_handle(ERROR_FILE_EXISTS);
        if (error == ENOENT)
            return vl::fail_handle(vl::missing_path_error(host));
        return vl::fail_handle(vl::win32_error_from_errno(error));
    }
    struct stat st;
    // open() accepts a folder in read-only mode, so folders have to be turned away here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return vl::fail_handle(ERROR_ACCESS_DENIED);
    }
    vl::ShareLock share;
    // The lock is keyed by device and inode, so two names of one file share the same marks.
    if (DWORD rc = vl::ShareLock::acquire(st.st_dev, st.st_ino, access, share_mode, share); rc != ERROR_SUCCESS) {
        ::close(fd);
        // Another handle can open the new file before our marks are taken. A refused call then
        // removes the file it made.
        if (!existed)
            ::unlink(host.c_str());
        return vl::fail_handle(rc);
    }
    // Truncation waits until the share check passed, so that a refused open
    // never destroys another handle's data.
    bool truncate = existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
    if (truncate && ::ftruncate(fd, 0) != 0) {
        int error = errno;
        ::close(fd);
        return vl::fail_handle(vl::win32_error_from_errno(error));
    }
    // From here the FileObject owns both the descriptor and the share marks.
    HANDLE handle = vl::handle_insert(std::make_shared<FileObject>(fd, access, std::move(share)));
    bool reports_existing = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    // A success that still sets an error code: callers of CREATE_ALWAYS and OPEN_ALWAYS learn from
    // it that the file was already there.
    SetLastError(reports_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Repeats read() until count bytes have arrived or the file ends, since one call may return fewer.
// The end of the file is a success with a smaller *read, and 0 bytes at the very end; CopyFileA
// stops on that.
VL_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED)
{
    if (read)
        *read = 0;
    auto object = vl::file_of(file);
    if (!object)
        return vl::fail(ERROR_INVALID_HANDLE);
    if (!object->can_read())
        return vl::fail(ERROR_ACCESS_DENIED);
    if (count && !buffer)
        return vl::fail(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    while (done < count) {
        ssize_t n = ::read(object->fd(), static_cast<char*>(buffer) + done, count - done);
        if (n < 0) {
            // A signal arrived before any data did; nothing was consumed, so the same read is
            // repeated.
            if (errno == EINTR)
                continue;
            // Bytes read before the error are still reported, as the file position has moved past
            // them.
            if (read)
                *read = done;
            return vl::fail(errno == EISDIR ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT);
        }
        if (n == 0)
            break;
        done += DWORD(n);
    }
    if (read)
        *read = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

VL_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED)
{
    if (written)
        *written = 0;
    auto object = vl::file_of(file);
    if (!object) {
        auto is_printer = vl::g_is_printer.load();
        auto write = vl::g_printer_write.load();
        // A handle that is not a file may belong to a printer, whose hook then handles the whole
        // write and its error code. Such writes do not count towards an injected fault.
        if (is_printer && write && is_printer(file))
            return write(file, buffer, count, written);
        return vl::fail(ERROR_INVALID_HANDLE);
    }
    if (!object->can_write())
        return vl::fail(ERROR_ACCESS_DENIED);
    if (count && !buffer)
        return vl::fail(ERROR_INVALID_PARAMETER);
    DWORD wanted = count;
    // Comes after the argument checks, so refused calls do not use up the countdown; a write of 0
    // bytes does.
    switch (vl::next_write_fault()) {
    case vl::Fault::Fail:
        return vl::fail(ERROR_DISK_FULL);
    case vl::Fault::Short:
        // A count of 5 writes 2 bytes and still returns TRUE, so the caller notices only by
        // comparing *written with count.
        wanted = count / 2;
        break;
    case vl::Fault::None:
        break;
    }
    DWORD done = 0;
    while (done < wanted) {
        ssize_t n = ::write(object->fd(), static_cast<const char*>(buffer) + done, wanted - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (written)
                *written = done;
            return vl::fail(errno == ENOSPC || errno == EFBIG || errno == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
        }
        done += DWORD(n);
    }
    if (written)
        *written = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Works out an absolute target first and seeks once, so a refused move leaves the position
// unchanged.
VL_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, LPLONG distance_high, DWORD method)
{
    auto object = vl::file_of(file);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // The halves are joined as unsigned values so that the low half is not sign-extended over the
    // high one: high -1 and low -10 give 0xFFFFFFFFFFFFFFF6, which is -10. Without a high half,
    // distance alone is a signed 32-bit move.
    int64_t move = distance_high ? int64_t((uint64_t(uint32_t(*distance_high)) << 32) | uint32_t(distance))
                                 : int64_t(distance);
    int64_t base = 0;
    if (method == FILE_CURRENT) {
        base = ::lseek(object->fd(), 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat st;
        base = ::fstat(object->fd(), &st) == 0 ? int64_t(st.st_size) : -1;
    } else if (method != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (base < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    int64_t target = base + move;
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    // Without distance_high the result must fit in 32 bits, and 0xFFFFFFFF is excluded as it
    // equals INVALID_SET_FILE_POINTER.
    if (!distance_high && target > int64_t(0xFFFFFFFE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (::lseek(object->fd(), off_t(target), SEEK_SET) < 0) {
        SetLastError(vl::win32_error_from_errno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (distance_high)
        *distance_high = LONG(uint64_t(target) >> 32);
    // With a high half, a valid position can have 0xFFFFFFFF as its low half; the cleared error
    // code tells that from a failure.
    SetLastError(ERROR_SUCCESS);
    return DWORD(uint64_t(target) & 0xFFFFFFFFu);
}

// Cuts or extends the file to the current position, which callers usually set with SetFilePointer.
// Extended space reads as zeros.
VL_API BOOL WINAPI SetEndOfFile(HANDLE file)
{
    auto object = vl::file_of(file);
    if (!object)
        return vl::fail(ERROR_INVALID_HANDLE);
    if (!object->can_write())
        return vl::fail(ERROR_ACCESS_DENIED);
    off_t at = ::lseek(object->fd(), 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(object->fd(), at) != 0)
        return vl::fail(vl::win32_error_from_errno(errno));
    return TRUE;
}

VL_API BOOL WINAPI FlushFileBuffers(HANDLE file)
{
    auto object = vl::file_of(file);
    if (!object)
        return vl::fail(ERROR_INVALID_HANDLE);
    if (!object->can_write())
        return vl::fail(ERROR_ACCESS_DENIED);
    // EINVAL means the descriptor is of a kind that cannot be synced, such as a pipe, so it counts
    // as success.
    if (::fsync(object->fd()) != 0 && errno != EINVAL)
        return vl::fail(ERROR_WRITE_FAULT);
    return TRUE;
}

VL_API DWORD WINAPI GetFileSize(HANDLE file, LPDWORD size_high)
{
    auto object = vl::file_of(file);
    struct stat st;
    if (!object || ::fstat(object->fd(), &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = uint64_t(st.st_size);
    // A size of 0x100000005 gives a high half of 1 and a low half of 5.
    if (size_high)
        *size_high = DWORD(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return DWORD(size & 0xFFFFFFFFu);
}

VL_API BOOL WINAPI DeleteFileA(LPCSTR file_name)
{
    if (!file_name || !*file_name)
        return vl::fail(ERROR_PATH_NOT_FOUND);
    std::string host = vl::host_path(file_name);
    struct stat st;
    // lstat looks at a symbolic link itself, matching unlink, which removes the link and not its
    // target.
    if (::lstat(host.c_str(), &st) != 0)
        return vl::fail(errno == ENOENT ? vl::missing_path_error(host) : vl::win32_error_from_errno(errno));
    if (S_ISDIR(st.st_mode))
        return vl::fail(ERROR_ACCESS_DENIED);
    if (DWORD rc = vl::ShareLock::check_delete(st.st_dev, st.st_ino); rc != ERROR_SUCCESS)
        return vl::fail(rc);
    if (::unlink(host.c_str()) != 0)
        return vl::fail(vl::win32_error_from_errno(errno));
    return TRUE;
}

VL_API BOOL WINAPI MoveFileExA(LPCSTR existing, LPCSTR new_name, DWORD flags)
{
    if (!existing || !*existing || !new_name || !*new_name)
        return vl::fail(ERROR_INVALID_PARAMETER);
    std::string from = vl::host_path(existing);
    std::string to = vl::host_path(new_name);
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return vl::fail(errno == ENOENT ? vl::missing_path_error(from) : vl::win32_error_from_errno(errno));
    if (!S_ISDIR(st.st_mode)) {
        if (DWORD rc = vl::ShareLock::check_delete(st.st_dev, st.st_ino); rc != ERROR_SUCCESS)
            return vl::fail(rc);
    }
    struct stat target;
    // When both names lead to the same inode the target does not count as existing, so moving a
    // file onto its own name needs no replace flag.
    if (::lstat(to.c_str(), &target) == 0 && !(st.st_dev == target.st_dev && st.st_ino == target.st_ino)) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING))
            return vl::fail(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(target.st_mode))
            return vl::fail(ERROR_ACCESS_DENIED);
        // rename() replaces a target without asking, so handles open on it must be consulted
        // first, just like those on the source.
        if (DWORD rc = vl::ShareLock::check_delete(target.st_dev, target.st_ino); rc != ERROR_SUCCESS)
            return vl::fail(rc);
    }
    // The source was found above, so ENOENT is taken to concern the target's folder.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return vl::fail(errno == ENOENT ? vl::missing_path_error(to) : vl::win32_error_from_errno(errno));
    return TRUE;
}

VL_API BOOL WINAPI CopyFileA(LPCSTR existing, LPCSTR new_name, BOOL fail_if_exists)
{
    if (!existing || !*existing || !new_name || !*new_name)
        return vl::fail(ERROR_INVALID_PARAMETER);
    // The source is read through a handle of its own, so that the share modes
    // of other handles apply to the copy as they would on Windows.
    HANDLE source = CreateFileA(existing, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return FALSE;
    // Closes its handle on every way out, including the early returns inside the loop.
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } close_source { source };
    // Share mode 0 keeps other handles out until the copy ends. Copying a file onto itself with
    // CREATE_ALWAYS fails here, because the source handle does not share writing, and the refusal
    // comes before any truncation.
    HANDLE target = CreateFileA(new_name, GENERIC_WRITE, 0, nullptr, fail_if_exists ? CREATE_NEW : CREATE_ALWAYS, 0,
                                nullptr);
    if (target == INVALID_HANDLE_VALUE)
        return FALSE;
    Closer close_target { target };
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source, buffer, sizeof buffer, &got, nullptr))
            return FALSE;
        if (got == 0)
            break;
        DWORD put = 0;
        if (!WriteFile(target, buffer, got, &put, nullptr))
            return FALSE;
        // A short write returns TRUE, so it has to be caught by comparing the counts.
        if (put != got)
            return vl::fail(ERROR_DISK_FULL);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

VL_API BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES)
{
    if (!path || !*path)
        return vl::fail(ERROR_PATH_NOT_FOUND);
    std::string host = vl::host_path(path);
    const bool private_folder = vl::in_machine_root(host);
    if (::mkdir(host.c_str(), private_folder ? 0700 : 0777) != 0) {
        // mkdir makes only the last folder, so ENOENT here points to a missing parent.
        if (errno == ENOENT)
            return vl::fail(ERROR_PATH_NOT_FOUND);
        return vl::fail(vl::win32_error_from_errno(errno));
    }
    if (private_folder)
        vl::make_path_private(host);
    return TRUE;
}

VL_API DWORD WINAPI GetFileAttributesA(LPCSTR file_name)
{
    if (!file_name || !*file_name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string host = vl::host_path(file_name);
    struct stat st;
    // stat follows symbolic links, so the attributes are those of the target.
    if (::stat(host.c_str(), &st) != 0) {
        SetLastError(errno == ENOENT ? vl::missing_path_error(host) : vl::win32_error_from_errno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Looks only at the owner's write bit, whoever the caller is: mode 0444 reports read-only,
    // 0644 does not.
    if (!(st.st_mode & S_IWUSR))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}
