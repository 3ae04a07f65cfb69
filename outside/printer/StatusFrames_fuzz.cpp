// Fuzz target: a peer's byte stream on the status port, split into requests as
// the simulator splits it, whole and in reads of the size the first byte picks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Wire.h"

namespace {

using namespace vlprinter;

struct Frame {
    uint8_t op;
    std::vector<uint8_t> payload;
    bool operator==(const Frame&) const = default;
};

// What a stream split into: its frames, and what stopped the splitting.
struct Outcome {
    std::vector<Frame> frames;
    wire::Split end = wire::Split::need_more;
    uint8_t error_op = 0;
    size_t error_length = 0;
    size_t taken = 0;
};

void check_wait(std::span<const uint8_t> payload)
{
    std::optional<wire::WaitRequest> wait = wire::parse_wait(payload);
    if (wait.has_value() != (payload.size() >= wire::wait_header_size))
        __builtin_trap();
    if (!wait)
        return;
    if (wait->flags != payload[0] || wait->wait_ms != ((payload[1] << 8) | payload[2]))
        __builtin_trap();
    if (wait->seen.data() != payload.data() + wire::wait_header_size
        || wait->seen.size() != payload.size() - wire::wait_header_size)
        __builtin_trap();
}

// Traps when a split says something about `bytes` that cannot be.
void check(const wire::RequestSplit& split, std::span<const uint8_t> bytes)
{
    const bool header_in = bytes.size() >= wire::header_size;
    if (header_in && (split.op != bytes[0] || split.length != wire::payload_length(bytes.data())))
        __builtin_trap();
    if (header_in
        && wire::accepted_length(bytes.data()).has_value() != (wire::payload_length(bytes.data()) <= wire::max_payload))
        __builtin_trap();
    const bool refused = !wire::known_op(split.op) || split.length > wire::max_payload
        || (split.op == wire::op_wait && split.length < wire::wait_header_size);
    switch (split.result) {
    case wire::Split::need_more:
        if (split.taken != 0 || !split.payload.empty())
            __builtin_trap();
        if (header_in && (refused || bytes.size() >= wire::header_size + split.length))
            __builtin_trap();
        break;
    case wire::Split::frame:
        if (!header_in || refused || split.taken != wire::header_size + split.length
            || split.payload.size() != split.length || split.taken > bytes.size()
            || split.payload.data() != bytes.data() + wire::header_size)
            __builtin_trap();
        if (split.op == wire::op_wait && !wire::parse_wait(split.payload))
            __builtin_trap();
        break;
    case wire::Split::protocol_error:
        if (!header_in || !refused || split.taken != 0 || !split.payload.empty())
            __builtin_trap();
        break;
    }
}

// Notes one split in the outcome; false when the splitting stops there.
bool note(Outcome& outcome, const wire::RequestSplit& split)
{
    if (split.result != wire::Split::frame) {
        outcome.end = split.result;
        outcome.error_op = split.result == wire::Split::protocol_error ? split.op : 0;
        outcome.error_length = split.result == wire::Split::protocol_error ? split.length : 0;
        return false;
    }
    if (split.op == wire::op_wait)
        check_wait(split.payload);
    outcome.frames.push_back({ split.op, { split.payload.begin(), split.payload.end() } });
    outcome.taken += split.taken;
    return true;
}

Outcome split_whole(std::span<const uint8_t> stream)
{
    Outcome outcome;
    for (std::span<const uint8_t> rest = stream;;) {
        wire::RequestSplit split = wire::split_request(rest);
        check(split, rest);
        if (!note(outcome, split))
            return outcome;
        rest = rest.subspan(split.taken);
    }
}

// As the server does: each read is appended to what is left over, and frames
// are taken off its front until more is needed.
Outcome split_in_pieces(std::span<const uint8_t> stream, size_t piece)
{
    Outcome outcome;
    std::vector<uint8_t> in;
    size_t fed = 0;
    while (fed < stream.size() && outcome.end != wire::Split::protocol_error) {
        std::span<const uint8_t> read = stream.subspan(fed, std::min(piece, stream.size() - fed));
        in.insert(in.end(), read.begin(), read.end());
        fed += read.size();
        for (;;) {
            wire::RequestSplit split = wire::split_request(in);
            check(split, in);
            if (!note(outcome, split))
                break;
            in.erase(in.begin(), in.begin() + split.taken);
        }
        if (outcome.taken + in.size() != fed)
            __builtin_trap();
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = (data[0] % 64) + 1;
    std::span<const uint8_t> stream(data + 1, size - 1);

    // The wait parser also sees bytes no splitter let through.
    check_wait(stream);

    Outcome whole = split_whole(stream);
    Outcome pieces = split_in_pieces(stream, piece);
    if (whole.frames != pieces.frames || whole.end != pieces.end || whole.taken != pieces.taken
        || whole.error_op != pieces.error_op || whole.error_length != pieces.error_length)
        __builtin_trap();
    if (whole.taken > stream.size())
        __builtin_trap();
    return 0;
}
