// LKAPI.DLL's IPP route against CUPS's reference printer (ippeveprinter) on
// loopback, and against peers that fail in each way a network printer can:
// the status reply and device ID, notices, commands, reconnecting, errors.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeIppServer.h"
#include "IppEvePrinter.h"
#include "Reply.h"
#include "lkapi.h"
#include "vl/registry.h"
#include "vl/test_registry.h"
#include "vl/test_root.h"

// The window platform's PostMessageA, counted: the library finds it at run time.
namespace {
// The waiting tests only sleep and read the count, so posts can arrive on another thread; the lock
// covers both the count's writer and its reader.
std::mutex g_posted_lock;
int g_status_posts = 0;
} // namespace

// C linkage keeps the name unmangled and default visibility keeps it exported even where symbols
// are hidden by default; a lookup by name needs both.
extern "C" __attribute__((visibility("default"))) BOOL PostMessageA(HWND, UINT message, WPARAM, LPARAM)
{
    std::lock_guard lock(g_posted_lock);
    // Only WM_USER + 2 is counted, so other messages the library may post cannot disturb the
    // notice test.
    if (message == 0x0400 + 2)
        ++g_status_posts;
    // Every post reports success, whatever the window handle, so the caller sees no failed
    // delivery.
    return TRUE;
}

namespace {

using Clock = std::chrono::steady_clock;
using vl::testing::FakeIppServer;
using vl::testing::IppEvePrinter;

// The library's own limits are 1 s to connect and 1.5 s per answer; a call
// against a failing printer ends within them, with room for a slow machine.
constexpr auto failure_bound = std::chrono::milliseconds(4000);

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// for its lines.
std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The total runs for the whole process and is never reset; a test takes it first and compares
// against that value.
int posts()
{
    std::lock_guard lock(g_posted_lock);
    return g_status_posts;
}

// Waits (bounded) until `done` holds.
template <typename Fn> bool eventually(Fn done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts, and `done` runs at least once even with a limit of zero.
    return done();
}

// Each test gets a fresh machine root and its own span between LKInitialize and LKRelease. The
// root is a member, so it exists before SetUp and outlives TearDown: the library is released
// before its registry and log folder go away.
class IppLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(LKInitialize(), LK_OK); }
    void TearDown() override { LKRelease(); }

    // Writes the printer's registry key. Adding the same name again replaces its Uri, which the
    // tests use to point a name at a new port. An empty model leaves the Model value untouched, so
    // it does not remove one set earlier.
    void add(const std::string& name, const std::string& uri, const std::string& model = {})
    {
        std::string key = "software\\VALTO\\LKPrinter\\Printers\\" + name;
        vl::testing::set_text(HKEY_LOCAL_MACHINE, key, "Uri", uri);
        if (!model.empty())
            vl::testing::set_text(HKEY_LOCAL_MACHINE, key, "Model", model);
    }

    void start(IppEvePrinter& printer, IppEvePrinter::Options options = {})
    {
        // The assertion leaves only this helper, not the calling test, so after a failed start the
        // test runs on and stops at its own next assertion. The printer's folder is named after
        // options.name; two printers of one name in a test share it.
        ASSERT_TRUE(printer.start(m_root.path() + "/" + options.name, options)) << printer.error();
    }

    // One status query: the status code its reply decodes to, or the
    // library's negative result.
    int status(int32_t channel, vlprinter::StatusReply* bytes = nullptr)
    {
        vlprinter::StatusReply reply {};
        int32_t size = int32_t(reply.size());
        // The size goes in as the room in the buffer. A negative result is an error code and is
        // returned as it is; a status code such as 1000 is positive, so the two cannot be
        // confused.
        int32_t result = LKGetStatus(channel, reply.data(), &size);
        if (result < 0)
            return result;
        EXPECT_EQ(result, 102);
        // The caller's copy is written only on success; after an error it still holds the reply of
        // an earlier call.
        if (bytes)
            *bytes = reply;
        return vlprinter::status_code_of(reply);
    }

    // ippeveprinter started and added as IPP1, and a channel of `type` opened on it.
    int32_t open_on(IppEvePrinter& printer, uint32_t type)
    {
        // The Uri can be added only once the printer runs, because the port is part of it. A
        // failed start shows in the returned channel, which callers check to be above 0.
        start(printer);
        add("IPP1", printer.uri());
        return LKOpenChannel(1, "IPP1", type);
    }

    // Turns a failure into text, so one comparison serves both outcomes: a result of -16 becomes
    // "error -16", a success the ID itself.
    std::string device_id(const char* name)
    {
        char text[512] = {};
        int32_t size = sizeof text;
        int32_t result = LKGetDeviceID(1, name, text, &size);
        return result < 0 ? "error " + std::to_string(result) : std::string(text);
    }

    vl::testing::TempRoot m_root;
};

TEST_F(IppLibrary, StatusAndDeviceIdOfARealPrinter)
{
    IppEvePrinter printer;
    start(printer);
    add("IPP1", printer.uri());

    // With no buffer the call reports the room it needs through `size` and returns
    // LK_ERR_MORE_DATA instead of success.
    int32_t size = 0;
    EXPECT_EQ(LKGetAvailableChannel(1, "IPP1", nullptr, &size), LK_ERR_MORE_DATA);
    EXPECT_EQ(size, 16);
    int32_t channel = LKOpenChannel(1, "IPP1", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);

    // A probe fetches the reply; the call with a buffer hands it out.
    size = 0;
    EXPECT_EQ(LKGetStatus(channel, nullptr, &size), LK_ERR_MORE_DATA);
    EXPECT_EQ(size, 102);
    vlprinter::StatusReply reply {};
    EXPECT_EQ(status(channel, &reply), 1000);
    EXPECT_EQ(reply[vlprinter::reply::toner_level], 75) << "its black toner starts at 75 %";
    EXPECT_EQ(reply[vlprinter::reply::cassette_level], 40) << "100 of 250 sheets in its main tray";
    EXPECT_EQ(reply[vlprinter::reply::cassette_level + 1], 0xFF) << "its by-pass tray's level is unknown";

    // Sets the black toner from 75 to 5, so the next query must give 2010 instead of 1000. That
    // also shows the second query asks the printer again and does not repeat the first reply.
    ASSERT_TRUE(printer.web_get("/supplies?supply0=25&supply1=5"));
    EXPECT_EQ(status(channel, &reply), 2010);
    EXPECT_EQ(reply[vlprinter::reply::toner_level], 5);

    EXPECT_EQ(device_id("IPP1"), "MFG:VALTO;MDL:TN-500;;");
    // The same printer over TLS (it offers ipps:// on the same port).
    std::string secure = printer.uri();
    // Swaps the first three characters, "ipp", for "ipps" and keeps host, port and path.
    add("IPPS1", secure.replace(0, 3, "ipps"));
    EXPECT_EQ(device_id("IPPS1"), "MFG:VALTO;MDL:TN-500;;");
    int32_t secure_channel = LKOpenChannel(1, "IPPS1", LK_CHANNEL_STATUS);
    ASSERT_GT(secure_channel, 0);
    EXPECT_EQ(status(secure_channel), 2010);
    EXPECT_EQ(status(secure_channel), 2010) << "the kept TLS connection answers again";
    LKCloseChannel(secure_channel);

    // The same name again, now with a Model: the ID must name TN-900 although the printer itself
    // still reports TN-500.
    add("IPP1", printer.uri(), "TN-900");
    EXPECT_EQ(device_id("IPP1"), "MFG:VALTO;MDL:TN-900;");
    LKCloseChannel(channel);
}

TEST_F(IppLibrary, NoticesComeOnChangesOnly)
{
    IppEvePrinter printer;
    int32_t channel = open_on(printer, LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    // Taken before notices are switched on, because the first one may come at once.
    int before = posts();
    // An arbitrary value is enough: the PostMessageA above ignores the handle, and no window is
    // needed.
    HWND window = reinterpret_cast<HWND>(uintptr_t(0x1234));
    ASSERT_EQ(LKSetOption(channel, LK_OPTION_NOTIFY_STATUS, &window), LK_OK);
    // The comparison is for exactly one more post. A burst of two between looks would step past it
    // and fail, as it should.
    ASSERT_TRUE(eventually([&] { return posts() == before + 1; })) << "the first status is news";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(posts(), before + 1) << "an unchanged printer posts nothing";
    ASSERT_TRUE(printer.web_get("/supplies?supply0=25&supply1=5"));
    EXPECT_TRUE(eventually([&] { return posts() == before + 2; })) << "toner low is news";
    LKCloseChannel(channel);
}

TEST_F(IppLibrary, CommandsWithoutIppMeaningAreLoggedNotSent)
{
    IppEvePrinter printer;
    int32_t channel = open_on(printer, LK_CHANNEL_DATA);
    ASSERT_GT(channel, 0);
    // One send holding two commands, 20 20 and 12 08; the log must name each on its own line. The
    // result is 4, the bytes taken, although nothing goes to the printer.
    const uint8_t acknowledge[] = { 0x20, 0x20, 0x12, 0x08 };
    EXPECT_EQ(LKSend(channel, acknowledge, sizeof acknowledge), 4);
    // All four bytes form one command here. It is the one in this test that reaches the printer,
    // as Resume-Printer.
    const uint8_t go_on[] = { 0xFF, 0xFF, 0xC1, 0x00 };
    EXPECT_EQ(LKSend(channel, go_on, sizeof go_on), 4);
    const uint8_t cancel[] = { 0xFF, 0xFF, 0xC1, 0x01 };
    EXPECT_EQ(LKSend(channel, cancel, sizeof cancel), 4);
    // No data blocks come from an IPP printer.
    uint8_t block[64];
    int32_t size = sizeof block;
    EXPECT_EQ(LKReceive(channel, block, &size, 0), 0);

    std::string log = read_text(m_root.path() + "/run/lkapi/ipp.log");
    EXPECT_NE(log.find("IPP1: command 20 20: no IPP meaning, not sent"), std::string::npos) << log;
    EXPECT_NE(log.find("IPP1: command 12 08: no IPP meaning, not sent"), std::string::npos) << log;
    EXPECT_NE(log.find("IPP1: command FF FF C1 00: continue sent"), std::string::npos) << log;
    EXPECT_NE(log.find("IPP1: command FF FF C1 01: cancel, no job to cancel"), std::string::npos) << log;
    // The library's log only says what it meant to do; the printer's own log shows that the
    // request arrived.
    EXPECT_NE(printer.log().find("Resume-Printer"), std::string::npos) << printer.log();
    LKCloseChannel(channel);
}

TEST_F(IppLibrary, ConnectsAgainAfterThePrinterCameBack)
{
    IppEvePrinter printer;
    int32_t channel = open_on(printer, LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    ASSERT_EQ(status(channel), 1000);
    // Kept before the stop, because the channel's Uri names this port and the second printer must
    // come up on the same one.
    uint16_t port = printer.port();
    printer.stop();
    // The first query after the stop may fail on the connection kept from before or on a new one,
    // so either error is right. By the next query no old connection is left and only a refusal
    // remains.
    int gone = status(channel);
    EXPECT_TRUE(gone == LK_ERR_IO || gone == LK_ERR_UNREACHABLE) << gone;
    EXPECT_EQ(status(channel), LK_ERR_UNREACHABLE) << "nothing listens: the new connection is refused";

    IppEvePrinter again;
    IppEvePrinter::Options options;
    options.port = port;
    start(again, options);
    // The channel was never closed or reopened; it has to connect again by itself.
    EXPECT_EQ(status(channel), 1000);
    LKCloseChannel(channel);
}

TEST_F(IppLibrary, FailingPeersGiveErrorsWithinTheLimits)
{
    // Nothing listens on this port any more.
    uint16_t closed_port = 0;
    {
        // The server is here only to obtain a port number; leaving the block destroys it and frees
        // the port. Its mode plays no part.
        FakeIppServer server(FakeIppServer::Mode::NotTls);
        closed_port = server.port();
    }
    add("GONE", "ipp://127.0.0.1:" + std::to_string(closed_port) + "/ipp/print");
    auto start = Clock::now();
    EXPECT_EQ(device_id("GONE"), "error -16");
    int32_t size = 0;
    EXPECT_EQ(LKGetAvailableChannel(1, "GONE", nullptr, &size), LK_ERR_UNREACHABLE);
    // LKOpenChannel reports failure as 0, not as a negative code like the calls before it.
    EXPECT_EQ(LKOpenChannel(1, "GONE", LK_CHANNEL_STATUS), 0);
    // The three calls above share this single bound.
    EXPECT_LT(Clock::now() - start, failure_bound);

    // A TLS handshake with a peer that answers in plain HTTP.
    {
        FakeIppServer server(FakeIppServer::Mode::NotTls);
        add("NOTLS", "ipps://127.0.0.1:" + std::to_string(server.port()) + "/ipp/print");
        start = Clock::now();
        EXPECT_EQ(device_id("NOTLS"), "error -1");
        EXPECT_LT(Clock::now() - start, failure_bound);
    }

    // Faults that come after a successful connection, each with the result the status query must
    // give.
    struct Case {
        FakeIppServer::Mode mode;
        int result;
        const char* what;
    } cases[] = {
        { FakeIppServer::Mode::Stall, LK_ERR_TIMEOUT, "a printer that never answers" },
        { FakeIppServer::Mode::HttpError, LK_ERR_IO, "an HTTP error" },
        { FakeIppServer::Mode::Truncated, LK_ERR_IO, "a truncated IPP response" },
        { FakeIppServer::Mode::NoState, LK_ERR_IO, "a response without printer-state" },
    };
    for (const Case& c : cases) {
        FakeIppServer server(c.mode);
        add("FAKE", "ipp://127.0.0.1:" + std::to_string(server.port()) + "/ipp/print");
        int32_t channel = LKOpenChannel(1, "FAKE", LK_CHANNEL_STATUS);
        // Opening succeeds with each of these peers, so the fault must surface in the status
        // query, which is the part that is timed.
        ASSERT_GT(channel, 0) << c.what;
        start = Clock::now();
        EXPECT_EQ(status(channel), c.result) << c.what;
        auto took = Clock::now() - start;
        EXPECT_LT(took, failure_bound) << c.what;
        // The lower bound lies just under the 1.5 s answer limit, to allow for timer rounding; it
        // shows that the call waited and did not give up early.
        if (c.mode == FakeIppServer::Mode::Stall) {
            EXPECT_GE(took, std::chrono::milliseconds(1400)) << "the whole answer limit was given";
        }
        LKCloseChannel(channel);
    }
}

TEST_F(IppLibrary, ATlsHandshakeThatNeverFinishesIsBoundedByTheConnectLimit)
{
    // The peer accepts the connection and never answers the client's hello.
    FakeIppServer server(FakeIppServer::Mode::Stall);
    add("HUNG", "ipps://127.0.0.1:" + std::to_string(server.port()) + "/ipp/print");
    // Wraps calls with different parameters as int functions, so one loop can time them all.
    // Failure is LK_ERR_IO for the first two and 0 for LKOpenChannel.
    struct Call {
        const char* what;
        std::function<int()> call;
        int result;
    } calls[] = {
        { "LKGetAvailableChannel", [] { int32_t size = 0; return int(LKGetAvailableChannel(1, "HUNG", nullptr, &size)); },
            LK_ERR_IO },
        { "LKGetDeviceID", [] { char text[64]; int32_t size = sizeof text; return int(LKGetDeviceID(1, "HUNG", text, &size)); },
            LK_ERR_IO },
        { "LKOpenChannel", [] { return int(LKOpenChannel(1, "HUNG", LK_CHANNEL_STATUS)); }, 0 },
    };
    for (const Call& c : calls) {
        auto start = Clock::now();
        EXPECT_EQ(c.call(), c.result) << c.what;
        auto took = Clock::now() - start;
        EXPECT_LT(took, failure_bound) << c.what << " waited for the handshake past the connect limit";
        // 900 ms is just under the 1 s connect limit. With the upper bound it shows that the
        // handshake is waited for, but not without end.
        EXPECT_GE(took, std::chrono::milliseconds(900)) << c.what << ": the whole connect limit was given";
    }
}

TEST_F(IppLibrary, AUriThatIsNotIppIsNoPrinter)
{
    // Port and path are those usual for IPP, so only the scheme can rule the printer out. No
    // server is started, and the result is "no printer", not "unreachable".
    add("HTTP1", "http://127.0.0.1:631/ipp/print");
    int32_t size = 0;
    EXPECT_EQ(LKGetAvailableChannel(1, "HTTP1", nullptr, &size), LK_ERR_NO_PRINTER);
    EXPECT_EQ(device_id("HTTP1"), "error -3");
}

} // namespace
