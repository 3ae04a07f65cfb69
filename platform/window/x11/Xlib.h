// The part of Xlib the X11 back end uses, loaded at run time with dlopen so
// that nothing links libX11 and no X11 development files are needed to build.
// The types follow Xlib's public ABI (longs and pointers, so they hold for
// both 32- and 64-bit builds).
#pragma once

#include <string>

#include "vl/types.h"

namespace vl::x11 {

using XID = unsigned long;
using XWindow = XID;
using XAtom = unsigned long;
using XTime = unsigned long;
using XBool = int;
// Handled only through pointers, so their layout is not needed here.
struct XDisplay;
struct XVisual;
using XGC = void*;

enum : int {
    KeyPress = 2,
    KeyRelease = 3,
    ButtonPress = 4,
    ButtonRelease = 5,
    EnterNotify = 7,
    LeaveNotify = 8,
    FocusIn = 9,
    Expose = 12,
    DestroyNotify = 17,
    UnmapNotify = 18,
    MapNotify = 19,
    ReparentNotify = 21,
    ConfigureNotify = 22,
    ClientMessage = 33,
};
enum : long {
    KeyPressMask = 1L << 0,
    KeyReleaseMask = 1L << 1,
    ButtonPressMask = 1L << 2,
    ButtonReleaseMask = 1L << 3,
    EnterWindowMask = 1L << 4,
    LeaveWindowMask = 1L << 5,
    ExposureMask = 1L << 15,
    StructureNotifyMask = 1L << 17,
    FocusChangeMask = 1L << 21,
};
constexpr unsigned long CWOverrideRedirect = 1UL << 9;
constexpr int ZPixmap = 2;
constexpr int LSBFirst = 0;
constexpr int RevertToParent = 2;
constexpr unsigned long ShiftMask = 1;
constexpr int PropModeReplace = 0;
constexpr XAtom XA_CARDINAL = 6;
constexpr XAtom XA_STRING = 31;
constexpr XAtom XA_WM_NAME = 39;
constexpr XAtom XA_WM_CLASS = 67;

struct XAnyEvent {
    int type;
    unsigned long serial;
    XBool send_event;
    XDisplay* display;
    XWindow window;
};
struct XKeyEvent { // also the button events: keycode is the button
    int type;
    unsigned long serial;
    XBool send_event;
    XDisplay* display;
    XWindow window, root, subwindow;
    XTime time;
    // x and y are relative to window, x_root and y_root to the root window.
    int x, y, x_root, y_root;
    unsigned int state, keycode;
    XBool same_screen;
};
struct XExposeEvent {
    int type;
    unsigned long serial;
    XBool send_event;
    XDisplay* display;
    XWindow window;
    // count is how many more Expose events follow for this window; 0 marks the last.
    int x, y, width, height, count;
};
struct XConfigureEvent {
    int type;
    unsigned long serial;
    XBool send_event;
    XDisplay* display;
    // event is the window that asked for the notice, window the one that changed.
    XWindow event, window;
    // x and y are relative to the parent, which is not the root once a window manager has put the
    // window in a frame.
    int x, y, width, height, border_width;
    XWindow above;
    XBool override_redirect;
};
struct XCrossingEvent { // EnterNotify, LeaveNotify
    int type;
    unsigned long serial;
    XBool send_event;
    XDisplay* display;
    XWindow window, root, subwindow;
    XTime time;
    int x, y, x_root, y_root, mode, detail;
    XBool same_screen, focus;
    unsigned int state;
};
struct XDestroyWindowEvent {
    int type;
    unsigned long serial;
    XBool send_event;
    XDisplay* display;
    XWindow event, window;
};
struct XReparentEvent {
    int type;
    unsigned long serial;
    XBool send_event;
    XDisplay* display;
    XWindow event, window, parent;
    int x, y;
    XBool override_redirect;
};
struct XClientMessageEvent {
    int type;
    unsigned long serial;
    XBool send_event;
    XDisplay* display;
    XWindow window;
    XAtom message_type;
    int format;
    // With format 32 each item fills a whole long, even where a long has 64 bits.
    long l[5];
};
union XEvent {
    int type;
    XAnyEvent any;
    XKeyEvent key;
    XExposeEvent expose;
    XConfigureEvent configure;
    XCrossingEvent crossing;
    XDestroyWindowEvent destroy;
    XReparentEvent reparent;
    XClientMessageEvent client;
    long pad[24];
};

struct XSetWindowAttributes {
    XID background_pixmap;
    unsigned long background_pixel;
    XID border_pixmap;
    unsigned long border_pixel;
    int bit_gravity, win_gravity, backing_store;
    unsigned long backing_planes, backing_pixel;
    XBool save_under;
    long event_mask, do_not_propagate_mask;
    XBool override_redirect;
    XID colormap, cursor;
};

// libX11 reads and writes this struct directly, so the order and types of the members must not
// change.
struct XImage {
    int width, height, xoffset, format;
    char* data;
    // bits_per_pixel can exceed depth: 24-bit colour is commonly stored in 32 bits.
    int byte_order, bitmap_unit, bitmap_bit_order, bitmap_pad, depth, bytes_per_line, bits_per_pixel;
    unsigned long red_mask, green_mask, blue_mask;
    char* obdata;
    struct {
        void* create_image;
        // Frees the pixel data along with the struct, so data must come from malloc when this is
        // called.
        int (*destroy_image)(XImage*);
        void* get_pixel;
        void* put_pixel;
        void* sub_image;
        void* add_pixel;
    } f;
};

// An image over 32-bit pixels 0x00RRGGBB in memory order B, G, R, X, rows
// top-down without padding (vl::Surface's), for XPutImage on a window of
// the given depth (24 or 32). XInitImage must still accept it.
inline XImage xrgb_image(void* pixels, int width, int height, int depth)
{
    XImage image {};
    image.width = width;
    image.height = height;
    image.format = ZPixmap;
    image.data = static_cast<char*>(pixels);
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = depth;
    image.bytes_per_line = width * 4;
    image.bits_per_pixel = 32;
    image.red_mask = 0xFF0000;
    image.green_mask = 0x00FF00;
    image.blue_mask = 0x0000FF;
    return image;
}

// The functions, resolved from libX11.so.6 (and libXtst.so.6 for the fake
// input tests use).
struct Xlib {
    int (*XInitThreads)();
    XDisplay* (*XOpenDisplay)(const char*);
    int (*XCloseDisplay)(XDisplay*);
    int (*XConnectionNumber)(XDisplay*);
    int (*XDefaultScreen)(XDisplay*);
    XWindow (*XRootWindow)(XDisplay*, int);
    XVisual* (*XDefaultVisual)(XDisplay*, int);
    int (*XDefaultDepth)(XDisplay*, int);
    XGC (*XDefaultGC)(XDisplay*, int);
    XWindow (*XCreateSimpleWindow)(XDisplay*, XWindow, int, int, unsigned, unsigned, unsigned, unsigned long,
                                   unsigned long);
    int (*XDestroyWindow)(XDisplay*, XWindow);
    int (*XMapRaised)(XDisplay*, XWindow);
    int (*XUnmapWindow)(XDisplay*, XWindow);
    int (*XMoveResizeWindow)(XDisplay*, XWindow, int, int, unsigned, unsigned);
    int (*XStoreName)(XDisplay*, XWindow, const char*);
    int (*XSelectInput)(XDisplay*, XWindow, long);
    XAtom (*XInternAtom)(XDisplay*, const char*, XBool);
    int (*XSetWMProtocols)(XDisplay*, XWindow, XAtom*, int);
    int (*XSetTransientForHint)(XDisplay*, XWindow, XWindow);
    int (*XPending)(XDisplay*);
    int (*XNextEvent)(XDisplay*, XEvent*);
    int (*XFlush)(XDisplay*);
    int (*XSync)(XDisplay*, XBool);
    int (*XInitImage)(XImage*);
    int (*XPutImage)(XDisplay*, XWindow, XGC, XImage*, int, int, int, int, unsigned, unsigned);
    XImage* (*XGetImage)(XDisplay*, XWindow, int, int, unsigned, unsigned, unsigned long, int);
    unsigned long (*XLookupKeysym)(XKeyEvent*, int);
    int (*XSetInputFocus)(XDisplay*, XWindow, int, XTime);
    XBool (*XTranslateCoordinates)(XDisplay*, XWindow, XWindow, int, int, int*, int*, XWindow*);
    int (*XSendEvent)(XDisplay*, XWindow, XBool, long, XEvent*);
    int (*XSetErrorHandler)(void*);
    int (*XChangeProperty)(XDisplay*, XWindow, XAtom, XAtom, int, int, const unsigned char*, int);
    int (*XGetWindowProperty)(XDisplay*, XWindow, XAtom, long, long, XBool, XAtom, XAtom*, int*, unsigned long*,
                              unsigned long*, unsigned char**);
    int (*XFree)(void*);
    XWindow (*XGetSelectionOwner)(XDisplay*, XAtom);
    int (*XGrabServer)(XDisplay*);
    int (*XUngrabServer)(XDisplay*);
    int (*XChangeWindowAttributes)(XDisplay*, XWindow, unsigned long, XSetWindowAttributes*);
    int (*XDisplayWidth)(XDisplay*, int);
    int (*XDisplayHeight)(XDisplay*, int);
    // Null before libX11 1.7: the handler that Xlib calls instead of exit()
    // once a connection is lost (the connection is dead after it returns).
    void (*XSetIOErrorExitHandler)(XDisplay*, void (*)(XDisplay*, void*), void*);
    // libXtst; null when it is not installed.
    int (*XTestFakeMotionEvent)(XDisplay*, int, int, int, unsigned long);
    int (*XTestFakeButtonEvent)(XDisplay*, unsigned, XBool, unsigned long);
    int (*XTestFakeKeyEvent)(XDisplay*, unsigned, XBool, unsigned long);
    unsigned char (*XKeysymToKeycode)(XDisplay*, unsigned long);
};

// Loads the library once; null (with the reason in *error) when libX11 is
// missing or lacks a function.
VL_EXPORT const Xlib* load_xlib(std::string* error);

} // namespace vl::x11
