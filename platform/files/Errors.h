// Host errno values as the Win32 codes that the files calls report.
#pragma once

#include <cerrno>

#include "vl/types.h"

namespace vl {

// Turns the errno of a failed host call into the code handed to SetLastError, with several host
// causes sharing one Win32 code. Callers pick another code themselves where ENOENT or EEXIST needs
// a finer answer.
inline DWORD win32_error_from_errno(int error)
{
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EXDEV:
        return 17; // ERROR_NOT_SAME_DEVICE
    default:
        // EAGAIN, which open_for sets when its retries run out, has no case and comes out here.
        return ERROR_WRITE_FAULT;
    }
}

} // namespace vl
