// The simulator's status replies, byte by byte, and the effects of the
// printer commands.
#include "PrinterState.h"

#include <gtest/gtest.h>

namespace vlprinter {
namespace {

// Joins the two detail bytes, low byte first: 392 is 0x0188, so r[20] holds 0x88 and r[21] holds
// 0x01.
uint16_t detail_of(const StatusReply& r)
{
    return uint16_t(r[20] | (r[21] << 8));
}

// The smallest well-formed reply: marker and signature bytes set, the rest zero. With no detail
// code, no flag and state 0 it decodes to 1000, so a case's result comes from the bytes that case
// adds.
StatusReply blank_reply()
{
    StatusReply r {};
    r[0] = 0xFF;
    r[17] = 0x54;
    r[18] = 0xC0;
    return r;
}

// The decoding rules the status module applies, checked on hand-made replies.
TEST(StatusCode, DecodingRules)
{
    struct Case {
        const char* what;
        uint16_t detail;
        std::vector<std::pair<size_t, uint8_t>> bytes;
        uint16_t code;
    };
    // Most rows pin an order of precedence in status_code_of: a known detail code first, then the
    // flag bytes 12, 11, 9, 8 and 7, then the state byte. Within a byte the order of the rules
    // decides, not the size of the bit: 0x7F in byte 12 gives 5060 because 0x10 is tested first.
    const Case cases[] = {
        { "nothing set", 0, {}, 1000 },
        { "state byte 1", 0, { { 19, 1 } }, 1001 },
        { "state byte 2 is not busy", 0, { { 19, 2 } }, 1000 },
        { "byte 7 0x10", 0, { { 7, 0x10 } }, 1001 },
        { "byte 7 0x02 before 0x04", 0, { { 7, 0x06 } }, 1020 },
        { "detail wins over flags", 392, { { 12, 0x10 } }, 3000 },
        { "byte 11 before byte 9", 0, { { 11, 0x01 }, { 9, 0x10 } }, 4000 },
        { "byte 12 order 0x10 first", 0, { { 12, 0x7F } }, 5060 },
        { "byte 12 0x40 alone", 0, { { 12, 0x40 } }, 5000 },
        { "byte 11 0x40", 0, { { 11, 0x40 } }, 4010 },
        { "byte 8 0x08 before 0x01", 0, { { 8, 0x09 } }, 2040 },
        { "detail 257", 257, {}, 4000 },
        { "detail 1", 1, { { 7, 0x08 } }, 6000 },
        { "detail 2", 2, {}, 6020 },
        { "detail 16", 16, {}, 7000 },
        { "detail 148", 148, {}, 2010 },
        { "detail 128", 128, {}, 3010 },
        { "detail 138", 138, {}, 3020 },
        { "unknown detail falls through", 999, { { 9, 0x02 } }, 3020 },
    };
    for (const Case& c : cases) {
        StatusReply r = blank_reply();
        r[20] = uint8_t(c.detail & 0xFF);
        r[21] = uint8_t(c.detail >> 8);
        for (auto [at, value] : c.bytes)
            r[at] = value;
        EXPECT_EQ(status_code_of(r), c.code) << c.what;
    }
}

// Pins the byte offsets of a reply from a printer with only its counter and host set. The counter
// 258 is 0x0102, so its four bytes read 0, 0, 1, 2, the opposite byte order to the detail code.
TEST(PrinterState, IdleReplyLayout)
{
    PrinterState state;
    ASSERT_EQ(state.set("counter", "258"), "");
    ASSERT_EQ(state.set("host", "\\\\MYPC"), "");
    StatusReply r = state.status_reply();
    EXPECT_EQ(r[0], 0xFF);
    EXPECT_EQ(r[17], 0x54);
    EXPECT_EQ(r[18], 0xC0);
    EXPECT_EQ(r[19], 0);
    EXPECT_EQ(detail_of(r), 0);
    EXPECT_EQ(r[22], 0) << "details are present";
    // Page counter, most significant byte first.
    EXPECT_EQ(r[28], 0);
    EXPECT_EQ(r[29], 0);
    EXPECT_EQ(r[30], 1);
    EXPECT_EQ(r[31], 2);
    // Paper size codes and levels of the two cassettes, toner and light unit.
    EXPECT_EQ(r[24], 13);
    EXPECT_EQ(r[25], 14);
    EXPECT_EQ(r[34], 80);
    EXPECT_EQ(r[35], 60);
    // The reply has room for four cassette levels, but the printer models two, so the last two
    // places read 0xFF, the mark for absent.
    EXPECT_EQ(r[36], 0xFF);
    EXPECT_EQ(r[37], 0xFF);
    EXPECT_EQ(r[32], 80);
    EXPECT_EQ(r[33], 90);
    // Reading the name as a C string relies on the zero that follows it; build_reply starts from a
    // zeroed array and copies at most one byte less than the field holds.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[38])), "\\\\MYPC");
    EXPECT_EQ(status_code_of(r), 1000);
}

// Runs the whole path: set changes the conditions, status_reply encodes them and status_code_of
// decodes the result. The raw flag bit is checked as well, because a detail code can give the
// right status code even when the flag is missing.
TEST(PrinterState, EachConditionDecodesToItsCode)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> settings;
        uint16_t code;
        size_t byte; // a byte that must carry `bits` (0 = not checked)
        uint8_t bits;
    };
    const Case cases[] = {
        { { { "busy", "1" } }, 1001, 7, 0x08 },
        { { { "warming", "1" } }, 1010, 7, 0x04 },
        { { { "sleep", "1" } }, 1020, 7, 0x02 },
        { { { "toner-low", "1" } }, 2010, 8, 0x01 },
        { { { "toner-empty", "1" } }, 2020, 8, 0x02 },
        { { { "light-low", "1" } }, 2040, 8, 0x08 },
        { { { "wait-paper", "1" } }, 3000, 9, 0x10 },
        { { { "paper-out", "1" } }, 3010, 9, 0x04 },
        { { { "paper-out", "2 1" } }, 3010, 9, 0x04 },
        { { { "cover-open", "1" } }, 3020, 9, 0x02 },
        { { { "offline", "1" } }, 6000, 0, 0 },
        { { { "wait-size", "1" } }, 4010, 11, 0x40 },
        { { { "paper-jam", "1" } }, 4030, 11, 0x08 },
        { { { "paper-jam", "2" } }, 4031, 11, 0x04 },
        { { { "paper-jam", "3" } }, 4032, 11, 0x02 },
        { { { "fatal", "5000" } }, 5000, 12, 0x40 },
        { { { "fatal", "5010" } }, 5010, 12, 0x20 },
        { { { "fatal", "5020 4" } }, 5020, 12, 0x01 },
        { { { "fatal", "5030" } }, 5030, 12, 0x08 },
        { { { "fatal", "5040" } }, 5040, 12, 0x04 },
        { { { "service-call", "12" } }, 5050, 12, 0x02 },
        { { { "fatal", "5060" } }, 5060, 12, 0x10 },
        { { { "detail", "16" } }, 7000, 0, 0 },
        { { { "detail", "1" } }, 6000, 0, 0 },
        // Busy with a warning: the warning shows, and the printer is still busy.
        { { { "busy", "1" }, { "toner-low", "1" } }, 2010, 7, 0x08 },
        // Toner empty is reported by the flag alone when a jam says more.
        { { { "toner-empty", "1" }, { "paper-jam", "1" } }, 4030, 8, 0x02 },
        // Off line outranks the other waiting conditions, and every flag byte.
        { { { "offline", "1" }, { "wait-paper", "1" } }, 6000, 9, 0x10 },
        { { { "offline", "1" }, { "paper-jam", "1" }, { "fatal", "5010" } }, 6000, 11, 0x08 },
    };
    for (const Case& c : cases) {
        // A fresh printer for each row, since conditions add up and an earlier one could outrank
        // the one under test.
        PrinterState state;
        std::string what;
        for (auto [key, value] : c.settings) {
            ASSERT_EQ(state.set(key, value), "") << key;
            what += std::string(key) + "=" + value + " ";
        }
        StatusReply r = state.status_reply();
        EXPECT_EQ(status_code_of(r), c.code) << what;
        // Offline and the detail override set no flag bit and show in the detail code alone, so
        // their rows have no byte to check.
        if (c.byte) {
            EXPECT_EQ(r[c.byte] & c.bits, c.bits) << what;
        }
    }
}

// Checks the detail code itself, since the status code cannot tell the two sources apart: toner
// empty decodes to 2020 from detail 384 and from flag byte 8 alike.
TEST(PrinterState, DetailCodesOfWaitingConditions)
{
    const std::pair<const char*, uint16_t> cases[] = {
        { "offline", 1 },
        { "wait-paper", 392 },
        { "wait-size", 385 },
        { "toner-empty", 384 },
    };
    for (auto [key, detail] : cases) {
        PrinterState state;
        state.set(key, "1");
        EXPECT_EQ(detail_of(state.status_reply()), detail) << key;
    }
    // Off line carries nothing of the memory overflow (flag byte 11 bit 0x01).
    PrinterState offline;
    offline.set("offline", "1");
    EXPECT_EQ(offline.status_reply()[11], 0);
}

// An empty cassette reads level 0 and a missing one 0xFF, and missing wins when both could apply.
// The second half removes the cassette that was just emptied, so its level goes from 0 to 0xFF and
// the paper-out flag must clear.
TEST(PrinterState, LevelsFollowConditions)
{
    PrinterState state;
    state.set("paper-out", "2 1");
    state.set("toner-empty", "1");
    StatusReply r = state.status_reply();
    EXPECT_EQ(r[34], 80) << "cassette 1 still full";
    EXPECT_EQ(r[35], 0) << "cassette 2 empty";
    EXPECT_EQ(r[32], 0) << "toner empty";

    state.set("cassette", "2 0");
    state.set("light-level", "none");
    // The reply is a copy made at the time of the call, so it has to be taken again to show the
    // new settings.
    r = state.status_reply();
    EXPECT_EQ(r[25], 0xFF) << "no second cassette";
    EXPECT_EQ(r[35], 0xFF);
    EXPECT_EQ(r[33], 0xFF) << "no light unit";
    EXPECT_EQ(r[9] & 0x04, 0) << "a missing cassette is not out of paper";
}

// The host field covers bytes 38 to 101, 64 in all: 63 characters and a closing zero. The last
// character of the longest name falls at 38 + 62 = 100 and the zero at 101, the end of the reply;
// 64 characters are refused, not cut.
TEST(PrinterState, HostNameIsBoundedAndTerminated)
{
    PrinterState state;
    EXPECT_NE(state.set("host", std::string(64, 'H')), "");
    ASSERT_EQ(state.set("host", std::string(63, 'H')), "");
    StatusReply r = state.status_reply();
    EXPECT_EQ(r[38 + 62], 'H');
    EXPECT_EQ(r[101], 0);
}

TEST(PrinterState, RejectsBadSettings)
{
    PrinterState state;
    const std::pair<const char*, const char*> bad[] = {
        { "paper-out", "3 1" },
        { "paper-out", "maybe" },
        { "paper-level", "101" },
        { "paper-jam", "4" },
        { "toner-level", "-1" },
        { "service-call", "256" },
        { "fatal", "5055" },
        { "counter", "x" },
        { "no-such-thing", "1" },
    };
    // Taken before the loop so that the comparison at the end also catches a setting that is
    // refused but has already changed part of the state.
    StatusReply before = state.status_reply();
    for (auto [key, value] : bad)
        EXPECT_NE(state.set(key, value), "") << key << " " << value;
    EXPECT_EQ(state.status_reply(), before) << "a refused setting changes nothing";
}

// Takes ints so that a loop variable can stand between the braces; a list of uint8_t would reject
// it as a narrowing conversion.
std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(uint8_t(b));
    return out;
}

TEST(PrinterCommands, ContinueAndCancelClearWaiting)
{
    for (int n : { 0, 1 }) {
        for (const char* condition : { "wait-paper", "wait-size" }) {
            PrinterState state;
            state.set(condition, "1");
            // Proves that the condition was showing, 3000 or 4010, so that the 1000 after the
            // command is the command's doing.
            ASSERT_NE(status_code_of(state.status_reply()), 1000);
            auto log = state.apply_command(bytes({ 0xFF, 0xFF, 0xC1, n }));
            ASSERT_EQ(log.size(), 1u);
            EXPECT_NE(log[0].find("C1 0" + std::to_string(n)), std::string::npos) << log[0];
            EXPECT_EQ(status_code_of(state.status_reply()), 1000) << condition << " C1 " << n;
        }
    }
}

// Shows which argument of C1 clears what: 0 leaves the printer off line, 3 brings it back, and 2
// lets it go on without toner.
TEST(PrinterCommands, OnLineAndTonerEmpty)
{
    PrinterState state;
    state.set("offline", "1");
    state.apply_command(bytes({ 0xFF, 0xFF, 0xC1, 0 }));
    EXPECT_EQ(status_code_of(state.status_reply()), 6000) << "continue does not bring the printer on line";
    state.apply_command(bytes({ 0xFF, 0xFF, 0xC1, 3 }));
    EXPECT_EQ(status_code_of(state.status_reply()), 1000);

    state.set("toner-empty", "1");
    EXPECT_EQ(detail_of(state.status_reply()), 384);
    state.apply_command(bytes({ 0xFF, 0xFF, 0xC1, 2 }));
    StatusReply r = state.status_reply();
    // The status code is 2020 before and after the command, so the detail code is what shows the
    // effect: 384 drops to 0 while the flag in byte 8 stays.
    EXPECT_EQ(detail_of(r), 0) << "the host said to go on";
    EXPECT_EQ(status_code_of(r), 2020) << "toner stays empty";
}

TEST(PrinterCommands, ServiceCallBlockAndAcknowledge)
{
    PrinterState state;
    state.set("service-call", "12");
    state.set("toner-low", "1");
    // Two commands in one send, as a host may write them.
    auto log = state.apply_command(bytes({ 0x12, 0x08, 0x20, 0x20 }));
    // An ASSERT, because the next lines index the log and would read past its end if the two
    // commands were not split.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("12 08"), std::string::npos);
    EXPECT_NE(log[1].find("20 20"), std::string::npos);
    EXPECT_EQ(state.status_reply()[8] & 0x01, 0) << "toner-low warning acknowledged";
    ASSERT_TRUE(state.has_data());
    // The block is 19 bytes long and ends in the service-call number set above, 12.
    std::vector<uint8_t> expected(19, 0);
    expected[0] = 8;
    expected[1] = 8;
    expected[17] = 2;
    expected[18] = 12;
    EXPECT_EQ(state.take_data(), expected);
    EXPECT_FALSE(state.has_data());
}

// Bytes that match no command share one log line, and the command before them is still obeyed.
TEST(PrinterCommands, UnknownBytesAreLoggedAndQueueIsBounded)
{
    PrinterState state;
    auto log = state.apply_command(bytes({ 0x20, 0x20, 0x55, 0x66 }));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("unknown command bytes: 55 66"), std::string::npos) << log[1];
    log = state.apply_command(bytes({ 0xFF, 0xFF, 0xC1 }));
    ASSERT_EQ(log.size(), 1u) << "a cut-off C1 command is not obeyed";
    EXPECT_NE(log[0].find("unknown"), std::string::npos);

    // Sends 40 requests without reading the data channel; the queue must stop at 16 blocks, so a
    // host that never reads cannot make it grow.
    for (int i = 0; i < 40; ++i)
        state.apply_command(bytes({ 0x12, 0x08 }));
    EXPECT_EQ(state.queued_blocks(), PrinterState::max_queued_blocks);
}

} // namespace
} // namespace vlprinter
