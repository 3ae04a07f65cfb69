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

namespace vlprinter {

// Byte offsets of the status reply.
namespace reply {
constexpr size_t size = 102;
constexpr size_t marker = 0;
constexpr size_t service_detail = 2;
constexpr size_t flags7 = 7;
constexpr size_t flags8 = 8;
constexpr size_t flags9 = 9;
constexpr size_t flags11 = 11;
constexpr size_t flags12 = 12;
constexpr size_t signature1 = 17;
constexpr size_t signature2 = 18;
constexpr size_t state = 19;
constexpr size_t detail_code = 20; // 16-bit little-endian
constexpr size_t detail_absent = 22;
constexpr size_t detail_byte = 23;
constexpr size_t coded = 24; // four bytes: cassette 1 size, cassette 2 size, 0, 0
constexpr size_t counter = 28; // 32-bit big-endian
constexpr size_t toner_level = 32;
constexpr size_t light_level = 33;
constexpr size_t cassette_level = 34; // four bytes: cassette 1, cassette 2, 255, 255
constexpr size_t host_name = 38;
constexpr size_t host_name_size = 64;
} // namespace reply

using StatusReply = std::array<uint8_t, reply::size>;

// The status code that a reply decodes to before the owner rule, by the
// printer's published decoding (detail code first, then the flag bytes).
uint16_t status_code_of(const StatusReply& bytes);

constexpr size_t service_block_size = 19;
std::array<uint8_t, service_block_size> service_call_block(uint8_t number);

struct Cassette {
    bool present = true;
    bool empty = false;
    uint8_t size_code = 13;
    uint8_t level = 80;
};

class PrinterState {
public:
    PrinterState();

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
    void count_page() { ++m_counter; }

    static constexpr size_t max_queued_blocks = 16;

private:
    uint16_t detail_code() const;
    void queue(std::vector<uint8_t> block);

    bool m_busy = false;
    bool m_job_active = false;
    bool m_warming = false;
    bool m_sleep = false;
    bool m_toner_low = false;
    bool m_toner_empty = false;
    bool m_toner_empty_acknowledged = false;
    bool m_light_low = false;
    bool m_cover_open = false;
    bool m_offline = false;
    bool m_wait_paper = false;
    bool m_wait_size = false;
    bool m_no_status = false;
    uint8_t m_jam = 0; // 0 = none, 1..3 = location
    uint8_t m_service_call = 0;
    uint16_t m_fatal = 0; // 5000..5060 or 0
    uint8_t m_fatal_detail = 0;
    int m_detail_override = -1;
    std::array<Cassette, 2> m_cassettes;
    uint8_t m_toner_level = 80;
    uint8_t m_light_level = 90;
    uint32_t m_counter = 0;
    uint32_t m_print_time_ms = 0;
    std::string m_host;
    std::string m_device_id = "MFG:VALTO;MDL:TN-500;CMD:KORU/PDL;";
    std::deque<std::vector<uint8_t>> m_data;
};

} // namespace vlprinter
