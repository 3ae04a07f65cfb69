// What the poll cycle of the status window needs from the world, and what it
// asks of the window: two small interfaces, so the cycle runs against an
// in-memory fake in tests and against the library, the registry and the
// window in the product.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/Present.h"

// The printer's side: the printing mapping, the printer store, the
// communication library and its channels, the debug key, the resource texts
// and the recovery of the library. Channel handles are the library's.
class MonitorPort {
public:
    virtual ~MonitorPort() = default;

    // The framework keeps the printing mapping while a job of the printer prints.
    virtual bool printing_mapping_exists() = 0;
    virtual int read_com_status() = 0;
    virtual void write_com_status(int value) = 0;
    // The stored Status value of the printer key: as ReadStoredStatus.
    virtual int read_stored_status(uint8_t* destination, uint32_t* capacity) = 0;
    // The Status value of the printer key for the compact start-up: false
    // when the key cannot be opened (*key_open false) or the value is missing.
    virtual bool read_start_up_status(bool* key_open, std::vector<uint8_t>& value) = 0;
    // The model the printer names in its device identification, or empty.
    virtual std::string read_device_model() = 0;
    // The item flag of a status code's notify item for this printer.
    virtual int item_flag(int code) = 0;

    // The simulated status and service-call number of debug mode.
    virtual bool read_debug_status(std::vector<uint8_t>& value) = 0;
    virtual uint8_t read_debug_service_call() = 0;

    // The channel table's choice: -1 unexpected answer, 0 no usable status
    // channel, 1 chosen (types and flags written; data type 0 when none).
    struct ChannelChoice {
        uint32_t status_type = 0;
        uint16_t status_flags = 0;
        uint32_t data_type = 0;
    };
    virtual int choose_channels(ChannelChoice& choice) = 0;
    virtual bool library_ready() = 0;
    virtual int32_t open_channel(uint32_t type) = 0;
    // Asks the library to notify the window (LKOptionNotifyStatus/Data).
    virtual void notify_window(int32_t channel, int32_t option) = 0;
    virtual void receive_cancel(int32_t channel) = 0;
    virtual void close_channel(int32_t channel) = 0;
    // As FetchStatus and ReceiveData (the block in out).
    virtual int fetch_status(int32_t channel, uint8_t* destination, int32_t* capacity) = 0;
    virtual int receive_data(int32_t channel, std::vector<uint8_t>& out) = 0;
    virtual void send_c1(int32_t channel, int value) = 0;
    virtual void send_keep_printing(int32_t channel) = 0;
    virtual void send_service_call_request(int32_t channel) = 0;

    // A string of the resource library, empty when it is missing.
    virtual std::string load_text(unsigned id) = 0;
    // Writes (or, with null, deletes) the printer's service-call text.
    virtual void store_service_call_text(const std::string* text) = 0;

    // Communication recovery: whether the library may be used at all (false:
    // the window must end), its state, and its one start (which the compact
    // form refuses).
    virtual bool may_use_library() = 0;
    virtual int recovery_state() = 0;
    virtual void start_recovery(bool compact_form) = 0;
};

// The window's side: its timer, its controls, its end.
class MonitorView {
public:
    virtual ~MonitorView() = default;

    virtual void stop_poll_timer() = 0;
    // The next tick comes after `ticks` poll periods: one timer for the whole
    // countdown, so that an idle window sleeps through it instead of waking
    // each period only to count.
    virtual void start_poll_timer(int ticks) = 0;
    // Buttons, status text, animation, help topic and sound.
    virtual void apply_display(const DisplayState& display, bool printing) = 0;
    // A status text, animation and help topic without a status code.
    virtual void show_status_line(const StatusLine& line) = 0;
    virtual void apply_detail_panel(const DetailPanel& panel) = 0;
    // After an action: only OK offered again.
    virtual void offer_ok_only() = 0;
    // Asks before an action on another computer's job; false: cancelled.
    virtual bool confirm_action() = 0;
    // Ends the window as Cancel does, or closes it (WM_CLOSE).
    virtual void end_as_cancelled() = 0;
    virtual void close() = 0;
};
