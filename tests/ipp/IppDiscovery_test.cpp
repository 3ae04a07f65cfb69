// Printers found on the network, as a person finds them: ippeveprinter on
// loopback advertises itself through avahi, vlprinters discover lists it and
// vlprinters add --discovered adds it by its service name; with no avahi on
// the system bus both say so. Every service advertised here has a name of
// its own run, since other runs share the machine's avahi.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "IppEvePrinter.h"
#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

using vl::testing::IppEvePrinter;
using vl::testing::ProgramRun;

std::string q(const std::string& word) { return vl::testing::shell_quoted(word); }

// A program of the build, browsing on the loopback interface only: the
// addresses it hands on are loopback ones.
ProgramRun run(const std::string& program, const std::string& arguments, const std::string& environment = "")
{
    return vl::testing::run_shell("VALTO_DNSSD_INTERFACE=lo " + environment + " "
        + vl::testing::program_command(std::string(VALTO_BIN_DIR) + "/" + program) + " " + arguments);
}

std::string unique_name(const std::string& what)
{
    std::random_device random;
    return "valto-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(random() % 100000);
}

class IppDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgramRun imported
            = run("vlreg", "import " + q(std::string(VALTO_SOURCE_DIR) + "/outside/setup/machine.reg"));
        ASSERT_EQ(imported.status, 0) << imported.output;
    }

    // Starts a printer under a name of this run.
    void start(IppEvePrinter& printer, const std::string& name, const std::string& make, const std::string& model)
    {
        IppEvePrinter::Options options;
        options.name = name;
        options.make = make;
        options.model = model;
        ASSERT_TRUE(printer.start(m_root.path() + "/" + name, options)) << printer.error();
    }

    vl::testing::TempRoot m_root;
};

TEST_F(IppDiscovery, ListsThePrinterAndAddsItByItsServiceName)
{
    IppEvePrinter printer;
    const std::string name = unique_name("desk");
    start(printer, name, "VALTO", "TN-500");
    const std::string uri = "ipp://127.0.0.1:" + std::to_string(printer.port()) + "/ipp/print";

    // A printer that has just started is announced a moment later: a person
    // asks again, and so does the test (a few times, bounded).
    ProgramRun found;
    for (int attempt = 0; attempt < 10; ++attempt) {
        found = run("vlprinters", "discover --timeout 10");
        if (found.status != 0 || found.output.find(name + "\t") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_EQ(found.status, 0) << found.output;
    EXPECT_NE(found.output.find(name + "\t" + uri + "\tVALTO TN-500\n"), std::string::npos) << found.output;
    EXPECT_NE(found.output.find(name + "\tipps://127.0.0.1:" + std::to_string(printer.port()) + "/ipp/print\t"),
        std::string::npos)
        << "its IPP over TLS service too: " << found.output;

    ProgramRun added = run("vlprinters", "add Desk --driver 'VALTO TN-500' --discovered " + q(name));
    ASSERT_EQ(added.status, 0) << added.output;
    EXPECT_EQ(added.output, "added Desk (driver VALTO TN-500, port " + uri + ")\n")
        << "the printer is a TN-500: nothing more to say";
    ProgramRun key = run("vlreg", "query 'HKLM\\software\\VALTO\\LKPrinter\\Printers\\Desk' /v Uri");
    EXPECT_NE(key.output.find(uri), std::string::npos) << "the library watches it there: " << key.output;
    ProgramRun polled = run("vlwatch", "poll Desk --count 1 --json");
    EXPECT_NE(polled.output.find("\"status_code\":1000"), std::string::npos) << polled.output;

    ProgramRun missing = run("vlprinters", "add Other --driver 'VALTO TN-500' --discovered " + q(name + "-nobody")
            + " --timeout 2");
    EXPECT_EQ(missing.status, 2) << missing.output;
    EXPECT_NE(missing.output.find("no printer called \"" + name + "-nobody\" answered on the network within 2 s: "
                                  "vlprinters discover lists those that do"),
        std::string::npos)
        << missing.output;
}

// A printer of another model is added, with the way to watch it as the
// driver's model; that way is taken as written.
TEST_F(IppDiscovery, AnotherModelIsNamedWithTheWayToWatchItAsTheDriversModel)
{
    IppEvePrinter printer;
    const std::string name = unique_name("other-model");
    start(printer, name, "Acme", "Laser 9");
    ProgramRun added = run("vlprinters", "add Other --driver 'VALTO TN-500' --discovered " + q(name));
    ASSERT_EQ(added.status, 0) << added.output;
    const std::string hint = "To watch it as a TN-500:\n  vlprinters add \"Other\" --driver \"VALTO TN-500\" --discovered "
        + (name.find(' ') == std::string::npos ? name : "\"" + name + "\"") + " --model TN-500\n";
    EXPECT_NE(added.output.find("note: Other says it is \"Acme Laser 9\" (model Laser 9), not a TN-500"),
        std::string::npos)
        << added.output;
    EXPECT_NE(added.output.find(hint), std::string::npos) << added.output;

    ProgramRun as_told = run("vlprinters", "add Other --driver 'VALTO TN-500' --discovered " + q(name) + " --model TN-500");
    ASSERT_EQ(as_told.status, 0) << as_told.output;
    EXPECT_EQ(as_told.output.find("note:"), std::string::npos) << as_told.output;
    ProgramRun key = run("vlreg", "query 'HKLM\\software\\VALTO\\LKPrinter\\Printers\\Other' /v Model");
    EXPECT_NE(key.output.find("TN-500"), std::string::npos) << key.output;
}

// A raw-socket printer (one that advertises only _pdl-datastream._tcp, as
// many office lasers do): its jobs go to the port it advertises and its
// status is read over SNMP at its address. avahi-publish stands in for the
// printer's own responder.
TEST_F(IppDiscovery, ARawSocketPrinterIsAddedWithItsPortAndWatchedOverSnmp)
{
    const std::string name = unique_name("raw");
    const pid_t publisher = ::fork();
    if (publisher == 0) {
        ::execlp("avahi-publish", "avahi-publish", "-s", name.c_str(), "_pdl-datastream._tcp", "19100",
            "usb_MFG=VALTO", "usb_MDL=TN-500", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(publisher, 0);
    ProgramRun added;
    for (int attempt = 0; attempt < 10; ++attempt) {
        added = run("vlprinters", "add Raw --driver 'VALTO TN-500' --discovered " + q(name) + " --timeout 3");
        if (added.status != 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ::kill(publisher, SIGTERM);
    ::waitpid(publisher, nullptr, 0);
    ASSERT_EQ(added.status, 0) << added.output;
    EXPECT_EQ(added.output.find("added Raw (driver VALTO TN-500, port RAW:127.0.0.1:19100, status snmp://"), 0)
        << added.output;
    ProgramRun uri = run("vlreg", "query 'HKLM\\software\\VALTO\\LKPrinter\\Printers\\Raw' /v Uri");
    EXPECT_NE(uri.output.find("snmp://127.0.0.1"), std::string::npos) << uri.output;
    ProgramRun listed = run("vlprinters", "list");
    EXPECT_EQ(listed.output, "Raw\tVALTO TN-500\tRAW:127.0.0.1:19100\tsnmp://***@127.0.0.1\n") << listed.output;
}

// No avahi: a system bus of this test's own with nobody on it.
TEST_F(IppDiscovery, WithoutAvahiBothCommandsSaySoAndChangeNothing)
{
    const std::string folder = m_root.path() + "/bus";
    std::filesystem::create_directories(folder);
    const std::string socket = folder + "/system_bus_socket";
    std::ofstream(folder + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << socket
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const pid_t bus = ::fork();
    if (bus == 0) {
        ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--config-file", (folder + "/bus.conf").c_str(), nullptr);
        ::_exit(127);
    }
    ASSERT_GT(bus, 0);
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string environment = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + q(socket);

    const std::string says = "vlprinters: printers are found on the network through the avahi daemon, and none "
                             "answers on the system bus: start it (systemctl start avahi-daemon) and try again "
                             "(avahi: Daemon not running)\n";
    ProgramRun found = run("vlprinters", "discover --timeout 2", environment);
    ProgramRun added = run("vlprinters", "add Desk --driver 'VALTO TN-500' --discovered Desk --timeout 2", environment);
    ::kill(bus, SIGTERM);
    ::waitpid(bus, nullptr, 0);
    EXPECT_EQ(found.status, 1);
    EXPECT_EQ(found.output, says);
    EXPECT_EQ(added.status, 1);
    EXPECT_EQ(added.output, says);
    EXPECT_EQ(run("vlprinters", "list").output, "") << "nothing was added";
}

} // namespace
