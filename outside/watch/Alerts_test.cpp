// The monitor's decisions as tables: what a poll does to what is shown, when
// the status module is called, and the levels read from a stored reply.
#include <gtest/gtest.h>

#include "Alerts.h"
#include "Levels.h"
#include "ModuleCalls.h"
#include "Reply.h"

namespace {

using watch::AlertAction;
using watch::Poll;
using watch::Shown;

// Checks the monitor's decisions with tables whose rows pair an input with the expected outcome
// and carry a text that names the row on failure. The alert rows run through decide_alert and then
// after_alert, so the resulting state is checked as well as the action. The module call rows start
// from an earlier answer made by a lambda, and the level rows change one byte of a simulated
// reply. This helper builds the polls for the first two tests and leaves the category, sound flag
// and activity as Poll initialises them.
Poll poll(int32_t result, int32_t code, int32_t flag)
{
    Poll p;
    p.result = result;
    p.status_code = code;
    p.notify_flag = flag;
    return p;
}

TEST(Alerts, ThePollsFlagDecides)
{
    struct Case {
        const char* what;
        Shown shown;
        Poll poll;
        AlertAction action;
    };
    const Shown nothing {};
    const Shown jam { true, 4030, 1 };
    // Rows start from nothing shown or from the jam, code 4030 with flag 1. The row with code 2010
    // and flag 0 shows that the flag closes an alert, whatever the code.
    const Case cases[] = {
        { "ready stays quiet", nothing, poll(1, 1000, 0), AlertAction::None },
        { "a jam is shown", nothing, poll(1, 4030, 1), AlertAction::Show },
        { "an urgent state is shown", nothing, poll(1, 3000, 2), AlertAction::Show },
        { "the same jam again: nothing", jam, poll(1, 4030, 1), AlertAction::None },
        { "paper out replaces the jam", jam, poll(1, 3010, 1), AlertAction::Replace },
        { "the jam turning urgent replaces it", jam, poll(1, 3000, 2), AlertAction::Replace },
        { "recovery closes it", jam, poll(1, 1000, 0), AlertAction::Close },
        { "a state whose flag is 0 closes it too", jam, poll(1, 2010, 0), AlertAction::Close },
        { "no status yet changes nothing", jam, poll(0, 0, 0), AlertAction::None },
        { "not reported changes nothing", jam, poll(-1, 0, 0), AlertAction::None },
        { "a failed query is the module's: its item decides", nothing, poll(1, 0, 1), AlertAction::Show },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(watch::decide_alert(c.shown, c.poll), c.action) << c.what;
        // The expected action is applied, not the returned one, so a wrong decision does not also
        // upset the state checks below.
        Shown after = watch::after_alert(c.shown, c.poll, c.action);
        if (c.action == AlertAction::Show || c.action == AlertAction::Replace) {
            EXPECT_TRUE(after.active && after.status_code == c.poll.status_code) << c.what;
            // What was shown is never shown again.
            EXPECT_EQ(watch::decide_alert(after, c.poll), AlertAction::None) << c.what;
        } else if (c.action == AlertAction::Close) {
            EXPECT_FALSE(after.active) << c.what;
        } else {
            EXPECT_EQ(after.active, c.shown.active) << c.what;
        }
    }
    EXPECT_EQ(watch::severity_of(nothing), 0);
    EXPECT_EQ(watch::severity_of(jam), 1);
    EXPECT_EQ(watch::severity_of({ true, 3000, 2 }), 2);
}

TEST(ModuleCalls, OnlyWhenTheModuleCouldSayOrDoSomethingNew)
{
    using watch::ModuleCall;
    // called_before is set here, so the first poll needs a default AnswerSeen instead. The detail
    // code stays 0 unless a row gives one.
    auto seen = [](bool changed, int64_t quiet_ms, Poll last, int32_t detail = 0) {
        watch::AnswerSeen s;
        s.called_before = true;
        s.changed = changed;
        s.since_call_ms = quiet_ms;
        s.last = last;
        s.detail_code = detail;
        return s;
    };
    // Both answers have flag 0; they differ in code and activity, and activity 2 is what the
    // Printing row relies on.
    Poll printing = poll(1, 1001, 0);
    printing.activity = 2;
    Poll ready = poll(1, 1000, 0);
    ready.activity = 1;
    struct Case {
        const char* what;
        watch::AnswerSeen seen;
        ModuleCall call;
    };
    // The values 29999 and 30000 pin the limit: an unchanged answer leads to a call at exactly 30
    // s. The two rows with code 3000 and detail 392 differ only in the flag: 0 expects Command, 2
    // expects None.
    const Case cases[] = {
        { "the first poll", watch::AnswerSeen {}, ModuleCall::First },
        { "a new answer", seen(true, 10, ready), ModuleCall::Changed },
        { "the same answer", seen(false, 1000, ready), ModuleCall::None },
        { "the same jam", seen(false, 29999, poll(1, 4030, 1)), ModuleCall::None },
        { "the same answer for 30 s: choices read again", seen(false, 30000, ready), ModuleCall::Refresh },
        { "the same failure for 30 s", seen(false, 30000, poll(1, 0, 1), -1), ModuleCall::Refresh },
        { "busy with a job: every reply goes to the window", seen(false, 10, printing), ModuleCall::Printing },
        { "toner empty, waiting for C1 2", seen(false, 10, poll(1, 2020, 1), 384), ModuleCall::Command },
        { "waiting for paper nobody is told of: C1 0", seen(false, 10, poll(1, 3000, 0), 392), ModuleCall::Command },
        { "waiting for the paper size, the same", seen(false, 10, poll(1, 4010, 0), 385), ModuleCall::Command },
        { "waiting for paper, the person told: no command", seen(false, 10, poll(1, 3000, 2), 392), ModuleCall::None },
        { "toner empty once the printer went on", seen(false, 10, poll(1, 2020, 1), 0), ModuleCall::None },
        { "a call that reported nothing holds no state", seen(false, 10, poll(-1, 3000, 0)), ModuleCall::None },
    };
    for (const Case& c : cases)
        EXPECT_EQ(watch::module_call_due(c.seen), c.call) << c.what;

    // The detail code of the simulator's own reply.
    vlprinter::Conditions conditions;
    conditions.toner_empty = true;
    vlprinter::StatusReply bytes = vlprinter::build_reply(conditions);
    EXPECT_EQ(watch::answer_detail_code({ bytes.begin(), bytes.end() }), 384);
    EXPECT_EQ(watch::answer_detail_code({ bytes.begin(), bytes.begin() + 21 }), -1) << "too short for one";
}

TEST(Levels, AsTheWindowShowsThem)
{
    namespace reply = vlprinter::reply;
    vlprinter::Conditions conditions;
    vlprinter::StatusReply bytes = vlprinter::build_reply(conditions);
    // bytes is captured by reference and passed whole; only the status code and the number of
    // cassettes vary between the calls.
    auto json = [&](int code, int cassettes) {
        return watch::levels_json(watch::levels_of_reply(bytes.data(), bytes.size(), code, cassettes));
    };
    EXPECT_EQ(json(1000, 2), ",\"toner_level\":80,\"cassettes\":[{\"level\":80,\"size\":13},{\"level\":60,\"size\":14}]");
    EXPECT_EQ(json(1000, 0), ",\"toner_level\":80,\"cassettes\":[{\"level\":80,\"size\":13}]") << "a model without cassettes";
    EXPECT_EQ(json(0, 2), ",\"toner_level\":null,\"cassettes\":[]") << "no status, no levels";

    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        std::string expected;
    };
    // 0xFF turns the toner level and the first cassette's level into null, but drops the second
    // cassette from the list. 250 is cut to 100.
    const Case cases[] = {
        { "no toner gauge", reply::toner_level, 0xFF, ",\"toner_level\":null,\"cassettes\":[{\"level\":80,\"size\":13},{\"level\":60,\"size\":14}]" },
        { "a level above 100 is drawn full", reply::toner_level, 250, ",\"toner_level\":100,\"cassettes\":[{\"level\":80,\"size\":13},{\"level\":60,\"size\":14}]" },
        { "no second cassette", reply::cassette_level + 1, 0xFF, ",\"toner_level\":80,\"cassettes\":[{\"level\":80,\"size\":13}]" },
        { "the first cassette's level unknown", reply::cassette_level, 0xFF, ",\"toner_level\":80,\"cassettes\":[{\"level\":null,\"size\":13},{\"level\":60,\"size\":14}]" },
        { "details withheld", reply::detail_absent, 1, ",\"toner_level\":null,\"cassettes\":[]" },
        { "not a status reply", reply::signature2, 0xC1, ",\"toner_level\":null,\"cassettes\":[]" },
    };
    for (const Case& c : cases) {
        // A fresh copy for each row keeps one row's changed byte out of the next.
        vlprinter::StatusReply changed = bytes;
        changed[c.offset] = c.value;
        EXPECT_EQ(watch::levels_json(watch::levels_of_reply(changed.data(), changed.size(), 1000, 2)), c.expected)
            << c.what;
    }
    // The buffer is still whole here; the length of 101 alone makes the reply count as short.
    EXPECT_EQ(watch::levels_json(watch::levels_of_reply(bytes.data(), 101, 1000, 2)), ",\"toner_level\":null,\"cassettes\":[]")
        << "a short reply is none";

    // The literal stands for two backslashes and OTHERPC, and both backslashes must survive the
    // way through the reply.
    conditions.host = "\\\\OTHERPC";
    bytes = vlprinter::build_reply(conditions);
    EXPECT_EQ(watch::levels_of_reply(bytes.data(), bytes.size(), 6010, 2).host, "\\\\OTHERPC");
}

} // namespace
