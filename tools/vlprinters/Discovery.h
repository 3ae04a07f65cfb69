// Printers found on the network through DNS-SD: IPP printers (_ipp._tcp,
// _ipps._tcp) and raw-socket printers (_pdl-datastream._tcp), browsed and
// resolved through the avahi daemon.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vlprinters {

enum class ServiceKind { Ipp, Ipps, Raw };

struct FoundPrinter {
    std::string name;           // the service name, as the printer advertises it (UTF-8)
    ServiceKind kind = ServiceKind::Ipp;
    std::string host;           // its host name
    std::string address;        // the address it resolved to, numeric
    int port = 0;
    std::map<std::string, std::string> txt; // the TXT record's keys (upper case) and values

    // ipp://ADDRESS:PORT/RP (rp from the TXT record, default ipp/print),
    // ipps://..., or for a raw-socket printer its spooler port RAW:ADDRESS:PORT.
    std::string uri() const;
    // What the printer says it is: "ty", else "usb_MFG usb_MDL", else
    // "product" without its brackets; empty when it says nothing.
    std::string make_and_model() const;
};

// What a browse ended with.
enum class DiscoveryError {
    None,
    NoDaemon,  // no avahi-daemon answers on the system bus
    Failed,    // avahi answered but the browse could not be made or broke off
};

struct Discovery {
    DiscoveryError error = DiscoveryError::None;
    std::string detail; // avahi's own words for the error (for the brackets)
    std::vector<FoundPrinter> printers; // sorted by name, then kind
};

// Browses the three service types on every interface (or only on the one
// named by VALTO_DNSSD_INTERFACE, which tests set to "lo") and resolves what
// it finds. Ends when avahi has reported everything it knows and every
// service is resolved, or after timeout_ms, whichever comes first. With
// `wanted` set, it waits for that name until timeout_ms, and ends as soon as
// its IPP service is resolved.
Discovery discover(int timeout_ms, const std::string& wanted = {});

// The printer of that service name among the found ones, preferring IPP,
// then IPP over TLS, then raw socket; null when none has the name.
const FoundPrinter* find_service(const Discovery& found, const std::string& name);

// The text a person reads for an error (no avahi running, ...).
std::string describe(const Discovery& found);

} // namespace vlprinters
