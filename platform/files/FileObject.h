// The kernel object behind a file handle: the host descriptor, the access it
// was opened with and its share-mode locks.
#pragma once

#include <memory>
#include <string>

#include "ShareLock.h"
#include "vl/core.h"

namespace vl {

class FileObject final : public KernelObject {
public:
    FileObject(int fd, DWORD access, ShareLock share) : m_fd(fd), m_access(access), m_share(std::move(share)) { }
    ~FileObject() override;

    int fd() const { return m_fd; }
    bool can_read() const;
    bool can_write() const;

private:
    int m_fd;
    DWORD m_access;
    ShareLock m_share;
};

// The Win32 code for a path that does not exist: ERROR_PATH_NOT_FOUND when its
// folder is missing too, else ERROR_FILE_NOT_FOUND.
DWORD missing_path_error(const std::string& host);

} // namespace vl
