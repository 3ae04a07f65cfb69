// Device ID texts: made from a make and model, and watched as another model.
#include "DeviceId.h"

#include <strings.h>

namespace lkapi {

// Builds and rewrites device ID texts, which are runs of KEY:value fields each ended by a
// semicolon. Both functions return new strings and leave their input untouched, so the views need
// to be valid only during the call.
std::string device_id_from_make_and_model(std::string_view make_and_model)
{
    if (make_and_model.empty())
        return {};
    size_t space = make_and_model.find(' ');
    std::string_view make = make_and_model.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? make_and_model : make_and_model.substr(space + 1);
    return "MFG:" + std::string(make) + ";MDL:" + std::string(rest) + ";";
}

std::string with_model(std::string_view id, std::string_view model)
{
    if (model.empty())
        return std::string(id);
    auto is_key = [](std::string_view key, std::string_view name) {
        // The sizes are compared first, which keeps strncasecmp within the key, as a view has no
        // terminator.
        return key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0;
    };
    std::string out;
    bool replaced = false;
    std::string_view rest = id;
    while (!rest.empty()) {
        size_t end = rest.find(';');
        std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (field.empty())
            continue;
        // A field without a colon is its own key, because substr takes the whole field when find
        // gives npos.
        std::string_view key = field.substr(0, field.find(':'));
        if (is_key(key, "MDL") || is_key(key, "MODEL")) {
            // With model X, "MFG:A;MODEL:B;MDL:C;MDL:D" becomes "MFG:A;MDL:X;": the first MDL is
            // replaced in place, later ones are dropped.
            if (!replaced && is_key(key, "MDL"))
                out += "MDL:" + std::string(model) + ";";
            replaced = replaced || is_key(key, "MDL");
            continue;
        }
        out += std::string(field) + ";";
    }
    if (!replaced)
        out += "MDL:" + std::string(model) + ";";
    return out;
}

} // namespace lkapi
