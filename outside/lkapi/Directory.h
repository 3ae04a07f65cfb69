// Where a printer listens: HKLM software\VALTO\LKPrinter\Printers\<name>
// (Host, StatusPort, RawPort), else the ports file of a running simulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lkapi {

struct PrinterAddress {
    std::string host; // dotted IPv4, always a loopback address
    uint16_t status_port = 0;
    uint16_t raw_port = 0;
};

// The registry key name of a printer: "\" would split the key, so it is
// written "/" ("\\srv\P1" is the key "//srv/P1").
std::string registry_key_name(std::string_view printer);

// nullopt when the printer is configured nowhere, or its host is not a
// loopback address.
std::optional<PrinterAddress> find_printer(std::string_view printer);

} // namespace lkapi
