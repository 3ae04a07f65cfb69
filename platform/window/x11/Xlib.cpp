// Loading libX11 (and libXtst when present) at run time.
#include "Xlib.h"

#include <dlfcn.h>

#include <mutex>

namespace vl::x11 {

namespace {

// Looks up one symbol and stores it in out with that field's own pointer type. A null missing
// marks the symbol as optional; otherwise it keeps the first name that was not found, and later
// misses leave it alone.
template <typename F>
bool resolve(void* lib, const char* name, F& out, std::string* missing)
{
    out = reinterpret_cast<F>(::dlsym(lib, name));
    if (!out && missing && missing->empty())
        *missing = name;
    return out != nullptr;
}

int ignore_error(XDisplay*, void*) { return 0; }

} // namespace

const Xlib* load_xlib(std::string* error)
{
    static Xlib table {};
    static std::string failure;
    static bool loaded = false;
    static std::once_flag once;
    // Concurrent first callers wait here until the load has ended. An early return also counts as
    // done, so a failed load is not tried again and later calls report the same reason.
    std::call_once(once, [] {
        // The handle is never closed, because the table's pointers lead into the library for the
        // rest of the process.
        void* lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            failure = why ? why : "libX11.so.6 not found";
            return;
        }
        std::string missing;
        Xlib& t = table;
// One token gives both the symbol's name and the table field, so the two cannot differ.
#define VL_X(name) resolve(lib, #name, t.name, &missing)
        VL_X(XInitThreads), VL_X(XOpenDisplay), VL_X(XCloseDisplay), VL_X(XConnectionNumber), VL_X(XDefaultScreen);
        VL_X(XRootWindow), VL_X(XDefaultVisual), VL_X(XDefaultDepth), VL_X(XDefaultGC), VL_X(XCreateSimpleWindow);
        VL_X(XDestroyWindow), VL_X(XMapRaised), VL_X(XUnmapWindow), VL_X(XMoveResizeWindow), VL_X(XStoreName);
        VL_X(XSelectInput), VL_X(XInternAtom), VL_X(XSetWMProtocols), VL_X(XSetTransientForHint), VL_X(XPending);
        VL_X(XNextEvent), VL_X(XFlush), VL_X(XSync), VL_X(XInitImage), VL_X(XPutImage), VL_X(XGetImage);
        VL_X(XLookupKeysym), VL_X(XSetInputFocus), VL_X(XTranslateCoordinates), VL_X(XSendEvent);
        VL_X(XSetErrorHandler), VL_X(XKeysymToKeycode), VL_X(XChangeProperty), VL_X(XGetWindowProperty), VL_X(XFree);
        VL_X(XGetSelectionOwner), VL_X(XGrabServer), VL_X(XUngrabServer), VL_X(XChangeWindowAttributes);
        VL_X(XDisplayWidth), VL_X(XDisplayHeight);
#undef VL_X
        resolve(lib, "XSetIOErrorExitHandler", t.XSetIOErrorExitHandler, nullptr);
        if (!missing.empty()) {
            failure = "libX11.so.6 lacks " + missing;
            return;
        }
        // Without libXtst these three pointers keep the null of the static table, and the load
        // still succeeds.
        if (void* tst = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL)) {
            resolve(tst, "XTestFakeMotionEvent", t.XTestFakeMotionEvent, nullptr);
            resolve(tst, "XTestFakeButtonEvent", t.XTestFakeButtonEvent, nullptr);
            resolve(tst, "XTestFakeKeyEvent", t.XTestFakeKeyEvent, nullptr);
        }
        // Xlib wants this before its other calls, so it runs before a caller can get the table and
        // open a display.
        t.XInitThreads();
        // Protocol errors (a focus request racing an unmap) are not fatal here;
        // Xlib's default handler would end the process.
        t.XSetErrorHandler(reinterpret_cast<void*>(&ignore_error));
        loaded = true;
    });
    if (!loaded) {
        if (error)
            *error = failure;
        return nullptr;
    }
    return &table;
}

} // namespace vl::x11
