// A profile (INI) file parsed into sections and entries, and the cache that
// keeps parsed files between calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vl {

struct ProfileEntry {
    std::string key;   // trimmed, as written
    std::string value; // trimmed, quotes kept
    bool has_equals = false;
};

struct ProfileSection {
    std::string name;
    std::vector<ProfileEntry> entries;
    // Folded key -> index of its first entry.
    std::unordered_map<std::string, size_t> index;
};

class ProfileData {
public:
    // Never fails: lines it cannot read as a header or an entry are skipped,
    // whatever bytes they hold.
    static ProfileData parse(std::string_view text);

    // Null when the section is missing. Sections and keys compare without
    // regard to case; a section written twice is read as one.
    const ProfileSection* section(std::string_view name) const;
    const ProfileEntry* entry(std::string_view section, std::string_view key) const;
    const std::vector<ProfileSection>& sections() const { return m_sections; }

private:
    std::vector<ProfileSection> m_sections;
    std::unordered_map<std::string, size_t> m_index;
};

// The parsed file at a host path, read again only when its identity, size,
// or change times differ from the cached copy (or it changed so recently
// that a same-size rewrite within the file system's timestamp granularity
// could hide). Null when the file cannot be read.
std::shared_ptr<const ProfileData> cached_profile(const std::string& host_path);
// Drops the cached copy after we rewrote the file.
void forget_profile(const std::string& host_path);

} // namespace vl
