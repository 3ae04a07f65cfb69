// Splitting the status port's byte stream into requests, and reading a wait
// request, apart from any socket so that both can be tested and fuzzed alone.
#include "Wire.h"

namespace vlprinter::wire {

namespace {

constexpr size_t op_offset = 0;
constexpr size_t wait_flags_offset = 0;
constexpr size_t wait_ms_offset = 1;

} // namespace

RequestSplit split_request(std::span<const uint8_t> received)
{
    RequestSplit split;
    if (received.size() < header_size)
        return split;
    split.op = received[op_offset];
    split.length = payload_length(received.data());
    if (!known_op(split.op) || !accepted_length(received.data())
        || (split.op == op_wait && split.length < wait_header_size)) {
        split.result = Split::protocol_error;
        return split;
    }
    if (received.size() < header_size + split.length)
        return split;
    split.result = Split::frame;
    split.payload = received.subspan(header_size, split.length);
    split.taken = header_size + split.length;
    return split;
}

std::optional<WaitRequest> parse_wait(std::span<const uint8_t> payload)
{
    if (payload.size() < wait_header_size)
        return std::nullopt;
    WaitRequest wait;
    wait.flags = payload[wait_flags_offset];
    wait.wait_ms = uint16_t((payload[wait_ms_offset] << 8) | payload[wait_ms_offset + 1]);
    wait.seen = payload.subspan(wait_header_size);
    return wait;
}

} // namespace vlprinter::wire
