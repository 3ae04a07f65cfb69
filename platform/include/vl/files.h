// Files: CreateFileA and friends on the host's files through the Windows path
// mapping, with share modes kept between the handles of the machine.
#pragma once

#include "vl/records.h"
#include "vl/types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define FILE_SHARE_DELETE 0x4

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x1
#define FILE_ATTRIBUTE_HIDDEN 0x2
#define FILE_ATTRIBUTE_SYSTEM 0x4
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_ARCHIVE 0x20
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
#define FILE_FLAG_RANDOM_ACCESS 0x10000000
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;
static_assert(sizeof(WIN32_FIND_DATAA) == 320 && offsetof(WIN32_FIND_DATAA, cFileName) == 44);

// INVALID_HANDLE_VALUE on failure: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_FILE_EXISTS (CREATE_NEW), ERROR_SHARING_VIOLATION (another open handle
// of this machine does not share the access asked for), ERROR_ACCESS_DENIED.
// OPEN_ALWAYS and CREATE_ALWAYS on an existing file set ERROR_ALREADY_EXISTS.
VL_API HANDLE WINAPI CreateFileA(LPCSTR file_name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE template_file);
// ReadFile/WriteFile on a file handle; WriteFile also writes on a printer
// handle (the spooler hands it on). read/written receive the byte counts.
VL_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
VL_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
VL_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, LPLONG distance_high, DWORD method);
VL_API BOOL WINAPI SetEndOfFile(HANDLE file);
VL_API BOOL WINAPI FlushFileBuffers(HANDLE file);
VL_API DWORD WINAPI GetFileSize(HANDLE file, LPDWORD size_high);
VL_API BOOL WINAPI DeleteFileA(LPCSTR file_name);
VL_API BOOL WINAPI MoveFileExA(LPCSTR existing, LPCSTR new_name, DWORD flags);
VL_API BOOL WINAPI CopyFileA(LPCSTR existing, LPCSTR new_name, BOOL fail_if_exists);
VL_API BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
VL_API HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
VL_API BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
VL_API BOOL WINAPI FindClose(HANDLE find);
VL_API DWORD WINAPI GetFileAttributesA(LPCSTR file_name);
VL_API DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer);
VL_API BOOL WINAPI SetCurrentDirectoryA(LPCSTR path);
VL_API DWORD WINAPI GetFullPathNameA(LPCSTR file_name, DWORD size, LPSTR buffer, LPSTR* file_part);
#define MOVEFILE_REPLACE_EXISTING 0x1
#define MOVEFILE_WRITE_THROUGH 0x8

// The C run-time's path splitting and joining (_splitpath/_makepath), on CP932.
VL_API void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
VL_API void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);

namespace vl {
// How WriteFile reaches a printer handle: the spooler registers these when it
// loads, so that the files service needs no link to the spooler. WriteFile on
// a handle that is no file asks is_printer and, when it answers true, hands
// the write to write. Registering null functions removes the hook.
struct PrinterWriteHook {
    bool (*is_printer)(HANDLE handle) = nullptr;
    BOOL (*write)(HANDLE printer, const void* buffer, DWORD count, LPDWORD written) = nullptr;
};
VL_EXPORT void set_printer_write_hook(const PrinterWriteHook& hook);

// Test hook for the files service: the Nth write call from now (1-based) on
// any file handle fails with ERROR_DISK_FULL, or, with short_write, accepts
// half of its bytes and reports that count. 0 disarms.
VL_EXPORT void inject_file_write_fault(unsigned nth, bool short_write = false);
}
