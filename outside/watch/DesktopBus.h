// The session bus side of the monitor, through sd-bus (libsystemd): the
// freedesktop Desktop Notifications service and a StatusNotifierItem for the
// tray. Everything here runs on the monitor's main loop thread; sd-bus
// objects are not shared between threads.
#pragma once

#include <memory>
#include <string>

#include "Desktop.h"

#include <systemd/sd-bus.h>

namespace watch {

class SessionBus {
public:
    // The user's session bus ($DBUS_SESSION_BUS_ADDRESS, else
    // $XDG_RUNTIME_DIR/bus); null with a message when there is none.
    static std::unique_ptr<SessionBus> Open(std::string& error);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    sd_bus* Bus() const { return m_bus; }
    // For the loop's poll(): the descriptor, the events to wait for and the
    // longest wait in ms (-1: none), then Process() when it is ready.
    int Fd() const;
    short Events() const;
    int TimeoutMs() const;
    // Handles everything that arrived; false once the bus connection is gone
    // (the session ended).
    bool Process();

private:
    explicit SessionBus(sd_bus* bus) : m_bus(bus) { }
    sd_bus* m_bus;
};

// org.freedesktop.Notifications on the session bus. Follows the service's
// name: a service that goes away and comes back is used again.
class DesktopNotifier final : public Notifier {
public:
    DesktopNotifier(SessionBus& bus, NotifierEvents events);
    ~DesktopNotifier() override;

    bool Available() override { return m_available; }
    uint32_t Show(uint32_t replaces_id, const Notification& notification) override;
    void Close(uint32_t id) override;

private:
    static int on_signal(sd_bus_message* message, void* self, sd_bus_error* error);
    bool probe();

    SessionBus& m_bus;
    NotifierEvents m_events;
    bool m_available { false };
    sd_bus_slot* m_signals { nullptr };
    sd_bus_slot* m_owner { nullptr };
};

// A StatusNotifierItem registered with the desktop's StatusNotifierWatcher,
// again whenever a watcher (re)appears. Activating it calls activate.
class StatusNotifierTray final : public TrayIcon {
public:
    StatusNotifierTray(SessionBus& bus, std::function<void()> activate);
    ~StatusNotifierTray() override;

    void Update(const TrayState& state) override;
    // Whether a watcher took the item (the desktop has such a tray).
    bool Registered() const { return m_registered; }

private:
    static int on_owner_changed(sd_bus_message* message, void* self, sd_bus_error* error);
    static int on_method(sd_bus_message* message, void* self, sd_bus_error* error);
    static int on_property(sd_bus* bus, const char* path, const char* interface, const char* property,
                           sd_bus_message* reply, void* self, sd_bus_error* error);
    void register_item();

    SessionBus& m_bus;
    std::function<void()> m_activate;
    TrayState m_state;
    std::string m_name;
    bool m_registered { false };
    sd_bus_slot* m_object { nullptr };
    sd_bus_slot* m_owner { nullptr };
};

} // namespace watch
