// The platform's core: machine root, Windows path mapping, code page 932, the
// thread's last error, kernel-object handles, the drivable clock and the small
// system queries (computer name, user language, version).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "vl/types.h"

// ---- Windows calls ---------------------------------------------------------

VL_API DWORD WINAPI GetLastError();
VL_API void WINAPI SetLastError(DWORD code);

// Closes any kernel-object handle (file, mapping, printer-less handles,
// process, token). FALSE with ERROR_INVALID_HANDLE for an unknown handle.
VL_API BOOL WINAPI CloseHandle(HANDLE handle);

// Milliseconds since "system start", from the clock tests can drive.
VL_API DWORD WINAPI GetTickCount();
VL_API void WINAPI Sleep(DWORD milliseconds);

// The host name, or VALTO_COMPUTERNAME. size: in = buffer bytes, out = length
// without terminator; FALSE with ERROR_BUFFER_OVERFLOW (111) when it does not fit.
VL_API BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size);
#define ERROR_BUFFER_OVERFLOW 111L
#define MAX_COMPUTERNAME_LENGTH 15

// From VALTO_LANGID (e.g. 0x0411) or the locale (LC_ALL, LC_MESSAGES, LANG).
VL_API LANGID WINAPI GetUserDefaultLangID();
VL_API LANGID WINAPI GetSystemDefaultLangID();

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;
#define VER_PLATFORM_WIN32_NT 2
// Reports an NT-family system (5.1, platform 2).
VL_API BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);

VL_API int WINAPI lstrlenA(LPCSTR text);
VL_API int WINAPI lstrcmpA(LPCSTR a, LPCSTR b);
VL_API int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
VL_API LPSTR WINAPI lstrcpyA(LPSTR dest, LPCSTR src);
VL_API LPSTR WINAPI lstrcpynA(LPSTR dest, LPCSTR src, int max);
VL_API LPSTR WINAPI lstrcatA(LPSTR dest, LPCSTR src);
VL_API LPSTR WINAPI CharNextA(LPCSTR p);
VL_API LPSTR WINAPI CharPrevA(LPCSTR start, LPCSTR p);
VL_API BOOL WINAPI IsDBCSLeadByte(BYTE c);
VL_API int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int src_len, LPWSTR dest, int dest_len);
VL_API int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int src_len, LPSTR dest, int dest_len,
                                      LPCSTR default_char, LPBOOL used_default);
#define CP_ACP 0
#define CP_UTF8 65001

// ---- The platform's own C++ interface ----------------------------------------

namespace vl {

// The machine root: VALTO_ROOT, or ${XDG_DATA_HOME:-$HOME/.local/share}/valto.
// Created on first use. Read from the environment on every call, so a test that
// sets VALTO_ROOT gets its own machine. The root and what the platform makes
// in it are private to the user (folders 0700, files 0600, whatever the
// umask). A root that belongs to another user ends the process with a message
// on standard error and exit code 1.
VL_EXPORT std::string machine_root();
// A folder under the root (created private when missing): "run", "spool/X", ...
VL_EXPORT std::string root_folder(std::string_view relative);
// True when a host path lies inside the machine root (a path with a ".."
// component is not taken to).
VL_EXPORT bool in_machine_root(std::string_view host_path);
// Gives a file the platform created in the root the mode 0600 (the umask may
// have left it otherwise). fd: an open descriptor of the file.
VL_EXPORT void make_file_private(int fd);
// The same for a path: 0600 for a file, 0700 for a folder. False when it
// does not exist, belongs to another user or cannot be changed.
VL_EXPORT bool make_path_private(const std::string& path);
// Makes a host folder and the parents it lacks: those made inside the
// machine root are private, elsewhere the umask decides. True when the
// folder exists afterwards.
VL_EXPORT bool make_host_folders(const std::string& host_path);
// open(2) for the platform's own files: with O_CREAT a file made inside the
// machine root is private (0600) whatever the umask, elsewhere it gets 0666
// less the umask; a file that was there keeps its mode. -1 with errno set.
VL_EXPORT int open_file(const std::string& host_path, int flags);
// The same as a stream written from its start ("wb"), or at its end with
// append ("ab"). nullptr with errno set.
VL_EXPORT std::FILE* open_output_file(const std::string& host_path, bool append = false);

// Code page 932 (the ANSI code page) and UTF-8 at the host's edges. Invalid
// input bytes become '?' rather than failing.
VL_EXPORT bool is_lead_byte(unsigned char c);
VL_EXPORT std::string cp932_to_utf8(std::string_view text);
VL_EXPORT std::string utf8_to_cp932(std::string_view text);
VL_EXPORT std::u16string cp932_to_utf16(std::string_view text);
VL_EXPORT std::string utf16_to_cp932(std::u16string_view text);
// Upper-cases the single-byte ASCII letters of a CP932 text, stepping over
// double-byte characters; the key of every case-insensitive comparison.
VL_EXPORT std::string fold_case(std::string_view text);
VL_EXPORT bool equal_no_case(std::string_view a, std::string_view b);

// Windows path (CP932) to host path (UTF-8): "C:\x\y" is <root>/drives/c/x/y,
// "\" and "/" both separate, a relative path stays relative to the current
// folder, a host absolute path passes through. On a drive "." and ".." are
// resolved by name, and ".." at the drive's root stays there, as on Windows:
// no path that starts with a drive leads out of it, nor does a relative one
// from a current folder on a drive. Each existing component that is missing
// in the exact case is looked up without regard to case; the components that
// do not exist yet are kept as given. The path ends at its first NUL, as a C
// string does. Every Windows path that reaches the host goes through here.
VL_EXPORT std::string host_path(std::string_view windows_path);
// host_path() for callers that open the same file again and again: the host
// path of an absolute Windows path ("C:\x", "\x", "/x") is remembered per
// environment of the machine root, so a repeated call costs no walk through
// its folders. The caller checks that the file is still there and, when it
// is not, calls forget_host_path() and resolves again (another file may now
// match the name without regard to case). A relative path is resolved every
// time. *remembered (optional): whether the answer came from memory.
VL_EXPORT std::string remembered_host_path(std::string_view windows_path, bool* remembered = nullptr);
VL_EXPORT void forget_host_path(std::string_view windows_path);
// Host path (UTF-8) to a Windows path (CP932): inside <root>/drives/<x> it
// becomes "X:\...", anything else passes through (converted to CP932).
VL_EXPORT std::string windows_path(std::string_view host);

// Splits a CP932 path the way _splitpath does, stepping over double-byte
// characters: drive "C:", directory with its trailing separator, name, and
// extension with its dot.
struct PathParts {
    std::string drive, dir, name, ext;
};
VL_EXPORT PathParts split_path(std::string_view path);
VL_EXPORT std::string join_path(const PathParts& parts);

// Kernel objects behind HANDLE values. Every kind (file, mapping, process,
// token, find search) derives from KernelObject; the table owns a reference
// until CloseHandle.
class VL_EXPORT KernelObject {
public:
    virtual ~KernelObject();
};
VL_EXPORT HANDLE handle_insert(std::shared_ptr<KernelObject> object);
VL_EXPORT std::shared_ptr<KernelObject> handle_lookup(HANDLE handle);
template <typename T>
std::shared_ptr<T> handle_get(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(handle_lookup(handle));
}
// Removes the handle; false when it was not in the table.
VL_EXPORT bool handle_remove(HANDLE handle);
// Open kernel handles of this process (for leak checks in tests).
VL_EXPORT size_t handle_count();

// The clock behind GetTickCount, Sleep and the window timers. The real one
// counts from process start; tests install a ManualClock and advance it.
class VL_EXPORT Clock {
public:
    virtual ~Clock();
    // Whole milliseconds, rounded down.
    virtual uint64_t now_ms() = 0;
    // Rounded up instead: a wait that starts here and ends once now_ms()
    // reaches its end is never shorter than asked.
    virtual uint64_t now_ms_up() { return now_ms(); }
};
class VL_EXPORT ManualClock : public Clock {
public:
    explicit ManualClock(uint64_t start = 0) : m_now(start) { }
    uint64_t now_ms() override { return m_now; }
    void advance(uint64_t ms) { m_now += ms; }
    void set(uint64_t ms) { m_now = ms; }

private:
    uint64_t m_now;
};
// Installs a clock for the whole process; nullptr restores the real one. The
// caller keeps ownership.
VL_EXPORT void set_clock(Clock* clock);
VL_EXPORT Clock& clock();

} // namespace vl
