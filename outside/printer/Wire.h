// The request/reply framing spoken on a simulated printer's status port, shared
// by the simulator and the communication library.
//
// Every request and every reply is one frame: an operation byte, a 16-bit
// big-endian payload length and the payload. A reply echoes the operation of
// its request.
#pragma once

#include <cstddef>
#include <cstdint>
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

} // namespace vlprinter::wire
