// Profile settings of a section, read through the platform's profile calls.
#include <cstring>

#include "core/Profile.h"
#include "vl/profile.h"

namespace {
ProfileSettings::SectionChooser section_chooser = nullptr;
}

void ProfileSettings::set_section_chooser(SectionChooser chooser) { section_chooser = chooser; }

// A null section is kept as an empty name. When the constructor returns early, m_valid stays false
// and ReadText gives only its default.
ProfileSettings::ProfileSettings(const char* section, int language_mode)
    : m_section(section ? section : "")
{
    m_path = profile_value(section);
    if (m_path.empty())
        return;
    // The chooser reads the profile file, so the path has to be known first. A negative answer
    // leaves the object invalid although m_path is set.
    if (language_mode == 1 && section_chooser) {
        char chosen[260] = {};
        if (section_chooser(m_path.c_str(), m_section.c_str(), chosen) < 0)
            return;
        m_section.assign(chosen, strnlen(chosen, sizeof chosen));
    }
    m_valid = true;
}

std::string ProfileSettings::ReadText(const char* key, const char* default_value, uint32_t max_size) const
{
    const char* fallback = default_value ? default_value : "";
    // A size of 0 must stop here, since max_size - 1 below would wrap around.
    if (!m_valid || max_size == 0)
        return fallback;
    std::string buffer(max_size, '\0');
    DWORD length = GetPrivateProfileStringA(m_section.c_str(), key, fallback, buffer.data(), max_size, m_path.c_str());
    buffer.resize(length < max_size ? length : max_size - 1);
    return buffer;
}
