// Share modes kept in open-file-description locks, so that they hold between
// handles of one process as well as between processes, and vanish with a
// handle's process however it ends.
#include "ShareLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "vl/core.h"
#include "vl/files.h"

namespace vl {

namespace {

// One byte per right held and per right denied; the guard byte serialises
// the check-then-lock step between handles.
enum Byte : off_t {
    HoldsRead = 0,
    HoldsWrite = 1,
    HoldsDelete = 2,
    DeniesRead = 3,
    DeniesWrite = 4,
    DeniesDelete = 5,
    Guard = 16,
};

struct Rights {
    bool read = false, write = false, del = false;
};

Rights rights_of(DWORD access)
{
    Rights r;
    r.read = (access & (GENERIC_READ | GENERIC_ALL | 0x1u)) != 0;
    r.write = (access & (GENERIC_WRITE | GENERIC_ALL | 0x2u | 0x4u)) != 0;
    r.del = (access & (kDeleteAccess | GENERIC_ALL)) != 0;
    return r;
}

bool lock_byte(int fd, short type, off_t at, bool wait, off_t length = 1)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = length;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Bytes as a mask (bit n = byte n).
using Bytes = unsigned;
constexpr Bytes bit(Byte b)
{
    return Bytes(1) << b;
}

// Calls f(start, length) for each run of adjacent bytes in the mask, so that
// neighbouring bytes cost one system call.
template <typename F>
bool for_each_run(Bytes bytes, F f)
{
    for (off_t at = 0; bytes >> at; ++at) {
        if (!(bytes & (Bytes(1) << at)))
            continue;
        off_t length = 1;
        while (bytes & (Bytes(1) << (at + length)))
            ++length;
        if (!f(at, length))
            return false;
        at += length;
    }
    return true;
}

// True when another open file description holds a lock on a byte of the range.
bool held_by_other(int fd, off_t at, off_t length = 1)
{
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = length;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return true; // cannot tell: be safe and report a conflict
    return fl.l_type != F_UNLCK;
}

constexpr const char* kLockFolder = "run/files";

// The lock file's path; its folder is made when a lock file is first made.
std::string lock_file_path(dev_t dev, ino_t ino)
{
    char name[64];
    std::snprintf(name, sizeof name, "/%llx-%llx", (unsigned long long)dev, (unsigned long long)ino);
    return machine_root() + "/" + kLockFolder + name;
}

// Opens the lock file and takes its guard byte. The last handle of a file
// removes the lock file under the guard, so after taking the guard we check
// that the path still names the file we hold, and start again when not.
int open_guarded(const std::string& path, bool create)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = open_file(path, O_RDWR | (create ? O_CREAT : 0));
        if (fd < 0 && create && errno == ENOENT) {
            root_folder(kLockFolder);
            fd = open_file(path, O_RDWR | O_CREAT);
        }
        if (fd < 0)
            return -1;
        if (!lock_byte(fd, F_WRLCK, Guard, true)) {
            ::close(fd);
            return -1;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino
            && held.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    return -1;
}

} // namespace

ShareLock::~ShareLock()
{
    release();
}

void ShareLock::release()
{
    if (m_fd < 0)
        return;
    // Under the guard: drop our marks, and remove the lock file when no other
    // handle holds a mark in it.
    if (lock_byte(m_fd, F_WRLCK, Guard, true)) {
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = Guard;
        ::fcntl(m_fd, F_OFD_SETLK, &fl);
        if (!held_by_other(m_fd, 0, Guard + 1))
            ::unlink(m_path.c_str());
    }
    ::close(m_fd);
    m_fd = -1;
}

ShareLock::ShareLock(ShareLock&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    other.m_fd = -1;
}

ShareLock& ShareLock::operator=(ShareLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

DWORD ShareLock::acquire(dev_t dev, ino_t ino, DWORD access, DWORD share, ShareLock& out)
{
    Rights want = rights_of(access);
    // A handle without data rights (attributes only) takes part in no
    // share check, either way.
    if (!want.read && !want.write && !want.del) {
        out = ShareLock();
        return ERROR_SUCCESS;
    }
    std::string path = lock_file_path(dev, ino);
    int fd = open_guarded(path, true);
    if (fd < 0)
        return ERROR_ACCESS_DENIED;
    ShareLock lock(fd, path);
    const bool denies_read = !(share & FILE_SHARE_READ);
    const bool denies_write = !(share & FILE_SHARE_WRITE);
    const bool denies_delete = !(share & FILE_SHARE_DELETE);
    // A conflict: another handle denies a right we want, or holds one we deny.
    const Bytes checked = (want.read ? bit(DeniesRead) : 0) | (want.write ? bit(DeniesWrite) : 0)
        | (want.del ? bit(DeniesDelete) : 0) | (denies_read ? bit(HoldsRead) : 0)
        | (denies_write ? bit(HoldsWrite) : 0) | (denies_delete ? bit(HoldsDelete) : 0);
    const bool conflict = !for_each_run(checked, [fd](off_t at, off_t length) { return !held_by_other(fd, at, length); });
    bool ok = !conflict;
    if (ok) {
        const Bytes marks = (want.read ? bit(HoldsRead) : 0) | (want.write ? bit(HoldsWrite) : 0)
            | (want.del ? bit(HoldsDelete) : 0) | (denies_read ? bit(DeniesRead) : 0)
            | (denies_write ? bit(DeniesWrite) : 0) | (denies_delete ? bit(DeniesDelete) : 0);
        ok = for_each_run(marks, [fd](off_t at, off_t length) { return lock_byte(fd, F_RDLCK, at, false, length); });
    }
    lock_byte(fd, F_UNLCK, Guard, false);
    if (!ok)
        return conflict ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED; // lock's destructor cleans up
    out = std::move(lock);
    return ERROR_SUCCESS;
}

DWORD ShareLock::check_delete(dev_t dev, ino_t ino)
{
    // No lock file means no open handle: nothing denies the delete.
    int fd = open_guarded(lock_file_path(dev, ino), false);
    if (fd < 0)
        return ERROR_SUCCESS;
    bool denied = held_by_other(fd, DeniesDelete);
    ::close(fd);
    return denied ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

} // namespace vl
