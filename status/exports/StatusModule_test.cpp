// VLSTAT01.DLL through its exports, loaded as the framework loads it, with the
// LKAPI test double: results, outputs, the registry after each call, the
// commands sent and the trace file's bytes.
#include "StatusTestSupport.h"

#include "exports/StatusExports.h"
#include "vl/files.h"
#include "vl/memory.h"
#include "vl/owned.h"
#include "vl/reg_key.h"

#include <array>
#include <iterator>

using namespace status_test;

namespace {

// Put into every output before a call, so that an output the module never wrote can be told from
// one it set to 0.
constexpr int32_t kSentinel = -77;

// Gives each test a freshly loaded module, an LKAPI double and one local printer named PRN. The
// exports are reached only through pointers looked up by name, and the tests steer them from two
// sides: the answers scripted in lkapi and the values placed in the registry.
class StatusModule : public ::testing::Test {
protected:
    // The double is checked before the module is loaded, as the tests mean nothing without it. A
    // fatal failure here or in load() keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(lkapi.loaded());
        load();
        printer_key = add_printer(kLocalBranch, "1", "PRN");
    }
    void TearDown() override { unload(); }

    // Binds all the exports again each time, because TraceFile unloads the module and loads it a
    // second time within one test.
    void load()
    {
        module.reset(LoadLibraryA("VLSTAT01.DLL"));
        ASSERT_TRUE(module);
        enum_item = bind<PrEnumItemFn>(module.get(), "PrEnumItem");
        select_chan = bind<PrSelectChanFn>(module.get(), "PrSelectChan");
        get_status = bind<PrGetStatusBFn>(module.get(), "PrGetStatusB");
        send_data = bind<PrSendPrnDataFn>(module.get(), "PrSendPrnData");
        get_data = bind<PrGetPrnDataFn>(module.get(), "PrGetPrnData");
        release_reg = bind<PrReleaseRegFn>(module.get(), "PrReleaseReg");
        set_defaults = bind<SetRegDefaultValueFn>(module.get(), "SetRegDefaultValue");
        ASSERT_TRUE(enum_item && select_chan && get_status && send_data && get_data && release_reg && set_defaults);
    }
    // Leaves the export pointers dangling: call load() before using any of them again.
    void unload() { module.reset(); }

    struct Outputs {
        int32_t result = kSentinel;
        int32_t category = kSentinel, code = kSentinel, sound = kSentinel, notify = kSentinel, activity = kSentinel;
    };
    // Asks for a status with a fixed model name. The default local name matches the printer made
    // in SetUp; a handle of 0 makes the module take a simulated reply from the registry instead of
    // asking the library.
    Outputs call(int32_t type, int32_t handle, const char* local = "PRN", const char* network = "")
    {
        Outputs out;
        out.result = get_status(0, type, handle, &out.category, &out.code, &out.sound, &out.notify, local, network, 0,
                                "TN-500", &out.activity);
        return out;
    }

    // Reads the registry anew at each call, so it must be called after the export under test. The
    // has member tells a missing value from a stored 0.
    Value com_status() const { return get_value(HKEY_CURRENT_USER, printer_key, "ComStatus"); }
    Value stored_status() const { return get_value(HKEY_CURRENT_USER, printer_key, "Status"); }

    // Declared first and so destroyed last: the module and the double are gone before the
    // temporary root is.
    vl::testing::TempRoot root;
    LkapiDouble lkapi;
    vl::OwnedLibrary module;
    std::string printer_key;
    PrEnumItemFn enum_item = nullptr;
    PrSelectChanFn select_chan = nullptr;
    PrGetStatusBFn get_status = nullptr;
    PrSendPrnDataFn send_data = nullptr;
    PrGetPrnDataFn get_data = nullptr;
    PrReleaseRegFn release_reg = nullptr;
    SetRegDefaultValueFn set_defaults = nullptr;
};

} // namespace

// The decoded path with a real channel handle, case by case: what the
// library answers, what the call reports and what the registry holds after.
TEST_F(StatusModule, DecodedPath)
{
    struct Case {
        const char* what;
        Bytes reply;
        // Used up in order: the first pair answers the size probe, the second the fetch. { -4, 102
        // } reports 102 bytes waiting and lets the call go on to fetch. When empty, the double
        // answers from the reply alone.
        std::vector<std::pair<int32_t, int32_t>> steps; // scripted LKGetStatus answers
        int notify100;                                  // Notify\100 of the printer, -1 = absent
        int32_t result, category, code, sound, notify, activity;
        // 0 is a real expectation here, the mark of a failed exchange, so absence needs a value of
        // its own.
        int com_status;   // -1 = not written
        bool stored;      // Status holds the reply
        const char* sent; // LKSend line expected, or ""
    };
    Bytes jam = make_reply(392);
    Bytes cover = make_reply(384);
    // Differs from the ready reply in byte 19 only, which is enough to move the code from 1000 to
    // 1001 and the activity from 1 to 2.
    Bytes busy = make_reply(0);
    busy[19] = 1;
    Bytes flag7 = make_reply(0);
    flag7[7] = 0x10;
    Bytes flag11 = make_reply(0);
    flag11[11] = 0x01;
    // Byte 18 alone spoils a reply that would otherwise give 3000 and category 100: the call
    // reports category 11 and code 0 instead. The bytes still arrived, so they are stored and
    // ComStatus becomes 1.
    Bytes invalid = make_reply(392);
    invalid[18] = 0xC1;
    Bytes short_reply(jam.begin(), jam.begin() + 10);
    Bytes ready = make_reply(0);
    // The rows fall into three groups. A delivered reply sets ComStatus to 1 and is stored, even
    // when it cannot be decoded. An answer of 0 or -17, at the probe or the fetch, returns 0 or -1
    // and leaves category and registry alone. Other failures return 1 with category 11 and
    // ComStatus 0: { -4, 102 } then { -2, 0 } passes the probe, fails the fetch and stores
    // nothing.
    const Case cases[] = {
        { "detail 392, item 100 notified", jam, {}, 1, 1, 100, 3000, 1, 2, 1, 1, true, "" },
        { "detail 392, item 100 not notified", jam, {}, 0, 1, 100, 3000, 0, 0, 1, 1, true, "LKSend 9 ff ff c1 00" },
        { "detail 384", cover, {}, -1, 1, 101, 2020, 0, 0, 1, 1, true, "LKSend 9 ff ff c1 02" },
        { "state byte 1", busy, {}, -1, 1, 999, 1001, 0, 0, 2, 1, true, "" },
        { "flag byte 7 0x10", flag7, {}, -1, 1, 999, 1001, 0, 0, 2, 1, true, "" },
        { "4000 raised to urgent", flag11, {}, -1, 1, 12, 4000, 1, 2, 1, 1, true, "" },
        { "ready", ready, {}, -1, 1, 1, 1000, 0, 0, 1, 1, true, "" },
        { "invalid reply", invalid, {}, -1, 1, 11, 0, 1, 1, 1, 1, true, "" },
        { "10-byte reply", short_reply, {}, -1, 1, 11, 0, 1, 1, 1, 1, true, "" },
        { "first probe: nothing yet", ready, { { 0, 0 } }, -1, 0, kSentinel, 0, 0, 0, 0, -1, false, "" },
        { "first probe: -17", ready, { { -17, 0 } }, -1, -1, kSentinel, 0, 0, 0, 0, -1, false, "" },
        { "first probe fails", ready, { { -5, 0 } }, -1, 1, 11, 0, 1, 1, 0, 0, false, "" },
        { "first probe answers positive", ready, { { 102, 102 } }, -1, 1, 11, 0, 1, 1, 0, 0, false, "" },
        { "probe gives a size of 0", ready, { { -4, 0 } }, -1, 1, 11, 0, 1, 1, 0, 0, false, "" },
        { "fetch: nothing yet", ready, { { -4, 102 }, { 0, 0 } }, -1, 0, kSentinel, 0, 0, 0, 0, -1, false, "" },
        { "fetch: -17", ready, { { -4, 102 }, { -17, 0 } }, -1, -1, kSentinel, 0, 0, 0, 0, -1, false, "" },
        { "fetch fails", ready, { { -4, 102 }, { -2, 0 } }, -1, 1, 11, 0, 1, 1, 0, 0, false, "" },
    };
    // Set once before the loop, which clears ComStatus, Status and Notify between cases but leaves
    // this value in place.
    set_dword(HKEY_CURRENT_USER, printer_key, "SoundNotifyEnable", 1);
    for (const Case& c : cases) {
        // Comes before the reply and the steps are set, so that the command counts at the end
        // cover this case alone.
        lkapi.reset();
        lkapi.set_reply(c.reply);
        for (auto [result, size] : c.steps)
            lkapi.push_status_result(result, size);
        {
            // Both values are deleted so that finding one afterwards proves this call wrote it;
            // otherwise a "not written" case would see what the case before it left. The block
            // closes the key before the call.
            vl::RegKey key;
            ASSERT_EQ(
                RegOpenKeyExA(HKEY_CURRENT_USER, printer_key.c_str(), 0, KEY_ALL_ACCESS, key.out()), ERROR_SUCCESS);
            RegDeleteValueA(key.get(), "ComStatus");
            RegDeleteValueA(key.get(), "Status");
        }
        // For -1 the whole Notify key goes, not just the value, since an earlier case may have
        // created it.
        if (c.notify100 >= 0)
            set_dword(HKEY_CURRENT_USER, printer_key + "\\Notify", "100", uint32_t(c.notify100));
        else if (key_exists(HKEY_CURRENT_USER, printer_key + "\\Notify"))
            RegDeleteKeyA(HKEY_CURRENT_USER, (printer_key + "\\Notify").c_str());

        // The handle 9 is not 0, so the library is asked; it is also the 9 in the expected LKSend
        // lines.
        Outputs out = call(0x10000006, 9);
        EXPECT_EQ(out.result, c.result) << c.what;
        EXPECT_EQ(out.category, c.category) << c.what;
        EXPECT_EQ(out.code, c.code) << c.what;
        EXPECT_EQ(out.sound, c.sound) << c.what;
        EXPECT_EQ(out.notify, c.notify) << c.what;
        EXPECT_EQ(out.activity, c.activity) << c.what;
        Value com = com_status();
        if (c.com_status < 0) {
            EXPECT_FALSE(com.has) << c.what;
        }
        else {
            EXPECT_EQ(com.dword(), uint32_t(c.com_status)) << c.what;
        }
        Value status = stored_status();
        EXPECT_EQ(status.has, c.stored) << c.what;
        if (c.stored) {
            EXPECT_EQ(status.data, c.reply) << c.what;
        }
        // An expected command must match with its arguments and occur once. Without one, the bare
        // name is counted, so that no LKSend with any arguments slips through.
        if (*c.sent) {
            EXPECT_EQ(lkapi.count(c.sent), 1u) << c.what << "\n" << lkapi.calls();
        }
        else {
            EXPECT_EQ(lkapi.count("LKSend"), 0u) << c.what << "\n" << lkapi.calls();
        }
    }
}

// Walks through the request types first and then the ways a printer is found. The steps share one
// registry, so later ones have to clear what earlier ones stored.
TEST_F(StatusModule, RequestTypesAndPrinters)
{
    Bytes ready = make_reply(0);
    lkapi.set_reply(ready);
    // All decoded types take the same path.
    for (int32_t type : { 4, 0x10000003, 0x10000006 }) {
        Outputs out = call(type, 3);
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.code, 1000) << type;
    }
    // Unknown request type: category 11, nothing asked.
    lkapi.reset();
    // An unknown type still returns 1, so a caller has to look at the category to notice it. The
    // reset before it makes the count of 0 below apply to this call.
    Outputs unknown = call(0x10000004, 3);
    EXPECT_EQ(unknown.result, 1);
    EXPECT_EQ(unknown.category, 11);
    EXPECT_EQ(unknown.code, 0);
    EXPECT_EQ(unknown.notify, 1) << "item 11 counts as notified for a printer with a key";
    EXPECT_EQ(lkapi.count("LKGetStatus"), 0u);

    // Tagged channel: data pending is reported as status 11.
    struct TaggedCase {
        // The single scripted answer. A probe of -4 or -5 both end as category 11 with code 11,
        // whereas a decoded channel that fails gives code 0. An answer of 0 or -17 leaves the
        // category untouched, as on the decoded path.
        int32_t probe;
        int32_t result, category, code;
    } tagged[] = { { -4, 1, 11, 11 }, { 0, 0, kSentinel, 0 }, { -17, -1, kSentinel, 0 }, { -5, 1, 11, 11 } };
    for (const TaggedCase& c : tagged) {
        lkapi.reset();
        lkapi.push_status_result(c.probe, 102);
        Outputs out = call(0x2000001, 3);
        EXPECT_EQ(out.result, c.result) << c.probe;
        EXPECT_EQ(out.category, c.category) << c.probe;
        EXPECT_EQ(out.code, c.code) << c.probe;
        EXPECT_EQ(lkapi.count("LKGetStatus"), 1u) << "the tagged reply is not fetched";
    }

    // A printer without a key: nothing stored, code and activity stay 0.
    {
        // The decoded calls above stored a reply for PRN. It is removed so that the check below
        // can show that a call for OTHER does not write into PRN's key.
        vl::RegKey key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, printer_key.c_str(), 0, KEY_ALL_ACCESS, key.out()), ERROR_SUCCESS);
        RegDeleteValueA(key.get(), "Status");
    }
    lkapi.reset();
    lkapi.set_reply(make_reply(392));
    // The same reply gives 3000 for a printer that has a key.
    Outputs unknown_printer = call(0x10000006, 3, "OTHER");
    EXPECT_EQ(unknown_printer.result, 1);
    EXPECT_EQ(unknown_printer.code, 0);
    EXPECT_EQ(unknown_printer.activity, 0);
    EXPECT_EQ(unknown_printer.category, 100) << "set by the 3000 rule before the key lookup";
    EXPECT_FALSE(stored_status().has);

    // The network name is used when the local name is empty.
    std::string network_key = add_printer(kNetworkBranch, "x", "\\\\srv\\PRN");
    lkapi.reset();
    lkapi.set_reply(ready);
    // The key was made for \\srv\PRN and is found as \\srv\prn: the name is matched without regard
    // to case.
    Outputs network = call(0x10000006, 3, "", "\\\\srv\\prn");
    EXPECT_EQ(network.code, 1000);
    EXPECT_EQ(get_value(HKEY_CURRENT_USER, network_key, "ComStatus").dword(), 1u);
    EXPECT_EQ(get_value(HKEY_CURRENT_USER, network_key, "Status").data, ready);
}

TEST_F(StatusModule, SimulatedReplyFromTheRegistry)
{
    // Has to run before the Debug value is written below, while there is no simulated reply to
    // find.
    Outputs missing = call(0x10000006, 0);
    EXPECT_EQ(missing.result, 1);
    EXPECT_EQ(missing.category, 11);
    EXPECT_FALSE(com_status().has) << "ComStatus untouched when the simulated reply is missing";

    Bytes reply = make_reply(384);
    set_binary(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Debug", "Status", reply);
    // Clears the call record, so that the two counts of 0 below speak for the simulated call only.
    lkapi.reset();
    Outputs out = call(0x10000006, 0);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.code, 2020);
    EXPECT_EQ(out.category, 101);
    EXPECT_EQ(stored_status().data, reply);
    EXPECT_EQ(com_status().dword(), 1u);
    EXPECT_EQ(lkapi.count("LKGetStatus"), 0u);
    EXPECT_EQ(lkapi.count("LKSend"), 0u) << "no command in simulation";
}

TEST_F(StatusModule, LibraryNotReady)
{
    // Set after SetUp has already loaded the module and still effective: the library's readiness
    // matters at the time of the call, not at load.
    lkapi.set_init_result(-1);
    // The result 1 is the same as for a good status. Only the untouched outputs show that nothing
    // was obtained, unlike a failed probe, which sets category 11.
    Outputs out = call(0x10000006, 9);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.category, kSentinel);
    EXPECT_EQ(out.code, kSentinel);
    EXPECT_EQ(out.activity, kSentinel);
    int32_t flag = kSentinel;
    uint8_t* data = nullptr;
    EXPECT_EQ(get_data(0, 0, 9, &flag, &data), 1);
    EXPECT_EQ(flag, kSentinel);
    EXPECT_FALSE(com_status().has);
}

TEST_F(StatusModule, EveryReplyLength)
{
    // Replies of 0 to 102 bytes: each is stored as delivered and none is
    // read beyond its end (the double hands over exactly that many bytes).
    Bytes full = make_reply(0);
    // This flag yields 5030, but only once the reply reaches byte 18. With 18 bytes, byte 12 is
    // present and the code is still 0; with 19 it becomes 5030.
    full[12] = 0x08;
    // Starts at 1 because an empty reply has a different result, checked after the loop.
    for (size_t length = 1; length <= 102; ++length) {
        lkapi.reset();
        Bytes reply(full.begin(), full.begin() + long(length));
        lkapi.set_reply(reply);
        Outputs out = call(0x10000006, 2);
        ASSERT_EQ(out.result, 1) << length;
        EXPECT_EQ(out.code, length >= 19 ? 5030 : 0) << length;
        EXPECT_EQ(stored_status().data, reply) << length;
    }
    lkapi.reset();
    lkapi.set_reply({});
    EXPECT_EQ(call(0x10000006, 2).result, 0) << "an empty reply is no status yet";
}

TEST_F(StatusModule, SelectChannel)
{
    // Builds the channel table byte by byte, low byte first: four bytes of type, two of flags, two
    // of number. { 0x10000006, 4, 1 } becomes 06 00 00 10 04 00 01 00.
    auto table = [](std::initializer_list<std::array<uint32_t, 3>> entries) {
        Bytes bytes;
        for (auto [type, flags, number] : entries) {
            const uint8_t record[8] = { uint8_t(type), uint8_t(type >> 8), uint8_t(type >> 16), uint8_t(type >> 24),
                                        uint8_t(flags), uint8_t(flags >> 8), uint8_t(number), uint8_t(number >> 8) };
            bytes.insert(bytes.end(), record, record + 8);
        }
        return bytes;
    };
    // The count is passed apart from the bytes, so that a table with a good entry can be offered
    // with a count of 0 or -3. Such a count returns 1. A table in which nothing qualifies returns
    // 0 like a success, and only the untouched type tells them apart. Flags of 3 lack the bit of
    // value 4 that a status channel needs. In the third row the second type-4 entry has it, but
    // the first one rules type 4 out and 0x2000001 is chosen.
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t count;
        int32_t result;
        int32_t type;
        // Expected in both reset outputs: 0 when a channel is chosen, untouched otherwise.
        int32_t reset;
    } cases[] = {
        { "preferred type with status flag", table({ { 0x10000006, 4, 1 } }), 1, 0, 0x10000006, 0 },
        { "type 4 first", table({ { 0x10000006, 4, 1 }, { 4, 4, 2 } }), 2, 0, 4, 0 },
        { "first type-4 entry lacks the flag", table({ { 4, 3, 1 }, { 4, 4, 2 }, { 0x2000001, 4, 3 } }), 3, 0,
            0x2000001, 0 },
        { "nothing qualifies", table({ { 0x10000006, 3, 1 } }), 1, 0, kSentinel, kSentinel },
        { "count 0", table({ { 4, 4, 1 } }), 0, 1, kSentinel, kSentinel },
        { "negative count", table({ { 4, 4, 1 } }), -3, 1, kSentinel, kSentinel },
    };
    for (const Case& c : cases) {
        int32_t type = kSentinel, reset_a = kSentinel, reset_b = kSentinel;
        EXPECT_EQ(select_chan(0, c.bytes.data(), c.count, &type, &reset_a, &reset_b), c.result) << c.what;
        EXPECT_EQ(type, c.type) << c.what;
        EXPECT_EQ(reset_a, c.reset) << c.what;
        EXPECT_EQ(reset_b, c.reset) << c.what;
    }
}

TEST_F(StatusModule, PrintDataExports)
{
    // Zero and negative values of the last argument are refused with -1; from 1 on the call
    // reports 0.
    EXPECT_EQ(send_data(0, 0, 0), -1);
    EXPECT_EQ(send_data(0, 0, -5), -1);
    EXPECT_EQ(send_data(0, 0, 1), 0);
    EXPECT_EQ(release_reg(), 0);

    int32_t flag = kSentinel;
    uint8_t* data = nullptr;
    // A channel handle of 0 is refused with -1.
    EXPECT_EQ(get_data(0, 0, 0, &flag, &data), -1);

    const Bytes block { 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 7 };
    lkapi.set_receive_data(block.data(), int32_t(block.size()));
    // The caller's old buffer is released and replaced.
    data = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, 4));
    // Counted while the old 4-byte buffer is still allocated. An equal count after the call means
    // one block was freed for the one handed out: neither a leak nor a double release.
    size_t blocks_before = vl::memory_outstanding_blocks();
    EXPECT_EQ(get_data(0, 0, 9, &flag, &data), 0);
    EXPECT_EQ(flag, 0);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), data));
    EXPECT_EQ(vl::memory_outstanding_blocks(), blocks_before);
    EXPECT_EQ(lkapi.count("LKReceiveCancel"), 0u);

    // Nothing received: the receive is cancelled and the buffer kept.
    lkapi.reset();
    // Remembers the pointer because result and flag are 0 in both cases; the unchanged buffer is
    // what shows that no data came.
    uint8_t* kept = data;
    flag = kSentinel;
    EXPECT_EQ(get_data(0, 0, 9, &flag, &data), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(data, kept);
    EXPECT_EQ(lkapi.count("LKReceiveCancel 9"), 1u);
    // The buffer handed out belongs to the caller, who frees it with LocalFree.
    LocalFree(data);
}

// Shows the three answers in turn: 0 when the profile's defaults are written, here ITEM100=1 as
// Notify\100, 3 when the same call is repeated on a key that has them, and 1 for a key that does
// not exist.
TEST_F(StatusModule, SetRegDefaultValueExport)
{
    std::string file = add_profile(root, "TN-500", "[TN-500]\nSoundNotifyEnable=1\nITEMNUM=1\nITEM100=1\n");
    EXPECT_EQ(set_defaults(file.c_str(), "TN-500", printer_key.c_str()), 0);
    EXPECT_EQ(get_value(HKEY_CURRENT_USER, printer_key + "\\Notify", "100").dword(), 1u);
    EXPECT_EQ(set_defaults(file.c_str(), "TN-500", printer_key.c_str()), 3);
    EXPECT_EQ(set_defaults(file.c_str(), "TN-500", "software\\none"), 1);
}

TEST_F(StatusModule, EnumItemWithoutStrings)
{
    // The status module itself carries no item strings: the list is empty.
    int32_t index = 0, code = kSentinel;
    // Filled beforehand to show that the end of the list leaves the name buffer alone.
    char name[260] = "unchanged";
    EXPECT_EQ(enum_item(module.get(), &index, name, &code), 1);
    EXPECT_EQ(index, 0);
    // A negative index does not reach into the strings; it too ends the list and comes back as 0.
    index = -4;
    EXPECT_EQ(enum_item(module.get(), &index, name, &code), 1);
    EXPECT_EQ(index, 0);
    EXPECT_STREQ(name, "unchanged");
}

namespace {

// Opened in binary so that line ends and code page 932 bytes compare unchanged. A file that cannot
// be opened also reads as an empty string.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(StatusModule, TraceFile)
{
    const std::string log_path = root.path() + "/drives/c/HERON.LOG";
    // Milliseconds, logged as seconds with one decimal in ten columns: 12345678 becomes "
    // 12345.7", and 100 becomes "       0.1".
    vl::ManualClock clock(12345678);
    vl::set_clock(&clock);

    // Without the switch nothing is written and the file is not created.
    lkapi.push_status_result(0, 0);
    EXPECT_EQ(call(0x10000006, 9).result, 0);
    EXPECT_FALSE(std::filesystem::exists(log_path));

    // The switch is read when the module is loaded, not later.
    set_dword(HKEY_LOCAL_MACHINE, "Software\\Valto\\WCH3", "log", 1);
    lkapi.push_status_result(0, 0);
    call(0x10000006, 9);
    EXPECT_FALSE(std::filesystem::exists(log_path));
    // Only a new load picks up the switch set above.
    unload();
    load();

    lkapi.push_status_result(0, 0);
    EXPECT_EQ(call(0x10000006, 9).result, 0);
    // "モニタから１   あとで取得" in code page 932.
    const std::string first_later = "   12345.7  \x83\x82\x83\x6a\x83\x5e\x82\xa9\x82\xe7\x82\x50   "
                                    "\x82\xa0\x82\xc6\x82\xc5\x8e\xe6\x93\xbe\n";
    EXPECT_EQ(read_file(log_path), first_later);

    clock.set(100);
    lkapi.push_status_result(-5, 0);
    call(0x10000006, 9);
    const std::string first_error = "       0.1  \x83\x82\x83\x6a\x83\x5e\x82\xa9\x82\xe7\x82\x50   \x83\x47\x83\x89\x81\x5b -5\n";
    // The second line is added behind the first: the file is appended to, not started over.
    EXPECT_EQ(read_file(log_path), first_later + first_error);

    // Removing the file before a step lets the comparison cover that step's output alone. The
    // module creates it again at the next line.
    std::filesystem::remove(log_path);
    Bytes reply = make_reply(0);
    // Gives neighbouring bytes different values, cut to eight bits: byte 37 is 259, stored as 3
    // and logged as "03:", which also tests the leading zero.
    for (size_t i = 0; i < reply.size(); ++i)
        reply[i] = uint8_t(i * 7);
    reply[0] = 0xFF, reply[17] = 0x54, reply[18] = 0xC0;
    lkapi.set_reply(reply);
    call(0x10000006, 9);
    // The label now ends in a full-width 2, for the fetch, where the probe's lines end in 1. The
    // bytes start on a second line under the column numbers, hence 27 spaces: ten for the time,
    // two blanks, twelve bytes of label and three blanks.
    std::string expected = "       0.1  \x83\x82\x83\x6a\x83\x5e\x82\xa9\x82\xe7\x82\x51   "
                           " 0  1  2| 3  4  5  6| 7  8  9 10 11 12 13|14 15|16 17|18|19|20 21|22|23 24 25 26 27 28 "
                           "29 30 31 32 33 34 35 36 37 38\n"
                           "                           ";
    for (uint8_t byte : reply) {
        // Room for two hex digits, the colon and the terminating null.
        char part[4];
        std::snprintf(part, sizeof part, "%02x:", byte);
        expected += part;
    }
    expected += "\n";
    EXPECT_EQ(read_file(log_path), expected);

    std::filesystem::remove(log_path);
    // The probe's -4 is no error and leaves no line; only the failed fetch is logged, with its own
    // number.
    lkapi.push_status_result(-4, 102);
    lkapi.push_status_result(-3, 0);
    call(0x10000006, 9);
    EXPECT_EQ(read_file(log_path), "       0.1  \x83\x82\x83\x6a\x83\x5e\x82\xa9\x82\xe7\x82\x51   \x83\x47\x83\x89\x81\x5b -3\n");

    std::filesystem::remove(log_path);
    lkapi.push_status_result(-4, 102);
    lkapi.push_status_result(0, 0);
    call(0x10000006, 9);
    EXPECT_EQ(read_file(log_path), "       0.1  \x83\x82\x83\x6a\x83\x5e\x82\xa9\x82\xe7\x82\x51   \x82\xa0\x82\xc6\x82\xc5\x8e\xe6\x93\xbe\n");

    // A line whose file is held by another writer is dropped.
    std::filesystem::remove(log_path);
    // Shares reading only, so the module cannot open the file for writing. OPEN_ALWAYS creates it
    // empty after the removal above, so the empty text below comes from an existing file.
    vl::OwnedHandle held(
        CreateFileA("c:\\HERON.LOG", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr));
    ASSERT_TRUE(held);
    lkapi.push_status_result(0, 0);
    call(0x10000006, 9);
    held.reset();
    EXPECT_EQ(read_file(log_path), "");
    // The clock is a local of this test, so the pointer to it must be withdrawn before it goes out
    // of scope.
    vl::set_clock(nullptr);
}

TEST_F(StatusModule, EnumItemFromAResourceLibrary)
{
    vl::OwnedLibrary library(LoadLibraryA(ITEMS_DLL));
    ASSERT_TRUE(library);
    const HMODULE items = library.get();
    struct Item {
        int32_t code;
        std::string name;
    };
    std::vector<Item> listed;
    int32_t index = 0;
    // Four items are expected and the fifth call should end the loop; the bound keeps a list that
    // never ends from hanging the test.
    for (int guard = 0; guard < 10; ++guard) {
        // Cleared in each round, so that a name the call failed to write shows up as empty and not
        // as the one before.
        char name[260] = {};
        int32_t code = kSentinel;
        if (enum_item(items, &index, name, &code) != 0)
            break;
        listed.push_back({ code, name });
    }
    EXPECT_EQ(index, 0) << "the index is reset at the end of the list";
    // Fatal, because the lines below index the list up to 3.
    ASSERT_EQ(listed.size(), 4u);
    // The order of the list is not sorted by code, so it is checked item by item.
    const int32_t codes[] = { 100, 101, 7, 13 };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(listed[i].code, codes[i]);
    EXPECT_EQ(listed[0].name, "Paper jam");
    EXPECT_EQ(listed[3].name, "\x8e\x86\x82\xc3\x82\xdc\x82\xe8") << "the names come out in code page 932";
    // One past the last item. Nothing is written at the end of the list, so null outputs are
    // accepted there.
    index = 4;
    EXPECT_EQ(enum_item(items, &index, nullptr, nullptr), 1);
    EXPECT_EQ(index, 0);
}
