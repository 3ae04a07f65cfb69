// The monitor's alert decisions.
#include "Alerts.h"

namespace watch {

// Weighs one poll against what is shown, in an order that matters: an unusable result first, then
// the flag, then the status code. after_alert turns the chosen action into the next state.
AlertAction decide_alert(const Shown& shown, const Poll& poll)
{
    if (poll.result != 1)
        return AlertAction::None;
    if (poll.notify_flag == 0)
        return shown.active ? AlertAction::Close : AlertAction::None;
    if (!shown.active)
        return AlertAction::Show;
    if (shown.status_code == poll.status_code)
        return AlertAction::None;
    return AlertAction::Replace;
}

Shown after_alert(const Shown& shown, const Poll& poll, AlertAction action)
{
    switch (action) {
    case AlertAction::None: return shown;
    case AlertAction::Close: return {};
    case AlertAction::Show:
    case AlertAction::Replace: return { true, poll.status_code, poll.notify_flag };
    }
    // Reached only by a value outside the enum, since the cases return for its four actions.
    return shown;
}

int severity_of(const Shown& shown)
{
    if (!shown.active)
        return 0;
    return shown.notify_flag >= 2 ? 2 : 1;
}

} // namespace watch
