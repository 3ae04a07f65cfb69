// The status monitor on an SNMP printer, run as a person runs it: a machine
// set up by the installer's registry file and install script, the printer
// added with vlprinters --uri snmp://, PrGetStatusB through vlwatch poll and
// the status window (headless) through vlwatch window. Each state is set on
// snmpd's printer objects and on the simulator, and both must show the same.
//
// VALTO_SNAPSHOT_DIR=docs/snapshots/snmp build/tests/snmp_watch_test writes
// the window's snapshots of each state there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "MonitorPrograms.h"
#include "SnmpAgent.h"
#include "testing/SimulatorProcess.h"
#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

using vl::testing::ProgramRun;
using vl::testing::SnmpAgent;
namespace oid = vl::testing::printer_oid;

constexpr const char* Simulated = "SIM1";
constexpr const char* Snmp = "SNMP1";

using vl::testing::monitor::keep_snapshot;
using vl::testing::monitor::poll;
using vl::testing::monitor::q;
using vl::testing::monitor::run;

// A loopback port of `type` that nothing listens on (it was free a moment ago).
uint16_t closed_port(int type)
{
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The simulator back to its defaults, before each state is set.
const char* const simulator_defaults[] = { "set paper-out 1 0", "set paper-out 2 0", "set toner-low 0",
    "set toner-empty 0", "set cover-open 0", "set paper-jam 0", "set offline 0", "service-call 0", "set busy 0",
    "set toner-level 80", "set cassette 1 1", "set cassette 2 1" };

class SnmpWatch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = new vl::testing::TempRoot;
        s_simulator = new vlprinter::testing::SimulatorProcess(Simulated);
        s_agent = new SnmpAgent;
    }
    static void TearDownTestSuite()
    {
        delete s_agent;
        delete s_simulator;
        delete s_root;
    }

    void SetUp() override
    {
        if (s_ready)
            return;
        // The machine as the installer leaves it.
        ProgramRun imported = run("vlreg", "import " + q(std::string(VALTO_SOURCE_DIR) + "/outside/setup/machine.reg"));
        ASSERT_EQ(imported.status, 0) << imported.output;
        ProgramRun installed
            = vl::testing::run_shell("sh " + q(std::string(VALTO_SOURCE_DIR) + "/outside/install/install.sh") + " "
                + q(VALTO_BIN_DIR) + " " + q(s_root->path()));
        ASSERT_EQ(installed.status, 0) << installed.output;

        ASSERT_TRUE(s_simulator->start()) << "vlprinter did not start";
        add_simulator_key(Simulated, s_simulator->ports().status_port);
        ProgramRun spooled = run("vlprinters",
            std::string("add ") + Simulated
                + " --driver 'VALTO TN-500' --port RAW:127.0.0.1:" + std::to_string(s_simulator->ports().raw_port));
        ASSERT_EQ(spooled.status, 0) << spooled.output;
        // A simulator that is gone: its key names a port nothing listens on.
        add_simulator_key("SIMGONE", closed_port(SOCK_STREAM));
        spooled = run("vlprinters", "add SIMGONE --driver 'VALTO TN-500' --port RAW:127.0.0.1:9");
        ASSERT_EQ(spooled.status, 0) << spooled.output;

        s_agent->ready();
        ASSERT_TRUE(s_agent->start(s_root->path() + "/snmpd")) << s_agent->error();
        for (const auto& [name, uri] : std::map<std::string, std::string> { { Snmp, s_agent->uri() },
                 { "SNMPGONE", "snmp://public@127.0.0.1:" + std::to_string(closed_port(SOCK_DGRAM)) },
                 { "SNMPWRONG", s_agent->uri("not-its-community") } }) {
            ProgramRun added = run("vlprinters", "add " + name + " --driver 'VALTO TN-500' --uri " + q(uri));
            ASSERT_EQ(added.status, 0) << added.output;
        }
        s_ready = true;
    }

    static void add_simulator_key(const std::string& name, uint16_t port)
    {
        std::string key = "HKLM\\software\\VALTO\\LKPrinter\\Printers\\" + name;
        for (const std::string& value :
            std::vector<std::string> { "/v Host /t REG_SZ /d 127.0.0.1", "/v StatusPort /t REG_DWORD /d " + std::to_string(port) }) {
            ProgramRun added = run("vlreg", "add " + q(key) + " " + value + " /f");
            ASSERT_EQ(added.status, 0) << added.output;
        }
    }

    // What the window shows once it has settled, and its last snapshot.
    static std::pair<std::string, std::string> window(const std::string& printer)
    {
        return vl::testing::monitor::window(
            s_root->path() + "/snaps-" + printer + "-" + std::to_string(++s_windows), printer);
    }

    struct Case {
        const char* name;
        std::vector<std::string> simulator; // control lines after the defaults
        std::function<void(SnmpAgent&)> printer; // the agent's objects, from a ready printer
        std::string snmp_printer = Snmp; // the printer the SNMP side is watched as
        std::string simulated_printer = Simulated;
    };

    // Sets each state on both, and compares what PrGetStatusB and the window
    // make of it. The simulator's window is shown once per state of its own.
    void compare(const std::vector<Case>& cases)
    {
        std::map<std::string, std::pair<int, std::string>> simulated_seen;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::string simulated_state = c.simulated_printer;
            for (const char* line : simulator_defaults)
                ASSERT_EQ(s_simulator->control(line).substr(0, 2), "ok") << line;
            for (const std::string& line : c.simulator) {
                ASSERT_EQ(s_simulator->control(line).substr(0, 2), "ok") << line;
                simulated_state += "|" + line;
            }
            s_agent->ready();
            c.printer(*s_agent);
            ASSERT_TRUE(s_agent->publish());

            auto seen = simulated_seen.find(simulated_state);
            if (seen == simulated_seen.end()) {
                int code = poll(c.simulated_printer);
                seen = simulated_seen.emplace(simulated_state, std::pair { code, window(c.simulated_printer).first }).first;
            }
            EXPECT_EQ(poll(c.snmp_printer), seen->second.first) << "PrGetStatusB over SNMP";
            auto [text, path] = window(c.snmp_printer);
            EXPECT_FALSE(text.empty()) << "the window kept no snapshot";
            EXPECT_EQ(text, seen->second.second) << "the status window over SNMP";
            keep_snapshot(path, c.name);
        }
    }

    static void error_state(SnmpAgent& agent, const std::string& octets) { agent.set(oid::error_state, "octet", octets); }

    static inline vl::testing::TempRoot* s_root = nullptr;
    static inline vlprinter::testing::SimulatorProcess* s_simulator = nullptr;
    static inline SnmpAgent* s_agent = nullptr;
    static inline bool s_ready = false;
    static inline int s_windows = 0;
};

TEST_F(SnmpWatch, EachRowOfTheTableShowsAsOnTheSimulator)
{
    compare({
        { "ready", {}, [](SnmpAgent&) {} },
        { "no-paper", { "set paper-out 1" },
            [](SnmpAgent& a) {
                error_state(a, "40 00");
                a.set(oid::input(10, 1), 0);
            } },
        { "input-tray-empty", { "set paper-out 1" }, [](SnmpAgent& a) { error_state(a, "00 04"); } },
        { "low-toner", { "set toner-low 1" }, [](SnmpAgent& a) { error_state(a, "20 00"); } },
        { "no-toner", { "set toner-empty 1" },
            [](SnmpAgent& a) {
                error_state(a, "10 00");
                a.set(oid::supply(9, 1), 0);
            } },
        { "door-open", { "set cover-open 1" }, [](SnmpAgent& a) { error_state(a, "08 00"); } },
        { "jammed", { "set paper-jam 1" }, [](SnmpAgent& a) { error_state(a, "04 00"); } },
        { "offline", { "set offline 1" }, [](SnmpAgent& a) { error_state(a, "02 00"); } },
        { "service-requested", { "service-call 1" }, [](SnmpAgent& a) { error_state(a, "01 00"); } },
        { "printing", { "set busy 1" }, [](SnmpAgent& a) { a.set(oid::printer_status, 4); } },
        { "warmup", { "set busy 1" }, [](SnmpAgent& a) { a.set(oid::printer_status, 5); } },
        { "device-down", { "set offline 1" }, [](SnmpAgent& a) { a.set(oid::device_status, 5); } },
        { "cover-status-open", { "set cover-open 1" }, [](SnmpAgent& a) { a.set(oid::cover(1), 3); } },
        { "cover-status-interlock-open", { "set cover-open 1" }, [](SnmpAgent& a) { a.set(oid::cover(1), 5); } },
        { "one-octet-error-state", { "set paper-jam 1" }, [](SnmpAgent& a) { error_state(a, "04"); } },
    });
}

TEST_F(SnmpWatch, LevelsMissingTablesAndFailuresShowAsOnTheSimulator)
{
    compare({
        { "toner-some-remains", { "set toner-level 50" }, [](SnmpAgent& a) { a.set(oid::supply(9, 1), -3); } },
        { "toner-unknown", { "set toner-level none" }, [](SnmpAgent& a) { a.set(oid::supply(9, 1), -2); } },
        { "no-input-table", { "set cassette 1 0", "set cassette 2 0" },
            [](SnmpAgent& a) { a.erase(oid::input_table); } },
        { "printer-gone", {}, [](SnmpAgent&) {}, "SNMPGONE", "SIMGONE" },
        { "wrong-community", {}, [](SnmpAgent&) {}, "SNMPWRONG", "SIMGONE" },
    });
}

} // namespace
