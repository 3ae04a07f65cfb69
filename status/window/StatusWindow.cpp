// The status window: its controls, start-up, the compact and full forms,
// placement of the compact popup, system commands, pre-translation and
// shut-down. What it shows is decided in monitor/ and applied to the
// controls by its view (StatusView.cpp).
#include "window/StatusWindow.h"

#include "core/CommLibrary.h"
#include "core/ModuleState.h"
#include "core/PrinterStore.h"
#include "core/Profile.h"
#include "core/Registry.h"
#include "core/ResourceIds.h"
#include "core/WindowTable.h"
#include "services/Language.h"
#include "vl/core.h"
#include "vl/gdi.h"
#include "vl/memory.h"
#include "vl/module.h"
#include "vl/resource.h"
#include "window/DialogItems.h"
#include "window/VersionDialog.h"

using namespace lang_id;

namespace {

// Runs the status window from start_status_window to its end. Run records the printer's names and
// finds its keys, then opens the dialog; OnInitDialog makes the help, the recovery, the view and
// the monitor in that order, since the later ones refer to the earlier. From then on timer,
// notification and button messages go to the monitor, which answers through the view. The window
// itself handles the compact form, its saved position and the closing rules. OK, Cancel and Close
// share shut_down, which must come before the base class ends the dialog.
constexpr const char* kServiceCallKey = "software\\VALTO\\WCH3\\WCHData";

// Gives null when the resource is missing, cannot be loaded or cannot be locked. The caller owns a
// bitmap that is returned.
HBITMAP load_resource_bitmap(HMODULE module, UINT id)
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

void register_control_classes()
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
std::string printing_mapping_name(const std::string& printer)
{
    std::string name = "V_WCHS_" + printer;
    // The prefix has seven characters, so the scan starts at the printer name: \\srv\prn becomes
    // V_WCHS_//srv/prn. A double-byte character may have the code of a backslash as its second
    // byte, which is why that byte is skipped and not replaced.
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

StatusWindow::~StatusWindow() = default;

// To be called before Run. The library handle and the communication object are kept without
// ownership, so the caller must keep both alive until the window is gone.
void StatusWindow::start_with(HMODULE resource_library, CommLibrary* comm, bool compact)
{
    m_resource_library = resource_library;
    m_comm = comm;
    m_compact = compact ? 1 : 0;
}

INT_PTR StatusWindow::Run(
    const char* local_name, const char* network_name, const char* model_name, const char* profile_path, int)
{
    m_local_name = local_name ? local_name : "";
    m_network_name = network_name ? network_name : "";
    m_model_name = model_name ? model_name : "";
    m_profile_file = profile_path ? profile_path : "";
    // 1 marks a printer known by its network name only; the key lookup and the live port get the
    // same value.
    m_name_kind = m_local_name.empty() ? 1 : 0;

    // A failed lookup leaves an empty key, which place_compact_form and OnMove take as having no
    // place to store the position.
    if (FindPrinterKey(printer_name().c_str(), m_name_kind, m_printer_key, sizeof m_printer_key) != 0)
        m_printer_key[0] = 0;

    // The driver key comes from the printer the window shows: the local
    // printer, or the network printer when the window has no local name.
    CommonKey = BuildCommonKey(printer_name().c_str());
    if (CommonKey.empty()) {
        MessageBoxA(nullptr, load_resource_string(IDS_NO_DRIVER_KEY).c_str(),
            load_resource_string(IDS_MESSAGE_CAPTION).c_str(), MB_ICONEXCLAMATION | MB_OK);
        return 2;
    }
    m_mapping_name = printing_mapping_name(printer_name());
    // The classes must exist before DoModal, because creating a dialog fails if its template names
    // an unregistered class.
    register_control_classes();
    return DoModal();
}

// Needs m_recovery and m_view, which it dereferences, and m_comm from start_with. The port gets
// the address of m_hwnd and not its value, and it is made first because the monitor is constructed
// from it.
void StatusWindow::start_polling(const DetailLimits& limits, bool debug)
{
    LivePort::Printer printer;
    printer.local_name = m_local_name;
    printer.network_name = m_network_name;
    printer.name_kind = m_name_kind;
    printer.model_name = m_model_name;
    printer.key_path = m_printer_key;
    printer.mapping_name = m_mapping_name;
    m_port = std::make_unique<LivePort>(printer, m_comm, *m_recovery, &m_hwnd);

    StatusMonitor::Settings settings;
    settings.compact = m_compact != 0;
    settings.debug = debug;
    settings.model_name = m_model_name;
    settings.limits = limits;
    m_monitor = std::make_unique<StatusMonitor>(*m_port, *m_view, std::move(settings));
}

// Can be taken before OnInitDialog has made the view, recovery and monitor: their fields then keep
// the defaults of Snapshot.
StatusWindow::Snapshot StatusWindow::snapshot() const
{
    Snapshot out;
    out.compact = m_compact;
    out.details_focus = m_details_focus;
    out.name_kind = m_name_kind;
    out.printer_key = m_printer_key;
    out.mapping_name = m_mapping_name;
    out.full_rect = m_full_rect;
    if (m_view) {
        out.poll_timer = m_view->poll_timer();
        out.blink_timer = m_view->blink_timer();
        out.animation_state = m_view->animation_state();
        out.help_topic = m_view->help_topic();
        out.blink_enable = m_view->blink_enable();
    }
    if (m_recovery)
        out.recovery_state = m_recovery->state();
    out.cassette1_level = m_cassette1_gauge.m_value;
    out.cassette2_level = m_cassette2_gauge.m_value;
    out.consumable_level = m_consumable_gauge.m_value;
    if (const LevelBar* bar = m_light.get_bar(0)) {
        out.light_bar = true;
        out.light_level = bar->m_value;
        out.light_color = bar->m_bar_color;
    }
    if (m_monitor)
        out.monitor = m_monitor->snapshot();
    return out;
}

void StatusWindow::DoDataExchange(vl::afx::DataExchange* dx)
{
    using vl::afx::ddx_control;
    ddx_control(dx, IDOK, m_ok);
    ddx_control(dx, IDC_TROUBLE, m_help);
    ddx_control(dx, IDC_RESUME, m_resume);
    ddx_control(dx, IDC_CONTINUE, m_continue);
    ddx_control(dx, IDC_CANCEL_JOB, m_cancel_job);
    ddx_control(dx, IDC_DETAILS, m_details);
    ddx_control(dx, IDC_ANIMATION, m_animation);
    ddx_control(dx, IDC_STATUSTEXT, m_status_edit);
    ddx_control(dx, IDC_TROUBLE_NOTE, m_help_static);
    vl::afx::ddx_text(dx, IDC_STATUSTEXT, m_status_string);
    ddx_control(dx, IDC_SPARE, m_unused216);
    ddx_control(dx, IDC_PAPER_GROUP, m_paper_group);
    ddx_control(dx, IDC_CASSETTE1_LABEL, m_cassette1_label);
    ddx_control(dx, IDC_CASSETTE1_LEVEL_LABEL, m_cassette1_label2);
    ddx_control(dx, IDC_CASSETTE2_LABEL, m_cassette2_label);
    ddx_control(dx, IDC_CASSETTE1_NAME, m_cassette1_name);
    ddx_control(dx, IDC_CASSETTE2_NAME, m_cassette2_name);
    ddx_control(dx, IDC_CASSETTE1_GAUGE, m_cassette1_gauge);
    ddx_control(dx, IDC_CASSETTE2_GAUGE, m_cassette2_gauge);
    ddx_control(dx, IDC_CONSUMABLE_GROUP, m_consumable_group);
    ddx_control(dx, IDC_CONSUMABLE_LABEL, m_consumable_label);
    ddx_control(dx, IDC_CONSUMABLE_GAUGE, m_consumable_gauge);
    ddx_control(dx, IDC_CONSUMABLE_BLINK, m_consumable_blink);
    ddx_control(dx, IDC_LIGHT_LABEL, m_light_label);
    ddx_control(dx, IDC_LIGHT, m_light);
    ddx_control(dx, IDC_KEEP_PRINTING, m_keep_printing);
}

BOOL StatusWindow::OnInitDialog()
{
    Dialog::OnInitDialog();
    AttachWindow(m_local_name.c_str(), m_network_name.c_str(), m_hwnd, 1);
    HMODULE resources = vl::current_resource_handle();
    m_accelerators.reset(LoadAcceleratorsA(resources, MAKEINTRESOURCEA(kAccelerators)));

    const char* profile = m_profile_file.c_str();
    const char* section = m_model_name.c_str();
    // Any result but 0 from ReadProfileInt selects the fallback: without entries the limits are 3,
    // 0 and 0, and debug is off.
    auto read_int = [&](const char* key, int fallback) {
        int32_t value = 0;
        return ReadProfileInt(profile, section, key, &value) == 0 ? int(value) : fallback;
    };
    DetailLimits limits;
    limits.max_caset = read_int("MaxCaset", 3);
    limits.max_light = read_int("MaxLight", 0);
    limits.light_near_end = read_int("LightNearEnd", 0);
    const bool debug = read_int("Debug", 0) != 0;
    std::string bmpdll;
    if (ReadProfileString(profile, section, "BMPDLL", bmpdll) == 0 && !bmpdll.empty()) {
        m_bitmap_library.reset(LoadLibraryA(bmpdll.c_str()));
        if (m_bitmap_library)
            m_animation.SetBitmapLibrary(m_bitmap_library.get());
    }

    TroubleshootingHost help;
    help.window = m_hwnd;
    help.profile_path = m_profile_file;
    help.profile_section = m_model_name;
    help.html_help = Troubleshooting::html_help_registered();
    m_html_help_flag = help.html_help ? 1 : 0;
    m_troubleshooting = std::make_unique<Troubleshooting>(std::move(help));
    m_recovery = std::make_unique<Recovery>(RecoveryHost { m_hwnd, printer_name(), m_comm });

    StatusView::Parts view;
    view.dialog = m_hwnd;
    view.animation = &m_animation;
    view.cassette1_gauge = &m_cassette1_gauge;
    view.cassette2_gauge = &m_cassette2_gauge;
    view.consumable_gauge = &m_consumable_gauge;
    view.light = &m_light;
    view.troubleshooting = m_troubleshooting.get();
    view.sounds = std::make_unique<SoundList>(section);
    // The view takes a null list as having no sounds, so an unusable one is dropped here.
    if (!view.sounds->IsUsable())
        view.sounds.reset();
    view.local_name = m_local_name;
    view.network_name = m_network_name;
    view.model_name = m_model_name;
    m_view = std::make_unique<StatusView>(std::move(view));
    start_polling(limits, debug);

    if (HMENU menu = GetSystemMenu(m_hwnd, FALSE)) {
        std::string item = load_resource_string(IDS_VERSION_ITEM);
        if (!item.empty()) {
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuA(menu, MF_STRING, kVersionCommand, item.c_str());
        }
    }

    if (HICON icon = LoadIconA(resources, MAKEINTRESOURCEA(kIcon))) {
        SendMessage(WM_SETICON, ICON_SMALL, LPARAM(icon));
        SendMessage(WM_SETICON, ICON_BIG, LPARAM(icon));
    }
    SetWindowText((load_resource_string(IDS_WINDOW_TITLE) + " : " + printer_name()).c_str());

    m_animation.SetDrawSize(100, 85);
    m_view->show_status_line(present_start_up());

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
        m_light_bitmap.reset(load_resource_bitmap(resources, kLightBitmap));
        // The bitmap remains owned by m_light_bitmap, as the control does not take it over. Pixels
        // of RGB(255, 0, 255) are where the bar shows through.
        if (m_light_bitmap)
            m_light.SetImage(m_light_bitmap.as<HBITMAP>(), 60, 15, RGB(255, 0, 255));
        // This becomes bar 0, the index by which the view and snapshot look it up.
        LevelBar* bar = m_light.AddBar(std::make_unique<LevelBar>(0));
        bar->set_rect(6, 5, 58, 9);
        bar->SetBackgroundColor(RGB(255, 255, 255));
        m_light.Redraw(TRUE);
        bar->SetBarColor(RGB(0, 255, 0));
    }

    // A limit of 0 also results from a missing MaxLight entry, so the light is hidden by default;
    // the second cassette is not, because MaxCaset falls back to 3.
    if (limits.max_light == 0) {
        show_item(IDC_LIGHT_LABEL, false);
        show_item(IDC_LIGHT, false);
    }
    if (limits.max_caset == 0) {
        show_item(IDC_CASSETTE2_LABEL, false);
        show_item(IDC_CASSETTE2_NAME, false);
        show_item(IDC_CASSETTE2_GAUGE, false);
    }

    if (m_compact) {
        m_details.SetCaption(IDS_DETAILS);
        m_details.SetArrow(13, 7, 7);
        m_monitor->ShowStartUpStatus();
        place_compact_form();
    } else {
        show_item(IDC_DETAILS, false);
    }

    if (m_help.GetSafeHwnd())
        m_help.SetButtonStyle(BS_DEFPUSHBUTTON);
    for (int id : { IDC_TROUBLE, IDC_RESUME, IDC_CONTINUE, IDC_CANCEL_JOB, IDC_KEEP_PRINTING })
        show_item(id, false);

    m_monitor->start(IdlePollInterval);
    m_view->start_first_poll();
    return TRUE;
}

// Hides the details, keeps the full rectangle and shrinks the window to end just under the details
// button, at the stored position unless that lies off the screen. Without an open printer key it
// returns with the window at full height and m_popup_placed unset, so OnMove stores nothing.
void StatusWindow::place_compact_form()
{
    for (int id : { IDC_PAPER_GROUP, IDC_CASSETTE1_LABEL, IDC_CASSETTE1_LEVEL_LABEL, IDC_CASSETTE1_NAME,
             IDC_CASSETTE1_GAUGE, IDC_CASSETTE2_LABEL, IDC_CASSETTE2_NAME, IDC_CASSETTE2_GAUGE, IDC_CONSUMABLE_GROUP,
             IDC_CONSUMABLE_LABEL, IDC_CONSUMABLE_GAUGE, IDC_CONSUMABLE_BLINK, IDC_LIGHT_LABEL, IDC_LIGHT })
        show_item(id, false);

    // The full rectangle is kept first: without the printer key the window
    // stays full-size, and expanding must still give it back that size.
    RECT window;
    GetWindowRect(&window);
    m_full_rect = window;

    Registry key(HKEY_CURRENT_USER, m_printer_key, false, KEY_ALL_ACCESS);
    if (!m_printer_key[0] || !key.is_open())
        return;
    int stored_x = key.ReadDword("PopupPOSX", int32_t(kPopupDefault));
    int stored_y = key.ReadDword("PopupPOSY", int32_t(kPopupDefault));

    int screen_width = GetSystemMetrics(SM_CXSCREEN);
    int screen_height = GetSystemMetrics(SM_CYSCREEN);
    int width = window.right - window.left;
    int height = window.bottom - window.top;

    int compact_height = height;
    if (HWND details = GetDlgItem(IDC_DETAILS)) {
        RECT r;
        ::GetWindowRect(details, &r);
        // With the window's top at 100 and the button's bottom at 250 the height is 160, which
        // leaves 10 below the button. Both are screen coordinates, so the title bar is included.
        compact_height = r.bottom - window.top + 10;
    }

    bool replaced = false;
    int x = stored_x;
    // 64-bit sums: a stored value near the limits must not overflow.
    if (stored_x > screen_width || int64_t(stored_x) + width < 0) {
        // With a width of 400 and a screen of 1024, a stored -300 is kept because -300 + 400 is
        // not negative, while -500 gives -100 and is replaced by (1024 - 400) / 2 = 312.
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
    // Set only after SetWindowPos, whose WM_MOVE would otherwise make OnMove write the position
    // while it is still being set.
    m_popup_placed = 1;
}

// Stores the position only for a placed compact popup with a printer key. The window rectangle is
// read again because x and y give the client area, not the frame that place_compact_form
// positions.
void StatusWindow::OnMove(int x, int y)
{
    Dialog::OnMove(x, y);
    if (!m_popup_placed || !m_compact || !m_printer_key[0])
        return;
    Registry key(HKEY_CURRENT_USER, m_printer_key, false, KEY_ALL_ACCESS);
    if (!key.is_open())
        return;
    RECT r;
    GetWindowRect(&r);
    key.WriteDword("PopupPOSX", uint32_t(r.left));
    key.WriteDword("PopupPOSY", uint32_t(r.top));
}

// Reached through the details button and through OnOK while that button has the focus. The focus
// flag is cleared first so that the next OK is not taken for the details button again.
void StatusWindow::expand()
{
    m_details_focus = 0;
    if (m_monitor)
        m_monitor->expand();
    if (!m_compact)
        return;
    // Cleared before the window moves, so that OnMove does not store the full window's position as
    // that of the popup.
    m_compact = 0;
    SetWindowPos(nullptr, m_full_rect.left, m_full_rect.top, m_full_rect.right - m_full_rect.left,
        m_full_rect.bottom - m_full_rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    show_item(IDC_DETAILS, false);
    dialog_items::make_default(m_hwnd, IDOK);
    for (int id : { IDC_PAPER_GROUP, IDC_CASSETTE1_LABEL, IDC_CASSETTE1_LEVEL_LABEL, IDC_CASSETTE1_NAME,
             IDC_CASSETTE1_GAUGE, IDC_CASSETTE2_LABEL, IDC_CASSETTE2_NAME, IDC_CONSUMABLE_GROUP, IDC_CONSUMABLE_LABEL,
             IDC_CONSUMABLE_GAUGE, IDC_CONSUMABLE_BLINK, IDC_LIGHT_LABEL, IDC_LIGHT })
        show_item(id, true);
    // The gauge stays hidden until the detail panel decides whether there is a second cassette.
    show_item(IDC_CASSETTE2_GAUGE, false);
    m_monitor->show_detail_panel(false);
}

// The timers are stopped before the channels close, so that no later tick polls through closed
// ones. The null checks allow for closing before OnInitDialog has made the view and monitor, and a
// repeated call finds the sounds gone and the timer ids zero.
void StatusWindow::shut_down()
{
    if (m_view)
        m_view->stop_sounds();
    if (m_animation.GetSafeHwnd())
        m_animation.Stop();
    if (m_view)
        m_view->stop_timers();
    if (m_monitor)
        m_monitor->close_channels();
}

void StatusWindow::OnOK()
{
    // The owner-drawn details button cannot carry the default style, so Enter on it can arrive as
    // OK; the flag turns that into an expansion.
    if (m_details_focus) {
        expand();
        return;
    }
    shut_down();
    Dialog::OnOK();
}

void StatusWindow::OnCancel()
{
    shut_down();
    Dialog::OnCancel();
}

void StatusWindow::OnClose()
{
    shut_down();
    Dialog::OnClose();
}

// IsWindowVisible also looks at the parents, so a button in a hidden window does not count as
// offered.
bool StatusWindow::action_offered() const
{
    for (int id : { IDC_RESUME, IDC_CANCEL_JOB, IDC_CONTINUE })
        if (HWND h = GetDlgItem(id); h && ::IsWindowVisible(h))
            return true;
    return false;
}

BOOL StatusWindow::PreTranslateMessage(MSG* msg)
{
    if (m_accelerators && TranslateAcceleratorA(m_hwnd, m_accelerators.get(), msg))
        return TRUE;
    // Swallowed while actions are offered, so Esc cannot cancel the dialog in place of an explicit
    // choice.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && action_offered())
        return TRUE;
    return Dialog::PreTranslateMessage(msg);
}

void StatusWindow::OnSysCommand(UINT id, LPARAM lp)
{
    // The system uses the low four bits of the command id itself, so they are masked off before
    // comparing.
    if ((id & 0xFFF0) == (kVersionCommand & 0xFFF0)) {
        VersionDialog dialog(this);
        dialog.DoModal();
        return;
    }
    // The high bit of GetKeyState means that the key is down, which tells Alt+F4 from other ways
    // of closing; only the former is held back here.
    if ((id & 0xFFF0) == SC_CLOSE && (GetKeyState(VK_F4) & 0x8000) && action_offered())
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
    // An owner-drawn button is redrawn when its focus changes, so its item state keeps the flag
    // current.
    if (dis && dis->CtlType == ODT_BUTTON && dis->CtlID == UINT(IDC_DETAILS))
        m_details_focus = (dis->itemState & ODS_FOCUS) ? 1 : 0;
    Dialog::OnDrawItem(id, dis);
}

LRESULT StatusWindow::WindowProc(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    // The poll cycle starts with the dialog: a message before it is stray.
    case kStatusMessage:
        if (m_monitor)
            m_monitor->on_status_notification(int32_t(lp));
        return 0;
    case kDataMessage:
        if (m_monitor)
            m_monitor->on_data_notification(int32_t(lp));
        return 0;
    case Recovery::kRecoveryReplyMessage:
        if (m_recovery && m_monitor) {
            m_recovery->OnRecoveryReply(wp, lp);
            m_monitor->on_recovery_answered();
        }
        return 0;
    }
    return Dialog::WindowProc(msg, wp, lp);
}

BOOL StatusWindow::OnCommand(WPARAM wp, LPARAM lp)
{
    switch (LOWORD(wp)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDC_DETAILS:
        expand();
        return TRUE;
    case IDC_TROUBLE:
        if (m_troubleshooting)
            m_troubleshooting->on_help_button();
        return TRUE;
    case IDC_RESUME:
    case IDC_CANCEL_JOB:
    case IDC_KEEP_PRINTING:
    case IDC_CONTINUE:
        if (m_monitor)
            m_monitor->on_action_button(LOWORD(wp));
        return TRUE;
    case kShowServiceCall:
        show_service_call_text();
        return TRUE;
    }
    return Dialog::OnCommand(wp, lp);
}

// A WM_TIMER message can still be queued after its timer was killed; polling() or blinking() is
// then false and the message goes to the base class. The monitor is told how many periods the tick
// stands for.
void StatusWindow::OnTimer(UINT_PTR id)
{
    if (id == kPollTimer && m_view && m_view->polling() && m_monitor)
        m_monitor->tick(m_view->poll_ticks());
    else if (id == kBlinkTimer && m_view && m_view->blinking())
        m_view->blink_tick();
    else
        Dialog::OnTimer(id);
}

void StatusWindow::show_item(int id, bool show) { dialog_items::show(m_hwnd, id, show); }

void StatusWindow::show_service_call_text()
{
    Registry key(HKEY_CURRENT_USER, kServiceCallKey, false, KEY_READ);
    std::string text = key.ReadText(printer_name().c_str(), "", 257);
    if (!text.empty())
        MessageBoxA(m_hwnd, text.c_str(), "Service Call Error!", MB_ICONINFORMATION | MB_OK);
}

// Returns 1 when the communication library is not ready or the resource library cannot be loaded,
// and 0 once the window has been run, whatever Run returned.
int start_status_window(int compact, const char* local_name, const char* network_name, const char* model_name,
    const char* profile_path, const char* resource_library)
{
    auto comm = std::make_unique<CommLibrary>();
    if (!comm->IsReady())
        return 1;
    vl::OwnedLibrary library(LoadLibraryA(resource_library ? resource_library : ""));
    if (!library)
        return 1;
    HMODULE previous = vl::current_resource_handle();
    vl::set_current_resource_handle(library.get());
    {
        auto window = std::make_unique<StatusWindow>();
        window->start_with(library.get(), comm.get(), compact != 0);
        window->Run(local_name, network_name, model_name, profile_path, 0);
    }
    // The window has gone; nothing may look up resources in the library
    // after it is freed.
    vl::set_current_resource_handle(previous);
    return 0;
}
