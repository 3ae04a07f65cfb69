// Decoding of status replies: status codes, the owner rule, the record's
// fields, short and invalid replies, and the tagged reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/StatusReply.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A valid 102-byte reply with every byte beyond the marker and signature 0.
Bytes valid_reply()
{
    // The three bytes set here are the ones the validity check reads. Everything else stays 0, so
    // an unchanged reply has no detail code, no flag, state 0 and no host name, and it yields code
    // 1000. A test can then change one byte and blame the result on that byte alone.
    Bytes reply(status_reply::size, 0);
    reply[0] = 0xFF;
    reply[17] = 0x54;
    reply[18] = 0xC0;
    return reply;
}

void set_detail(Bytes& reply, uint16_t detail)
{
    // Low byte first, as detail_code() puts it together again: 384 is 0x0180, so byte 20 gets 0x80
    // and byte 21 gets 0x01.
    reply[20] = uint8_t(detail);
    reply[21] = uint8_t(detail >> 8);
}

void set_host(Bytes& reply, const char* name)
{
    // The name field runs from byte 38 to 101, so the reply must hold all 102 bytes. Clearing it
    // first removes the tail of a longer earlier name and supplies the terminator, which the copy
    // leaves out.
    std::memset(reply.data() + 38, 0, 64);
    std::memcpy(reply.data() + 38, name, std::strlen(name));
}

uint16_t code_of(const Bytes& reply)
{
    // Calls the code computation directly, so neither the validity check nor the owner rule plays
    // a part in these results.
    return ComputeStatusCode(StatusReply { reply.data(), reply.size() });
}

} // namespace

TEST(StatusCode, DetailCodesDecideBeforeAnyFlag)
{
    struct Case {
        uint16_t detail;
        uint16_t code;
    } cases[] = {
        { 1, 6000 }, { 2, 6020 }, { 16, 7000 }, { 128, 3010 }, { 138, 3020 }, { 148, 2010 },
        { 256, 4000 }, { 257, 4000 }, { 384, 2020 }, { 385, 4010 }, { 392, 3000 },
    };
    for (const Case& c : cases) {
        Bytes reply = valid_reply();
        set_detail(reply, c.detail);
        // Every flag bit set: the detail code must still win.
        for (size_t i : { 7, 8, 9, 11, 12 })
            reply[i] = 0xFF;
        // If a detail code were ignored, the full flag byte 12 would decide and give 5060, which
        // no case expects, so falling through to the flags cannot pass by chance.
        EXPECT_EQ(code_of(reply), c.code) << "detail " << c.detail;
    }
}

TEST(StatusCode, FlagBitsInTheirOrder)
{
    // Within a byte, each pattern drops the bit that decided the case before it, to prove the
    // order as well as the single bits. For byte 12, 0x7F gives 5060 through 0x10; without that
    // bit, 0x6F gives 5050 through 0x02; then 0x6D gives 5040 through 0x04, and so on down to 0x40
    // alone.
    struct Case {
        size_t byte;
        uint8_t bits;
        uint16_t code;
    } cases[] = {
        // flag byte 12, first set bit in the order 0x10 0x02 0x04 0x08 0x01 0x20 0x40
        { 12, 0x7F, 5060 }, { 12, 0x6F, 5050 }, { 12, 0x6D, 5040 }, { 12, 0x69, 5030 }, { 12, 0x61, 5020 },
        { 12, 0x60, 5010 }, { 12, 0x40, 5000 },
        { 11, 0x4F, 4032 }, { 11, 0x4D, 4031 }, { 11, 0x49, 4030 }, { 11, 0x41, 4000 }, { 11, 0x40, 4010 },
        { 9, 0x16, 3020 }, { 9, 0x14, 3010 }, { 9, 0x10, 3000 },
        { 8, 0x0B, 2040 }, { 8, 0x03, 2020 }, { 8, 0x01, 2010 },
        { 7, 0x1E, 1020 }, { 7, 0x1C, 1010 }, { 7, 0x18, 1001 }, { 7, 0x10, 1001 }, { 7, 0x08, 1001 },
        // Bits no rule reads.
        { 12, 0x80, 1000 }, { 11, 0x10, 1000 }, { 9, 0x01, 1000 }, { 8, 0x04, 1000 }, { 7, 0x01, 1000 },
        { 10, 0xFF, 1000 },
    };
    for (const Case& c : cases) {
        Bytes reply = valid_reply();
        // Only one flag byte is set per case, so a pattern that no rule reads ends at state byte 0
        // and gives 1000.
        reply[c.byte] = c.bits;
        EXPECT_EQ(code_of(reply), c.code) << "byte " << c.byte << " bits " << int(c.bits);
    }
}

TEST(StatusCode, EarlierFlagBytesWin)
{
    // Alone, byte 9 with 0x10 would give 3000. Byte 11 is tested before it and gives 4000, and
    // byte 12 comes before both and gives 5000.
    Bytes reply = valid_reply();
    reply[11] = 0x01;
    reply[9] = 0x10;
    EXPECT_EQ(code_of(reply), 4000);
    reply[12] = 0x40;
    EXPECT_EQ(code_of(reply), 5000);
    // An unknown detail code falls through to the flags.
    set_detail(reply, 999);
    EXPECT_EQ(code_of(reply), 5000);
}

TEST(StatusCode, StateByteWhenNoFlag)
{
    // With no detail code and no flag, byte 19 decides. The value 1 means 1001, while 0 and 2 both
    // give 1000, so the byte is compared with 1 and not just tested for being nonzero.
    Bytes reply = valid_reply();
    EXPECT_EQ(code_of(reply), 1000);
    reply[19] = 1;
    EXPECT_EQ(code_of(reply), 1001);
    reply[19] = 2;
    EXPECT_EQ(code_of(reply), 1000);
}

TEST(DecodeStatusReply, ValidityTest)
{
    struct Case {
        size_t byte;
        uint8_t value;
    } cases[] = { { 0, 0xFE }, { 17, 0x55 }, { 18, 0xC1 }, { 0, 0x00 } };
    for (const Case& c : cases) {
        Bytes reply = valid_reply();
        reply[c.byte] = c.value;
        StatusRecord record;
        // A fresh record is all zeros, so a mark is needed to notice a write. A successful decode
        // would put 1 at this offset.
        record.bytes[0] = 0xAB;
        EXPECT_EQ(DecodeStatusReply(StatusReply { reply.data(), reply.size() }, record, "PC"), -1);
        EXPECT_EQ(record.bytes[0], 0xAB) << "record untouched";
    }
}

TEST(DecodeStatusReply, RecordFields)
{
    Bytes reply = valid_reply();
    reply[19] = 1;
    // 0x1234 is no detail code of the status table, so it is stored in the record but does not
    // decide the code. With no flag set, state byte 1 does, giving 1001.
    set_detail(reply, 0x1234);
    reply[23] = 0x77;
    reply[24] = 13, reply[25] = 14, reply[26] = 15, reply[27] = 16;
    // The counter is big-endian, unlike the detail code: 0, 0, 1, 2 reads as 0x00000102, which is
    // 258.
    reply[28] = 0, reply[29] = 0, reply[30] = 1, reply[31] = 2;
    reply[32] = 50, reply[33] = 60;
    reply[34] = 1, reply[35] = 2, reply[36] = 3, reply[37] = 0xFF;
    set_host(reply, "MYPC");
    StatusRecord record;
    ASSERT_EQ(DecodeStatusReply(StatusReply { reply.data(), reply.size() }, record, "MYPC"), 1);
    const uint8_t expected_head[] = { 1, 0x56, 1, 0x34, 0x12, 0 };
    EXPECT_EQ(0, std::memcmp(record.bytes, expected_head, sizeof expected_head));
    EXPECT_EQ(record.status_code(), 1001);
    EXPECT_EQ(record.bytes[8], 0x77);
    EXPECT_EQ(record.counter(), 258u);
    EXPECT_EQ(record.bytes[13], 50);
    EXPECT_EQ(record.bytes[14], 60);
    // The record keeps these eight bytes side by side at offsets 15 to 22, though the reply has
    // them in two groups, 24 to 27 and 34 to 37, with the counter and the two levels between them.
    const uint8_t coded[] = { 13, 14, 15, 16, 1, 2, 3, 0xFF };
    EXPECT_EQ(0, std::memcmp(record.bytes + 15, coded, sizeof coded));
    EXPECT_STREQ(record.host_name(), "MYPC");
    EXPECT_EQ(record.owner(), OwnerThisComputer);
}

TEST(DecodeStatusReply, OwnerRule)
{
    // A foreign host replaces the computed code: 1001, 1010 and 1020 become 6010, while 1000 and
    // 3000 become 6030. When the host is this computer or the owner is unknown, the computed code
    // stays.
    struct Case {
        const char* host;
        const char* computer;
        uint8_t flags7;
        uint8_t flags9;
        uint8_t owner;
        uint16_t code;
    } cases[] = {
        { "\\\\OTHERPC", "MYPC", 0x08, 0, OwnerOtherComputer, 6010 },
        { "\\\\OTHERPC", "MYPC", 0x02, 0, OwnerOtherComputer, 6010 },
        { "\\\\OTHERPC", "MYPC", 0x04, 0, OwnerOtherComputer, 6010 },
        { "\\\\OTHERPC", "MYPC", 0, 0x10, OwnerOtherComputer, 6030 },
        { "\\\\OTHERPC", "MYPC", 0, 0, OwnerOtherComputer, 6030 },
        { "\\\\MYPC", "MYPC", 0x08, 0, OwnerThisComputer, 1001 },
        { "MYPC", "MYPC", 0, 0x10, OwnerThisComputer, 3000 },
        // The comparison is exact.
        { "\\\\mypc", "MYPC", 0, 0, OwnerOtherComputer, 6030 },
        // Only a leading pair of backslashes is skipped.
        { "\\MYPC", "MYPC", 0, 0, OwnerOtherComputer, 6030 },
        { "", "MYPC", 0, 0x10, OwnerUnknown, 3000 },
        { "\\\\OTHERPC", nullptr, 0, 0x10, OwnerUnknown, 3000 },
    };
    for (const Case& c : cases) {
        Bytes reply = valid_reply();
        reply[7] = c.flags7;
        reply[9] = c.flags9;
        set_host(reply, c.host);
        StatusRecord record;
        ASSERT_EQ(DecodeStatusReply(StatusReply { reply.data(), reply.size() }, record, c.computer), 1);
        EXPECT_EQ(record.owner(), c.owner) << c.host;
        EXPECT_EQ(record.status_code(), c.code) << c.host;
        if (c.owner == OwnerUnknown) {
            // This also covers the case without a computer name: the reply does carry a host
            // there, yet the record's name stays empty.
            EXPECT_STREQ(record.host_name(), "");
        }
    }
}

TEST(DecodeStatusReply, DetailAbsentLeavesDetailsZero)
{
    Bytes reply = valid_reply();
    // Fills exactly the reply bytes that feed record offsets 8 to 22, so any of them copied in
    // spite of byte 22 would show up as a nonzero value below.
    for (size_t i = 23; i < 38; ++i)
        reply[i] = 0x5A;
    reply[22] = 1;
    reply[9] = 0x10;
    set_host(reply, "\\\\OTHERPC");
    StatusRecord record;
    ASSERT_EQ(DecodeStatusReply(StatusReply { reply.data(), reply.size() }, record, "MYPC"), 1);
    for (size_t i = 8; i <= 22; ++i)
        EXPECT_EQ(record.bytes[i], 0) << "offset " << i;
    EXPECT_EQ(record.bytes[5], 1);
    // Byte 22 suppresses the details only. The paper flag still makes 3000, and the owner rule
    // still reads the host and turns it into 6030.
    EXPECT_EQ(record.status_code(), 6030);
    EXPECT_EQ(record.owner(), OwnerOtherComputer);
}

TEST(DecodeStatusReply, HostNameIsCutToTheRecord)
{
    // 64 name bytes with no terminator, and more data behind them.
    Bytes reply = valid_reply();
    reply.resize(130, 'X');
    for (size_t i = 38; i < 130; ++i)
        reply[i] = 'A';
    StatusRecord record;
    ASSERT_EQ(DecodeStatusReply(StatusReply { reply.data(), reply.size() }, record, "MYPC"), 1);
    // The record's name field has 64 bytes, offsets 23 to 86, and the last one is kept for the
    // terminator. A longer copy would run into the owner byte at 87.
    EXPECT_EQ(std::strlen(record.host_name()), 63u);
    EXPECT_EQ(record.owner(), OwnerOtherComputer);
}

// Every length from 0 to 102 bytes: a reply shorter than 19 bytes is invalid;
// a longer one decodes what it delivered, the rest reading as 0. The reply
// sits at the end of an exactly sized heap block, so that the sanitizer
// catches any read beyond it.
TEST(DecodeStatusReply, EveryShortLength)
{
    Bytes full = valid_reply();
    set_detail(full, 0);
    full[12] = 0x01;
    full[19] = 1;
    full[28] = 1;
    set_host(full, "\\\\OTHERPC");
    for (size_t length = 0; length <= status_reply::size; ++length) {
        std::unique_ptr<uint8_t[]> block(new uint8_t[length ? length : 1]);
        std::memcpy(block.get(), full.data(), length);
        StatusRecord record;
        int result = DecodeStatusReply(StatusReply { block.get(), length }, record, "MYPC");
        // The second signature byte is at offset 18, so 19 bytes are the least that can pass the
        // validity check.
        if (length < 19) {
            EXPECT_EQ(result, -1) << length;
            continue;
        }
        ASSERT_EQ(result, 1) << length;
        uint16_t code = record.status_code();
        // The name starts at offset 38, so 38 bytes deliver none of it. One byte more delivers a
        // single backslash, which already counts as another computer's name.
        if (length <= 38) {
            EXPECT_EQ(record.owner(), OwnerUnknown) << length;
        }
        else {
            EXPECT_EQ(record.owner(), OwnerOtherComputer) << length;
        }
        // Flag byte 12 is delivered from 19 bytes on; the owner rule turns
        // 5020 into 6030 once the host name is there.
        EXPECT_EQ(code, length <= 38 ? 5020 : 6030) << length;
        EXPECT_EQ(record.bytes[2], length > 19 ? 1 : 0) << length;
        // Byte 28 is the counter's highest byte, so its 1 counts as 0x01000000 as soon as it is
        // delivered, with the three lower bytes reading as 0.
        EXPECT_EQ(record.counter(), length > 28 ? 0x01000000u : 0u) << length;
        // The record keeps the leading backslashes, so the full name has 9 characters. A reply of
        // 45 bytes delivers 7 of them.
        EXPECT_EQ(std::strlen(record.host_name()), length <= 38 ? 0 : std::min<size_t>(length - 38, 9)) << length;
    }
}

TEST(TaggedReply, ElementSearch)
{
    // The bytes behind 0xFF would parse as length 0 and then an element 0x10 holding 9. A search
    // that took the end tag for an ordinary element would therefore find 0x10.
    const uint8_t reply[] = { 'h', 'b', 'm', 0x01, 2, 0xAA, 0xBB, 0xFE, 3, 1, 2, 3, 0xFF, 0, 0x10, 1, 9 };
    uint8_t out[255] = {};
    size_t length = 0;
    EXPECT_EQ(ExtractTaggedElement(reply, sizeof reply, 0xFE, out, sizeof out, &length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(ExtractTaggedElement(reply, sizeof reply, 0x01, out, sizeof out, &length), 0);
    EXPECT_EQ(out[1], 0xBB);
    // Behind the end tag nothing is found.
    EXPECT_EQ(ExtractTaggedElement(reply, sizeof reply, 0x10, out), 1);
    EXPECT_EQ(ExtractTaggedElement(reply, sizeof reply, 0x33, out), 1);
    const uint8_t wrong[] = { 'h', 'b', 'x', 0xFE, 0 };
    EXPECT_EQ(ExtractTaggedElement(wrong, sizeof wrong, 0xFE, out), -1);
    EXPECT_EQ(ExtractTaggedElement(reply, 2, 0xFE, out), -1);
    EXPECT_EQ(ExtractTaggedElement(nullptr, 0, 0xFE, out), -1);
    // A small destination takes what fits.
    uint8_t two[2] = {};
    // The copy stops at two bytes, but the reported length is still the element's own 3, which
    // lets a caller notice the cut.
    EXPECT_EQ(ExtractTaggedElement(reply, sizeof reply, 0xFE, two, sizeof two, &length), 0);
    EXPECT_EQ(two[1], 2);
    EXPECT_EQ(length, 3u);
}

TEST(TaggedReply, LengthsRunningPastTheEnd)
{
    // In the third case the element claims 200 bytes, so the next tag would lie at offset 205 of a
    // 9-byte reply. The 0xFE inside its data must not be taken for a tag.
    struct Case {
        Bytes reply;
        uint8_t tag;
    } cases[] = {
        { { 'h', 'b', 'm', 0xFE, 10, 1, 2 }, 0xFE },       // wanted element longer than the reply
        { { 'h', 'b', 'm', 0xFE }, 0xFE },                 // length byte missing
        { { 'h', 'b', 'm', 0x01, 200, 1, 0xFE, 1, 1 }, 0xFE }, // skipping jumps past the end
        { { 'h', 'b', 'm', 0x01 }, 0xFE },
        { { 'h', 'b', 'm' }, 0xFE },
    };
    for (const Case& c : cases) {
        std::unique_ptr<uint8_t[]> block(new uint8_t[c.reply.size()]);
        std::memcpy(block.get(), c.reply.data(), c.reply.size());
        uint8_t out[255];
        EXPECT_EQ(ExtractTaggedElement(block.get(), c.reply.size(), c.tag, out), 1);
    }
}

TEST(SizeCodeName, Table)
{
    // Codes 1, 17 and 254 lie next to listed ones and share 1522, which shows that the lookup
    // matches single values and not ranges. 255 has a number of its own.
    struct Case {
        int code;
        int id;
    } cases[] = { { 0, 1520 }, { 13, 1501 }, { 16, 1504 }, { 24, 1505 }, { 25, 1506 }, { 30, 1507 }, { 38, 1515 },
                  { 72, 1523 }, { 75, 1524 }, { 80, 1516 }, { 81, 1517 }, { 90, 1518 }, { 91, 1519 },
                  { 92, 1525 }, { 99, 1526 }, { 255, 1521 }, { 1, 1522 }, { 17, 1522 }, { 254, 1522 } };
    for (const Case& c : cases)
        EXPECT_EQ(size_code_name_id(c.code), c.id) << c.code;
}
