// LKAPI.DLL's SNMP route against net-snmp's agent (snmpd) on loopback,
// serving a printer's objects from a state file: the status reply and device
// ID, SNMPv1 and v3, notices, commands, and each way a printer fails.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "Reply.h"
#include "SnmpAgent.h"
#include "UdpRelay.h"
#include "lkapi.h"
#include "vl/registry.h"
#include "vl/test_registry.h"
#include "vl/test_root.h"

// The window platform's PostMessageA, counted: the library finds it at run time.
namespace {
// Guards g_status_posts, because PostMessageA may run on a thread of the library's while posts()
// reads the count from the test's thread.
std::mutex g_posted_lock;
// Grows for the life of the process and is not reset between tests, so a test takes posts() first
// and compares against that value.
int g_status_posts = 0;
} // namespace

// C linkage and default visibility keep the plain name visible to a lookup by name at run time; a
// mangled or hidden function would not be found that way.
extern "C" __attribute__((visibility("default"))) BOOL PostMessageA(HWND, UINT message, WPARAM, LPARAM)
{
    std::lock_guard lock(g_posted_lock);
    // Only message 0x0402 is counted. Another message still gets TRUE but leaves the count alone,
    // so it cannot pass for a status notice.
    if (message == 0x0400 + 2)
        ++g_status_posts;
    return TRUE;
}

namespace {

using Clock = std::chrono::steady_clock;
using vl::testing::SnmpAgent;
using vl::testing::UdpRelay;
namespace oid = vl::testing::printer_oid;

// The library's limits are 1 s to connect and 1.5 s per answer; a call
// against a failing printer ends within them, with room for a slow machine.
constexpr auto failure_bound = std::chrono::milliseconds(4000);

int posts()
{
    std::lock_guard lock(g_posted_lock);
    return g_status_posts;
}

// Polls `done` every 50 ms until it holds or the limit runs out, so a test waits only as long as
// the event really takes.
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

// A file that cannot be opened reads as an empty string, so the missing text shows up as a failed
// search in the caller.
std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets a fresh fixture. m_root is built before SetUp and removed after TearDown, so the
// folder and registry a test works in outlast the library's use of them. Agents are locals of the
// test body, so their destructors end the child processes before LKRelease runs.
class SnmpLibrary : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, while TearDown still runs.
    void SetUp() override { ASSERT_EQ(LKInitialize(), LK_OK); }
    void TearDown() override { LKRelease(); }

    // Registers a printer by writing its registry values. Calling it again for the same name
    // replaces the Uri; an empty model writes nothing, so a Model set earlier stays in force.
    void add(const std::string& name, const std::string& uri, const std::string& model = {})
    {
        std::string key = "software\\VALTO\\LKPrinter\\Printers\\" + name;
        vl::testing::set_text(HKEY_LOCAL_MACHINE, key, "Uri", uri);
        if (!model.empty())
            vl::testing::set_text(HKEY_LOCAL_MACHINE, key, "Model", model);
    }

    void start(SnmpAgent& agent, const std::string& name = "agent") { start(agent, name, SnmpAgent::Options()); }
    // Fills in the ready printer before the agent starts, because SnmpAgent::start() publishes the
    // objects and the first answer must already be complete. `name` becomes the agent's folder
    // under the root, so two agents in one test need different names.
    void start(SnmpAgent& agent, const std::string& name, const SnmpAgent::Options& options)
    {
        agent.ready();
        ASSERT_TRUE(agent.start(m_root.path() + "/" + name, options)) << agent.error();
    }

    // One status query: the status code its reply decodes to, or the
    // library's negative result.
    int status(int32_t channel, vlprinter::StatusReply* bytes = nullptr)
    {
        vlprinter::StatusReply reply {};
        int32_t size = 0;
        // The call without a buffer already queries the printer, so a timeout or an unreachable
        // printer shows here. It is returned at once, and a failing case therefore costs one
        // answer limit, not two.
        int32_t probed = LKGetStatus(channel, nullptr, &size);
        if (probed != LK_ERR_MORE_DATA)
            return probed;
        size = int32_t(reply.size());
        int32_t result = LKGetStatus(channel, reply.data(), &size);
        if (result < 0)
            return result;
        // A success returns the number of bytes written. EXPECT is used because gtest's ASSERT
        // macros cannot return from a function that has a result.
        EXPECT_EQ(result, 102);
        // Filled only on success; after a failure the caller's reply keeps its earlier contents.
        if (bytes)
            *bytes = reply;
        return vlprinter::status_code_of(reply);
    }

    // Folds both outcomes into one string, so a test can compare either with a single EXPECT_EQ:
    // the device ID itself, or for example "error -16" for a negative result.
    std::string device_id(const char* name)
    {
        char text[512] = {};
        int32_t size = sizeof text;
        int32_t result = LKGetDeviceID(1, name, text, &size);
        return result < 0 ? "error " + std::to_string(result) : std::string(text);
    }

    vl::testing::TempRoot m_root;
};

TEST_F(SnmpLibrary, StatusAndDeviceIdOfTheAgentsPrinter)
{
    SnmpAgent agent;
    start(agent);
    add("SNMP1", agent.uri());

    int32_t size = 0;
    // With no buffer the call reports the size it needs through `size`.
    EXPECT_EQ(LKGetAvailableChannel(1, "SNMP1", nullptr, &size), LK_ERR_MORE_DATA);
    EXPECT_EQ(size, 16);
    int32_t channel = LKOpenChannel(1, "SNMP1", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    vlprinter::StatusReply reply {};
    EXPECT_EQ(status(channel, &reply), 1000);
    // ready() gives a capacity of 1000 and a level of 800, hence 800 * 100 / 1000 = 80. The
    // cassettes hold 400 and 300 of 500 sheets, which gives 80 and 60.
    EXPECT_EQ(reply[vlprinter::reply::toner_level], 80);
    EXPECT_EQ(reply[vlprinter::reply::cassette_level], 80);
    EXPECT_EQ(reply[vlprinter::reply::cassette_level + 1], 60);
    EXPECT_EQ(reply[vlprinter::reply::coded], 13) << "A3";
    EXPECT_EQ(reply[vlprinter::reply::coded + 1], 14) << "A4";
    EXPECT_EQ(reply[vlprinter::reply::light_level], vlprinter::level_none) << "no light-unit gauge over SNMP";

    // Levels that say "some" and "unknown", and a table the printer lacks.
    agent.set(oid::supply(9, 1), -3);
    // This is the second cassette's level; the first keeps 400 of 500 and must still read 80, so
    // one unknown tray does not spoil its neighbour.
    agent.set(oid::input(10, 2), -2);
    ASSERT_TRUE(agent.publish());
    EXPECT_EQ(status(channel, &reply), 1000);
    EXPECT_EQ(reply[vlprinter::reply::toner_level], 50) << "some toner remains: the documented stand-in";
    EXPECT_EQ(reply[vlprinter::reply::cassette_level], 80);
    EXPECT_EQ(reply[vlprinter::reply::cassette_level + 1], 0xFF) << "a tray of unknown level is shown as none";
    // For toner, -3 became 50 but -2 must become no level at all, so the two negative values may
    // not be treated alike.
    agent.set(oid::supply(9, 1), -2);
    agent.erase(oid::input_table);
    ASSERT_TRUE(agent.publish());
    EXPECT_EQ(status(channel, &reply), 1000);
    EXPECT_EQ(reply[vlprinter::reply::toner_level], vlprinter::level_none) << "an unknown level is no level";
    EXPECT_EQ(reply[vlprinter::reply::cassette_level], 0xFF) << "without an input table, no cassette";
    EXPECT_EQ(reply[vlprinter::reply::cassette_level + 1], 0xFF);
    // Both tables are gone now, and the state must come from the device status, printer status and
    // error bits alone.
    agent.erase(oid::supplies_table);
    ASSERT_TRUE(agent.publish());
    EXPECT_EQ(status(channel, &reply), 1000) << "without supplies the state still shows";
    LKCloseChannel(channel);

    EXPECT_EQ(device_id("SNMP1"), "MFG:VALTO;MDL:TN-500;CMD:KORU/PDL;");
    // A Model in the registry replaces only the MDL field; the maker and command set still come
    // from the printer.
    add("SNMP1", agent.uri(), "TN-900");
    EXPECT_EQ(device_id("SNMP1"), "MFG:VALTO;MDL:TN-900;CMD:KORU/PDL;");
    agent.erase(oid::device_id);
    ASSERT_TRUE(agent.publish());
    // A new name without a Model, since SNMP1 now carries TN-900. "VALTO TN-500" splits into maker
    // and model, and no CMD field appears because the description holds none.
    add("SNMP2", agent.uri());
    EXPECT_EQ(device_id("SNMP2"), "MFG:VALTO;MDL:TN-500;") << "made from hrDeviceDescr";
}

// One channel stays open throughout, so a condition or tray remembered from an earlier answer
// would show up in a later reply.
TEST_F(SnmpLibrary, AConditionGoneFromTheNextAnswerIsGone)
{
    SnmpAgent agent;
    start(agent);
    add("SNMP1", agent.uri());
    int32_t channel = LKOpenChannel(1, "SNMP1", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    // Error bits count from the most significant: 0x04 is 0000 0100, bit 5, the paper jam,
    // reported as 4030.
    agent.set(oid::error_state, "octet", "04 00");
    agent.set(oid::device_status, 5);
    ASSERT_TRUE(agent.publish());
    EXPECT_EQ(status(channel), 4030);
    agent.set(oid::error_state, "octet", "00 00");
    agent.set(oid::device_status, 2);
    ASSERT_TRUE(agent.publish());
    EXPECT_EQ(status(channel), 1000) << "the jam was cleared";
    // A tray taken out is gone from the reply, and put back it is there again.
    agent.erase(oid::input_table);
    ASSERT_TRUE(agent.publish());
    vlprinter::StatusReply reply {};
    EXPECT_EQ(status(channel, &reply), 1000);
    EXPECT_EQ(reply[vlprinter::reply::cassette_level], 0xFF);
    // Reloads every object, which brings back the erased input table as well.
    agent.ready();
    ASSERT_TRUE(agent.publish());
    // This result is dropped; the tray is checked on the second query after its return.
    status(channel);
    EXPECT_EQ(status(channel, &reply), 1000);
    EXPECT_EQ(reply[vlprinter::reply::cassette_level], 80);
    LKCloseChannel(channel);
}

TEST_F(SnmpLibrary, VersionsAndUsers)
{
    // A printer that answers SNMPv1 only.
    SnmpAgent old;
    SnmpAgent::Options v1;
    v1.community = "oldpub";
    // The agent's configuration then maps the community to SNMPv1 alone, so the channel opens only
    // if the library falls back from v2c.
    v1.v1_only = true;
    start(old, "v1", v1);
    add("V1", old.uri("oldpub"));
    int32_t channel = LKOpenChannel(1, "V1", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0) << "v2c goes unanswered, v1 answers";
    // 0x20 is 0010 0000, bit 2, low toner, reported as 2010.
    old.set(oid::error_state, "octet", "20 00");
    old.erase(oid::device_id); // a v1 GET of a missing object is an error for the whole request
    ASSERT_TRUE(old.publish());
    vlprinter::StatusReply reply {};
    EXPECT_EQ(status(channel, &reply), 2010);
    EXPECT_EQ(reply[vlprinter::reply::cassette_level + 1], 60) << "the walk went through in v1";
    EXPECT_EQ(device_id("V1"), "MFG:VALTO;MDL:TN-500;");
    LKCloseChannel(channel);

    // SNMPv3 with authentication and privacy.
    SnmpAgent secure;
    SnmpAgent::Options v3;
    v3.user = "watcher";
    v3.auth = "auth-phrase-1";
    v3.priv = "priv-phrase-1";
    start(secure, "v3", v3);
    // The user name comes first in the URI, then the two passphrases as ;auth= and ;priv=,
    // matching the createUser line in the agent's configuration.
    add("V3", secure.uri("watcher;auth=auth-phrase-1;priv=priv-phrase-1"));
    channel = LKOpenChannel(1, "V3", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    EXPECT_EQ(status(channel), 1000);
    LKCloseChannel(channel);
    // Only the authentication phrase differs, so the agent knows the user and answers with a
    // refusal. That is why LK_ERR_IO is expected and not LK_ERR_UNREACHABLE.
    add("V3WRONG", secure.uri("watcher;auth=wrong-phrase;priv=priv-phrase-1"));
    int32_t size = 0;
    // From here on this local hides the fixture's start(), so agents have to be started above it.
    auto start = Clock::now();
    EXPECT_EQ(LKGetAvailableChannel(1, "V3WRONG", nullptr, &size), LK_ERR_IO) << "the agent refuses the keys";
    EXPECT_LT(Clock::now() - start, failure_bound);
    // The passphrase corrected, the same process is let in (net-snmp keeps
    // its users for the whole process).
    channel = LKOpenChannel(1, "V3", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    EXPECT_EQ(status(channel), 1000);
    LKCloseChannel(channel);
}

TEST_F(SnmpLibrary, FailingPrintersGiveTheLibrarysErrorsWithinTheLimits)
{
    SnmpAgent agent;
    start(agent);

    // A community the printer does not take goes unanswered, like a printer
    // that is not there.
    add("WRONG", agent.uri("not-the-community"));
    int32_t size = 0;
    auto start = Clock::now();
    EXPECT_EQ(LKGetAvailableChannel(1, "WRONG", nullptr, &size), LK_ERR_UNREACHABLE);
    // A failed open gives 0, not a negative error code.
    EXPECT_EQ(LKOpenChannel(1, "WRONG", LK_CHANNEL_STATUS), 0);
    EXPECT_EQ(device_id("WRONG"), "error -16");
    // Three calls were made, each allowed its own bound: 3 * 4000 ms.
    EXPECT_LT(Clock::now() - start, 3 * failure_bound);

    // A printer that says nothing of its state.
    add("MUTE", agent.uri());
    // Opened while the printer is still complete, so the failure that follows belongs to the
    // status query and not to the open.
    int32_t channel = LKOpenChannel(1, "MUTE", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    agent.clear();
    // The agent still runs and answers, but holds no status object, so the query fails as
    // LK_ERR_IO and not as unreachable.
    agent.set(oid::device_descr, "string", "VALTO TN-500");
    ASSERT_TRUE(agent.publish());
    EXPECT_EQ(status(channel), LK_ERR_IO);
    LKCloseChannel(channel);
    // The same agent serves the relay and SNMP1 below, so its objects are restored first.
    agent.ready();
    ASSERT_TRUE(agent.publish());

    // Answers cut in half or that are no SNMP message at all.
    UdpRelay relay(agent.port());
    // The URI names the relay's port, not the agent's, so the traffic passes through it.
    add("DAMAGED", "snmp://public@127.0.0.1:" + std::to_string(relay.port()));
    channel = LKOpenChannel(1, "DAMAGED", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    // A good answer through the relay first, so the failures below can be put down to its mode.
    EXPECT_EQ(status(channel), 1000);
    for (UdpRelay::Mode mode : { UdpRelay::Mode::Truncate, UdpRelay::Mode::Garbage }) {
        relay.set_mode(mode);
        start = Clock::now();
        EXPECT_EQ(status(channel), LK_ERR_IO);
        EXPECT_LT(Clock::now() - start, failure_bound);
        relay.set_mode(UdpRelay::Mode::Pass);
        EXPECT_EQ(status(channel), 1000) << "the next call asks again";
    }
    LKCloseChannel(channel);

    // A printer that stops answering during a jam is a failed query, never
    // "ready"; gone, it is unreachable; back, it answers again.
    add("SNMP1", agent.uri());
    channel = LKOpenChannel(1, "SNMP1", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    // The device status stays 2 here, so the error bits alone must yield 4030.
    agent.set(oid::error_state, "octet", "04 00");
    ASSERT_TRUE(agent.publish());
    EXPECT_EQ(status(channel), 4030);
    // A stopped process keeps its socket, so requests are queued rather than refused, and the
    // library has to wait out its limit.
    agent.pause();
    start = Clock::now();
    EXPECT_EQ(status(channel), LK_ERR_TIMEOUT);
    auto took = Clock::now() - start;
    // Slightly under the 1.5 s answer limit, which leaves 100 ms for timer differences.
    EXPECT_GE(took, std::chrono::milliseconds(1400)) << "the whole answer limit was given";
    EXPECT_LT(took, failure_bound);
    EXPECT_EQ(status(channel), LK_ERR_UNREACHABLE) << "a new session finds nobody answering";
    agent.resume();
    EXPECT_EQ(status(channel), 4030);
    LKCloseChannel(channel);
}

TEST_F(SnmpLibrary, ACancelStopsAQueryAtOnce)
{
    SnmpAgent agent;
    start(agent);
    add("SNMP1", agent.uri());
    int32_t channel = LKOpenChannel(1, "SNMP1", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    agent.pause();
    // launch::async forces a separate thread; a deferred task would not begin until get(), after
    // the cancel.
    auto query = std::async(std::launch::async, [&] {
        int32_t size = 0;
        return LKGetStatus(channel, nullptr, &size);
    });
    // Long enough for the query to be waiting, yet far below the 1.5 s limit, so a timeout cannot
    // come first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = Clock::now();
    EXPECT_EQ(LKReceiveCancel(channel), LK_OK);
    EXPECT_EQ(query.get(), LK_ERR_CANCELLED);
    // 200 ms of waiting plus 500 ms is still under the answer limit, so only a real cancel can end
    // the query in time.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    agent.resume();
    LKCloseChannel(channel);
}

TEST_F(SnmpLibrary, CommandsAreLoggedNotSentAndNoticesComeOnChangesOnly)
{
    const std::string community = "s3cret-community";
    SnmpAgent secret;
    SnmpAgent::Options options;
    options.community = community;
    start(secret, "secret", options);
    add("SNMP1", secret.uri(community));

    int32_t data = LKOpenChannel(1, "SNMP1", LK_CHANNEL_DATA);
    ASSERT_GT(data, 0);
    // Three commands back to back: 20 20, 12 08 and FF FF C1 00, which makes 2 + 2 + 4 = 8 bytes.
    // The library has to split them itself, as the log lines below show.
    const uint8_t commands[] = { 0x20, 0x20, 0x12, 0x08, 0xFF, 0xFF, 0xC1, 0x00 };
    // The full length is reported as sent even though nothing goes out to the printer.
    EXPECT_EQ(LKSend(data, commands, sizeof commands), int32_t(sizeof commands));
    uint8_t block[64];
    int32_t size = sizeof block;
    EXPECT_EQ(LKReceive(data, block, &size, 0), 0) << "no data blocks come from an SNMP printer";
    std::string log = read_text(m_root.path() + "/run/lkapi/snmp.log");
    for (const char* line : { "SNMP1: command 20 20: no SNMP meaning, not sent", "SNMP1: command 12 08: no SNMP meaning, not sent",
             "SNMP1: command FF FF C1 00: no SNMP meaning, not sent" })
        EXPECT_NE(log.find(line), std::string::npos) << log;

    int32_t channel = LKOpenChannel(1, "SNMP1", LK_CHANNEL_STATUS);
    ASSERT_GT(channel, 0);
    // Read before the notices are switched on, since the first post may come at once.
    int before = posts();
    // A made-up handle: the PostMessageA above ignores its window argument.
    HWND window = reinterpret_cast<HWND>(uintptr_t(0x1234));
    ASSERT_EQ(LKSetOption(channel, LK_OPTION_NOTIFY_STATUS, &window), LK_OK);
    ASSERT_TRUE(eventually([&] { return posts() == before + 1; })) << "the first status is news";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The exact count matters: a repeated post for the same status would make it before + 2.
    EXPECT_EQ(posts(), before + 1) << "an unchanged printer posts nothing";
    secret.set(oid::error_state, "octet", "08 00");
    ASSERT_TRUE(secret.publish());
    EXPECT_TRUE(eventually([&] { return posts() == before + 2; })) << "an open cover is news";
    HWND none = nullptr;
    LKSetOption(channel, LK_OPTION_NOTIFY_STATUS, &none);
    LKCloseChannel(channel);
    LKCloseChannel(data);

    // The community is a password: nothing the library wrote holds it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.path() + "/run")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_text(entry.path()).find(community), std::string::npos) << entry.path();
        }
    }
}

// Both agents run at the same time and report different errors, so a shared port or state file
// would give one of them the other's code.
TEST_F(SnmpLibrary, TwoAgentsAtOnceShareNoPortAndNoState)
{
    SnmpAgent first, second;
    start(first, "first");
    start(second, "second");
    EXPECT_NE(first.port(), second.port());
    EXPECT_NE(first.folder(), second.folder());
    first.set(oid::error_state, "octet", "04 00");
    ASSERT_TRUE(first.publish());
    // 0x08 is bit 4, the open cover, reported as 3020 where the jam gives 4030.
    second.set(oid::error_state, "octet", "08 00");
    ASSERT_TRUE(second.publish());
    add("FIRST", first.uri());
    add("SECOND", second.uri());
    int32_t a = LKOpenChannel(1, "FIRST", LK_CHANNEL_STATUS);
    int32_t b = LKOpenChannel(1, "SECOND", LK_CHANNEL_STATUS);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(status(a), 4030);
    EXPECT_EQ(status(b), 3020);
    first.stop();
    EXPECT_EQ(status(b), 3020) << "the other test's agent going does not touch this one";
    LKCloseChannel(a);
    LKCloseChannel(b);
}

} // namespace
