// The status window's controls by their ids: shown or hidden, enabled or
// greyed, their text, and the dialog's default button. The dialog and its
// view both work the controls this way.
#pragma once

#include <string>

#include "vl/window.h"
#include "vl/winstyles.h"

namespace dialog_items {

inline void show(HWND dialog, int id, bool show)
{
    if (HWND h = GetDlgItem(dialog, id))
        ShowWindow(h, show ? SW_SHOW : SW_HIDE);
}

inline void enable(HWND dialog, int id, bool enable)
{
    if (HWND h = GetDlgItem(dialog, id))
        EnableWindow(h, enable);
}

inline void set_text(HWND dialog, int id, const std::string& text)
{
    if (HWND h = GetDlgItem(dialog, id))
        SetWindowTextA(h, text.c_str());
}

// Gives the button the default look and makes it the dialog's default.
inline void make_default(HWND dialog, int id)
{
    if (HWND h = GetDlgItem(dialog, id))
        SendMessageA(h, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    // DM_SETDEFID has the number of the data notification (WM_USER + 1), so
    // it goes straight to the dialog's default handling, never to the
    // window's own handler of that number.
    DefDlgProcA(dialog, DM_SETDEFID, WPARAM(id), 0);
}

} // namespace dialog_items
