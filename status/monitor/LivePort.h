// The poll cycle's world in the product: the printing mapping, the printer
// store, the communication library, the debug key, the resource library and
// the window's recovery, for one printer.
#pragma once

#include <string>

#include "monitor/MonitorPort.h"
#include "vl/types.h"

class CommLibrary;
class Recovery;

class LivePort final : public MonitorPort {
public:
    struct Printer {
        std::string local_name;
        std::string network_name;
        int name_kind = 0; // 1: the network name is the printer's name
        std::string model_name;
        std::string key_path; // HKCU path of the printer key, or empty
        std::string mapping_name;
    };

    // window: where the library posts its notifications (read when a
    // channel is opened, so it may be set after construction).
    LivePort(const Printer& printer, CommLibrary* comm, Recovery& recovery, const HWND* window)
        : m_printer(printer)
        , m_comm(comm)
        , m_recovery(recovery)
        , m_window(window)
    {
    }

    bool printing_mapping_exists() override;
    int read_com_status() override;
    void write_com_status(int value) override;
    int read_stored_status(uint8_t* destination, uint32_t* capacity) override;
    bool read_start_up_status(bool* key_open, std::vector<uint8_t>& value) override;
    std::string read_device_model() override;
    int item_flag(int code) override;
    bool read_debug_status(std::vector<uint8_t>& value) override;
    uint8_t read_debug_service_call() override;
    int choose_channels(ChannelChoice& choice) override;
    bool library_ready() override;
    int32_t open_channel(uint32_t type) override;
    void notify_window(int32_t channel, int32_t option) override;
    void receive_cancel(int32_t channel) override;
    void close_channel(int32_t channel) override;
    int fetch_status(int32_t channel, uint8_t* destination, int32_t* capacity) override;
    int receive_data(int32_t channel, std::vector<uint8_t>& out) override;
    void send_c1(int32_t channel, int value) override;
    void send_keep_printing(int32_t channel) override;
    void send_service_call_request(int32_t channel) override;
    std::string load_text(unsigned id) override;
    void store_service_call_text(const std::string* text) override;
    bool may_use_library() override;
    int recovery_state() override;
    void start_recovery(bool compact_form) override;

private:
    const std::string& name() const { return m_printer.name_kind ? m_printer.network_name : m_printer.local_name; }
    // The library's kind of a printer name: 1 local, 0 network.
    int32_t library_kind() const { return m_printer.name_kind ? 0 : 1; }

    Printer m_printer;
    CommLibrary* m_comm;
    Recovery& m_recovery;
    const HWND* m_window;
};
