// A soak run of the status monitor: the real VLSTAT01.DLL and LKAPI.DLL poll
// a live vlprinter whose state the test flips round after round (paper out,
// jam, cover, toner, service call, busy, off line, waiting for paper) while
// the printer drops its connections and breaks off replies now and then.
// Every change must be seen, every disruption must cost exactly one failed
// poll, and the counts the platform keeps (kernel handles, memory blocks,
// loaded modules, open registry keys, the process's descriptors) must not
// grow from round to round and must come back to where they started.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "ProcessCounts.h"
#include "core/CommLibrary.h"
#include "exports/StatusExports.h"
#include "testing/SimulatorProcess.h"
#include "vl/core.h"
#include "vl/memory.h"
#include "vl/module.h"
#include "vl/registry.h"
#include "vl/test_registry.h"
#include "vl/test_root.h"

namespace {

using vl::testing::set_text;
using vl::testing::set_dword;

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;
using vlprinter::testing::SimulatorProcess;

constexpr const char* PrinterName = "SOAK1";
constexpr const char* PrinterKey = "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\1";
constexpr const char* Model = "TN-500";
constexpr int32_t CategoryNoStatus = 11;

// Polls allowed for a change to show once the printer has it: the change
// itself, or one failed poll for a disruption and then the change.
constexpr int PollsPerChange = 2;

template <typename Fn>
Fn bind(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A value of the printer key, or nothing when it is missing.
std::optional<Bytes> printer_value(const char* name)
{
    return vl::testing::read_value(HKEY_CURRENT_USER, PrinterKey, name);
}

// The counts the platform keeps for this process.
using Counts = soak::ProcessCounts;
using soak::describe;

Counts sample()
{
    return soak::sample_process();
}

// One state the printer flaps into: the control lines that make it (from a
// printer with nothing set) and undo it, and what the module reports.
struct State {
    const char* what;
    std::vector<std::string> set;
    std::vector<std::string> clear;
    int32_t code, category;
};

// How a flip is disturbed before the monitor polls.
enum class Disruption { none, drop, close_mid_reply };

// The run's size: rounds through every state until a real-time budget is
// spent (a few seconds; less under an emulator, where every call is many
// times slower), at least MinRounds and at most MaxRounds.
constexpr int MinRounds = 4;
constexpr int MaxRounds = 2000;
std::chrono::milliseconds budget()
{
    const char* emulator = std::getenv("VALTO_EMULATOR");
    return std::chrono::milliseconds(emulator && *emulator ? 3000 : 8000);
}

class StatusSoak : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VALTO_PATH", VALTO_BIN_DIR, 1);
        write_profile();
        set_text(HKEY_CURRENT_USER, PrinterKey, "Name", PrinterName);
        ASSERT_TRUE(m_printer.start()) << "vlprinter did not start";
        const std::string key = std::string("software\\VALTO\\LKPrinter\\Printers\\") + PrinterName;
        set_text(HKEY_LOCAL_MACHINE, key, "Host", "127.0.0.1");
        set_dword(HKEY_LOCAL_MACHINE, key, "StatusPort", m_printer.ports().status_port);
        m_start = sample();

        m_lkapi = LoadLibraryA("LKAPI.DLL");
        m_module = LoadLibraryA("VLSTAT01.DLL");
        ASSERT_TRUE(m_lkapi && m_module);
        auto initialize = bind<LKInitializeFn>(m_lkapi, "LKInitialize");
        m_release = bind<LKInitializeFn>(m_lkapi, "LKRelease");
        m_close = bind<LKCloseChannelFn>(m_lkapi, "LKCloseChannel");
        m_send = bind<LKSendFn>(m_lkapi, "LKSend");
        m_get_status = bind<PrGetStatusBFn>(m_module, "PrGetStatusB");
        m_get_data = bind<PrGetPrnDataFn>(m_module, "PrGetPrnData");
        ASSERT_TRUE(initialize && m_release && m_close && m_send && m_get_status && m_get_data);
        ASSERT_EQ(initialize(), 0);
        m_initialized = true;
        open_channels();
    }

    void TearDown() override
    {
        close_everything();
        m_printer.stop();
    }

    // The framework's side of shutting the monitor down.
    void close_everything()
    {
        for (int32_t* channel : { &m_status_channel, &m_data_channel }) {
            if (*channel > 0)
                m_close(*channel);
            *channel = 0;
        }
        if (m_initialized)
            m_release();
        m_initialized = false;
        if (m_module)
            FreeLibrary(m_module);
        if (m_lkapi)
            FreeLibrary(m_lkapi);
        m_module = m_lkapi = nullptr;
    }

    void write_profile()
    {
        std::filesystem::create_directories(m_root.path() + "/drives/c/valto");
        std::ofstream(m_root.path() + "/drives/c/valto/TN500.INI", std::ios::binary)
            << "[TN-500]\r\nITEM001=0\r\nITEM100=0\r\nITEM101=1\r\nITEM007=1\r\nITEM013=1\r\nSoundNotifyEnable=1\r\n";
        set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Profile", Model, "C:\\valto\\TN500.INI");
    }

    void open_channels()
    {
        auto available = bind<LKGetAvailableChannelFn>(m_lkapi, "LKGetAvailableChannel");
        auto open = bind<LKOpenChannelFn>(m_lkapi, "LKOpenChannel");
        auto select = bind<PrSelectChanFn>(m_module, "PrSelectChan");
        ASSERT_TRUE(available && open && select);
        int32_t size = 16;
        Bytes table(16);
        const int32_t count = available(1, PrinterName, table.data(), &size);
        ASSERT_EQ(count, 2);
        int32_t reset_a = 0, reset_b = 0;
        ASSERT_EQ(select(0, table.data(), count, &m_status_type, &reset_a, &reset_b), 0);
        m_status_channel = open(1, PrinterName, m_status_type);
        m_data_channel = open(1, PrinterName, 0x10000003);
        ASSERT_GT(m_status_channel, 0);
        ASSERT_GT(m_data_channel, 0);
    }

    struct Poll {
        int32_t result = -99, category = -99, code = -99, sound = -99, notify = -99, activity = -99;
        bool failed() const { return result == 1 && category == CategoryNoStatus && code == 0; }
    };

    Poll poll()
    {
        Poll p;
        p.result = m_get_status(0, m_status_type, m_status_channel, &p.category, &p.code, &p.sound, &p.notify,
                                PrinterName, "", 0, Model, &p.activity);
        return p;
    }

    void control_ok(const std::string& line) { ASSERT_EQ(m_printer.control(line), "ok\n") << line; }

    // The connections the printer closed at its last drop, from its log.
    int last_dropped()
    {
        const std::string log = m_printer.control("log");
        const size_t at = log.rfind("dropped ");
        return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 8);
    }

    // Asks for the service-call block on the data channel and takes it
    // through PrGetPrnData; the call number it carries, or -1.
    int service_call_block()
    {
        const uint8_t request[2] = { 0x12, 0x08 };
        // A dropped data connection fails its next exchange; the one after
        // connects again.
        int32_t sent = m_send(m_data_channel, request, 2);
        if (sent <= 0)
            sent = m_send(m_data_channel, request, 2);
        if (sent != 2)
            return -1;
        int32_t flag = -1;
        uint8_t* data = nullptr;
        for (int i = 0; i < 3 && !data; ++i)
            m_get_data(0, 0, m_data_channel, &flag, &data);
        if (!data)
            return -1;
        const int number = data[17] == 2 ? data[18] : -1;
        LocalFree(data);
        return number;
    }

    vl::testing::TempRoot m_root;
    SimulatorProcess m_printer { PrinterName };
    Counts m_start {};
    HMODULE m_lkapi = nullptr;
    HMODULE m_module = nullptr;
    bool m_initialized = false;
    LKInitializeFn m_release = nullptr;
    LKCloseChannelFn m_close = nullptr;
    LKSendFn m_send = nullptr;
    PrGetStatusBFn m_get_status = nullptr;
    PrGetPrnDataFn m_get_data = nullptr;
    int32_t m_status_type = 0;
    int32_t m_status_channel = 0;
    int32_t m_data_channel = 0;
};

} // namespace

TEST_F(StatusSoak, FlappingPrinterEveryChangeSeenNothingGrows)
{
    // The service call's number changes from round to round, so that each
    // round's call is a change of its own.
    const std::vector<State> states = {
        { "paper out", { "set paper-out 1" }, { "set paper-out 0" }, 3010, 6 },
        { "paper jam", { "set paper-jam 1" }, { "set paper-jam 0" }, 4030, 5 },
        { "cover open", { "set cover-open 1" }, { "set cover-open 0" }, 3020, 3 },
        { "toner low", { "set toner-low 1" }, { "set toner-low 0" }, 2010, 7 },
        { "service call", { "service-call" }, { "service-call 0" }, 5050, 12 },
        { "busy", { "set busy 1" }, { "set busy 0" }, 1001, 999 },
        { "off line", { "set offline 1" }, { "set offline 0" }, 6000, 999 },
        // The module tells a printer waiting for paper to go on (item 100 is
        // off), so this state ends by itself and the ready state after it
        // shows that the command arrived.
        { "waiting for paper", { "set wait-paper 1" }, {}, 3000, 100 },
        { "ready", {}, {}, 1000, 1 },
    };

    const auto started = SteadyClock::now();
    const State* previous = nullptr;
    int flip = 0, changes_seen = 0, failures_seen = 0, drops = 0, breaks = 0, rounds_done = 0;
    std::vector<Counts> after_round;

    for (int round = 0; round < MaxRounds; ++round) {
        if (round >= MinRounds && SteadyClock::now() - started > budget())
            break;
        const int call_number = 1 + round % 250;
        for (const State& state : states) {
            ++flip;
            const std::string where = std::string(state.what) + " (round " + std::to_string(round) + ")";
            if (previous) {
                for (const std::string& line : previous->clear)
                    control_ok(line);
            }
            for (const std::string& line : state.set)
                control_ok(line == "service-call" ? line + " " + std::to_string(call_number) : line);
            previous = &state;

            const Disruption disruption = flip % 3 == 1 ? Disruption::drop
                : flip % 5 == 2                         ? Disruption::close_mid_reply
                                                        : Disruption::none;
            if (disruption == Disruption::drop) {
                control_ok("drop");
                ++drops;
                // The library holds one connection per channel and no more;
                // the status channel's is always among them.
                const int dropped = last_dropped();
                EXPECT_GE(dropped, 1) << where;
                EXPECT_LE(dropped, 2) << where;
            } else if (disruption == Disruption::close_mid_reply) {
                control_ok("fault close-mid-reply");
                ++breaks;
            }

            bool seen = false;
            for (int i = 0; i < PollsPerChange && !seen; ++i) {
                const Poll p = poll();
                ASSERT_EQ(p.result, 1) << where;
                if (disruption != Disruption::none && i == 0) {
                    // A broken connection costs exactly one poll, reported as
                    // a communication failure.
                    EXPECT_TRUE(p.failed()) << where << ": code " << p.code << ", category " << p.category;
                    EXPECT_TRUE(printer_value("ComStatus") == Bytes({ 0, 0, 0, 0 })) << where;
                    failures_seen += p.failed();
                    if (disruption == Disruption::close_mid_reply)
                        control_ok("fault none");
                    continue;
                }
                // The printer changed before this poll: the first answer that
                // gets through must be the new state.
                EXPECT_EQ(p.code, state.code) << where;
                EXPECT_EQ(p.category, state.category) << where;
                seen = p.code == state.code;
            }
            ASSERT_TRUE(seen) << where << ": the change was lost";
            ++changes_seen;
            EXPECT_TRUE(printer_value("ComStatus") == Bytes({ 1, 0, 0, 0 })) << where;
            auto stored = printer_value("Status");
            EXPECT_TRUE(stored && stored->size() == 102u) << where;
            if (state.code == 5050) {
                EXPECT_EQ(service_call_block(), call_number) << where;
            }
        }
        after_round.push_back(sample());
        ++rounds_done;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started);
    std::printf("soak: %d rounds, %d changes seen, %d drops and %d broken replies each cost one failed poll (%d), %lld ms\n",
                rounds_done, changes_seen, drops, breaks, failures_seen, static_cast<long long>(took.count()));
    EXPECT_EQ(failures_seen, drops + breaks);
    ASSERT_GE(rounds_done, MinRounds);

    // After the first round everything the monitor keeps is set up; later
    // rounds end where that one ended (the process's descriptors may differ
    // by the connections a drop left closed).
    const Counts& warm = after_round[1];
    for (size_t i = 2; i < after_round.size(); ++i) {
        const Counts& c = after_round[i];
        SCOPED_TRACE("round " + std::to_string(i) + ": " + describe(c) + "; after round 1: " + describe(warm));
        EXPECT_EQ(c.handles, warm.handles);
        EXPECT_EQ(c.memory_blocks, warm.memory_blocks);
        EXPECT_EQ(c.modules, warm.modules);
        EXPECT_EQ(c.registry_keys, warm.registry_keys);
        EXPECT_LE(c.descriptors, warm.descriptors + 2);
    }

    // The printer lived through it.
    int status = 0;
    EXPECT_EQ(::waitpid(m_printer.pid(), &status, WNOHANG), 0) << "vlprinter ended during the run";

    // Shut down the way the framework does: everything comes back to where
    // it was before the monitor started.
    close_everything();
    const Counts end = sample();
    SCOPED_TRACE("at the start: " + describe(m_start) + "; at the end: " + describe(end));
    EXPECT_EQ(end.handles, m_start.handles);
    EXPECT_EQ(end.memory_blocks, m_start.memory_blocks);
    EXPECT_EQ(end.modules, m_start.modules);
    EXPECT_EQ(end.registry_keys, m_start.registry_keys);
    EXPECT_EQ(end.descriptors, m_start.descriptors);
}
