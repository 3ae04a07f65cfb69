// The simulated printer: its conditions, the 102-byte status reply built from
// them, the printer commands it obeys and the data blocks it queues.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Reply.h"

namespace vlprinter {

constexpr size_t service_block_size = 19;
std::array<uint8_t, service_block_size> service_call_block(uint8_t number);

class PrinterState {
public:
    StatusReply status_reply() const;

    // Applies one or more printer commands sent on a channel and returns one
    // log line per command recognised (or for the unknown rest).
    std::vector<std::string> apply_command(std::span<const uint8_t> bytes);

    // Sets a condition by its control name ("paper-out", "toner-low", ...).
    // Returns an empty string on success, else a message saying why not.
    std::string set(std::string_view key, std::string_view value);
    // The control names and their current values, in a fixed order.
    std::vector<std::pair<std::string, std::string>> settings() const;

    // Data channel: blocks queued by the printer for the host, oldest first.
    bool has_data() const { return !m_data.empty(); }
    std::vector<uint8_t> take_data();
    size_t queued_blocks() const { return m_data.size(); }

    const std::string& device_id() const { return m_device_id; }
    // How long the printer stays busy printing after a job has arrived.
    uint32_t print_time_ms() const { return m_print_time_ms; }
    bool no_status() const { return m_no_status; }

    // A print job arriving on the raw port shows the printer busy.
    void set_job_active(bool active) { m_job_active = active; }
    void count_page() { ++m_c.counter; }

    static constexpr size_t max_queued_blocks = 16;

private:
    void queue(std::vector<uint8_t> block);

    bool m_busy = false;
    bool m_job_active = false;
    bool m_no_status = false;
    uint32_t m_print_time_ms = 0;
    Conditions m_c;
    std::string m_device_id = "MFG:VALTO;MDL:TN-500;CMD:KORU/PDL;";
    std::deque<std::vector<uint8_t>> m_data;
};

} // namespace vlprinter
