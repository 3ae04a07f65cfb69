// From an SNMP printer's objects to the conditions of the status reply.
#include "SnmpStatus.h"

#include <net-snmp/library/asn1.h>
#include <net-snmp/library/snmp_impl.h>

#include <strings.h>

#include <algorithm>
#include <map>

#include "DeviceId.h"
#include "Media.h"

namespace lkapi::snmp {

namespace {

    // hrPrinterDetectedErrorState and what each bit means for the reply.
    constexpr ErrorStateRule rules[] = {
        { 0x4000, "noPaper", Condition::PaperOut },
        { 0x0004, "inputTrayEmpty", Condition::PaperOut },
        { 0x2000, "lowToner", Condition::TonerLow },
        { 0x1000, "noToner", Condition::TonerEmpty },
        { 0x0800, "doorOpen", Condition::CoverOpen },
        { 0x0400, "jammed", Condition::PaperJam },
        { 0x0200, "offline", Condition::Offline },
        { 0x0100, "serviceRequested", Condition::ServiceCall },
    };

    // The host resources' values the mapping reads.
    constexpr long device_down = 5; // hrDeviceStatus
    constexpr long printer_printing = 4; // hrPrinterStatus
    constexpr long printer_warmup = 5;
    constexpr long cover_open = 3; // prtCoverStatus
    constexpr long interlock_open = 5;
    constexpr long supply_toner = 3; // prtMarkerSuppliesType
    constexpr long supply_toner_cartridge = 21;
    constexpr long class_receptacle = 4; // prtMarkerSuppliesClass: filled, not used up (waste toner)
    constexpr long input_manual = 5; // prtInputType sheetFeedManual
    constexpr long unit_ten_thousandths_inch = 3; // prtInputDimUnit
    constexpr long unit_micrometres = 4;

    // The service-call number travels in the simulator's service-call block,
    // which an SNMP printer has none of: the reply only says "a service call".
    constexpr uint8_t some_service_call = 1;

    // Positions in scalars(); the two must keep the same order.
    enum Scalar { DeviceStatus, PrinterStatus, ErrorState };
    enum Column {
        CoverStatus,
        InputType,
        InputDimUnit,
        InputFeedDeclared,
        InputCrossFeedDeclared,
        InputFeedChosen,
        InputCrossFeedChosen,
        InputMaxCapacity,
        InputLevel,
        SupplyColorant,
        SupplyClass,
        SupplyType,
        SupplyMaxCapacity,
        SupplyLevel,
        ColorantValue,
        ColumnCount
    };
    // Positions in identity(), in the same order.
    enum Identity { DeviceId, DeviceDescription };

    // The OIDs, numeric: the Printer MIB's files are not in Debian's main archive.
    const std::vector<Oid>& scalars()
    {
        // Built on first use and kept for the life of the process, so the spans the public
        // functions hand out stay valid.
        static const std::vector<Oid> oids = {
            { 1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 5, 1 }, // hrDeviceStatus.1
            { 1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 1, 1 }, // hrPrinterStatus.1
            { 1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 2, 1 }, // hrPrinterDetectedErrorState.1
        };
        return oids;
    }

    const std::vector<Oid>& columns()
    {
        // In the order of the Column names; every one of the printer's rows
        // (hrDeviceIndex 1) is column.1.N.
        static const std::vector<Oid> oids = {
            { 1, 3, 6, 1, 2, 1, 43, 6, 1, 1, 3 }, // prtCoverStatus
            { 1, 3, 6, 1, 2, 1, 43, 8, 2, 1, 2 }, // prtInputType
            { 1, 3, 6, 1, 2, 1, 43, 8, 2, 1, 3 }, // prtInputDimUnit
            { 1, 3, 6, 1, 2, 1, 43, 8, 2, 1, 4 }, // prtInputMediaDimFeedDirDeclared
            { 1, 3, 6, 1, 2, 1, 43, 8, 2, 1, 5 }, // prtInputMediaDimXFeedDirDeclared
            { 1, 3, 6, 1, 2, 1, 43, 8, 2, 1, 6 }, // prtInputMediaDimFeedDirChosen
            { 1, 3, 6, 1, 2, 1, 43, 8, 2, 1, 7 }, // prtInputMediaDimXFeedDirChosen
            { 1, 3, 6, 1, 2, 1, 43, 8, 2, 1, 9 }, // prtInputMaxCapacity
            { 1, 3, 6, 1, 2, 1, 43, 8, 2, 1, 10 }, // prtInputCurrentLevel
            { 1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 3 }, // prtMarkerSuppliesColorantIndex
            { 1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 4 }, // prtMarkerSuppliesClass
            { 1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 5 }, // prtMarkerSuppliesType
            { 1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 8 }, // prtMarkerSuppliesMaxCapacity
            { 1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 9 }, // prtMarkerSuppliesLevel
            { 1, 3, 6, 1, 2, 1, 43, 12, 1, 1, 4 }, // prtMarkerColorantValue
        };
        // This counts the names only. A new column needs its name and its OID at the same position
        // in both lists, as read() files values by that position.
        static_assert(ColumnCount == 15);
        return oids;
    }

    const std::vector<Oid>& identity()
    {
        static const std::vector<Oid> oids = {
            { 1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1 }, // ppmPrinterIEEE1284DeviceId.1
            { 1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1 }, // hrDeviceDescr.1
        };
        return oids;
    }

    bool is(const netsnmp_variable_list* v, const Oid& name)
    {
        // The length goes first, so that std::equal does not read past the end of v->name.
        return v->name_length == name.size() && std::equal(name.begin(), name.end(), v->name);
    }

    std::optional<long> integer(const netsnmp_variable_list* v)
    {
        // net-snmp holds an INTEGER as a long. Another type, including the markers for a missing
        // object, gives no value rather than a number.
        if (v->type != ASN_INTEGER || !v->val.integer || v->val_len < sizeof(long))
            return std::nullopt;
        return *v->val.integer;
    }

    std::optional<std::string> octets(const netsnmp_variable_list* v)
    {
        // An empty string may come with a null pointer; a null pointer with a length is refused.
        if (v->type != ASN_OCTET_STR || (!v->val.string && v->val_len > 0))
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(v->val.string), v->val_len);
    }

    // What one response says, object by object; the rows of each column by
    // their index.
    struct Objects {
        std::optional<long> device_status;
        std::optional<long> printer_status;
        std::optional<std::string> error_state;
        // Keyed by the row's last index and walked in ascending order, which is what makes "the
        // first toner row" in toner_level definite. The ColorantValue entry stays empty, since
        // those values are text and go to colorants.
        std::map<oid, long> column[ColumnCount];
        std::map<oid, std::string> colorants;
    };

    Objects read(const netsnmp_variable_list* variables)
    {
        Objects o;
        const auto& s = scalars();
        const auto& c = columns();
        // The bindings are matched by name, not by position, so a response with some names left
        // out still reads correctly.
        for (const netsnmp_variable_list* v = variables; v; v = v->next_variable) {
            if (is(v, s[DeviceStatus])) {
                o.device_status = integer(v);
            } else if (is(v, s[PrinterStatus])) {
                o.printer_status = integer(v);
            } else if (is(v, s[ErrorState])) {
                o.error_state = octets(v);
            } else {
                for (int i = 0; i < ColumnCount; ++i) {
                    if (!is_row_of(c[i], v->name, v->name_length))
                        continue;
                    // is_row_of has fixed the length at the column's plus two, so the last number
                    // is the row: column.1.2 is row 2.
                    oid row = v->name[v->name_length - 1];
                    if (i == ColorantValue) {
                        // A value of the wrong type is not stored, so later code sees it as a
                        // missing cell.
                        if (auto text = octets(v))
                            o.colorants[row] = *text;
                    } else if (auto value = integer(v)) {
                        o.column[i][row] = *value;
                    }
                    // The column OIDs differ from one another and a row must match its column in
                    // full, so no second column can take this name.
                    break;
                }
            }
        }
        return o;
    }

    std::optional<long> cell(const Objects& o, int column, oid row)
    {
        // A missing cell is none, which compares unequal to every number; callers rely on that
        // when they test a cell against a constant.
        auto found = o.column[column].find(row);
        return found == o.column[column].end() ? std::nullopt : std::optional<long>(found->second);
    }

    // The black toner's level: the toner rows (a receptacle, such as waste
    // toner, is none), the black one where colorants are named.
    uint8_t toner_level(const Objects& o)
    {
        std::optional<oid> chosen;
        for (const auto& [row, type] : o.column[SupplyType]) {
            if (type != supply_toner && type != supply_toner_cartridge)
                continue;
            // A row that does not tell its class is kept, as none is not class_receptacle.
            if (cell(o, SupplyClass, row) == class_receptacle)
                continue;
            bool black = false;
            if (auto colorant = cell(o, SupplyColorant, row)) {
                // The supply's colorant cell is a row number in the colorant table, where the name
                // is. Zero or less names no colorant, so such a supply is not taken for black.
                auto name = o.colorants.find(oid(*colorant));
                black = *colorant > 0 && name != o.colorants.end() && strcasecmp(name->second.c_str(), "black") == 0;
            }
            if (black) {
                // Black replaces an earlier choice and ends the search. With cyan in row 1 and
                // black in row 2 the result is row 2; with cyan and magenta only, it is row 1.
                chosen = row;
                break;
            }
            if (!chosen)
                chosen = row;
        }
        if (!chosen)
            return vlprinter::level_none;
        // A missing cell is passed as -2, the Printer MIB's value for "unknown". Where
        // level_percent finds no percentage, the reply shows no level.
        auto level = level_percent(cell(o, SupplyLevel, *chosen).value_or(-2), cell(o, SupplyMaxCapacity, *chosen).value_or(-2));
        return level.value_or(vlprinter::level_none);
    }

    // A tray's paper size: its chosen media dimensions, else the declared
    // ones, in the tray's unit.
    uint8_t size_code(const Objects& o, oid row)
    {
        auto unit = cell(o, InputDimUnit, row);
        auto edges = [&](int feed, int cross) -> std::optional<std::pair<long, long>> {
            auto f = cell(o, feed, row);
            auto x = cell(o, cross, row);
            // Both edges must be there and positive. Half a pair counts as none, so a chosen edge
            // is never combined with a declared one.
            if (!f || !x || *f <= 0 || *x <= 0)
                return std::nullopt;
            return std::pair { *f, *x };
        };
        auto dims = edges(InputFeedChosen, InputCrossFeedChosen);
        if (!dims)
            dims = edges(InputFeedDeclared, InputCrossFeedDeclared);
        if (!dims || !unit)
            return unknown_size_code;
        // In hundredths of a millimetre, as the size table is.
        auto convert = [&](long value) -> long {
            // 85000 ten-thousandths of an inch (8.5 in) become 85000 * 254 / 1000 = 21590, which
            // is 215.9 mm; 210000 micrometres become 21000. The product is made in 64 bits because
            // long may have only 32. Fractions are cut: 116929 gives 29699.
            return *unit == unit_micrometres ? value / 10 : long(int64_t(value) * 254 / 1000);
        };
        // convert treats whatever is not micrometres as ten-thousandths of an inch, so other units
        // have to be turned away before it is called.
        if (*unit != unit_micrometres && *unit != unit_ten_thousandths_inch)
            return unknown_size_code;
        return paper_size_code(convert(dims->first), convert(dims->second));
    }

    // The paper trays the reply can show: those with a capacity and a known
    // level, the manual feed left out, in the printer's order.
    std::vector<vlprinter::Cassette> trays(const Objects& o)
    {
        std::vector<vlprinter::Cassette> out;
        std::vector<oid> rows;
        // A tray may lack some of these cells, so its row is gathered from each of the three
        // columns. The dimension columns are not needed here: a row found only there has no level
        // to show.
        for (int column : { InputType, InputMaxCapacity, InputLevel }) {
            for (const auto& entry : o.column[column])
                rows.push_back(entry.first);
        }
        // std::unique drops only neighbouring duplicates, so the sort must come first; it also
        // gives the ascending row order of the result.
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (oid row : rows) {
            if (cell(o, InputType, row) == input_manual)
                continue;
            // A tray without a usable level is left out altogether, so a position in the result is
            // not the tray's row number.
            auto level = level_percent(cell(o, InputLevel, row).value_or(-2), cell(o, InputMaxCapacity, row).value_or(-2));
            if (!level)
                continue;
            vlprinter::Cassette cassette;
            cassette.level = *level;
            cassette.size_code = size_code(o, row);
            out.push_back(cassette);
        }
        return out;
    }

    // The error state as 16 bits, bit 0 of the MIB the most significant; a
    // printer that sends one octet sends the high byte.
    uint16_t error_bits(const std::string& state)
    {
        uint16_t bits = 0;
        // One octet 0x40 gives 0x4000 (noPaper); the octets 0x00 0x04 give 0x0004
        // (inputTrayEmpty). An empty string leaves no bit set.
        if (!state.empty())
            bits = uint16_t(uint8_t(state[0]) << 8);
        // The cast matters where char is signed: 0x80 would otherwise widen to 0xFF80 and set the
        // whole high byte.
        if (state.size() > 1)
            bits |= uint8_t(state[1]);
        return bits;
    }

    std::string text(const netsnmp_variable_list* variables, const Oid& name)
    {
        for (const netsnmp_variable_list* v = variables; v; v = v->next_variable) {
            // The first binding of that name decides. A missing object and one that is not an
            // octet string both come out as an empty string.
            if (is(v, name)) {
                auto value = octets(v);
                std::string out = value.value_or("");
                // A DisplayString may come with its terminator.
                out.erase(std::find(out.begin(), out.end(), '\0'), out.end());
                return out;
            }
        }
        return {};
    }

    // Sets ok to false on a broken escape and never back to true, so one flag can cover several
    // calls. The empty result of a failure looks like that of an empty text; only ok tells them
    // apart.
    std::string percent_decoded(std::string_view text, bool& ok)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                out += text[i];
                continue;
            }
            auto hex = [](char ch) -> int {
                if (ch >= '0' && ch <= '9')
                    return ch - '0';
                if (ch >= 'a' && ch <= 'f')
                    return ch - 'a' + 10;
                if (ch >= 'A' && ch <= 'F')
                    return ch - 'A' + 10;
                return -1;
            };
            // Two hex digits must follow the '%': in "%4" i + 2 is 2 and the size is 2, so it
            // fails, while "%41" has size 3 and passes.
            if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) {
                ok = false;
                return {};
            }
            // "%40" gives 4 * 16 + 0 = 64, an '@'. The index then skips the two digits and the
            // loop steps past the '%'.
            out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        }
        return out;
    }

    // The shortest passphrase SNMPv3's key localisation takes.
    constexpr size_t min_passphrase = 8;

} // namespace

std::span<const ErrorStateRule> error_state_rules() { return rules; }

// SnmpPrinter::open probes a printer with the first of these, so hrDeviceStatus also serves as the
// test of whether it answers.
std::span<const Oid> status_scalars() { return scalars(); }

// SnmpPrinter::walk starts from these names and asks for the rows below them; read() later
// recognises those rows by the same list.
std::span<const Oid> status_columns() { return columns(); }

std::span<const Oid> identity_objects() { return identity(); }

bool is_row_of(const Oid& column, const oid* name, size_t length)
{
    // A row is the column's OID, then device 1, then the row number. The length test comes first
    // and keeps the other two inside the name. The walk also uses this to see that it has run past
    // a column's end.
    return length == column.size() + 2 && std::equal(column.begin(), column.end(), name) && name[column.size()] == 1;
}

std::optional<vlprinter::Conditions> conditions_from(const netsnmp_variable_list* variables)
{
    Objects o = read(variables);
    // Tray, toner and cover rows alone do not make a status: without one of the three scalars the
    // caller gets none, which SnmpPrinter::status turns into LK_ERR_IO.
    if (!o.device_status && !o.printer_status && !o.error_state)
        return std::nullopt;

    vlprinter::Conditions c;
    bool paper_out = false;
    bool reason = false;
    uint16_t bits = o.error_state ? error_bits(*o.error_state) : 0;
    // Several bits may be set at once: 0x4800 is out of paper and an open door, and both are
    // reported.
    for (const ErrorStateRule& rule : rules) {
        if (!(bits & rule.bit))
            continue;
        // Set for every listed bit, even low toner, and checked below before a down device is
        // called off line.
        reason = true;
        switch (rule.condition) {
        case Condition::PaperOut:
            // Only noted here, and applied once place_cassettes has put the trays into the
            // conditions.
            paper_out = true;
            break;
        case Condition::TonerLow:
            c.toner_low = true;
            break;
        case Condition::TonerEmpty:
            c.toner_empty = true;
            break;
        case Condition::CoverOpen:
            c.cover_open = true;
            break;
        case Condition::PaperJam:
            c.jam = 1;
            break;
        case Condition::Offline:
            c.offline = true;
            break;
        case Condition::ServiceCall:
            c.service_call = some_service_call;
            break;
        }
    }
    // One open cover or interlock is enough. The rows only add to what the doorOpen bit said; a
    // closed cover does not clear it.
    for (const auto& [row, status] : o.column[CoverStatus]) {
        if (status == cover_open || status == interlock_open)
            c.cover_open = true;
    }
    // Warming up counts as busy too; a printer that does not give its status is not busy.
    c.busy = o.printer_status == printer_printing || o.printer_status == printer_warmup;
    // A printer that is down says why in its error state or its covers;
    // "off line" would hide that reason in the reply.
    if (o.device_status == device_down && !reason && !c.cover_open)
        c.offline = true;

    c.toner_level = toner_level(o);
    // None of the objects asked for tells this level.
    c.light_level = vlprinter::level_none;
    std::vector<vlprinter::Cassette> found = trays(o);
    place_cassettes(c, found);
    // Has to follow place_cassettes, as it changes the conditions with the trays already in them.
    if (paper_out)
        mark_paper_out(c);
    return c;
}

std::string device_id_from(const netsnmp_variable_list* variables, std::string_view model)
{
    // The printer's own IEEE 1284 ID is preferred; the device description is a fallback from which
    // an ID is put together.
    std::string id = text(variables, identity()[DeviceId]);
    if (id.empty())
        id = device_id_from_make_and_model(text(variables, identity()[DeviceDescription]));
    // With neither object usable the ID stays empty, rather than being made up from the model
    // alone.
    return id.empty() ? id : with_model(id, model);
}

std::optional<Target> parse_target(std::string_view uri)
{
    constexpr std::string_view scheme = "snmp://";
    if (uri.size() <= scheme.size() || strncasecmp(uri.data(), scheme.data(), scheme.size()) != 0)
        return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    // Tested before the user part is split off, so these characters must be percent-encoded in a
    // community or passphrase as well.
    if (rest.find_first_of("/?#") != std::string_view::npos)
        return std::nullopt;
    Target target;
    // The last '@' ends the user part: in "a@b@host" the community is "a@b".
    size_t at = rest.rfind('@');
    bool ok = true;
    if (at != std::string_view::npos) {
        std::string_view user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        size_t semicolon = user.find(';');
        // The semicolon alone decides the kind. Without one target.user stays empty, which
        // SnmpPrinter::open takes as SNMPv2c or v1.
        if (semicolon == std::string_view::npos) {
            target.community = percent_decoded(user, ok);
            // Also catches a community with a broken escape, which decodes to nothing.
            if (target.community.empty())
                return std::nullopt;
        } else {
            // The text is split at its separators before it is decoded, so a "%3B" in a name or
            // value does not start a new parameter.
            target.user = percent_decoded(user.substr(0, semicolon), ok);
            std::string_view parameters = user.substr(semicolon + 1);
            while (ok && !parameters.empty()) {
                size_t end = parameters.find(';');
                std::string_view parameter = parameters.substr(0, end);
                parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
                // The first '=' splits, so a value may itself contain more of them.
                size_t equals = parameter.find('=');
                if (equals == std::string_view::npos)
                    return std::nullopt;
                std::string_view name = parameter.substr(0, equals);
                std::string value = percent_decoded(parameter.substr(equals + 1), ok);
                // Names are compared with regard to case, and a repeated one replaces the earlier
                // value. The protocols accepted here must match the auth_protocols table in
                // SnmpPrinter.cpp, since make_session gives no session for a name it does not find
                // there.
                if (name == "auth")
                    target.auth_passphrase = value;
                else if (name == "priv")
                    target.priv_passphrase = value;
                else if (name == "auth-protocol" && (value == "SHA" || value == "SHA-256" || value == "MD5"))
                    target.auth_protocol = value;
                else
                    return std::nullopt;
            }
            // Authentication is required and privacy optional; an empty "priv=" is the same as
            // none. The lengths are those of the decoded passphrases, so "%41" counts as one.
            if (target.user.empty() || target.auth_passphrase.size() < min_passphrase
                || (!target.priv_passphrase.empty() && target.priv_passphrase.size() < min_passphrase))
                return std::nullopt;
        }
    }
    // Needed although the lengths were checked: a broken escape in "priv" leaves it empty, which
    // would otherwise pass as a target without privacy.
    if (!ok)
        return std::nullopt;
    std::string_view port;
    bool bracketed = !rest.empty() && rest.front() == '[';
    if (bracketed) {
        size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // In "[a:b]:99" the closing bracket is at 4, so the host is the 3 characters "a:b" and
        // ":99" remains.
        target.host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        // After the bracket comes either nothing or a colon with a port; a lone colon is refused,
        // as it is without brackets.
        if (!rest.empty() && (rest.front() != ':' || rest.size() == 1))
            return std::nullopt;
        port = rest.empty() ? rest : rest.substr(1);
    } else {
        // The first colon ends the host, so an IPv6 address without brackets leaves colons in the
        // port, and the digit test below refuses it.
        size_t colon = rest.find(':');
        target.host = rest.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty())
                return std::nullopt;
        }
    }
    // An IPv6 address has its colons inside brackets, and nothing else does.
    std::string_view not_in_host = bracketed ? "[]@ /" : ":[]@ /";
    // A bracketed host must contain a colon and a plain one must not. SnmpPrinter::make_session
    // depends on this, as it chooses udp6 by looking for a colon in the host.
    if (target.host.empty() || target.host.find_first_of(not_in_host) != std::string::npos
        || (bracketed && target.host.find(':') == std::string::npos))
        return std::nullopt;
    if (!port.empty()) {
        // Digits only, and at most five, so std::stoul can neither throw nor overflow. What still
        // gets through, such as 0 or 99999, is refused by the range test before the cast to 16
        // bits.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        unsigned long number = std::stoul(std::string(port));
        if (number == 0 || number > 65535)
            return std::nullopt;
        target.port = uint16_t(number);
    }
    return target;
}

} // namespace lkapi::snmp
