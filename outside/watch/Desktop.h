// What the monitor shows on the desktop, behind small interfaces so that the
// monitor's decisions are tested with in-memory fakes: desktop notifications
// and the tray icon. The real ones talk to the session bus (DesktopBus.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace watch {

struct Notification {
    std::string summary; // the printer's name
    std::string body; // the status text the window shows
    bool urgent { false }; // urgency critical instead of normal
    std::string details_label; // the label of the action that opens the full window
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Whether a notification service answers on the bus now.
    virtual bool Available() = 0;
    // Shows a notification, in place of replaces_id when that is not 0. The
    // id it got, or 0 when the service did not take it.
    virtual uint32_t Show(uint32_t replaces_id, const Notification& notification) = 0;
    virtual void Close(uint32_t id) = 0;
};

// What the service tells the monitor, delivered on the monitor's loop.
struct NotifierEvents {
    std::function<void(uint32_t id, const std::string& action)> action_invoked;
    std::function<void(uint32_t id)> closed; // dismissed, expired or closed by us
    std::function<void(bool available)> service_changed; // went away or came (back)
};

struct TrayState {
    int severity { 0 }; // 0 all quiet, 1 an alert, 2 an urgent alert
    std::vector<std::string> tooltip_lines; // one per printer: "NAME: TEXT"
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual void Update(const TrayState& state) = 0;
};

} // namespace watch
