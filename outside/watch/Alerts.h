// What the monitor tells a person about one printer, decided from the
// status module's answer alone: the notify flag that PrGetStatusB returns
// says whether a state is worth an alert (1) or an urgent one (2); 0 alerts
// nothing. A pure function of what is shown and what the poll said.
#pragma once

#include <cstdint>

#include "Framework.h"

namespace watch {

// What is shown for a printer now.
struct Shown {
    bool active { false }; // an alert is up (a notification, or a compact window was opened for it)
    int32_t status_code { 0 }; // the state it shows
    int32_t notify_flag { 0 }; // 1 or 2, as the poll that raised it said
};

enum class AlertAction {
    None, // nothing changes
    Show, // a new alert for a state not shown
    Replace, // the alert shown changes to the new state in place
    Close, // the printer is back in a state nobody needs to be told of
};

// A poll that reported nothing (result other than 1) changes nothing: the
// module could not say, so what is shown stays. A state already shown is
// never shown again, whatever the polls between said of other fields.
AlertAction decide_alert(const Shown& shown, const Poll& poll);

// The state after the action.
Shown after_alert(const Shown& shown, const Poll& poll, AlertAction action);

// How bad a state is for the tray icon: 0 quiet, 1 an alert, 2 an urgent one.
int severity_of(const Shown& shown);

} // namespace watch
