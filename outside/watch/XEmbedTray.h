// The tray icon of a desktop with an XEmbed system tray (the owner of the
// _NET_SYSTEM_TRAY_Sn selection) and no StatusNotifierWatcher. The icon is an
// X window of ours that the tray embeds: it asks to be docked with the
// SYSTEM_TRAY_REQUEST_DOCK opcode, waits for a tray that starts later (the
// MANAGER message on the root window) and docks again when a tray goes and
// another comes. It shows the worst state as a picture, each printer's state
// in a popup while the pointer is over it, and a click on it activates.
// libX11 is loaded at run time, as the window system's X11 back end loads it;
// everything here runs on the monitor's loop, which waits on Fd().
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Desktop.h"

namespace vl::x11 {
struct Xlib;
struct XDisplay;
union XEvent;
}

namespace watch {

class XEmbedTray final : public TrayIcon {
public:
    // On $DISPLAY; null (error says why) when libX11 cannot be loaded, no
    // display opens or its depth is not 24 or 32 bits.
    static std::unique_ptr<XEmbedTray> Open(std::function<void()> activate, std::string& error);
    ~XEmbedTray() override;
    XEmbedTray(const XEmbedTray&) = delete;
    XEmbedTray& operator=(const XEmbedTray&) = delete;

    void Update(const TrayState& state) override;
    // Whether the icon is to be in a tray (at first it is not): not while
    // the desktop shows the StatusNotifierItem instead. An icon taken out of
    // its tray is gone from the screen.
    void SetWanted(bool wanted);
    // A dock request went to the tray there is now.
    bool Docked() const { return m_icon != 0; }
    // For the loop's poll(): the connection's descriptor, -1 once the
    // connection is lost (the X server went away: no icon for the rest of the
    // run). Process() handles what arrived; the loop calls it before each
    // wait too, since Xlib may hold events it has read already.
    int Fd() const;
    void Process();

private:
    XEmbedTray(const vl::x11::Xlib& x, vl::x11::XDisplay* display, std::function<void()> activate);
    static void on_lost(vl::x11::XDisplay* display, void* self);
    void find_tray();
    void dock();
    void undock();
    void handle(vl::x11::XEvent& event);
    void draw_icon();
    void show_popup();
    void hide_popup();
    void draw_popup();

    const vl::x11::Xlib& m_x;
    vl::x11::XDisplay* m_display;
    std::function<void()> m_activate;
    TrayState m_state;
    bool m_wanted { false };
    bool m_lost { false };
    bool m_pressed { false };
    int m_screen { 0 };
    unsigned long m_root { 0 };
    unsigned long m_tray { 0 }; // the selection owner, 0 while there is none
    unsigned long m_icon { 0 };
    unsigned long m_popup { 0 };
    int m_icon_width { 0 }, m_icon_height { 0 };
    int m_popup_width { 0 }, m_popup_height { 0 };
    unsigned long m_selection { 0 }, m_opcode { 0 }, m_manager { 0 }, m_xembed_info { 0 };
    unsigned long m_net_wm_name { 0 }, m_utf8 { 0 };
};

} // namespace watch
