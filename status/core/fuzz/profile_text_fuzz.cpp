// Fuzz target: any bytes as a profile file's text, searched for integer and
// text entries of a fixed section.
#include <string>
#include <string_view>

#include "core/Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string value;
    for (const char* key : { "MaxCaset", "VLWVER", "ITEM000", "" }) {
        for (ProfileEntry kind : { ProfileEntry::Integer, ProfileEntry::Text }) {
            int result = find_profile_entry(text, "TN-500", key, kind, value);
            if (result == 0 && value.size() > kProfileValueMax)
                __builtin_trap();
        }
    }
    profile_has_section(text, "TN-500");
    profile_has_section(text, "");
    return 0;
}
