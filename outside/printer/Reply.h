// A printer's conditions and the 102-byte status reply built from them. The
// simulator keeps its conditions here, and the communication library fills
// them from what a network printer reports, so both answer with the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "vl/status_reply.h"

namespace vlprinter {

// The reply's layout (vl/status_reply.h), shared with the status module.
namespace reply = vl::status_reply;

using StatusReply = std::array<uint8_t, reply::size>;

// A level byte that says "no such part" (no toner gauge, no light unit).
using vl::status_reply::level_none;

// The status code that a reply decodes to before the owner rule, by the
// printer's published decoding (detail code first, then the flag bytes).
// This is an oracle for tests and for `vlprinter status`, written apart from
// the status module's decoder on purpose: the folders may not share it, and a
// second reading of the published rules catches a fault of either. A code the
// status module adds for a detail code the printer can be told to send
// (`set detail N`) reads here by these rules only.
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
