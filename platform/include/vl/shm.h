// Named shared memory over POSIX shared memory, kept apart per machine root.
// A mapping lives while some process holds a handle to it, as on Windows: it
// disappears when the last holder closes it, exits or is killed.
#pragma once

#include "vl/files.h"
#include "vl/types.h"

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define SEC_COMMIT 0x8000000
#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0xF001F

// file must be INVALID_HANDLE_VALUE (page-file backed; the only form the
// system uses). Returns the handle, with ERROR_ALREADY_EXISTS when a mapping
// of that name existed (its size then stays as it was). Any character may
// appear in the name, "/" and "\" included. Null with ERROR_ACCESS_DENIED
// when another user of the host holds the object behind the name (made
// first to take it): that is said on standard error with the owner's id.
VL_API HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                                        DWORD size_high, DWORD size_low, LPCSTR name);
// Null with ERROR_FILE_NOT_FOUND when no process holds a mapping of that name,
// ERROR_ACCESS_DENIED when its object belongs to another user.
VL_API HANDLE WINAPI OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
VL_API LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                                   SIZE_T bytes);
VL_API BOOL WINAPI UnmapViewOfFile(LPCVOID address);
