// GetPrivateProfileStringA and friends over the cached parsed files, and
// WritePrivateProfileStringA, which rewrites the file through a new copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ProfileData.h"
#include "vl/core.h"
#include "vl/profile.h"

namespace vl {

namespace {

bool has_folder(std::string_view name)
{
    if (name.size() >= 2 && name[1] == ':')
        return true;
    for (size_t i = 0; i < name.size(); ++i) {
        if (is_lead_byte(static_cast<unsigned char>(name[i])) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (name[i] == '\\' || name[i] == '/')
            return true;
    }
    return false;
}

// The Windows path a profile name stands for: a bare file name names a file
// of the Windows folder, as on Windows.
std::string windows_name(const char* file_name)
{
    return has_folder(file_name) ? std::string(file_name) : "C:\\Windows\\" + std::string(file_name);
}

// The parsed file that file_name names; null when it cannot be read. The
// name's host path is remembered, so that a repeated lookup costs one stat
// rather than a walk through every folder of the path.
std::shared_ptr<const ProfileData> load_profile(const char* file_name)
{
    const std::string name = windows_name(file_name);
    bool remembered = false;
    std::string host = remembered_host_path(name, &remembered);
    if (auto data = cached_profile(host))
        return data;
    forget_host_path(name);
    if (!remembered)
        return nullptr;
    // Gone: resolve again (another file may now match the name).
    auto data = cached_profile(remembered_host_path(name));
    if (!data)
        forget_host_path(name);
    return data;
}

// Copies a single text with the value rule: when it does not fit it is cut to
// size - 1 characters and size - 1 is returned.
DWORD copy_value(std::string_view text, LPSTR buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return DWORD(n);
}

// Copies a list of texts, each terminated, with a final extra terminator.
// When it does not fit, as much as fits is copied, the last two bytes of the
// buffer become terminators and size - 2 is returned.
DWORD copy_list(const std::vector<std::string_view>& items, LPSTR buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    size_t total = 1;
    for (auto item : items)
        total += item.size() + 1;
    if (items.empty())
        total = 2; // an empty list is two terminators (one when size is 1)
    if (total <= size) {
        size_t at = 0;
        for (auto item : items) {
            std::memcpy(buffer + at, item.data(), item.size());
            at += item.size();
            buffer[at++] = 0;
        }
        buffer[at] = 0;
        if (items.empty() && size > 1)
            buffer[1] = 0;
        return DWORD(at);
    }
    if (size < 2) {
        buffer[0] = 0;
        return 0;
    }
    size_t room = size - 2, at = 0;
    for (auto item : items) {
        if (at >= room)
            break;
        size_t n = std::min(item.size(), room - at);
        std::memcpy(buffer + at, item.data(), n);
        at += n;
        if (at < room)
            buffer[at++] = 0;
    }
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
}

std::string_view unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::string_view trimmed_default(const char* value)
{
    std::string_view text = value ? value : "";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The value of section/key, unquoted; false when the file, the section or
// the key is missing.
bool lookup(const char* file_name, const char* section, const char* key, std::string& out)
{
    auto data = load_profile(file_name);
    if (!data) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const ProfileEntry* entry = data->entry(section, key);
    if (!entry)
        return false;
    out = std::string(unquote(entry->value));
    return true;
}

} // namespace

} // namespace vl

VL_API DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                                             DWORD size, LPCSTR file_name)
{
    if (!buffer || size == 0)
        return 0;
    if (!file_name || !*file_name) {
        buffer[0] = 0;
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!section || !key) {
        auto data = vl::load_profile(file_name);
        std::vector<std::string_view> names;
        if (!data) {
            SetLastError(ERROR_FILE_NOT_FOUND);
        } else if (!section) {
            for (const vl::ProfileSection& s : data->sections())
                names.push_back(s.name);
        } else if (const vl::ProfileSection* s = data->section(section)) {
            for (const vl::ProfileEntry& e : s->entries)
                names.push_back(e.key);
        }
        return vl::copy_list(names, buffer, size);
    }
    std::string value;
    if (vl::lookup(file_name, section, key, value))
        return vl::copy_value(value, buffer, size);
    return vl::copy_value(vl::trimmed_default(default_value), buffer, size);
}

VL_API UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name)
{
    if (!section || !key || !file_name || !*file_name)
        return UINT(default_value);
    std::string value;
    if (!vl::lookup(file_name, section, key, value) || value.empty())
        return UINT(default_value);
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        negative = value[i++] == '-';
    uint32_t result = 0; // wraps like a 32-bit integer
    while (i < value.size() && value[i] >= '0' && value[i] <= '9')
        result = result * 10u + uint32_t(value[i++] - '0');
    return negative ? UINT(0u - result) : UINT(result);
}

VL_API DWORD WINAPI GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file_name)
{
    if (!buffer || size == 0)
        return 0;
    std::vector<std::string> lines;
    if (section && file_name && *file_name) {
        auto data = vl::load_profile(file_name);
        if (!data)
            SetLastError(ERROR_FILE_NOT_FOUND);
        else if (const vl::ProfileSection* s = data->section(section))
            for (const vl::ProfileEntry& e : s->entries)
                lines.push_back(e.has_equals ? e.key + "=" + e.value : e.key);
    }
    std::vector<std::string_view> views(lines.begin(), lines.end());
    return vl::copy_list(views, buffer, size);
}
