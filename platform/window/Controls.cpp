// The standard controls the system's dialogs use: BUTTON (push, default push,
// owner-draw, group box), STATIC and EDIT (single-line text display).
#include <mutex>

#include "WindowSystem.h"

namespace vl::win {

namespace {

// Implements the window procedures behind the standard dialog controls and registers them as
// window classes. A procedure finds its Window record from the handle, returns 0 when there is
// none, and paints from the style and text in that record. Button presses go through click_down
// and click_up, which share the pushed flag; a completed click reaches the parent as WM_COMMAND,
// while owner-drawn buttons have the parent draw them through WM_DRAWITEM. Text uses the font the
// window reports, or the default GUI font. Registration has to run before a control is created, so
// create_dialog starts with it.
HFONT dialog_font(HWND hwnd)
{
    if (HFONT f = reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0)))
        return f;
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The low style bits hold one type number, not separate flags, so callers compare the result with
// == instead of testing bits.
DWORD button_type(const Window& w) { return w.style & BS_TYPEMASK; }

// Reports a control event to the parent with the id in the low word and the code in the high word:
// id 5 with BN_CLICKED (0) gives wParam 5. A window without a parent notifies nobody.
void notify_parent(HWND hwnd, WORD code)
{
    WindowPtr w = find(hwnd);
    if (!w || !w->parent)
        return;
    SendMessageA(hwnd_from_value(w->parent), WM_COMMAND, MAKELONG(w->id, code), LPARAM(hwnd));
}

// Sends WM_DRAWITEM for an owner-drawn button with the given action.
void draw_item(HWND hwnd, UINT action, HDC dc_in)
{
    WindowPtr w = find(hwnd);
    if (!w || !w->parent)
        return;
    // During WM_PAINT the caller passes the BeginPaint DC; for state and focus changes there is
    // none, so one is obtained here and released below. Only the DC obtained here may be released.
    HDC dc = dc_in ? dc_in : GetDC(hwnd);
    if (!dc)
        return;
    DRAWITEMSTRUCT dis {};
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = UINT(w->id);
    dis.itemAction = action;
    dis.itemState = (w->pushed ? ODS_SELECTED : 0) | (GetFocus() == hwnd ? ODS_FOCUS : 0) |
                    ((w->style & WS_DISABLED) ? ODS_DISABLED : 0);
    dis.hwndItem = hwnd;
    dis.hDC = dc;
    GetClientRect(hwnd, &dis.rcItem);
    // The send is synchronous, which keeps the stack structure and the DC valid for as long as the
    // parent draws.
    SendMessageA(hwnd_from_value(w->parent), WM_DRAWITEM, WPARAM(w->id), LPARAM(&dis));
    if (!dc_in)
        ReleaseDC(hwnd, dc);
}

// The rectangle is a copy, so DrawTextA cannot change the caller's. The -1 length makes the text
// end at its first NUL.
void draw_text(HDC dc, const std::string& text, RECT r, UINT format, COLORREF color)
{
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);
    DrawTextA(dc, text.c_str(), -1, &r, format);
}

void paint_button(HWND hwnd, Window& w, HDC dc)
{
    RECT r;
    GetClientRect(hwnd, &r);
    // The previous font must go back into the DC on both ways out, the early group box return
    // included.
    HGDIOBJ old_font = SelectObject(dc, dialog_font(hwnd));
    DWORD type = button_type(w);
    bool enabled = !(w.style & WS_DISABLED);
    COLORREF text_color = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    if (type == BS_GROUPBOX) {
        SIZE extent {};
        GetTextExtentPoint32A(dc, w.text.c_str(), int(w.text.size()), &extent);
        // The frame starts at half the caption height, so its top line runs through the middle of
        // the text: a caption 13 pixels high puts it 6 pixels down.
        RECT frame { r.left, r.top + extent.cy / 2, r.right, r.bottom };
        FrameRect(dc, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
        // A highlight frame one pixel inside the shadow frame makes the line look etched.
        RECT inner { frame.left + 1, frame.top + 1, frame.right - 1, frame.bottom - 1 };
        FrameRect(dc, &inner, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        if (!w.text.empty()) {
            // Blanks the frame behind the caption with 2 pixels spare on each side. A caption 40
            // wide clears x 8 to 52, and its text starts at 10.
            RECT label { r.left + 8, r.top, r.left + 8 + extent.cx + 4, r.top + extent.cy };
            FillRect(dc, &label, GetSysColorBrush(COLOR_BTNFACE));
            label.left += 2;
            draw_text(dc, w.text, label, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX, text_color);
        }
        SelectObject(dc, old_font);
        return;
    }
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    bool is_default = type == BS_DEFPUSHBUTTON;
    RECT edge = r;
    // The default button gets an extra outer frame, and the bevel moves one pixel inwards so that
    // it does not paint over it.
    if (is_default) {
        FrameRect(dc, &edge, GetSysColorBrush(COLOR_WINDOWFRAME));
        edge = { edge.left + 1, edge.top + 1, edge.right - 1, edge.bottom - 1 };
    }
    if (w.pushed) {
        FrameRect(dc, &edge, GetSysColorBrush(COLOR_BTNSHADOW));
    } else {
        // The highlight goes round all four sides first; the dark bottom and right lines then
        // cover two of them, so the order matters.
        FrameRect(dc, &edge, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        RECT dark { edge.left, edge.top, edge.right, edge.bottom };
        RECT bottom { dark.left, dark.bottom - 1, dark.right, dark.bottom };
        RECT right { dark.right - 1, dark.top, dark.right, dark.bottom };
        FillRect(dc, &bottom, GetSysColorBrush(COLOR_3DDKSHADOW));
        FillRect(dc, &right, GetSysColorBrush(COLOR_3DDKSHADOW));
        // The second, lighter shadow lies one pixel inside the dark one. With an edge of 75 x 23
        // the dark line is row 22 and this one row 21, from x 1 to 73.
        RECT bottom2 { dark.left + 1, dark.bottom - 2, dark.right - 1, dark.bottom - 1 };
        RECT right2 { dark.right - 2, dark.top + 1, dark.right - 1, dark.bottom - 1 };
        FillRect(dc, &bottom2, GetSysColorBrush(COLOR_BTNSHADOW));
        FillRect(dc, &right2, GetSysColorBrush(COLOR_BTNSHADOW));
    }
    RECT text = r;
    // Moving the label one pixel right and down makes the button look pressed.
    if (w.pushed)
        text = { text.left + 1, text.top + 1, text.right + 1, text.bottom + 1 };
    // Unlike the group box caption, this text is drawn without DT_NOPREFIX, so an ampersand
    // underlines the next character.
    draw_text(dc, w.text, text, DT_CENTER | DT_VCENTER | DT_SINGLELINE, text_color);
    if (GetFocus() == hwnd) {
        RECT focus { r.left + 4, r.top + 4, r.right - 4, r.bottom - 4 };
        DrawFocusRect(dc, &focus);
    }
    SelectObject(dc, old_font);
}

void click_down(HWND hwnd, Window& w)
{
    if (w.style & WS_DISABLED)
        return;
    // Focus moves before pushed is set, so the repaint that the focus change asks for is not
    // mistaken for the press. Group boxes do not take focus.
    if (GetFocus() != hwnd && button_type(w) != BS_GROUPBOX)
        SetFocus(hwnd);
    w.pushed = true;
    if (button_type(w) == BS_OWNERDRAW)
        draw_item(hwnd, ODA_SELECT, nullptr);
    else
        InvalidateRect(hwnd, nullptr, TRUE);
}

// Completes a click only if a press is still pending. A release without a press, or after
// WM_KILLFOCUS has cleared pushed, sends nothing.
void click_up(HWND hwnd, Window& w)
{
    if (!w.pushed)
        return;
    w.pushed = false;
    if (button_type(w) == BS_OWNERDRAW)
        draw_item(hwnd, ODA_SELECT, nullptr);
    else
        InvalidateRect(hwnd, nullptr, TRUE);
    // Comes last, when the button is already released and its redraw requested, because the
    // parent's handler may end or destroy the dialog.
    notify_parent(hwnd, BN_CLICKED);
}

LRESULT CALLBACK button_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return 0;
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc) {
            if (button_type(*w) == BS_OWNERDRAW)
                draw_item(hwnd, ODA_DRAWENTIRE, dc);
            else
                paint_button(hwnd, *w, dc);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1; // the paint covers the whole button
    case WM_GETDLGCODE: {
        DWORD type = button_type(*w);
        if (type == BS_GROUPBOX)
            return DLGC_STATIC;
        // The dialog manager relies on this answer to recognise push buttons and to find the
        // default one.
        return DLGC_BUTTON | (type == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    }
    case WM_LBUTTONDOWN:
        click_down(hwnd, *w);
        return 0;
    case WM_LBUTTONUP:
        click_up(hwnd, *w);
        return 0;
    // Runs both halves of a click at once. If the button is disabled and not pressed, click_down
    // returns early and click_up finds nothing to finish.
    case BM_CLICK:
        click_down(hwnd, *w);
        click_up(hwnd, *w);
        return 0;
    case WM_KEYDOWN:
        // Key repeat only sets pushed again; the single click is sent when the space bar is
        // released.
        if (wp == VK_SPACE)
            click_down(hwnd, *w);
        return 0;
    case WM_KEYUP:
        if (wp == VK_SPACE)
            click_up(hwnd, *w);
        return 0;
    case BM_SETSTYLE:
        // Replaces only the type bits and keeps the other styles. DM_SETDEFID uses this to move
        // the default look between buttons.
        w->style = (w->style & ~DWORD(BS_TYPEMASK)) | (DWORD(wp) & BS_TYPEMASK);
        if (lp)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case BM_GETSTATE:
        return (w->pushed ? BST_PUSHED : 0) | (GetFocus() == hwnd ? BST_FOCUS : 0) | (w->checked ? 1 : 0);
    case BM_SETSTATE:
        if (bool(wp) != w->pushed) {
            w->pushed = wp != 0;
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    case BM_GETCHECK:
        return w->checked ? 1 : 0;
    case BM_SETCHECK:
        w->checked = wp != 0;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // Losing focus cancels a pending press, so a later button or key release does not count as
        // a click.
        if (msg == WM_KILLFOCUS && w->pushed)
            w->pushed = false;
        if (button_type(*w) == BS_OWNERDRAW)
            draw_item(hwnd, ODA_FOCUS, nullptr);
        else
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_SETTEXT:
        // The default procedure handles the new text before the repaint is requested.
        DefWindowProcA(hwnd, msg, wp, lp);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

LRESULT CALLBACK static_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return 0;
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc) {
            RECT r;
            GetClientRect(hwnd, &r);
            HGDIOBJ old = SelectObject(dc, dialog_font(hwnd));
            UINT align = (w->style & 3) == SS_CENTER ? DT_CENTER : ((w->style & 3) == SS_RIGHT ? DT_RIGHT : DT_LEFT);
            // Only the left, centre and right text types (0 to 2) are drawn; for other static
            // types the paint leaves the background alone.
            if ((w->style & 0x1F) <= SS_RIGHT)
                draw_text(dc, w->text, r, align | DT_WORDBREAK,
                          GetSysColor((w->style & WS_DISABLED) ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
            SelectObject(dc, old);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_SETTEXT:
        DefWindowProcA(hwnd, msg, wp, lp);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

LRESULT CALLBACK edit_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    WindowPtr w = find(hwnd);
    if (!w)
        return 0;
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc) {
            RECT r;
            GetClientRect(hwnd, &r);
            HGDIOBJ old = SelectObject(dc, dialog_font(hwnd));
            r.left += 2;
            // Multi-line text wraps from the top, whereas a single line is centred vertically.
            UINT format = (w->style & ES_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER);
            draw_text(dc, w->text, r, format | DT_NOPREFIX | DT_LEFT, GetSysColor(COLOR_WINDOWTEXT));
            SelectObject(dc, old);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    // Painting draws only text, so the background has to come from here: button face for read-only
    // fields, window colour otherwise.
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wp),
                 &r, GetSysColorBrush((w->style & ES_READONLY) ? COLOR_BTNFACE : COLOR_WINDOW));
        return 1;
    }
    case WM_SETTEXT:
        DefWindowProcA(hwnd, msg, wp, lp);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        return 0;
    case WM_GETDLGCODE:
        // Claims no keys, which leaves Tab, Enter and Escape to IsDialogMessageA.
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

} // namespace

void register_builtin_classes()
{
    // Dialog creation calls this every time; the flag keeps registration to one run, even with
    // several threads.
    static std::once_flag once;
    std::call_once(once, [] {
        register_class("BUTTON", button_proc, nullptr);
        // A class brush may be given as a system colour index plus one, so that index 0 is not
        // confused with a null brush.
        register_class("STATIC", static_proc, reinterpret_cast<HBRUSH>(uintptr_t(COLOR_BTNFACE + 1)));
        register_class("EDIT", edit_proc, nullptr);
        register_class("#32770", dialog_window_proc, reinterpret_cast<HBRUSH>(uintptr_t(COLOR_BTNFACE + 1)));
    });
}

} // namespace vl::win
