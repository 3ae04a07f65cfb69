// The notification flags of a notify item: the printer key first, the
// profile file of the model for what the key does not say.
#include <cstdio>
#include <string>

#include "core/PrinterStore.h"
#include "core/Profile.h"
#include "core/Registry.h"
#include "core/StatusClass.h"
#include "vl/profile.h"

// Without a printer key a null path is passed on, which leaves the profile as the only source.
int ReadNotifyFlags(const char* local_name, const char* network_name, int notify_item, int32_t* sound_flag,
                    int32_t* item_flag, const char* profile_section)
{
    PrinterChoice choice = choose_printer(local_name, network_name);
    std::string path;
    bool found = FindPrinterKey(choice.name, choice.kind, path) == 0;
    return read_notify_flags_at(found ? &path : nullptr, notify_item, sound_flag, item_flag, profile_section);
}

// The sound value is finally ANDed with the item value, so an item that is off is silent too: 1 &
// 0 gives 0.
int read_notify_flags_at(
    const std::string* key_path, int notify_item, int32_t* sound_flag, int32_t* item_flag, const char* profile_section)
{
    *sound_flag = 0;
    *item_flag = 0;
    // Kept apart from the values, because a stored 0 is a real answer and must not send the lookup
    // on to the profile.
    bool sound_found = false;
    bool item_found = false;
    char item_name[16];
    // Value names have three digits: item 7 is "007" here and "ITEM007" in the profile.
    std::snprintf(item_name, sizeof item_name, "%03d", notify_item);

    if (key_path) {
        const std::string& path = *key_path;
        Registry printer(HKEY_CURRENT_USER, path.c_str(), false, KEY_READ);
        int32_t sound = printer.ReadDword("SoundNotifyEnable", -1);
        // -1 stands for absent, so a stored 0xFFFFFFFF counts as absent too.
        if (sound != -1) {
            *sound_flag = sound;
            sound_found = true;
        }
        // These two items are on without a lookup, but only when the printer has a key.
        if (notify_item == CategoryNoStatus || notify_item == CategoryError) {
            *item_flag = 1;
            item_found = true;
        } else {
            Registry notify(HKEY_CURRENT_USER, (path + "\\Notify").c_str(), false, KEY_READ);
            int32_t flag = notify.ReadDword(item_name, -1);
            if (flag != -1) {
                *item_flag = flag;
                item_found = true;
            }
        }
    }

    std::string profile;
    std::shared_ptr<ProfileInts> ints;
    if ((!sound_found || !item_found) && ProfileFilePath(profile, profile_section, &ints) == 0) {
        const char* section = profile_section ? profile_section : "";
        // The profile supplies one flag at most: when the item is missing, the sound is not looked
        // up there and stays 0 if the key lacked it.
        if (!item_found) {
            char key[16];
            std::snprintf(key, sizeof key, "ITEM%03d", notify_item);
            int32_t flag = int32_t(profile_int_of(ints, section, key, -1, profile));
            if (flag != -1) {
                *item_flag = flag;
                item_found = true;
            }
        } else {
            int32_t sound = int32_t(profile_int_of(ints, section, "SoundNotifyEnable", -1, profile));
            if (sound != -1) {
                *sound_flag = sound;
                sound_found = true;
            }
        }
    }

    *sound_flag &= *item_flag;
    // The number of flags found nowhere, 0 to 2.
    return int(!sound_found) + int(!item_found);
}
