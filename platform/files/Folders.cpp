// The current folder, full path names and the C run-time's path splitting.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Errors.h"
#include "vl/core.h"
#include "vl/files.h"

namespace vl {

namespace {

// Turns relative, rooted and drive paths into full ones and cuts or joins paths for the C
// run-time. The exported functions check their arguments, build the result in a std::string and
// copy it out only when it fits or after cutting it to the limit. GetFullPathNameA relies on
// full_path, which picks a base and passes it to normalise with the count of leading bytes that
// must stay. The state they share is the process's own current folder: SetCurrentDirectoryA
// changes it, and relative names are resolved against it.
bool is_separator_at(std::string_view path, size_t i)
{
    return path[i] == '\\' || path[i] == '/';
}

bool has_drive(std::string_view path)
{
    // Setting bit 0x20 maps "A" to "Z" onto "a" to "z", so one range test covers both cases.
    return path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z');
}

std::string current_folder()
{
    std::vector<char> buffer(4096);
    // ERANGE means the buffer is too small, so it is doubled and the call repeated; another error
    // ends the loop.
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return ".";
        buffer.resize(buffer.size() * 2);
    }
    return windows_path(buffer.data());
}

// Resolves "." and ".." in a path whose first `keep` bytes (drive and root)
// are fixed, joining the rest with sep.
std::string normalise(std::string_view path, size_t keep, char sep)
{
    std::vector<std::string> parts;
    std::string current;
    auto flush = [&] {
        if (current == "..") {
            // With no part left to drop, ".." is ignored, so a path cannot climb above its root:
            // "C:\a\..\..\b" becomes "C:\b".
            if (!parts.empty())
                parts.pop_back();
        } else if (!current.empty() && current != ".") {
            parts.push_back(current);
        }
        current.clear();
    };
    for (size_t i = keep; i < path.size(); ++i) {
        // A CP932 trail byte may be 0x5C, the code of the backslash. Taking both bytes together
        // keeps such a character from being cut in two.
        if (is_lead_byte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
            current += path[i];
            current += path[++i];
        } else if (is_separator_at(path, i)) {
            flush();
        } else {
            current += path[i];
        }
    }
    // This must be read before flush clears current. An empty current proves that the last byte
    // was a real separator and not a trail byte; "C:\a\" keeps its end, "C:\a\." does not.
    bool trailing = !path.empty() && path.size() > keep && !current.size() && is_separator_at(path, path.size() - 1);
    flush();
    std::string out(path.substr(0, keep));
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += sep;
        out += parts[i];
    }
    // Without parts the result is just the root, which already ends in a separator.
    if (trailing && !parts.empty())
        out += sep;
    return out;
}

std::string full_path(std::string_view name)
{
    if (has_drive(name)) {
        std::string fixed;
        fixed += char(name[0] & ~0x20);
        fixed += ":\\";
        // "c:a\b" becomes "C:\a\b". For "c:\a" the added backslash is doubled, and normalise skips
        // the empty part between the two.
        return normalise(fixed + std::string(name.substr(2)), 3, '\\');
    }
    if (!name.empty() && name[0] == '/')
        return normalise(name, 1, '/');
    std::string base = current_folder();
    bool windows_base = has_drive(base);
    if (!name.empty() && name[0] == '\\') {
        // Rooted on the current drive.
        if (windows_base)
            return normalise(base.substr(0, 2) + std::string(name), 3, '\\');
        return normalise("/" + std::string(name), 1, '/');
    }
    char sep = windows_base ? '\\' : '/';
    return normalise(base + sep + std::string(name), windows_base ? 3 : 1, sep);
}

void copy_part(char* out, const std::string& text, size_t limit)
{
    if (!out)
        return;
    // The limit counts the terminator and must be at least 1; longer text is cut to limit - 1
    // bytes.
    size_t n = std::min(text.size(), limit - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

} // namespace

} // namespace vl

VL_API DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    std::string folder = vl::current_folder();
    // The two returns count differently: for "C:\dev" a size of 6 gives 7, the room needed with
    // the terminator, while a size of 7 copies the text and gives 6.
    if (!buffer || folder.size() >= size)
        return DWORD(folder.size() + 1);
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return DWORD(folder.size());
}

VL_API BOOL WINAPI SetCurrentDirectoryA(LPCSTR path)
{
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string host = vl::host_path(path);
    if (::chdir(host.c_str()) != 0) {
        SetLastError(vl::win32_error_from_errno(errno));
        return FALSE;
    }
    return TRUE;
}

VL_API DWORD WINAPI GetFullPathNameA(LPCSTR file_name, DWORD size, LPSTR buffer, LPSTR* file_part)
{
    // Cleared first, so that the error return and the too-small return both leave it null.
    if (file_part)
        *file_part = nullptr;
    if (!file_name || !*file_name) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    std::string full = vl::full_path(file_name);
    if (!buffer || full.size() >= size)
        return DWORD(full.size() + 1);
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    if (file_part) {
        vl::PathParts parts = vl::split_path(full);
        size_t name_length = parts.name.size() + parts.ext.size();
        // For "C:\a\b.txt" the length is 10 and the name takes 5, so the pointer lands on offset
        // 5. A path ending in a separator has no name and leaves null.
        if (name_length)
            *file_part = buffer + full.size() - name_length;
    }
    return DWORD(full.size());
}

// Buffer sizes of the C run-time (_MAX_DRIVE, _MAX_DIR, _MAX_FNAME, _MAX_EXT).
VL_API void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext)
{
    vl::PathParts parts = vl::split_path(path ? path : "");
    vl::copy_part(drive, parts.drive, 3);
    vl::copy_part(dir, parts.dir, 256);
    vl::copy_part(fname, parts.name, 256);
    vl::copy_part(ext, parts.ext, 256);
}

VL_API void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext)
{
    if (!path)
        return;
    vl::PathParts parts;
    if (drive && *drive) {
        // Just the first character counts, so "C" and "C:" give the same drive.
        parts.drive = std::string(1, drive[0]) + ":";
    }
    parts.dir = dir ? dir : "";
    parts.name = fname ? fname : "";
    parts.ext = ext ? ext : "";
    std::string joined = vl::join_path(parts);
    // The joined text is complete before path is written, so path may overlap an input. It needs
    // room for up to MAX_PATH bytes.
    vl::copy_part(path, joined, MAX_PATH);
}
