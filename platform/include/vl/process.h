// Processes: CreateProcessA without a shell (the command line is split by
// the Windows rules), waiting, exit codes and termination.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vl/records.h"
#include "vl/types.h"

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
typedef STARTUPINFOA* LPSTARTUPINFOA;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(STARTUPINFOA) == 68 && offsetof(STARTUPINFOA, dwFlags) == 44
              && offsetof(STARTUPINFOA, hStdInput) == 56);
static_assert(sizeof(PROCESS_INFORMATION) == 16);
#endif

#ifndef STARTF_USESHOWWINDOW
#define STARTF_USESHOWWINDOW 0x00000001
#endif
#define STILL_ACTIVE 259
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

// Starts application (a Windows path) or, when it is null, the program named
// by the first word of command_line. The new process receives the words of
// command_line (split by the Windows rules) as its arguments, the first
// being its own name; without a command line, the application alone. A
// program of ours (a 32-bit ELF file while $VALTO_EMULATOR is set) is started
// through that emulator. environment: null (inherit) or "NAME=value\0...\0\0";
// current_directory: null or a Windows path. FALSE with ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED or ERROR_BAD_FORMAT.
VL_API BOOL WINAPI CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                                  LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD creation_flags,
                                  LPVOID environment, LPCSTR current_directory, LPSTARTUPINFOA startup,
                                  LPPROCESS_INFORMATION information);
// On a process handle: WAIT_OBJECT_0 once it ended, WAIT_TIMEOUT after
// milliseconds (INFINITE waits), WAIT_FAILED with ERROR_INVALID_HANDLE.
VL_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// STILL_ACTIVE while it runs; then its exit status, the code given to
// TerminateProcess, or 128 plus the signal that ended it.
VL_API BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
// Kills the process (SIGKILL); its exit code becomes exit_code. FALSE with
// ERROR_ACCESS_DENIED when it had ended already.
VL_API BOOL WINAPI TerminateProcess(HANDLE process, UINT exit_code);

namespace vl {
// Splits a command line into words as the Windows C run-time does: blanks
// separate words; "..." groups, and "" inside quotes is one quote; 2n
// backslashes before a quote give n backslashes and the quote acts, 2n+1
// give n backslashes and a literal quote; other backslashes are literal. The
// first word (the program) ends at the closing quote or the first blank,
// without backslash processing.
VL_EXPORT std::vector<std::string> split_command_line(std::string_view command_line);
}
