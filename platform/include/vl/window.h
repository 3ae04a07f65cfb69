// Windows, messages, timers, dialogs, menus and message boxes: the user-interface
// half of the platform. One message queue per thread; windows are 32-bit handles
// unique across the machine, so a handle can be posted to from another process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vl/types.h"

#include "vl/winstyles.h"

// ---- Messages -------------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_NEXTDLGCTL 0x0028
#define WM_DRAWITEM 0x002B
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYFIRST 0x0100
#define WM_KEYLAST 0x0109
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_USER 0x0400
#define WM_APP 0x8000

#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008
#define BN_CLICKED 0
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_BUTTON 0x2000
#define DLGC_STATIC 0x0100

#define SIZE_RESTORED 0
#define ICON_SMALL 0
#define ICON_BIG 1

// Virtual keys.
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_F1 0x70
#define VK_F4 0x73

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// ---- Window classes and creation --------------------------------------------------
typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy, cx, y, x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

#define CW_USEDEFAULT ((int)0x80000000)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_ID (-12)
#define GWLP_USERDATA (-21)
#define DWLP_MSGRESULT 0

// Registers a class; 0 with ERROR_CLASS_ALREADY_EXISTS when the name is taken.
VL_API ATOM WINAPI RegisterClassA(const WNDCLASSA* wc);
VL_API BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE instance);
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
// Built-in classes: "BUTTON", "STATIC", "EDIT", and "#32770" (dialogs).
// Null with ERROR_CANNOT_FIND_WND_CLASS, or when WM_NCCREATE/WM_CREATE refuse.
VL_API HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y,
                                   int width, int height, HWND parent, HMENU menu_or_id, HINSTANCE instance,
                                   LPVOID param);
VL_API BOOL WINAPI DestroyWindow(HWND hwnd);
VL_API BOOL WINAPI IsWindow(HWND hwnd);
VL_API LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
VL_API LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
VL_API LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index);
VL_API LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
#define GWLP_WNDPROC (-4)
#define GetWindowLongA(h, i) ((LONG)GetWindowLongPtrA((h), (i)))
#define SetWindowLongA(h, i, v) ((LONG)SetWindowLongPtrA((h), (i), (v)))
VL_API HWND WINAPI GetParent(HWND hwnd);
VL_API int WINAPI GetDlgCtrlID(HWND hwnd);
VL_API int WINAPI GetClassNameA(HWND hwnd, LPSTR buffer, int size);
// The children of a window, in creation (Z) order; for tests and the class library.
VL_API HWND WINAPI GetWindow(HWND hwnd, UINT cmd);
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_CHILD 5

// ---- Messages and the queue --------------------------------------------------------
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// Posts to the queue of the window's thread; a window of another process is
// reached through its thread's port under <root>/run/windows/. hwnd null posts
// to the calling thread. FALSE with ERROR_INVALID_WINDOW_HANDLE.
VL_API BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
VL_API BOOL WINAPI PostThreadMessageA(DWORD thread_id, UINT msg, WPARAM wp, LPARAM lp);
// Same thread: calls the window procedure. Another thread of this process:
// queued to that thread and waited for. Another process: posted, returns 0.
VL_API LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Returns FALSE on WM_QUIT, -1 on a bad window handle, TRUE otherwise.
VL_API BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max);
VL_API BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove);
VL_API BOOL WINAPI TranslateMessage(const MSG* msg);
VL_API LRESULT WINAPI DispatchMessageA(const MSG* msg);
VL_API void WINAPI PostQuitMessage(int exit_code);
VL_API DWORD WINAPI GetCurrentThreadId();

// Timers on the drivable clock (vl::clock()). A timer fires at most once per
// period; WM_TIMER is made when the queue has nothing else. Returns the id
// (or a new one when hwnd is null), 0 on failure.
VL_API UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
VL_API BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id);

// ---- Geometry, visibility, focus ---------------------------------------------------
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWNA 8
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define HWND_TOP ((HWND)0)

VL_API BOOL WINAPI ShowWindow(HWND hwnd, int cmd);
VL_API BOOL WINAPI IsWindowVisible(HWND hwnd);
VL_API BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable);
VL_API BOOL WINAPI IsWindowEnabled(HWND hwnd);
VL_API HWND WINAPI SetFocus(HWND hwnd);
VL_API HWND WINAPI GetFocus();
VL_API HWND WINAPI GetActiveWindow();
VL_API HWND WINAPI SetActiveWindow(HWND hwnd);
VL_API BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect);
VL_API BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect);
VL_API BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
VL_API BOOL WINAPI SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
VL_API BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point);
VL_API BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point);
VL_API BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text);
VL_API int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int size);
VL_API int WINAPI GetWindowTextLengthA(HWND hwnd);

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CYCAPTION 4
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
VL_API int WINAPI GetSystemMetrics(int index);
// High bit set while the key is down (keys pressed through the injection API).
VL_API SHORT WINAPI GetKeyState(int vkey);

// ---- Painting -------------------------------------------------------------------------
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
typedef PAINTSTRUCT* LPPAINTSTRUCT;
// Null rect: the whole client area. Dirty rectangles of one window merge into
// their bounding box and are painted once, when the queue has nothing else.
VL_API BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
VL_API BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect);
VL_API BOOL WINAPI UpdateWindow(HWND hwnd);
VL_API BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
VL_API HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps);
VL_API BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// A drawing context on the window's client area (its own surface in the
// headless back end).
VL_API HDC WINAPI GetDC(HWND hwnd);
VL_API int WINAPI ReleaseDC(HWND hwnd, HDC dc);

// Owner drawing.
#define ODT_BUTTON 4
#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004
#define ODS_SELECTED 0x0001
#define ODS_GRAYED 0x0002
#define ODS_DISABLED 0x0004
#define ODS_FOCUS 0x0010
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};
typedef DRAWITEMSTRUCT* LPDRAWITEMSTRUCT;

// ---- Dialogs ----------------------------------------------------------------------------
// Dialog units: x pixels = units * 6 / 4, y pixels = units * 13 / 8 (fixed
// base units 6 x 13, the average character cell of the dialog font at 9
// points), whatever the template's font says.
VL_API HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR template_name, HWND parent, DLGPROC proc,
                                      LPARAM param);
VL_API HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, const void* templ, HWND parent, DLGPROC proc,
                                              LPARAM param);
// Runs a nested modal loop until EndDialog; returns its result, -1 when the
// template is missing or malformed (ERROR_RESOURCE_NAME_NOT_FOUND,
// ERROR_INVALID_DATA).
VL_API INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND parent, DLGPROC proc,
                                      LPARAM param);
VL_API INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, const void* templ, HWND parent, DLGPROC proc,
                                              LPARAM param);
VL_API BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
VL_API LRESULT WINAPI DefDlgProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
VL_API HWND WINAPI GetDlgItem(HWND dialog, int id);
VL_API BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
VL_API UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
VL_API LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wp, LPARAM lp);
// Tab, Shift+Tab, Enter (default button), Escape (IDCANCEL) for the dialog.
VL_API BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg);
VL_API BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect);
VL_API HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);

// ---- Menus, accelerators, icons -----------------------------------------------------------
#define MF_BYCOMMAND 0x0000
#define MF_BYPOSITION 0x0400
#define MF_STRING 0x0000
#define MF_ENABLED 0x0000
#define MF_GRAYED 0x0001
#define MF_DISABLED 0x0002
#define MF_SEPARATOR 0x0800
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_CLOSE 0xF060
// The system menu of a window with WS_SYSMENU (Move and Close items); revert
// TRUE restores it and returns null.
VL_API HMENU WINAPI GetSystemMenu(HWND hwnd, BOOL revert);
VL_API BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);
// Returns the previous state (MF_GRAYED/MF_DISABLED bits), -1 when no such item.
VL_API DWORD WINAPI EnableMenuItem(HMENU menu, UINT id, UINT flags);
VL_API int WINAPI GetMenuItemCount(HMENU menu);
VL_API UINT WINAPI GetMenuItemID(HMENU menu, int position);
VL_API UINT WINAPI GetMenuState(HMENU menu, UINT id, UINT flags);
VL_API int WINAPI GetMenuStringA(HMENU menu, UINT id, LPSTR buffer, int size, UINT flags);

#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10
// From an RT_ACCELERATOR resource (8-byte entries: flags, key, command, pad;
// 0x80 in the flags marks the last). Null with ERROR_RESOURCE_NAME_NOT_FOUND.
VL_API HACCEL WINAPI LoadAcceleratorsA(HINSTANCE instance, LPCSTR name);
VL_API BOOL WINAPI DestroyAcceleratorTable(HACCEL table);
// A key-down matching an entry becomes WM_COMMAND (high word 1) to the window.
VL_API int WINAPI TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg);

// Icons from RT_GROUP_ICON/RT_ICON resources; the handle keeps the best-sized image.
VL_API HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
VL_API BOOL WINAPI DestroyIcon(HICON icon);

// ---- Message boxes ---------------------------------------------------------------------------
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
// Modal: runs a nested loop over a message-box window until it is answered. The
// answer comes from the installed responder (vl::set_message_box_responder);
// without one, a box with no person to answer it takes its default button.
VL_API int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// ---- The platform's own C++ interface -----------------------------------------------------------
namespace vl {

// Handle value <-> HWND (handles are 32-bit numbers).
inline HWND hwnd_from_value(uint32_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }
inline uint32_t hwnd_value(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// Deterministic driving of the calling thread's queue (tests and the headless
// back end). Dispatches everything that is ready (sent and posted messages,
// input, paints, due timers) without waiting; returns the number dispatched.
// A modal loop running inside one of the dispatches keeps pumping on its own.
VL_EXPORT int pump_until_idle();
// With a ManualClock installed: advances it by ms in steps, stopping at each
// timer due date and pumping there, so a 500 ms timer fires exactly twice in
// 1000 ms. With the real clock: pumps while waiting.
VL_EXPORT void advance_time(uint32_t ms);
// Runs fn whenever the calling thread's modal loops and pumps go idle (once
// per idle turn, before they would wait). Used by tests to act from inside a
// modal loop; nullptr removes it. Returns the previous hook.
using IdleHook = std::function<void()>;
VL_EXPORT IdleHook set_idle_hook(IdleHook hook);

// Input injection. Keys go to the focus window (or the active window), as
// WM_KEYDOWN/WM_KEYUP through the queue, updating GetKeyState.
VL_EXPORT void inject_key(UINT vkey, bool down);
VL_EXPORT void inject_key_press(UINT vkey); // down and up
// A click: left button down and up at a screen point, or on a control's centre.
VL_EXPORT bool inject_click_at(POINT screen);
VL_EXPORT bool inject_click(HWND dialog, int control_id);

// Screen size for GetSystemMetrics (default 1024 x 768).
VL_EXPORT void set_screen_size(int width, int height);

// The message-box responder: called with the box's text, caption and flags,
// returns the button id. The recorder keeps what was asked.
struct MessageBoxCall {
    HWND owner;
    std::string text, caption;
    UINT flags;
};
using MessageBoxResponder = std::function<int(const MessageBoxCall&)>;
VL_EXPORT void set_message_box_responder(MessageBoxResponder responder);
VL_EXPORT std::vector<MessageBoxCall> message_box_calls(); // since the last clear
VL_EXPORT void clear_message_box_calls();
// Where headless windows write down their message boxes, one line each:
// "<date> <time> pid <pid> box "<caption>": "<text>" [<buttons>] answer
// <button>" (texts in UTF-8, line breaks written \n). <root>/run/messages.log,
// private to the user. A box shown on a display is not written.
VL_EXPORT std::string message_log_path();

// Draws the window and its visible children (each painted through WM_PAINT
// first) to a PNG file. false when the window is unknown or the file cannot be
// written.
VL_EXPORT bool snapshot_window(HWND hwnd, const std::string& png_path);

// The back end behind the window system: where windows are shown and input
// comes from. The headless one (the default) shows nothing; an X11 one mirrors
// top-level windows. Calls come from the window's own thread.
class VL_EXPORT Backend {
public:
    virtual ~Backend();
    virtual void window_created(HWND hwnd) = 0;
    virtual void window_destroyed(HWND hwnd) = 0;
    // A top-level window's contents changed within `area` (after a window of
    // it was painted; coordinates of the top-level window's surface).
    virtual void window_painted(HWND hwnd, const RECT& area) = 0;
    // A top-level window was shown, hidden, moved or resized.
    virtual void window_changed(HWND) {}
    // A descriptor the message loops wait on beside their own queue (-1: none),
    // and the call that turns what arrived on it into messages. service() is
    // called from every queue read, on the reading thread.
    virtual int wait_fd() { return -1; }
    virtual void service() {}
    // Called before a loop sleeps on wait_fd: sends what the connection still
    // buffers and tells whether input was already read off the descriptor
    // (which then would not wake the sleep), so the loop services it first.
    virtual bool input_waiting() { return false; }
};
// nullptr restores the headless back end. The caller keeps ownership. Until a
// back end is set, the first window chooses one from the environment: X11 when
// VALTO_DISPLAY_BACKEND=x11, or when DISPLAY is set and VALTO_DISPLAY_BACKEND
// is not "headless"; headless otherwise or when the display cannot be opened.
VL_EXPORT void set_backend(Backend* backend);
// The back end in use (null: headless), choosing it on first use.
VL_EXPORT Backend* current_backend();

// The modal loop behind DialogBoxParamA, for the class library: runs until
// EndDialog on dialog (or WM_QUIT, which is posted again), disabling the
// owner meanwhile. filter sees each message first and returns true when it
// consumed it (pre-translation); then IsDialogMessageA, then dispatch.
// Destroys the dialog and returns EndDialog's result (-1 on WM_QUIT).
using MessageFilter = std::function<bool(MSG&)>;
VL_EXPORT INT_PTR run_modal_loop(HWND dialog, const MessageFilter& filter);

// Number of live windows of the process (leak checks in tests).
VL_EXPORT size_t window_count();

} // namespace vl
