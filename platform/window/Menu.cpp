// System menus, accelerator tables, icons and message boxes.
#include <algorithm>
#include <map>

#include "WindowSystem.h"
#include "vl/bytes.h"
#include "vl/core.h"
#include "vl/module.h"
#include "vl/resource.h"

namespace vl::win {

namespace {

// Keeps menus, accelerator tables and icons in process-wide maps keyed by handle number, and runs
// message boxes as modal dialogs. A call that makes an object stores it under the next free number
// and returns that number cast to a handle; later calls turn the handle back into the key and look
// it up under one shared lock. Accelerator handling consults the system menu to choose the message
// it sends. A message box is recorded first, then shown, answered by the responder, the default
// button or a button command, and logged when its modal loop ends.
struct MenuItem {
    UINT id;
    UINT flags;
    std::string text;
};
struct Accel {
    BYTE flags;
    WORD key;
    WORD command;
};
struct Icon {
    int width = 0, height = 0;
};

// The lock guards every field below it. One counter serves all three kinds of handle, so a number
// never stands for both a menu and an icon, and starting above zero keeps the first handles from
// being null.
struct Objects {
    std::mutex lock;
    uintptr_t next = 0x1000;
    std::map<uintptr_t, std::vector<MenuItem>> menus;
    std::map<uintptr_t, std::vector<Accel>> accelerators;
    std::map<uintptr_t, Icon> icons;
    MessageBoxResponder responder;
    std::vector<MessageBoxCall> calls;
};
// Made on first use and never deleted, so calls that arrive while the process exits still find it.
// The mutex is not recursive: code holding it must not call a function here that locks it again.
Objects& objects()
{
    static Objects* o = new Objects;
    return *o;
}

uintptr_t key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

// The id is an index with MF_BYPOSITION and a command otherwise. The pointer goes into the vector,
// so it holds only while the lock is held and nothing is appended.
MenuItem* find_item(std::vector<MenuItem>& items, UINT id, UINT flags)
{
    if (flags & MF_BYPOSITION)
        return id < items.size() ? &items[id] : nullptr;
    // Separators are skipped because they carry id 0 in the system menu and would otherwise answer
    // a search for command 0; by position they can still be reached.
    for (MenuItem& item : items)
        if (item.id == id && !(item.flags & MF_SEPARATOR))
            return &item;
    return nullptr;
}

// Whether the window's system menu (when it has been made) holds the command.
bool in_system_menu(HWND hwnd, UINT command)
{
    WindowPtr w = find(hwnd);
    if (!w || !w->system_menu)
        return false;
    std::lock_guard guard(objects().lock);
    auto it = objects().menus.find(key(w->system_menu));
    return it != objects().menus.end() && find_item(it->second, command, MF_BYCOMMAND) != nullptr;
}

} // namespace

// An unknown handle is ignored. The window's own system_menu field is not touched, so the caller
// has to clear it, as GetSystemMenu does.
void destroy_menu(HMENU menu)
{
    std::lock_guard guard(objects().lock);
    objects().menus.erase(key(menu));
}

} // namespace vl::win

using namespace vl::win;

VL_API HMENU WINAPI GetSystemMenu(HWND hwnd, BOOL revert)
{
    WindowPtr w = find(hwnd);
    if (!w || (w->style & WS_CHILD) || !(w->style & WS_SYSMENU))
        return nullptr;
    // Reverting only drops the changed menu; the next call without revert builds a fresh one.
    // destroy_menu takes the lock itself, so it is not held here.
    if (revert) {
        if (w->system_menu)
            destroy_menu(w->system_menu);
        w->system_menu = nullptr;
        return nullptr;
    }
    if (!w->system_menu) {
        std::lock_guard guard(objects().lock);
        uintptr_t handle = objects().next++;
        // Positions are 0 for Move, 1 for the separator and 2 for Close.
        objects().menus[handle] = { { SC_MOVE, MF_STRING, "&Move" }, { 0, MF_SEPARATOR, "" },
                                    { SC_CLOSE, MF_STRING, "&Close\tAlt+F4" } };
        w->system_menu = reinterpret_cast<HMENU>(handle);
    }
    return w->system_menu;
}

VL_API BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text)
{
    std::lock_guard guard(objects().lock);
    auto it = objects().menus.find(key(menu));
    if (it == objects().menus.end())
        return FALSE;
    // The text is copied into the item, with null stored as an empty string; a separator's text is
    // dropped.
    it->second.push_back({ UINT(id), flags, (text && !(flags & MF_SEPARATOR)) ? text : "" });
    return TRUE;
}

VL_API DWORD WINAPI EnableMenuItem(HMENU menu, UINT id, UINT flags)
{
    std::lock_guard guard(objects().lock);
    auto it = objects().menus.find(key(menu));
    if (it == objects().menus.end())
        return DWORD(-1);
    MenuItem* item = find_item(it->second, id, flags);
    if (!item)
        return DWORD(-1);
    // Only these two bits are reported and replaced. Greying an enabled item returns 0, and
    // enabling it again returns MF_GRAYED; MF_ENABLED is zero, so passing it clears both bits.
    DWORD old = item->flags & (MF_GRAYED | MF_DISABLED);
    item->flags = (item->flags & ~UINT(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}

VL_API int WINAPI GetMenuItemCount(HMENU menu)
{
    std::lock_guard guard(objects().lock);
    auto it = objects().menus.find(key(menu));
    return it == objects().menus.end() ? -1 : int(it->second.size());
}

VL_API UINT WINAPI GetMenuItemID(HMENU menu, int position)
{
    std::lock_guard guard(objects().lock);
    auto it = objects().menus.find(key(menu));
    if (it == objects().menus.end() || position < 0 || size_t(position) >= it->second.size())
        return UINT(-1);
    return it->second[size_t(position)].id;
}

VL_API UINT WINAPI GetMenuState(HMENU menu, UINT id, UINT flags)
{
    std::lock_guard guard(objects().lock);
    auto it = objects().menus.find(key(menu));
    if (it == objects().menus.end())
        return UINT(-1);
    MenuItem* item = find_item(it->second, id, flags);
    // The failure value has all bits set, so a plain bit test, like the one DefWindowProcA makes
    // for SC_CLOSE, reads a missing item as disabled.
    return item ? item->flags : UINT(-1);
}

VL_API int WINAPI GetMenuStringA(HMENU menu, UINT id, LPSTR buffer, int size, UINT flags)
{
    std::lock_guard guard(objects().lock);
    auto it = objects().menus.find(key(menu));
    if (it == objects().menus.end())
        return 0;
    MenuItem* item = find_item(it->second, id, flags);
    if (!item)
        return 0;
    // Without a usable buffer the result is the full text length, not counting the terminator.
    if (!buffer || size <= 0)
        return int(item->text.size());
    // One byte is kept for the terminator: size 4 with "&Move" copies "&Mo" and returns 3.
    int n = std::min<int>(int(item->text.size()), size - 1);
    std::copy_n(item->text.data(), n, buffer);
    buffer[n] = 0;
    return n;
}

VL_API HACCEL WINAPI LoadAcceleratorsA(HINSTANCE instance, LPCSTR name)
{
    HMODULE module = instance ? instance : vl::current_resource_handle();
    HRSRC found = FindResourceA(module, name, RT_ACCELERATOR);
    if (!found) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    DWORD size = SizeofResource(module, found);
    if (!data) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    std::vector<Accel> table;
    // Each entry takes 8 bytes: flags at 0, key at 2, command at 4. An incomplete tail is not
    // read, so 20 bytes give at most two entries.
    for (DWORD at = 0; at + 8 <= size; at += 8) {
        uint16_t flags = vl::le16(data + at);
        table.push_back({ BYTE(flags & 0x7F), vl::le16(data + at + 2), vl::le16(data + at + 4) });
        // Bit 0x80 marks the last entry and ends the table even if more bytes follow; it was
        // masked out of the stored flags.
        if (flags & 0x80)
            break;
    }
    std::lock_guard guard(objects().lock);
    uintptr_t handle = objects().next++;
    objects().accelerators[handle] = std::move(table);
    return reinterpret_cast<HACCEL>(handle);
}

VL_API BOOL WINAPI DestroyAcceleratorTable(HACCEL table)
{
    std::lock_guard guard(objects().lock);
    return objects().accelerators.erase(key(table)) ? TRUE : FALSE;
}

VL_API int WINAPI TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg)
{
    if (!msg || !hwnd || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return 0;
    // Works on a copy so that the lock is free again below: in_system_menu takes the same lock,
    // and the window procedure may load or destroy tables while it handles the command.
    std::vector<Accel> entries;
    {
        std::lock_guard guard(objects().lock);
        auto it = objects().accelerators.find(key(table));
        if (it == objects().accelerators.end())
            return 0;
        entries = it->second;
    }
    bool shift = key_down(VK_SHIFT), control = key_down(VK_CONTROL), alt = key_down(VK_MENU);
    for (const Accel& a : entries) {
        WORD wanted = a.key;
        // Character entries match the key of the same upper-case letter or digit.
        if (!(a.flags & FVIRTKEY)) {
            // Key messages carry letters as upper-case codes, so an entry for 'a' (0x61) has to be
            // compared as 'A' (0x41).
            if (wanted >= 'a' && wanted <= 'z')
                wanted = WORD(wanted - 'a' + 'A');
            if (shift || control || alt)
                continue;
        } else if (bool(a.flags & FSHIFT) != shift || bool(a.flags & FCONTROL) != control ||
                   bool(a.flags & FALT) != alt) {
            continue;
        }
        if (wanted != WORD(msg->wParam))
            continue;
        // A command of the window's system menu arrives as the menu item's
        // WM_SYSCOMMAND; every other command as WM_COMMAND.
        UINT message = in_system_menu(hwnd, a.command) ? WM_SYSCOMMAND : WM_COMMAND;
        // The high word 1 marks the command as coming from an accelerator. SC_CLOSE thus arrives
        // as 0x1F060, and DefWindowProcA still recognises it because it masks with 0xFFF0.
        SendMessageA(hwnd, message, MAKELONG(a.command, 1), 0);
        // The first matching entry ends the search, and the key counts as handled whatever the
        // window procedure returned.
        return 1;
    }
    return 0;
}

// Only the chosen image's size is kept under the handle; the image resource is checked for
// existence but its pixels are not read.
VL_API HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name)
{
    HMODULE module = instance ? instance : vl::current_resource_handle();
    HRSRC group = FindResourceA(module, name, RT_GROUP_ICON);
    if (!group) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, group)));
    DWORD size = SizeofResource(module, group);
    if (!data || size < 6) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // The group directory: 6-byte header, then 14-byte entries; the image
    // closest to 32 x 32 is kept.
    uint16_t count = vl::le16(data + 4);
    Icon best;
    int best_id = -1, best_score = 1 << 30;
    // The directory's count is not enough: entry i must also fit in the resource. With 34 bytes
    // two entries are read, even if the count says five.
    for (uint16_t i = 0; i < count && 6u + 14u * (i + 1u) <= size; ++i) {
        const uint8_t* e = data + 6 + 14 * i;
        // A size byte of 0 stands for 256, which does not fit in one byte.
        int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        int score = std::abs(w - 32) + std::abs(h - 32);
        // On a tie the earlier entry wins: 16 x 16 and 48 x 48 both score 32.
        if (score < best_score) {
            best_score = score;
            best = { w, h };
            best_id = vl::le16(e + 12);
        }
    }
    if (best_id < 0 || !FindResourceA(module, MAKEINTRESOURCEA(best_id), RT_ICON)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::lock_guard guard(objects().lock);
    uintptr_t handle = objects().next++;
    objects().icons[handle] = best;
    return reinterpret_cast<HICON>(handle);
}

VL_API BOOL WINAPI DestroyIcon(HICON icon)
{
    std::lock_guard guard(objects().lock);
    return objects().icons.erase(key(icon)) ? TRUE : FALSE;
}

// ---- Message boxes ---------------------------------------------------------------

namespace {

// Sent by the box to itself to ask for its automatic answer.
constexpr UINT kAnswerMessage = WM_USER + 0x7F00;

// The order is both the left-to-right order on the box and the index order of the default button.
// The list is never empty, since unknown kinds get OK, and run_message_box relies on that.
std::vector<int> buttons_for(UINT type)
{
    switch (type & 0xF) {
    case MB_OKCANCEL: return { IDOK, IDCANCEL };
    case MB_ABORTRETRYIGNORE: return { IDABORT, IDRETRY, IDIGNORE };
    case MB_YESNOCANCEL: return { IDYES, IDNO, IDCANCEL };
    case MB_YESNO: return { IDYES, IDNO };
    case MB_RETRYCANCEL: return { IDRETRY, IDCANCEL };
    }
    return { IDOK };
}

} // namespace

const char* vl::win::message_box_button_text(int id)
{
    switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "&Abort";
    case IDRETRY: return "&Retry";
    case IDIGNORE: return "&Ignore";
    case IDYES: return "&Yes";
    case IDNO: return "&No";
    }
    return "";
}

namespace {

// Lives on the stack of run_message_box, while the dialog keeps only a pointer to it; the modal
// loop has to end before that function returns.
struct BoxState {
    vl::MessageBoxCall call;
    std::vector<int> buttons;
    int default_button;
};

INT_PTR CALLBACK box_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    auto* state = reinterpret_cast<BoxState*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, lp);
        // Posted rather than answered at once, so the responder runs after initialisation, when
        // messages are dispatched.
        PostMessageA(hwnd, kAnswerMessage, 0, 0);
        return TRUE;
    case kAnswerMessage: {
        vl::MessageBoxResponder responder;
        {
            // The responder is copied out and called without the lock, so it may itself call
            // message_box_calls or replace the responder.
            std::lock_guard guard(objects().lock);
            responder = objects().responder;
        }
        int answer = responder ? responder(state->call) : state->default_button;
        // 0 leaves the box open, for a test that clicks its buttons.
        if (answer)
            EndDialog(hwnd, answer);
        return TRUE;
    }
    case WM_COMMAND: {
        int id = LOWORD(wp);
        bool known = std::find(state->buttons.begin(), state->buttons.end(), id) != state->buttons.end();
        // Escape and Close answer IDCANCEL only when the box has such an answer.
        if (id == IDCANCEL && !known && state->buttons.size() == 1)
            id = state->buttons.front();
        // In a box with only OK, IDCANCEL has become IDOK by now. In a Yes/No box it matches no
        // answer, so the box stays open.
        if (std::find(state->buttons.begin(), state->buttons.end(), id) != state->buttons.end())
            EndDialog(hwnd, id);
        return TRUE;
    }
    }
    return FALSE;
}

} // namespace

int vl::win::run_message_box(HWND owner, const std::string& text, const std::string& caption, UINT type)
{
    BoxState state;
    state.call = { owner, text, caption, type };
    state.buttons = buttons_for(type);
    // Bits 8 to 11 hold the default button's index: MB_DEFBUTTON2 (0x100) gives 1. An index past
    // the last button falls back to the first.
    size_t def = (type >> 8) & 0xF;
    state.default_button = state.buttons[def < state.buttons.size() ? def : 0];
    {
        std::lock_guard guard(objects().lock);
        // Recorded before the box exists, so a responder already finds this call in the list.
        objects().calls.push_back(state.call);
    }
    // The box: a captioned popup with the text and one button per answer.
    int n = int(state.buttons.size());
    int width = std::max(80 * n + 20, 260), height = 120;
    DlgTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    // Converts pixels to dialog units, taking 6 x 13 pixels for 4 x 8 units: 260 x 120 becomes 173
    // x 73.
    t.cx = width * 4 / 6;
    t.cy = height * 8 / 13;
    t.title = caption;
    DlgItem label;
    label.class_name = "STATIC";
    label.style = WS_VISIBLE | SS_LEFT;
    label.x = 7;
    label.y = 7;
    label.cx = t.cx - 14;
    label.cy = 30;
    // An id that no button uses, so the label cannot be taken for an answer.
    label.id = 0xFFFF;
    label.text = text;
    t.items.push_back(label);
    for (int i = 0; i < n; ++i) {
        DlgItem b;
        b.class_name = "BUTTON";
        b.style = WS_VISIBLE | WS_TABSTOP | (state.buttons[i] == state.default_button ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        // Buttons are laid out from the right edge in steps of 54, each 50 wide: with two buttons
        // and a width of 173 they start at 65 and 119.
        b.x = t.cx - (n - i) * 54;
        b.y = t.cy - 21;
        b.cx = 50;
        b.cy = 14;
        b.id = uint32_t(state.buttons[i]);
        b.text = message_box_button_text(state.buttons[i]);
        t.items.push_back(b);
    }
    HWND box = create_dialog(nullptr, t, owner ? top_level_of(owner) : GetActiveWindow(), box_proc, LPARAM(&state));
    if (!box)
        return 0;
    INT_PTR result = vl::run_modal_loop(box, nullptr);
    // A negative loop result becomes 0, which the log writes as "none".
    int answer = result < 0 ? 0 : int(result);
    log_message_box(state.call, state.buttons, answer);
    return answer;
}

VL_API int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    return run_message_box(owner, text ? text : "", caption ? caption : "Error", type);
}

namespace vl {

// Setting an empty responder makes later boxes take their default button again.
void set_message_box_responder(MessageBoxResponder responder)
{
    std::lock_guard guard(win::objects().lock);
    win::objects().responder = std::move(responder);
}

// Returns a copy, so the caller can walk it without the lock while other threads add boxes.
std::vector<MessageBoxCall> message_box_calls()
{
    std::lock_guard guard(win::objects().lock);
    return win::objects().calls;
}

void clear_message_box_calls()
{
    std::lock_guard guard(win::objects().lock);
    win::objects().calls.clear();
}

} // namespace vl
