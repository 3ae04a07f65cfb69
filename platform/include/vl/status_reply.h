// The layout of a printer's 102-byte status reply: the byte offsets of its
// fields and the values that mark a reply as one. The status module that
// decodes replies and the printer simulator and the communication library
// that build them both name the bytes from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl::status_reply {

constexpr size_t size = 102;

constexpr size_t marker = 0;
constexpr size_t option_part = 2; // which option a service call I0001 (5020) is about
// The flag bytes; which bit gives which status code is the decoder's.
constexpr size_t engine_flags = 7; // printing, warming up, sleeping; 0x08 and 0x10 mean busy
constexpr size_t consumable_flags = 8; // toner, light unit; bit 0x01 makes the toner gauge blink
constexpr size_t paper_flags = 9; // paper and cover
constexpr size_t job_flags = 11; // a held job, off line, paper jams
constexpr size_t service_call_flags = 12;
constexpr size_t signature1 = 17;
constexpr size_t signature2 = 18;
constexpr size_t state = 19; // 1: busy
constexpr size_t detail_code = 20; // 16-bit little-endian
constexpr size_t detail_absent = 22; // nonzero: bytes 23 to 37 carry nothing
constexpr size_t detail_byte = 23;
constexpr size_t coded = 24; // four one-byte codes: the paper sizes of cassettes 1 and 2, then two more
constexpr size_t counter = 28; // 32-bit big-endian
constexpr size_t toner_level = 32;
constexpr size_t light_level = 33;
constexpr size_t cassette_level = 34; // four bytes, one per cassette
constexpr size_t host_name = 38; // the computer whose job prints, NUL-terminated
constexpr size_t host_name_size = 64;
static_assert(host_name + host_name_size == size);

constexpr uint8_t marker_value = 0xFF;
constexpr uint8_t signature1_value = 0x54;
constexpr uint8_t signature2_value = 0xC0;
// A level byte that says the printer has no such part.
constexpr uint8_t level_none = 0xFF;

} // namespace vl::status_reply
