// The XEmbed system tray's icon: the system-tray and XEmbed protocols over the
// platform's run-time Xlib.
#include "XEmbedTray.h"

#include <algorithm>
#include <cstring>

#include "TrayPicture.h"
#include "vl/gdi.h"
#include "x11/Xlib.h"

namespace watch {

using namespace vl::x11;

namespace {

// The system-tray opcode that asks the tray to embed a window.
constexpr long kRequestDock = 0;
// _XEMBED_INFO: protocol version 0, and the flag that asks the embedder to
// map the window.
constexpr long kXEmbedVersion = 0;
constexpr long kXEmbedMapped = 1;
// The size asked for before the tray gives one.
constexpr int kIconSize = 24;
constexpr unsigned kLeftButton = 1;
constexpr int kPopupGap = 2;
constexpr XTime kCurrentTime = 0;
// WM_NORMAL_HINTS, of type WM_SIZE_HINTS: eighteen fields (flags, x, y,
// width, height, the smallest size at 5 and 6, ..., the base size at 15 and
// 16, gravity), with the flags that say which hold.
constexpr XAtom kWmNormalHints = 40;
constexpr XAtom kWmSizeHints = 41;
constexpr int kSizeHintsFields = 18;
constexpr long kMinSizeFlag = 1L << 4;
constexpr long kBaseSizeFlag = 1L << 8;

} // namespace

std::unique_ptr<XEmbedTray> XEmbedTray::Open(std::function<void()> activate, std::string& error)
{
    const Xlib* x = load_xlib(&error);
    if (!x)
        return nullptr;
    XDisplay* display = x->XOpenDisplay(nullptr);
    if (!display) {
        error = "no X display answers ($DISPLAY)";
        return nullptr;
    }
    const int depth = x->XDefaultDepth(display, x->XDefaultScreen(display));
    if (depth != 24 && depth != 32) {
        x->XCloseDisplay(display);
        error = "the display's depth is " + std::to_string(depth) + " bits; 24 or 32 are needed";
        return nullptr;
    }
    return std::unique_ptr<XEmbedTray>(new XEmbedTray(*x, display, std::move(activate)));
}

XEmbedTray::XEmbedTray(const Xlib& x, XDisplay* display, std::function<void()> activate)
    : m_x(x)
    , m_display(display)
    , m_activate(std::move(activate))
{
    // A lost connection ends the icon, not the monitor: without this
    // handler Xlib would exit the process.
    if (m_x.XSetIOErrorExitHandler)
        m_x.XSetIOErrorExitHandler(m_display, &XEmbedTray::on_lost, this);
    m_screen = m_x.XDefaultScreen(m_display);
    m_root = m_x.XRootWindow(m_display, m_screen);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(m_screen);
    m_selection = m_x.XInternAtom(m_display, selection.c_str(), 0);
    m_opcode = m_x.XInternAtom(m_display, "_NET_SYSTEM_TRAY_OPCODE", 0);
    m_manager = m_x.XInternAtom(m_display, "MANAGER", 0);
    m_xembed_info = m_x.XInternAtom(m_display, "_XEMBED_INFO", 0);
    m_net_wm_name = m_x.XInternAtom(m_display, "_NET_WM_NAME", 0);
    m_utf8 = m_x.XInternAtom(m_display, "UTF8_STRING", 0);
    // A tray that starts later announces itself to the root window's
    // structure listeners (the MANAGER message).
    m_x.XSelectInput(m_display, m_root, StructureNotifyMask);
    find_tray();
    m_x.XFlush(m_display);
}

XEmbedTray::~XEmbedTray()
{
    if (m_lost)
        return; // nothing may be asked of a dead connection
    hide_popup();
    undock();
    m_x.XCloseDisplay(m_display);
}

void XEmbedTray::on_lost(XDisplay*, void* self) { static_cast<XEmbedTray*>(self)->m_lost = true; }

int XEmbedTray::Fd() const { return m_lost ? -1 : m_x.XConnectionNumber(m_display); }

void XEmbedTray::find_tray()
{
    // The server is held while the owner is found and watched, so that it
    // cannot go in between unseen.
    m_x.XGrabServer(m_display);
    m_tray = m_x.XGetSelectionOwner(m_display, m_selection);
    if (m_tray)
        m_x.XSelectInput(m_display, m_tray, StructureNotifyMask);
    m_x.XUngrabServer(m_display);
    dock();
}

void XEmbedTray::dock()
{
    if (!m_wanted || !m_tray || m_icon || m_lost)
        return;
    m_icon_width = m_icon_height = kIconSize;
    m_icon = m_x.XCreateSimpleWindow(m_display, m_root, 0, 0, kIconSize, kIconSize, 0, 0, 0xE8E8E8);
    if (!m_icon)
        return;
    m_x.XSelectInput(m_display, m_icon,
                     ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask
                         | LeaveWindowMask);
    m_x.XStoreName(m_display, m_icon, "vlwatch");
    static const char kClass[] = "vlwatch\0Vlwatch";
    m_x.XChangeProperty(m_display, m_icon, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kClass), int(sizeof kClass));
    // Format-32 properties are arrays of long, whatever long's size. A tray
    // sizes its place for the icon from the size hints' smallest size.
    long hints[kSizeHintsFields] = {};
    hints[0] = kMinSizeFlag | kBaseSizeFlag;
    hints[5] = hints[15] = kIconSize; // the smallest and the base width
    hints[6] = hints[16] = kIconSize; // and height
    m_x.XChangeProperty(m_display, m_icon, kWmNormalHints, kWmSizeHints, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(hints), kSizeHintsFields);
    const long info[2] = { kXEmbedVersion, kXEmbedMapped };
    m_x.XChangeProperty(m_display, m_icon, m_xembed_info, m_xembed_info, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(info), 2);
    XEvent request {};
    request.client.type = ClientMessage;
    request.client.window = m_tray;
    request.client.message_type = m_opcode;
    request.client.format = 32;
    request.client.l[0] = long(kCurrentTime);
    request.client.l[1] = kRequestDock;
    request.client.l[2] = long(m_icon);
    m_x.XSendEvent(m_display, m_tray, 0, 0, &request);
    m_x.XFlush(m_display);
}

void XEmbedTray::undock()
{
    if (!m_icon || m_lost)
        return;
    hide_popup();
    // The tray sees its embedded window go and takes its place away.
    m_x.XDestroyWindow(m_display, m_icon);
    m_icon = 0;
    m_pressed = false;
    m_x.XFlush(m_display);
}

void XEmbedTray::SetWanted(bool wanted)
{
    if (wanted == m_wanted || m_lost)
        return;
    m_wanted = wanted;
    if (wanted)
        dock();
    else
        undock();
}

void XEmbedTray::Update(const TrayState& state)
{
    const bool look = state.severity != m_state.severity;
    const bool lines = state.tooltip_lines != m_state.tooltip_lines;
    m_state = state;
    if (m_lost)
        return;
    if (look)
        draw_icon();
    if (lines && m_popup)
        show_popup();
    m_x.XFlush(m_display);
}

void XEmbedTray::Process()
{
    while (!m_lost && m_x.XPending(m_display) > 0) {
        XEvent event;
        m_x.XNextEvent(m_display, &event);
        if (!m_lost)
            handle(event);
    }
    if (!m_lost)
        m_x.XFlush(m_display);
}

void XEmbedTray::handle(XEvent& e)
{
    switch (e.type) {
    case ClientMessage:
        // A tray took the selection: dock there.
        if (e.client.window == m_root && e.client.message_type == m_manager
            && XAtom(e.client.l[1]) == m_selection) {
            undock();
            find_tray();
        }
        break;
    case DestroyNotify:
        if (m_tray && e.destroy.window == m_tray) {
            // The tray went; its embedded icon would be left on the root
            // window. The next tray's MANAGER message docks a new one.
            m_tray = 0;
            undock();
        } else if (e.destroy.window == m_icon) {
            m_icon = 0;
        }
        break;
    case ReparentNotify:
        // Given back to the root window: the tray let it go.
        if (e.reparent.window == m_icon && e.reparent.parent == m_root)
            undock();
        break;
    case ConfigureNotify:
        if (e.configure.window == m_icon
            && (e.configure.width != m_icon_width || e.configure.height != m_icon_height)) {
            m_icon_width = e.configure.width;
            m_icon_height = e.configure.height;
            draw_icon();
        }
        break;
    case Expose:
        if (e.expose.count == 0) {
            if (e.any.window == m_icon)
                draw_icon();
            else if (e.any.window == m_popup)
                draw_popup();
        }
        break;
    case EnterNotify:
        if (e.crossing.window == m_icon)
            show_popup();
        break;
    case LeaveNotify:
        if (e.crossing.window == m_icon)
            hide_popup();
        break;
    case ButtonPress:
        if (e.key.window == m_icon && e.key.keycode == kLeftButton)
            m_pressed = true;
        break;
    case ButtonRelease:
        if (e.key.window == m_icon && e.key.keycode == kLeftButton && m_pressed) {
            m_pressed = false;
            const bool inside = e.key.x >= 0 && e.key.y >= 0 && e.key.x < m_icon_width && e.key.y < m_icon_height;
            if (inside) {
                hide_popup();
                if (m_activate)
                    m_activate();
            }
        }
        break;
    }
}

namespace {

// Puts a whole surface to a window.
void put(const Xlib& x, XDisplay* display, int screen, unsigned long window, vl::Surface& surface)
{
    XImage image = xrgb_image(surface.data(), surface.width(), surface.height(), x.XDefaultDepth(display, screen));
    if (x.XInitImage(&image))
        x.XPutImage(display, window, x.XDefaultGC(display, screen), &image, 0, 0, 0, 0, unsigned(image.width),
                    unsigned(image.height));
}

} // namespace

void XEmbedTray::draw_icon()
{
    if (!m_icon || m_icon_width <= 0 || m_icon_height <= 0)
        return;
    vl::Surface surface(m_icon_width, m_icon_height);
    draw_tray_icon(surface, m_state.severity);
    put(m_x, m_display, m_screen, m_icon, surface);
}

void XEmbedTray::show_popup()
{
    if (!m_icon || m_state.tooltip_lines.empty()) {
        hide_popup();
        return;
    }
    const SIZE size = popup_size(m_state.tooltip_lines);
    m_popup_width = int(size.cx);
    m_popup_height = int(size.cy);
    // Below the icon, or above it at the bottom of the screen; never past
    // the screen's sides.
    int x = 0, y = 0;
    XWindow child = 0;
    m_x.XTranslateCoordinates(m_display, m_icon, m_root, 0, 0, &x, &y, &child);
    const int screen_width = m_x.XDisplayWidth(m_display, m_screen);
    const int screen_height = m_x.XDisplayHeight(m_display, m_screen);
    int top = y + m_icon_height + kPopupGap;
    if (top + m_popup_height > screen_height)
        top = std::max(0, y - kPopupGap - m_popup_height);
    const int left = std::clamp(x, 0, std::max(0, screen_width - m_popup_width));
    if (!m_popup) {
        m_popup = m_x.XCreateSimpleWindow(m_display, m_root, left, top, unsigned(m_popup_width),
                                          unsigned(m_popup_height), 0, 0, 0xFFFFE1);
        if (!m_popup)
            return;
        // Shown as it is, where it is: no window manager frames or moves it.
        XSetWindowAttributes attributes {};
        attributes.override_redirect = 1;
        m_x.XChangeWindowAttributes(m_display, m_popup, CWOverrideRedirect, &attributes);
        m_x.XSelectInput(m_display, m_popup, ExposureMask);
    } else {
        m_x.XMoveResizeWindow(m_display, m_popup, left, top, unsigned(m_popup_width), unsigned(m_popup_height));
    }
    // Its text is its name too, for tools that read windows rather than
    // pixels.
    std::string text;
    for (const std::string& line : m_state.tooltip_lines)
        text += (text.empty() ? "" : "\n") + line;
    m_x.XChangeProperty(m_display, m_popup, m_net_wm_name, m_utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    m_x.XChangeProperty(m_display, m_popup, XA_WM_NAME, m_utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    m_x.XMapRaised(m_display, m_popup);
    draw_popup();
    m_x.XFlush(m_display);
}

void XEmbedTray::draw_popup()
{
    if (!m_popup)
        return;
    vl::Surface surface(m_popup_width, m_popup_height);
    watch::draw_popup(surface, m_state.tooltip_lines);
    put(m_x, m_display, m_screen, m_popup, surface);
}

void XEmbedTray::hide_popup()
{
    if (!m_popup || m_lost)
        return;
    m_x.XDestroyWindow(m_display, m_popup);
    m_popup = 0;
    m_x.XFlush(m_display);
}

} // namespace watch
