// The dialog class: template, modal loop with pre-translation, OK and Cancel,
// and data exchange.
#include "vl/afx.h"
#include "vl/module.h"

namespace vl::afx {

// Acts on WM_INITDIALOG alone, whose lParam carries the Dialog pointer given to
// CreateDialogParamA. Once SubclassWindow succeeds, messages reach afx_window_proc first, and the
// dialog manager's own procedure runs only through Wnd::Default.
INT_PTR CALLBACK afx_dialog_proc(HWND hwnd, UINT msg, WPARAM, LPARAM lp)
{
    if (msg != WM_INITDIALOG)
        return FALSE;
    auto* dialog = reinterpret_cast<Dialog*>(lp);
    if (!dialog || !dialog->SubclassWindow(hwnd))
        return TRUE;
    return dialog->OnInitDialog();
}

Dialog::Dialog(UINT template_id, Wnd* parent) : m_template_id(template_id), m_parent(parent) { }

bool Dialog::Create(Wnd* parent)
{
    if (parent)
        m_parent = parent;
    HWND hwnd = CreateDialogParamA(vl::current_resource_handle(), MAKEINTRESOURCEA(m_template_id),
                                   m_parent ? m_parent->GetSafeHwnd() : nullptr, afx_dialog_proc, LPARAM(this));
    return hwnd != nullptr;
}

INT_PTR Dialog::DoModal()
{
    HWND parent = m_parent ? m_parent->GetSafeHwnd() : GetActiveWindow();
    HWND hwnd = CreateDialogParamA(vl::current_resource_handle(), MAKEINTRESOURCEA(m_template_id), parent,
                                   afx_dialog_proc, LPARAM(this));
    if (!hwnd)
        return -1;
    // Each message is offered to the objects from its target window up to the
    // dialog, as pre-translation, before the dialog manager sees it.
    return vl::run_modal_loop(hwnd, [hwnd](MSG& m) {
        for (HWND h = m.hwnd; h; h = ::GetParent(h)) {
            // A control with no bound object is passed over and the walk goes on to its parent.
            if (Wnd* w = Wnd::FromHandle(h))
                if (w->PreTranslateMessage(&m))
                    return true;
            // Tested after the offer, so the dialog itself is asked too, but for a message to one
            // of its controls the walk never climbs on to the dialog's owner.
            if (h == hwnd)
                break;
        }
        return false;
    });
}

BOOL Dialog::UpdateData(BOOL save)
{
    DataExchange dx(this, save != FALSE);
    DoDataExchange(&dx);
    return TRUE;
}

BOOL Dialog::OnInitDialog()
{
    // Loads the fields into the controls. They exist by now and the handle is already attached, so
    // DoDataExchange can look them up by id.
    UpdateData(FALSE);
    return TRUE;
}

void Dialog::OnOK()
{
    // The fields are filled from the controls before EndDialog, while the controls can still be
    // read.
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

void Dialog::DoDataExchange(DataExchange*) { }

BOOL Dialog::OnCommand(WPARAM wp, LPARAM)
{
    // The low word is the command id; the dialog manager also sends IDOK for Enter and IDCANCEL
    // for Esc. FALSE makes WindowProc pass other commands to Default.
    switch (LOWORD(wp)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

BOOL Dialog::PreTranslateMessage(MSG*) { return FALSE; }

bool ddx_control(DataExchange* dx, int id, Wnd& control)
{
    if (!dx || !dx->dialog())
        return false;
    // The exchange runs again for each load and save, so a control bound by an earlier pass counts
    // as success; Attach would refuse to bind it twice.
    if (control.GetSafeHwnd())
        return true;
    return control.SubclassDlgItem(id, dx->dialog());
}

bool ddx_text(DataExchange* dx, int id, std::string& value)
{
    if (!dx || !dx->dialog())
        return false;
    HWND item = dx->dialog()->GetDlgItem(id);
    if (!item)
        return false;
    if (dx->saving()) {
        // The buffer needs room for the terminator, which is then cut off: for "abc" n is 3, the
        // buffer 4 bytes and the final size 3.
        int n = GetWindowTextLengthA(item);
        std::string text(size_t(n) + 1, '\0');
        int got = GetWindowTextA(item, text.data(), n + 1);
        text.resize(size_t(got > 0 ? got : 0));
        value = text;
    } else {
        SetWindowTextA(item, value.c_str());
    }
    return true;
}

} // namespace vl::afx
