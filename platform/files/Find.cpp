// FindFirstFileA/FindNextFileA: the entries of one folder whose CP932 names
// match a pattern with "*" and "?", without regard to case.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "FileObject.h"
#include "vl/core.h"
#include "vl/files.h"

namespace vl {

namespace {

// Runs a Windows-style file search over one host folder. FindFirstFileA reads the folder through,
// keeps the names that match_file_pattern accepts, sorts them and stores finished records in a
// FindObject behind a handle, so files added or removed later do not change a running search. It
// hands out record 0 itself and sets next to 1; FindNextFileA then moves next through the vector
// until it runs out, and FindClose gives up the handle. Names are compared as folded CP932 and go
// back to UTF-8 just to stat the host file.
class FindObject final : public KernelObject {
public:
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

// A CP932 text cut into characters, a double-byte character being one.
std::vector<std::string_view> characters(std::string_view text)
{
    std::vector<std::string_view> out;
    for (size_t i = 0; i < text.size();) {
        // A lead byte that ends the text has no partner and counts as one character, which keeps
        // substr and the index inside the text. The pieces are views, so the text must outlive the
        // returned vector.
        size_t n = (is_lead_byte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

bool match_chars(const std::vector<std::string_view>& p, size_t pi, const std::vector<std::string_view>& n, size_t ni)
{
    // Iterative matching with one backtrack point for the last "*".
    size_t star = std::string_view::npos, star_n = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == "?" || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == "*") {
            star = pi++;
            star_n = ni;
        } else if (star != std::string_view::npos) {
            // Backtrack: let the last "*" swallow one more character and retry what follows it.
            // With "a*bc" and "abbc", "c" fails against the second "b", star_n moves from 1 to 2,
            // and "bc" then fits the rest.
            pi = star + 1;
            ni = ++star_n;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be "*", which also matches
    // nothing.
    while (pi < p.size() && p[pi] == "*")
        ++pi;
    return pi == p.size();
}

bool has_dot(std::string_view name)
{
    for (auto c : characters(name))
        if (c == ".")
            return true;
    return false;
}

} // namespace

// Matches a CP932 name against a pattern as the Windows file search does:
// "*" any run of characters, "?" one character, letters without regard to
// case; a pattern ending in ".*" also matches a name without an extension,
// and one ending in a lone "." matches only names without a dot.
bool match_file_pattern(std::string_view pattern, std::string_view name)
{
    // Both sides are folded once here, so match_chars can compare bytes exactly.
    std::string p = fold_case(pattern);
    std::string n = fold_case(name);
    if (match_chars(characters(p), 0, characters(n), 0))
        return true;
    // "readme.*" fails against "readme" for want of a dot, so it is tried again as "readme".
    // Cutting by bytes cannot split a character: CP932 trail bytes start at 0x40, above both "."
    // and "*".
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, ".*") == 0)
        return match_chars(characters(std::string_view(p).substr(0, p.size() - 2)), 0, characters(n), 0);
    // "*." is retried as "*", but just for names without a dot. A pattern ending in ".." is
    // excluded.
    if (p.size() >= 2 && p.back() == '.' && p[p.size() - 2] != '.' && !has_dot(n))
        return match_chars(characters(std::string_view(p).substr(0, p.size() - 1)), 0, characters(n), 0);
    return false;
}

namespace {

FILETIME filetime_of(const struct timespec& t)
{
    // 100-nanosecond intervals since 1601-01-01.
    uint64_t ticks = (uint64_t(int64_t(t.tv_sec) + 11644473600LL) * 10000000ULL) + uint64_t(t.tv_nsec) / 100;
    return FILETIME { DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32) };
}

bool fill_entry(const std::string& host, const std::string& cp932_name, WIN32_FIND_DATAA& data)
{
    struct stat st;
    // A name of MAX_PATH bytes or more is refused because cFileName also needs a terminator; the
    // memset below supplies that zero.
    if (::stat(host.c_str(), &st) != 0 || cp932_name.size() >= MAX_PATH)
        return false;
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR))
        data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    // struct stat has no birth time; the time of the last inode change fills this field.
    data.ftCreationTime = filetime_of(st.st_ctim);
    data.ftLastAccessTime = filetime_of(st.st_atim);
    data.ftLastWriteTime = filetime_of(st.st_mtim);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    data.nFileSizeHigh = DWORD(size >> 32);
    data.nFileSizeLow = DWORD(size & 0xFFFFFFFFu);
    std::memcpy(data.cFileName, cp932_name.data(), cp932_name.size());
    return true;
}

bool has_wildcard(std::string_view text)
{
    for (auto c : characters(text))
        if (c == "*" || c == "?")
            return true;
    return false;
}

} // namespace

} // namespace vl

VL_API HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    if (!pattern || !*pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    vl::PathParts parts = vl::split_path(pattern);
    std::string folder = parts.drive + parts.dir;
    std::string name = parts.name + parts.ext;
    // A pattern that ends in a separator names no entry to look for.
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (folder.size() == 2 && folder[1] == ':')
        folder += '\\';
    std::string host_folder = folder.empty() ? std::string(".") : vl::host_path(folder);
    struct stat st;
    // A missing folder gives ERROR_PATH_NOT_FOUND, while an existing folder without a match gives
    // ERROR_FILE_NOT_FOUND further down.
    if (::stat(host_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_shared<vl::FindObject>();
    if (!vl::has_wildcard(name)) {
        // A plain name: the one entry, found without regard to case.
        std::string host = vl::host_path(std::string(pattern));
        size_t slash = host.find_last_of('/');
        // The record takes its spelling from the last part of the host path, not from the caller's
        // pattern.
        std::string found = vl::utf8_to_cp932(slash == std::string::npos ? host : host.substr(slash + 1));
        WIN32_FIND_DATAA entry;
        if (vl::equal_no_case(found, name) && vl::fill_entry(host, found, entry))
            search->entries.push_back(entry);
    } else {
        // For the root folder the prefix is empty, so that joining with "/" gives "/name" and not
        // "//name".
        std::string host_prefix = host_folder == "/" ? std::string() : host_folder;
        // A Windows path of three characters, such as "C:\", is a drive root, where "." and ".."
        // are not listed.
        bool drive_root = vl::windows_path(host_folder).size() == 3;
        std::vector<std::pair<std::string, std::string>> names; // folded CP932 key, CP932 name
        if (DIR* dir = ::opendir(host_folder.c_str())) {
            while (dirent* e = ::readdir(dir)) {
                std::string cp932 = vl::utf8_to_cp932(e->d_name);
                bool dots = cp932 == "." || cp932 == "..";
                if ((dots && drive_root) || !vl::match_file_pattern(name, cp932))
                    continue;
                // "." gets the key byte 1 and ".." the key byte 2, which puts them ahead of
                // ordinary names. Where two names fold to the same key, the pair's second member,
                // the name itself, settles the order.
                names.emplace_back(dots ? std::string() + char(cp932.size()) : vl::fold_case(cp932), cp932);
            }
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        for (auto& [key, cp932] : names) {
            WIN32_FIND_DATAA entry;
            // An entry that can no longer be statted, for instance one deleted since readdir, is
            // left out.
            if (vl::fill_entry(host_prefix + "/" + vl::cp932_to_utf8(cp932), cp932, entry))
                search->entries.push_back(entry);
        }
    }
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = search->entries[0];
    search->next = 1;
    SetLastError(ERROR_SUCCESS);
    return vl::handle_insert(std::move(search));
}

VL_API BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data)
{
    auto search = vl::handle_get<vl::FindObject>(find);
    if (!search || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // At the end neither next nor the caller's record changes, so further calls give the same
    // error.
    if (search->next >= search->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = search->entries[search->next++];
    return TRUE;
}

VL_API BOOL WINAPI FindClose(HANDLE find)
{
    // The typed lookup comes first, so handle_remove runs only for a handle that yields a search
    // object.
    if (!vl::handle_get<vl::FindObject>(find) || !vl::handle_remove(find)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
