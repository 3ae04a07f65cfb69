// Where a printer listens: HKLM software\VALTO\LKPrinter\Printers\<name>
// (Host, StatusPort, RawPort), else the ports file of a running simulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lkapi {

struct PrinterAddress {
    std::string printer; // the name it was found by
    std::string host; // dotted IPv4, always a loopback address
    uint16_t status_port = 0;
    uint16_t raw_port = 0;
    // The IPP route: an ipp:// or ipps:// URI (any host) instead of the ports
    // above, and the model the printer is to be watched as (empty: its own).
    std::string uri;
    std::string model;
};

// The registry key name of a printer: "\" would split the key, so it is
// written "/" ("\\srv\P1" is the key "//srv/P1").
std::string registry_key_name(std::string_view printer);

// nullopt when the printer is configured nowhere, its host is not a
// loopback address, or its Uri is not an ipp:// or ipps:// URI.
std::optional<PrinterAddress> find_printer(std::string_view printer);

} // namespace lkapi
