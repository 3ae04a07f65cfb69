// Desktop notifications and the tray item over sd-bus.
#include "DesktopBus.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace watch {

namespace {

// Connects the monitor to the desktop over one session bus connection that its loop drives through
// Fd, Events, TimeoutMs and Process. Outgoing calls show and close notifications and register the
// tray item; incoming signals, method calls and property reads reach static handlers, which get
// their object back from the user pointer. Both desktop classes watch for a change of owner of the
// service they use, so they follow it when it stops or starts. They keep a reference to the
// SessionBus and use it in their destructors or calls, so the bus must outlive them.
constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// A call to the desktop waits at most this long: a hung service costs the
// monitor's loop no more.
constexpr uint64_t kCallTimeoutUs = 2'000'000;
// The freedesktop urgency levels.
constexpr uint8_t kUrgencyNormal = 1;
constexpr uint8_t kUrgencyCritical = 2;

// Frees an sd-bus message or error at the end of a scope.
struct MessageRef {
    // Stays null when a call fails early; sd_bus_message_unref accepts null, so no path needs a
    // special case.
    sd_bus_message* m { nullptr };
    ~MessageRef() { sd_bus_message_unref(m); }
};
struct ErrorRef {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~ErrorRef() { sd_bus_error_free(&e); }
};

// Microseconds on the monotonic clock, the same clock and unit as the deadline from
// sd_bus_get_timeout, so TimeoutMs can subtract one from the other. For example, 2 s and 5,000,000
// ns give 2,005,000.
uint64_t now_us()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000 + uint64_t(ts.tv_nsec) / 1000;
}

// NameHasOwner, or a service that the bus starts on demand.
bool name_answers(sd_bus* bus, const char* name)
{
    ErrorRef error;
    MessageRef reply;
    // sd-bus stores a "b" value in an int, so a bool here would be overwritten past its end.
    int has = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &error.e, &reply.m, "s", name) >= 0
        && sd_bus_message_read(reply.m, "b", &has) >= 0 && has)
        return true;
    // Nobody owns the name now, or the question failed; a service that the bus can start still
    // counts as answering.
    MessageRef names;
    ErrorRef names_error;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", &names_error.e, &names.m, "")
        < 0)
        return false;
    // The array and its strings belong to the caller after the read. The loop therefore runs on
    // after a match, because leaving early would leak the remaining strings.
    char** list = nullptr;
    if (sd_bus_message_read_strv(names.m, &list) < 0 || !list)
        return false;
    bool found = false;
    for (char** p = list; *p; ++p) {
        found = found || std::strcmp(*p, name) == 0;
        free(*p);
    }
    free(list);
    return found;
}

// arg0 narrows the match to one service. The handlers do not compare the name they read, so
// without it a change of owner of an unrelated name would be taken for this service's.
std::string owner_match(const char* name)
{
    return std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                       "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='")
        + name + "'";
}

} // namespace

std::unique_ptr<SessionBus> SessionBus::Open(std::string& error)
{
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        // sd-bus returns a negative errno value, so the sign is turned for strerror.
        error = std::string("no session bus: ") + std::strerror(-r);
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<SessionBus>(new SessionBus(bus));
}

// Messages still queued are written before the connection closes and the reference is dropped.
SessionBus::~SessionBus() { sd_bus_flush_close_unref(m_bus); }

int SessionBus::Fd() const { return sd_bus_get_fd(m_bus); }

short SessionBus::Events() const
{
    int events = sd_bus_get_events(m_bus);
    // On failure the loop is told to wait for no events rather than given a negative number as a
    // mask.
    return events < 0 ? 0 : short(events);
}

int SessionBus::TimeoutMs() const
{
    uint64_t until = 0;
    // UINT64_MAX means that sd-bus has no deadline, which becomes -1, an endless wait for poll().
    if (sd_bus_get_timeout(m_bus, &until) < 0 || until == UINT64_MAX)
        return -1;
    uint64_t now = now_us();
    // Rounded up: 1 us left gives (1 + 999) / 1000 = 1 ms. Rounding down would give 0 and keep the
    // loop spinning until the deadline. A deadline already passed gives 0.
    return until <= now ? 0 : int((until - now + 999) / 1000);
}

bool SessionBus::Process()
{
    // A positive result means that something was handled and more may wait; 0 means nothing is
    // left to do. The bound hands control back to the loop during an endless stream of messages,
    // and still returns true because the connection is up.
    for (int i = 0; i < 10000; ++i) {
        int r = sd_bus_process(m_bus, nullptr);
        if (r < 0)
            return false;
        if (r == 0)
            return true;
    }
    return true;
}

DesktopNotifier::DesktopNotifier(SessionBus& bus, NotifierEvents events)
    : m_bus(bus)
    , m_events(std::move(events))
{
    // Both matches lead to on_signal, which tells the signals apart by member name. sd-bus keeps
    // this pointer, so the object must stay at its address until the slots are released.
    sd_bus_match_signal(m_bus.Bus(), &m_signals, nullptr, kNotificationsPath, kNotifications, nullptr, on_signal,
                        this);
    sd_bus_add_match(m_bus.Bus(), &m_owner, owner_match(kNotifications).c_str(), on_signal, this);
    // Asked after the matches are in place, so a service that appears in between is still noticed
    // through its signal.
    m_available = probe();
}

DesktopNotifier::~DesktopNotifier()
{
    // Releasing the slots removes the matches, so no later signal reaches the destroyed object.
    sd_bus_slot_unref(m_signals);
    sd_bus_slot_unref(m_owner);
}

bool DesktopNotifier::probe() { return name_answers(m_bus.Bus(), kNotifications); }

int DesktopNotifier::on_signal(sd_bus_message* message, void* self_pointer, sd_bus_error*)
{
    auto* self = static_cast<DesktopNotifier*>(self_pointer);
    const char* member = sd_bus_message_get_member(message);
    if (!member)
        return 0;
    if (std::strcmp(member, "NameOwnerChanged") == 0) {
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0)
            return 0;
        // An empty new owner means that the name was given up. The flag is set before the callback
        // runs, so Available() already gives the new answer inside it.
        self->m_available = after && *after;
        if (self->m_events.service_changed)
            self->m_events.service_changed(self->m_available);
    } else if (std::strcmp(member, "ActionInvoked") == 0) {
        uint32_t id = 0;
        const char* action = nullptr;
        if (sd_bus_message_read(message, "us", &id, &action) >= 0 && self->m_events.action_invoked)
            self->m_events.action_invoked(id, action ? action : "");
    } else if (std::strcmp(member, "NotificationClosed") == 0) {
        uint32_t id = 0, reason = 0;
        if (sd_bus_message_read(message, "uu", &id, &reason) >= 0 && self->m_events.closed)
            self->m_events.closed(id);
    }
    // Returning 0 lets sd-bus go on to other handlers; a message with an unexpected payload is
    // passed over in the same way.
    return 0;
}

uint32_t DesktopNotifier::Show(uint32_t replaces_id, const Notification& n)
{
    MessageRef call, reply;
    ErrorRef error;
    sd_bus* bus = m_bus.Bus();
    const char* icon = n.urgent ? "printer-error" : "printer";
    // The arguments follow Notify's signature, and the chain stops at the first append that fails.
    // The 4 counts strings, so it covers two pairs of action key and label; the 2 counts hint
    // entries. These counts must match the arguments after them, since the compiler cannot check
    // them. The final -1 leaves the expiry time to the service.
    bool built = sd_bus_message_new_method_call(bus, &call.m, kNotifications, kNotificationsPath, kNotifications,
                                                "Notify")
            >= 0
        && sd_bus_message_append(call.m, "susss", "vlwatch", replaces_id, icon, n.summary.c_str(), n.body.c_str()) >= 0
        // Clicking the notification itself does what its action does.
        && sd_bus_message_append(call.m, "as", 4, "default", n.details_label.c_str(), "details",
                                 n.details_label.c_str())
            >= 0
        && sd_bus_message_append(call.m, "a{sv}", 2, "urgency", "y", n.urgent ? kUrgencyCritical : kUrgencyNormal,
                                 "category", "s", "device.error")
            >= 0
        && sd_bus_message_append(call.m, "i", int32_t(-1)) >= 0;
    if (!built)
        return 0;
    uint32_t id = 0;
    if (sd_bus_call(bus, call.m, kCallTimeoutUs, &error.e, &reply.m) < 0 || sd_bus_message_read(reply.m, "u", &id) < 0) {
        // No answer: the service is gone or broken; the monitor falls back
        // until the bus says a service is there again.
        m_available = probe();
        return 0;
    }
    return id;
}

void DesktopNotifier::Close(uint32_t id)
{
    // Show returns 0 when nothing was shown, so there is nothing to close.
    if (id == 0)
        return;
    ErrorRef error;
    sd_bus_call_method(m_bus.Bus(), kNotifications, kNotificationsPath, kNotifications, "CloseNotification",
                       &error.e, nullptr, "u", id);
}

namespace {

// Maps severity to the item's Status: 2 or more is NeedsAttention, 1 is Active and anything lower
// is Passive.
const char* status_of(int severity)
{
    return severity >= 2 ? "NeedsAttention" : severity == 1 ? "Active" : "Passive";
}

const char* icon_of(int severity) { return severity >= 2 ? "printer-error" : "printer"; }

std::string joined(const std::vector<std::string>& lines)
{
    // The line break goes in front of a line once there is text, so A and B give A, a break, then
    // B, with none at the end.
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

} // namespace

// The vtable is static because sd-bus keeps using it after the constructor returns. Status,
// IconName and ToolTip are not marked constant, since their values follow m_state.
StatusNotifierTray::StatusNotifierTray(SessionBus& bus, std::function<void()> activate)
    : m_bus(bus)
    , m_activate(std::move(activate))
    , m_name("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1")
{
    // Handlers are members so that the table may name them.
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Category", "s", on_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Id", "s", on_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Title", "s", on_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", on_property, 0, 0),
        SD_BUS_PROPERTY("IconName", "s", on_property, 0, 0),
        SD_BUS_PROPERTY("AttentionIconName", "s", on_property, 0, 0),
        SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", on_property, 0, 0),
        SD_BUS_PROPERTY("ItemIsMenu", "b", on_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("Activate", "ii", "", on_method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SecondaryActivate", "ii", "", on_method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ContextMenu", "ii", "", on_method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Scroll", "is", "", on_method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("NewStatus", "s", 0),
        SD_BUS_SIGNAL("NewIcon", "", 0),
        SD_BUS_SIGNAL("NewToolTip", "", 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus* b = m_bus.Bus();
    // The object is published before the watcher hears of it, so a tray that reads its properties
    // at once gets answers. The owner match also comes before register_item, which covers a
    // watcher that starts in between.
    sd_bus_add_object_vtable(b, &m_object, kItemPath, kItemInterface, table, this);
    sd_bus_request_name(b, m_name.c_str(), 0);
    sd_bus_add_match(b, &m_owner, owner_match(kWatcher).c_str(), on_owner_changed, this);
    register_item();
}

StatusNotifierTray::~StatusNotifierTray()
{
    sd_bus_slot_unref(m_object);
    sd_bus_slot_unref(m_owner);
    sd_bus_release_name(m_bus.Bus(), m_name.c_str());
}

// Without a watcher the call fails and m_registered stays false; on_owner_changed tries again when
// one appears.
void StatusNotifierTray::register_item()
{
    ErrorRef error;
    m_registered = sd_bus_call_method(m_bus.Bus(), kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                                      &error.e, nullptr, "s", m_name.c_str())
        >= 0;
}

int StatusNotifierTray::on_owner_changed(sd_bus_message* message, void* self_pointer, sd_bus_error*)
{
    auto* self = static_cast<StatusNotifierTray*>(self_pointer);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0)
        return 0;
    // A new owner has no knowledge of earlier registrations, so the item is registered again even
    // if it was before.
    if (after && *after)
        self->register_item();
    else
        self->m_registered = false;
    return 0;
}

// Serves the four methods of the table. Only Activate runs the callback, but the others are
// answered too, or the caller would wait for its timeout.
int StatusNotifierTray::on_method(sd_bus_message* message, void* self_pointer, sd_bus_error*)
{
    auto* self = static_cast<StatusNotifierTray*>(self_pointer);
    const char* member = sd_bus_message_get_member(message);
    if (member && std::strcmp(member, "Activate") == 0 && self->m_activate)
        self->m_activate();
    return sd_bus_reply_method_return(message, "");
}

// One getter serves the whole table, and what it appends must have the type declared there for
// that property. ToolTip has no test of its own: it is what remains after the others.
int StatusNotifierTray::on_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                    void* self_pointer, sd_bus_error*)
{
    auto* self = static_cast<StatusNotifierTray*>(self_pointer);
    const int severity = self->m_state.severity;
    if (std::strcmp(property, "Category") == 0)
        return sd_bus_message_append(reply, "s", "Hardware");
    if (std::strcmp(property, "Id") == 0)
        return sd_bus_message_append(reply, "s", "vlwatch");
    if (std::strcmp(property, "Title") == 0)
        return sd_bus_message_append(reply, "s", "Printer status");
    if (std::strcmp(property, "Status") == 0)
        return sd_bus_message_append(reply, "s", status_of(severity));
    if (std::strcmp(property, "IconName") == 0)
        return sd_bus_message_append(reply, "s", icon_of(severity));
    if (std::strcmp(property, "AttentionIconName") == 0)
        return sd_bus_message_append(reply, "s", "printer-error");
    if (std::strcmp(property, "ItemIsMenu") == 0)
        return sd_bus_message_append(reply, "b", 0);
    // ToolTip: icon name, no pixmaps, title, text.
    std::string text = joined(self->m_state.tooltip_lines);
    // The structure is built by hand because it holds an array: opening and closing the array at
    // once leaves it empty. r carries the first failure past the remaining steps to sd-bus.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0)
        r = sd_bus_message_append(reply, "s", icon_of(severity));
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_append(reply, "ss", "Printer status", text.c_str());
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

void StatusNotifierTray::Update(const TrayState& state)
{
    // Both comparisons must come before m_state is overwritten. An update that changes nothing
    // sends no signal.
    const bool status_changed = state.severity != m_state.severity;
    const bool tooltip_changed = state.tooltip_lines != m_state.tooltip_lines;
    // Stored before the signals go out, because a tray answers them by reading the properties,
    // which on_property takes from m_state.
    m_state = state;
    sd_bus* b = m_bus.Bus();
    if (status_changed) {
        // NewStatus carries its value, while NewIcon carries none and makes the tray read IconName
        // again.
        sd_bus_emit_signal(b, kItemPath, kItemInterface, "NewStatus", "s", status_of(state.severity));
        sd_bus_emit_signal(b, kItemPath, kItemInterface, "NewIcon", "");
    }
    if (tooltip_changed)
        sd_bus_emit_signal(b, kItemPath, kItemInterface, "NewToolTip", "");
}

} // namespace watch
