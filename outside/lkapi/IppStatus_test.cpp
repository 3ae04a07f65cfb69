// The IPP-to-reply mapping: printer attributes as libcups holds them, the
// status code the reply they become decodes to, the levels and the device ID.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "IppStatus.h"

namespace {

using lkapi::ipp::conditions_from;
using lkapi::ipp::device_id_from;

// A Get-Printer-Attributes response built the way libcups decodes one.
class Response {
public:
    // By default this is an idle printer with nothing to report. State 0 leaves printer-state out
    // altogether, which is how a test gets a response without a state.
    explicit Response(int state = IPP_PSTATE_IDLE, std::initializer_list<const char*> reasons = {})
        : m_ipp(ippNew())
    {
        if (state)
            ippAddInteger(m_ipp, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", state);
        std::vector<const char*> list(reasons);
        // printer-state-reasons is written even when the caller gives no reasons: an idle printer
        // then reports the IPP keyword "none", so the list handed to libcups has at least one
        // value.
        if (list.empty())
            list.push_back("none");
        ippAddStrings(
            m_ipp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", int(list.size()), nullptr, list.data());
    }
    // The response owns m_ipp and deletes it once. Copying is disabled because two copies would
    // delete the same message.
    ~Response() { ippDelete(m_ipp); }
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    // Adds one attribute holding all the values, as a printer with several supplies or trays sends
    // it. An empty list adds no attribute. Returns the response so that calls can be chained.
    Response& octets(const char* name, std::initializer_list<std::string> values)
    {
        ipp_attribute_t* attribute = nullptr;
        for (const std::string& value : values) {
            // The first value creates the attribute. Each later one is set at index ippGetCount(),
            // one past the last, which appends it: the second value goes to index 1. The attribute
            // is passed by address because libcups may move it when it grows, so the pointer must
            // be the updated one on the next pass.
            if (!attribute)
                attribute = ippAddOctetString(m_ipp, IPP_TAG_PRINTER, name, value.data(), int(value.size()));
            else
                ippSetOctetString(m_ipp, &attribute, ippGetCount(attribute), value.data(), int(value.size()));
        }
        return *this;
    }
    Response& text(const char* name, const char* value)
    {
        ippAddString(m_ipp, IPP_TAG_PRINTER, IPP_TAG_TEXT, name, nullptr, value);
        return *this;
    }
    // The message stays owned by the response. Tests use the pointer to read it and also to add
    // attribute kinds that octets() and text() don't cover, such as the integers of marker-levels.
    ipp_t* get() const { return m_ipp; }

private:
    ipp_t* m_ipp;
};

// Runs the whole path: attributes to conditions, conditions to reply bytes, reply bytes back to a
// status code.
uint16_t code_of(const Response& response, std::string_view job_host = {})
{
    auto conditions = conditions_from(response.get(), job_host);
    // EXPECT, not ASSERT, because ASSERT can only return from a void function. When there are no
    // conditions the 0 returned below matches no code in the table, so the row fails as well.
    EXPECT_TRUE(conditions.has_value());
    return conditions ? vlprinter::status_code_of(vlprinter::build_reply(*conditions)) : 0;
}

TEST(IppStatus, StateAndReasonsGiveTheSimulatorsCodes)
{
    struct Case {
        int state;
        std::initializer_list<const char*> reasons;
        uint16_t code;
    } cases[] = {
        { IPP_PSTATE_IDLE, {}, 1000 },
        { IPP_PSTATE_PROCESSING, {}, 1001 },
        // Stopped or paused is off line (6000), never the memory overflow (4000).
        { IPP_PSTATE_STOPPED, {}, 6000 },
        { IPP_PSTATE_IDLE, { "offline-report" }, 6000 },
        { IPP_PSTATE_IDLE, { "shutdown" }, 6000 },
        { IPP_PSTATE_STOPPED, { "paused" }, 6000 },
        { IPP_PSTATE_PROCESSING, { "moving-to-paused" }, 6000 },
        { IPP_PSTATE_IDLE, { "toner-low-report" }, 2010 },
        { IPP_PSTATE_IDLE, { "marker-supply-low-warning" }, 2010 },
        { IPP_PSTATE_IDLE, { "toner-empty-error" }, 2020 },
        { IPP_PSTATE_IDLE, { "marker-supply-empty" }, 2020 },
        { IPP_PSTATE_IDLE, { "media-empty-report" }, 3010 },
        { IPP_PSTATE_PROCESSING, { "media-needed-error" }, 3010 },
        { IPP_PSTATE_IDLE, { "media-jam-warning" }, 4030 },
        { IPP_PSTATE_IDLE, { "cover-open-warning" }, 3020 },
        { IPP_PSTATE_IDLE, { "door-open-error" }, 3020 },
        { IPP_PSTATE_IDLE, { "interlock-open" }, 3020 },
        // A printer stopped by a jam or an open cover says so, not "off line".
        { IPP_PSTATE_STOPPED, { "media-jam-error" }, 4030 },
        { IPP_PSTATE_STOPPED, { "cover-open-error" }, 3020 },
        { IPP_PSTATE_STOPPED, { "media-empty-error" }, 3010 },
        { IPP_PSTATE_STOPPED, { "toner-low-report" }, 6000 },
        // The decoding's own order when several hold: the jam before toner low.
        { IPP_PSTATE_IDLE, { "toner-low-report", "media-jam-warning" }, 4030 },
        // Unlisted reasons and near-misses change nothing.
        { IPP_PSTATE_IDLE, { "developer-low-report", "spool-area-full" }, 1000 },
        { IPP_PSTATE_IDLE, { "media-jammed" }, 1000 },
        { IPP_PSTATE_IDLE, { "-report" }, 1000 },
    };
    for (const Case& c : cases) {
        Response response(c.state, c.reasons);
        // Joined only to name the failing row in the message.
        std::string reasons;
        for (const char* r : c.reasons)
            reasons += std::string(r) + " ";
        EXPECT_EQ(code_of(response), c.code) << "state " << c.state << ", reasons " << reasons;
    }
}

// The state is what makes a status. The jam reason alone gives none, though with an idle state a
// jam reason decodes to 4030.
TEST(IppStatus, NoStateIsNoStatus)
{
    Response response(0, { "media-jam-error" });
    EXPECT_FALSE(conditions_from(response.get(), {}).has_value());
}

// The level is a percentage of maxcapacity, so 100 of 400 gives 25. Waste toner and cyan come
// first in their rows to show that the black toner is picked by its type and colour, not by its
// position. A negative level, a supply that is not toner and no supplies at all each give
// level_none.
TEST(IppStatus, TonerLevelIsTheBlackSupplys)
{
    struct Case {
        std::initializer_list<std::string> supplies;
        uint8_t level;
    } cases[] = {
        { { "index=1;class=receptacleThatIsFilled;type=wasteToner;unit=percent;maxcapacity=100;level=25;colorantname="
            "unknown;",
              "index=2;class=supplyThatIsConsumed;type=toner;unit=percent;maxcapacity=100;level=75;colorantname="
              "black;" },
            75 },
        { { "type=toner;maxcapacity=100;level=40;colorantname=cyan;",
              "type=toner;maxcapacity=400;level=100;colorantname=black;" },
            25 },
        { { "type=toner;maxcapacity=100;level=-2;colorantname=black;" }, vlprinter::level_none },
        { { "type=opc;maxcapacity=100;level=50;" }, vlprinter::level_none },
        { {}, vlprinter::level_none },
    };
    for (const Case& c : cases) {
        Response response;
        if (c.supplies.size())
            response.octets("printer-supply", c.supplies);
        auto conditions = conditions_from(response.get(), {});
        // ASSERT leaves the test here, before the empty optional would be dereferenced below.
        ASSERT_TRUE(conditions);
        EXPECT_EQ(vlprinter::build_reply(*conditions)[vlprinter::reply::toner_level], c.level) << *c.supplies.begin();
    }

    // Printers without printer-supply give marker-levels.
    Response markers;
    // Levels and colours pair up by index: 30 belongs to #00FFFF and 60 to #000000, so black's
    // level is 60.
    int levels[] = { 30, 60 };
    ippAddIntegers(markers.get(), IPP_TAG_PRINTER, IPP_TAG_INTEGER, "marker-levels", 2, levels);
    const char* colors[] = { "#00FFFF", "#000000" };
    ippAddStrings(markers.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "marker-colors", 2, nullptr, colors);
    auto conditions = conditions_from(markers.get(), {});
    ASSERT_TRUE(conditions);
    EXPECT_EQ(conditions->toner_level, 60);
}

TEST(IppStatus, TraysAreTheCassettes)
{
    // Feeds are in hundredths of a millimetre: 29700 by 21000 is 297 by 210 mm, A4. The "auto"
    // entry has the same type as "main" but no size or capacity, and neither it nor the manual
    // feed counts as a cassette.
    const std::string trays[] = {
        "type=sheetFeedAutoRemovableTray;mediafeed=0;mediaxfeed=0;maxcapacity=-2;level=-2;status=0;name=auto",
        "type=sheetFeedAutoRemovableTray;mediafeed=29700;mediaxfeed=21000;maxcapacity=250;level=125;status=0;name="
        "main;",
        "type=sheetFeedManual;maxcapacity=1;level=-2;status=0;name=manual",
        "type=sheetFeedAutoNonRemovableTray;mediafeed=24130;mediaxfeed=10477;maxcapacity=25;level=0;status=0;name=by-"
        "pass-tray;",
    };
    Response loaded(IPP_PSTATE_IDLE, {});
    loaded.octets("printer-input-tray", { trays[0], trays[1], trays[2] });
    auto reply = vlprinter::build_reply(*conditions_from(loaded.get(), {}));
    // 125 sheets of 250 is 50 percent.
    EXPECT_EQ(reply[vlprinter::reply::cassette_level], 50);
    EXPECT_EQ(reply[vlprinter::reply::cassette_level + 1], 0xFF) << "one tray: cassette 2 is absent";
    EXPECT_EQ(reply[vlprinter::reply::coded], 14) << "A4";
    EXPECT_EQ(reply[vlprinter::reply::coded + 1], 0xFF);
    EXPECT_EQ(vlprinter::status_code_of(reply), 1000);

    // media-empty names no tray; the one whose level is 0 is the empty one.
    Response empty(IPP_PSTATE_IDLE, { "media-empty-report" });
    // With "auto" and "manual" left out, "main" becomes cassette 0 and "by-pass-tray" cassette 1.
    // Only the latter has level 0, so it alone is marked empty.
    empty.octets("printer-input-tray", { trays[0], trays[1], trays[2], trays[3] });
    auto conditions = conditions_from(empty.get(), {});
    ASSERT_TRUE(conditions);
    EXPECT_FALSE(conditions->cassettes[0].empty);
    EXPECT_TRUE(conditions->cassettes[1].empty);
    EXPECT_EQ(conditions->cassettes[1].size_code, 81) << "a Com-10 envelope";
    EXPECT_EQ(vlprinter::status_code_of(vlprinter::build_reply(*conditions)), 3010);

    // A size the reply has no code for, or no paper at all, is an unknown size.
    Response odd;
    // 300 by 200 mm is close to A4 but must not be taken for it. The unknown size 0xFE differs
    // from the 0xFF of an absent cassette.
    odd.octets("printer-input-tray",
        { "type=sheetFeedAutoRemovableTray;mediafeed=30000;mediaxfeed=20000;maxcapacity=100;level=10;" });
    conditions = conditions_from(odd.get(), {});
    ASSERT_TRUE(conditions);
    EXPECT_EQ(conditions->cassettes[0].size_code, 0xFE);

    // Without trays the first cassette is the empty one.
    Response no_trays(IPP_PSTATE_IDLE, { "media-empty-report" });
    conditions = conditions_from(no_trays.get(), {});
    ASSERT_TRUE(conditions);
    EXPECT_TRUE(conditions->cassettes[0].present && conditions->cassettes[0].empty);
    EXPECT_FALSE(conditions->cassettes[1].present);
}

// A job from this computer, given by a loopback name or address or by no host at all, leaves the
// host empty. Another computer's name gets two leading backslashes, written as four in the
// literal.
TEST(IppStatus, AJobOfAnotherComputerCarriesItsName)
{
    Response response(IPP_PSTATE_PROCESSING, {});
    for (const char* own : { "", "localhost", "127.0.0.1", "::1" }) {
        auto conditions = conditions_from(response.get(), own);
        ASSERT_TRUE(conditions);
        EXPECT_EQ(conditions->host, "") << own;
    }
    auto conditions = conditions_from(response.get(), "otherpc.example.org");
    ASSERT_TRUE(conditions);
    EXPECT_EQ(conditions->host, "\\\\otherpc.example.org");
}

// A given model replaces the value of MDL in place. A MODEL key is dropped instead and MDL added
// at the end. Without a device ID one is made from make and model, split at the first space:
// "Example Printer 9" gives MFG "Example" and MDL "Printer 9". With neither the result is empty.
TEST(IppStatus, DeviceId)
{
    struct Case {
        const char* device_id; // null: none
        const char* make_and_model;
        const char* model;
        const char* expected;
    } cases[] = {
        { "MFG:VALTO;MDL:TN-500;;", nullptr, "", "MFG:VALTO;MDL:TN-500;;" },
        { "MFG:Example;MDL:Printer;CMD:PWG;", nullptr, "TN-500", "MFG:Example;MDL:TN-500;CMD:PWG;" },
        { "MFG:Example;MODEL:Printer;CMD:PWG;", nullptr, "TN-500", "MFG:Example;CMD:PWG;MDL:TN-500;" },
        { nullptr, "Example Printer 9", "", "MFG:Example;MDL:Printer 9;" },
        { nullptr, "Example Printer 9", "TN-500", "MFG:Example;MDL:TN-500;" },
        { nullptr, nullptr, "", "" },
    };
    for (const Case& c : cases) {
        Response response;
        // A null leaves the attribute out of the response rather than adding an empty one.
        if (c.device_id)
            response.text("printer-device-id", c.device_id);
        if (c.make_and_model)
            response.text("printer-make-and-model", c.make_and_model);
        EXPECT_EQ(device_id_from(response.get(), c.model), c.expected) << (c.device_id ? c.device_id : "-");
    }
}

} // namespace
