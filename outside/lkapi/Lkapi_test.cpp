// LKAPI.DLL against live vlprinter simulators on loopback.
#include "lkapi.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <tuple>

#include "PrinterState.h"
#include "testing/SimulatorProcess.h"
#include "vl/registry.h"
#include "vl/test_root.h"

// The window platform's PostMessageA, recorded. The library finds it at run
// time, as it finds the real one.
namespace {
// One recorded notice. Window and channel are narrowed to 32 bits, as the library stores them, so
// tests can name them as plain numbers; the defaulted comparison is what lets was_posted search
// for a whole record.
struct Posted {
    uint32_t window;
    uint32_t message;
    int32_t channel;
    bool operator==(const Posted&) const = default;
};
// Guards g_posted: the library's notifier thread appends to it while the test's thread searches or
// clears it.
std::mutex g_posted_lock;
std::vector<Posted> g_posted;
} // namespace

// Unmangled name and default visibility keep this function findable by a lookup at run time; with
// hidden visibility the library could not resolve it by name. The WPARAM is dropped, and LPARAM
// carries the channel handle.
extern "C" __attribute__((visibility("default"))) BOOL PostMessageA(HWND window, UINT message, WPARAM, LPARAM lparam)
{
    std::lock_guard lock(g_posted_lock);
    g_posted.push_back({ uint32_t(reinterpret_cast<uintptr_t>(window)), message, int32_t(lparam) });
    return TRUE;
}

namespace {

using vlprinter::testing::SimulatorProcess;
using Clock = std::chrono::steady_clock;

// A call that talks to a failing printer must come back within this (the
// library's own bound is 1.5 s; the rest is room for a slow emulator).
constexpr auto failure_bound = std::chrono::milliseconds(5000);

// Polls every 20 ms. The predicate runs on the calling thread, so it may take locks or talk to the
// simulator, but a slow predicate stretches the wait beyond timeout_ms.
template <typename Predicate>
bool wait_until(Predicate predicate, int timeout_ms = 10000)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, since the condition may have come true during the final sleep.
    return predicate();
}

// Matches window, message and channel together, anywhere in the record; how often or in what order
// notices came does not matter.
bool was_posted(const Posted& wanted)
{
    std::lock_guard lock(g_posted_lock);
    return std::find(g_posted.begin(), g_posted.end(), wanted) != g_posted.end();
}

// Call this before the action whose notice is awaited: an equal notice left from an earlier step
// would satisfy was_posted at once.
void clear_posted()
{
    std::lock_guard lock(g_posted_lock);
    g_posted.clear();
}

class LkapiTest : public ::testing::Test {
protected:
    // The simulator comes first, so that it is already answering when a test opens a channel. A
    // failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_printer.start()) << "vlprinter did not start";
        ASSERT_EQ(LKInitialize(), 0);
    }
    // Releases the one initialisation made in SetUp, before the printer goes, so that the library
    // is not left following a stopped simulator. A test that calls LKInitialize or LKRelease
    // itself must leave the count at one.
    void TearDown() override
    {
        LKRelease();
        m_printer.stop();
    }

    // A full two-step status fetch; the reply, or empty with the failing result.
    std::vector<uint8_t> fetch_status(int32_t channel, int32_t* result = nullptr)
    {
        // A null buffer makes this a size probe: success is LK_ERR_MORE_DATA, with the needed size
        // written to `size`.
        int32_t size = 0;
        int32_t r = LKGetStatus(channel, nullptr, &size);
        // Anything else ends the fetch: 0 when the printer has no status yet, or an error. An
        // empty vector alone does not tell the two apart; `result` does.
        if (r != LK_ERR_MORE_DATA) {
            if (result)
                *result = r;
            return {};
        }
        std::vector<uint8_t> reply(static_cast<size_t>(size));
        // Hands out the reply that the probe already fetched and the channel kept, so both steps
        // describe the same moment.
        r = LKGetStatus(channel, reply.data(), &size);
        if (result)
            *result = r;
        if (r <= 0)
            return {};
        reply.resize(size_t(r));
        return reply;
    }

    // Returns 0 for any reply that is not a full one. No test expects code 0, so a failed fetch
    // shows up as a mismatch rather than passing unnoticed.
    uint16_t status_code(int32_t channel)
    {
        auto reply = fetch_status(channel);
        if (reply.size() != vlprinter::reply::size)
            return 0;
        // The size check above keeps this copy within the fixed-size array.
        vlprinter::StatusReply bytes;
        std::copy(reply.begin(), reply.end(), bytes.begin());
        return vlprinter::status_code_of(bytes);
    }

    // Reads the whole log anew on each call. If the file cannot be opened the text is empty, and a
    // search for a command in it fails.
    std::string printer_log()
    {
        std::ifstream in(vlprinter::printer_folder("LK1") + "/printer.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Declared before m_printer, so the temporary root exists before the simulator object is made
    // and is destroyed after it.
    vl::testing::TempRoot m_root;
    SimulatorProcess m_printer { "LK1" };
};

TEST_F(LkapiTest, ChannelTableInTwoSteps)
{
    int32_t size = 0;
    ASSERT_EQ(LKGetAvailableChannel(1, "LK1", nullptr, &size), LK_ERR_MORE_DATA);
    ASSERT_EQ(size, 16);
    // Room for one 8-byte entry out of two: the call must refuse and report the full 16 bytes
    // instead of handing out half a table.
    uint8_t small[8];
    size = sizeof small;
    EXPECT_EQ(LKGetAvailableChannel(1, "LK1", small, &size), LK_ERR_MORE_DATA);
    EXPECT_EQ(size, 16);
    std::vector<uint8_t> table(16);
    // Success returns the number of entries, 2, not the 16 bytes written.
    EXPECT_EQ(LKGetAvailableChannel(0, "LK1", table.data(), &size), 2);
    const std::vector<uint8_t> expected = {
        0x06, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, 0x00, // status: flag 0x0004, number 0
        0x03, 0x00, 0x00, 0x10, 0x03, 0x00, 0x01, 0x00, // data: flags 0x0001|0x0002, number 1
    };
    EXPECT_EQ(table, expected);

    size = 0;
    EXPECT_EQ(LKGetAvailableChannel(1, "NoSuchPrinter", nullptr, &size), LK_ERR_NO_PRINTER);
    EXPECT_EQ(LKGetAvailableChannel(1, "", nullptr, &size), LK_ERR_NO_PRINTER);
    EXPECT_EQ(LKGetAvailableChannel(1, "LK1", nullptr, nullptr), LK_ERR_BAD_ARGUMENT);
}

TEST_F(LkapiTest, DeviceIdInTwoSteps)
{
    int32_t size = 0;
    ASSERT_EQ(LKGetDeviceID(1, "LK1", nullptr, &size), LK_ERR_MORE_DATA);
    const std::string id = "MFG:VALTO;MDL:TN-500;CMD:KORU/PDL;";
    // The size asked for includes the terminator, the returned length does not. Here the ID has 34
    // characters: the probe says 35, a buffer of 34 is refused, and the successful call returns
    // 34.
    ASSERT_EQ(size, int32_t(id.size() + 1));
    std::vector<char> text(size_t(size) - 1, 'x');
    int32_t short_size = size - 1;
    EXPECT_EQ(LKGetDeviceID(1, "LK1", text.data(), &short_size), LK_ERR_MORE_DATA) << "no room for the terminator";
    text.resize(size_t(size));
    EXPECT_EQ(LKGetDeviceID(1, "LK1", text.data(), &size), int32_t(id.size()));
    EXPECT_STREQ(text.data(), id.c_str());

    // The new ID is shorter, so the size is probed again; this shows that the library asks the
    // printer each time instead of keeping the first answer.
    EXPECT_EQ(m_printer.control("set device-id MFG:VALTO;MDL:TN-900;"), "ok\n");
    size = 0;
    LKGetDeviceID(1, "LK1", nullptr, &size);
    text.assign(size_t(size), 0);
    EXPECT_GT(LKGetDeviceID(1, "LK1", text.data(), &size), 0);
    EXPECT_STREQ(text.data(), "MFG:VALTO;MDL:TN-900;");
}

TEST_F(LkapiTest, StatusInTwoStepsFollowsThePrinter)
{
    // Opening fails with 0, not with a negative error, which is why the tests check handles with
    // "greater than 0".
    EXPECT_EQ(LKOpenChannel(1, "LK1", 0x2000001), 0) << "a channel the printer does not offer";
    EXPECT_EQ(LKOpenChannel(1, "NoSuchPrinter", LK_CHANNEL_STATUS), 0);
    int32_t channel = LKOpenChannel(1, "LK1", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);

    int32_t size = 0;
    ASSERT_EQ(LKGetStatus(channel, nullptr, &size), LK_ERR_MORE_DATA);
    ASSERT_EQ(size, 102);
    std::vector<uint8_t> reply(102);
    // A buffer that is too small behaves like a probe: the size becomes 102 and the reply stays
    // available for the next call.
    int32_t small = 50;
    EXPECT_EQ(LKGetStatus(channel, reply.data(), &small), LK_ERR_MORE_DATA);
    EXPECT_EQ(small, 102);
    ASSERT_EQ(LKGetStatus(channel, reply.data(), &size), 102);
    EXPECT_EQ(reply[0], 0xFF);
    EXPECT_EQ(reply[17], 0x54);
    EXPECT_EQ(reply[18], 0xC0);

    // The rows build on each other, because conditions stay set until a later row clears them.
    // Toner stays low from the fifth row on, yet the open cover then gives 3020, the service call
    // 5050 and the detail code 7000, so the order also checks which condition takes precedence.
    const std::tuple<const char*, uint16_t> states[] = {
        { "set busy 1", 1001 },
        { "set busy 0", 1000 },
        { "set paper-out 2 1", 3010 },
        { "set paper-out 2 0", 1000 },
        { "set toner-low 1", 2010 },
        { "set cover-open 1", 3020 },
        { "service-call 12", 5050 },
        { "set detail 16", 7000 },
    };
    for (auto [line, code] : states) {
        ASSERT_EQ(m_printer.control(line), "ok\n") << line;
        EXPECT_EQ(status_code(channel), code) << line;
    }

    // A probe that is not followed by a fetch leaves nothing stale behind.
    size = 0;
    // This probe holds a reply with code 7000. The conditions are then cleared and status_code
    // probes afresh, which must replace the held reply; what remains is the low toner, 2010.
    ASSERT_EQ(LKGetStatus(channel, nullptr, &size), LK_ERR_MORE_DATA);
    ASSERT_EQ(m_printer.control("set detail none"), "ok\n");
    ASSERT_EQ(m_printer.control("set cover-open 0"), "ok\n");
    ASSERT_EQ(m_printer.control("service-call 0"), "ok\n");
    EXPECT_EQ(status_code(channel), 2010);

    // The escapes stand for two real backslashes before the name.
    ASSERT_EQ(m_printer.control("set host \\\\OTHERPC"), "ok\n");
    reply = fetch_status(channel);
    ASSERT_EQ(reply.size(), 102u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&reply[38]), "\\\\OTHERPC");

    ASSERT_EQ(m_printer.control("set no-status 1"), "ok\n");
    // Having no status is not an error: the probe returns 0, and there is nothing to fetch.
    size = 0;
    EXPECT_EQ(LKGetStatus(channel, nullptr, &size), 0) << "no status yet";

    // Handles count up from 1, so one this far above the only open channel was never given out.
    EXPECT_EQ(LKGetStatus(channel + 1000, nullptr, &size), LK_ERR_BAD_HANDLE);
    EXPECT_EQ(LKGetStatus(channel, nullptr, nullptr), LK_ERR_BAD_ARGUMENT);
    EXPECT_EQ(LKCloseChannel(channel), 0);
    EXPECT_EQ(LKGetStatus(channel, nullptr, &size), LK_ERR_BAD_HANDLE);
    EXPECT_EQ(LKCloseChannel(channel), LK_ERR_BAD_HANDLE);
}

TEST_F(LkapiTest, ServiceCallBlockArrivesOnTheDataChannel)
{
    ASSERT_EQ(m_printer.control("service-call 12"), "ok\n");
    int32_t data = LKOpenChannel(1, "LK1", LK_CHANNEL_DATA);
    ASSERT_GT(data, 0);
    int32_t size = 0;
    // The service call is already in force, but its block is sent only in answer to the command
    // below.
    EXPECT_EQ(LKReceive(data, nullptr, &size, 0), 0) << "nothing asked for yet";
    const uint8_t ask[] = { 0x12, 0x08 };
    ASSERT_EQ(LKSend(data, ask, 2), 2);
    size = 0;
    // The probe takes the block off the printer and keeps it in the channel's inbox; only the call
    // with a large enough buffer removes it.
    ASSERT_EQ(LKReceive(data, nullptr, &size, 0), LK_ERR_MORE_DATA);
    ASSERT_EQ(size, 19);
    std::vector<uint8_t> block(19);
    ASSERT_EQ(LKReceive(data, block.data(), &size, 0), 19);
    // All zero but four bytes; the last one carries the number given to service-call, 12.
    std::vector<uint8_t> expected(19, 0);
    expected[0] = 8;
    expected[1] = 8;
    expected[17] = 2;
    expected[18] = 12;
    EXPECT_EQ(block, expected);
    size = 0;
    EXPECT_EQ(LKReceive(data, nullptr, &size, 0), 0) << "the block was handed out once";
    EXPECT_NE(printer_log().find("command 12 08"), std::string::npos);
}

TEST_F(LkapiTest, C1CommandReachesThePrinter)
{
    ASSERT_EQ(m_printer.control("set wait-paper 1"), "ok\n");
    int32_t channel = LKOpenChannel(1, "LK1", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    // Establishes the waiting state first; without it, the 1000 after the command would prove
    // nothing.
    EXPECT_EQ(status_code(channel), 3000);
    const uint8_t c1[] = { 0xFF, 0xFF, 0xC1, 0x00 };
    EXPECT_EQ(LKSend(channel, c1, 4), 4);
    EXPECT_NE(printer_log().find("command FF FF C1 00: continue, waiting condition cleared"), std::string::npos)
        << printer_log();
    EXPECT_EQ(status_code(channel), 1000);
    // An empty command and a null pointer are refused as bad arguments, each with the other
    // argument valid.
    EXPECT_EQ(LKSend(channel, c1, 0), LK_ERR_BAD_ARGUMENT);
    EXPECT_EQ(LKSend(channel, nullptr, 4), LK_ERR_BAD_ARGUMENT);
}

// Writes one printer's key. A null host or status_port leaves that value out, which is how a test
// makes an incomplete entry. It returns void because ASSERT macros need that; a failure here ends
// only this helper, not the calling test.
void set_registry_printer(const std::string& key_name, const char* host, const DWORD* status_port)
{
    HKEY key = nullptr;
    std::string path = "software\\VALTO\\LKPrinter\\Printers\\" + key_name;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    if (host)
        RegSetValueExA(key, "Host", 0, REG_SZ, reinterpret_cast<const BYTE*>(host), DWORD(std::strlen(host) + 1));
    if (status_port)
        RegSetValueExA(key, "StatusPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(status_port), sizeof(DWORD));
    RegCloseKey(key);
}

TEST_F(LkapiTest, RegistryNamesThePrinterAddress)
{
    // The live simulator's own port, so that a registry entry made with it leads to a printer that
    // answers.
    DWORD port = m_printer.ports().status_port;
    // A network name: its backslashes become slashes in the key name.
    set_registry_printer("//SERVER/Shared TN-500", "127.0.0.1", &port);
    int32_t size = 0;
    EXPECT_EQ(LKGetAvailableChannel(0, "\\\\SERVER\\Shared TN-500", nullptr, &size), LK_ERR_MORE_DATA);
    int32_t channel = LKOpenChannel(0, "\\\\SERVER\\Shared TN-500", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    EXPECT_EQ(status_code(channel), 1000);

    // The registry decides over the ports file, and only loopback is used.
    set_registry_printer("LK1", "10.1.2.3", &port);
    // LK1 has a ports file and a running simulator, yet the entry's address outside loopback makes
    // it count as no printer: there is no falling back to the file.
    EXPECT_EQ(LKGetAvailableChannel(1, "LK1", nullptr, &size), LK_ERR_NO_PRINTER);
    set_registry_printer("NoPort", "127.0.0.1", nullptr);
    EXPECT_EQ(LKGetAvailableChannel(1, "NoPort", nullptr, &size), LK_ERR_NO_PRINTER);
    set_registry_printer("localhost printer", "localhost", &port);
    EXPECT_EQ(LKGetAvailableChannel(1, "localhost printer", nullptr, &size), LK_ERR_MORE_DATA);
}

TEST_F(LkapiTest, NoticesArePostedToTheWindow)
{
    clear_posted();
    int32_t status = LKOpenChannel(1, "LK1", LK_CHANNEL_STATUS);
    int32_t data = LKOpenChannel(1, "LK1", LK_CHANNEL_DATA);
    ASSERT_GT(status, 0);
    ASSERT_GT(data, 0);
    // An arbitrary value that is never used as a window; it only has to come back unchanged in the
    // recorded notice.
    HWND window = reinterpret_cast<HWND>(uintptr_t(0x1234));
    // The option's value is passed by address: a pointer to the window handle, not the handle
    // itself.
    EXPECT_EQ(LKSetOption(status, LK_OPTION_NOTIFY_STATUS, &window), 0);
    EXPECT_EQ(LKSetOption(data, LK_OPTION_NOTIFY_DATA, &window), 0);
    EXPECT_TRUE(wait_until([&] { return was_posted({ 0x1234, 0x402, status }); })) << "the first status is news";

    clear_posted();
    ASSERT_EQ(m_printer.control("set toner-low 1"), "ok\n");
    EXPECT_TRUE(wait_until([&] { return was_posted({ 0x1234, 0x402, status }); })) << "a changed status is news";

    ASSERT_EQ(m_printer.control("service-call 9"), "ok\n");
    const uint8_t ask[] = { 0x12, 0x08 };
    ASSERT_EQ(LKSend(data, ask, 2), 2);
    EXPECT_TRUE(wait_until([&] { return was_posted({ 0x1234, 0x401, data }); }));
    int32_t size = 0;
    // The notifier took this block from the printer to learn that it existed. It must still reach
    // the caller, so the probe finds it in the inbox.
    ASSERT_EQ(LKReceive(data, nullptr, &size, 0), LK_ERR_MORE_DATA) << "the block the notifier received";
    std::vector<uint8_t> block(static_cast<size_t>(size));
    ASSERT_EQ(LKReceive(data, block.data(), &size, 0), 19);
    EXPECT_EQ(block[18], 9);

    // A null window turns the notices off.
    HWND none = nullptr;
    EXPECT_EQ(LKSetOption(status, LK_OPTION_NOTIFY_STATUS, &none), 0);
    // A null value pointer turns notices off just as a pointer to a null window does above.
    EXPECT_EQ(LKSetOption(data, LK_OPTION_NOTIFY_DATA, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // let a round in flight finish
    clear_posted();
    ASSERT_EQ(m_printer.control("set toner-low 0"), "ok\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Held until the test body ends, so nothing can be added while the record is checked. It is
    // released before TearDown, whose LKRelease would otherwise wait for a notifier blocked in
    // PostMessageA.
    std::lock_guard lock(g_posted_lock);
    EXPECT_TRUE(g_posted.empty());
}

// A figure of the simulator's "status --json" answer.
long status_figure(const std::string& json, const std::string& name)
{
    // Finds the quoted name followed by a colon and one space. The figure starts name.size() + 4
    // characters later: for "waits", 5 letters, two quotes, the colon and the space put it at
    // offset 9. A missing name gives -1.
    size_t at = json.find("\"" + name + "\": ");
    return at == std::string::npos ? -1 : std::stol(json.substr(at + name.size() + 4));
}

TEST_F(LkapiTest, AnIdlePrinterIsNotPolled)
{
    clear_posted();
    int32_t status = LKOpenChannel(1, "LK1", LK_CHANNEL_STATUS);
    ASSERT_GT(status, 0);
    HWND window = reinterpret_cast<HWND>(uintptr_t(0x1234));
    ASSERT_EQ(LKSetOption(status, LK_OPTION_NOTIFY_STATUS, &window), 0);
    ASSERT_TRUE(wait_until([&] { return was_posted({ 0x1234, 0x402, status }); }));
    ASSERT_TRUE(wait_until([&] { return status_figure(m_printer.control("status --json"), "waits") == 2; }))
        << "the first wait is answered at once (no status seen yet), the second one is held";

    // The printer is asked nothing more while nothing changes...
    const std::string before = m_printer.control("status --json");
    // Well below notifier_wait_ms (10 s), so the held question should not run out and be asked
    // again during the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string after = m_printer.control("status --json");
    EXPECT_EQ(status_figure(after, "waits"), status_figure(before, "waits")) << after;
    EXPECT_EQ(status_figure(after, "status_requests"), status_figure(before, "status_requests")) << after;

    // ...and a change is heard without a poll.
    clear_posted();
    ASSERT_EQ(m_printer.control("set cover-open 1"), "ok\n");
    // The 3 s limit is also shorter than the held wait, so a notice in time comes from the change
    // itself and not from the wait expiring.
    EXPECT_TRUE(wait_until([&] { return was_posted({ 0x1234, 0x402, status }); }, 3000));
}

TEST_F(LkapiTest, MisbehavingPrinterGivesBoundedFailureAndRecovers)
{
    int32_t channel = LKOpenChannel(1, "LK1", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    // The short replies cover a partial, a nearly empty and an almost complete one: 101 bytes is
    // one less than a full status reply, and must not be accepted as one.
    const char* faults[] = { "stall", "close-mid-reply", "garbage", "short-reply 40", "short-reply 1", "short-reply 101" };
    for (const char* fault : faults) {
        ASSERT_EQ(m_printer.control(std::string("fault ") + fault), "ok\n");
        auto started = Clock::now();
        int32_t size = 0;
        int32_t result = LKGetStatus(channel, nullptr, &size);
        EXPECT_LT(result, 0) << fault;
        // Ruled out separately, because for a probe this result means success.
        EXPECT_NE(result, LK_ERR_MORE_DATA) << fault;
        EXPECT_LT(Clock::now() - started, failure_bound) << fault;

        ASSERT_EQ(m_printer.control("fault none"), "ok\n");
        // The same handle is used throughout: a failure closes the connection but not the channel,
        // and the next call opens a new connection.
        EXPECT_EQ(status_code(channel), 1000) << "the next call after " << fault << " reconnects";
    }

    ASSERT_EQ(m_printer.control("fault stall"), "ok\n");
    auto started = Clock::now();
    const uint8_t c1[] = { 0xFF, 0xFF, 0xC1, 0x01 };
    EXPECT_EQ(LKSend(channel, c1, 4), LK_ERR_TIMEOUT);
    int32_t size = 0;
    EXPECT_EQ(LKGetDeviceID(1, "LK1", nullptr, &size), LK_ERR_TIMEOUT);
    // Two calls each had to run into their time limit, hence twice the bound.
    EXPECT_LT(Clock::now() - started, 2 * failure_bound);
}

TEST_F(LkapiTest, PrinterKilledBetweenCallsThenBack)
{
    int32_t channel = LKOpenChannel(1, "LK1", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    EXPECT_EQ(status_code(channel), 1000);
    // Ends the simulator without its normal shutdown, so its ports file stays and names ports
    // where nobody listens.
    m_printer.kill_now();

    auto started = Clock::now();
    int32_t result = 0;
    // Fails at the probe already, so `result` holds the probe's error.
    EXPECT_TRUE(fetch_status(channel, &result).empty());
    EXPECT_LT(result, 0);
    EXPECT_NE(result, LK_ERR_MORE_DATA);
    const uint8_t c1[] = { 0xFF, 0xFF, 0xC1, 0x00 };
    EXPECT_LT(LKSend(channel, c1, 4), 0);
    int32_t size = 0;
    EXPECT_EQ(LKGetAvailableChannel(1, "LK1", nullptr, &size), LK_ERR_UNREACHABLE)
        << "its ports file is left behind, but nothing answers";
    // One bound for the three failing calls together: a dead printer has to be noticed quickly,
    // not after a full wait each time.
    EXPECT_LT(Clock::now() - started, failure_bound);

    // The printer comes back on other ports; the same channel finds it.
    ASSERT_TRUE(m_printer.start());
    // Gives the restarted printer a status other than the 1000 read before the kill, so 2010 can
    // only come from the new process.
    ASSERT_EQ(m_printer.control("set toner-low 1"), "ok\n");
    EXPECT_EQ(status_code(channel), 2010);
}

TEST_F(LkapiTest, CancelAndCloseStopPendingCalls)
{
    int32_t data = LKOpenChannel(1, "LK1", LK_CHANNEL_DATA);
    int32_t status = LKOpenChannel(1, "LK1", LK_CHANNEL_STATUS);
    ASSERT_GT(data, 0);
    ASSERT_GT(status, 0);
    // The stalled printer keeps both calls below waiting, so that they can be stopped from another
    // thread.
    ASSERT_EQ(m_printer.control("fault stall"), "ok\n");

    // Atomic because the loop below reads it while the thread runs. The plain `received` is read
    // only after join.
    std::atomic<bool> done { false };
    int32_t received = 0;
    std::thread receiver([&] {
        int32_t size = 0;
        received = LKReceive(data, nullptr, &size, 0);
        done = true;
    });
    // Cancel until the receive has been stopped (a cancel before it started does nothing).
    while (!done) {
        LKReceiveCancel(data);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    receiver.join();
    // Had the cancel not worked, the stalled receive would have ended at its own time limit with
    // another result.
    EXPECT_EQ(received, LK_ERR_CANCELLED);

    done = false;
    int32_t fetched = 0;
    std::thread fetcher([&] {
        int32_t size = 0;
        fetched = LKGetStatus(status, nullptr, &size);
        done = true;
    });
    // Gives the fetch time to get under way. On a slow machine the close may still win, and the
    // fetch then finds no such handle, so both results are accepted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(LKCloseChannel(status), 0);
    fetcher.join();
    EXPECT_TRUE(fetched == LK_ERR_CANCELLED || fetched == LK_ERR_BAD_HANDLE) << fetched;

    ASSERT_EQ(m_printer.control("fault none"), "ok\n");
    int32_t size = 0;
    EXPECT_EQ(LKReceive(data, nullptr, &size, 0), 0) << "the cancelled channel works on";
}

TEST_F(LkapiTest, CallsFromManyThreads)
{
    // One handle used by all four threads makes their calls queue on one connection, while each
    // thread's own handle runs beside it.
    int32_t shared = LKOpenChannel(1, "LK1", LK_CHANNEL_STATUS);
    ASSERT_GT(shared, 0);
    std::atomic<int> good { 0 };
    std::atomic<int> bad { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            int32_t own = LKOpenChannel(1, "LK1", LK_CHANNEL_STATUS);
            for (int i = 0; i < 25; ++i) {
                for (int32_t channel : { shared, own }) {
                    // A buffer of full size fetches the status in a single call. With a probe
                    // first, two threads on the shared handle could take each other's held reply.
                    std::vector<uint8_t> reply(102);
                    int32_t size = 102;
                    int32_t result = LKGetStatus(channel, reply.data(), &size);
                    (result == 102 && reply[0] == 0xFF ? good : bad)++;
                }
            }
            // The results are only counted in the threads and checked after they have joined; a
            // failed open shows up as bad calls on handle 0.
            LKCloseChannel(own);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(bad.load(), 0);
    // Four threads, 25 rounds and two channels make 200 calls; the exact total also shows that
    // none was skipped.
    EXPECT_EQ(good.load(), 4 * 25 * 2);
}

TEST_F(LkapiTest, ReleaseEndsEverything)
{
    int32_t channel = LKOpenChannel(1, "LK1", LK_CHANNEL_STATUS);
    HWND window = reinterpret_cast<HWND>(uintptr_t(0x99));
    // A listener is registered, so the last release has a notifier at work to stop as well.
    ASSERT_EQ(LKSetOption(channel, LK_OPTION_NOTIFY_STATUS, &window), 0);
    // SetUp's initialisation makes this the second. The first release brings the count to one and
    // the channel lives on; the second brings it to zero and ends everything.
    ASSERT_EQ(LKInitialize(), 0);
    ASSERT_EQ(LKRelease(), 0);
    int32_t size = 0;
    EXPECT_EQ(LKGetStatus(channel, nullptr, &size), LK_ERR_MORE_DATA) << "still one user left";
    ASSERT_EQ(LKRelease(), 0);
    EXPECT_EQ(LKGetStatus(channel, nullptr, &size), LK_ERR_NOT_INITIALIZED);
    // Brings the count back to one for TearDown, and shows that the old handle does not revive
    // with the library.
    ASSERT_EQ(LKInitialize(), 0);
    EXPECT_EQ(LKGetStatus(channel, nullptr, &size), LK_ERR_BAD_HANDLE) << "channels end with the last release";
}

TEST_F(LkapiTest, CommandLineControlsThePrinter)
{
    using vlprinter::testing::run_vlprinter;
    std::string output;
    EXPECT_EQ(run_vlprinter({ "set", "LK1", "paper-out", "1" }), 0);
    EXPECT_EQ(run_vlprinter({ "service-call", "LK1", "12" }), 0);
    EXPECT_EQ(run_vlprinter({ "status", "LK1", "--json" }, &output), 0);
    EXPECT_NE(output.find("\"status_code\": 5050"), std::string::npos) << output;
    // The service call decides the status code, but the empty cassette is still reported as a
    // condition of its own.
    EXPECT_NE(output.find("\"paper-out 1\": \"1\""), std::string::npos) << output;
    EXPECT_EQ(run_vlprinter({ "status", "LK1" }, &output), 0);
    EXPECT_NE(output.find("status code: 5050"), std::string::npos) << output;
    EXPECT_NE(run_vlprinter({ "set", "LK1", "paper-jam", "7" }), 0);
    EXPECT_NE(run_vlprinter({ "status", "NoSuchPrinter" }), 0);
    EXPECT_EQ(run_vlprinter({ "stop", "LK1" }), 0);
    // The ports file disappears when the printer ends in the regular way, so its absence shows
    // that the stop took effect.
    EXPECT_TRUE(wait_until([] { return !vlprinter::read_ports_file("LK1"); }));
    EXPECT_EQ(m_printer.stop(), 0) << "the printer ended by itself";
}

TEST_F(LkapiTest, SigtermStopsCleanly)
{
    std::string state_file = m_root.path() + "/lk1.state";
    // SetUp started the printer without a state file, so it has to be stopped and started again
    // with one.
    m_printer.stop();
    ASSERT_TRUE(m_printer.start({ "--state", state_file }));
    ASSERT_EQ(m_printer.control("set toner-low 1"), "ok\n");
    EXPECT_EQ(m_printer.stop(), 0);
    // Unlike a killed printer, one that is stopped removes its ports file.
    EXPECT_FALSE(vlprinter::read_ports_file("LK1"));
    // The state file keeps the conditions for the next start.
    ASSERT_TRUE(m_printer.start({ "--state", state_file }));
    int32_t channel = LKOpenChannel(1, "LK1", LK_CHANNEL_STATUS);
    EXPECT_EQ(status_code(channel), 2010);
}

// A plain TEST without the fixture, so nothing is initialised and no printer runs. The library is
// one object per process, so this also relies on each earlier test having balanced its
// initialisations.
TEST(LkapiNotInitialized, CallsAreRefused)
{
    int32_t size = 0;
    EXPECT_EQ(LKGetAvailableChannel(1, "LK1", nullptr, &size), LK_ERR_NOT_INITIALIZED);
    // Opening has no error code to give: it reports the missing initialisation as 0, like any
    // other failed open.
    EXPECT_EQ(LKOpenChannel(1, "LK1", LK_CHANNEL_STATUS), 0);
    EXPECT_EQ(LKGetStatus(1, nullptr, &size), LK_ERR_NOT_INITIALIZED);
    EXPECT_EQ(LKRelease(), LK_ERR_NOT_INITIALIZED);
}

} // namespace
