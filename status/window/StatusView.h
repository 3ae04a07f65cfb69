// StatusView: the status window's display side. It applies what the poll
// cycle and its presenter decided to the dialog's controls and detail panel,
// keeps the poll and blink timers and the sounds, and blinks the consumable
// warning. The dialog makes it once its controls are bound and hands it what
// it drives; the view calls nothing of the dialog back.
#pragma once

#include <memory>
#include <string>

#include "monitor/MonitorPort.h"
#include "services/BMP256Ctrl.h"
#include "services/ResourceText.h"
#include "services/SoundList.h"
#include "services/Troubleshooting.h"
#include "vl/types.h"
#include "window/LevelGauge.h"
#include "window/LevelImageCtrl.h"

class StatusView final : public MonitorView {
public:
    static constexpr UINT_PTR kPollTimer = 8;
    static constexpr UINT_PTR kBlinkTimer = 10;
    static constexpr UINT kPollFirstMs = 500;
    static constexpr UINT kPollMs = 1000;
    static constexpr UINT kBlinkMs = 500;

    // What the view drives: the dialog (its controls by id, its timers and
    // its end), the controls of its own kinds, the troubleshooting help, the
    // sounds (null: none), and the printer whose notifications it reads.
    struct Parts {
        HWND dialog = nullptr;
        BMP256Ctrl* animation = nullptr;
        LevelGauge* cassette1_gauge = nullptr;
        LevelGauge* cassette2_gauge = nullptr;
        LevelGauge* consumable_gauge = nullptr;
        LevelImageCtrl* light = nullptr;
        Troubleshooting* troubleshooting = nullptr;
        std::unique_ptr<SoundList> sounds;
        std::string local_name;
        std::string network_name;
        std::string model_name;
    };

    explicit StatusView(Parts parts);

    // ---- MonitorView ----
    void stop_poll_timer() override;
    void start_poll_timer(int ticks) override;
    void apply_display(const DisplayState& display, bool printing) override;
    void show_status_line(const StatusLine& line) override;
    void apply_detail_panel(const DetailPanel& panel) override;
    void offer_ok_only() override;
    bool confirm_action() override;
    void end_as_cancelled() override;
    void close() override;

    // The first poll, half a period after the dialog starts.
    void start_first_poll();
    // The poll timer runs; the periods its period spans.
    bool polling() const { return m_poll_timer != 0; }
    int poll_ticks() const { return m_poll_ticks; }
    bool blinking() const { return m_blink_timer != 0; }
    // Timer 10: the warning is shown and hidden by turns while it blinks.
    void blink_tick();
    // Shut-down: the sounds stop and go, the timers die.
    void stop_sounds();
    void stop_timers();

    // What a snapshot of the window shows of the view.
    UINT_PTR poll_timer() const { return m_poll_timer; }
    UINT_PTR blink_timer() const { return m_blink_timer; }
    int animation_state() const { return m_animation_state; }
    int help_topic() const { return m_help_topic; }
    int blink_enable() const { return m_blink_enable; }

private:
    void set_animation_state(int state);
    void set_help_topic(int topic);
    void enable_close_item(bool enable);
    void apply_buttons(const DisplayState& display);
    // Ends the consumable warning's blinking and leaves the warning shown.
    void stop_blinking();

    Parts m_parts;
    UINT_PTR m_poll_timer = 0;
    int m_poll_ticks = 1; // poll periods the poll timer's period spans
    int m_help_topic = 0;
    int m_animation_state = 0;
    int m_blink_enable = 0;
    int m_blink_phase = 0;
    UINT_PTR m_blink_timer = 0;
    ResourceText m_status_text;
    std::string m_status_string; // the text control 212 shows
    SoundNotifier m_sound_notifier;
};
