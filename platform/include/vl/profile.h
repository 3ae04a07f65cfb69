// Private profile (INI) files, read with the documented return and truncation
// rules. Sections and keys compare without regard to case.
#pragma once

#include "vl/types.h"

// Copies the value (or the default) and returns its length. When it does not
// fit: truncated to size - 1 characters, returns size - 1. With a null section
// the buffer receives all section names, with a null key all keys of the
// section, each terminated, the list ending with an extra terminator; when
// that list does not fit it is truncated and the result is size - 2.
VL_API DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                                             DWORD size, LPCSTR file_name);
// The value's leading decimal digits (an optional sign, negative values
// returned as such); the default when missing; 0 when the value has no digits.
VL_API UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name);
// The section's lines "key=value", each terminated, with an extra terminator
// at the end. When they do not fit: truncated, and the result is size - 2.
VL_API DWORD WINAPI GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file_name);
VL_API BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name);
