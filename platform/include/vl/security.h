// Access tokens and security identifiers, as far as a program asks "is the
// user an administrator?": the process token carries the user's groups, and
// the built-in Administrators group (S-1-5-32-544) is in it when the user is
// root or a member of the host's sudo or wheel group. VALTO_ADMIN=1 or 0
// decides instead (tests).
#pragma once

#include "vl/types.h"

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
typedef SID_IDENTIFIER_AUTHORITY* PSID_IDENTIFIER_AUTHORITY;
typedef void* PSID;

struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};
struct TOKEN_GROUPS {
    DWORD GroupCount;
    SID_AND_ATTRIBUTES Groups[1];
};
typedef TOKEN_GROUPS* PTOKEN_GROUPS;

enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenGroups = 2 };

#define TOKEN_QUERY 0x0008u
#define SE_GROUP_ENABLED 0x00000004u
#define SECURITY_NT_AUTHORITY { { 0, 0, 0, 0, 0, 5 } }
#define SECURITY_BUILTIN_DOMAIN_RID 32u
#define DOMAIN_ALIAS_RID_ADMINS 544u
#define DOMAIN_ALIAS_RID_USERS 545u
#ifndef ERROR_NO_TOKEN
#define ERROR_NO_TOKEN 1008L
#endif

// Pseudo handles of the calling process and thread (nothing to close).
VL_API HANDLE WINAPI GetCurrentProcess();
VL_API HANDLE WINAPI GetCurrentThread();

// Threads never impersonate here: FALSE with ERROR_NO_TOKEN for the current
// thread, ERROR_INVALID_HANDLE for any other handle.
VL_API BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD access, BOOL open_as_self, LPHANDLE token);
// The current process only (ERROR_INVALID_HANDLE otherwise); the token is
// closed with CloseHandle.
VL_API BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, LPHANDLE token);
// TokenGroups: a TOKEN_GROUPS block whose SIDs lie in the same buffer. With a
// buffer too small (or none): FALSE with ERROR_INSUFFICIENT_BUFFER and the
// size needed in *returned. Other classes: ERROR_INVALID_PARAMETER.
VL_API BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD size,
                                       LPDWORD returned);
// Up to 8 sub-authorities (the first count of the eight given are used);
// FALSE with ERROR_INVALID_PARAMETER for a count above 8. Freed with FreeSid.
VL_API BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1,
                                            DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                                            PSID* sid);
VL_API PVOID WINAPI FreeSid(PSID sid);
VL_API BOOL WINAPI IsValidSid(PSID sid);
VL_API BOOL WINAPI EqualSid(PSID a, PSID b);
VL_API DWORD WINAPI GetLengthSid(PSID sid);
// token null: the calling process's token. *is_member TRUE when the group is
// among the token's enabled groups.
VL_API BOOL WINAPI CheckTokenMembership(HANDLE token, PSID group, LPBOOL is_member);
