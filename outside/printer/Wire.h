// The request/reply framing spoken on a simulated printer's status port, shared
// by the simulator and the communication library.
//
// Every request and every reply is one frame: an operation byte, a 16-bit
// big-endian payload length and the payload. A reply echoes the operation of
// its request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vlprinter::wire {

// Operations. Status: empty request, reply = the 102-byte status reply (or an
// empty payload when the printer has no status yet). Command: request = printer
// command bytes, reply = empty acknowledgement once they were obeyed. Receive:
// empty request, reply = the oldest queued data block or nothing. DeviceId:
// empty request, reply = the device identification text without terminator.
// Wait: request = a flags byte, the longest wait in milliseconds (16-bit
// big-endian) and the status reply the asker last saw (0 or 102 bytes);
// reply = the status, as Status answers it, sent once it differs from the
// one seen (wait_status), once a data block is queued (wait_data) or when
// the time is up. The connection answers nothing else while it waits.
constexpr uint8_t op_status = 'S';
constexpr uint8_t op_command = 'C';
constexpr uint8_t op_receive = 'R';
constexpr uint8_t op_device_id = 'I';
constexpr uint8_t op_wait = 'W';

constexpr uint8_t wait_status = 0x01;
constexpr uint8_t wait_data = 0x02;
constexpr size_t wait_header_size = 3;

constexpr size_t header_size = 3;
// Longest payload either side accepts; anything longer is a protocol error.
constexpr size_t max_payload = 1024;

inline bool known_op(uint8_t op)
{
    return op == op_status || op == op_command || op == op_receive || op == op_device_id || op == op_wait;
}

inline void append_frame(std::vector<uint8_t>& out, uint8_t op, const uint8_t* payload, size_t length)
{
    out.push_back(op);
    out.push_back(uint8_t(length >> 8));
    out.push_back(uint8_t(length & 0xFF));
    out.insert(out.end(), payload, payload + length);
}

inline size_t payload_length(const uint8_t* header)
{
    return (size_t(header[1]) << 8) | header[2];
}

// The payload length a header (header_size bytes) announces, or nullopt when
// it is over max_payload, which either side takes as a protocol error.
inline std::optional<size_t> accepted_length(const uint8_t* header)
{
    size_t length = payload_length(header);
    if (length > max_payload)
        return std::nullopt;
    return length;
}

enum class Split { need_more, frame, protocol_error };

// One look at the start of the bytes a connection has received so far.
struct RequestSplit {
    Split result = Split::need_more;
    // Once the header is in (for a protocol error too): the operation and the
    // payload length the header announces.
    uint8_t op = 0;
    size_t length = 0;
    // For a whole frame: its payload, inside the bytes looked at, and how many
    // bytes the frame takes from their start (header and payload).
    std::span<const uint8_t> payload;
    size_t taken = 0;
};

// Splits the first request off the bytes a printer has received. A header
// with an unknown operation, a payload over max_payload or a wait request
// shorter than wait_header_size is a protocol error as soon as the header is
// in, before its payload arrives; need_more until then, and until the whole
// payload is in.
RequestSplit split_request(std::span<const uint8_t> received);

struct WaitRequest {
    uint8_t flags = 0; // wait_status, wait_data
    uint16_t wait_ms = 0; // as asked; the printer caps it
    // The status reply the asker last saw, inside the payload: whatever
    // follows the header (0 or 102 bytes from the library).
    std::span<const uint8_t> seen;
};

// Reads a wait request's payload. nullopt when it is shorter than
// wait_header_size, which split_request never lets through.
std::optional<WaitRequest> parse_wait(std::span<const uint8_t> payload);

} // namespace vlprinter::wire
