// Windows paths on the host: drive letters under the machine root, both
// separators, and a case-insensitive fallback for each component.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "vl/core.h"

namespace vl {

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Splits a CP932 path at "\" and "/", stepping over double-byte characters
// (whose second byte may be 0x5C). Empty components are dropped.
std::vector<std::string> components(std::string_view path)
{
    std::vector<std::string> parts;
    std::string current;
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = path[i];
        if (is_lead_byte(c) && i + 1 < path.size()) {
            current += path[i];
            current += path[++i];
            continue;
        }
        if (c == '\\' || c == '/') {
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
            continue;
        }
        current += char(c);
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

std::string join(const std::string& base, const std::string& name)
{
    return base.empty() ? name : (base == "/" ? "/" + name : base + "/" + name);
}

// Appends one component (already UTF-8) to base, matching an existing entry
// without regard to case when the exact name is missing.
std::string append_component(const std::string& base, const std::string& name)
{
    std::string exact = join(base, name);
    if (name == "." || name == ".." || exists(exact))
        return exact;
    DIR* dir = ::opendir(base.empty() ? "." : base.c_str());
    if (!dir)
        return exact;
    std::string wanted = fold_case(utf8_to_cp932(name));
    std::string found;
    while (dirent* entry = ::readdir(dir)) {
        std::string candidate = entry->d_name;
        if (fold_case(utf8_to_cp932(candidate)) == wanted) {
            found = candidate;
            break;
        }
    }
    ::closedir(dir);
    if (found.empty())
        return exact;
    return join(base, found);
}

// Resolves "." and ".." by name, as Windows does before it looks anything
// up: ".." takes back the component before it, and at a drive's root it stays
// there, so that no path on a drive leads out of it (nor through a symbolic
// link followed backwards).
void resolve_on_drive(std::vector<std::string>& parts)
{
    std::vector<std::string> kept;
    for (std::string& part : parts) {
        if (part == "..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (part != ".") {
            kept.push_back(std::move(part));
        }
    }
    parts = std::move(kept);
}

// How many folders the current folder lies below the root of a drive of the
// machine root; -1 when it is not on a drive.
long current_depth_on_drive()
{
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return -1;
        buffer.resize(buffer.size() * 2);
    }
    const std::string_view cwd = buffer.data();
    std::string root = machine_root();
    char real[PATH_MAX];
    for (const std::string& candidate : { root, std::string(::realpath(root.c_str(), real) ? real : "") }) {
        if (candidate.empty())
            continue;
        const std::string drives = candidate + "/drives/";
        if (cwd.size() <= drives.size() || cwd.substr(0, drives.size()) != drives)
            continue;
        std::string_view below = cwd.substr(drives.size() + 1); // past the drive letter
        if (!below.empty() && below[0] != '/')
            continue;
        long depth = 0;
        for (size_t i = 0; i < below.size(); ++i)
            if (below[i] == '/' && i + 1 < below.size())
                ++depth;
        return depth;
    }
    return -1;
}

// A relative path keeps its components as written, but from a current folder
// on a drive a ".." that would climb above the drive's root is dropped, as
// on Windows. Elsewhere the host's rules apply.
void clamp_relative(std::vector<std::string>& parts)
{
    if (std::find(parts.begin(), parts.end(), "..") == parts.end())
        return;
    long depth = current_depth_on_drive();
    if (depth < 0)
        return;
    std::vector<std::string> kept;
    for (std::string& part : parts) {
        if (part == "..") {
            if (depth == 0)
                continue;
            --depth;
        } else if (part != ".") {
            ++depth;
        }
        kept.push_back(std::move(part));
    }
    parts = std::move(kept);
}

} // namespace

std::string host_path(std::string_view windows_path)
{
    // A path ends at its first NUL, as it does for every call that takes a C
    // string: what follows must not be resolved as part of it (the host would
    // see "x\0/../.." as "x" and "..\0y" as "..").
    windows_path = windows_path.substr(0, windows_path.find('\0'));
    if (windows_path.empty())
        return std::string();
    std::string base;
    std::string drive;
    std::string_view rest = windows_path;
    bool has_drive = rest.size() >= 2 && rest[1] == ':' && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
    bool relative = false;
    if (has_drive) {
        drive = std::string("drives/") + char(rest[0] | 0x20);
        base = machine_root() + "/" + drive;
        rest.remove_prefix(2);
    } else if (rest[0] == '/' || rest[0] == '\\') {
        base = "/";
    } else {
        relative = true;
    }
    std::vector<std::string> parts = components(rest);
    if (has_drive)
        resolve_on_drive(parts);
    else if (relative)
        clamp_relative(parts);
    for (std::string& part : parts) {
        part = cp932_to_utf8(part);
        // A lead byte before a byte that cannot follow it is an invalid
        // character, which converts to "?" and that byte: "\xF3/" gives "?/".
        // The "/" is part of the name, not a separator the host would follow.
        std::replace(part.begin(), part.end(), '/', '?');
    }
    // A path that exists as written needs no lookup per component (nor the
    // drive's folder made): each component would be found in its exact case.
    std::string written = base;
    for (const std::string& part : parts)
        written = join(written, part);
    if (!written.empty() && exists(written))
        return written;
    if (!drive.empty())
        root_folder(drive);
    for (const std::string& part : parts)
        base = append_component(base, part);
    if (base.empty())
        base = ".";
    return base;
}

namespace {

// Host paths of absolute Windows paths resolved before. The key holds the
// environment that decides the machine root, so that a process that moves
// to another root resolves again.
struct RememberedPaths {
    std::mutex lock;
    std::unordered_map<std::string, std::string> paths;
};
constexpr size_t kRememberedLimit = 256;

RememberedPaths& remembered_paths()
{
    static RememberedPaths* instance = new RememberedPaths; // outlives exit handlers
    return *instance;
}

std::string remembered_key(std::string_view windows_path)
{
    std::string key;
    for (const char* name : { "VALTO_ROOT", "XDG_DATA_HOME", "HOME" }) {
        const char* value = std::getenv(name);
        key += value ? value : "";
        key += '\0';
    }
    key += windows_path;
    return key;
}

// "C:\x", "C:/x", "\x" and "/x": paths that do not depend on the current folder.
bool is_absolute(std::string_view path)
{
    if (path.size() >= 3 && path[1] == ':')
        return path[2] == '\\' || path[2] == '/';
    return !path.empty() && (path[0] == '\\' || path[0] == '/');
}

} // namespace

std::string remembered_host_path(std::string_view windows_path, bool* remembered)
{
    if (remembered)
        *remembered = false;
    if (!is_absolute(windows_path))
        return host_path(windows_path);
    RememberedPaths& r = remembered_paths();
    std::string key = remembered_key(windows_path);
    {
        std::lock_guard guard(r.lock);
        auto it = r.paths.find(key);
        if (it != r.paths.end()) {
            if (remembered)
                *remembered = true;
            return it->second;
        }
    }
    std::string host = host_path(windows_path);
    std::lock_guard guard(r.lock);
    if (r.paths.size() >= kRememberedLimit)
        r.paths.clear();
    r.paths[key] = host;
    return host;
}

void forget_host_path(std::string_view windows_path)
{
    RememberedPaths& r = remembered_paths();
    std::string key = remembered_key(windows_path);
    std::lock_guard guard(r.lock);
    r.paths.erase(key);
}

std::string windows_path(std::string_view host)
{
    std::string drives = machine_root() + "/drives/";
    if (host.size() > drives.size() && host.substr(0, drives.size()) == drives) {
        std::string_view rest = host.substr(drives.size());
        char letter = rest[0];
        if (letter >= 'a' && letter <= 'z' && (rest.size() == 1 || rest[1] == '/')) {
            std::string out;
            out += char(letter - 'a' + 'A');
            out += ":\\";
            std::string tail = utf8_to_cp932(rest.size() > 2 ? rest.substr(2) : std::string_view());
            for (char& c : tail)
                if (c == '/')
                    c = '\\';
            // Multi-byte characters never contain '/', so the swap above is safe.
            return out + tail;
        }
    }
    return utf8_to_cp932(host);
}

PathParts split_path(std::string_view path)
{
    PathParts parts;
    size_t start = 0;
    if (path.size() >= 2 && path[1] == ':') {
        parts.drive = std::string(path.substr(0, 2));
        start = 2;
    }
    // The last separator and the last dot after it, stepping over DBCS pairs.
    size_t last_sep = std::string_view::npos;
    size_t last_dot = std::string_view::npos;
    for (size_t i = start; i < path.size(); ++i) {
        unsigned char c = path[i];
        if (is_lead_byte(c) && i + 1 < path.size()) {
            ++i;
            continue;
        }
        if (c == '\\' || c == '/') {
            last_sep = i;
            last_dot = std::string_view::npos;
        } else if (c == '.') {
            last_dot = i;
        }
    }
    size_t name_start = start;
    if (last_sep != std::string_view::npos) {
        parts.dir = std::string(path.substr(start, last_sep + 1 - start));
        name_start = last_sep + 1;
    }
    if (last_dot != std::string_view::npos && last_dot >= name_start) {
        parts.name = std::string(path.substr(name_start, last_dot - name_start));
        parts.ext = std::string(path.substr(last_dot));
    } else {
        parts.name = std::string(path.substr(name_start));
    }
    return parts;
}

std::string join_path(const PathParts& parts)
{
    std::string out = parts.drive;
    out += parts.dir;
    if (!parts.dir.empty()) {
        char last = parts.dir.back();
        // A trailing byte 0x5C that belongs to a DBCS pair is not a separator.
        bool ends_with_sep = last == '/' || last == '\\';
        if (last == '\\' && parts.dir.size() >= 2) {
            size_t i = 0;
            bool in_pair = false;
            while (i < parts.dir.size() - 1) {
                if (is_lead_byte((unsigned char)parts.dir[i])) {
                    if (i + 1 == parts.dir.size() - 1)
                        in_pair = true;
                    i += 2;
                } else {
                    ++i;
                }
            }
            ends_with_sep = !in_pair;
        }
        if (!ends_with_sep)
            out += '\\';
    }
    out += parts.name;
    if (!parts.ext.empty() && parts.ext[0] != '.')
        out += '.';
    out += parts.ext;
    return out;
}

} // namespace vl
