// A printer's conditions and the 102-byte status reply built from them. The
// simulator keeps its conditions here, and the communication library fills
// them from what a network printer reports, so both answer with the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

// A level byte that says "no such part" (no toner gauge, no light unit).
constexpr uint8_t level_none = 0xFF;

// The status code that a reply decodes to before the owner rule, by the
// printer's published decoding (detail code first, then the flag bytes).
uint16_t status_code_of(const StatusReply& bytes);

struct Cassette {
    bool present = true;
    bool empty = false;
    uint8_t size_code = 13;
    uint8_t level = 80;
};

// Every condition that shows in a status reply. The defaults are an idle
// printer with both cassettes loaded.
struct Conditions {
    Conditions();

    bool busy = false;
    bool warming = false;
    bool sleep = false;
    bool toner_low = false;
    bool toner_empty = false;
    bool toner_empty_acknowledged = false; // the host said to print on (C1 2)
    bool light_low = false;
    bool cover_open = false;
    bool offline = false;
    bool wait_paper = false;
    bool wait_size = false;
    uint8_t jam = 0; // 0 = none, 1..3 = location
    uint8_t service_call = 0;
    uint16_t fatal = 0; // 5000..5060 or 0
    uint8_t fatal_detail = 0;
    int detail_override = -1;
    std::array<Cassette, 2> cassettes;
    uint8_t toner_level = 80; // percent, or level_none
    uint8_t light_level = 90; // percent, or level_none
    uint32_t counter = 0;
    std::string host; // the computer whose job is printing; empty = this one
};

StatusReply build_reply(const Conditions& conditions);

// Bytes as the command log lines show them: "FF FF C1 00".
std::string hex_bytes(std::span<const uint8_t> bytes);

// Whether `code` is a fatal-error code the reply can carry (5000..5060).
bool is_fatal_code(unsigned long code);

} // namespace vlprinter
