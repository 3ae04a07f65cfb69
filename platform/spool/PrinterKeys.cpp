// Printers and drivers in the registry: reading them for the spooler calls,
// and adding and removing them for the set-up tool.
#include "PrinterKeys.h"

#include "PrinterHandle.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "vl/core.h"

namespace vl::spool {

// The value's type is read but not checked or returned, so callers get the raw bytes whatever type
// was stored. Empty optional means the read failed; a value that exists with no data gives an
// empty vector instead.
std::optional<std::vector<BYTE>> Key::binary(const char* name) const
{
    DWORD type = 0;
    std::vector<BYTE> data;
    if (vl::registry_read_value(get(), name, type, data) != ERROR_SUCCESS)
        return std::nullopt;
    return data;
}

// Goes through binary() and cuts at the first NUL: the bytes "A4\0\0" give "A4", and a value
// stored without a terminator is kept whole. A missing value and an empty one both come back as
// "", which add_printer relies on when it decides whether a driver value is still unset.
std::string Key::string(const char* name) const
{
    auto data = binary(name);
    if (!data)
        return {};
    std::string text(data->begin(), data->end());
    // The stored size counts the terminator (and a sloppy writer may add more).
    if (auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return text;
}

namespace {

// Any failure gives an empty Key, which callers test with `!key`. The error code is lost here, so
// subkey_names, which has to report it, opens its key itself.
Key open_key(const std::string& path, REGSAM access = KEY_READ)
{
    Key key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key.out()) != ERROR_SUCCESS)
        return {};
    return key;
}

// The subkey's name as stored, found without regard to case.
std::string stored_name(const Key& parent, std::string_view wanted)
{
    char name[MAX_PATH];
    for (DWORD i = 0;; ++i) {
        // The call replaces size with the length of the name it found, so the full buffer size has
        // to be set again for each subkey. Any error, the end of the list included, ends the
        // search with the caller's own spelling.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(parent.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return std::string(wanted);
        if (equal_no_case(std::string_view(name, size), wanted))
            return std::string(name, size);
    }
}

// The size passed is the text plus its terminator, so "RAW" is stored as 4 bytes; Key::string
// takes the terminator off again.
LONG set_string(HKEY key, const char* name, const std::string& value)
{
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD(value.size() + 1));
}

// Copies a driver file into the driver folder; returns the file name that
// the registry value records, or empty when there is none to copy.
LONG install_driver_file(const std::string& host_source, std::string& recorded)
{
    // Cleared first, so that every early return leaves it empty. add_printer reads an empty name
    // as "no new file given".
    recorded.clear();
    if (host_source.empty())
        return ERROR_SUCCESS;
    std::filesystem::path source(host_source);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec))
        return ERROR_FILE_NOT_FOUND;
    std::string folder = host_path(kDriverFolder);
    if (!make_host_folders(folder))
        return ERROR_ACCESS_DENIED;
    std::filesystem::path target = std::filesystem::path(folder) / source.filename();
    // A source that already is the file in the driver folder must not be copied onto itself, which
    // would be an error. When the target does not exist yet, equivalent() may leave an error in
    // ec; copy_file then sets ec afresh, so the check below sees only the copy's result.
    if (!std::filesystem::equivalent(source, target, ec))
        std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
    // The copy takes the source's mode; in the machine root it is private.
    if (ec || !make_path_private(target.string()))
        return ERROR_ACCESS_DENIED;
    // Only the file name is recorded, in CP932 like the other registry text; driver_file_path puts
    // the folder in front when it is read.
    recorded = utf8_to_cp932(source.filename().string());
    return ERROR_SUCCESS;
}

// A printer or driver name becomes one registry key: no "\\" (a double-byte
// character's second byte may be 0x5C) and, for printers, no ",".
bool valid_key_name(std::string_view name)
{
    // Leaves room for the terminator in the MAX_PATH buffers that the enumeration loops use.
    if (name.size() >= MAX_PATH)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Steps over both bytes of a double-byte character, so the trail byte is never tested: in
        // 0x95 0x5C the 0x5C is half a character, not a separator. A lead byte at the very end has
        // no partner and is tested as a single byte.
        if (is_lead_byte(c) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (c == '\\' || c == ',' || c < 0x20)
            return false;
    }
    return true;
}

// The names of the subkeys of an HKLM key, in the registry's order; a key
// that does not exist has none. Otherwise the registry's error code.
LONG subkey_names(const char* path, std::vector<std::string>& names)
{
    names.clear();
    Key key;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.out());
    if (rc == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS)
        return rc;
    char name[MAX_PATH];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        rc = RegEnumKeyExA(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS)
            return rc;
        names.emplace_back(name, size);
    }
}

} // namespace

// An empty value stays empty, so a driver without, say, a data file does not seem to have the
// folder itself as one. A bare file name, as install_driver_file records it, is appended directly,
// so kDriverFolder has to end in its own separator.
std::string driver_file_path(std::string_view value)
{
    if (value.empty())
        return {};
    if (value.find('\\') != std::string_view::npos || value.find(':') != std::string_view::npos ||
        value.front() == '/')
        return std::string(value);
    return std::string(kDriverFolder) + std::string(value);
}

// Only a name that is empty, too long or not registered, or a key that cannot be opened, gives no
// result. Missing values do not: they leave their fields empty, and current_devmode replaces
// missing settings with the defaults.
std::optional<PrinterConfig> load_printer(std::string_view name)
{
    if (name.empty() || name.size() >= MAX_PATH)
        return std::nullopt;
    Key printers = open_key(kPrintersKey);
    if (!printers)
        return std::nullopt;
    Key key;
    std::string wanted(name);
    if (RegOpenKeyExA(printers.get(), wanted.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return std::nullopt;
    PrinterConfig config;
    // The lookup may succeed with different case than the key has; the config carries the
    // registered spelling, which GetPrinterA then reports.
    config.name = stored_name(printers, name);
    config.driver = key.string("Printer Driver");
    config.port = key.string("Port");
    config.document_format = key.string("Document Format");
    if (auto devmode = key.binary("Default DevMode"))
        config.devmode = std::move(*devmode);
    return config;
}

// GetPrinterDriverA reports an empty result as ERROR_UNKNOWN_PRINTER_DRIVER. The three file values
// come back as full paths, or empty where none is recorded.
std::optional<DriverConfig> load_driver(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    Key drivers = open_key(kDriversKey);
    if (!drivers)
        return std::nullopt;
    Key key;
    std::string wanted(name);
    if (RegOpenKeyExA(drivers.get(), wanted.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return std::nullopt;
    DriverConfig config;
    config.name = stored_name(drivers, name);
    config.driver_path = driver_file_path(key.string("Driver"));
    config.data_file = driver_file_path(key.string("Data File"));
    config.config_file = driver_file_path(key.string("Configuration File"));
    return config;
}

} // namespace vl::spool

namespace vl {

using namespace vl::spool;

std::vector<BYTE> default_devmode(std::string_view printer_name)
{
    DEVMODEA dm {};
    // The struct starts zeroed, so stopping one short of the array keeps a terminator after a long
    // name.
    size_t n = std::min(printer_name.size(), size_t(CCHDEVICENAME - 1));
    std::memcpy(dm.dmDeviceName, printer_name.data(), n);
    dm.dmSpecVersion = 0x0401;
    // dmDriverExtra stays 0, so the two sizes add up to the length of the returned vector, the
    // rule that current_devmode and add_printer check.
    dm.dmSize = sizeof(DEVMODEA);
    dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_SCALE | DM_COPIES;
    dm.dmOrientation = DMORIENT_PORTRAIT;
    dm.dmPaperSize = 9; // A4
    dm.dmCopies = 1;
    dm.dmScale = 100;
    std::vector<BYTE> bytes(sizeof dm);
    std::memcpy(bytes.data(), &dm, sizeof dm);
    return bytes;
}

// Works in order: check the input, copy the files, register the driver, then the printer. A
// failure before the last step therefore leaves no new printer naming an unregistered driver.
// Existing keys are opened and updated, so adding a printer again changes its registration.
LONG add_printer(const PrinterSetup& setup)
{
    if (setup.name.empty() || setup.driver.empty() || setup.port.empty() || !valid_key_name(setup.name) ||
        !valid_key_name(setup.driver) || PortTarget::parse(setup.port).kind == PortTarget::Kind::Malformed)
        return ERROR_INVALID_PARAMETER;
    if (!setup.devmode.empty()) {
        // The settings must at least hold their own size fields, and say the truth about them.
        if (setup.devmode.size() < offsetof(DEVMODEA, dmFields))
            return ERROR_INVALID_DATA;
        DEVMODEA head {};
        std::memcpy(&head, setup.devmode.data(), offsetof(DEVMODEA, dmFields));
        // For example, dmSize 156 with dmDriverExtra 100 is accepted only when the settings are
        // exactly 256 bytes long.
        if (size_t(head.dmSize) + head.dmDriverExtra != setup.devmode.size())
            return ERROR_INVALID_DATA;
    }
    std::string driver_file, data_file, config_file;
    if (LONG rc = install_driver_file(setup.driver_file, driver_file); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = install_driver_file(setup.data_file, data_file); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = install_driver_file(setup.config_file, config_file); rc != ERROR_SUCCESS)
        return rc;

    Key driver;
    std::string driver_key = std::string(kDriversKey) + "\\" + setup.driver;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, driver_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              driver.out(), nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    // A driver already registered keeps the files it has unless new ones are given.
    if (!driver_file.empty() || driver.string("Driver").empty())
        if ((rc = set_string(driver.get(), "Driver", driver_file)) != ERROR_SUCCESS)
            return rc;
    // A new file name is always written. Without one, a value already set is kept, and a missing
    // or empty one is written as "", so the value exists either way.
    if (!data_file.empty() || driver.string("Data File").empty())
        if ((rc = set_string(driver.get(), "Data File", data_file)) != ERROR_SUCCESS)
            return rc;
    if (!config_file.empty() || driver.string("Configuration File").empty())
        if ((rc = set_string(driver.get(), "Configuration File", config_file)) != ERROR_SUCCESS)
            return rc;

    Key printer;
    std::string printer_key = std::string(kPrintersKey) + "\\" + setup.name;
    rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, printer_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                         printer.out(), nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    if ((rc = set_string(printer.get(), "Name", setup.name)) != ERROR_SUCCESS)
        return rc;
    if ((rc = set_string(printer.get(), "Printer Driver", setup.driver)) != ERROR_SUCCESS)
        return rc;
    if ((rc = set_string(printer.get(), "Port", setup.port)) != ERROR_SUCCESS)
        return rc;
    // Deleting matters when a printer is added again without a format: the earlier one would
    // otherwise stay in force. The result is ignored because the value is often not there.
    if (setup.document_format.empty())
        RegDeleteValueA(printer.get(), "Document Format");
    else if ((rc = set_string(printer.get(), "Document Format", setup.document_format)) != ERROR_SUCCESS)
        return rc;
    std::vector<BYTE> devmode = setup.devmode.empty() ? default_devmode(setup.name) : setup.devmode;
    return RegSetValueExA(printer.get(), "Default DevMode", 0, REG_BINARY, devmode.data(), DWORD(devmode.size()));
}

LONG list_drivers(std::vector<std::string>& names)
{
    return subkey_names(kDriversKey, names);
}

bool is_valid_printer_name(std::string_view name)
{
    return !name.empty() && valid_key_name(name);
}

// Applies the same port test as add_printer, so a port can be checked before anything is copied or
// registered.
bool is_valid_port(std::string_view port)
{
    return !port.empty() && PortTarget::parse(port).kind != PortTarget::Kind::Malformed;
}

// Only the printer's key goes. The driver's key and files stay, since other printers may name the
// same driver.
LONG remove_printer(std::string_view name)
{
    Key printers = open_key(kPrintersKey, KEY_ALL_ACCESS);
    if (!printers || !load_printer(name))
        return ERROR_INVALID_PRINTER_NAME;
    std::string sub(name);
    return RegDeleteKeyA(printers.get(), sub.c_str());
}

// Drops the error code, so a registry failure looks like an empty or shortened list; the overload
// below tells them apart.
std::vector<std::string> list_printers()
{
    std::vector<std::string> names;
    list_printers(names);
    return names;
}

LONG list_printers(std::vector<std::string>& names)
{
    return subkey_names(kPrintersKey, names);
}

} // namespace vl
