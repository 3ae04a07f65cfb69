// An SNMP printer's objects, as net-snmp hands them over, mapped to the
// reply's conditions; and snmp:// URIs.
#include "SnmpStatus.h"

#include <net-snmp/net-snmp-includes.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using lkapi::snmp::Oid;
using vlprinter::Conditions;

// The last sub-identifier of these host-resources names is the row, 1, the printer's device index
// that the status code looks under. Under another row they would name a different device's
// objects.
const Oid device_status = { 1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 5, 1 };
const Oid device_descr = { 1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1 };
const Oid printer_status = { 1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 1, 1 };
const Oid error_state = { 1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 2, 1 };
const Oid ppm_device_id = { 1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1 };

// A cell of a Printer MIB column of the printer (hrDeviceIndex 1): group,
// table entry path, column, row.
Oid cell(std::initializer_list<oid> column, oid row)
{
    // Builds prefix, column path, device index, row, the shape is_row_of accepts. For example,
    // cover(2) gives 1.3.6.1.2.1.43.6.1.1.3.1.2.
    Oid name = { 1, 3, 6, 1, 2, 1, 43 };
    name.insert(name.end(), column);
    // The device index must go in before the row. Swapped, row 1 would still look right, but row 2
    // would end in 2.1 and belong to another device.
    name.push_back(1);
    name.push_back(row);
    return name;
}
Oid cover(oid row) { return cell({ 6, 1, 1, 3 }, row); }
// Columns used below: 3 is the colorant index, 4 the class, 5 the type, 8 the maximum capacity and
// 9 the current level.
Oid supply(oid column, oid row) { return cell({ 11, 1, 1, column }, row); }
Oid colorant(oid row) { return cell({ 12, 1, 1, 4 }, row); }
// Columns used below: 2 is the input type, 3 the unit of the dimensions, 4 and 5 the declared size
// along and across the feed, 6 and 7 the chosen size, 9 the maximum capacity and 10 the current
// level.
Oid input(oid column, oid row) { return cell({ 8, 2, 1, column }, row); }

// A response's variable bindings, built as net-snmp builds them.
class Bindings {
public:
    // Has to be spelled out, because declaring the copy constructor below suppresses the implicit
    // default one.
    Bindings() = default;
    // The object owns a raw list, so a copy would share its nodes and both destructors would free
    // them.
    Bindings(const Bindings&) = delete;
    ~Bindings() { snmp_free_varbind(m_list); }

    // Appends a binding and returns the object for chaining. Nothing is replaced: adding a name
    // again leaves two bindings in order. Cases that start from idle() or trays() and then set an
    // object again rely on conditions_from letting the later binding count.
    Bindings& integer(const Oid& name, long value)
    {
        // net-snmp copies the name and the value into the new binding, so pointing at the
        // parameter is fine. The size tells it that the integer is a long.
        snmp_varlist_add_variable(&m_list, name.data(), name.size(), ASN_INTEGER, &value, sizeof value);
        return *this;
    }
    Bindings& octets(const Oid& name, std::string value)
    {
        // The length is passed separately, so zero bytes inside the value survive. Error states
        // such as "\x40\0" depend on this.
        snmp_varlist_add_variable(&m_list, name.data(), name.size(), ASN_OCTET_STR, value.data(), value.size());
        return *this;
    }
    Bindings& missing(const Oid& name)
    {
        // A binding with an exception type and no value, which is how an SNMPv2c agent answers a
        // GET for an instance it lacks. The name is in the list, but there is nothing to read.
        snmp_varlist_add_variable(&m_list, name.data(), name.size(), SNMP_NOSUCHINSTANCE, nullptr, 0);
        return *this;
    }
    // An idle, running printer that reports no error.
    Bindings& idle()
    {
        // Device status 2 is running and printer status 3 is idle. The explicit length 2 keeps
        // both zero octets; built from the bare literal, the string would end at the first zero
        // and be empty.
        return integer(device_status, 2).integer(printer_status, 3).octets(error_state, std::string("\0\0", 2));
    }
    // Two trays, A4 and Letter, half full, in micrometres.
    Bindings& trays()
    {
        for (oid row : { 1, 2 }) {
            // Type 3 is a removable automatic-feed tray and unit 4 is micrometres. A level of 125
            // out of 250 gives the 50 percent the cassette cases expect.
            integer(input(2, row), 3).integer(input(3, row), 4).integer(input(9, row), 250).integer(input(10, row), 125);
            // Length along the feed first, then width. Letter is 11 by 8.5 inches, and at 25400
            // micrometres to the inch that is 279400 by 215900.
            integer(input(4, row), row == 1 ? 297000 : 279400).integer(input(5, row), row == 1 ? 210000 : 215900);
        }
        return *this;
    }

    // Lends the list without giving it away: it stays valid while this object lives, and is null
    // when nothing was added.
    const netsnmp_variable_list* list() const { return m_list; }

private:
    // Must start as null, since snmp_varlist_add_variable takes a null head to mean an empty list
    // and stores the first binding there.
    netsnmp_variable_list* m_list = nullptr;
};

// The status code the simulator's builder gives for a set of conditions.
uint16_t code_of(const Conditions& c) { return vlprinter::status_code_of(vlprinter::build_reply(c)); }
// Applies `set` to default Conditions and runs them through the same builder as the code under
// test. Expected codes therefore need no literal numbers here and follow the builder if it
// changes.
uint16_t code_with(std::function<void(Conditions&)> set)
{
    Conditions c;
    set(c);
    return code_of(c);
}

TEST(SnmpStatus, EachStateGivesTheSimulatorsStatusCode)
{
    // Error states are written as raw octets, high bit first: "\x40\0" reads as 0x4000, bit 1, no
    // paper, while "\0\x04" is 0x0004, bit 13, input tray empty. A lone "\x04" fills the high
    // byte, giving 0x0400, bit 5, jammed. Device status 5 (down) shows as offline just when no
    // more specific cause is reported.
    struct Case {
        const char* what;
        std::function<void(Bindings&)> printer;
        std::function<void(Conditions&)> simulator;
    } cases[] = {
        { "idle", [](Bindings& b) { b.idle(); }, [](Conditions&) {} },
        { "noPaper", [](Bindings& b) { b.idle().octets(error_state, std::string("\x40\0", 2)); },
            [](Conditions& c) { c.cassettes[0].empty = true; } },
        { "inputTrayEmpty", [](Bindings& b) { b.idle().octets(error_state, std::string("\0\x04", 2)); },
            [](Conditions& c) { c.cassettes[0].empty = true; } },
        { "lowToner", [](Bindings& b) { b.idle().octets(error_state, std::string("\x20\0", 2)); },
            [](Conditions& c) { c.toner_low = true; } },
        { "noToner", [](Bindings& b) { b.idle().octets(error_state, std::string("\x10\0", 2)); },
            [](Conditions& c) { c.toner_empty = true; } },
        { "doorOpen", [](Bindings& b) { b.idle().octets(error_state, std::string("\x08\0", 2)); },
            [](Conditions& c) { c.cover_open = true; } },
        { "jammed", [](Bindings& b) { b.idle().octets(error_state, std::string("\x04\0", 2)); },
            [](Conditions& c) { c.jam = 1; } },
        { "offline", [](Bindings& b) { b.idle().octets(error_state, std::string("\x02\0", 2)); },
            [](Conditions& c) { c.offline = true; } },
        { "serviceRequested", [](Bindings& b) { b.idle().octets(error_state, std::string("\x01\0", 2)); },
            [](Conditions& c) { c.service_call = 1; } },
        { "one octet: the high byte (jammed, not inputTrayEmpty)",
            [](Bindings& b) { b.idle().octets(error_state, std::string("\x04", 1)); }, [](Conditions& c) { c.jam = 1; } },
        { "printing", [](Bindings& b) { b.idle().integer(printer_status, 4); }, [](Conditions& c) { c.busy = true; } },
        { "warmup", [](Bindings& b) { b.idle().integer(printer_status, 5); }, [](Conditions& c) { c.busy = true; } },
        { "down without a reason", [](Bindings& b) { b.idle().integer(device_status, 5); },
            [](Conditions& c) { c.offline = true; } },
        { "down for a jam: the jam shows",
            [](Bindings& b) { b.idle().integer(device_status, 5).octets(error_state, std::string("\x04\0", 2)); },
            [](Conditions& c) { c.jam = 1; } },
        { "down with a cover open: the cover shows", [](Bindings& b) { b.idle().integer(device_status, 5).integer(cover(1), 3); },
            [](Conditions& c) { c.cover_open = true; } },
        { "prtCoverStatus coverOpen", [](Bindings& b) { b.idle().integer(cover(1), 4).integer(cover(2), 3); },
            [](Conditions& c) { c.cover_open = true; } },
        { "prtCoverStatus interlockOpen", [](Bindings& b) { b.idle().integer(cover(1), 5); },
            [](Conditions& c) { c.cover_open = true; } },
        { "prtCoverStatus closed", [](Bindings& b) { b.idle().integer(cover(1), 4); }, [](Conditions&) {} },
        { "an error state of the wrong type counts for nothing",
            [](Bindings& b) { b.integer(device_status, 2).integer(printer_status, 3).integer(error_state, 0x4000); },
            [](Conditions&) {} },
        { "only the error state", [](Bindings& b) { b.octets(error_state, std::string("\x08\0", 2)); },
            [](Conditions& c) { c.cover_open = true; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bindings printer;
        c.printer(printer);
        auto conditions = lkapi::snmp::conditions_from(printer.list());
        // A failed ASSERT leaves the whole test, so later cases don't run; it is needed because
        // the next line dereferences the optional.
        ASSERT_TRUE(conditions);
        // Compares status codes alone, so differences in toner level or cassettes that don't alter
        // the code go unnoticed here; the tests below check those fields.
        EXPECT_EQ(code_of(*conditions), code_with(c.simulator));
    }
}

TEST(SnmpStatus, WithoutAStateObjectThereIsNoStatus)
{
    Bindings none;
    EXPECT_FALSE(lkapi::snmp::conditions_from(none.list()));
    Bindings absent;
    // The supply level is valid, but it can't stand in for a state object: a printer that reports
    // supplies alone still has no status.
    absent.missing(device_status).missing(printer_status).missing(error_state).integer(supply(9, 1), 50);
    EXPECT_FALSE(lkapi::snmp::conditions_from(absent.list()));
    Bindings wrong_types;
    wrong_types.octets(device_status, "2").octets(printer_status, "3").integer(error_state, 0);
    EXPECT_FALSE(lkapi::snmp::conditions_from(wrong_types.list())) << "no object of its type is no object";
}

TEST(SnmpStatus, TonerLevelOfTheBlackTonerNeverMadeUp)
{
    // Supply type 3 is toner, 21 a toner cartridge and 9 a drum. The level is a share of the
    // capacity, so 600 of 2000 gives 30. Negative values are special codes, not amounts: -3 means
    // some remains and shows as 50, while -2 means unknown and gives level_none.
    struct Case {
        const char* what;
        std::function<void(Bindings&)> supplies;
        uint8_t level;
    } cases[] = {
        { "no supplies table", [](Bindings&) {}, vlprinter::level_none },
        { "percent of its capacity, whatever the unit",
            [](Bindings& b) { b.integer(supply(5, 1), 3).integer(supply(8, 1), 2000).integer(supply(9, 1), 600); }, 30 },
        { "a toner cartridge",
            [](Bindings& b) { b.integer(supply(5, 1), 21).integer(supply(8, 1), 100).integer(supply(9, 1), 45); }, 45 },
        { "some remains (-3): the documented stand-in",
            [](Bindings& b) { b.integer(supply(5, 1), 3).integer(supply(8, 1), 100).integer(supply(9, 1), -3); }, 50 },
        { "unknown level (-2)",
            [](Bindings& b) { b.integer(supply(5, 1), 3).integer(supply(8, 1), 100).integer(supply(9, 1), -2); },
            vlprinter::level_none },
        { "unknown capacity (-2)",
            [](Bindings& b) { b.integer(supply(5, 1), 3).integer(supply(8, 1), -2).integer(supply(9, 1), 40); },
            vlprinter::level_none },
        { "no level object", [](Bindings& b) { b.integer(supply(5, 1), 3).integer(supply(8, 1), 100); },
            vlprinter::level_none },
        { "a waste toner receptacle (class 4) is not the toner",
            [](Bindings& b) {
                b.integer(supply(4, 1), 4).integer(supply(5, 1), 3).integer(supply(8, 1), 100).integer(supply(9, 1), 90);
            },
            vlprinter::level_none },
        { "the toner beside the waste toner",
            [](Bindings& b) {
                // The waste receptacle comes first and is fuller, so picking the first row or the
                // highest level would give 90 instead of 20.
                b.integer(supply(4, 1), 4).integer(supply(5, 1), 3).integer(supply(8, 1), 100).integer(supply(9, 1), 90);
                b.integer(supply(4, 2), 3).integer(supply(5, 2), 3).integer(supply(8, 2), 100).integer(supply(9, 2), 20);
            },
            20 },
        { "the black one of four named colorants",
            [](Bindings& b) {
                const char* names[] = { "cyan", "magenta", "black", "yellow" };
                for (oid row = 1; row <= 4; ++row) {
                    // Column 3 links a supply to its row in the colorant table. Black is names[2],
                    // so it sits in row 3 with level 30, and taking the first toner would wrongly
                    // give 10.
                    b.integer(supply(3, row), long(row)).integer(supply(5, row), 3).integer(supply(8, row), 100);
                    b.integer(supply(9, row), long(row) * 10).octets(colorant(row), names[row - 1]);
                }
            },
            30 },
        { "a drum is no toner",
            [](Bindings& b) { b.integer(supply(5, 1), 9).integer(supply(8, 1), 100).integer(supply(9, 1), 70); },
            vlprinter::level_none },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bindings printer;
        // Without a state object conditions_from returns nullopt, so the supplies need an idle
        // printer beneath them.
        printer.idle();
        c.supplies(printer);
        auto conditions = lkapi::snmp::conditions_from(printer.list());
        ASSERT_TRUE(conditions);
        EXPECT_EQ(int(conditions->toner_level), int(c.level));
    }
}

TEST(SnmpStatus, CassettesFromTheInputTable)
{
    // What a cassette should look like. Level and size are placeholders when `present` is false,
    // as the loop below skips them then.
    struct Tray {
        bool present;
        uint8_t level;
        uint8_t size;
        bool empty = false;
    };
    // Size code 14 stands for A4, 30 for Letter and 0xFE for an unknown size. In the last case no
    // tray is reported, yet cassette 1 is expected to be present and empty, at level 80 with size
    // 13.
    struct Case {
        const char* what;
        std::function<void(Bindings&)> inputs;
        Tray first, second;
    } cases[] = {
        { "no input table: no cassette", [](Bindings&) {}, { false, 0, 0 }, { false, 0, 0 } },
        { "A4 and Letter in micrometres", [](Bindings& b) { b.trays(); }, { true, 50, 14 }, { true, 50, 30 } },
        { "the manual feed is left out",
            [](Bindings& b) {
                // Type 5 is a manual feed. Row 2 becomes cassette 1 with 100 of 500, 20 percent,
                // so cassettes are numbered by the trays kept and not by table row.
                b.integer(input(2, 1), 5).integer(input(9, 1), 50).integer(input(10, 1), 50);
                b.integer(input(2, 2), 3).integer(input(3, 2), 4).integer(input(9, 2), 500).integer(input(10, 2), 100);
                b.integer(input(4, 2), 297000).integer(input(5, 2), 210000);
            },
            { true, 20, 14 }, { false, 0, 0 } },
        { "ten-thousandths of an inch, the chosen size before the declared",
            [](Bindings& b) {
                // Unit 3 is ten-thousandths of an inch, so 110000 by 85000 is 11 by 8.5 inches.
                // Both sizes are present, and code 30 proves that the chosen one wins.
                b.integer(input(2, 1), 3).integer(input(3, 1), 3).integer(input(9, 1), 100).integer(input(10, 1), 100);
                b.integer(input(4, 1), 117000).integer(input(5, 1), 82700); // A4 declared
                b.integer(input(6, 1), 110000).integer(input(7, 1), 85000); // Letter chosen
            },
            { true, 100, 30 }, { false, 0, 0 } },
        { "an unknown unit: an unknown size",
            [](Bindings& b) {
                // Unit 99 makes the dimensions unreadable, but the level needs no unit: 30 of 100
                // still gives 30.
                b.integer(input(2, 1), 3).integer(input(3, 1), 99).integer(input(9, 1), 100).integer(input(10, 1), 30);
                b.integer(input(4, 1), 297000).integer(input(5, 1), 210000);
            },
            { true, 30, 0xFE }, { false, 0, 0 } },
        { "some paper (-3) shows the stand-in, unknown (-2) no tray",
            [](Bindings& b) {
                b.trays().integer(input(10, 1), -3).integer(input(10, 2), -2);
            },
            { true, 50, 14 }, { false, 0, 0 } },
        { "out of paper empties the tray at 0",
            [](Bindings& b) { b.trays().integer(input(10, 2), 0).octets(error_state, std::string("\x40\0", 2)); },
            { true, 50, 14 }, { true, 0, 30, true } },
        { "out of paper without a tray at 0 empties cassette 1",
            [](Bindings& b) { b.octets(error_state, std::string("\0\x04", 2)); }, { true, 80, 13, true },
            { false, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bindings printer;
        printer.idle();
        c.inputs(printer);
        auto conditions = lkapi::snmp::conditions_from(printer.list());
        ASSERT_TRUE(conditions);
        const Tray* expected[] = { &c.first, &c.second };
        for (int i = 0; i < 2; ++i) {
            const vlprinter::Cassette& got = conditions->cassettes[i];
            EXPECT_EQ(got.present, expected[i]->present) << "cassette " << i + 1;
            EXPECT_EQ(got.empty, expected[i]->empty) << "cassette " << i + 1;
            // Level and size mean something just for a cassette that is there; a mismatch in
            // presence has already been reported above.
            if (got.present && expected[i]->present) {
                EXPECT_EQ(int(got.level), int(expected[i]->level)) << "cassette " << i + 1;
                EXPECT_EQ(int(got.size_code), int(expected[i]->size)) << "cassette " << i + 1;
            }
        }
    }
}

TEST(SnmpStatus, DeviceId)
{
    Bindings both;
    // With both objects present the IEEE 1284 text wins over the description. An empty model
    // leaves it unchanged, and a given one replaces the MDL value while the other fields stay.
    both.octets(ppm_device_id, "MFG:VALTO;CMD:KORU/PDL;MDL:TN-500;").octets(device_descr, "Other Printer");
    EXPECT_EQ(lkapi::snmp::device_id_from(both.list(), ""), "MFG:VALTO;CMD:KORU/PDL;MDL:TN-500;");
    EXPECT_EQ(lkapi::snmp::device_id_from(both.list(), "TN-900"), "MFG:VALTO;CMD:KORU/PDL;MDL:TN-900;");

    Bindings description;
    // Twelve characters and a trailing zero byte, hence 13. The zero must not reach the device ID,
    // where the first word becomes the manufacturer and the rest the model.
    description.missing(ppm_device_id).octets(device_descr, std::string("VALTO TN-500\0", 13));
    EXPECT_EQ(lkapi::snmp::device_id_from(description.list(), ""), "MFG:VALTO;MDL:TN-500;");
    EXPECT_EQ(lkapi::snmp::device_id_from(description.list(), "TN-900"), "MFG:VALTO;MDL:TN-900;");

    Bindings neither;
    // A description of the wrong type counts as absent. The model passed below replaces one that
    // was found and can't create an ID by itself, so the result is empty.
    neither.missing(ppm_device_id).integer(device_descr, 7);
    EXPECT_EQ(lkapi::snmp::device_id_from(neither.list(), "TN-500"), "");
}

TEST(SnmpStatus, Uris)
{
    // Rejected URIs leave the remaining fields at their defaults, which are never compared.
    // "p%40ss%3Bword" must come out as "p@ss;word", so escapes are decoded after the user part is
    // split at its separators. Ports run from 1 to 65535, and both neighbours, 0 and 65536, are
    // refused.
    struct Case {
        const char* uri;
        bool valid;
        const char* host = "";
        uint16_t port = 161;
        const char* community = "public";
        const char* user = "";
    } cases[] = {
        { "snmp://printer.lan", true, "printer.lan" },
        { "SNMP://printer.lan/", true, "printer.lan" },
        { "snmp://office@127.0.0.1:16161", true, "127.0.0.1", 16161, "office" },
        { "snmp://p%40ss%3Bword@host", true, "host", 161, "p@ss;word" },
        { "snmp://[::1]:1161", true, "::1", 1161 },
        { "snmp://watcher;auth=authpass1;priv=privpass1@host", true, "host", 161, "public", "watcher" },
        { "snmp://watcher;auth=authpass1;auth-protocol=SHA-256@host:10161", true, "host", 10161, "public", "watcher" },
        { "snmp://watcher;auth=short@host", false },
        { "snmp://watcher;auth=authpass1;priv=short@host", false },
        { "snmp://watcher;auth=authpass1;auth-protocol=ROT13@host", false },
        { "snmp://watcher;colour=blue@host", false },
        { "snmp://@host", false },
        { "snmp://host:0", false },
        { "snmp://host:65536", false },
        { "snmp://host:", false },
        { "snmp://host:16x", false },
        { "snmp://", false },
        { "snmp://host/path", false },
        { "snmp://[::1", false },
        { "snmp://p%4@host", false },
        { "ipp://host", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        auto target = lkapi::snmp::parse_target(c.uri);
        ASSERT_EQ(bool(target), c.valid);
        // A rejected URI has no target to look into, and the check above has already confirmed
        // that rejection was expected.
        if (!target)
            continue;
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->port, c.port);
        EXPECT_EQ(target->community, c.community);
        EXPECT_EQ(target->user, c.user);
    }
    // Covers the v3 fields the table lacks. The escaped space is decoded within a passphrase, and
    // with no auth-protocol given the default, SHA, stays.
    auto v3 = lkapi::snmp::parse_target("snmp://watcher;auth=auth%20pass;priv=privpass1@host");
    ASSERT_TRUE(v3);
    EXPECT_EQ(v3->auth_passphrase, "auth pass");
    EXPECT_EQ(v3->priv_passphrase, "privpass1");
    EXPECT_EQ(v3->auth_protocol, "SHA");
}

} // namespace
