// From an IPP printer's attributes to the conditions of the status reply.
#include "IppStatus.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DeviceId.h"
#include "Media.h"

namespace lkapi::ipp {

namespace {

    // printer-state-reasons and what they mean for the reply. Printers report a
    // reason with a -report, -warning or -error suffix, or none; all count alike.
    constexpr ReasonRule rules[] = {
        { "offline", Condition::Offline },
        { "shutdown", Condition::Offline },
        { "paused", Condition::Offline },
        { "moving-to-paused", Condition::Offline },
        { "media-empty", Condition::PaperOut },
        { "media-needed", Condition::PaperOut },
        { "media-jam", Condition::PaperJam },
        { "cover-open", Condition::CoverOpen },
        { "door-open", Condition::CoverOpen },
        { "interlock-open", Condition::CoverOpen },
        { "toner-low", Condition::TonerLow },
        { "marker-supply-low", Condition::TonerLow },
        { "toner-empty", Condition::TonerEmpty },
        { "marker-supply-empty", Condition::TonerEmpty },
    };

    // The request names just these attributes, so one that conditions_from() or its helpers read
    // must be listed here; left out, it could look like one the printer does not have.
    constexpr const char* status_names[] = {
        "printer-state",
        "printer-state-reasons",
        "printer-supply",
        "marker-levels",
        "marker-colors",
        "marker-types",
        "printer-input-tray",
    };

    constexpr const char* identity_names[] = {
        "printer-device-id",
        "printer-make-and-model",
    };

    // Takes off at most one suffix, so "toner-low-report" (16 characters, less 7) becomes
    // "toner-low" and matches its rule. The result is a view into the argument and lives no longer
    // than it. A keyword that is nothing but a suffix stays whole.
    std::string_view without_suffix(std::string_view reason)
    {
        for (std::string_view suffix : { "-report", "-warning", "-error" }) {
            if (reason.size() > suffix.size() && reason.ends_with(suffix))
                return reason.substr(0, reason.size() - suffix.size());
        }
        return reason;
    }

    // One entry of printer-supply or printer-input-tray: "key=value;key=value;".
    class Entry {
    public:
        // Splits at each ';' and then at the first '=', so a value may itself hold '='; a field
        // without '=' is dropped. The fields are views into `text`, so the string must outlive the
        // Entry.
        explicit Entry(std::string_view text)
        {
            while (!text.empty()) {
                size_t end = text.find(';');
                std::string_view field = text.substr(0, end);
                size_t equals = field.find('=');
                if (equals != std::string_view::npos)
                    m_fields.emplace_back(field.substr(0, equals), field.substr(equals + 1));
                // The last field may lack its ';'. Without this break, npos + 1 would wrap to 0,
                // nothing would be removed and the loop would never end.
                if (end == std::string_view::npos)
                    break;
                text.remove_prefix(end + 1);
            }
        }

        // The first field of that name wins when a key is repeated. An absent key and an empty
        // value look the same to the caller: both give an empty view.
        std::string_view text(std::string_view key) const
        {
            for (const auto& [name, value] : m_fields) {
                if (name == key)
                    return value;
            }
            return {};
        }

        // The integer value of `key`, or `missing`.
        long number(std::string_view key, long missing) const
        {
            // strtol needs a terminated string, and the view is followed by the rest of the entry,
            // hence the copy.
            std::string value(text(key));
            if (value.empty())
                return missing;
            char* end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            // The number must fill the whole value: "50" gives 50, while "50%" or "abc" stops at a
            // character that is left over and gives `missing`. A value out of range comes back as
            // LONG_MAX or LONG_MIN.
            return *end ? missing : n;
        }

    private:
        std::vector<std::pair<std::string_view, std::string_view>> m_fields;
    };

    // Copies out each value of the attribute, whatever its type tag. Octet strings carry a length
    // and no terminator, so they are read with it; values sent as text go through ippGetString
    // instead. A missing attribute gives an empty list.
    std::vector<std::string> octet_strings(ipp_t* response, const char* name)
    {
        std::vector<std::string> out;
        ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
        for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
            int length = 0;
            if (const void* data = ippGetOctetString(attribute, i, &length); data && length > 0)
                out.emplace_back(static_cast<const char*>(data), size_t(length));
            else if (const char* text = ippGetString(attribute, i, nullptr))
                out.emplace_back(text);
        }
        return out;
    }

    std::string text_of(ipp_t* response, const char* name)
    {
        ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
        const char* text = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
        return text ? text : "";
    }

    // The black toner's level: from printer-supply, else from marker-levels.
    uint8_t toner_level(ipp_t* response)
    {
        // The first toner entry sets a provisional level, which the first black one replaces. For
        // cyan, black, magenta, cyan's level is taken, black's overrides it and magenta is
        // skipped.
        std::optional<uint8_t> level;
        bool black_found = false;
        for (const std::string& text : octet_strings(response, "printer-supply")) {
            Entry supply(text);
            if (supply.text("type") != "toner")
                continue;
            bool black = supply.text("colorantname") == "black";
            if (black_found && !black)
                continue;
            // The first black entry overwrites even a known colour level with an unknown one, so a
            // colour is never reported as black. A later black entry can still fill an unknown
            // level.
            if (!level || (black && !black_found))
                level = level_percent(supply.number("level", -2), supply.number("maxcapacity", -2));
            black_found = black_found || black;
        }
        // A black entry without a known level ends the search as level_none; marker-levels is
        // tried only when no black entry and no level were found.
        if (level || black_found)
            return level.value_or(vlprinter::level_none);

        ipp_attribute_t* levels = ippFindAttribute(response, "marker-levels", IPP_TAG_INTEGER);
        ipp_attribute_t* colors = ippFindAttribute(response, "marker-colors", IPP_TAG_ZERO);
        for (int i = 0; levels && i < ippGetCount(levels); ++i) {
            const char* color = colors ? ippGetString(colors, i, nullptr) : nullptr;
            // Levels and colours are paired by index: levels 40 and 70 with colours "#00FFFF" and
            // "#000000" select the 70. A single marker is taken whatever its colour; among
            // several, one without a colour is skipped.
            if (ippGetCount(levels) > 1 && (!color || strcasecmp(color, "#000000") != 0))
                continue;
            if (auto known = level_percent(ippGetInteger(levels, i), 100))
                return *known;
        }
        return vlprinter::level_none;
    }

    // The paper trays of printer-input-tray that the reply can show: those with a
    // capacity and a known level, the manual feed left out, in the printer's
    // order, with their paper sizes.
    std::vector<vlprinter::Cassette> trays(ipp_t* response)
    {
        std::vector<vlprinter::Cassette> out;
        for (const std::string& text : octet_strings(response, "printer-input-tray")) {
            Entry tray(text);
            if (tray.text("type") == "sheetFeedManual")
                continue;
            // A tray without a known level is left out, so the trays after it move up in the list.
            // Missing dimensions do not drop a tray; they are passed on as 0.
            if (auto level = level_percent(tray.number("level", -2), tray.number("maxcapacity", -2))) {
                vlprinter::Cassette cassette;
                cassette.level = *level;
                cassette.size_code = paper_size_code(tray.number("mediafeed", 0), tray.number("mediaxfeed", 0));
                out.push_back(cassette);
            }
        }
        return out;
    }

} // namespace

std::span<const ReasonRule> reason_rules() { return rules; }

std::span<const char* const> status_attributes() { return status_names; }

std::span<const char* const> identity_attributes() { return identity_names; }

std::optional<vlprinter::Conditions> conditions_from(ipp_t* response, std::string_view job_host)
{
    ipp_attribute_t* state = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
    // A printer-state of another type or with more than one value counts as missing too;
    // IppPrinter::status() turns the nullopt into LK_ERR_IO.
    if (!state || ippGetCount(state) != 1)
        return std::nullopt;
    int printer_state = ippGetInteger(state, 0);

    vlprinter::Conditions c;
    // These two are only noted in the loop, as their effect depends on what comes later: the other
    // reasons and the printer state for off line, the placed cassettes for paper out.
    bool offline_reason = false;
    bool paper_out = false;
    ipp_attribute_t* reasons = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_ZERO);
    for (int i = 0; reasons && i < ippGetCount(reasons); ++i) {
        const char* keyword = ippGetString(reasons, i, nullptr);
        if (!keyword)
            continue;
        std::string_view reason = without_suffix(keyword);
        // A keyword that matches no rule changes nothing.
        for (const ReasonRule& rule : rules) {
            if (rule.keyword != reason)
                continue;
            switch (rule.condition) {
            case Condition::Offline:
                offline_reason = true;
                break;
            case Condition::PaperOut:
                paper_out = true;
                break;
            case Condition::PaperJam:
                c.jam = 1;
                break;
            case Condition::CoverOpen:
                c.cover_open = true;
                break;
            case Condition::TonerLow:
                c.toner_low = true;
                break;
            case Condition::TonerEmpty:
                c.toner_empty = true;
                break;
            }
        }
    }
    c.busy = printer_state == IPP_PSTATE_PROCESSING;
    // A printer stops for a jam, an open cover, no paper or no toner; those
    // say more than "off line", which would hide them in the reply.
    bool stop_explained = c.jam || c.cover_open || paper_out || c.toner_empty;
    // Stopped with "media-jam-error" gives a jam and not off line; stopped with only "toner-low"
    // gives off line, as low toner does not explain a stop. A reason such as "paused" sets off
    // line in either case.
    c.offline = offline_reason || (printer_state == IPP_PSTATE_STOPPED && !stop_explained);

    c.toner_level = toner_level(response);
    c.light_level = vlprinter::level_none;

    std::vector<vlprinter::Cassette> found = trays(response);
    // mark_paper_out() is given only `c`, so the cassettes must be in it first.
    place_cassettes(c, found);
    if (paper_out)
        mark_paper_out(c);

    // An empty job_host counts as this computer and leaves the host unset; "pc7" from elsewhere
    // becomes "\\pc7".
    if (!is_this_computer(job_host))
        c.host = "\\\\" + std::string(job_host);
    return c;
}

std::string device_id_from(ipp_t* response, std::string_view model)
{
    std::string id = text_of(response, "printer-device-id");
    if (id.empty())
        id = device_id_from_make_and_model(text_of(response, "printer-make-and-model"));
    // An empty ID is returned as it is, so `model` alone never makes up an ID for a printer that
    // gave none.
    return id.empty() ? id : with_model(id, model);
}

bool is_this_computer(std::string_view host)
{
    if (host.empty() || host == "localhost" || host == "::1" || host == "[::1]")
        return true;
    in_addr address {};
    std::string text(host);
    if (::inet_pton(AF_INET, text.c_str(), &address) == 1)
        return (ntohl(address.s_addr) >> 24) == 127;
    // A truncated name may come without a terminator; the zeroed buffer and the size less one keep
    // one in place.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return false;
    std::string_view own(name);
    // Lengths are compared first because strncasecmp looks at only a.size() characters, and "pc"
    // would otherwise match "pc2".
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
    };
    // "pc" and "pc.example.org" are the same computer.
    auto short_name = [](std::string_view n) { return n.substr(0, n.find('.')); };
    return same(host, own) || same(short_name(host), short_name(own));
}

} // namespace lkapi::ipp
