// The sound list of the status window and the stop call.
#include "services/SoundList.h"

#include <cstdio>

#include "core/ModuleState.h"
#include "core/Profile.h"
#include "core/Registry.h"
#include "services/Language.h"
#include "vl/core.h"
#include "vl/sound.h"
#include "vl/window.h"

SoundList::SoundList(const char* profile_section)
{
    // The language mode needs the language selection as its chooser.
    install_language_chooser();
    ProfileSettings settings(profile_section, 1);
    for (int n = 1; n <= kHighestNumber; ++n) {
        char key[16];
        std::snprintf(key, sizeof key, "%s%03d", "WVV", n);
        m_file_names[size_t(n)] = settings.ReadText(key, "", 257);
    }
    if (CommonKey.empty())
        MessageBoxA(nullptr, "CommonKeyが取得できない！", "", MB_OK);
    Registry key(HKEY_LOCAL_MACHINE, CommonKey.c_str(), false);
    m_install_folder = key.ReadText("InstallPath", "", 257);
    m_usable = !m_install_folder.empty();
}

BOOL SoundList::PlaySoundNumber(int number) const
{
    if (!m_usable || number < 0 || number > kHighestNumber)
        return 0;
    const std::string& name = m_file_names[size_t(number)];
    // The length test must come first: for a shorter name the subtraction would wrap and substr
    // would throw.
    if (name.size() < 3 || !vl::equal_no_case(std::string_view(name).substr(name.size() - 3), "wav"))
        return 0;
    std::string path = m_install_folder + "\\" + name;
    return PlaySoundA(path.c_str(), nullptr, kPlayFlags);
}

void StopAllSounds() { PlaySoundA(nullptr, nullptr, SND_PURGE); }

BOOL SoundNotifier::on_status_display(const SoundList* list, bool printing, int category, bool sound_flag)
{
    if (!printing || !list) {
        m_last_category = -1;
        return 0;
    }
    if (category == m_last_category)
        return 0;
    m_last_category = category;
    return sound_flag ? list->PlaySoundNumber(category) : 0;
}
