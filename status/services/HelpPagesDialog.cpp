// The help pages dialog: reads the page table in place from the locked
// resource and shows one page at a time.
#include "services/HelpPagesDialog.h"

#include <cstdio>
#include <vector>

#include "vl/module.h"
#include "vl/resource.h"
#include "vl/winstyles.h"

// Walks the user through pages whose text, pictures and button states come from one resource.
// OnInitDialog reads the table, attaches the animation control and shows page 0; after that the
// previous and next buttons go through show_page, which sets the controls from the page's record.
// The table points into the resource library's bytes, so that library must stay loaded while pages
// are shown.
HelpPagesDialog::HelpPagesDialog(HRSRC resource, HMODULE bitmap_library)
    : Dialog(kTemplate)
    , m_module(vl::current_resource_handle())
    , m_resource(resource)
    , m_bitmap_library(bitmap_library)
{
}

HelpPagesDialog::Page HelpPagesDialog::page_at(int index) const { return m_table.page_at(index); }

BOOL HelpPagesDialog::OnInitDialog()
{
    m_current = 0;
    HGLOBAL loaded = m_resource ? LoadResource(m_module, m_resource) : nullptr;
    const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    size_t size = data ? SizeofResource(m_module, m_resource) : 0;
    // A resource that failed to load arrives here as null with size 0, which read refuses.
    if (!m_table.read(data, size)) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    m_page_count = m_table.page_count;
    m_title = m_table.title;
    if (m_page_count == 0) {
        // Nothing to show.
        EndDialog(IDCANCEL);
        return TRUE;
    }

    // The control needs its window before show_page runs, since SetFrames starts the timer only
    // when there is one.
    m_animation.SubclassDlgItem(kAnimation, this);
    m_animation.SetDrawSize(kFrameWidth, kFrameHeight);
    m_animation.SetBitmapLibrary(m_bitmap_library);
    SetWindowText(m_title.c_str());
    HWND focus_before = ::GetFocus();
    show_page(0);
    // TRUE lets the dialog manager give the focus, unless the page moved it.
    return ::GetFocus() == focus_before ? TRUE : FALSE;
}

void HelpPagesDialog::show_page(int p)
{
    if (p < 0 || p >= m_page_count)
        return;
    m_current = p;
    Page page = page_at(p);

    char text[4096] = {};
    LoadStringA(m_module, page.text, text, sizeof text);
    ::SetDlgItemTextA(m_hwnd, kPageText, text);
    char counter[32];
    std::snprintf(counter, sizeof counter, "%d/%d", p + 1, m_page_count);
    ::SetDlgItemTextA(m_hwnd, kCounter, counter);

    if (page.frames > 0) {
        std::vector<int> frames(page.frames);
        // Frames are consecutive bitmap numbers: a first bitmap of 300 with 3 frames gives 300,
        // 301, 302. SetFrames makes its own copy, so this list may end with the block.
        for (size_t k = 0; k < frames.size(); ++k)
            frames[k] = page.first_bitmap + int(k);
        m_animation.SetFrames(int(frames.size()), frames.data());
        m_animation.ShowWindow(SW_SHOW);
    } else {
        m_animation.Stop();
        m_animation.ShowWindow(SW_HIDE);
    }

    HWND previous = GetDlgItem(kPrevious);
    HWND next = GetDlgItem(kNext);
    HWND close = GetDlgItem(IDOK);
    // Previous is handled before Next so that the later focus change wins: a page with only
    // kFlagClose moves the focus to Next and then on to Close.
    if (page.flags & kFlagPrevious) {
        ::EnableWindow(previous, TRUE);
    } else {
        ::EnableWindow(previous, FALSE);
        ::SendMessageA(previous, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        ::SendMessageA(next, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        ::SetFocus(next);
    }
    if (page.flags & kFlagNext) {
        ::EnableWindow(next, TRUE);
    } else {
        ::EnableWindow(next, FALSE);
        ::SendMessageA(next, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        ::SendMessageA(close, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        ::SetFocus(close);
    }
    ::EnableWindow(close, (page.flags & kFlagClose) ? TRUE : FALSE);
}

BOOL HelpPagesDialog::OnCommand(WPARAM wp, LPARAM lp)
{
    switch (LOWORD(wp)) {
    case kNext:
        // No bound check is needed here, because show_page ignores a page outside the table.
        show_page(m_current + 1);
        return TRUE;
    case kPrevious:
        show_page(m_current - 1);
        return TRUE;
    default:
        return Dialog::OnCommand(wp, lp);
    }
}
