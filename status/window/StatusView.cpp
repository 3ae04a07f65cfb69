// StatusView: the status window's display side, as the poll cycle's view.
#include "window/StatusView.h"

#include <utility>

#include "core/ResourceIds.h"
#include "core/StatusClass.h"
#include "monitor/Present.h"
#include "services/ResourceText.h"
#include "vl/window.h"
#include "vl/winstyles.h"
#include "window/DialogItems.h"

using namespace lang_id;

// Turns the poll cycle's decisions into calls on the dialog's controls, timers and sounds. The
// constructor takes over the parts, of which only the sound list is owned; the window handle and
// the control pointers must outlive the view, and the gauges and the light must be set before a
// panel is shown. start_first_poll sets the first timer, after which the monitor chooses the
// period through start_poll_timer. apply_display and show_status_line share m_status_string as the
// record of what the text control holds. At shut-down stop_sounds and stop_timers release what is
// still active.
StatusView::StatusView(Parts parts)
    : m_parts(std::move(parts))
{
}

// Uses the poll timer's id with a period of 500 ms but counts as one tick, so a tick handler
// reading poll_ticks gets 1 for this short first period.
void StatusView::start_first_poll()
{
    m_poll_ticks = 1;
    m_poll_timer = SetTimer(m_parts.dialog, kPollTimer, kPollFirstMs, nullptr);
}

void StatusView::stop_sounds()
{
    // Playback is stopped before the list is freed. The null pointer left behind makes later calls
    // of apply_display silent and a second call do nothing.
    if (m_parts.sounds) {
        StopAllSounds();
        m_parts.sounds.reset();
    }
}

// Kills the blink timer directly and not through stop_blinking, so no control is touched during
// shut-down.
void StatusView::stop_timers()
{
    stop_poll_timer();
    if (m_blink_timer) {
        KillTimer(m_parts.dialog, m_blink_timer);
        m_blink_timer = 0;
    }
}

// ---- The monitor's view ----

void StatusView::stop_poll_timer()
{
    // Only a non-zero id is killed. Zeroing it also makes polling() false, by which the window
    // discards a WM_TIMER message that was already queued, since KillTimer does not remove those.
    if (m_poll_timer) {
        KillTimer(m_parts.dialog, m_poll_timer);
        m_poll_timer = 0;
    }
}

void StatusView::start_poll_timer(int ticks)
{
    // A request below one tick counts as one: 0 gives 1000 ms and 3 gives 3000 ms. SetTimer
    // replaces a running timer with the same window and id.
    m_poll_ticks = ticks > 1 ? ticks : 1;
    m_poll_timer = SetTimer(m_parts.dialog, kPollTimer, kPollMs * UINT(m_poll_ticks), nullptr);
}

// The box is modal but runs its own message loop, so timer and notification messages still reach
// the dialog while it is open.
bool StatusView::confirm_action()
{
    return MessageBoxA(m_parts.dialog, load_resource_string(IDS_OTHER_COMPUTERS_JOB).c_str(),
               load_resource_string(IDS_MESSAGE_CAPTION).c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION)
        != IDCANCEL;
}

// As Cancel does: the dialog's own Cancel runs its shut-down.
void StatusView::end_as_cancelled() { SendMessageA(m_parts.dialog, WM_COMMAND, IDCANCEL, 0); }

// Sent and not posted: the window's OnClose, with its shut-down, has finished when this returns,
// so the timers are already dead for the caller.
void StatusView::close() { SendMessageA(m_parts.dialog, WM_CLOSE, 0, 0); }

void StatusView::show_status_line(const StatusLine& line)
{
    set_animation_state(line.animation_state);
    m_status_text.Load(line.status_text);
    m_status_string = m_status_text.Text();
    dialog_items::set_text(m_parts.dialog, IDC_STATUSTEXT, m_status_string);
    set_help_topic(line.help_topic);
}

void StatusView::enable_close_item(bool enable)
{
    // The status window is its thread's main window: a box or dialog open
    // over it must not take the greyed Close item.
    HWND owner = m_parts.dialog ? m_parts.dialog : GetActiveWindow();
    // SC_CLOSE is a command id and not a position, hence MF_BYCOMMAND.
    if (HMENU menu = GetSystemMenu(owner, FALSE))
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

void StatusView::offer_ok_only()
{
    for (int id : { IDC_RESUME, IDC_CANCEL_JOB, IDC_CONTINUE })
        dialog_items::show(m_parts.dialog, id, false);
    dialog_items::show(m_parts.dialog, IDOK, true);
    dialog_items::enable(m_parts.dialog, IDOK, true);
    enable_close_item(true);
    dialog_items::make_default(m_parts.dialog, IDOK);
    ::SetFocus(GetDlgItem(m_parts.dialog, IDOK));
}

// Without offered actions only OK remains. Otherwise OK is hidden and the Close item greyed, so
// that the user answers with one of the action buttons.
void StatusView::apply_buttons(const DisplayState& d)
{
    if (!d.actions_offered) {
        offer_ok_only();
        return;
    }
    dialog_items::show(m_parts.dialog, IDOK, false);
    enable_close_item(false);
    dialog_items::show(m_parts.dialog, IDC_RESUME, true);
    dialog_items::show(m_parts.dialog, IDC_CANCEL_JOB, true);
    dialog_items::set_text(m_parts.dialog, IDC_CANCEL_JOB, load_resource_string(IDS_CANCEL_JOB));
    dialog_items::set_text(m_parts.dialog, IDC_RESUME, load_resource_string(d.resume_text));
    // A zero text id means that there is no Continue action: the button is hidden and its text
    // left alone.
    dialog_items::show(m_parts.dialog, IDC_CONTINUE, d.continue_text != 0);
    if (d.continue_text)
        dialog_items::set_text(m_parts.dialog, IDC_CONTINUE, load_resource_string(d.continue_text));
    dialog_items::make_default(m_parts.dialog, d.default_button);
    ::SetFocus(GetDlgItem(m_parts.dialog, d.default_button));
    for (int id : { int(IDC_RESUME), IDOK })
        if (id != d.default_button)
            if (HWND h = GetDlgItem(m_parts.dialog, id))
                ::SendMessageA(h, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
}

void StatusView::apply_display(const DisplayState& d, bool printing)
{
    apply_buttons(d);

    // A text that cannot be loaded or is not usable is replaced by the unknown-status text before
    // the host name is inserted.
    bool found = m_status_text.Load(d.status_text);
    if (!is_usable_status_text(found, m_status_text.Text()))
        m_status_text.Load(IDS_UNKNOWN_STATUS);
    std::string text = m_status_text.Text();
    if (d.status_text_takes_host) {
        text = format_with_one_string(text, d.host_name.c_str());
        m_status_text.SetText(text);
    }
    if (text != m_status_string) {
        m_status_string = text;
        dialog_items::set_text(m_parts.dialog, IDC_STATUSTEXT, text);
    }

    set_animation_state(d.animation_state);
    set_help_topic(d.help_topic);

    // The category and its sound flag are looked up only while a job
    // prints; otherwise the notifier forgets the last category.
    int32_t category = -1, item = 0, sound = 0, flag = 0;
    bool sounding = printing && m_parts.sounds;
    if (sounding) {
        // ClassifyStatus sets item, which selects the flags read next, so the two calls must stay
        // in this order.
        ClassifyStatus(d.code, &category, &item);
        ReadNotifyFlags(
            m_parts.local_name.c_str(), m_parts.network_name.c_str(), item, &sound, &flag, m_parts.model_name.c_str());
    }
    m_sound_notifier.on_status_display(m_parts.sounds.get(), sounding, category, sound != 0);
}

void StatusView::set_animation_state(int state)
{
    m_animation_state = state;
    AnimationFrames frames = frames_of_state(state);
    // The pointer may be null and the control unbound; a state without frames leaves the running
    // animation as it is.
    if (frames.count && m_parts.animation && m_parts.animation->GetSafeHwnd())
        m_parts.animation->SetFrames(frames.count, frames.numbers);
}

void StatusView::set_help_topic(int topic)
{
    m_help_topic = topic;
    if (m_parts.troubleshooting)
        m_parts.troubleshooting->PrepareTroubleshooting(topic);
}

// ---- The detail panel ----

void StatusView::apply_detail_panel(const DetailPanel& panel)
{
    using Mode = DetailPanel::Mode;
    if (panel.mode == Mode::kUnchanged)
        return;
    if (panel.mode != Mode::kShown) {
        for (int id : { IDC_PAPER_GROUP, IDC_CASSETTE1_LABEL, IDC_CASSETTE1_LEVEL_LABEL, IDC_CASSETTE1_NAME,
                 IDC_CASSETTE2_LABEL, IDC_CASSETTE2_NAME, IDC_CONSUMABLE_GROUP, IDC_CONSUMABLE_LABEL, IDC_LIGHT_LABEL })
            dialog_items::enable(m_parts.dialog, id, false);
        for (int id : { IDC_CASSETTE1_GAUGE, IDC_CASSETTE2_GAUGE, IDC_CONSUMABLE_GAUGE, IDC_LIGHT })
            dialog_items::show(m_parts.dialog, id, false);
        if (panel.mode == Mode::kCleared) {
            stop_blinking();
            dialog_items::show(m_parts.dialog, IDC_CONSUMABLE_BLINK, true);
            dialog_items::show(m_parts.dialog, IDC_RESUME, false);
            dialog_items::show(m_parts.dialog, IDC_CANCEL_JOB, false);
        }
        return;
    }

    dialog_items::enable(m_parts.dialog, IDC_PAPER_GROUP, true);
    dialog_items::enable(m_parts.dialog, IDC_CASSETTE1_LABEL, true);
    dialog_items::set_text(m_parts.dialog, IDC_CASSETTE1_NAME, load_resource_string(panel.cassette1.name_text));
    dialog_items::show(m_parts.dialog, IDC_CASSETTE1_GAUGE, true);
    dialog_items::enable(m_parts.dialog, IDC_CASSETTE1_NAME, true);
    dialog_items::enable(m_parts.dialog, IDC_CASSETTE1_LEVEL_LABEL, true);
    if (m_parts.cassette1_gauge->GetSafeHwnd()) {
        m_parts.cassette1_gauge->SetBarColor(RGB(0, 255, 0), TRUE);
        m_parts.cassette1_gauge->SetValue(panel.cassette1.level, TRUE);
    }

    dialog_items::enable(m_parts.dialog, IDC_CASSETTE2_LABEL, panel.cassette2.shown);
    dialog_items::enable(m_parts.dialog, IDC_CASSETTE2_NAME, panel.cassette2.shown);
    dialog_items::show(m_parts.dialog, IDC_CASSETTE2_GAUGE, panel.cassette2.shown);
    if (panel.cassette2.shown) {
        dialog_items::set_text(m_parts.dialog, IDC_CASSETTE2_NAME, load_resource_string(panel.cassette2.name_text));
        if (m_parts.cassette2_gauge->GetSafeHwnd()) {
            m_parts.cassette2_gauge->SetBarColor(RGB(0, 255, 0), TRUE);
            m_parts.cassette2_gauge->SetValue(panel.cassette2.level, TRUE);
        }
    }

    dialog_items::enable(m_parts.dialog, IDC_CONSUMABLE_GROUP, true);
    if (panel.consumable.shown && m_parts.consumable_gauge->GetSafeHwnd())
        m_parts.consumable_gauge->SetValue(panel.consumable.level, TRUE);
    dialog_items::show(m_parts.dialog, IDC_CONSUMABLE_GAUGE, panel.consumable.shown);
    dialog_items::enable(m_parts.dialog, IDC_CONSUMABLE_LABEL, panel.consumable.shown);
    dialog_items::show(m_parts.dialog, IDC_CONSUMABLE_GROUP, true);

    // Repeated updates leave a running blink timer alone, since setting it again would restart its
    // 500 ms period.
    m_blink_enable = panel.consumable_blinks ? 1 : 0;
    if (m_blink_enable && !m_blink_timer)
        m_blink_timer = SetTimer(m_parts.dialog, kBlinkTimer, kBlinkMs, nullptr);
    else if (!m_blink_enable)
        stop_blinking();

    if (panel.light != DetailPanel::Light::kUntouched) {
        bool shown = panel.light == DetailPanel::Light::kShown;
        dialog_items::show(m_parts.dialog, IDC_LIGHT, shown);
        dialog_items::enable(m_parts.dialog, IDC_LIGHT_LABEL, shown);
        if (LevelBar* bar = shown && m_parts.light->GetSafeHwnd() ? m_parts.light->get_bar(0) : nullptr) {
            bar->SetBarColor(panel.light_near_end ? RGB(255, 0, 0) : RGB(0, 255, 0));
            m_parts.light->Redraw(TRUE);
            bar->SetValue(panel.light_level);
            m_parts.light->Redraw(TRUE);
        }
    }

    if (panel.keep_printing)
        dialog_items::set_text(m_parts.dialog, IDC_KEEP_PRINTING, load_resource_string(IDS_KEEP_PRINTING));
    dialog_items::show(m_parts.dialog, IDC_KEEP_PRINTING, panel.keep_printing);
}

// Shows the warning after killing the timer because the last tick may have left it hidden.
// m_blink_phase is kept, so blinking that starts again may begin with a tick that only shows.
void StatusView::stop_blinking()
{
    if (!m_blink_timer)
        return;
    KillTimer(m_parts.dialog, m_blink_timer);
    m_blink_timer = 0;
    dialog_items::show(m_parts.dialog, IDC_CONSUMABLE_BLINK, true);
}

// With blinking enabled and the phase at 0, the ticks at 500, 1000 and 1500 ms hide, show and hide
// the warning, so a full cycle takes one second.
void StatusView::blink_tick()
{
    dialog_items::show(m_parts.dialog, IDC_CONSUMABLE_BLINK, true);
    if (m_blink_phase) {
        m_blink_phase = 0;
        return;
    }
    if (m_blink_enable)
        dialog_items::show(m_parts.dialog, IDC_CONSUMABLE_BLINK, false);
    m_blink_phase = 1;
}
