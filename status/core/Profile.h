// The model's profile file: its path from HKLM software\VALTO\WCH3\Profile,
// and the module's own reader with its matching rules (lines of at most 309
// characters, the key directly followed by "=", the section name directly by
// "]", compared exactly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vl/types.h"

constexpr const char* kProfileKeyPath = "software\\VALTO\\WCH3\\Profile";
constexpr size_t kProfileLineMax = 309;
constexpr size_t kProfileValueMax = 259;

enum class ProfileEntry { Integer, Text };

// Over the text of a profile file. Returns 0 with the entry's value (the
// characters of an integer entry, or the quoted text); 1 when the section is
// missing; -1 when the key is missing in the section or its text entry is
// unreadable.
int find_profile_entry(
    std::string_view file_text, std::string_view section, std::string_view key, ProfileEntry kind, std::string& value);
bool profile_has_section(std::string_view file_text, std::string_view section);

// The file's text as the reader sees it (line ends "\r\n" read as "\n");
// false when it cannot be read.
bool load_profile_text(const char* path, std::string& text);

// The file path registered for a section (up to 256 bytes), or empty.
std::string profile_value(const char* section);
// What is kept with one version of a cached profile file.
struct ProfileInts;
// 0 = path written; 1 = no such value, no such file, or no such section.
// ints (optional): what is kept with the version of the file just checked,
// for profile_int_of; null when that version is not cached.
int ProfileFilePath(std::string& path, const char* section, std::shared_ptr<ProfileInts>* ints = nullptr);
// GetPrivateProfileIntA(section, key, default_value, path) for the file that
// ProfileFilePath has just checked: the platform's answer is kept with that
// version of the file, so that a poll does not look the file up a second
// time. Without ints, the platform is asked.
UINT profile_int_of(const std::shared_ptr<ProfileInts>& ints, const char* section, const char* key, INT default_value,
    const std::string& path);
// 0 = found; 1 = file or section missing; -1 = key missing in the section.
int ReadProfileInt(const char* path, const char* section, const char* key, int32_t* value);
// out: at least 260 bytes. 0 = found; 1 = file or section missing; -1 = key
// missing or entry unreadable.
int ReadProfileString(const char* path, const char* section, const char* key, char* out);
int ReadProfileString(const char* path, const char* section, const char* key, std::string& out);

// The profile settings of a section, read through the platform's profile
// calls. Language mode 1 lets the language selection choose the section.
class ProfileSettings {
public:
    ProfileSettings(const char* section, int language_mode);

    bool is_valid() const { return m_valid; }
    const std::string& path() const { return m_path; }
    const std::string& section() const { return m_section; }
    // The entry, or the default when the object is invalid or lacks it.
    std::string ReadText(const char* key, const char* default_value, uint32_t max_size) const;

    // The language selection used in language mode: fills the section name
    // (260 bytes) from the profile file and returns a non-negative value when
    // it chose one. Installed by the language services; without it, language
    // mode uses the given section.
    using SectionChooser = int (*)(const char* profile_path, const char* section, char* chosen);
    static void set_section_chooser(SectionChooser chooser);

private:
    std::string m_path;
    std::string m_section;
    bool m_valid { false };
};
