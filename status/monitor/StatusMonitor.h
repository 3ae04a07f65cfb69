// The poll cycle of the status window: when it looks at the printer, where
// the status comes from (the printer store while a job prints, the printer's
// status channel while idle, the debug key in debug mode), the channels it
// opens, the commands it sends and what it asks the window to show.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/StatusReply.h"
#include "monitor/MonitorPort.h"

class StatusMonitor {
public:
    static constexpr int kNoCode = -1;

    // What the window tells the monitor at start-up.
    struct Settings {
        bool compact = false;
        bool debug = false;
        std::string model_name;
        DetailLimits limits;
    };

    // Everything the monitor keeps; snapshot() hands out a copy.
    struct State {
        Settings settings;
        int idle_interval = 10; // ticks between idle queries

        // ---- Poll state ----
        int tick_countdown = 0;
        bool busy = false;
        bool stopped_for_recovery = false;
        bool no_new_data = false;
        bool close_request = false;
        bool printing = false;
        bool identity_confirmed = false;
        uint32_t status_type = 0;
        uint16_t status_flags = 0;
        int32_t status_channel = 0;
        uint32_t data_type = 0;
        int32_t data_channel = 0;
        uint8_t reply[status_reply::size] = {};
        StatusRecord record;
        std::vector<uint8_t> service_call; // the last service-call block

        // ---- Display state carried from tick to tick ----
        int displayed_code = 0;
        int acknowledged = kNoCode;
        bool hold = false;
    };

    StatusMonitor(MonitorPort& port, MonitorView& view, Settings settings)
        : m_port(port)
        , m_view(view)
    {
        m_state.settings = std::move(settings);
    }

    State snapshot() const { return m_state; }

    // The first tick comes after the first timer period.
    void start(int idle_interval);
    // The poll timer fired after `elapsed` ticks (the view times the whole
    // countdown with one timer, see start_poll_timer).
    void tick(int elapsed = 1);
    // The recovery tool answered: polling goes on when it had stopped.
    void on_recovery_answered();
    // The library's notifications (the channel they name).
    void on_status_notification(int32_t channel);
    void on_data_notification(int32_t channel);
    // The compact form's status before the first tick.
    void ShowStartUpStatus();
    // Buttons 380 to 383.
    void on_action_button(int id);
    // The window took its full form: the compact form and its hold end.
    void expand();
    // The detail panel for the record; forced: the cleared panel.
    void show_detail_panel(bool force);
    // Cancels and closes the open channels.
    void close_channels();

    // Returns 1 when something was shown or is pending, 0 otherwise.
    int ReadAndShowStatus(bool printing);
    void ShowStatus(int result, int code);

private:
    int check_printing();
    int OpenChannels();
    int read_reply(bool printing, bool& valid_copy);
    void decode_copy();
    void apply_withheld_rule();
    void apply_service_call(const DisplayState& display);
    void Action(int display_code, int command);
    // A failed query: 0 when the window was ended, else 1.
    int on_query_failed();

    MonitorPort& m_port;
    MonitorView& m_view;
    State m_state;
};
