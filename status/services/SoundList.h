// Notification sounds: the wave files that the profile's language section
// names per sound number (WVV001 to WVV999), played from the install folder;
// and the rule that sounds once per category change while a job prints.
#pragma once

#include <array>
#include <string>

#include "vl/types.h"

class SoundList {
public:
    static constexpr int kHighestNumber = 999;
    // SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_NOWAIT.
    static constexpr DWORD kPlayFlags = 0x22003;

    // Loads every name of the language section chosen for the profile
    // section (the model name) and the install folder, once.
    explicit SoundList(const char* profile_section);

    bool IsUsable() const { return m_usable; }
    // The platform's play result, or 0 when nothing was played: the list is
    // unusable, the number is outside 0 to 999, its name is empty or does not
    // end in "wav" (any case).
    BOOL PlaySoundNumber(int number) const;

    const std::string& install_folder() const { return m_install_folder; }
    const std::string& file_name(int number) const { return m_file_names[size_t(number)]; }

private:
    std::string m_install_folder;
    bool m_usable = false;
    std::array<std::string, kHighestNumber + 1> m_file_names;
};

// Stops whatever the module is playing.
void StopAllSounds();

// The per-category rule of the status display: while a job of the printer
// prints, a category other than the last one handled plays its sound (when
// the sound flag is set) and becomes the last one either way; a display
// without printing (or without a list) forgets the last category, so the next
// printing phase sounds again for its first category.
class SoundNotifier {
public:
    // Returns what PlaySoundNumber returned, or 0 when nothing was asked.
    BOOL on_status_display(const SoundList* list, bool printing, int category, bool sound_flag);
    int last_category() const { return m_last_category; }

private:
    int m_last_category = -1;
};
