// The status window's display side: it applies what the presenter decided
// to the controls and the detail panel, blinks the consumable warning and
// serves the poll cycle (StatusMonitor) as its view.
#include <cstring>

#include "core/CommLibrary.h"
#include "core/Registry.h"
#include "core/StatusClass.h"
#include "core/StatusCode.h"
#include "core/ResourceIds.h"
#include "window/StatusWindow.h"

using namespace lang_id;

namespace {

// Applies a monitor's decisions to the status window's controls. A DisplayState passes through
// ApplyDisplay to the buttons, the status text, the animation, the help topic and the sounds,
// while a DetailPanel drives the gauges, labels and consumable warning. m_status_string remembers
// the text last put into the control, so ShowStatusLine and ApplyDisplay must both keep it
// current. A timer id of zero means that the timer is not running, and the start and stop code
// relies on that.
constexpr const char* kServiceCallKey = "software\\VALTO\\WCH3\\WCHData";

} // namespace

// ---- The monitor's view ----

void StatusWindow::StopPollTimer()
{
    if (m_poll_timer) {
        KillTimer(m_poll_timer);
        m_poll_timer = 0;
    }
}

// The period is a whole number of kPollMs units, at least one: ticks 0 or -2 gives one unit, ticks
// 3 gives three. Setting a timer under the same window and id replaces the running one, so no stop
// is needed first.
void StatusWindow::StartPollTimer(int ticks)
{
    m_poll_ticks = ticks > 1 ? ticks : 1;
    m_poll_timer = SetTimer(kPollTimer, kPollMs * UINT(m_poll_ticks));
}

bool StatusWindow::ConfirmAction()
{
    return MessageBoxA(m_hwnd, LoadResourceString(IDS_OTHER_COMPUTERS_JOB).c_str(),
               LoadResourceString(IDS_MESSAGE_CAPTION).c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION)
        != IDCANCEL;
}

// Takes the same path as the Cancel button, so the shut-down in OnCancel has run by the time this
// returns.
void StatusWindow::EndAsCancelled() { OnCancel(); }

void StatusWindow::Close() { SendMessage(WM_CLOSE); }

// Stores the shown text in m_status_string as well, so that a later ApplyDisplay with the same
// text leaves the control alone.
void StatusWindow::ShowStatusLine(const StatusLine& line)
{
    SetAnimationState(line.animation_state);
    m_status_text.Load(line.status_text);
    m_status_string = m_status_text.Text();
    SetItemText(IDC_STATUSTEXT, m_status_string);
    SetHelpTopic(line.help_topic);
}

void StatusWindow::EnableCloseItem(bool enable)
{
    // The status window is its thread's main window: a box or dialog open
    // over it must not take the greyed Close item.
    HWND owner = m_hwnd ? m_hwnd : GetActiveWindow();
    if (HMENU menu = GetSystemMenu(owner, FALSE))
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

void StatusWindow::OfferOkOnly()
{
    for (int id : { IDC_RESUME, IDC_CANCEL_JOB, IDC_CONTINUE })
        ShowItem(id, false);
    // OK is shown and enabled before it gets the focus, because a disabled window cannot take it
    // and the focus may still be on one of the buttons just hidden.
    ShowItem(IDOK, true);
    EnableItem(IDOK, true);
    EnableCloseItem(true);
    MakeDefault(IDOK);
    ::SetFocus(GetDlgItem(IDOK));
}

void StatusWindow::ApplyButtons(const DisplayState& d)
{
    if (!d.actions_offered) {
        OfferOkOnly();
        return;
    }
    ShowItem(IDOK, false);
    EnableCloseItem(false);
    ShowItem(IDC_RESUME, true);
    ShowItem(IDC_CANCEL_JOB, true);
    SetItemText(IDC_CANCEL_JOB, LoadResourceString(IDS_CANCEL_JOB));
    SetItemText(IDC_RESUME, LoadResourceString(d.resume_text));
    ShowItem(IDC_CONTINUE, d.continue_text != 0);
    if (d.continue_text)
        SetItemText(IDC_CONTINUE, LoadResourceString(d.continue_text));
    MakeDefault(d.default_button);
    ::SetFocus(GetDlgItem(d.default_button));
    // Resume and OK lose the default look unless they are the default. With Cancel as default both
    // are restyled; with Resume as default only OK is. The cast gives the braced list a single
    // element type.
    for (int id : { int(IDC_RESUME), IDOK })
        if (id != d.default_button)
            if (HWND h = GetDlgItem(id))
                ::SendMessageA(h, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
}

void StatusWindow::ApplyDisplay(const DisplayState& d, bool printing)
{
    ApplyButtons(d);

    bool found = m_status_text.Load(d.status_text);
    if (!IsUsableStatusText(found, m_status_text.Text()))
        m_status_text.Load(IDS_UNKNOWN_STATUS);
    std::string text = m_status_text.Text();
    if (d.status_text_takes_host) {
        // One byte more than the field and zero-filled, so the copy is terminated even when the
        // host name takes up the whole field.
        char host[status_reply::host_name_size + 1] = {};
        std::memcpy(host, m_monitor->m_record.HostName(), status_reply::host_name_size);
        text = FormatWithOneString(text, host);
        m_status_text.SetText(text);
    }
    if (text != m_status_string) {
        m_status_string = text;
        SetItemText(IDC_STATUSTEXT, text);
    }

    SetAnimationState(d.animation_state);
    SetHelpTopic(d.help_topic);

    // The category and its sound flag are looked up only while a job
    // prints; otherwise the notifier forgets the last category.
    int32_t category = -1, item = 0, sound = 0, flag = 0;
    bool sounding = printing && m_sounds;
    if (sounding) {
        ClassifyStatus(d.code, &category, &item);
        ReadNotifyFlags(m_local_name.c_str(), m_network_name.c_str(), item, &sound, &flag, m_model_name.c_str());
    }
    m_sound_notifier.OnStatusDisplay(m_sounds.get(), sounding, category, sound != 0);
}

void StatusWindow::SetAnimationState(int state)
{
    m_animation_state = state;
    AnimationFrames frames = FramesOfState(state);
    // A state without frames is still recorded, but the animation keeps the frames it has.
    if (frames.count && m_animation.GetSafeHwnd())
        m_animation.SetFrames(frames.count, frames.numbers);
}

void StatusWindow::SetHelpTopic(int topic)
{
    m_help_topic = topic;
    m_troubleshooting.PrepareTroubleshooting(topic);
}

// ---- The detail panel ----

void StatusWindow::ApplyDetailPanel(const DetailPanel& panel)
{
    using Mode = DetailPanel::Mode;
    if (panel.mode == Mode::kUnchanged)
        return;
    if (panel.mode != Mode::kShown) {
        for (int id : { IDC_PAPER_GROUP, IDC_CASSETTE1_LABEL, IDC_CASSETTE1_LEVEL_LABEL, IDC_CASSETTE1_NAME,
                 IDC_CASSETTE2_LABEL, IDC_CASSETTE2_NAME, IDC_CONSUMABLE_GROUP, IDC_CONSUMABLE_LABEL, IDC_LIGHT_LABEL })
            EnableItem(id, false);
        for (int id : { IDC_CASSETTE1_GAUGE, IDC_CASSETTE2_GAUGE, IDC_CONSUMABLE_GAUGE, IDC_LIGHT })
            ShowItem(id, false);
        // Only a cleared panel ends the blinking and takes the job buttons away; any other mode
        // that gets here leaves the blink timer as it is.
        if (panel.mode == Mode::kCleared) {
            StopBlinking();
            // StopBlinking returns early when no timer runs, so the warning is shown here
            // explicitly.
            ShowItem(IDC_CONSUMABLE_BLINK, true);
            ShowItem(IDC_RESUME, false);
            ShowItem(IDC_CANCEL_JOB, false);
        }
        return;
    }

    EnableItem(IDC_PAPER_GROUP, true);
    EnableItem(IDC_CASSETTE1_LABEL, true);
    SetItemText(IDC_CASSETTE1_NAME, LoadResourceString(panel.cassette1.name_text));
    ShowItem(IDC_CASSETTE1_GAUGE, true);
    EnableItem(IDC_CASSETTE1_NAME, true);
    EnableItem(IDC_CASSETTE1_LEVEL_LABEL, true);
    if (m_cassette1_gauge.GetSafeHwnd()) {
        m_cassette1_gauge.SetBarColor(RGB(0, 255, 0), TRUE);
        m_cassette1_gauge.SetValue(panel.cassette1.level, TRUE);
    }

    EnableItem(IDC_CASSETTE2_LABEL, panel.cassette2.shown);
    EnableItem(IDC_CASSETTE2_NAME, panel.cassette2.shown);
    ShowItem(IDC_CASSETTE2_GAUGE, panel.cassette2.shown);
    if (panel.cassette2.shown) {
        SetItemText(IDC_CASSETTE2_NAME, LoadResourceString(panel.cassette2.name_text));
        if (m_cassette2_gauge.GetSafeHwnd()) {
            m_cassette2_gauge.SetBarColor(RGB(0, 255, 0), TRUE);
            m_cassette2_gauge.SetValue(panel.cassette2.level, TRUE);
        }
    }

    EnableItem(IDC_CONSUMABLE_GROUP, true);
    if (panel.consumable.shown && m_consumable_gauge.GetSafeHwnd())
        m_consumable_gauge.SetValue(panel.consumable.level, TRUE);
    ShowItem(IDC_CONSUMABLE_GAUGE, panel.consumable.shown);
    EnableItem(IDC_CONSUMABLE_LABEL, panel.consumable.shown);
    ShowItem(IDC_CONSUMABLE_GROUP, true);

    m_blink_enable = panel.consumable_blinks ? 1 : 0;
    if (m_blink_enable && !m_blink_timer)
        m_blink_timer = SetTimer(kBlinkTimer, kBlinkMs);
    else if (!m_blink_enable)
        StopBlinking();

    if (panel.light != DetailPanel::Light::kUntouched) {
        bool shown = panel.light == DetailPanel::Light::kShown;
        ShowItem(IDC_LIGHT, shown);
        EnableItem(IDC_LIGHT_LABEL, shown);
        // The conditional applies to the whole of shown && handle, so the bar is fetched only for
        // a visible light with a bound window; null skips the update.
        if (LevelBar* bar = shown && m_light.GetSafeHwnd() ? m_light.GetBar(0) : nullptr) {
            bar->SetBarColor(panel.light_near_end ? RGB(255, 0, 0) : RGB(0, 255, 0));
            m_light.Redraw(TRUE);
            bar->SetValue(panel.light_level);
            m_light.Redraw(TRUE);
        }
    }

    if (panel.keep_printing)
        SetItemText(IDC_KEEP_PRINTING, LoadResourceString(IDS_KEEP_PRINTING));
    ShowItem(IDC_KEEP_PRINTING, panel.keep_printing);
}

void StatusWindow::StopBlinking()
{
    if (!m_blink_timer)
        return;
    KillTimer(m_blink_timer);
    m_blink_timer = 0;
    ShowItem(IDC_CONSUMABLE_BLINK, true);
}

// Each tick shows the warning first and then decides whether to hide it. From phase 0 with
// blinking enabled it is hidden and the phase becomes 1; the next tick shows it and returns to
// phase 0.
void StatusWindow::BlinkTick()
{
    ShowItem(IDC_CONSUMABLE_BLINK, true);
    if (m_blink_phase) {
        m_blink_phase = 0;
        return;
    }
    if (m_blink_enable)
        ShowItem(IDC_CONSUMABLE_BLINK, false);
    m_blink_phase = 1;
}

// ---- Command 91 ----

void StatusWindow::ShowServiceCallText()
{
    // The text is looked up under the printer's name, with an empty default, so a printer without
    // an entry opens no box.
    Registry key(HKEY_CURRENT_USER, kServiceCallKey, false, KEY_READ);
    std::string text = key.ReadText(PrinterName().c_str(), "", 257);
    if (!text.empty())
        MessageBoxA(m_hwnd, text.c_str(), "Service Call Error!", MB_ICONINFORMATION | MB_OK);
}
