// Dialogs: creation from templates, the dialog manager's keyboard handling,
// the default dialog procedure and the nested modal loop.
#include <algorithm>
#include <map>
#include <mutex>

#include "WindowSystem.h"
#include "vl/core.h"
#include "vl/module.h"
#include "vl/resource.h"

namespace vl::win {

namespace {

// Dialog units to pixels with fixed base units (6 x 13 pixels per average
// character): x * 6 / 4 and y * 13 / 8.
int dlu_x(int units) { return units * 6 / 4; }

// The font a template names (DS_SETFONT), at 96 dots per inch: the English
// library's "MS Shell Dlg" draws with a Latin face, whose 0x5C is a
// backslash, the Japanese library's gothic with a Japanese one, whose 0x5C is
// the yen sign. A template without a font gets the system's dialog font.
// Each face and size is made once and kept for the process, as the stock
// objects are.
HFONT dialog_font(const DlgTemplate& t)
{
    if (t.font.empty() || t.point_size <= 0)
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    static std::mutex lock;
    // The map is allocated and never deleted, so no static destructor can take it away from a
    // dialog that asks for a font while the process exits.
    static auto& made = *new std::map<std::pair<std::string, int>, HFONT>;
    std::lock_guard guard(lock);
    // Points to pixels, with 36 added to round to the nearest: 8 points give (768 + 36) / 72 = 11,
    // so -11. The negative sign asks CreateFontA for character height rather than cell height.
    const int height = -(t.point_size * 96 + 36) / 72;
    // Indexing inserts a null entry for a new face and size. If CreateFontA fails, the entry stays
    // null, so the next dialog tries again while this one falls back to the stock font.
    HFONT& font = made[{ t.font, height }];
    if (!font)
        font = CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, t.font.c_str());
    return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}
// Integer division drops the fraction: 14 units give 182 / 8 = 22 pixels.
int dlu_y(int units) { return units * 13 / 8; }

// The modal dialogs running on this thread, innermost last. run_modal_loop pushes and pops in
// pairs, so nested loops unwind in order.
thread_local std::vector<HWND> t_modal_stack;

// Asks the control itself through WM_GETDLGCODE, so the class name does not matter. Owner-drawn
// buttons are left out, and Enter on one of them goes to the default button instead.
bool is_push_button(HWND h)
{
    LRESULT code = SendMessageA(h, WM_GETDLGCODE, 0, 0);
    if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
        return false;
    return (GetWindowLongPtrA(h, GWL_STYLE) & BS_TYPEMASK) != BS_OWNERDRAW;
}

bool can_take_focus(HWND h)
{
    // The control's own flags: the dialog itself may not be shown yet.
    return (GetWindowLongPtrA(h, GWL_STYLE) & WS_VISIBLE) && IsWindowEnabled(h);
}

// The dialog's controls in tab order, read from its child list at once
// (walking it with GetWindow looks each control up in its parent's list).
std::vector<HWND> children_of(HWND dialog)
{
    std::vector<HWND> out;
    // The handles are copied, so callers can send messages that create or destroy controls while
    // they walk the result. An unknown dialog gives an empty list.
    if (WindowPtr w = find(dialog)) {
        out.reserve(w->children.size());
        for (uint32_t child : w->children)
            out.push_back(hwnd_from_value(child));
    }
    return out;
}

HWND first_tab_stop(HWND dialog)
{
    for (HWND h : children_of(dialog))
        if ((GetWindowLongPtrA(h, GWL_STYLE) & WS_TABSTOP) && can_take_focus(h))
            return h;
    return nullptr;
}

// Sends DM_GETDEFID rather than reading the window, so a dialog procedure that answers the message
// itself is respected. Null means either no default identifier or no control that bears it.
HWND default_button(HWND dialog)
{
    LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
    if (HIWORD(def) == DC_HASDEFID)
        return GetDlgItem(dialog, LOWORD(def));
    return nullptr;
}

// Tells the dialog that a button was clicked, though no mouse was involved. The control may be
// null when no button has the identifier. The message is sent, not posted, so the handler may have
// ended or destroyed the dialog by the time this returns.
void command(HWND dialog, int id, HWND control)
{
    SendMessageA(dialog, WM_COMMAND, MAKELONG(id, BN_CLICKED), LPARAM(control));
}

} // namespace

HWND last_modal_window() { return t_modal_stack.empty() ? nullptr : t_modal_stack.back(); }

// A window that no longer exists counts as done, so the modal loop also stops when a handler
// destroys the dialog without calling EndDialog.
bool dialog_done(HWND dialog)
{
    WindowPtr w = find(dialog);
    return !w || w->end_requested;
}

// The dialog procedure sees each message first, and what it declines goes on to DefDlgProcA. Its
// return value normally says only whether it handled the message; the real result is then taken
// from msg_result.
LRESULT CALLBACK dialog_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return 0;
    if (w->dlg_proc) {
        INT_PTR handled = w->dlg_proc(hwnd, msg, wp, lp);
        switch (msg) {
        // For these messages the procedure's return value is itself the answer: the focus choice
        // for WM_INITDIALOG, a brush for the colour messages. A zero from a colour message falls
        // through to the default handling.
        case WM_INITDIALOG:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
            if (handled)
                return handled;
            break;
        default:
            if (handled) {
                // Looked up again because the procedure may have destroyed the window while
                // handling the message.
                WindowPtr still = find(hwnd);
                return still ? still->msg_result : 0;
            }
        }
        // A zero here is an answer, not a refusal: create_dialog reads it as an order to leave the
        // focus alone.
        if (msg == WM_INITDIALOG)
            return 0;
    }
    return DefDlgProcA(hwnd, msg, wp, lp);
}

INT_PTR run_modal(HWND dialog) { return vl::run_modal_loop(dialog, nullptr); }

} // namespace vl::win

using namespace vl::win;
using vl::hwnd_from_value;

VL_API LRESULT WINAPI DefDlgProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return 0;
    switch (msg) {
    // Closing is turned into the Cancel command and the window is not destroyed here; the dialog's
    // own handler decides. A disabled Cancel button blocks the close, while a dialog without one
    // still gets the command.
    case WM_CLOSE: {
        HWND cancel = GetDlgItem(hwnd, IDCANCEL);
        if (!cancel || IsWindowEnabled(cancel))
            command(hwnd, IDCANCEL, cancel);
        return 0;
    }
    case DM_GETDEFID:
        // The identifier DM_SETDEFID gave stays the default whatever look
        // the buttons are given later; before that, the button styled so.
        if (w->default_id)
            return MAKELONG(w->default_id, DC_HASDEFID);
        // Both tests are needed, because the low style bits mean something else in other classes:
        // a static control with SS_CENTER has the same value there as BS_DEFPUSHBUTTON.
        for (HWND h : children_of(hwnd))
            if ((GetWindowLongPtrA(h, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON &&
                (SendMessageA(h, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON))
                return MAKELONG(GetDlgCtrlID(h), DC_HASDEFID);
        return 0;
    case DM_SETDEFID: {
        // The old default must be found before default_id changes, since the lookup reads it.
        // Demoting before promoting also matters when both are the same button: it ends up with
        // the default look.
        if (HWND old = default_button(hwnd))
            SendMessageA(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        if (HWND now = GetDlgItem(hwnd, int(wp)))
            SendMessageA(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        // Zero means that no default was set, so storing it sends DM_GETDEFID back to its search
        // by button style.
        w->default_id = int(LOWORD(wp));
        return TRUE;
    }
    case WM_SETFOCUS: {
        // The dialog passes the focus on to the control that had it last, if that still exists, or
        // else to the first tab stop. With neither, the dialog keeps the focus itself.
        HWND target = w->last_focus && IsWindow(w->last_focus) ? w->last_focus : first_tab_stop(hwnd);
        if (target)
            SetFocus(target);
        return 0;
    }
    case WM_KILLFOCUS:
        return 0;
    case WM_NEXTDLGCTL: {
        // A nonzero lp means that wp is the handle of the control to focus. Otherwise wp is a
        // direction: nonzero goes back one tab stop, zero goes forward.
        HWND target = lp ? reinterpret_cast<HWND>(wp) : GetNextDlgTabItem(hwnd, GetFocus(), wp != 0);
        if (target)
            SetFocus(target);
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wp), &r, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    case WM_COMMAND:
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

namespace vl::win {

// Builds the dialog in a fixed order: the hidden window, its font, the controls, WM_INITDIALOG,
// and only then showing it. The handler therefore finds every control in place, and nothing half
// built appears on screen. Returns null on failure, and also when a handler destroyed the dialog
// on the way.
HWND create_dialog(HINSTANCE instance, const DlgTemplate& t, HWND parent, DLGPROC proc, LPARAM param)
{
    register_builtin_classes();
    DWORD style = (t.style & ~DWORD(WS_VISIBLE | WS_CHILD)) | ((t.style & WS_CHILD) ? WS_CHILD : 0);
    int client_w = dlu_x(t.cx), client_h = dlu_y(t.cy);
    // The window is sized so that its client area has the template's size.
    Window probe;
    // The frame helpers take a Window, and the real one does not exist yet, so a probe carries
    // just the styles. A template of 100 x 50 units has a client area of 150 x 81; with a border
    // of 3 and a caption of 19 the window becomes 156 x 106.
    probe.style = style;
    probe.ex_style = t.ex_style;
    int b = frame_border(probe), cap = caption_height(probe);
    int width = client_w + 2 * b, height = client_h + 2 * b + cap;
    int x = dlu_x(t.x), y = dlu_y(t.y);
    // A child dialog keeps the template's position as relative to its parent. A top-level one is
    // offset from the outer corner of the owner's top-level window, unless it is centred below,
    // which replaces that offset.
    if (!(style & WS_CHILD)) {
        RECT owner {};
        if (parent && GetWindowRect(top_level_of(parent), &owner)) {
            x += owner.left;
            y += owner.top;
        }
        if ((t.style & DS_CENTER) || (!parent && t.x == 0 && t.y == 0)) {
            x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
            y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
        }
    }
    std::string cls = t.class_name.empty() ? "#32770" : t.class_name;
    HWND dialog = CreateWindowExA(t.ex_style, cls.c_str(), t.title.c_str(), style, x, y, width, height, parent,
                                  nullptr, instance, nullptr);
    if (!dialog)
        return nullptr;
    WindowPtr w = find(dialog);
    // Set only after CreateWindowExA has returned, so the messages sent during creation never
    // reach the dialog procedure.
    w->dlg_proc = proc;
    w->is_dialog = true;
    // A template that names its own class keeps that class's window procedure; the standard one
    // steps in only where the class supplied none.
    if (w->class_name != "#32770")
        w->proc = w->proc ? w->proc : dialog_window_proc;
    HFONT font = dialog_font(t);
    SendMessageA(dialog, WM_SETFONT, WPARAM(font), FALSE);
    for (const DlgItem& item : t.items) {
        // For a child window the menu argument carries the control identifier. It is cut to 16
        // bits because WM_COMMAND has only one word for it.
        HWND control = CreateWindowExA(item.ex_style, item.class_name.c_str(), item.text.c_str(),
                                       item.style | WS_CHILD, dlu_x(item.x), dlu_y(item.y),
                                       dlu_x(item.cx), dlu_y(item.cy), dialog,
                                       reinterpret_cast<HMENU>(uintptr_t(item.id & 0xFFFF)), instance, nullptr);
        // One control that cannot be created fails the whole dialog. The error is set after
        // DestroyWindow, so that nothing run during the destruction can overwrite it.
        if (!control) {
            DestroyWindow(dialog);
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        SendMessageA(control, WM_SETFONT, WPARAM(font), FALSE);
    }
    HWND first = first_tab_stop(dialog);
    // A nonzero answer asks for the focus to be set here. The first tab stop is searched for
    // again, because the handler may have hidden, disabled or added controls; it may also have
    // destroyed the dialog, hence the IsWindow test.
    if (SendMessageA(dialog, WM_INITDIALOG, WPARAM(first), param) && IsWindow(dialog)) {
        HWND focus = first_tab_stop(dialog);
        if (focus)
            SetFocus(focus);
    }
    if (IsWindow(dialog) && (t.style & WS_VISIBLE))
        ShowWindow(dialog, SW_SHOW);
    return IsWindow(dialog) ? dialog : nullptr;
}

namespace {

std::string class_for_ordinal(int ordinal)
{
    switch (ordinal) {
    case 0x80: return "BUTTON";
    case 0x81: return "EDIT";
    case 0x82: return "STATIC";
    case 0x83: return "LISTBOX";
    case 0x84: return "SCROLLBAR";
    case 0x85: return "COMBOBOX";
    }
    // Any other ordinal takes the "#number" form, so 0x86 becomes "#134".
    return "#" + std::to_string(ordinal);
}

// A field that is either nothing, an ordinal or a text: nothing and ordinal 0
// read the same (the reader keeps no difference), and no dialog of ours names
// a class or an icon by ordinal 0.
bool names_ordinal(const ResName& name) { return name.is_ordinal() && name.ordinal != 0; }

// Styles and the rectangle in dialog units, the same fields in both records.
template <typename From, typename To>
void copy_frame(const From& from, To& to)
{
    to.style = from.style;
    to.ex_style = from.ex_style;
    to.x = from.x;
    to.y = from.y;
    to.cx = from.cx;
    to.cy = from.cy;
}

} // namespace

// The window system's view of a template read by the resource reader: texts
// in CP932, item classes upper case with the standard ordinals named.
bool parse_template(const void* data, size_t size, DlgTemplate& out)
{
    // Cleared first, so a rejected template leaves nothing behind from an earlier use of the
    // structure. 1024 items are still accepted, 1025 are not.
    out = DlgTemplate {};
    DialogTemplate read;
    if (!parse_dialog_template(data, size, read) || read.items.size() > 1024)
        return false;
    out.extended = read.extended;
    copy_frame(read, out);
    // Ordinal 32770 becomes "#32770", the same name create_dialog uses when the class is empty.
    out.class_name = names_ordinal(read.window_class) ? "#" + std::to_string(read.window_class.ordinal)
                                                      : utf16_to_cp932(read.window_class.text);
    out.title = utf16_to_cp932(read.title);
    out.font = utf16_to_cp932(read.font_face);
    out.point_size = read.point_size;
    for (const DialogItem& from : read.items) {
        DlgItem item;
        copy_frame(from, item);
        item.id = from.id;
        item.class_name = upper(names_ordinal(from.window_class) ? class_for_ordinal(from.window_class.ordinal)
                                                                 : utf16_to_cp932(from.window_class.text));
        if (names_ordinal(from.text))
            item.text_ordinal = from.text.ordinal;
        else
            item.text = utf16_to_cp932(from.text.text);
        out.items.push_back(std::move(item));
    }
    return true;
}

} // namespace vl::win

namespace vl {

// Disables the owner, pumps the thread's messages until the dialog is done, then restores the
// owner and destroys the dialog. Returns the value given to EndDialog, or -1 if the window is
// unknown, was destroyed from elsewhere or was cut short by WM_QUIT.
INT_PTR run_modal_loop(HWND dialog, const MessageFilter& filter)
{
    WindowPtr w = find(dialog);
    if (!w)
        return -1;
    HWND owner = (w->style & WS_CHILD) ? nullptr : hwnd_from_value(w->parent);
    // Remembered so that an owner that was already disabled, for instance by an outer modal
    // dialog, is not enabled by this one when it ends.
    bool owner_was_enabled = owner && IsWindowEnabled(owner);
    if (owner_was_enabled)
        EnableWindow(owner, FALSE);
    // EndDialog may already have been called during WM_INITDIALOG. The dialog is then never shown,
    // the loop below does not run, and the result is still returned.
    if (!w->end_requested) {
        ShowWindow(dialog, SW_SHOW);
        SetActiveWindow(dialog);
    }
    t_modal_stack.push_back(dialog);
    INT_PTR result = -1;
    bool quit = false;
    int quit_code = 0;
    while (!dialog_done(dialog)) {
        MSG m;
        // No window is named, so messages for the thread's other windows are served as well while
        // the dialog is up.
        if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                // The quit belongs to the whole thread, not to this dialog. It is kept until the
                // clean-up is finished and then posted again, so that each enclosing loop sees it
                // too.
                quit = true;
                quit_code = int(m.wParam);
                break;
            }
            // Keyboard input goes to the focus window, as on Windows: a key
            // the display delivered to a window outside this dialog (its
            // disabled owner, where the display's keyboard focus stayed) is
            // this dialog's.
            if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST && m.hwnd != dialog
                && !is_descendant(dialog, m.hwnd)) {
                HWND focus = GetFocus();
                m.hwnd = focus && (focus == dialog || is_descendant(dialog, focus)) ? focus : dialog;
            }
            // The filter runs after a key has been redirected and before any dialog handling;
            // returning true consumes the message.
            if (filter && filter(m))
                continue;
            if (!IsDialogMessageA(dialog, &m)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
            continue;
        }
        // The queue was empty. Idle work may end the dialog or post messages, so both are checked
        // again before the thread goes to sleep.
        idle_turn();
        if (dialog_done(dialog))
            break;
        if (PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE))
            continue;
        wait_for_work(sleep_budget(nullptr, 20));
    }
    t_modal_stack.pop_back();
    // The result lives in the window, so it has to be read before DestroyWindow below.
    if (WindowPtr still = find(dialog))
        result = still->end_requested ? still->end_result : -1;
    // The owner is enabled before the dialog goes away: a disabled window cannot take over the
    // activation, which could then pass to some unrelated window.
    if (owner_was_enabled && IsWindow(owner))
        EnableWindow(owner, TRUE);
    if (IsWindow(dialog))
        DestroyWindow(dialog);
    if (owner && IsWindow(owner))
        SetActiveWindow(owner);
    if (quit)
        PostQuitMessage(quit_code);
    return result;
}

} // namespace vl

namespace {

bool load_template(HINSTANCE instance, LPCSTR name, vl::win::DlgTemplate& t)
{
    // Without an instance the template comes from the current resource module. The last error
    // tells the two failures apart: a name that was not found, and data that could not be read.
    HMODULE module = instance ? instance : vl::current_resource_handle();
    HRSRC found = FindResourceA(module, name, RT_DIALOG);
    if (!found) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    HGLOBAL data = LoadResource(module, found);
    const void* bytes = LockResource(data);
    DWORD size = SizeofResource(module, found);
    if (!bytes || !vl::win::parse_template(bytes, size, t)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

// Templates passed by address have no size; they are trusted as the caller's own.
constexpr size_t kUnboundedTemplate = 1u << 20;

} // namespace

// Modeless: returns as soon as the dialog is built. The caller's own message loop has to pass
// messages through IsDialogMessageA for Tab, Enter and Escape to work.
VL_API HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param)
{
    vl::win::DlgTemplate t;
    if (!load_template(instance, name, t))
        return nullptr;
    return vl::win::create_dialog(instance, t, parent, proc, param);
}

VL_API HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, const void* templ, HWND parent, DLGPROC proc,
                                              LPARAM param)
{
    vl::win::DlgTemplate t;
    if (!vl::win::parse_template(templ, kUnboundedTemplate, t)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return vl::win::create_dialog(instance, t, parent, proc, param);
}

VL_API INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param)
{
    vl::win::DlgTemplate t;
    if (!load_template(instance, name, t))
        return -1;
    // Kept hidden here because run_modal_loop shows the dialog itself, and skips that if
    // WM_INITDIALOG has already ended it.
    t.style &= ~DWORD(WS_VISIBLE);
    HWND dialog = vl::win::create_dialog(instance, t, parent, proc, param);
    return dialog ? vl::run_modal_loop(dialog, nullptr) : -1;
}

VL_API INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, const void* templ, HWND parent, DLGPROC proc,
                                              LPARAM param)
{
    vl::win::DlgTemplate t;
    if (!vl::win::parse_template(templ, kUnboundedTemplate, t)) {
        SetLastError(ERROR_INVALID_DATA);
        return -1;
    }
    t.style &= ~DWORD(WS_VISIBLE);
    HWND dialog = vl::win::create_dialog(instance, t, parent, proc, param);
    return dialog ? vl::run_modal_loop(dialog, nullptr) : -1;
}

// Only marks the dialog and hides it. The modal loop destroys the window once it sees the mark, so
// the handler that called this can still use the dialog until it returns. A modeless dialog has no
// such loop and merely stays hidden.
VL_API BOOL WINAPI EndDialog(HWND dialog, INT_PTR result)
{
    WindowPtr w = find(dialog);
    if (!w)
        return FALSE;
    w->end_requested = true;
    w->end_result = result;
    ShowWindow(dialog, SW_HIDE);
    // The modal loop may be waiting for work; this makes it look at dialog_done again.
    wake(this_queue());
    return TRUE;
}

// Searches direct children only. If several share an identifier, the first in child order wins.
VL_API HWND WINAPI GetDlgItem(HWND dialog, int id)
{
    for (HWND h : children_of(dialog))
        if (GetDlgCtrlID(h) == id)
            return h;
    return nullptr;
}

VL_API BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    HWND h = GetDlgItem(dialog, id);
    return h ? SetWindowTextA(h, text) : FALSE;
}

VL_API UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size)
{
    HWND h = GetDlgItem(dialog, id);
    if (!h) {
        // Callers may read the buffer without checking the result, so a missing control leaves an
        // empty string rather than old contents.
        if (buffer && size > 0)
            buffer[0] = 0;
        return 0;
    }
    return UINT(GetWindowTextA(h, buffer, size));
}

VL_API LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wp, LPARAM lp)
{
    HWND h = GetDlgItem(dialog, id);
    return h ? SendMessageA(h, msg, wp, lp) : 0;
}

VL_API HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    std::vector<HWND> stops;
    for (HWND h : children_of(dialog))
        if ((GetWindowLongPtrA(h, GWL_STYLE) & WS_TABSTOP) && can_take_focus(h))
            stops.push_back(h);
    if (stops.empty())
        return nullptr;
    auto it = std::find(stops.begin(), stops.end(), control);
    // The control may be null, disabled or not a tab stop. The walk then enters at the near end:
    // the first stop going forward, the last going back.
    if (it == stops.end())
        return previous ? stops.back() : stops.front();
    size_t i = size_t(it - stops.begin());
    size_t n = stops.size();
    // Wraps at both ends. With three stops, going back from index 0 gives (0 + 3 - 1) % 3 = 2;
    // adding n first keeps the unsigned value from dropping below zero.
    return stops[previous ? (i + n - 1) % n : (i + 1) % n];
}

// The window is ignored because the base units are fixed. A corner at (4, 8) in dialog units
// becomes (6, 13) in pixels.
VL_API BOOL WINAPI MapDialogRect(HWND, LPRECT rect)
{
    if (!rect)
        return FALSE;
    rect->left = dlu_x(rect->left);
    rect->right = dlu_x(rect->right);
    rect->top = dlu_y(rect->top);
    rect->bottom = dlu_y(rect->bottom);
    return TRUE;
}

// TRUE means that the message has been dealt with, dispatch included, so the caller must not
// dispatch it again. FALSE leaves messages for windows outside the dialog to the caller.
VL_API BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg)
{
    if (!msg || !IsWindow(dialog))
        return FALSE;
    if (msg->hwnd != dialog && !is_descendant(dialog, msg->hwnd))
        return FALSE;
    if (msg->message == WM_KEYDOWN) {
        // The control that receives the key is asked first; one that wants all keys gets Tab,
        // Enter and Escape as ordinary input through the dispatch below.
        LRESULT code = SendMessageA(msg->hwnd, WM_GETDLGCODE, msg->wParam, LPARAM(msg));
        if (!(code & DLGC_WANTALLKEYS)) {
            switch (msg->wParam) {
            case VK_TAB: {
                HWND next = GetNextDlgTabItem(dialog, GetFocus(), key_down(VK_SHIFT));
                if (next)
                    SetFocus(next);
                return TRUE;
            }
            case VK_RETURN: {
                HWND focus = GetFocus();
                // A focused push button takes Enter ahead of the default button. If it is
                // disabled, the key is swallowed rather than passed on to the default.
                if (focus && is_descendant(dialog, focus) && is_push_button(focus)) {
                    if (IsWindowEnabled(focus))
                        command(dialog, GetDlgCtrlID(focus), focus);
                    return TRUE;
                }
                LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
                // Without a default identifier Enter means IDOK, and the command is sent even if
                // no such button exists. A button that exists but is disabled suppresses it.
                int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
                HWND button = GetDlgItem(dialog, id);
                if (!button || IsWindowEnabled(button))
                    command(dialog, id, button);
                return TRUE;
            }
            case VK_ESCAPE: {
                HWND cancel = GetDlgItem(dialog, IDCANCEL);
                if (!cancel || IsWindowEnabled(cancel))
                    command(dialog, IDCANCEL, cancel);
                return TRUE;
            }
            }
        }
    }
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}
