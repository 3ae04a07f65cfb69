// Share modes between every handle of the machine: each open handle holds
// byte-range locks in a lock file named after the host file's device and inode,
// one byte per access right it holds and one per access it denies to others.
#pragma once

#include <sys/types.h>

#include <string>

#include "vl/types.h"

namespace vl {

class ShareLock {
public:
    ShareLock() = default;
    ~ShareLock();
    ShareLock(ShareLock&& other) noexcept;
    ShareLock& operator=(ShareLock&& other) noexcept;
    ShareLock(const ShareLock&) = delete;
    ShareLock& operator=(const ShareLock&) = delete;

    // Takes the locks of a handle with the given access (GENERIC_READ,
    // GENERIC_WRITE, DELETE) and share mode on the file (dev, ino). Returns
    // ERROR_SUCCESS, ERROR_SHARING_VIOLATION when another handle of the
    // machine does not share what is asked or denies what we already hold, or
    // another Win32 code when the lock file cannot be used.
    static DWORD acquire(dev_t dev, ino_t ino, DWORD access, DWORD share, ShareLock& out);
    // ERROR_SHARING_VIOLATION when some open handle of the file does not
    // share delete access (DeleteFileA, MoveFileExA), else ERROR_SUCCESS.
    static DWORD check_delete(dev_t dev, ino_t ino);

private:
    ShareLock(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) { }
    void release();
    int m_fd = -1;
    // The lock file, removed by the last handle that leaves it.
    std::string m_path;
};

// The DELETE standard right, as CreateFileA accepts it.
inline constexpr DWORD kDeleteAccess = 0x00010000;

} // namespace vl
