// What an SNMP printer's objects mean for the status reply: the host
// resources' device and printer state, the Printer MIB's covers, supplies and
// input trays become the conditions the simulator's replies are built from;
// and where an snmp:// URI says the printer is. The error-state table is
// mirrored in README.md; keep both in step.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Reply.h"

namespace lkapi::snmp {

using Oid = std::vector<oid>;

enum class Condition { PaperOut, TonerLow, TonerEmpty, CoverOpen, PaperJam, Offline, ServiceCall };

// One bit of hrPrinterDetectedErrorState, as a 16-bit value whose most
// significant bit is bit 0 of the MIB (the first octet's high bit).
struct ErrorStateRule {
    uint16_t bit;
    std::string_view name;
    Condition condition;
};
std::span<const ErrorStateRule> error_state_rules();

// The objects of a status query: the scalars, asked for by GET, and the
// table columns whose rows a walk finds (then asked for by GET too).
std::span<const Oid> status_scalars();
std::span<const Oid> status_columns();
// The objects of a device-ID query.
std::span<const Oid> identity_objects();

// Whether `name` is a row of `column` (one more sub-identifier after the
// column and the printer's device index 1).
bool is_row_of(const Oid& column, const oid* name, size_t length);

// The conditions a response's variable bindings report; nullopt when none
// of the state objects (hrDeviceStatus, hrPrinterStatus,
// hrPrinterDetectedErrorState) is there with its type: then it says nothing
// about the printer. Any other object that is missing or of an unexpected
// type is left out, and only what it carries is unknown.
std::optional<vlprinter::Conditions> conditions_from(const netsnmp_variable_list* variables);

// The device ID text: the Printer Port Monitor MIB's IEEE 1284 device ID,
// or one made from hrDeviceDescr; a non-empty `model` replaces the model.
// Empty when the response has neither.
std::string device_id_from(const netsnmp_variable_list* variables, std::string_view model);

// Where an snmp:// URI says the printer is and how to ask it.
struct Target {
    std::string host; // a name, a dotted IPv4 address, or an IPv6 address without brackets
    uint16_t port = 161;
    // SNMPv1/v2c: the community (default "public").
    std::string community = "public";
    // SNMPv3 (user-based security) when user is not empty.
    std::string user;
    std::string auth_passphrase; // authentication: HMAC-SHA-1, or auth_protocol
    std::string auth_protocol = "SHA"; // SHA, SHA-256 or MD5
    std::string priv_passphrase; // privacy (AES-128); empty: authentication only
};

// snmp://[COMMUNITY@]HOST[:PORT][/] or, for SNMPv3,
// snmp://USER;auth=PASSPHRASE[;priv=PASSPHRASE][;auth-protocol=SHA|SHA-256|MD5]@HOST[:PORT][/]
// (%XX escapes in the user part). nullopt when the URI is not of that form,
// or a v3 passphrase is shorter than the 8 characters SNMPv3 requires.
std::optional<Target> parse_target(std::string_view uri);

} // namespace lkapi::snmp
