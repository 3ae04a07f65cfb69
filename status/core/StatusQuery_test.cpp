// The status query's decisions on one reply, as a table: what is answered to
// the printer, what is reported busy, which notifications are urgent.
#include <gtest/gtest.h>

#include <vector>

#include "core/StatusQuery.h"
#include "core/StatusTable.h"

namespace {

struct Reply {
    uint16_t detail = 0;
    uint8_t state = 0;
    uint8_t engine = 0; // engine flags
    uint8_t consumable = 0; // consumable flags
    bool valid = true;
    const char* host = ""; // the computer whose job it is; this one is MYPC
};

std::vector<uint8_t> bytes_of(const Reply& r)
{
    std::vector<uint8_t> b(status_reply::size, 0);
    b[status_reply::marker] = status_reply::marker_value;
    b[status_reply::signature1] = status_reply::signature1_value;
    b[status_reply::signature2] = r.valid ? status_reply::signature2_value : 0xC1;
    b[status_reply::detail_code] = uint8_t(r.detail);
    b[status_reply::detail_code + 1] = uint8_t(r.detail >> 8);
    b[status_reply::state] = r.state;
    b[status_reply::engine_flags] = r.engine;
    b[status_reply::consumable_flags] = r.consumable;
    for (size_t i = 0; r.host[i]; ++i)
        b[status_reply::host_name + i] = uint8_t(r.host[i]);
    return b;
}

} // namespace

TEST(StatusQuery, DecisionsOnOneReply)
{
    struct Case {
        const char* what;
        Reply reply;
        bool simulated;
        int code, category, item, activity;
        bool held, answer_held, answer_toner, urgent;
    } const cases[] = {
        { "paper mismatch", { 392 }, false, 3000, 100, 100, 1, true, true, false, true },
        { "paper mismatch, simulated", { 392 }, true, 3000, 100, 100, 1, true, false, false, true },
        { "manual feed", { 385 }, false, 4010, 100, 100, 1, true, true, false, true },
        { "memory overflow", { 256 }, false, 4000, 12, 12, 1, false, false, false, true },
        { "toner empty by its detail code", { 384 }, false, 2020, 101, 101, 1, false, false, true, false },
        { "the same, simulated", { 384 }, true, 2020, 101, 101, 1, false, false, false, false },
        { "toner empty by its flag only", { 0, 0, 0, 0x02 }, false, 2020, 101, 101, 1, false, false, false, false },
        { "busy by the state byte", { 0, 1 }, false, 1001, 999, 999, 2, false, false, false, false },
        { "busy by engine flag 0x08", { 0, 0, 0x08 }, false, 1001, 999, 999, 2, false, false, false, false },
        { "busy by engine flag 0x10", { 0, 0, 0x10 }, false, 1001, 999, 999, 2, false, false, false, false },
        { "sleeping is not busy", { 0, 0, 0x02 }, false, 1020, 1, 1, 1, false, false, false, false },
        { "a held job while busy", { 392, 0, 0x08 }, false, 3000, 100, 100, 2, true, true, false, true },
        { "another computer's held job", { 392, 0, 0, 0, true, "\\\\OTHER" }, false, 6030, 12, 12, 1, false, false,
            false, false },
        { "an invalid reply reports nothing", { 384, 1, 0x08, 0, false }, false, 0, 11, 11, 1, false, false, false,
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = bytes_of(c.reply);
        const StatusReply reply { bytes.data(), bytes.size() };
        StatusRecord record;
        const bool valid = DecodeStatusReply(reply, record, "MYPC") == 1;
        ASSERT_EQ(valid, c.reply.valid);
        const QueryDecision d = query_decision(reply, valid ? &record : nullptr, c.simulated);
        EXPECT_EQ(d.decoded, valid);
        EXPECT_EQ(d.status_code, c.code);
        EXPECT_EQ(d.category, c.category);
        EXPECT_EQ(d.notify_item, c.item);
        EXPECT_EQ(d.activity, c.activity);
        EXPECT_EQ(d.held_job, c.held);
        EXPECT_EQ(d.answer_unnotified_held_job, c.answer_held);
        EXPECT_EQ(d.answer_toner_empty, c.answer_toner);
        EXPECT_EQ(d.urgent, c.urgent);
        // Only an urgent item's flag of 1 is raised; 0 stays 0.
        EXPECT_EQ(raised_notify_flag(d, 1), c.urgent ? 2 : 1);
        EXPECT_EQ(raised_notify_flag(d, 0), 0);
    }
}
