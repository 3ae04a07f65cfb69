// Locating and reading the model's profile file.
#include "core/Profile.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "core/Registry.h"
#include "vl/core.h"

std::string ProfileValue(const char* section)
{
    Registry key(HKEY_LOCAL_MACHINE, ProfileKeyPath, false, KEY_READ);
    return key.ReadText(section ? section : "", "", 256);
}

bool LoadProfileText(const char* path, std::string& text)
{
    text.clear();
    if (!path || !path[0])
        return false;
    std::string host = vl::host_path(path);
    struct stat info;
    if (::stat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::ifstream in(host, std::ios::binary);
    if (!in)
        return false;
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            continue;
        text += raw[i];
    }
    return true;
}

int ProfileFilePath(std::string& path, const char* section)
{
    std::string value = ProfileValue(section);
    if (value.empty())
        return 1;
    std::string text;
    if (!LoadProfileText(value.c_str(), text) || !ProfileHasSection(text, section ? section : ""))
        return 1;
    path = value;
    return 0;
}

int ReadProfileInt(const char* path, const char* section, const char* key, int32_t* value)
{
    std::string text;
    if (!LoadProfileText(path, text))
        return 1;
    std::string found;
    int result = FindProfileEntry(text, section ? section : "", key ? key : "", ProfileEntry::Integer, found);
    if (result == 0)
        *value = int32_t(std::strtol(found.c_str(), nullptr, 10));
    return result;
}

int ReadProfileString(const char* path, const char* section, const char* key, std::string& out)
{
    std::string text;
    if (!LoadProfileText(path, text))
        return 1;
    return FindProfileEntry(text, section ? section : "", key ? key : "", ProfileEntry::Text, out);
}

int ReadProfileString(const char* path, const char* section, const char* key, char* out)
{
    std::string found;
    int result = ReadProfileString(path, section, key, found);
    if (result == 0)
        std::memcpy(out, found.c_str(), found.size() + 1);
    return result;
}

