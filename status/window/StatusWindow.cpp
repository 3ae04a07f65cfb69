// The status window: its controls, start-up, the compact and full forms,
// placement of the compact popup, system commands, pre-translation and
// shut-down. The polling and display cycle is in StatusPolling.cpp.
#include "window/StatusWindow.h"

#include "core/CommLibrary.h"
#include "core/ModuleState.h"
#include "core/PrinterStore.h"
#include "core/Profile.h"
#include "core/Registry.h"
#include "core/WindowTable.h"
#include "services/Language.h"
#include "vl/core.h"
#include "vl/gdi.h"
#include "vl/memory.h"
#include "vl/module.h"
#include "vl/resource.h"
#include "window/VersionDialog.h"

namespace {

HBITMAP LoadResourceBitmap(HMODULE module, UINT id)
{
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), RT_BITMAP);
    if (!found)
        return nullptr;
    HGLOBAL data = LoadResource(module, found);
    const void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes)
        return nullptr;
    return vl::decode_dib(bytes, SizeofResource(module, found));
}

} // namespace

void RegisterControlClasses()
{
    // The templates may name the window's own control kinds as classes; they
    // are plain windows until the dialog binds their objects.
    for (const char* name : { "BMP256Ctrl", "LevelGauge", "LevelImageCtrl", "OwnerDrawButton" }) {
        WNDCLASSA wc {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = vl_this_module();
        wc.lpszClassName = name;
        RegisterClassA(&wc); // already registered: nothing to do
    }
}

// "V_WCHS_" and the printer name with every "\" replaced by "/".
std::string PrintingMappingName(const std::string& printer)
{
    std::string name = "V_WCHS_" + printer;
    for (size_t i = 7; i < name.size(); ++i) {
        if (vl::is_lead_byte(uint8_t(name[i]))) // the byte after a lead byte is never a separator
            ++i;
        else if (name[i] == '\\')
            name[i] = '/';
    }
    return name;
}

StatusWindow::StatusWindow()
    : Dialog(kTemplate)
{
}

StatusWindow::~StatusWindow()
{
    delete m_sounds;
    if (m_service_call)
        LocalFree(m_service_call);
    if (m_accelerators)
        DestroyAcceleratorTable(m_accelerators);
    if (m_bitmap_library)
        FreeLibrary(m_bitmap_library);
}

INT_PTR StatusWindow::Run(
    const char* local_name, const char* network_name, const char* model_name, const char* profile_path, int)
{
    m_local_name = local_name ? local_name : "";
    m_network_name = network_name ? network_name : "";
    m_model_name = model_name ? model_name : "";
    m_profile_file = profile_path ? profile_path : "";
    m_name_kind = m_local_name.empty() ? 1 : 0;

    if (FindPrinterKey(PrinterName().c_str(), m_name_kind, m_printer_key, sizeof m_printer_key) != 0)
        m_printer_key[0] = 0;

    // The driver key comes from the printer the window shows: the local
    // printer, or the network printer when the window has no local name.
    CommonKey = BuildCommonKey(PrinterName().c_str());
    if (CommonKey.empty()) {
        MessageBoxA(
            nullptr, LoadResourceString(1223).c_str(), LoadResourceString(1236).c_str(), MB_ICONEXCLAMATION | MB_OK);
        return 2;
    }
    m_mapping_name = PrintingMappingName(PrinterName());
    RegisterControlClasses();
    return DoModal();
}

void StatusWindow::DoDataExchange(vl::afx::DataExchange* dx)
{
    using vl::afx::ddx_control;
    ddx_control(dx, kOk, m_ok);
    ddx_control(dx, kHelp, m_help);
    ddx_control(dx, kAction380, m_action380);
    ddx_control(dx, kAction383, m_action383);
    ddx_control(dx, kAction381, m_action381);
    ddx_control(dx, kDetails, m_details);
    ddx_control(dx, kAnimation, m_animation);
    ddx_control(dx, kStatusText, m_status_edit);
    ddx_control(dx, kHelpStatic, m_help_static);
    vl::afx::ddx_text(dx, kStatusText, m_status_string);
    ddx_control(dx, kUnused216, m_unused216);
    ddx_control(dx, kPaperGroup, m_paper_group);
    ddx_control(dx, kCassette1Label, m_cassette1_label);
    ddx_control(dx, kCassette1Label2, m_cassette1_label2);
    ddx_control(dx, kCassette2Label, m_cassette2_label);
    ddx_control(dx, kCassette1Name, m_cassette1_name);
    ddx_control(dx, kCassette2Name, m_cassette2_name);
    ddx_control(dx, kCassette1Gauge, m_cassette1_gauge);
    ddx_control(dx, kCassette2Gauge, m_cassette2_gauge);
    ddx_control(dx, kConsumableGroup, m_consumable_group);
    ddx_control(dx, kConsumableLabel, m_consumable_label);
    ddx_control(dx, kConsumableGauge, m_consumable_gauge);
    ddx_control(dx, kConsumableBlink, m_consumable_blink);
    ddx_control(dx, kLightLabel, m_light_label);
    ddx_control(dx, kLight, m_light);
    ddx_control(dx, kAction382, m_action382);
}

BOOL StatusWindow::OnInitDialog()
{
    Dialog::OnInitDialog();
    AttachWindow(m_local_name.c_str(), m_network_name.c_str(), m_hwnd, 1);
    HMODULE resources = vl::current_resource_handle();
    m_accelerators = LoadAcceleratorsA(resources, MAKEINTRESOURCEA(kAccelerators));

    const char* profile = m_profile_file.c_str();
    const char* section = m_model_name.c_str();
    auto read_int = [&](const char* key, int fallback) {
        int32_t value = 0;
        return ReadProfileInt(profile, section, key, &value) == 0 ? int(value) : fallback;
    };
    m_max_caset = read_int("MaxCaset", 3);
    m_max_light = read_int("MaxLight", 0);
    m_light_near_end = read_int("LightNearEnd", 0);
    m_debug = read_int("Debug", 0);
    std::string bmpdll;
    if (ReadProfileString(profile, section, "BMPDLL", bmpdll) == 0 && !bmpdll.empty()) {
        m_bitmap_library = LoadLibraryA(bmpdll.c_str());
        if (m_bitmap_library)
            m_animation.SetBitmapLibrary(m_bitmap_library);
    }
    m_profile_path = m_profile_file;
    m_profile_section = m_model_name;

    m_html_help = HtmlHelpRegistered();
    m_html_help_flag = m_html_help ? 1 : 0;

    m_sounds = new SoundList(section);
    if (!m_sounds->IsUsable()) {
        delete m_sounds;
        m_sounds = nullptr;
    }

    if (HMENU menu = GetSystemMenu(m_hwnd, FALSE)) {
        std::string item = LoadResourceString(1131);
        if (!item.empty()) {
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuA(menu, MF_STRING, kVersionCommand, item.c_str());
        }
    }

    if (HICON icon = LoadIconA(resources, MAKEINTRESOURCEA(kIcon))) {
        SendMessage(WM_SETICON, ICON_SMALL, LPARAM(icon));
        SendMessage(WM_SETICON, ICON_BIG, LPARAM(icon));
    }
    SetWindowText((LoadResourceString(1100) + " : " + PrinterName()).c_str());

    m_animation.SetDrawSize(100, 85);
    SetAnimationState(1);
    m_status_text.Load(2001);
    m_status_string = m_status_text.Text();
    SetItemText(kStatusText, m_status_string);
    SetHelpTopic(0);

    if (m_consumable_gauge.GetSafeHwnd()) {
        m_consumable_gauge.SetOrientation(0, FALSE);
        m_consumable_gauge.SetBackgroundColor(RGB(128, 128, 128), FALSE);
        m_consumable_gauge.SetBarColor(RGB(0, 0, 0), FALSE);
    }
    for (LevelGauge* gauge : { &m_cassette1_gauge, &m_cassette2_gauge })
        if (gauge->GetSafeHwnd()) {
            gauge->SetOrientation(0, FALSE);
            gauge->SetBackgroundColor(RGB(255, 255, 255), FALSE);
        }

    if (m_light.GetSafeHwnd()) {
        m_light_bitmap.reset(LoadResourceBitmap(resources, kLightBitmap));
        if (m_light_bitmap)
            m_light.SetImage(m_light_bitmap.as<HBITMAP>(), 60, 15, RGB(255, 0, 255));
        auto* bar = new LevelBar(0);
        bar->SetRect(6, 5, 58, 9);
        m_light.AddBar(bar);
        bar->SetBackgroundColor(RGB(255, 255, 255));
        m_light.Redraw(TRUE);
        bar->SetBarColor(RGB(0, 255, 0));
    }

    if (m_max_light == 0) {
        ShowItem(kLightLabel, false);
        ShowItem(kLight, false);
    }
    if (m_max_caset == 0) {
        ShowItem(kCassette2Label, false);
        ShowItem(kCassette2Name, false);
        ShowItem(kCassette2Gauge, false);
    }

    if (m_compact) {
        m_details.SetCaption(1130);
        m_details.SetArrow(13, 7, 7);
        ShowStartUpStatus();
        PlaceCompactForm();
    } else {
        ShowItem(kDetails, false);
    }

    if (m_help.GetSafeHwnd())
        m_help.SetButtonStyle(BS_DEFPUSHBUTTON);
    for (int id : { kHelp, kAction380, kAction383, kAction381, kAction382 })
        ShowItem(id, false);

    m_idle_interval = IdlePollInterval;
    m_tick_countdown = 1;
    m_poll_timer = SetTimer(kPollTimer, kPollFirstMs);
    return TRUE;
}

void StatusWindow::PlaceCompactForm()
{
    for (int id : { kPaperGroup, kCassette1Label, kCassette1Label2, kCassette1Name, kCassette1Gauge, kCassette2Label,
             kCassette2Name, kCassette2Gauge, kConsumableGroup, kConsumableLabel, kConsumableGauge, kConsumableBlink,
             kLightLabel, kLight })
        ShowItem(id, false);

    // The full rectangle is kept first: without the printer key the window
    // stays full-size, and expanding must still give it back that size.
    RECT window;
    GetWindowRect(&window);
    m_full_rect = window;

    Registry key(HKEY_CURRENT_USER, m_printer_key, false, KEY_ALL_ACCESS);
    if (!m_printer_key[0] || !key.IsOpen())
        return;
    int stored_x = key.ReadDword("PopupPOSX", int32_t(kPopupDefault));
    int stored_y = key.ReadDword("PopupPOSY", int32_t(kPopupDefault));

    int screen_width = GetSystemMetrics(SM_CXSCREEN);
    int screen_height = GetSystemMetrics(SM_CYSCREEN);
    int width = window.right - window.left;
    int height = window.bottom - window.top;

    int compact_height = height;
    if (HWND details = GetDlgItem(kDetails)) {
        RECT r;
        ::GetWindowRect(details, &r);
        compact_height = r.bottom - window.top + 10;
    }

    bool replaced = false;
    int x = stored_x;
    // 64-bit sums: a stored value near the limits must not overflow.
    if (stored_x > screen_width || int64_t(stored_x) + width < 0) {
        x = (screen_width - width) / 2;
        replaced = true;
    }
    int y = stored_y;
    if (stored_y > screen_height || int64_t(stored_y) + compact_height < 0) {
        y = (screen_height - height) / 2;
        replaced = true;
    }
    SetWindowPos(nullptr, x, y, width, compact_height, SWP_NOZORDER);
    if (replaced) {
        key.WriteDword("PopupPOSX", uint32_t(x));
        key.WriteDword("PopupPOSY", uint32_t(y));
    }
    m_popup_placed = 1;
}

void StatusWindow::OnMove(int x, int y)
{
    Dialog::OnMove(x, y);
    if (!m_popup_placed || !m_compact || !m_printer_key[0])
        return;
    Registry key(HKEY_CURRENT_USER, m_printer_key, false, KEY_ALL_ACCESS);
    if (!key.IsOpen())
        return;
    RECT r;
    GetWindowRect(&r);
    key.WriteDword("PopupPOSX", uint32_t(r.left));
    key.WriteDword("PopupPOSY", uint32_t(r.top));
}

void StatusWindow::Expand()
{
    m_details_focus = 0;
    m_hold = 0;
    if (!m_compact)
        return;
    m_compact = 0;
    SetWindowPos(nullptr, m_full_rect.left, m_full_rect.top, m_full_rect.right - m_full_rect.left,
        m_full_rect.bottom - m_full_rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowItem(kDetails, false);
    MakeDefault(kOk);
    for (int id : { kPaperGroup, kCassette1Label, kCassette1Label2, kCassette1Name, kCassette1Gauge, kCassette2Label,
             kCassette2Name, kConsumableGroup, kConsumableLabel, kConsumableGauge, kConsumableBlink, kLightLabel,
             kLight })
        ShowItem(id, true);
    ShowItem(kCassette2Gauge, false);
    RefreshDetailPanel(0);
}

void StatusWindow::ShutDown()
{
    if (m_sounds) {
        StopAllSounds();
        delete m_sounds;
        m_sounds = nullptr;
    }
    if (m_animation.GetSafeHwnd())
        m_animation.Stop();
    if (m_poll_timer) {
        KillTimer(m_poll_timer);
        m_poll_timer = 0;
    }
    if (m_blink_timer) {
        KillTimer(m_blink_timer);
        m_blink_timer = 0;
    }
    for (int32_t* channel : { &m_status_channel, &m_data_channel }) {
        if (*channel && m_comm && m_comm->IsReady()) {
            m_comm->LKReceiveCancel(*channel);
            m_comm->LKCloseChannel(*channel);
        }
        *channel = 0;
    }
    if (m_service_call) {
        LocalFree(m_service_call);
        m_service_call = nullptr;
    }
}

void StatusWindow::OnOK()
{
    if (m_details_focus) {
        Expand();
        return;
    }
    ShutDown();
    Dialog::OnOK();
}

void StatusWindow::OnCancel()
{
    ShutDown();
    Dialog::OnCancel();
}

void StatusWindow::OnClose()
{
    ShutDown();
    Dialog::OnClose();
}

bool StatusWindow::ActionOffered() const
{
    for (int id : { kAction380, kAction381, kAction383 })
        if (HWND h = GetDlgItem(id); h && ::IsWindowVisible(h))
            return true;
    return false;
}

BOOL StatusWindow::PreTranslateMessage(MSG* msg)
{
    if (m_accelerators && TranslateAcceleratorA(m_hwnd, m_accelerators, msg))
        return TRUE;
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && ActionOffered())
        return TRUE;
    return Dialog::PreTranslateMessage(msg);
}

void StatusWindow::OnSysCommand(UINT id, LPARAM lp)
{
    if ((id & 0xFFF0) == (kVersionCommand & 0xFFF0)) {
        VersionDialog dialog(this);
        dialog.DoModal();
        return;
    }
    if ((id & 0xFFF0) == SC_CLOSE && (GetKeyState(VK_F4) & 0x8000) && ActionOffered())
        return;
    Dialog::OnSysCommand(id, lp);
}

void StatusWindow::OnPaint()
{
    if (m_details_focus && m_ok.GetSafeHwnd())
        m_ok.SetButtonStyle(BS_PUSHBUTTON, TRUE);
    Dialog::OnPaint();
}

void StatusWindow::OnDrawItem(int id, DRAWITEMSTRUCT* dis)
{
    if (dis && dis->CtlType == ODT_BUTTON && dis->CtlID == UINT(kDetails))
        m_details_focus = (dis->itemState & ODS_FOCUS) ? 1 : 0;
    Dialog::OnDrawItem(id, dis);
}

LRESULT StatusWindow::WindowProc(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case kStatusMessage:
        return OnStatusNotification(lp);
    case kDataMessage:
        return OnDataNotification(lp);
    case RecoveryPart::kRecoveryReplyMessage:
        return OnRecoveryReply(wp, lp);
    }
    return Dialog::WindowProc(msg, wp, lp);
}

BOOL StatusWindow::OnCommand(WPARAM wp, LPARAM lp)
{
    switch (LOWORD(wp)) {
    case kOk:
        OnOK();
        return TRUE;
    case kDetails:
        Expand();
        return TRUE;
    case kHelp:
        OnHelpButton();
        return TRUE;
    case kAction380:
    case kAction381:
    case kAction382:
    case kAction383:
        OnActionButton(LOWORD(wp));
        return TRUE;
    case kShowServiceCall:
        ShowServiceCallText();
        return TRUE;
    }
    return Dialog::OnCommand(wp, lp);
}

void StatusWindow::OnTimer(UINT_PTR id)
{
    if (id == kPollTimer && m_poll_timer)
        PollTick();
    else if (id == kBlinkTimer && m_blink_timer)
        BlinkTick();
    else
        Dialog::OnTimer(id);
}

void StatusWindow::ShowItem(int id, bool show)
{
    if (HWND h = GetDlgItem(id))
        ::ShowWindow(h, show ? SW_SHOW : SW_HIDE);
}

void StatusWindow::EnableItem(int id, bool enable)
{
    if (HWND h = GetDlgItem(id))
        ::EnableWindow(h, enable);
}

void StatusWindow::SetItemText(int id, const std::string& text)
{
    if (HWND h = GetDlgItem(id))
        ::SetWindowTextA(h, text.c_str());
}

void StatusWindow::MakeDefault(int id)
{
    if (HWND h = GetDlgItem(id))
        ::SendMessageA(h, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    // DM_SETDEFID has the number of the data notification (WM_USER + 1), so
    // it goes straight to the dialog's default handling, never to the
    // window's own handler of that number.
    ::DefDlgProcA(m_hwnd, DM_SETDEFID, WPARAM(id), 0);
}

int StartStatusWindow(int compact, const char* local_name, const char* network_name, const char* model_name,
    const char* profile_path, const char* resource_library)
{
    auto* window = new StatusWindow;
    auto* comm = new CommLibrary;
    if (!comm->IsReady()) {
        delete window;
        delete comm;
        return 1;
    }
    HMODULE library = LoadLibraryA(resource_library ? resource_library : "");
    if (!library) {
        delete window;
        delete comm;
        return 1;
    }
    HMODULE previous = vl::current_resource_handle();
    vl::set_current_resource_handle(library);
    window->m_resource_library = library;
    window->m_comm = comm;
    window->m_compact = compact ? 1 : 0;
    window->Run(local_name, network_name, model_name, profile_path, 0);
    // The window has gone; nothing may look up resources in the library
    // after it is freed.
    vl::set_current_resource_handle(previous);
    delete window;
    FreeLibrary(library);
    delete comm;
    return 0;
}
