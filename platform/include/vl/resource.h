// Resources carried inside modules in the standard 32-bit .res layout, read
// the way Windows reads them. Every lookup checks the data's bounds and fails
// cleanly on a truncated or corrupt resource section.
#pragma once

#include "vl/types.h"

#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_ACCELERATOR MAKEINTRESOURCEA(9)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)

// Module null: the program's own resources. Names and types are numbers
// (MAKEINTRESOURCEA) or strings ("#123" is a number too). Null with
// ERROR_RESOURCE_TYPE_NOT_FOUND / ERROR_RESOURCE_NAME_NOT_FOUND.
VL_API HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
VL_API HRSRC WINAPI FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
VL_API HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
VL_API LPVOID WINAPI LockResource(HGLOBAL data);
VL_API DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
VL_API BOOL WINAPI FreeResource(HGLOBAL data);
// Copies string id (UTF-16 in the module, CP932 out) truncated to size - 1
// bytes, terminated; returns the bytes copied, 0 when the string is missing
// or empty.
VL_API int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);

// Version resources of a module file, read without running it.
VL_API DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle);
VL_API BOOL WINAPI GetFileVersionInfoA(LPCSTR file_name, DWORD handle, DWORD size, LPVOID data);
// "\" (VS_FIXEDFILEINFO), "\VarFileInfo\Translation", "\StringFileInfo\<lang><cp>\<name>".
VL_API BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length);
