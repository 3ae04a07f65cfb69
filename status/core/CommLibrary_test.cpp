// The LKAPI binding, the channel selection and the exchanges built on the
// binding, against the scriptable test double.
#include "StatusTestSupport.h"

#include "core/CommLibrary.h"
#include "vl/memory.h"

using namespace status_test;

namespace {

// Packs the entries into one block of 8-byte records, the raw form that CommChannelList takes. The
// index moves on after each write, so two entries fill offsets 0 and 8 of a 16-byte block.
Bytes table(std::initializer_list<ChannelEntry> entries)
{
    Bytes bytes(entries.size() * 8);
    size_t i = 0;
    for (const ChannelEntry& entry : entries)
        write_channel_entry(bytes.data() + 8 * i++, entry);
    return bytes;
}

} // namespace

// A record is little-endian: the 32-bit type at offset 0, the flags at 4 and the number at 6. Type
// 0x10000006 therefore starts 06 00 00 10, and number 0x0102 is stored as 02 01.
TEST(ChannelEntry, ByteLayout)
{
    Bytes bytes = table({ { 0x10000006, 0x0004, 0x0102 } });
    const Bytes expected { 0x06, 0x00, 0x00, 0x10, 0x04, 0x00, 0x02, 0x01 };
    // The raw bytes are compared before anything is read back, because a writer and a reader that
    // shared the same wrong order would still agree with each other.
    EXPECT_EQ(bytes, expected);
    ChannelEntry entry = read_channel_entry(bytes.data());
    EXPECT_EQ(entry.type, 0x10000006u);
    EXPECT_EQ(entry.flags, 4);
    EXPECT_EQ(entry.number, 0x0102);
}

// Runs both selections on one list, since they rank the types differently. For status, type 4
// beats the preferred type, which beats 0x10000003; for data, 0x10000003 beats type 4. Only the
// first entry of a type counts: in the second case the type-4 entry numbered 2 has the status
// flag, but the one before it lacks it, so the choice falls to 0x10000006.
TEST(CommChannelList, Selections)
{
    struct Case {
        const char* what;
        std::vector<ChannelEntry> entries;
        // 0 means a channel was chosen and 1 that none fits; the expected type and number are
        // compared only for 0.
        int status_result;
        uint32_t status_type;
        uint16_t status_number;
        // A data channel needs flag bits 1 and 2 together, so flags 1 or 2 alone give no match
        // while 3 and 7 do.
        int data_result;
        uint32_t data_type;
    } cases[] = {
        { "only the preferred type, status flag", { { 0x10000006, 4, 1 } }, 0, 0x10000006, 1, 1, 0 },
        { "first type-4 entry lacks the status flag", { { 4, 3, 1 }, { 4, 4, 2 }, { 0x10000006, 4, 3 } }, 0,
          0x10000006, 3, 0, 4 },
        { "only a tagged entry", { { 0x2000001, 4, 9 } }, 0, 0x2000001, 9, 1, 0 },
        { "only data channels", { { 0x10000003, 3, 5 }, { 4, 3, 6 } }, 1, 0, 0, 0, 0x10000003 },
        { "type 4 comes first", { { 0x2000001, 4, 1 }, { 0x10000003, 4, 2 }, { 0x10000006, 4, 3 }, { 4, 4, 4 } },
          0, 4, 4, 1, 0 },
        { "then preferred, then 0x10000003", { { 0x10000003, 7, 2 }, { 0x10000006, 7, 3 } }, 0, 0x10000006, 3, 0,
          0x10000006 },
        { "data needs both flags", { { 0x10000006, 1, 1 }, { 0x10000003, 2, 2 }, { 4, 3, 3 } }, 1, 0, 0, 0, 4 },
        { "unknown types are never chosen", { { 7, 7, 1 } }, 1, 0, 0, 1, 0 },
    };
    for (const Case& c : cases) {
        Bytes bytes(c.entries.size() * 8);
        for (size_t i = 0; i < c.entries.size(); ++i)
            write_channel_entry(bytes.data() + 8 * i, c.entries[i]);
        CommChannelList list(bytes.data(), int32_t(c.entries.size()), 0x10000006);
        ASSERT_EQ(list.Error(), 0) << c.what;
        // Marker values that no case uses, so that a selection that fails can be seen to leave the
        // type as it was.
        uint32_t type = 0xAAAA;
        uint16_t number = 0xBB, flags = 0xCC;
        EXPECT_EQ(list.SelectStatusChannel(&type, &number, &flags), c.status_result) << c.what;
        if (c.status_result == 0) {
            EXPECT_EQ(type, c.status_type) << c.what;
            EXPECT_EQ(number, c.status_number) << c.what;
            EXPECT_TRUE(flags & 4) << c.what;
            // The second selection returns the cached choice and leaves the flags alone.
            flags = 0xCC;
            // Cleared so that the next comparison proves the cached type is written out again and
            // is not just left over from the first call.
            type = 0;
            EXPECT_EQ(list.SelectStatusChannel(&type, &number, &flags), 0);
            EXPECT_EQ(type, c.status_type);
            EXPECT_EQ(flags, 0xCC);
        } else {
            EXPECT_EQ(type, 0xAAAAu) << c.what;
        }
        // Cleared because status and data may choose the same type, and a leftover value would
        // then hide a selection that wrote nothing.
        type = 0;
        EXPECT_EQ(list.SelectDataChannel(&type, &number), c.data_result) << c.what;
        if (c.data_result == 0) {
            EXPECT_EQ(type, c.data_type) << c.what;
        }
    }
}

// The block holds one entry that would serve for status, so the count alone makes the list
// unusable. INT32_MIN matters because eight times that value no longer fits in 32 bits.
TEST(CommChannelList, UnusableTables)
{
    Bytes bytes = table({ { 4, 4, 1 } });
    for (int32_t count : { 0, -1, INT32_MIN }) {
        CommChannelList list(bytes.data(), count, 0x10000006);
        EXPECT_EQ(list.Error(), 1) << count;
        uint32_t type = 0;
        uint16_t number = 0;
        // The flags pointer may be null here; the caller still gets 1.
        EXPECT_EQ(list.SelectStatusChannel(&type, &number, nullptr), 1);
        EXPECT_EQ(list.SelectDataChannel(&type, &number), 1);
    }
}

// The constructor asks the library twice: a probe that answers -4 with the size in bytes, then a
// fetch that answers the number of records. The good case has 16 bytes and 2 records of 8.
TEST(CommChannelList, FromTheLibrary)
{
    vl::testing::TempRoot root;
    LkapiDouble lkapi;
    ASSERT_TRUE(lkapi.loaded());
    Bytes bytes = table({ { 0x10000003, 7, 1 }, { 0x10000006, 7, 2 } });
    struct Case {
        const char* what;
        int32_t probe;
        int32_t probe_size;
        int32_t fetch;
        // 1 covers both a printer without a channel and a table that cannot be used; -1 is kept
        // for a probe answer that is not expected, such as -5.
        int error;
        // A count that does not fit the block is refused and not cut down: 16 bytes hold 2
        // records, so a claim of 1000 leaves the list empty.
        int32_t count;
    } cases[] = {
        { "two records", -4, 16, 2, 0, 2 },
        { "no channel (-3)", -3, 0, 0, 1, 0 },
        { "no channel (-16)", -16, 0, 0, 1, 0 },
        { "unexpected answer", -5, 0, 0, -1, 0 },
        { "a count beyond the block", -4, 16, 1000, 1, 0 },
        { "a huge count", -4, 16, INT32_MAX, 1, 0 },
        { "a negative count", -4, 16, -7, 1, 0 },
        { "a zero count", -4, 16, 0, 1, 0 },
        { "a negative size", -4, -8, 2, 1, 0 },
    };
    for (const Case& c : cases) {
        lkapi.reset();
        lkapi.set_channels(bytes.data(), int32_t(bytes.size()), 2);
        // The answers are queued in call order, the probe's first and the fetch's second.
        lkapi.push_channel_result(c.probe, c.probe_size);
        lkapi.push_channel_result(c.fetch, c.probe_size);
        CommChannelList list("PRN", 1, 0x10000006);
        EXPECT_EQ(list.Error(), c.error) << c.what;
        EXPECT_EQ(list.count(), c.count) << c.what;
        if (c.error == 0) {
            uint32_t type = 0;
            uint16_t number = 0;
            EXPECT_EQ(list.SelectDataChannel(&type, &number), 0);
            // Both records carry flags 7, so the preferred type decides and the second record wins
            // over the first.
            EXPECT_EQ(type, 0x10000006u);
            EXPECT_EQ(number, 2);
        }
        // The library is released before the constructor returns.
        EXPECT_EQ(lkapi.count("LKInitialize"), 1u) << c.what;
        EXPECT_EQ(lkapi.count("LKRelease"), 1u) << c.what;
    }
    // Clears the call log, so that the zero count below speaks for the empty name alone: it is
    // refused before the library is asked for channels.
    lkapi.reset();
    CommChannelList empty_name("", 1, 0x10000006);
    EXPECT_EQ(empty_name.Error(), 1);
    EXPECT_EQ(lkapi.count("LKGetAvailableChannel"), 0u);
}

TEST(CommLibrary, ReadyOnlyWhenAllIsThere)
{
    vl::testing::TempRoot root;
    {
        LkapiDouble lkapi;
        ASSERT_TRUE(lkapi.loaded());
        {
            // The inner block ends the object's life before the log is read, because LKRelease is
            // called by the destructor.
            CommLibrary library;
            EXPECT_TRUE(library.IsReady());
        }
        EXPECT_EQ(lkapi.calls(), "LKInitialize\nLKRelease\n");
        // Only 0 counts as success; a positive result such as 5 leaves the library as unready as
        // -1 does.
        for (int32_t init : { -1, 5 }) {
            lkapi.reset();
            lkapi.set_init_result(init);
            {
                CommLibrary library;
                EXPECT_FALSE(library.IsReady());
                EXPECT_EQ(library.initialize_result(), init);
            }
            // A failed initialisation is released only when its result was 0 or more.
            EXPECT_EQ(lkapi.count("LKRelease"), init >= 0 ? 1u : 0u) << init;
        }
    }
    {
        // This library loads but lacks a function, so loading alone must not make the binding
        // ready.
        LkapiDouble partial(LKAPI_PARTIAL_DIR);
        ASSERT_TRUE(partial.loaded());
        CommLibrary library;
        EXPECT_FALSE(library.IsReady());
        EXPECT_EQ(partial.calls(), "") << "LKInitialize is not called when a function is missing";
    }
    // Runs only where the binary folder has no LKAPI.DLL of its own.
    if (!std::filesystem::exists(std::string(VALTO_BIN_DIR) + "/LKAPI.DLL")) {
        // No LKAPI.DLL anywhere on the path.
        ::setenv("VALTO_PATH", "/nonexistent", 1);
        CommLibrary library;
        EXPECT_FALSE(library.IsReady());
        ::unsetenv("VALTO_PATH");
    }
}

// FetchStatus probes for the size and then fetches. It returns 1 for a reply, 0 for nothing yet, 2
// for the answer -17 and -1 for a failure. A positive probe answer is accepted as long as it comes
// with a size.
TEST(FetchStatus, Results)
{
    vl::testing::TempRoot root;
    LkapiDouble lkapi;
    ASSERT_TRUE(lkapi.loaded());
    Bytes reply(120);
    for (size_t i = 0; i < reply.size(); ++i)
        reply[i] = uint8_t(i);
    struct Case {
        const char* what;
        // Scripted answers as pairs of result and size; an empty list leaves the double to answer
        // from the reply set below.
        std::vector<std::pair<int32_t, int32_t>> steps;
        bool with_buffer;
        int result;
        // The capacity changes only when no buffer is given, and then becomes the full size, 120.
        // With a buffer it stays 102 even if just 50 bytes were copied, so it does not tell the
        // copied length.
        int32_t capacity_after;
        // The smallest of the capacity, the probed size and the fetched size: a probe of 20
        // followed by a fetch claiming 500 copies 20.
        size_t copied;
    } cases[] = {
        { "capacity 102 of a 120-byte reply", {}, true, 1, 102, 102 },
        { "size asked", {}, false, 1, 120, 0 },
        { "nothing yet", { { 0, 0 } }, true, 0, 102, 0 },
        { "pass on", { { -17, 0 } }, true, 2, 102, 0 },
        { "failure", { { -5, 0 } }, true, -1, 102, 0 },
        { "probe answers positive", { { 120, 120 } }, true, 1, 102, 102 },
        { "probe answers positive, size asked", { { 120, 120 } }, false, 1, 120, 0 },
        { "probe answers positive without a size", { { 120, 0 } }, true, -1, 102, 0 },
        { "fetch says nothing yet", { { -4, 120 }, { 0, 0 } }, true, 0, 102, 0 },
        { "fetch fails", { { -4, 120 }, { -1, 0 } }, true, -1, 102, 0 },
        { "shorter fetch", { { -4, 120 }, { 50, 50 } }, true, 1, 102, 50 },
        { "fetch claims more than its block", { { -4, 20 }, { 500, 500 } }, true, 1, 102, 20 },
    };
    for (const Case& c : cases) {
        lkapi.reset();
        lkapi.set_reply(reply);
        for (auto [result, size] : c.steps)
            lkapi.push_status_result(result, size);
        // The filler 0xEE is 238 and the reply holds only 0 to 119, so a byte that was not written
        // can be told from a copied one.
        Bytes out(102, 0xEE);
        int32_t capacity = 102;
        EXPECT_EQ(FetchStatus(7, c.with_buffer ? out.data() : nullptr, &capacity), c.result) << c.what;
        EXPECT_EQ(capacity, c.capacity_after) << c.what;
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i < c.copied ? reply[i] : 0xEE) << c.what << " byte " << i;
    }
    lkapi.reset();
    lkapi.set_init_result(-1);
    int32_t capacity = 102;
    EXPECT_EQ(FetchStatus(7, nullptr, &capacity), -1);
}

// Unlike FetchStatus, ReceiveData takes a positive probe answer as a failure: only -4 leads on to
// the fetch.
TEST(ReceiveData, Results)
{
    vl::testing::TempRoot root;
    LkapiDouble lkapi;
    ASSERT_TRUE(lkapi.loaded());
    const Bytes data { 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 5 };
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> steps;
        int result;
        bool delivered;
    } cases[] = {
        { "data", {}, 1, true },
        { "nothing", { { 0, 0 } }, 0, false },
        { "probe answers positive", { { 19, 19 } }, -1, false },
        { "probe fails", { { -5, 0 } }, -1, false },
        { "fetch says nothing", { { -4, 19 }, { 0, 0 } }, 0, false },
        { "fetch fails", { { -4, 19 }, { -2, 0 } }, -1, false },
    };
    for (const Case& c : cases) {
        lkapi.reset();
        lkapi.set_receive_data(data.data(), int32_t(data.size()));
        for (auto [result, size] : c.steps)
            lkapi.push_receive_result(result, size);
        // A block held before is given back whatever comes.
        vl::OwnedLocal out(LocalAlloc(LMEM_FIXED, 4));
        EXPECT_EQ(ReceiveData(7, out), c.result) << c.what;
        if (c.delivered) {
            ASSERT_TRUE(out);
            // ReceiveData returns no length, so the size of the block itself has to be exactly the
            // 19 bytes received.
            EXPECT_EQ(LocalSize(out.get()), data.size());
            EXPECT_TRUE(std::equal(data.begin(), data.end(), static_cast<const uint8_t*>(out.get())));
        } else {
            EXPECT_FALSE(out) << c.what;
        }
    }
    // A first argument of 0 is refused before the output is touched, so the old block stays,
    // whereas the failures above empty it.
    vl::OwnedLocal untouched(LocalAlloc(LMEM_FIXED, 4));
    const HLOCAL before = untouched.get();
    EXPECT_EQ(ReceiveData(0, untouched), -1);
    EXPECT_EQ(untouched.get(), before);
}

// Each command is an exchange of its own: initialise, send, release. The C1 command is ff ff c1
// followed by its argument as one byte, tried at both ends, 0 and 255.
TEST(SendCommands, Bytes)
{
    vl::testing::TempRoot root;
    LkapiDouble lkapi;
    ASSERT_TRUE(lkapi.loaded());
    EXPECT_EQ(SendCommand2020(5), 1);
    EXPECT_EQ(SendCommand1208(5), 1);
    EXPECT_EQ(SendC1Command(6, 0), 1);
    EXPECT_EQ(SendC1Command(6, 255), 1);
    EXPECT_EQ(lkapi.calls(), "LKInitialize\nLKSend 5 20 20\nLKRelease\n"
                             "LKInitialize\nLKSend 5 12 08\nLKRelease\n"
                             "LKInitialize\nLKSend 6 ff ff c1 00\nLKRelease\n"
                             "LKInitialize\nLKSend 6 ff ff c1 ff\nLKRelease\n");
    lkapi.reset();
    lkapi.set_init_result(3);
    // The result is 1 here as well, so the call log is what shows that nothing went out.
    EXPECT_EQ(SendC1Command(6, 2), 1);
    EXPECT_EQ(lkapi.count("LKSend"), 0u) << "nothing is sent when the library is not ready";
}
