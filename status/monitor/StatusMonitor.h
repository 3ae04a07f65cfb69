// The poll cycle of the status window: when it looks at the printer, where
// the status comes from (the printer store while a job prints, the printer's
// status channel while idle, the debug key in debug mode), the channels it
// opens, the commands it sends and what it asks the window to show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/StatusReply.h"
#include "monitor/MonitorPort.h"

class StatusMonitor {
public:
    static constexpr int kNoCode = -1;

    StatusMonitor(MonitorPort& port, MonitorView& view)
        : m_port(port)
        , m_view(view)
    {
    }

    // ---- Settings, kept from start-up ----
    bool m_compact = false;
    bool m_debug = false;
    std::string m_model_name;
    DetailLimits m_limits;
    int m_idle_interval = 10; // ticks between idle queries

    // ---- Poll state ----
    int m_tick_countdown = 0;
    bool m_busy = false;
    bool m_stopped_for_recovery = false;
    bool m_no_new_data = false;
    bool m_close_request = false;
    bool m_printing = false;
    bool m_identity_confirmed = false;
    uint32_t m_status_type = 0;
    uint16_t m_status_flags = 0;
    int32_t m_status_channel = 0;
    uint32_t m_data_type = 0;
    int32_t m_data_channel = 0;
    uint8_t m_reply[status_reply::size] = {};
    StatusRecord m_record;
    std::vector<uint8_t> m_service_call; // the last service-call block

    // ---- Display state carried from tick to tick ----
    int m_displayed_code = 0;
    int m_acknowledged = kNoCode;
    bool m_hold = false;

    // The first tick comes after the first timer period.
    void Start(int idle_interval);
    // The poll timer fired after `elapsed` ticks (the view times the whole
    // countdown with one timer, see StartPollTimer).
    void Tick(int elapsed = 1);
    // The recovery tool answered: polling goes on when it had stopped.
    void OnRecoveryAnswered();
    // The library's notifications (the channel they name).
    void OnStatusNotification(int32_t channel);
    void OnDataNotification(int32_t channel);
    // The compact form's status before the first tick.
    void ShowStartUpStatus();
    // Buttons 380 to 383.
    void OnActionButton(int id);
    // Expanding to the full form ends the compact hold.
    void ReleaseHold() { m_hold = false; }
    // The detail panel for the record; forced: the cleared panel.
    void ShowDetailPanel(bool force);
    // Cancels and closes the open channels.
    void CloseChannels();

    // Returns 1 when something was shown or is pending, 0 otherwise.
    int ReadAndShowStatus(bool printing);
    void ShowStatus(int result, int code);

private:
    int CheckPrinting();
    int OpenChannels();
    int ReadReply(bool printing, bool& valid_copy);
    void DecodeCopy();
    void ApplyWithheldRule();
    void ApplyServiceCall(const DisplayState& display);
    void Action(int display_code, int command);
    // A failed query: 0 when the window was ended, else 1.
    int OnQueryFailed();

    MonitorPort& m_port;
    MonitorView& m_view;
};
