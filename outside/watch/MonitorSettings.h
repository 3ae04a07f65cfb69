// What a person chose for vlwatch monitor: the profile section, the language
// library, the interval, how alerts are shown and whether a tray icon is.
#pragma once

#include <string>

namespace watch {

enum class Popup {
    Notification, // a desktop notification; the compact window where no service answers
    Compact, // the compact status window
};

struct MonitorSettings {
    std::string section = "TN-500"; // the profile section (model) of the module's calls
    std::string resources; // the language resource library; empty: the user's language
    int interval_ms = 1000;
    Popup popup = Popup::Notification;
    bool tray = true;
};

} // namespace watch
