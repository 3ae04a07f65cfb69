// Which printers the monitor watches: every printer under the framework's
// printer keys (HKCU software\VALTO\WCH3\WCHData\VLLTarget and \VLNTarget,
// value Name), to which the spooler's printers of an installed driver of
// this monitor are added, and from which a person may take a printer out.
#pragma once

#include <string>
#include <vector>

#include "Framework.h"

namespace watch {

struct Target {
    std::string name; // CP932
    bool network { false }; // named by its network name (VLNTarget)
    std::string key_path; // the printer key under HKCU
    bool tray { false }; // its TrayIconEnable is set
};

// The printers to watch now, in key order; a key marked unwatched is left out.
std::vector<Target> list_targets();

// Gives each spooler printer of one of this monitor's drivers (a driver with
// a key under HKLM software\VALTO\WCH3\Driver) a printer key with its
// defaults when it has none, and removes the keys that this made for
// printers the spooler no longer has. Returns how many keys it changed.
int follow_spooler(Framework& framework, const std::string& section);

enum class WatchChange {
    Done,
    AlreadyThatWay,
    NoSuchPrinter, // unwatch of a printer that has no key
    Failed, // the registry refused
};

// vlwatch watch / unwatch: a key made (or its unwatched mark taken off),
// or the key removed (marked, for a spooler printer, which would otherwise
// come back with the next round).
WatchChange watch_printer(Framework& framework, const std::string& printer, const std::string& section);
WatchChange unwatch_printer(const std::string& printer);

// A DWORD of a printer key (default when missing).
int read_key_dword(const std::string& key_path, const char* name, int fallback);

} // namespace watch
