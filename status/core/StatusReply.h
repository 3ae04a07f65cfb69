// The printer's binary status reply, its decoded 88-byte record, the status
// code derived from it, and the tagged reply of the 0x2000001 status channel.
// Replies are read byte by byte with their delivered length: a byte beyond the
// end of a short reply reads as 0 and is never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vl/status_reply.h"

// The reply's layout, shared with the programs that build replies.
namespace status_reply = vl::status_reply;
// The detail code of toner empty (2020); the printer waits for C1 command 2
// after reporting it.
constexpr uint16_t DetailCodeTonerEmpty = 384;

// A delivered reply: the bytes and how many of them there are.
struct StatusReply {
    const uint8_t* bytes { nullptr };
    size_t length { 0 };

    // The byte at an offset, or 0 when the reply is shorter.
    uint8_t at(size_t offset) const { return offset < length ? bytes[offset] : 0; }
    // Reply bytes 20-21, little-endian.
    uint16_t detail_code() const
    {
        return uint16_t(at(status_reply::detail_code) | at(status_reply::detail_code + 1) << 8);
    }
};

// The offsets of the fields of the decoded record.
namespace status_record {
constexpr size_t version = 0, tag = 1, state = 2, detail_code = 3, detail_absent = 5, status_code = 6, detail_byte = 8,
                 counter = 9, toner_level = 13, light_level = 14, coded = 15, cassette_level = 19, host_name = 23,
                 owner = 87, size = 88;
}

// The decoded record, kept as its 88 bytes so that it can be stored, copied
// and compared as the window keeps it; fields are read and written through
// the accessors at their fixed offsets (status_record).
struct StatusRecord {
    uint8_t bytes[status_record::size] {};

    uint16_t status_code() const;
    void set_status_code(uint16_t code);
    uint32_t counter() const;
    uint8_t owner() const { return bytes[status_record::owner]; }
    const char* host_name() const { return reinterpret_cast<const char*>(bytes + status_record::host_name); }
};
static_assert(sizeof(StatusRecord) == 88, "StatusRecord is 88 bytes");

enum RecordOwner : uint8_t { OwnerUnknown = 0, OwnerThisComputer = 1, OwnerOtherComputer = 2 };

// The status code from the detail code and the flag bytes, before the owner
// rule of DecodeStatusReply.
uint16_t ComputeStatusCode(const StatusReply& reply);

// True when the reply carries the marker and both signature bytes; a reply
// shorter than 19 bytes never does.
bool is_valid_status_reply(const StatusReply& reply);

// Decodes a reply into the record. Returns -1 when the reply is not valid
// (record untouched), 1 otherwise. The computer name used for the owner rule
// is the platform's, or the one given (for tests and the fuzz target).
int DecodeStatusReply(const StatusReply& reply, StatusRecord& record);
int DecodeStatusReply(const StatusReply& reply, StatusRecord& record, const char* computer_name);

// Finds the element with the tag in a TaggedReply ("hbm", then tag, length n,
// n bytes, ..., tag 0xFF). Returns -1 when the reply does not start with
// "hbm"; 0 when found, its data copied to destination (at most capacity bytes;
// the element's own length in *element_length when asked); 1 when the end tag
// or the end of the reply came first, including an element whose length runs
// past the end.
int ExtractTaggedElement(const uint8_t* reply, size_t length, uint8_t tag, uint8_t* destination, size_t capacity = 255,
                         size_t* element_length = nullptr);

// The string resource number that names a coded byte (paper size codes).
int size_code_name_id(int code);
