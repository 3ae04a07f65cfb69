// vlprinters: add, list and remove the machine's printers, the way a person
// uses the printer wizard: the printer's key, its driver's key and the
// driver's files in the driver folder.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "vl/core.h"
#include "vl/registry.h"
#include "vl/spool.h"

namespace {

// Adds, lists and removes printers through the vl spool calls; main picks the command from argv[1]
// and passes the whole argument vector on, so add and remove find the printer name in argv[2].
// Names come in as UTF-8, are turned into CP932 for the spooler and the registry, and are turned
// back for output. A printer added with --uri has a second record, a registry key that add writes
// after the printer exists and remove drops with it. Exit code 2 means a refused command line, 1
// an operation that failed.
const char kUsage[] =
    "usage: vlprinters add NAME --driver DRIVER --port PORT [--data-file FILE] [--driver-file FILE]\n"
    "                          [--config-file FILE] [--devmode FILE]\n"
    "       vlprinters add NAME --driver DRIVER --uri URI [--document-format TYPE] [--model MODEL] [...]\n"
    "       vlprinters list\n"
    "       vlprinters remove NAME\n"
    "\n"
    "PORT is RAW:<host>:<port> (bytes also sent there over TCP), NUL: (discarded),\n"
    "or any other name (job files only). Job files go to <root>/spool/<printer>/.\n"
    "--uri ipp://HOST[:PORT]/PATH (or ipps://) is a network printer: its jobs go\n"
    "there over IPP (as TYPE, default application/octet-stream), and the\n"
    "communication library watches its status there, as MODEL when given.\n"
    "FILE arguments are host files copied into the driver folder; --devmode takes\n"
    "the binary device settings (public part, then the driver's private part).\n";

int usage_error(const char* message)
{
    std::fprintf(stderr, "vlprinters: %s\n\n%s", message, kUsage);
    return 2;
}

// Words for the codes that add_printer, remove_printer and the registry calls return. A code with
// no text of its own still shows its number: 1450 gives "error 1450".
std::string describe(LONG code)
{
    switch (code) {
    case ERROR_INVALID_PARAMETER:
        return "the name, driver or port is empty or holds a character a printer name cannot have";
    case ERROR_FILE_NOT_FOUND:
        return "a driver file does not exist";
    case ERROR_INVALID_DATA:
        return "the device settings' sizes do not match the file's length";
    case ERROR_INVALID_PRINTER_NAME:
        return "there is no such printer";
    case ERROR_ACCESS_DENIED:
        return "a driver file could not be copied";
    default:
        return "error " + std::to_string(code);
    }
}

// HKLM key of the communication library's printers.
constexpr const char* kLibraryPrintersKey = "software\\VALTO\\LKPrinter\\Printers\\";

// The library's key of a printer: "\\" would split it, so it is written "/".
std::string library_key(std::string name)
{
    // name is a copy, so the caller keeps its own spelling. "A\B" becomes the single key "A/B";
    // add and remove both build the key here and so meet at the same one.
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
            char first = uri[scheme.size()];
            return first != '/' && first != ':';
        }
    }
    return false;
}

// The communication library's key: where it finds the printer, and the model
// it reports for it (none: the printer's own).
LONG register_for_library(const std::string& name, const std::string& uri, const std::string& model)
{
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, library_key(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
        &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = RegSetValueExA(key, "Uri", 0, REG_SZ, reinterpret_cast<const BYTE*>(uri.c_str()), DWORD(uri.size() + 1));
    // RegCreateKeyExA opens a key that already exists with the values it holds, so without a model
    // an old Model value has to be deleted. The delete may find nothing, and its result is not
    // kept.
    if (rc == ERROR_SUCCESS && !model.empty())
        rc = RegSetValueExA(key, "Model", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
            DWORD(model.size() + 1));
    else if (rc == ERROR_SUCCESS)
        RegDeleteValueA(key, "Model");
    RegCloseKey(key);
    return rc;
}

int add(int argc, char** argv)
{
    if (argc < 3)
        return usage_error("add needs a printer name");
    vl::PrinterSetup setup;
    setup.name = vl::utf8_to_cp932(argv[2]);
    std::string devmode_file;
    std::string uri;
    std::string model;
    // Tells --document-format "" apart from no option at all, so that an empty type is refused
    // below and not passed over.
    bool format_given = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        // Options take one value each, so the loop moves in pairs, and a last word on its own is
        // refused before its name is looked at. A repeated option keeps its last value.
        if (i + 1 >= argc)
            return usage_error(("option " + option + " needs a value").c_str());
        const std::string value = argv[++i];
        if (option == "--driver")
            setup.driver = vl::utf8_to_cp932(value);
        else if (option == "--port")
            setup.port = vl::utf8_to_cp932(value);
        else if (option == "--data-file")
            setup.data_file = value;
        else if (option == "--driver-file")
            setup.driver_file = value;
        else if (option == "--config-file")
            setup.config_file = value;
        else if (option == "--devmode")
            devmode_file = value;
        else if (option == "--uri")
            uri = value;
        else if (option == "--document-format") {
            setup.document_format = value;
            format_given = true;
        }
        else if (option == "--model")
            model = vl::utf8_to_cp932(value);
        else
            return usage_error(("unknown option " + option).c_str());
    }
    // Has to run before the URI is copied into setup.port below; after that, a value from --port
    // could not be told from the URI.
    if (!uri.empty() && !setup.port.empty())
        return usage_error("--uri is the port: give --uri or --port, not both");
    if (!uri.empty() && !is_ipp_uri(uri))
        return usage_error("--uri needs an ipp://HOST/... or ipps://HOST/... URI");
    if (uri.empty() && (format_given || !model.empty()))
        return usage_error("--document-format and --model go with --uri");
    if (format_given && (setup.document_format.empty() || setup.document_format.find('/') == std::string::npos))
        return usage_error("--document-format needs a MIME type such as application/octet-stream");
    if (!uri.empty())
        setup.port = uri;
    if (setup.driver.empty() || setup.port.empty())
        return usage_error("add needs --driver and --port (or --uri)");
    // The settings are read before anything is added, so a file that cannot be opened leaves no
    // printer behind.
    if (!devmode_file.empty()) {
        std::ifstream in(devmode_file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "vlprinters: cannot read %s\n", devmode_file.c_str());
            return 1;
        }
        setup.devmode.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (LONG rc = vl::add_printer(setup); rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "vlprinters: cannot add %s: %s\n", argv[2], describe(rc).c_str());
        return 1;
    }
    if (!uri.empty()) {
        if (LONG rc = register_for_library(setup.name, uri, model); rc != ERROR_SUCCESS) {
            // Without its library key a network printer would be only half registered, so the
            // printer added just above is taken back.
            vl::remove_printer(setup.name);
            std::fprintf(stderr, "vlprinters: cannot add %s for the communication library: %s\n", argv[2],
                describe(rc).c_str());
            return 1;
        }
    }
    std::printf("added %s (driver %s, port %s)\n", argv[2], vl::cp932_to_utf8(setup.driver).c_str(),
                vl::cp932_to_utf8(setup.port).c_str());
    return 0;
}

int list()
{
    for (const std::string& name : vl::list_printers()) {
        HANDLE printer = nullptr;
        std::string line = vl::cp932_to_utf8(name);
        // A printer that cannot be opened or queried still gets its line, with the name alone.
        if (OpenPrinterA(const_cast<char*>(name.c_str()), &printer, nullptr)) {
            DWORD needed = 0;
            // Asks for the size only: with no buffer the call fails and sets needed.
            GetPrinterA(printer, 2, nullptr, 0, &needed);
            std::vector<BYTE> buffer(needed);
            if (needed && GetPrinterA(printer, 2, buffer.data(), needed, &needed)) {
                // The strings it points to lie in buffer, so they are copied into line while
                // buffer lives.
                auto* info = reinterpret_cast<PRINTER_INFO_2A*>(buffer.data());
                line += "\t" + vl::cp932_to_utf8(info->pDriverName) + "\t" + vl::cp932_to_utf8(info->pPortName);
            }
            ClosePrinter(printer);
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

int remove(int argc, char** argv)
{
    if (argc != 3)
        return usage_error("remove needs exactly one printer name");
    std::string name = vl::utf8_to_cp932(argv[2]);
    // The printer goes first: when that fails, the library's key is left as it was.
    if (LONG rc = vl::remove_printer(name); rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "vlprinters: cannot remove %s: %s\n", argv[2], describe(rc).c_str());
        return 1;
    }
    // The library's key goes with it when `add --uri` made it.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, library_key(name).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD type = 0;
        // Asks only whether the value exists, so no buffer is passed. register_for_library writes
        // Uri before Model; a key without Uri is left alone.
        bool made_by_add = RegQueryValueExA(key, "Uri", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(key);
        if (made_by_add)
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, library_key(name).c_str());
    }
    std::printf("removed %s\n", argv[2]);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage_error("no command");
    const std::string command = argv[1];
    if (command == "add")
        return add(argc, argv);
    if (command == "list" && argc == 2)
        return list();
    if (command == "remove")
        return remove(argc, argv);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return usage_error(("unknown command " + command).c_str());
}
