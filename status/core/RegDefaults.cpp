// The defaults of a printer key: switches and limits from the profile section,
// and the notify items while the Notify key is new.
#include "core/RegDefaults.h"

#include <cstdio>
#include <string>

#include "core/Profile.h"
#include "core/Registry.h"

int write_reg_defaults(const char* profile_path, const char* section, const char* key_path)
{
    // A null path would open the hive's root itself; there is no printer key.
    if (!key_path)
        return 1;
    Registry printer(HKEY_CURRENT_USER, key_path, false, KEY_ALL_ACCESS);
    if (!printer.is_open())
        return 1;

    static const char* const always[] = { "SoundNotifyEnable", "TrayIconEnable", "TrayIconSelected" };
    for (const char* name : always) {
        int32_t value = 0;
        if (ReadProfileInt(profile_path, section, name, &value) != 0)
            value = 0;
        printer.WriteDword(name, uint32_t(value));
    }
    static const char* const when_present[] = { "InkNearEndB", "InkNearEndC", "SizeUnitH", "SlipMax",
                                                "MaxCaset",    "MaxIC",       "PaperNearEnd" };
    for (const char* name : when_present) {
        int32_t value = 0;
        if (ReadProfileInt(profile_path, section, name, &value) == 0)
            printer.WriteDword(name, uint32_t(value));
    }

    std::string notify_path = std::string(key_path) + "\\Notify";
    Registry notify(HKEY_CURRENT_USER, notify_path.c_str(), true, KEY_ALL_ACCESS);
    if (!notify.is_open() || !notify.created_new())
        return 3;

    int32_t item_count = 0;
    if (ReadProfileInt(profile_path, section, "ITEMNUM", &item_count) != 0)
        return 4;
    int32_t written = 0;
    for (int i = 0; i <= 999 && written < item_count; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "ITEM%03d", i);
        int32_t value = 0;
        if (ReadProfileInt(profile_path, section, key, &value) != 0)
            continue;
        char name[8];
        std::snprintf(name, sizeof name, "%03d", i);
        notify.WriteDword(name, uint32_t(value));
        ++written;
    }
    return written == item_count ? 0 : 5;
}
