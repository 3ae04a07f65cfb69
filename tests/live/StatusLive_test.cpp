// The status module against a live printer: vlprinter on loopback in a fresh
// machine root, the real LKAPI.DLL and VLSTAT01.DLL loaded by name the way the
// framework loads them, printer and profile set up in the registry and on
// drive C. Every status the simulator can show, the commands the module sends
// back, the service-call block, a print job through the output channel, and
// a printer that fails in each of the ways a network peer can.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "core/CommLibrary.h"
#include "exports/StatusExports.h"
#include "testing/SimulatorProcess.h"
#include "vl/core.h"
#include "vl/memory.h"
#include "vl/module.h"
#include "vl/registry.h"
#include "vl/test_registry.h"
#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

using vl::testing::set_text;
using vl::testing::set_dword;

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using vlprinter::testing::SimulatorProcess;

constexpr const char* PrinterName = "LIVE1";
constexpr const char* ComputerName = "LIVEPC";
constexpr const char* PrinterKey = "software\\VALTO\\WCH3\\WCHData\\VLLTarget\\1";
constexpr const char* Model = "TN-500";          // ITEM100=0: the module answers a waiting printer itself
constexpr const char* ModelNotified = "TN-500N"; // ITEM100=1: the user is asked instead
constexpr int32_t Sentinel = -77;

// A status call against a failing printer comes back within the library's
// own bound (1.5 s per exchange, 1 s to connect) with room for an emulator.
constexpr auto FailureBound = std::chrono::milliseconds(8000);

template <typename Fn>
Fn bind(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A value's bytes, or nothing when it is missing.
std::optional<Bytes> get_value(const char* name)
{
    return vl::testing::read_value(HKEY_CURRENT_USER, PrinterKey, name);
}

void delete_value(const char* name)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, PrinterKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs one of our programs (through $VALTO_EMULATOR when set) to its end;
// its exit status and everything it wrote.
std::pair<int, std::string> run_program(const std::string& program, const std::string& args)
{
    vl::testing::ProgramRun run =
        vl::testing::run_shell(vl::testing::program_command(std::string(VALTO_BIN_DIR) + "/" + program) + " " + args);
    return { run.status, run.output };
}

// Sends bytes to a loopback port and closes: one raw print job.
bool send_raw(uint16_t port, const std::string& bytes)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    ::close(fd);
    return sent;
}

struct Outputs {
    int32_t result = Sentinel;
    int32_t category = Sentinel, code = Sentinel, sound = Sentinel, notify = Sentinel, activity = Sentinel;
    std::chrono::milliseconds took {};
};

class StatusLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VALTO_PATH", VALTO_BIN_DIR, 1);
        ::setenv("VALTO_COMPUTERNAME", ComputerName, 1);
        write_profile();
        set_text(HKEY_CURRENT_USER, PrinterKey, "Name", PrinterName);
        ASSERT_TRUE(m_printer.start()) << "vlprinter did not start";
        register_printer();

        m_lkapi = LoadLibraryA("LKAPI.DLL");
        ASSERT_NE(m_lkapi, nullptr);
        m_release = bind<LKReleaseFn>(m_lkapi, "LKRelease");
        m_send = bind<LKSendFn>(m_lkapi, "LKSend");
        m_close = bind<LKCloseChannelFn>(m_lkapi, "LKCloseChannel");
        auto initialize = bind<LKInitializeFn>(m_lkapi, "LKInitialize");
        ASSERT_TRUE(initialize && m_release && m_send && m_close);
        ASSERT_EQ(initialize(), 0);
        m_initialized = true;

        m_module = LoadLibraryA("VLSTAT01.DLL");
        ASSERT_NE(m_module, nullptr);
        m_select = bind<PrSelectChanFn>(m_module, "PrSelectChan");
        m_get_status = bind<PrGetStatusBFn>(m_module, "PrGetStatusB");
        m_get_data = bind<PrGetPrnDataFn>(m_module, "PrGetPrnData");
        ASSERT_TRUE(m_select && m_get_status && m_get_data);
        open_channels();
    }

    void TearDown() override
    {
        if (m_close) {
            for (int32_t channel : { m_status_channel, m_data_channel })
                if (channel > 0)
                    m_close(channel);
        }
        if (m_initialized)
            m_release();
        if (m_module)
            FreeLibrary(m_module);
        if (m_lkapi)
            FreeLibrary(m_lkapi);
        m_printer.stop();
        ::unsetenv("VALTO_COMPUTERNAME");
    }

    // The model's profile on drive C, one section per model, registered
    // under the profile key.
    void write_profile()
    {
        std::filesystem::create_directories(m_root.path() + "/drives/c/valto");
        std::ofstream(m_root.path() + "/drives/c/valto/TN500.INI", std::ios::binary)
            << "[TN-500]\r\nITEM001=0\r\nITEM100=0\r\nITEM101=1\r\nITEM007=1\r\nITEM013=1\r\nSoundNotifyEnable=1\r\n"
            << "[TN-500N]\r\nITEM001=0\r\nITEM100=1\r\nITEM101=1\r\nITEM007=1\r\nITEM013=1\r\nSoundNotifyEnable=1\r\n";
        for (const char* section : { Model, ModelNotified })
            set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Profile", section, "C:\\valto\\TN500.INI");
    }

    // Where the communication library finds the printer: its key under
    // LKPrinter, with the ports the simulator listens on.
    void register_printer()
    {
        const std::string key = std::string("software\\VALTO\\LKPrinter\\Printers\\") + PrinterName;
        set_text(HKEY_LOCAL_MACHINE, key, "Host", "127.0.0.1");
        set_dword(HKEY_LOCAL_MACHINE, key, "StatusPort", m_printer.ports().status_port);
        set_dword(HKEY_LOCAL_MACHINE, key, "RawPort", m_printer.ports().raw_port);
    }

    // The framework's side: the channel table from the library, the module's
    // choice among it, and the channels opened on the library.
    void open_channels()
    {
        auto available = bind<LKGetAvailableChannelFn>(m_lkapi, "LKGetAvailableChannel");
        auto open = bind<LKOpenChannelFn>(m_lkapi, "LKOpenChannel");
        ASSERT_TRUE(available && open);
        int32_t size = 0;
        ASSERT_EQ(available(1, PrinterName, nullptr, &size), -4);
        ASSERT_EQ(size, 16);
        Bytes table(static_cast<size_t>(size));
        const int32_t count = available(1, PrinterName, table.data(), &size);
        ASSERT_EQ(count, 2);
        int32_t type = 0, reset_a = Sentinel, reset_b = Sentinel;
        ASSERT_EQ(m_select(0, table.data(), count, &type, &reset_a, &reset_b), 0);
        EXPECT_EQ(type, 0x10000006) << "the status channel is the one that serves status";
        EXPECT_EQ(reset_a, 0);
        EXPECT_EQ(reset_b, 0);
        m_status_type = type;
        m_status_channel = open(1, PrinterName, type);
        ASSERT_GT(m_status_channel, 0);
        m_data_channel = open(1, PrinterName, 0x10000003);
        ASSERT_GT(m_data_channel, 0);
    }

    Outputs poll(const char* model = Model)
    {
        Outputs out;
        const auto start = Clock::now();
        out.result = m_get_status(0, m_status_type, m_status_channel, &out.category, &out.code, &out.sound,
                                  &out.notify, PrinterName, "", 0, model, &out.activity);
        out.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return out;
    }

    std::string control(const std::string& line) { return m_printer.control(line); }

    std::string printer_log() { return read_file(vlprinter::printer_folder(PrinterName) + "/printer.log"); }

    size_t count_in_log(const std::string& text)
    {
        const std::string log = printer_log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    // The simulator's job counters from `vlprinter status --json`.
    long counter(const std::string& name)
    {
        std::string json = control("status --json");
        const std::string key = "\"" + name + "\":";
        size_t at = json.find(key);
        if (at == std::string::npos)
            return -1;
        return std::strtol(json.c_str() + at + key.size(), nullptr, 10);
    }

    vl::testing::TempRoot m_root;
    SimulatorProcess m_printer { PrinterName };
    HMODULE m_lkapi = nullptr;
    HMODULE m_module = nullptr;
    bool m_initialized = false;
    LKReleaseFn m_release = nullptr;
    LKSendFn m_send = nullptr;
    LKCloseChannelFn m_close = nullptr;
    PrSelectChanFn m_select = nullptr;
    PrGetStatusBFn m_get_status = nullptr;
    PrGetPrnDataFn m_get_data = nullptr;
    int32_t m_status_type = 0;
    int32_t m_status_channel = 0;
    int32_t m_data_channel = 0;
};

} // namespace

// Each condition of the simulator, set alone on a printer that is otherwise
// ready: the code, category and flags the module reports, and what it leaves
// in the printer key. Sound and item flags come from the profile: items 11
// and 12 count as notified for a printer with a key and take the profile's
// SoundNotifyEnable; the other items take their ITEM entry and no sound.
TEST_F(StatusLive, EachConditionYieldsItsStatus)
{
    struct Case {
        std::vector<std::string> set;   // control lines that make the condition
        std::vector<std::string> clear; // and undo it
        int32_t code, category, sound, notify, activity;
    };
    const Case cases[] = {
        { {}, {}, 1000, 1, 0, 0, 1 },
        { { "set busy 1" }, { "set busy 0" }, 1001, 999, 0, 0, 2 },
        { { "set warming 1" }, { "set warming 0" }, 1010, 1, 0, 0, 1 },
        { { "set paper-out 1" }, { "set paper-out 0" }, 3010, 6, 1, 1, 1 },
        { { "set paper-out 2 1" }, { "set paper-out 2 0" }, 3010, 6, 1, 1, 1 },
        { { "set paper-jam 1" }, { "set paper-jam 0" }, 4030, 5, 1, 1, 1 },
        { { "set paper-jam 2" }, { "set paper-jam 0" }, 4031, 5, 1, 1, 1 },
        { { "set paper-jam 3" }, { "set paper-jam 0" }, 4032, 5, 1, 1, 1 },
        { { "set cover-open 1" }, { "set cover-open 0" }, 3020, 3, 1, 1, 1 },
        { { "set toner-low 1" }, { "set toner-low 0" }, 2010, 7, 0, 1, 1 },
        { { "set light-low 1" }, { "set light-low 0" }, 2040, 13, 0, 1, 1 },
        { { "set offline 1" }, { "set offline 0" }, 6000, 999, 0, 0, 1 },
        { { "service-call 12" }, { "service-call 0" }, 5050, 12, 1, 1, 1 },
        { { "set fatal 5010" }, { "set fatal 0" }, 5010, 12, 1, 1, 1 },
        { { "set detail 16" }, { "set detail none" }, 7000, 11, 1, 1, 1 },
        // A job of another computer: busy turns into 6010, anything else into 6030.
        { { "set host \\\\OTHERPC", "set busy 1" }, { "set busy 0", "set host" }, 6010, 999, 0, 0, 2 },
        { { "set host \\\\OTHERPC", "set paper-out 1" }, { "set paper-out 0", "set host" }, 6030, 12, 1, 1, 1 },
        // The same job from this computer leaves the code alone.
        { { std::string("set host \\\\") + ComputerName, "set busy 1" }, { "set busy 0", "set host" }, 1001, 999,
          0, 0, 2 },
    };
    for (const Case& c : cases) {
        std::string what = c.set.empty() ? std::string("ready") : c.set.front() + (c.set.size() > 1 ? ", " + c.set.back() : "");
        for (const auto& line : c.set)
            ASSERT_EQ(control(line), "ok\n") << line;
        delete_value("Status");
        delete_value("ComStatus");

        Outputs out = poll();
        EXPECT_EQ(out.result, 1) << what;
        EXPECT_EQ(out.code, c.code) << what;
        EXPECT_EQ(out.category, c.category) << what;
        EXPECT_EQ(out.sound, c.sound) << what;
        EXPECT_EQ(out.notify, c.notify) << what;
        EXPECT_EQ(out.activity, c.activity) << what;
        auto com = get_value("ComStatus");
        EXPECT_TRUE(com && *com == Bytes({ 1, 0, 0, 0 })) << what;
        auto status = get_value("Status");
        ASSERT_TRUE(status) << what;
        ASSERT_EQ(status->size(), 102u) << what;
        EXPECT_EQ((*status)[0], 0xFF) << what;
        EXPECT_EQ((*status)[18], 0xC0) << what;

        for (const auto& line : c.clear)
            ASSERT_EQ(control(line), "ok\n") << line;
        EXPECT_EQ(poll().code, 1000) << "after clearing " << what;
    }
}

// A printer waiting for paper (3000) or for the right paper size (4010) is
// told to go on by the module when the user does not want to be asked
// (item 100 off), and left waiting when the user does.
TEST_F(StatusLive, WaitingPrinterGetsTheContinueCommand)
{
    for (const char* key : { "wait-paper", "wait-size" }) {
        const int32_t code = std::string(key) == "wait-paper" ? 3000 : 4010;
        ASSERT_EQ(control(std::string("set ") + key + " 1"), "ok\n");
        const size_t sent_before = count_in_log("command FF FF C1");
        Outputs asked = poll(ModelNotified);
        EXPECT_EQ(asked.code, code) << key;
        EXPECT_EQ(asked.category, 100) << key;
        EXPECT_EQ(asked.notify, 2) << key << ": item flag 1 raised to 2";
        EXPECT_EQ(asked.sound, 0) << key;
        EXPECT_EQ(count_in_log("command FF FF C1"), sent_before) << key << "\n" << printer_log();
        EXPECT_EQ(poll(ModelNotified).code, code) << key << ": still waiting";

        Outputs answered = poll(Model);
        EXPECT_EQ(answered.code, code) << key;
        EXPECT_EQ(answered.category, 100) << key;
        EXPECT_EQ(answered.notify, 0) << key;
        EXPECT_EQ(count_in_log("command FF FF C1"), sent_before + 1) << key << "\n" << printer_log();
        EXPECT_EQ(count_in_log("command FF FF C1 00"), sent_before + 1) << key << ": the continue command";
        EXPECT_EQ(poll(Model).code, 1000) << key << ": the printer went on";
    }
}

// Toner empty shows detail 384: the module sends C1 2 (print on), the detail
// clears and 2020 stays.
TEST_F(StatusLive, TonerEmptyGetsPrintOn)
{
    ASSERT_EQ(control("set toner-empty 1"), "ok\n");
    Outputs out = poll();
    EXPECT_EQ(out.code, 2020);
    EXPECT_EQ(out.category, 101);
    EXPECT_EQ(out.notify, 1);
    EXPECT_EQ(count_in_log("command FF FF C1 02"), 1u) << printer_log();
    auto status = get_value("Status");
    ASSERT_TRUE(status && status->size() == 102u);
    EXPECT_EQ((*status)[20] | (*status)[21] << 8, 384) << "the stored reply is the one that carried the detail";

    out = poll();
    EXPECT_EQ(out.code, 2020) << "toner still empty";
    EXPECT_EQ(count_in_log("command FF FF C1 02"), 1u) << "no second C1 2 without detail 384\n" << printer_log();
    status = get_value("Status");
    ASSERT_TRUE(status && status->size() == 102u);
    EXPECT_EQ((*status)[20] | (*status)[21] << 8, 0);
}

// The service-call block asked for with 0x12 0x08 arrives through
// PrGetPrnData on the data channel; with nothing queued the buffer is kept.
TEST_F(StatusLive, ServiceCallBlockThroughPrGetPrnData)
{
    ASSERT_EQ(control("service-call 12"), "ok\n");
    const uint8_t request[2] = { 0x12, 0x08 };
    ASSERT_GT(m_send(m_data_channel, request, 2), 0);
    EXPECT_EQ(count_in_log("command 12 08"), 1u) << printer_log();

    int32_t flag = Sentinel;
    uint8_t* data = nullptr;
    ASSERT_EQ(m_get_data(0, 0, m_data_channel, &flag, &data), 0);
    EXPECT_EQ(flag, 0);
    ASSERT_NE(data, nullptr);
    const Bytes expected { 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 12 };
    EXPECT_EQ(Bytes(data, data + 19), expected);

    uint8_t* kept = data;
    flag = Sentinel;
    EXPECT_EQ(m_get_data(0, 0, m_data_channel, &flag, &data), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(data, kept) << "nothing queued: the old block stays";
    LocalFree(data);
}

// A job printed the way the driver prints it, to a printer whose port is the
// simulator's raw port, arrives whole and is accepted; a job whose wrapper is
// cut short is rejected and nothing of it is kept.
TEST_F(StatusLive, PrintJobReachesTheRawPort)
{
    ::setenv("USER", "tester", 1);
    const std::string port = "RAW:127.0.0.1:" + std::to_string(m_printer.ports().raw_port);
    // A fresh machine has no driver: this one is installed by its data file.
    const std::string data_file = m_root.path() + "/VLSPDAT1.DAT";
    std::ofstream(data_file) << "[User Mode Printer Driver Information]\n";
    auto [added, add_output] = run_program("vlprinters",
        "add Office --driver 'VALTO TN-500' --port " + port + " --data-file " + vl::testing::shell_quoted(data_file));
    ASSERT_EQ(added, 0) << add_output;

    std::string page;
    for (int i = 0; i < 5000; ++i)
        page += char(i * 7);
    const std::string file = m_root.path() + "/page.bin";
    std::ofstream(file, std::ios::binary) << page;
    auto [printed, print_output] = run_program("vlprintjob", "Office " + vl::testing::shell_quoted(file));
    ASSERT_EQ(printed, 0) << print_output;

    bool accepted = false;
    for (int i = 0; i < 200 && !accepted; ++i) {
        accepted = counter("jobs_accepted") == 1;
        if (!accepted)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(accepted) << control("status --json") << printer_log();
    EXPECT_EQ(counter("jobs_rejected"), 0);
    const std::string job = read_file(vlprinter::printer_folder(PrinterName) + "/last-job.prn");
    const std::string start = std::string("\x1B\x01@KTX \n@KTX STARTJOB MACHINE=\"") + ComputerName
        + "\" USER=\"tester\"\n@KTX EN LA=KORU/PDL\n\x1D" "4vlt{I" + std::string(4, '\0');
    const std::string end = "\x1D" "2vlt{I" + std::string("\x01\x00", 2) + "\x1B\x01@KTX \n";
    EXPECT_TRUE(job == start + page + end) << "the printer holds the job byte for byte (" << job.size() << " bytes)";

    // The same job without its end stream.
    ASSERT_TRUE(send_raw(m_printer.ports().raw_port, start + page));
    bool rejected = false;
    for (int i = 0; i < 200 && !rejected; ++i) {
        rejected = counter("jobs_rejected") == 1;
        if (!rejected)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(rejected) << control("status --json");
    EXPECT_EQ(counter("jobs_accepted"), 1);
    EXPECT_TRUE(read_file(vlprinter::printer_folder(PrinterName) + "/last-job.prn") == start + page + end)
        << "the rejected job replaced nothing";
    EXPECT_EQ(poll().code, 1000) << "no job left open";
}

// A printer that fails: every call comes back within its bound and reports a
// communication failure (category 11, ComStatus 0), and the next call after
// the printer is back reports its status again.
TEST_F(StatusLive, FailingPrinterReportsCommunicationFailureAndRecovers)
{
    struct Fault {
        const char* what;
        const char* start; // control line, or "kill"
    };
    const Fault faults[] = {
        { "stalled mid-reply", "fault stall" },
        { "closes mid-reply", "fault close-mid-reply" },
        { "garbage", "fault garbage" },
        { "short reply of 1 byte", "fault short-reply 1" },
        { "short reply of 101 bytes", "fault short-reply 101" },
        { "killed between calls", "kill" },
    };
    ASSERT_EQ(poll().code, 1000);
    for (const Fault& f : faults) {
        const bool kill = std::string(f.start) == "kill";
        if (kill) {
            m_printer.kill_now();
        } else {
            ASSERT_EQ(control(f.start), "ok\n") << f.what;
        }
        for (int i = 0; i < 2; ++i) {
            delete_value("ComStatus");
            Outputs out = poll();
            EXPECT_LT(out.took, FailureBound) << f.what;
            EXPECT_EQ(out.result, 1) << f.what;
            EXPECT_EQ(out.category, 11) << f.what;
            EXPECT_EQ(out.code, 0) << f.what;
            auto com = get_value("ComStatus");
            EXPECT_TRUE(com && *com == Bytes({ 0, 0, 0, 0 })) << f.what << ", call " << i;
        }
        if (kill) {
            const std::string port = std::to_string(m_printer.ports().status_port);
            const std::string raw = std::to_string(m_printer.ports().raw_port);
            ASSERT_TRUE(m_printer.start({ "--status-port", port, "--raw-port", raw })) << "restart on the same ports";
        } else {
            ASSERT_EQ(control("fault none"), "ok\n") << f.what;
        }
        // Polling recovers within a few calls (a stalled exchange may still
        // be draining on the printer's side).
        Outputs out;
        for (int i = 0; i < 5 && out.code != 1000; ++i)
            out = poll();
        EXPECT_EQ(out.code, 1000) << f.what << ": after the printer is back";
        EXPECT_EQ(out.category, 1) << f.what;
        auto com = get_value("ComStatus");
        EXPECT_TRUE(com && *com == Bytes({ 1, 0, 0, 0 })) << f.what;
    }
}
