// Finding a printer's address and route: a simulator's ports, or a network
// printer's URI.
#include "Directory.h"

#include <arpa/inet.h>
#include <cstring>

#include "PortsFile.h"
#include "Routes.h"
#include "vl/registry.h"

namespace lkapi {

namespace {

constexpr const char* printers_key = "software\\VALTO\\LKPrinter\\Printers\\";

// "localhost" and 127.0.0.0/8 only: the library never leaves the machine.
std::optional<std::string> loopback_host(std::string_view host)
{
    if (host.empty() || host == "localhost")
        return std::string("127.0.0.1");
    in_addr address {};
    std::string text(host);
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    if ((ntohl(address.s_addr) >> 24) != 127)
        return std::nullopt;
    return text;
}

// A REG_SZ value; empty when missing or of another type.
std::string read_string(HKEY key, const char* name)
{
    char text[1024] = {};
    DWORD type = 0;
    DWORD size = sizeof text - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS
        || type != REG_SZ)
        return {};
    return std::string(text, strnlen(text, sizeof text));
}

bool read_dword(HKEY key, const char* name, DWORD& value)
{
    DWORD type = 0;
    DWORD size = sizeof value;
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS
        && type == REG_DWORD && size == sizeof value;
}

// nullopt: no key of that name. A key that exists decides, even when its
// values are unusable (then the result holds status port 0).
std::optional<PrinterAddress> from_registry(std::string_view printer)
{
    std::string path = printers_key + registry_key_name(printer);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    PrinterAddress address;
    address.host = read_string(key, "Host");
    address.uri = read_string(key, "Uri");
    address.model = read_string(key, "Model");
    DWORD status_port = 0;
    DWORD raw_port = 0;
    if (read_dword(key, "StatusPort", status_port) && status_port > 0 && status_port <= 65535)
        address.status_port = uint16_t(status_port);
    if (read_dword(key, "RawPort", raw_port) && raw_port <= 65535)
        address.raw_port = uint16_t(raw_port);
    RegCloseKey(key);
    return address;
}

} // namespace

std::string registry_key_name(std::string_view printer)
{
    std::string out(printer);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

std::optional<PrinterAddress> find_printer(std::string_view printer)
{
    if (printer.empty())
        return std::nullopt;
    std::optional<PrinterAddress> address = from_registry(printer);
    if (!address) {
        auto ports = vlprinter::read_ports_file(printer);
        if (!ports)
            return std::nullopt;
        address = PrinterAddress {};
        address->host = ports->host;
        address->status_port = ports->status_port;
        address->raw_port = ports->raw_port;
    }
    address->printer = printer;
    // A Uri selects the route of its scheme; any host may be named, a
    // printer on the network being the point of it.
    if (!address->uri.empty()) {
        address->route = route_for_uri(address->uri);
        if (!address->route)
            return std::nullopt;
        return address;
    }
    address->route = &simulator_route();
    auto host = loopback_host(address->host);
    if (!host || address->status_port == 0)
        return std::nullopt;
    address->host = *host;
    return address;
}

} // namespace lkapi
