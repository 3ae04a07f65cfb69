// vlprinters run as a person runs it: add, list, remove, and its errors.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "Discovery.h"
#include "vl/core.h"
#include "vl/spool.h"
#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

using Outcome = vl::testing::ProgramRun;

// A u8 literal has the type char8_t in C++20, which std::string does not take; its bytes may be
// read as char.
std::string utf8(const char8_t* text)
{
    return reinterpret_cast<const char*>(text);
}

// Runs build/bin/<program> (through $VALTO_EMULATOR when set) with the
// arguments; the machine root is the test's own.
Outcome run_program(const std::string& program, const std::vector<std::string>& args)
{
    // CTest names the build's bin folder; run by hand, it lies beside tests/.
    const char* bin_env = std::getenv("VALTO_BIN");
    // An empty VALTO_BIN counts as unset. The path of the running test then leads to the programs,
    // whatever the current folder is.
    const std::string bin = bin_env && *bin_env
        ? std::string(bin_env)
        : (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../bin").string();
    std::string command = vl::testing::program_command(bin + "/" + program);
    // The command goes through a shell, so each argument is quoted; otherwise the ';' in an SNMPv3
    // URI would end the command and a space would split a name.
    for (const std::string& a : args)
        command += " " + vl::testing::shell_quoted(a);
    return vl::testing::run_shell(command);
}

Outcome run(const std::vector<std::string>& args)
{
    return run_program("vlprinters", args);
}

// Follows two printers through add, list and remove. The first add installs the driver from its
// data file, and the second relies on that and names the driver only, so their order matters.
TEST(Vlprinters, AddListRemove)
{
    // Made before any program runs: the programs started here and the spooler calls in this test
    // both work on this root.
    vl::testing::TempRoot root;
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // add copies it.
    std::ofstream(root.path() + "/TN500.DAT") << "data file";
    Outcome added = run({ "add", "Office", "--driver", "VALTO TN-500", "--port", "RAW:127.0.0.1:9100", "--data-file",
                      root.path() + "/TN500.DAT" });
    EXPECT_EQ(added.status, 0) << added.output;
    // The name is converted to CP932 on the way in and back to UTF-8 by list, so this also checks
    // that Japanese text survives the round trip.
    Outcome second = run({ "add", utf8(u8"事務所"), "--driver", "VALTO TN-500", "--port", "NUL:" });
    EXPECT_EQ(second.status, 0) << second.output;

    Outcome listed = run({ "list" });
    EXPECT_EQ(listed.status, 0);
    // The whole output is compared: three columns with tabs between them, and no fourth, as
    // neither printer has an SNMP URI.
    EXPECT_EQ(listed.output, std::string("Office\tVALTO TN-500\tRAW:127.0.0.1:9100\n") +
                                 utf8(u8"事務所") + "\tVALTO TN-500\tNUL:\n");

    // What the program wrote is what the spooler reads.
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<char*>("Office"), &printer, nullptr));
    DWORD needed = 0;
    // Asks for the size first; the call is meant to fill nothing, so its result is not checked.
    GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterDriverA(printer, nullptr, 2, buffer.data(), needed, &needed));
    const char* data_file = reinterpret_cast<DRIVER_INFO_2A*>(buffer.data())->pDataFile;
    // The spooler reports a Windows path, and host_path below turns it into the file on this
    // computer.
    EXPECT_STREQ(data_file, "C:\\Windows\\System32\\spool\\DRIVERS\\W32X86\\3\\TN500.DAT");
    std::ifstream installed(vl::host_path(data_file));
    std::string text;
    std::getline(installed, text);
    // The content shows that the file itself was copied, and that more than its name was
    // registered.
    EXPECT_EQ(text, "data file");
    ClosePrinter(printer);

    Outcome removed = run({ "remove", "Office" });
    EXPECT_EQ(removed.status, 0) << removed.output;
    // Removing one printer leaves the other, with its driver still named.
    EXPECT_EQ(run({ "list" }).output, utf8(u8"事務所") + "\tVALTO TN-500\tNUL:\n");
}

// Each failure as the person reads it: what went wrong and what to do, exit
// 2 for a name that names nothing or a command line that says nothing, and
// nothing written to the registry by any of them.
TEST(Vlprinters, ErrorsSayWhatIsWrong)
{
    vl::testing::TempRoot root;
    // A command line, the exit code it must give, and a piece of the text it must print.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Declared before the cases because they keep a pointer into this string, which has to outlive
    // them.
    const std::string raw_needs = "a raw-socket port is RAW:HOST:PORT, the printer's host name or address and its "
                                  "TCP port number from 1 to 65535";
    // No driver is installed in this root, so the cases also pin the order of the checks.
    // "--driver D" with a malformed RAW: port must be told about the port, and the missing file
    // must be reported before the missing driver. Were the driver looked up first, those messages
    // would change.
    const Case cases[] = {
        { {}, 2, "no command" },
        { { "frobnicate" }, 2, "unknown command frobnicate" },
        { { "add" }, 2, "add needs a printer name" },
        { { "add", "P", "--driver", "D" }, 2, "add needs --port, --uri or --discovered: where the printer is" },
        { { "add", "P", "--port", "NUL:" }, 2, "add needs --driver" },
        { { "add", "P", "--port" }, 2, "option --port needs a value" },
        { { "add", "P", "--driver", "D", "--port", "LPT1:", "--colour", "red" }, 2, "unknown option --colour" },
        { { "add", "P", "--driver", "D", "--port", "NUL:", "--uri", "ipp://h/p" }, 2, "give one of --port, --uri" },
        { { "add", "P", "--driver", "D", "--uri", "http://h/p" }, 2, "--uri needs an ipp://HOST/..." },
        { { "add", "P", "--driver", "D", "--port", "LPT1:", "--data-file", "/nonexistent/x.dat" }, 2,
          "the file /nonexistent/x.dat does not exist or cannot be read" },
        { { "add", "A\\B", "--driver", "D", "--port", "LPT1:" }, 2,
          "may not hold a backslash (\\), a comma or a control character" },
        { { "add", "P", "--driver", "NoDriver", "--port", "LPT1:" }, 2,
          "the driver \"NoDriver\" is not installed on this machine (none is" },
        { { "add", "P", "--driver", "D", "--port", "RAW:127.0.0.1" }, 2, raw_needs.c_str() },
        { { "add", "P", "--driver", "D", "--port", "RAW:127.0.0.1:99999" }, 2, raw_needs.c_str() },
        { { "add", "P", "--driver", "D", "--port", "RAW:127.0.0.1:-1" }, 2, raw_needs.c_str() },
        { { "add", "P", "--driver", "D", "--port", "RAW:127.0.0.1:0" }, 2, raw_needs.c_str() },
        { { "add", "P", "--driver", "D", "--port", "RAW::9100" }, 2, raw_needs.c_str() },
        { { "add", "P", "--driver", "D", "--port", "RAW:printer:jetdirect" }, 2, raw_needs.c_str() },
        { { "add", "P", "--driver", "D", "--port", "NUL:", "--timeout", "3" }, 2, "--timeout goes with --discovered" },
        { { "discover", "--timeout", "0" }, 2, "--timeout needs a number of seconds above 0" },
        { { "discover", "--timeout", "soon" }, 2, "--timeout needs a number of seconds above 0" },
        { { "list", "all" }, 2, "list takes no arguments" },
        { { "remove", "Nobody" }, 2, "there is no printer called \"Nobody\" on this machine (it has none)" },
    };
    for (const Case& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        // Looks for a piece only, since usage errors print the whole usage text after the message.
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    EXPECT_EQ(run({ "list" }).output, "") << "nothing was added by the failed calls";
    // Asked from the test's own process, because list shows printers and would not reveal a driver
    // left behind.
    std::vector<std::string> drivers;
    EXPECT_EQ(vl::list_drivers(drivers), ERROR_SUCCESS);
    EXPECT_EQ(drivers, std::vector<std::string> {}) << "no driver was registered by them";

    // An installed driver is taken by its name; another still is not, and
    // the message names the one that is.
    std::ofstream(root.path() + "/TN500.DAT") << "data file";
    // The steps after this need the driver and printer A, so the test stops if they are not there.
    ASSERT_EQ(run({ "add", "A", "--driver", "VALTO TN-500", "--port", "NUL:", "--data-file",
                  root.path() + "/TN500.DAT" })
                  .status,
        0);
    // The driver is written in lower case and without a data file: the name alone must find the
    // installed one.
    EXPECT_EQ(run({ "add", "B", "--driver", "valto tn-500", "--port", "NUL:" }).status, 0);
    Outcome other = run({ "add", "C", "--driver", "TN-600", "--port", "NUL:" });
    EXPECT_EQ(other.status, 2);
    // With a driver installed, the message names it in place of the "(none is" checked above.
    EXPECT_NE(other.output.find("(installed: \"VALTO TN-500\")"), std::string::npos) << other.output;
    Outcome missing = run({ "remove", "Z" });
    // Two names are joined with "and". C is missing from them because its add was refused.
    EXPECT_NE(missing.output.find("(it has \"A\" and \"B\")"), std::string::npos) << missing.output;
}

// A registry that is not one: every command says so, exits 1, and leaves the
// file as it was.
TEST(Vlprinters, DamagedRegistryIsReportedAndLeftAlone)
{
    vl::testing::TempRoot root;
    const std::string db = root.path() + "/registry.db";
    // Plain letters from the first byte to the last, so the file cannot pass for a registry.
    const std::string junk(8192, 'x');
    std::ofstream(db, std::ios::binary) << junk;
    // Reading, adding and removing each meet the registry at a different place, and each must
    // report it in the same words.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>> {
             { "list" }, { "add", "P", "--driver", "VALTO TN-500", "--port", "NUL:" }, { "remove", "P" } }) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 1) << args[0] << ": " << r.output;
        // The message must name the file, so that the person knows which one is damaged.
        EXPECT_NE(r.output.find("registry " + db + " cannot be read: it is damaged or is not a registry"),
            std::string::npos)
            << args[0] << ": " << r.output;
    }
    std::ifstream in(db, std::ios::binary);
    // Compared byte for byte: a command that replaced the file with a new empty registry would
    // fail here.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), junk);
}

// Two registry keys are involved: the spooler's, which list shows, and the library's, which vlreg
// reads here. The person sees a masked URI while the library's key keeps the whole one, and remove
// must clear both.
TEST(Vlprinters, AnSnmpPrinterGetsBothKeysAndItsCommunityStaysHidden)
{
    vl::testing::TempRoot root;
    // The options that differ, the port the jobs must get, and the URI as list may show it. The
    // first case gets the default raw port; in the second, 1161 belongs to SNMP and must not
    // become the job port; the third has an IPv6 host, SNMPv3 passphrases and a port of its own.
    struct Case {
        std::vector<std::string> args;
        const char* port;
        const char* listed;
    } cases[] = {
        { { "--uri", "snmp://s3cret@10.1.2.3" }, "RAW:10.1.2.3:9100", "snmp://***@10.1.2.3" },
        { { "--uri", "snmp://printer.lan:1161/", "--model", "TN-500" }, "RAW:printer.lan:9100", "snmp://***@printer.lan:1161" },
        { { "--uri", "snmp://w;auth=authpass1;priv=privpass1@[::1]", "--port", "RAW:[::1]:9101" }, "RAW:[::1]:9101",
            "snmp://***@[::1]" },
    };
    std::ofstream(root.path() + "/TN500.DAT") << "data file";
    for (const Case& c : cases) {
        // The data file is given in each round, so no round depends on the driver left by the one
        // before.
        std::vector<std::string> args = { "add", "SNMP1", "--driver", "VALTO TN-500", "--data-file", root.path() + "/TN500.DAT" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome added = run(args);
        ASSERT_EQ(added.status, 0) << added.output;
        // The first two searches are for the secrets of the first and third cases; in the other
        // rounds they hold by themselves.
        EXPECT_EQ(added.output.find("s3cret"), std::string::npos) << added.output;
        EXPECT_EQ(added.output.find("authpass1"), std::string::npos) << added.output;
        Outcome listed = run({ "list" });
        // The port and the masked URI are separate columns, and the comparison is exact, so a
        // secret in the list would fail it.
        EXPECT_EQ(listed.output, std::string("SNMP1\tVALTO TN-500\t") + c.port + "\t" + c.listed + "\n");
        Outcome uri = run_program("vlreg", { "query", "HKLM\\software\\VALTO\\LKPrinter\\Printers\\SNMP1", "/v", "Uri" });
        // args[1] is the URI as typed, credentials included, because the library needs them to ask
        // the printer.
        EXPECT_NE(uri.output.find(c.args[1]), std::string::npos) << "the library's key holds the whole URI: " << uri.output;
        // Also frees the name SNMP1 for the next round.
        ASSERT_EQ(run({ "remove", "SNMP1" }).status, 0);
        // vlreg must fail on the key, which shows that it is gone.
        EXPECT_EQ(run_program("vlreg", { "query", "HKLM\\software\\VALTO\\LKPrinter\\Printers\\SNMP1" }).status == 0,
            false) << "the library's key went with the printer";
    }
    // No host at all, a community without a host, a document type for a printer with a raw port,
    // and an IPP printer with a second target.
    const std::vector<std::string> refused[] = {
        { "add", "S", "--driver", "D", "--uri", "snmp://" },
        { "add", "S", "--driver", "D", "--uri", "snmp://public@" },
        { "add", "S", "--driver", "D", "--uri", "snmp://h", "--document-format", "application/octet-stream" },
        { "add", "S", "--driver", "D", "--uri", "ipp://h/ipp/print", "--port", "RAW:h:9100" },
    };
    for (const auto& args : refused) {
        Outcome r = run(args);
        // args[5] is the URI in each of these rows, which tells them apart when one fails.
        EXPECT_EQ(r.status, 2) << args[5] << ": " << r.output;
    }
    // The SNMP1 printers were removed in their rounds, so any name listed here would come from a
    // refused add.
    EXPECT_EQ(run({ "list" }).output, "");
}

// The documented .reg template, imported with vlreg, gives a printer the
// spooler can open, with the settings vlprinters would have given it.
TEST(Vlprinters, TemplateImportsIntoAWorkingPrinter)
{
    vl::testing::TempRoot root;
    // The path of the template is set by the build as VLPRINTERS_TEMPLATE.
    Outcome imported = run_program("vlreg", { "import", VLPRINTERS_TEMPLATE });
    ASSERT_EQ(imported.status, 0) << imported.output;
    EXPECT_EQ(run({ "list" }).output, "VALTO TN-500 (Office)\tVALTO TN-500\tRAW:127.0.0.1:9100\n");
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<char*>("VALTO TN-500 (Office)"), &printer, nullptr));
    std::vector<BYTE> settings(sizeof(DEVMODEA));
    // With mode 0 the call returns the size of the settings. It must equal the public structure,
    // so these carry no private part of a driver, and the buffer above is large enough.
    ASSERT_EQ(DocumentPropertiesA(nullptr, printer, nullptr, nullptr, nullptr, 0), LONG(sizeof(DEVMODEA)));
    ASSERT_EQ(DocumentPropertiesA(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEA>(settings.data()), nullptr,
                                  DM_OUT_BUFFER),
              IDOK);
    // Compares the whole settings byte for byte with the defaults for this driver.
    EXPECT_EQ(settings, vl::default_devmode("VALTO TN-500"));
    DWORD needed = 0;
    GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterDriverA(printer, nullptr, 2, buffer.data(), needed, &needed));
    // The template names the data file itself; only the registered path is checked here, and the
    // file is not opened.
    EXPECT_STREQ(reinterpret_cast<DRIVER_INFO_2A*>(buffer.data())->pDataFile,
                 "C:\\Windows\\System32\\spool\\DRIVERS\\W32X86\\3\\VLTN500.DAT");
    ClosePrinter(printer);
}

} // namespace

namespace {

// What a DNS-SD answer becomes: the printer's URI or port, and what it says
// it is, from the keys the printing protocols' TXT records use.
TEST(Discovery, ServiceToUriAndMakeAndModel)
{
    using vlprinters::FoundPrinter;
    using vlprinters::ServiceKind;
    // The first four members are what discovery hears, and the last two are what FoundPrinter must
    // make of it.
    struct Case {
        ServiceKind kind;
        std::string address;
        int port;
        std::map<std::string, std::string> txt;
        std::string uri, make_and_model;
    };
    // Besides the plain form, the cases show that a leading '/' in RP is not doubled, that without
    // RP the path is ipp/print, and that an IPv6 address gets brackets and its '%' becomes "%25".
    // The model comes from TY, from USB_MFG with USB_MDL, from USB_MDL alone, or from PRODUCT
    // without its parentheses.
    const Case cases[] = {
        { ServiceKind::Ipp, "192.0.2.7", 631, { { "RP", "ipp/print" }, { "TY", "VALTO TN-500" } },
          "ipp://192.0.2.7:631/ipp/print", "VALTO TN-500" },
        { ServiceKind::Ipps, "192.0.2.7", 443, { { "RP", "/printers/office" } }, "ipps://192.0.2.7:443/printers/office",
          "" },
        { ServiceKind::Ipp, "::1", 8631, {}, "ipp://[::1]:8631/ipp/print", "" },
        { ServiceKind::Ipp, "fe80::1%eth0", 631, { { "USB_MFG", "VALTO" }, { "USB_MDL", "TN-500" } },
          "ipp://[fe80::1%25eth0]:631/ipp/print", "VALTO TN-500" },
        { ServiceKind::Raw, "192.0.2.9", 9100, { { "PRODUCT", "(TN-500)" } }, "RAW:192.0.2.9:9100", "TN-500" },
        { ServiceKind::Raw, "192.0.2.9", 9100, { { "USB_MDL", "TN-500" } }, "RAW:192.0.2.9:9100", "TN-500" },
    };
    for (const Case& c : cases) {
        FoundPrinter p;
        p.name = "P";
        p.kind = c.kind;
        p.address = c.address;
        p.port = c.port;
        p.txt = c.txt;
        EXPECT_EQ(p.uri(), c.uri) << c.address;
        EXPECT_EQ(p.make_and_model(), c.make_and_model) << c.address;
    }
    // One name offered three ways: IPP first, then IPP over TLS, then raw.
    vlprinters::Discovery found;
    // The least preferred kind is put in first, so a search that simply took the first match would
    // fail.
    for (ServiceKind kind : { ServiceKind::Raw, ServiceKind::Ipps, ServiceKind::Ipp }) {
        FoundPrinter p;
        p.name = "Office";
        p.kind = kind;
        found.printers.push_back(p);
    }
    ASSERT_TRUE(vlprinters::find_service(found, "Office"));
    EXPECT_EQ(vlprinters::find_service(found, "Office")->kind, ServiceKind::Ipp);
    // Removes the last one added, the plain IPP service, so the TLS one must be chosen next.
    found.printers.pop_back();
    EXPECT_EQ(vlprinters::find_service(found, "Office")->kind, ServiceKind::Ipps);
    EXPECT_EQ(vlprinters::find_service(found, "office"), nullptr) << "service names are compared as they are";
}

} // namespace
