// vlprinters: add, list and remove the machine's printers, the way a person
// uses the printer wizard (the printer's key, its driver's key and the
// driver's files in the driver folder), and find printers on the network.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "Discovery.h"
#include "Messages.h"
#include "PrinterModel.h"
#include "vl/core.h"
#include "vl/reg_key.h"
#include "vl/registry.h"
#include "vl/spool.h"

namespace {

// Goes to stdout for help and to stderr after a command line error. The defaults it names live in
// the code: 5 seconds is kDefaultTimeoutMs and port 9100 is set in add_command, so they change
// together.
const char kUsage[] =
    "usage: vlprinters discover [--timeout SECONDS]\n"
    "       vlprinters add NAME --driver DRIVER --discovered SERVICE [--timeout SECONDS] [--model MODEL]\n"
    "       vlprinters add NAME --driver DRIVER --uri URI [--document-format TYPE] [--model MODEL]\n"
    "       vlprinters add NAME --driver DRIVER --uri snmp://... [--port RAW:HOST:PORT] [--model MODEL]\n"
    "       vlprinters add NAME --driver DRIVER --port PORT [--data-file FILE] [--driver-file FILE]\n"
    "                          [--config-file FILE] [--devmode FILE]\n"
    "       vlprinters list\n"
    "       vlprinters remove NAME\n"
    "\n"
    "discover lists the printers DNS-SD finds on the network (IPP, IPP over TLS and\n"
    "raw-socket printers): service name, URI or port, make and model. It waits at\n"
    "most SECONDS (default 5) for them. --discovered SERVICE adds the one of that\n"
    "service name; a raw-socket printer's status is then read over SNMP\n"
    "(snmp://ADDRESS, community public).\n"
    "--uri ipp://HOST[:PORT]/PATH (or ipps://) is a network printer: its jobs go\n"
    "there over IPP (as TYPE, default application/octet-stream; the printer must\n"
    "accept it), and the communication library watches its status there.\n"
    "--uri snmp://[COMMUNITY@]HOST[:PORT] (or snmp://USER;auth=PASS[;priv=PASS]@HOST\n"
    "for SNMPv3) is a printer whose status the library reads over SNMP; its jobs\n"
    "go to its raw port, RAW:HOST:9100 unless --port says otherwise.\n"
    "--model MODEL watches the printer as that model (for example TN-500), whatever\n"
    "model it says it is.\n"
    "PORT is RAW:HOST:PORT (bytes also sent to that TCP port), NUL: (discarded), or\n"
    "any other name (job files only). Job files go to <root>/spool/<printer>/.\n"
    "DRIVER must be installed on the machine, or be installed by giving its data\n"
    "file: FILE arguments are host files copied into the driver folder; --devmode\n"
    "takes the binary device settings (public part, then the driver's private part).\n";

constexpr int kDefaultTimeoutMs = 5000;

// For a command line that cannot be understood: the message, then the whole usage text. The 2 is
// returned up through main as the exit code.
int usage_error(const std::string& message)
{
    std::fprintf(stderr, "vlprinters: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

// A failure whose reason is in the machine or the network (exit 1), or a
// name that names nothing (exit 2); either way one line that says what to do.
int fail(const std::string& message, int code = 1)
{
    std::fprintf(stderr, "vlprinters: %s\n", message.c_str());
    return code;
}

// HKLM key of the communication library's printers.
constexpr const char* kLibraryPrintersKey = "software\\VALTO\\LKPrinter\\Printers\\";
// HKLM key of the status monitor's drivers: the model each is for.
constexpr const char* kMonitorDriversKey = "software\\VALTO\\WCH3\\Driver\\";

// The library's key of a printer: "\\" would split it, so it is written "/".
std::string library_key(std::string name)
{
    // Writing, reading and deleting the key go through this function, so one printer name leads to
    // the same key each time.
    for (char& c : name) {
        if (c == '\\')
            c = '/';
    }
    return kLibraryPrintersKey + name;
}

bool is_ipp_uri(const std::string& uri)
{
    for (std::string_view scheme : { "ipp://", "ipps://" }) {
        if (uri.size() > scheme.size() && uri.compare(0, scheme.size(), scheme) == 0) {
            // The size check before it guarantees that this character exists.
            char first = uri[scheme.size()];
            return first != '/' && first != ':';
        }
    }
    return false;
}

// --timeout SECONDS: a number of seconds above 0 and at most 300.
bool parse_timeout(const std::string& text, int& ms)
{
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "3s" leaves *end at 's' and is
    // refused. It also reads "inf" and "nan", which isfinite turns away.
    if (text.empty() || *end || !std::isfinite(seconds) || seconds <= 0 || seconds > 300)
        return false;
    // "2.5" gives 2500. "0.0004" is above 0 but rounds to 0 ms, so the result is checked once
    // more; ms is already overwritten then, and the callers stop on false.
    ms = int(std::lround(seconds * 1000));
    return ms > 0;
}

// Gives an empty string when the key or value is missing or the value is not REG_SZ, so a caller
// cannot tell these from a value that is empty.
std::string read_string(HKEY root, const std::string& path, const char* name)
{
    vl::RegKey key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return {};
    DWORD type = 0;
    std::vector<BYTE> data;
    if (vl::registry_read_value(key.get(), name, type, data) != ERROR_SUCCESS || type != REG_SZ)
        return {};
    std::string text(data.begin(), data.end());
    // Registry text usually carries its closing zero in the data; it is cut there so that
    // comparing and printing see the text alone.
    if (auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return text;
}

bool is_snmp_uri(const std::string& uri)
{
    return uri.size() > 7 && uri.compare(0, 7, "snmp://") == 0;
}

// The host of an snmp:// URI (an IPv6 address in its brackets), empty when
// it names none.
std::string snmp_host(const std::string& uri)
{
    // Callers test is_snmp_uri first: substr throws on a text shorter than the scheme.
    std::string rest = uri.substr(7);
    rest = rest.substr(0, rest.find('/'));
    if (size_t at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    // The colons inside an IPv6 address are not a port, so the text up to ']' is kept:
    // "[::1]:1161" gives "[::1]". With no closing bracket the host is empty, and parse_add refuses
    // the URI.
    if (!rest.empty() && rest.front() == '[')
        return rest.substr(0, rest.find(']') == std::string::npos ? 0 : rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

// An snmp:// URI as people see it: its community or SNMPv3 user and
// passphrases are passwords.
std::string shown_snmp_uri(const std::string& uri)
{
    std::string rest = uri.substr(7);
    rest = rest.substr(0, rest.find('/'));
    if (size_t at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    return "snmp://***@" + rest;
}

// The communication library's key: where it finds the printer, and the model
// it reports for it (none: the printer's own).
LONG register_for_library(const std::string& name, const std::string& uri, const std::string& model)
{
    // Creates the key or opens the one that is there, so adding a printer again updates its values
    // in place.
    vl::RegKey key;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, library_key(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
        key.out(), nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The size counts the closing zero, as REG_SZ data should.
    rc = RegSetValueExA(key.get(), "Uri", 0, REG_SZ, reinterpret_cast<const BYTE*>(uri.c_str()), DWORD(uri.size() + 1));
    // Without a model, one left from an earlier add is deleted, or the printer would go on being
    // watched as that model. The result of the delete is not looked at, since the value is often
    // not there.
    if (rc == ERROR_SUCCESS && !model.empty())
        rc = RegSetValueExA(key.get(), "Model", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
            DWORD(model.size() + 1));
    else if (rc == ERROR_SUCCESS)
        RegDeleteValueA(key.get(), "Model");
    return rc;
}

// The mark of a key that add wrote is its "Uri" value, so a key without one is left alone by add
// and remove. The query passes no buffer because only the value's existence matters.
bool library_key_made_by_add(const std::string& name)
{
    vl::RegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, library_key(name).c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    return RegQueryValueExA(key.get(), "Uri", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string seconds_text(int ms)
{
    char text[32];
    // %g drops needless zeros: 5000 gives "5" and 2500 gives "2.5".
    std::snprintf(text, sizeof text, "%g", ms / 1000.0);
    return text;
}

// The names joined for a person: "A", "A and B", "A, B and C".
std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += i + 1 == names.size() ? " and " : ", ";
        // The names arrive in CP932, as the registry holds them, and are turned to UTF-8 for the
        // terminal.
        out += quoted(vl::cp932_to_utf8(names[i]));
    }
    return out;
}

// When the printer's own model is not the one the driver is for, the status
// window shows "another model": says so, and how to watch it as the driver's.
void tell_about_model(const std::vector<std::string>& words, const std::string& printer, const std::string& driver,
    const std::string& told_model, const std::string& own_model, const std::string& make_and_model)
{
    // The model comes from the status monitor's key for this driver. When it has none there is
    // nothing to compare with, and no note is printed.
    const std::string driver_model
        = vl::cp932_to_utf8(read_string(HKEY_LOCAL_MACHINE, kMonitorDriversKey + driver, "ModelID"));
    if (driver_model.empty())
        return;
    // A model given with --model wins over the printer's own, as it does in the library's key. If
    // neither is known, or it equals the driver's, the function stays silent.
    const std::string watched = told_model.empty() ? own_model : vl::cp932_to_utf8(told_model);
    if (watched.empty() || watched == driver_model)
        return;
    std::string command = "vlprinters add " + quoted(printer);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--model") {
            ++i;
            continue;
        }
        command += " " + (words[i].find(' ') != std::string::npos ? quoted(words[i]) : words[i]);
    }
    command += " --model " + driver_model;
    // Two wordings: the mismatch comes either from what the printer says of itself or from the
    // --model the person gave.
    if (told_model.empty())
        std::printf("note: %s says it is %s (model %s), not a %s, the model the driver %s is for: its status window "
                    "shows \"another model\". To watch it as a %s:\n  %s\n",
            printer.c_str(), quoted(make_and_model.empty() ? own_model : make_and_model).c_str(), own_model.c_str(),
            driver_model.c_str(), quoted(vl::cp932_to_utf8(driver)).c_str(), driver_model.c_str(), command.c_str());
    else
        std::printf("note: %s is watched as a %s, not a %s, the model the driver %s is for: its status window shows "
                    "\"another model\". To watch it as a %s:\n  %s\n",
            printer.c_str(), watched.c_str(), driver_model.c_str(), quoted(vl::cp932_to_utf8(driver)).c_str(),
            driver_model.c_str(), command.c_str());
}

int discover_command(int argc, char** argv)
{
    int timeout_ms = kDefaultTimeoutMs;
    // Options start at 2, after the program and the command. When --timeout is repeated, the last
    // one counts.
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option != "--timeout")
            return usage_error("unknown option " + option);
        if (i + 1 >= argc)
            return usage_error("option --timeout needs a value");
        // The index moves on inside the call, so argv[i] in the message is already the refused
        // value.
        if (!parse_timeout(argv[++i], timeout_ms))
            return usage_error("--timeout needs a number of seconds above 0 and at most 300, not "
                + std::string(argv[i]));
    }
    vlprinters::Discovery found = vlprinters::discover(timeout_ms);
    if (found.error != vlprinters::DiscoveryError::None)
        return fail(vlprinters::describe(found));
    // One line for each printer, with tabs between name, URI or port, and make and model; it goes
    // to stdout so that other programs can read it.
    for (const vlprinters::FoundPrinter& p : found.printers)
        std::printf("%s\t%s\t%s\n", p.name.c_str(), p.uri().c_str(), p.make_and_model().c_str());
    // Finding nothing is no failure: the hint goes to stderr, stdout stays empty and the exit code
    // is 0.
    if (found.printers.empty())
        std::fprintf(stderr,
            "vlprinters: no printer answered within %s s: check that the printer is switched on and on this "
            "network, or wait longer with --timeout\n",
            seconds_text(timeout_ms).c_str());
    std::fflush(stdout);
    return 0;
}

// What the command line of add asked for. The printer's name, driver, port and model are held in
// CP932 for the registry, while uri, discovered and the file names stay as typed. The two _given
// flags tell an option the person wrote from a default, so that parse_add can refuse it beside the
// wrong kind of target.
struct AddOptions {
    vl::PrinterSetup setup;
    std::string devmode_file;
    std::string uri;
    std::string model;
    std::string discovered;
    int timeout_ms = kDefaultTimeoutMs;
    bool format_given = false;
    bool timeout_given = false;
};

// Reads the options after NAME; an empty text when they are right, else what
// is wrong with them.
std::string parse_add(int argc, char** argv, AddOptions& o)
{
    // argv[2] is the printer's name, so options start at 3. Each takes a value, and this is
    // checked before the option's name: a lone "--colour" at the end is said to need a value,
    // while "--colour red" is unknown.
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return "option " + option + " needs a value";
        const std::string value = argv[++i];
        if (option == "--driver")
            o.setup.driver = vl::utf8_to_cp932(value);
        else if (option == "--port")
            o.setup.port = vl::utf8_to_cp932(value);
        else if (option == "--data-file")
            o.setup.data_file = value;
        else if (option == "--driver-file")
            o.setup.driver_file = value;
        else if (option == "--config-file")
            o.setup.config_file = value;
        else if (option == "--devmode")
            o.devmode_file = value;
        else if (option == "--uri")
            o.uri = value;
        else if (option == "--document-format") {
            o.setup.document_format = value;
            o.format_given = true;
        } else if (option == "--model")
            o.model = vl::utf8_to_cp932(value);
        else if (option == "--discovered")
            o.discovered = value;
        else if (option == "--timeout") {
            if (!parse_timeout(value, o.timeout_ms))
                return "--timeout needs a number of seconds above 0 and at most 300, not " + value;
            o.timeout_given = true;
        } else
            return "unknown option " + option;
    }
    // An SNMP printer's --uri says where its status is, --port where its jobs go.
    const bool snmp = is_snmp_uri(o.uri);
    const int targets = !o.uri.empty() + (!o.setup.port.empty() && !snmp) + !o.discovered.empty();
    if (targets > 1)
        return "give one of --port, --uri and --discovered: each says where the printer is";
    if (!o.uri.empty() && !is_ipp_uri(o.uri) && !(snmp && !snmp_host(o.uri).empty()))
        return "--uri needs an ipp://HOST/..., ipps://HOST/... or snmp://[COMMUNITY@]HOST URI, not "
            + (snmp ? shown_snmp_uri(o.uri) : o.uri);
    if (snmp && o.format_given)
        return "--document-format goes with ipp:// URIs: an snmp:// printer's jobs go to its raw port";
    // The model is stored beside the URI in the library's key, and a printer with only a --port
    // gets no such key.
    if (o.uri.empty() && o.discovered.empty() && (o.format_given || !o.model.empty()))
        return "--document-format and --model go with --uri or --discovered";
    if (o.timeout_given && o.discovered.empty())
        return "--timeout goes with --discovered";
    // The flag lets an empty type be caught too. Only the '/' is looked for; whether the printer
    // accepts the type is not asked here.
    if (o.format_given && (o.setup.document_format.empty() || o.setup.document_format.find('/') == std::string::npos))
        return "--document-format needs a MIME type such as application/octet-stream";
    if (o.setup.driver.empty())
        return "add needs --driver: the driver the printer prints with (vlprinters list shows those in use)";
    // Checked after the driver, so a command that lacks both is told about the driver first.
    if (targets == 0)
        return "add needs --port, --uri or --discovered: where the printer is";
    return {};
}

// The driver must be installed, or be installed by this command (its data
// file given). Empty when it is; else what the person reads.
std::string driver_problem(const AddOptions& o, int& code)
{
    // The code is set only along with a problem: 1 when the registry cannot be read, 2 when the
    // driver's name names nothing.
    std::vector<std::string> drivers;
    if (LONG rc = vl::list_drivers(drivers); rc != ERROR_SUCCESS) {
        code = 1;
        return vlprinters::registry_problem(rc);
    }
    // Letter case does not matter: "valto tn-500" finds "VALTO TN-500".
    for (const std::string& d : drivers)
        if (vl::equal_no_case(d, o.setup.driver))
            return {};
    // An unknown driver is accepted when its data file is given, because vl::add_printer then
    // installs it.
    if (!o.setup.data_file.empty())
        return {};
    code = 2;
    std::string text = "the driver " + quoted(vl::cp932_to_utf8(o.setup.driver)) + " is not installed on this machine";
    if (drivers.empty())
        text += " (none is: the installation sets up \"VALTO TN-500\" when one of its programs runs first on a new "
                "machine root)";
    else
        text += " (installed: " + joined(drivers) + ")";
    return text + ": give an installed one, or install it by naming its data file with --data-file FILE";
}

// Works in stages: options, name, port, files and driver are checked first, then the network is
// asked, and only then is anything written. A mistake in the command line therefore leaves the
// registry as it was. The printer is written before the library's key, and taken back if that key
// fails.
int add_command(int argc, char** argv)
{
    if (argc < 3)
        return usage_error("add needs a printer name");
    AddOptions o;
    // Kept as typed, in UTF-8, for the messages; the copy in o.setup.name is in CP932 for the
    // registry.
    const std::string printer = argv[2];
    o.setup.name = vl::utf8_to_cp932(printer);
    if (std::string problem = parse_add(argc, argv, o); !problem.empty())
        return usage_error(problem);
    if (!vl::is_valid_printer_name(o.setup.name))
        return fail(vlprinters::name_problem(printer), 2);
    // The port may still be empty here: with --uri or --discovered it is filled in further down.
    if (!o.setup.port.empty() && !vl::is_valid_port(o.setup.port))
        return fail(vlprinters::raw_port_problem(vl::cp932_to_utf8(o.setup.port)), 2);
    // Opens each named file before the driver or printer is registered. An option that was not
    // given leaves an empty name, which cannot be opened either, hence the test for empty.
    for (const std::string* file : { &o.setup.data_file, &o.setup.driver_file, &o.setup.config_file, &o.devmode_file }) {
        std::ifstream in(*file, std::ios::binary);
        if (!file->empty() && !in)
            return fail("the file " + *file + " does not exist or cannot be read: name a driver file on this computer",
                2);
    }
    int code = 1;
    if (std::string problem = driver_problem(o, code); !problem.empty())
        return fail(problem, code);
    if (!o.devmode_file.empty()) {
        std::ifstream in(o.devmode_file, std::ios::binary);
        // The stream buffer is read byte by byte, so no byte of the binary settings is skipped as
        // white space.
        o.setup.devmode.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A printer found on the network: where it is, and what it says it is.
    std::string own_model, make_and_model;
    // Becomes true once the printer has said something of itself; without that, no note about its
    // model is printed at the end.
    bool identity_known = false;
    if (!o.discovered.empty()) {
        vlprinters::Discovery found = vlprinters::discover(o.timeout_ms, o.discovered);
        if (found.error != vlprinters::DiscoveryError::None)
            return fail(vlprinters::describe(found));
        const vlprinters::FoundPrinter* service = vlprinters::find_service(found, o.discovered);
        if (!service)
            return fail("no printer called " + quoted(o.discovered) + " answered on the network within "
                    + seconds_text(o.timeout_ms) + " s: vlprinters discover lists those that do (is it switched on?)",
                2);
        make_and_model = service->make_and_model();
        if (service->kind == vlprinters::ServiceKind::Raw) {
            o.setup.port = service->uri();
            // Such a printer tells its state over SNMP, under the community
            // most printers answer to; another one is given with --uri.
            o.uri = "snmp://"
                + (service->address.find(':') != std::string::npos ? "[" + service->address + "]" : service->address);
            auto mdl = service->txt.find("USB_MDL");
            own_model = mdl != service->txt.end() ? mdl->second : std::string();
            identity_known = !own_model.empty();
            // This can be refused only now, as the kind of printer is known only after it was
            // found; nothing has been written yet.
            if (o.format_given || !o.model.empty())
                return usage_error("--document-format and --model go with IPP printers; " + o.discovered
                    + " is a raw-socket printer");
        } else {
            o.uri = service->uri();
        }
    }
    const bool snmp = is_snmp_uri(o.uri);
    if (snmp && o.setup.port.empty())
        o.setup.port = "RAW:" + snmp_host(o.uri) + ":9100";
    // An IPP printer has one place for both jobs and status, so the URI is the port as well.
    if (!o.uri.empty() && !snmp) {
        o.setup.port = o.uri;
        // Waits up to 3000 ms for each step, whatever --timeout says. A printer that is switched
        // off gets a note and is still added, because the answer is needed only for the advice on
        // its model.
        vlprinters::PrinterIdentity identity = vlprinters::ask_identity(o.uri, 3000);
        if (identity.answered) {
            own_model = identity.model;
            // What the printer says now replaces what discovery told, unless it is empty.
            if (!identity.make_and_model.empty())
                make_and_model = identity.make_and_model;
            identity_known = true;
        } else {
            std::printf("note: the printer at %s does not answer now (%s): is it switched on and connected? It is "
                        "added all the same; its status window shows no connection until it answers.\n",
                o.uri.c_str(), identity.problem.c_str());
        }
    }

    // Notes whether this name was added with a URI before; if it now gets a plain port, the old
    // key is deleted below.
    const bool had_library_key = library_key_made_by_add(o.setup.name);
    // The code that comes back is turned into a cause the person can act on. Exit 2 is kept for
    // settings that are wrong in themselves, and the rest exit with 1.
    if (LONG rc = vl::add_printer(o.setup); rc != ERROR_SUCCESS) {
        if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_ACCESS_DENIED)
            return fail("the driver's files could not be copied into the driver folder "
                + vl::host_path(vl::kDriverFolder) + ": check that it is yours and the disk has room (error "
                + std::to_string(rc) + ")");
        if (rc == ERROR_INVALID_DATA)
            return fail("the device settings in " + o.devmode_file
                    + " do not match their own size fields: give the settings a driver wrote (public part, then "
                      "its private part)",
                2);
        return fail("cannot add " + printer + ": " + vlprinters::registry_problem(rc));
    }
    if (!o.uri.empty()) {
        if (LONG rc = register_for_library(o.setup.name, o.uri, o.model); rc != ERROR_SUCCESS) {
            // Takes the printer back, so that none is left with a URI the library does not know.
            // The person reads the first failure; the result of this removal is not looked at.
            vl::remove_printer(o.setup.name);
            return fail("cannot add " + printer + " for the communication library: "
                + vlprinters::registry_problem(rc));
        }
    } else if (had_library_key) {
        // The printer is no longer the network printer the key named.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, library_key(o.setup.name).c_str());
    }
    std::printf("added %s (driver %s, port %s%s)\n", printer.c_str(), vl::cp932_to_utf8(o.setup.driver).c_str(),
        vl::cp932_to_utf8(o.setup.port).c_str(), snmp ? (", status " + shown_snmp_uri(o.uri)).c_str() : "");
    if (identity_known) {
        // The words after NAME, from which tell_about_model builds the command it suggests.
        std::vector<std::string> words(argv + 3, argv + argc);
        tell_about_model(words, printer, o.setup.driver, o.model, own_model, make_and_model);
    }
    return 0;
}

int list_command()
{
    std::vector<std::string> names;
    if (LONG rc = vl::list_printers(names); rc != ERROR_SUCCESS)
        return fail("cannot list the printers: " + vlprinters::registry_problem(rc));
    for (const std::string& name : names) {
        HANDLE printer = nullptr;
        std::string line = vl::cp932_to_utf8(name);
        // A printer that cannot be opened is still listed, by its name alone.
        if (OpenPrinterA(const_cast<char*>(name.c_str()), &printer, nullptr)) {
            DWORD needed = 0;
            // The first call has no buffer and only reports the size in bytes; the second fills a
            // buffer of that size.
            GetPrinterA(printer, 2, nullptr, 0, &needed);
            std::vector<BYTE> buffer(needed);
            if (needed && GetPrinterA(printer, 2, buffer.data(), needed, &needed)) {
                auto* info = reinterpret_cast<PRINTER_INFO_2A*>(buffer.data());
                // The two names point into the buffer, so they are copied into the line while it
                // lives.
                line += "\t" + vl::cp932_to_utf8(info->pDriverName) + "\t" + vl::cp932_to_utf8(info->pPortName);
            }
            ClosePrinter(printer);
        }
        // Only an SNMP printer gets this fourth column, with its credentials masked: an IPP
        // printer's URI is already shown as its port.
        if (std::string uri = read_string(HKEY_LOCAL_MACHINE, library_key(name), "Uri"); is_snmp_uri(uri))
            line += "\t" + shown_snmp_uri(uri);
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

int remove_command(int argc, char** argv)
{
    if (argc != 3)
        return usage_error("remove needs exactly one printer name");
    std::string name = vl::utf8_to_cp932(argv[2]);
    if (LONG rc = vl::remove_printer(name); rc != ERROR_SUCCESS) {
        // A name that names nothing exits with 2 and is answered with the names that exist. If
        // even those cannot be read, the registry is the real trouble, and that is reported with
        // exit 1.
        if (rc == ERROR_INVALID_PRINTER_NAME) {
            std::vector<std::string> names;
            LONG listed = vl::list_printers(names);
            if (listed != ERROR_SUCCESS)
                return fail("cannot remove " + std::string(argv[2]) + ": " + vlprinters::registry_problem(listed));
            return fail("there is no printer called " + quoted(argv[2]) + " on this machine"
                    + (names.empty() ? std::string(" (it has none)") : " (it has " + joined(names) + ")"),
                2);
        }
        return fail("cannot remove " + std::string(argv[2]) + ": " + vlprinters::registry_problem(rc));
    }
    // The library's key goes with it when `add --uri` made it.
    if (library_key_made_by_add(name))
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, library_key(name).c_str());
    std::printf("removed %s\n", argv[2]);
    return 0;
}

} // namespace

// Picks the command and returns its exit code: 0 when done, 1 when the machine or the network
// failed, 2 when the command line or a name or file in it is wrong.
int main(int argc, char** argv)
{
    if (argc < 2)
        return usage_error("no command");
    const std::string command = argv[1];
    // Help that was asked for is no error: it goes to stdout and exits with 0.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "add")
        return add_command(argc, argv);
    // list_command takes no arguments, so the count is checked here.
    if (command == "list")
        return argc == 2 ? list_command() : usage_error("list takes no arguments");
    if (command == "remove")
        return remove_command(argc, argv);
    if (command == "discover")
        return discover_command(argc, argv);
    return usage_error("unknown command " + command);
}
