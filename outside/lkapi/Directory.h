// Where a printer is and which route reaches it: HKLM
// software\VALTO\LKPrinter\Printers\<name> (a simulator's Host and ports, or
// the Uri of a network printer), else the ports file of a running simulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Route.h"

namespace lkapi {

struct PrinterAddress {
    std::string printer; // the name it was found by
    const RouteKind* route = nullptr; // never null in a found address
    // The simulator's route: a dotted IPv4 loopback address and its ports.
    std::string host;
    uint16_t status_port = 0;
    uint16_t raw_port = 0;
    // A network printer's route: its URI (any host, the scheme selecting the
    // route), and the model it is to be watched as (empty: its own).
    std::string uri;
    std::string model;
};

// The registry key name of a printer: "\" would split the key, so it is
// written "/" ("\\srv\P1" is the key "//srv/P1").
std::string registry_key_name(std::string_view printer);

// nullopt when the printer is configured nowhere, its simulator's host is not
// a loopback address or has no status port, or no route takes its Uri.
std::optional<PrinterAddress> find_printer(std::string_view printer);

} // namespace lkapi
