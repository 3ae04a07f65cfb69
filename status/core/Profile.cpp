// Locating and reading the model's profile file.
#include "core/Profile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include "core/Registry.h"
#include "vl/core.h"
#include "vl/profile.h"

std::string profile_value(const char* section)
{
    Registry key(HKEY_LOCAL_MACHINE, kProfileKeyPath, false, KEY_READ);
    return key.ReadText(section ? section : "", "", 256);
}

namespace {

// The texts of the profile files read last. Every status poll reads the
// model's profile, which hardly ever changes: a file whose identity, size
// and times are those of its cached text is not read again. Only a file that
// had been left alone for a while when it was read is cached, so that two
// writes within one tick of the file system's clock cannot be mistaken for
// one.
struct CachedProfile {
    std::string host;
    struct stat info;
    std::string text;
    // The platform's integer answers for this version of the file.
    std::shared_ptr<ProfileInts> ints;
};
constexpr size_t kProfileCacheLimit = 8;
constexpr int64_t kSettledNs = 2'000'000'000;
std::mutex profile_cache_mutex;
std::vector<CachedProfile> profile_cache;

int64_t ns_of(const timespec& t)
{
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && ns_of(a.st_mtim) == ns_of(b.st_mtim) && ns_of(a.st_ctim) == ns_of(b.st_ctim);
}

bool settled(const struct stat& info)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t latest = std::max(ns_of(info.st_mtim), ns_of(info.st_ctim));
    return ns_of(now) - latest > kSettledNs;
}

} // namespace

// One answer of GetPrivateProfileIntA for a version of a profile file.
struct ProfileInts {
    struct Answer {
        std::string section;
        std::string key;
        INT default_value;
        UINT value;
    };
    std::mutex lock;
    std::vector<Answer> answers;
};

namespace {

// The text of the profile file `path`, and what is kept with this version of
// it (null when the file was not cached: it changed too recently).
bool load_profile_text(const char* path, std::string& text, std::shared_ptr<ProfileInts>* ints)
{
    text.clear();
    if (ints)
        ints->reset();
    if (!path || !path[0])
        return false;
    // The host path is remembered between polls; one that has gone is
    // resolved again, since another file may now match the name.
    bool remembered = false;
    std::string host = vl::remembered_host_path(path, &remembered);
    struct stat info;
    if (::stat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        vl::forget_host_path(path);
        if (!remembered)
            return false;
        host = vl::remembered_host_path(path);
        if (::stat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            vl::forget_host_path(path);
            return false;
        }
    }
    {
        std::lock_guard guard(profile_cache_mutex);
        for (const CachedProfile& cached : profile_cache) {
            if (cached.host == host && same_file(cached.info, info)) {
                text = cached.text;
                if (ints)
                    *ints = cached.ints;
                return true;
            }
        }
    }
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
    // A file written while it was read has other times now and is read
    // again next time.
    if (settled(info)) {
        std::lock_guard guard(profile_cache_mutex);
        std::erase_if(profile_cache, [&](const CachedProfile& cached) { return cached.host == host; });
        if (profile_cache.size() >= kProfileCacheLimit)
            profile_cache.erase(profile_cache.begin());
        profile_cache.push_back({ host, info, text, std::make_shared<ProfileInts>() });
        if (ints)
            *ints = profile_cache.back().ints;
    }
    return true;
}

} // namespace

bool load_profile_text(const char* path, std::string& text) { return load_profile_text(path, text, nullptr); }

int ProfileFilePath(std::string& path, const char* section, std::shared_ptr<ProfileInts>* ints)
{
    if (ints)
        ints->reset();
    std::string value = profile_value(section);
    if (value.empty())
        return 1;
    std::string text;
    std::shared_ptr<ProfileInts> found;
    if (!load_profile_text(value.c_str(), text, &found) || !profile_has_section(text, section ? section : ""))
        return 1;
    path = value;
    if (ints)
        *ints = std::move(found);
    return 0;
}

UINT profile_int_of(const std::shared_ptr<ProfileInts>& ints, const char* section, const char* key, INT default_value,
    const std::string& path)
{
    if (ints) {
        std::lock_guard guard(ints->lock);
        for (const ProfileInts::Answer& answer : ints->answers) {
            if (answer.section == section && answer.key == key && answer.default_value == default_value)
                return answer.value;
        }
    }
    const UINT value = GetPrivateProfileIntA(section, key, default_value, path.c_str());
    if (ints) {
        std::lock_guard guard(ints->lock);
        ints->answers.push_back({ section, key, default_value, value });
    }
    return value;
}

int ReadProfileInt(const char* path, const char* section, const char* key, int32_t* value)
{
    std::string text;
    if (!load_profile_text(path, text))
        return 1;
    std::string found;
    int result = find_profile_entry(text, section ? section : "", key ? key : "", ProfileEntry::Integer, found);
    if (result == 0)
        *value = int32_t(std::strtol(found.c_str(), nullptr, 10));
    return result;
}

int ReadProfileString(const char* path, const char* section, const char* key, std::string& out)
{
    std::string text;
    if (!load_profile_text(path, text))
        return 1;
    return find_profile_entry(text, section ? section : "", key ? key : "", ProfileEntry::Text, out);
}

int ReadProfileString(const char* path, const char* section, const char* key, char* out)
{
    std::string found;
    int result = ReadProfileString(path, section, key, found);
    if (result == 0)
        std::memcpy(out, found.c_str(), found.size() + 1);
    return result;
}

