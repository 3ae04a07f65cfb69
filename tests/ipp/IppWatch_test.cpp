// The status monitor on an IPP printer, run as a person runs it: a machine
// set up by the installer's registry file and install script, the printer
// added with vlprinters --uri, PrGetStatusB through vlwatch poll and the
// status window (headless) through vlwatch window. Each state is set on
// ippeveprinter and on the simulator, and both must show the same.
//
// VALTO_SNAPSHOT_DIR=docs/snapshots/ipp build/tests/ipp_watch_test writes the
// window's snapshots of each state there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "IppEvePrinter.h"
#include "MonitorPrograms.h"
#include "testing/SimulatorProcess.h"
#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

using vl::testing::IppEvePrinter;
using vl::testing::ProgramRun;

// The two printers compared state by state; each name is both the registry key and the queue that
// vlwatch is given.
constexpr const char* Simulated = "SIM1";
constexpr const char* Ipp = "IPP1";
// Given to vlprinters when the IPP printer is added and again with each job printed here.
constexpr const char* Format = "application/vnd.valto-koru";

using vl::testing::monitor::keep_snapshot;
using vl::testing::monitor::poll;
using vl::testing::monitor::q;
using vl::testing::monitor::run;

// One machine root, simulator and IPP printer serve all tests of the suite, since setting them up
// takes many program runs. Printer states therefore carry over from test to test, and later tests
// first undo what earlier ones left.
class IppWatch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = new vl::testing::TempRoot;
        s_simulator = new vlprinter::testing::SimulatorProcess(Simulated);
        s_printer = new IppEvePrinter;
    }
    static void TearDownTestSuite()
    {
        // Reverse order of creation: the printer's folder lies inside the root, so the printer
        // goes before the root does.
        delete s_printer;
        delete s_simulator;
        delete s_root;
    }

    void SetUp() override
    {
        // SetUp runs before each test, but the machine is set up once. The flag is set at the very
        // end, so after a failed set-up the next test tries again instead of running on half a
        // machine.
        if (s_ready)
            return;
        // The machine as the installer leaves it.
        ProgramRun imported = run("vlreg", "import " + q(std::string(VALTO_SOURCE_DIR) + "/outside/setup/machine.reg"));
        ASSERT_EQ(imported.status, 0) << imported.output;
        ProgramRun installed
            = vl::testing::run_shell("sh " + q(std::string(VALTO_SOURCE_DIR) + "/outside/install/install.sh") + " "
                + q(VALTO_BIN_DIR) + " " + q(s_root->path()));
        ASSERT_EQ(installed.status, 0) << installed.output;

        // Must come before the registry and queue steps, which write the ports the running
        // simulator reports.
        ASSERT_TRUE(s_simulator->start()) << "vlprinter did not start";
        std::string key = std::string("HKLM\\software\\VALTO\\LKPrinter\\Printers\\") + Simulated;
        // Each entry is the tail of one vlreg add command: where status queries find the
        // simulator. The queue added afterwards carries the raw port for print data.
        for (const std::string& value : std::vector<std::string> { "/v Host /t REG_SZ /d 127.0.0.1",
                 "/v StatusPort /t REG_DWORD /d " + std::to_string(s_simulator->ports().status_port) }) {
            ProgramRun added = run("vlreg", "add " + q(key) + " " + value + " /f");
            ASSERT_EQ(added.status, 0) << added.output;
        }
        ProgramRun spooled = run("vlprinters",
            std::string("add ") + Simulated
                + " --driver 'VALTO TN-500' --port RAW:127.0.0.1:" + std::to_string(s_simulator->ports().raw_port));
        ASSERT_EQ(spooled.status, 0) << spooled.output;

        IppEvePrinter::Options options;
        options.name = "TN500-IPP";
        ASSERT_TRUE(s_printer->start(s_root->path() + "/ippeveprinter", options)) << s_printer->error();
        // The IPP printer needs this single command: its Uri takes the place of the host, the
        // status port and the raw port set separately for the simulator.
        ProgramRun added = run("vlprinters",
            std::string("add ") + Ipp + " --driver 'VALTO TN-500' --uri " + q(s_printer->uri()) + " --document-format "
                + Format);
        ASSERT_EQ(added.status, 0) << added.output;
        s_ready = true;
    }

    // What the window shows once it has settled, and its last snapshot.
    static std::pair<std::string, std::string> window(const char* printer, const std::string& section = "TN-500")
    {
        // The counter gives every call a folder of its own, such as snaps-IPP1-2, so snapshots of
        // an earlier state cannot mix with the new ones.
        std::string folder = s_root->path() + "/snaps-" + printer + "-" + std::to_string(++s_windows);
        return vl::testing::monitor::window(folder, printer, section);
    }

    static inline vl::testing::TempRoot* s_root = nullptr;
    static inline vlprinter::testing::SimulatorProcess* s_simulator = nullptr;
    static inline IppEvePrinter* s_printer = nullptr;
    static inline bool s_ready = false;
    static inline int s_windows = 0;
};

TEST_F(IppWatch, EachStateShowsAsOnTheSimulator)
{
    // The cases build on each other and must run in this order: each one first takes back the
    // state before it. For paper-out the simulator gets "set toner-low 0" before "set paper-out
    // 1", and the web pages put the toner back to 75 before level1 goes to 0. In a job, "+" adds a
    // state reason and "-" removes one.
    struct Case {
        const char* name;
        int code;
        std::vector<std::string> simulator; // control lines
        std::vector<std::string> web; // pages of ippeveprinter's web interface
        std::string job; // a document whose STATE: lines set its reasons
    } cases[] = {
        { "ready", 1000, {}, {}, "" },
        { "toner-low", 2010, { "set toner-low 1" }, { "/supplies?supply0=25&supply1=5" }, "" },
        { "paper-out", 3010, { "set toner-low 0", "set paper-out 1" },
            { "/supplies?supply0=25&supply1=75",
                "/media?size1=iso_a4_210x297mm&level1=0&size3=na_number-10_4.125x9.5in&level3=25" },
            "" },
        { "paper-jam", 4030, { "set paper-out 0", "set paper-jam 1" },
            { "/media?size1=iso_a4_210x297mm&level1=250&size3=na_number-10_4.125x9.5in&level3=25" },
            "STATE: +media-jam-warning\n" },
        { "cover-open", 3020, { "set paper-jam 0", "set cover-open 1" }, {},
            "STATE: -media-jam\nSTATE: +cover-open\n" },
        { "toner-empty", 2020, { "set cover-open 0", "set toner-empty 1" }, { "/supplies?supply0=25&supply1=0" },
            "STATE: -cover-open\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A control reply begins with "ok" when the line was accepted; only those two characters
        // are compared.
        for (const std::string& line : c.simulator)
            ASSERT_EQ(s_simulator->control(line).substr(0, 2), "ok") << line;
        for (const std::string& page : c.web)
            ASSERT_TRUE(s_printer->web_get(page)) << page;
        if (!c.job.empty()) {
            ASSERT_TRUE(s_printer->print(c.job, Format));
        }

        // One poll is enough here, because the simulator has already confirmed its control lines.
        int simulated = poll(Simulated);
        EXPECT_EQ(simulated, c.code) << "the simulator";
        // A job's STATE: lines arrive while it prints: wait (bounded).
        int over_ipp = -1;
        // At most 20 polls, ending at the first match. There is no sleep, as each poll is a whole
        // run of vlwatch and takes time itself.
        for (int i = 0; i < 20 && over_ipp != simulated; ++i)
            over_ipp = poll(Ipp);
        EXPECT_EQ(over_ipp, simulated) << "PrGetStatusB over IPP";

        auto [simulated_text, simulated_path] = window(Simulated);
        auto [ipp_text, ipp_path] = window(Ipp);
        // Checked apart from the comparison below, because two windows that both kept no snapshot
        // would give equal, empty texts.
        EXPECT_FALSE(ipp_text.empty()) << "the window kept no snapshot";
        EXPECT_EQ(ipp_text, simulated_text) << "the status window over IPP";
        keep_snapshot(ipp_path, c.name);
    }
}

TEST_F(IppWatch, APrintingJobShowsBusy)
{
    // Refills the toner that the toner-empty case left at 0, so that state cannot hide the busy
    // one.
    ASSERT_TRUE(s_printer->web_get("/supplies?supply0=25&supply1=75"));
    ASSERT_TRUE(s_printer->print("BUSY\n", Format));
    int code = -1;
    // The job may not have started at the first poll, so up to 10 are made. The loop stops at the
    // first 1001, since a later poll could find the job finished and the printer at 1000 again.
    for (int i = 0; i < 10 && code != 1001; ++i)
        code = poll(Ipp);
    EXPECT_EQ(code, 1001);
}

TEST_F(IppWatch, AnotherModelIsWrongUnlessAddedAsTheModel)
{
    IppEvePrinter other;
    IppEvePrinter::Options options;
    options.name = "EXAMPLE-IPP";
    options.make.clear(); // its own identity: MFG:Example;MDL:Printer;
    ASSERT_TRUE(other.start(s_root->path() + "/other", options)) << other.error();

    // The simulator with that identity shows the wrong-model state.
    ASSERT_EQ(s_simulator->control("set toner-empty 0").substr(0, 2), "ok");
    // The simulator supplies the expected texts: first with the foreign identity, then with its
    // own restored, so no window wording is written into the test.
    ASSERT_EQ(s_simulator->control("set device-id MFG:Example;MDL:Printer;").substr(0, 2), "ok");
    std::string wrong_model = window(Simulated).first;
    ASSERT_EQ(s_simulator->control("set device-id MFG:VALTO;MDL:TN-500;CMD:KORU/PDL;").substr(0, 2), "ok");
    std::string ready = window(Simulated).first;
    // If the two texts were the same, the comparisons below could not tell a wrong model from a
    // ready printer.
    ASSERT_NE(wrong_model, ready);

    // Added without --model, so the identity the printer reports counts and must show as wrong for
    // the TN-500 profile.
    ProgramRun added = run("vlprinters", "add OTHER1 --driver 'VALTO TN-500' --uri " + q(other.uri()));
    ASSERT_EQ(added.status, 0) << added.output;
    auto [text, path] = window("OTHER1");
    EXPECT_EQ(text, wrong_model);
    keep_snapshot(path, "wrong-model");

    // The same printer and Uri under a second name; --model is the only difference, so it alone
    // must turn the wrong-model state into ready, with code 1000.
    added = run("vlprinters", "add OTHER2 --driver 'VALTO TN-500' --uri " + q(other.uri()) + " --model TN-500");
    ASSERT_EQ(added.status, 0) << added.output;
    EXPECT_EQ(poll("OTHER2"), 1000);
    // Assigns to the names bound above, which cannot be declared a second time in this scope.
    std::tie(text, path) = window("OTHER2");
    EXPECT_EQ(text, ready);
    keep_snapshot(path, "other-model-added-as-tn-500");
}

} // namespace
