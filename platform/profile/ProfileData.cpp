// Parsing of profile files, and the cache of parsed files keyed by path.
#include "ProfileData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "vl/core.h"

namespace vl {

namespace {

// Turns profile text into sections and entries, and shares the parsed result through a map keyed
// by path. Parsing fills vectors in file order and, beside them, indexes from case-folded names to
// positions, so lookups must fold and trim the same way. A cached read first compares a fresh stat
// with the stored one, then either hands out the stored pointer or reads, parses and stores the
// file again. The map is touched under its lock, while reading and parsing happen outside it.
// Whoever replaces a file calls forget_profile afterwards.
bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The position of c in text, stepping over double-byte characters (whose
// second byte may be "]" or "\"); npos when absent.
size_t find_single(std::string_view text, char c)
{
    for (size_t i = 0; i < text.size(); ++i) {
        // A lead byte at the very end of the text has no partner, so it falls through and is
        // compared like a single byte.
        if (is_lead_byte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
            ++i;
            continue;
        }
        if (text[i] == c)
            return i;
    }
    return std::string_view::npos;
}

} // namespace

// Makes one pass, a line at a time. The indexes hold positions rather than pointers, so they stay
// right when the vectors grow or the result is moved.
ProfileData ProfileData::parse(std::string_view text)
{
    ProfileData data;
    ProfileSection* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        std::string_view line = trim(text.substr(start, end - start));
        // Steps over one end character. "\r\n" therefore yields an extra empty line, which is
        // skipped below. On a last line without an end, start becomes size + 1 and the loop stops.
        start = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            std::string_view name = line.substr(1);
            // Without a "]" the search gives npos and the rest of the line is the name. Text after
            // the "]" is ignored, so "[ Other ] x" opens "Other".
            name = trim(name.substr(0, find_single(name, ']')));
            std::string folded = fold_case(name);
            // When the name is already known, emplace leaves the old position, so later entries
            // join the first section and its spelling stays.
            auto [it, added] = data.m_index.emplace(folded, data.m_sections.size());
            if (added) {
                data.m_sections.push_back(ProfileSection { std::string(name), {}, {} });
            }
            // Taken anew at each header, because push_back may move the sections and leave an
            // older pointer dangling.
            current = &data.m_sections[it->second];
            continue;
        }
        if (!current)
            continue; // entries before the first section belong to none
        ProfileEntry entry;
        size_t equals = find_single(line, '=');
        entry.has_equals = equals != std::string_view::npos;
        // With no "=", equals is npos and the whole line becomes the key, as with "bare line".
        entry.key = std::string(trim(line.substr(0, equals)));
        if (entry.has_equals)
            entry.value = std::string(trim(line.substr(equals + 1)));
        // emplace ignores a key that is already there, so lookups give the first copy, while the
        // vector below keeps duplicates for listings. It must run before push_back, when size() is
        // still the new entry's position.
        current->index.emplace(fold_case(entry.key), current->entries.size());
        current->entries.push_back(std::move(entry));
    }
    return data;
}

const ProfileSection* ProfileData::section(std::string_view name) const
{
    auto it = m_index.find(fold_case(trim(name)));
    return it == m_index.end() ? nullptr : &m_sections[it->second];
}

// The pointer leads into this object, so a caller must keep the ProfileData alive while using it.
const ProfileEntry* ProfileData::entry(std::string_view section_name, std::string_view key) const
{
    const ProfileSection* s = section(section_name);
    if (!s)
        return nullptr;
    auto it = s->index.find(fold_case(trim(key)));
    return it == s->index.end() ? nullptr : &s->entries[it->second];
}

namespace {

struct CacheEntry {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    // Wall clock time taken before the file was opened, comparable with the file's own time
    // stamps.
    int64_t read_at_ns = 0;
    std::shared_ptr<const ProfileData> data;
};

// A file changed within this long before we read it may change again
// without its size or times telling (time stamps come from a coarse clock).
constexpr int64_t kRacyWindowNs = 50'000'000;
constexpr size_t kMaxCachedFiles = 64;

struct Cache {
    std::mutex lock;
    std::unordered_map<std::string, CacheEntry> files;
};

Cache& cache()
{
    // Never deleted, so a call made during static destruction still finds a live map and mutex.
    static Cache* instance = new Cache;
    return *instance;
}

int64_t ns_of(const struct timespec& t)
{
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

int64_t now_ns()
{
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    return ns_of(t);
}

bool same_file(const CacheEntry& e, const struct stat& st)
{
    return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size && e.mtime_ns == ns_of(st.st_mtim)
        && e.ctime_ns == ns_of(st.st_ctim);
}

bool read_file(int fd, off_t hint, std::string& out)
{
    out.clear();
    out.reserve(size_t(hint > 0 ? hint : 0));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        out.append(buffer, size_t(n));
    }
}

} // namespace

std::shared_ptr<const ProfileData> cached_profile(const std::string& host_path)
{
    Cache& c = cache();
    struct stat st;
    // A path that is gone or is no regular file also loses its entry, so old contents can't be
    // served for it.
    if (::stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::lock_guard guard(c.lock);
        c.files.erase(host_path);
        return nullptr;
    }
    {
        std::lock_guard guard(c.lock);
        auto it = c.files.find(host_path);
        // A matching stat is not enough: both times must also lie more than 50 ms before the read.
        // A file changed at 1000 ms and read at 1030 ms is parsed again (1000 < 980 fails); read
        // at 1051 ms it is served.
        if (it != c.files.end() && same_file(it->second, st)
            && it->second.mtime_ns < it->second.read_at_ns - kRacyWindowNs
            && it->second.ctime_ns < it->second.read_at_ns - kRacyWindowNs)
            return it->second.data;
    }
    // Taken before opening, so a change made during the read has a stamp too late to pass the
    // window test above.
    int64_t read_at = now_ns();
    int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::string text;
    // The second stat describes the opened file itself, which may have replaced the one seen by
    // path a moment ago.
    bool ok = ::fstat(fd, &st) == 0 && read_file(fd, st.st_size, text);
    ::close(fd);
    if (!ok)
        return nullptr;
    CacheEntry entry { st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim), read_at,
                       std::make_shared<const ProfileData>(ProfileData::parse(text)) };
    auto data = entry.data;
    std::lock_guard guard(c.lock);
    // A full map is emptied at once unless this path already has a slot. Callers holding a result
    // keep it through their shared_ptr.
    if (c.files.size() >= kMaxCachedFiles && !c.files.count(host_path))
        c.files.clear();
    c.files[host_path] = std::move(entry);
    return data;
}

void forget_profile(const std::string& host_path)
{
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    c.files.erase(host_path);
}

} // namespace vl
