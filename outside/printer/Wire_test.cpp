// Splitting the status port's byte stream into requests, read by read as the
// simulator receives it.
#include "Wire.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace vlprinter {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// "C[1208]" for a short payload, "C(1024)" for a long one; a wait request as
// its flags, its time and how many bytes of status it says were seen.
std::string describe(const wire::RequestSplit& split)
{
    std::string text(1, char(split.op));
    if (split.op == wire::op_wait) {
        std::optional<wire::WaitRequest> wait = wire::parse_wait(split.payload);
        if (!wait)
            return text + " unreadable";
        return text + " flags=" + std::to_string(wait->flags) + " ms=" + std::to_string(wait->wait_ms) + " seen="
            + std::to_string(wait->seen.size());
    }
    if (split.payload.size() > 4)
        return text + "(" + std::to_string(split.payload.size()) + ")";
    text += '[';
    for (uint8_t b : split.payload) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    return text + ']';
}

// Feeds the reads in turn, taking whole frames off the front of what has
// arrived. Says what each read yielded ("-" for nothing), separated by " / ",
// then "more N" with the N bytes held for the next read, or where a protocol
// error ended it.
std::string split_reads(const std::vector<Bytes>& reads)
{
    std::string transcript;
    Bytes in;
    for (const Bytes& read : reads) {
        in.insert(in.end(), read.begin(), read.end());
        std::string yielded;
        for (;;) {
            wire::RequestSplit split = wire::split_request(in);
            if (split.result == wire::Split::protocol_error)
                return transcript + yielded + (yielded.empty() ? "" : " ") + "error " + char(split.op) + " "
                    + std::to_string(split.length);
            if (split.result == wire::Split::need_more)
                break;
            if (split.taken > in.size())
                return transcript + "frame past the bytes given";
            yielded += (yielded.empty() ? "" : " ") + describe(split);
            in.erase(in.begin(), in.begin() + split.taken);
        }
        transcript += (yielded.empty() ? "-" : yielded) + " / ";
    }
    return transcript + "more " + std::to_string(in.size());
}

TEST(Wire, SplitRequests)
{
    // A wait with a whole status reply seen, and a status request behind it.
    const Bytes status = Bytes { 0xFF } + Bytes(100, 0x40) + Bytes { 0x00 };
    const Bytes wait = Bytes { 'W', 0, 105, 0x03, 0xFF, 0xFF } + status + Bytes { 'S' };
    const size_t cut = 50;
    const struct {
        const char* what;
        std::vector<Bytes> reads;
        std::string expected;
    } cases[] = {
        { "whole frame", { { 'C', 0, 2, 0x12, 0x08 } }, "C[1208] / more 0" },
        { "frame split across reads", { { 'C' }, { 0, 2, 0x12 }, { 0x08 } }, "- / - / C[1208] / more 0" },
        { "two frames and the start of a third in one read", { { 'S', 0, 0, 'I', 0, 0, 'R', 0 }, { 0 } },
            "S[] I[] / R[] / more 0" },
        { "empty read", { {} }, "- / more 0" },
        { "longest payload", { Bytes { 'C', 0x04, 0x00 } + Bytes(wire::max_payload, 0x0A) }, "C(1024) / more 0" },
        // Refused as soon as the header is in, with what came before served.
        { "unknown operation", { { 'S', 0, 0, 'Q', 0, 0 } }, "S[] error Q 0" },
        { "operations are case-sensitive", { { 's', 0, 0 } }, "error s 0" },
        { "one byte over the longest payload", { { 'C', 0x04, 0x01 } }, "error C 1025" },
        { "wait too short for its flags and time", { { 'W', 0, 2 } }, "error W 2" },
        { "wait with no status seen", { { 'W', 0, 3, 0x01, 0x75, 0x30 } }, "W flags=1 ms=30000 seen=0 / more 0" },
        { "wait with the status seen, over two reads",
            { Bytes(wait.begin(), wait.begin() + cut), Bytes(wait.begin() + cut, wait.end()) },
            "- / W flags=3 ms=65535 seen=102 / more 1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_reads(c.reads), c.expected) << c.what;
}

} // namespace
} // namespace vlprinter
