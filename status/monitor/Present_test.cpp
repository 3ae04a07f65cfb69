// The display decisions of the status window as tables, with no window.
#include <gtest/gtest.h>

#include "core/CommLibrary.h"
#include "core/ResourceIds.h"
#include "core/StatusCode.h"
#include "monitor/Present.h"
#include "vl/winstyles.h"

using namespace lang_id;

namespace {

using Call = DisplayState::ServiceCall;

// The other inputs keep their defaults: full form, no hold, no debug mode, option part 0.
PresentInput input(int code, int result = 0)
{
    PresentInput in;
    in.result = result;
    in.code = code;
    return in;
}

// One code and what the full form must show for it. The status text is not a column because the
// test computes it from the shown code.
struct Row {
    int code;
    int shown; // the code the display stands for
    int animation;
    int help;
    bool actions;
    unsigned resume_text;
    unsigned continue_text;
    int default_button;
    Call call;
};

TEST(Present, EachCodeShowsItsRow)
{
    // The rows for 0 and 7000 expect the same display; just the cleared flag tells them apart.
    // 3000 and 4000 share the resume button under different texts, and 4010 is the row with a
    // continue text, which also moves the default to IDC_CONTINUE.
    const Row rows[] = {
        { 0, 0, 8, 0, false, 0, 0, IDOK, Call::kClear },
        { 7000, 0, 8, 0, false, 0, 0, IDOK, Call::kClear },
        { 1000, 1000, 1, 0, false, 0, 0, IDOK, Call::kClear },
        { 1020, 1020, 1, 0, false, 0, 0, IDOK, Call::kClear },
        { 1030, 1030, 9, 0, false, 0, 0, IDOK, Call::kClear },
        { 6000, 6000, 1, 0, false, 0, 0, IDOK, Call::kClear },
        { 6010, 6010, 1, 0, false, 0, 0, IDOK, Call::kClear },
        { 6020, 6020, 9, 0, false, 0, 0, IDOK, Call::kClear },
        { 6990, 6990, 9, 0, false, 0, 0, IDOK, Call::kClear },
        { 2010, 2010, 6, 1, false, 0, 0, IDOK, Call::kClear },
        { 2020, 2020, 7, 0, false, 0, 0, IDOK, Call::kClear },
        { 2040, 2040, 10, 0, false, 0, 0, IDOK, Call::kClear },
        { 3000, 3000, 7, 0, true, IDS_PRINT_ANYWAY, 0, IDC_RESUME, Call::kClear },
        { 3010, 3010, 3, 0, false, 0, 0, IDOK, Call::kClear },
        { 3020, 3020, 2, 0, false, 0, 0, IDOK, Call::kClear },
        { 4000, 4000, 9, 0, true, IDS_CONTINUE, 0, IDC_RESUME, Call::kClear },
        { 4010, 4010, 7, 0, true, IDS_PRINT_ANYWAY, IDS_CONTINUE, IDC_CONTINUE, Call::kClear },
        { 4030, 4030, 4, 2, false, 0, 0, IDOK, Call::kClear },
        { 4031, 4031, 4, 2, false, 0, 0, IDOK, Call::kClear },
        { 4032, 4032, 5, 3, false, 0, 0, IDOK, Call::kClear },
        { 5000, 5000, 9, 0, false, 0, 0, IDOK, Call::kWrite },
        { 5020, 5020, 9, 0, false, 0, 0, IDOK, Call::kWriteOption },
        { 5050, 5050, 9, 0, false, 0, 0, IDOK, Call::kRequestBlock },
        { 5070, 5070, 9, 0, false, 0, 0, IDOK, Call::kKeep },
        { 5999, 5999, 9, 0, false, 0, 0, IDOK, Call::kKeep },
        { 6000, 6000, 1, 0, false, 0, 0, IDOK, Call::kClear },
    };
    for (const Row& row : rows) {
        // Names the code in a failure message, since the expectations below are shared by the
        // whole table.
        SCOPED_TRACE(row.code);
        DisplayState d = present(input(row.code));
        EXPECT_EQ(d.code, row.shown);
        EXPECT_EQ(d.animation_state, row.animation);
        EXPECT_EQ(d.help_topic, row.help);
        EXPECT_EQ(d.actions_offered, row.actions);
        EXPECT_EQ(d.resume_text, row.resume_text);
        EXPECT_EQ(d.continue_text, row.continue_text);
        EXPECT_EQ(d.default_button, row.default_button);
        EXPECT_EQ(d.service_call, row.call);
        // Ties the acknowledgement to the code class and not to the kind of text: 5070 and 5999
        // keep the stored text and must still be acknowledged.
        EXPECT_EQ(d.acknowledge_service_call, is_service_call(row.code));
        // A shown code's text number is the code plus 2000, so 3000 expects text 5000. Code 0 is
        // the exception with its own text.
        EXPECT_EQ(d.status_text, row.shown == 0 ? IDS_NO_REPLY : unsigned(row.shown) + 2000);
        EXPECT_EQ(d.status_text_takes_host, row.shown == 6010 || row.shown == 6030);
        // Code 0 arrives as 0 and is not reported as cleared; the flag marks a change made by
        // present().
        EXPECT_EQ(d.displayed_code_cleared, row.code == 7000);
    }
}

TEST(Present, AFailedQueryShowsNoReply)
{
    // Each code would show something of its own after a good query: 3000 buttons, 2020 the hold,
    // 5010 a service call. With result -1 they must all give the display of code 0.
    for (int code : { 0, 3000, 2020, 5010 }) {
        SCOPED_TRACE(code);
        DisplayState d = present(input(code, -1));
        EXPECT_EQ(d.code, 0);
        EXPECT_TRUE(d.displayed_code_cleared);
        EXPECT_EQ(d.animation_state, 8);
        EXPECT_FALSE(d.actions_offered);
        // The row of code 0 decides here, so even 5010 asks for the stored service-call text to be
        // cleared.
        EXPECT_EQ(d.service_call, Call::kClear);
        EXPECT_FALSE(d.hold) << "a failed query never sets the hold";
    }
}

TEST(Present, ServiceCallTextsAndTheirStrings)
{
    // Covers the codes whose text is written at once, with the error number put in front of the
    // loaded text.
    struct {
        int code;
        const char* head;
        unsigned text;
    } const rows[] = {
        { 5060, "C1000 : ", IDS_ENGINE_ERROR },
        { 5040, "C1999-2 : ", IDS_CONTROLLER_ERROR2 },
        { 5030, "C1999-3 : ", IDS_CONTROLLER_ERROR3 },
        { 5010, "C1200 : ", IDS_SCANNER_ERROR },
        { 5000, "C2000 : ", IDS_FUSER_ERROR },
        { 5020, "I0001 : ", IDS_OPTION_ERROR },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        DisplayState d = present(input(row.code));
        EXPECT_STREQ(d.service_call_head, row.head);
        EXPECT_EQ(d.service_call_text, row.text);
    }
    PresentInput in = input(5020);
    // A part number other than 0 shows that the reply byte is really added to the base.
    in.option_part = 3;
    DisplayState d = present(in);
    EXPECT_EQ(d.option_part_text, text_rule::kOptionPartBase + 3);
    EXPECT_EQ(d.option_part_fallback, IDS_UNKNOWN_PART);

    // Debug mode builds the block itself and tells the printer nothing.
    in = input(5050);
    // The same code without debug mode gives kRequestBlock, as the first table checks.
    in.debug = true;
    d = present(in);
    EXPECT_EQ(d.service_call, Call::kSimulateBlock);
    EXPECT_FALSE(d.acknowledge_service_call);
}

TEST(Present, TheCompactHoldKeepsTonerEmptyForLesserCodes)
{
    // Each row gives the form, the remembered hold and the arriving code, then the shown code, the
    // hold kept for the next status and whether the record must be changed to 2020. The first row
    // shows that record_held is set even when the code is already 2020. The last two show that the
    // full form tracks the hold without letting it change the code.
    struct {
        bool compact;
        bool hold;
        int code;
        int shown;
        bool hold_after;
        bool record_held;
    } const rows[] = {
        { true, false, 2020, 2020, true, true },
        { true, true, 1000, 2020, true, true }, // lesser code: still toner empty
        { true, true, 0, 2020, true, true },
        { true, true, 7000, 2020, true, true }, // 7000 is shown as 0, a lesser code
        { true, true, 2010, 2010, false, false }, // 2000 or more clears it
        { true, true, 3000, 3000, false, false },
        { false, true, 1000, 1000, true, false }, // the full form shows what comes
        { false, false, 2020, 2020, true, false },
    };
    for (const auto& row : rows) {
        // Prints the two flags as digits before the code, so the second row reads "11 1000".
        SCOPED_TRACE(::testing::Message() << row.compact << row.hold << " " << row.code);
        PresentInput in = input(row.code);
        in.compact = row.compact;
        in.hold = row.hold;
        DisplayState d = present(in);
        EXPECT_EQ(d.code, row.shown);
        EXPECT_EQ(d.hold, row.hold_after);
        EXPECT_EQ(d.record_held, row.record_held);
        // 7 is the animation of 2020. For a held 1000, whose own animation is 1, this proves that
        // the animation was read again after the code was replaced.
        if (row.record_held) {
            EXPECT_EQ(d.animation_state, 7);
        }
    }
}

TEST(Present, ActionButtonsAndWhatTheyAsk)
{
    // An empty request means the button does nothing for that code. IDC_RESUME appears with three
    // action codes, to check that its command follows the row, and with 1000, which offers no
    // actions.
    struct {
        int button;
        int code;
        std::optional<ActionRequest> request;
    } const rows[] = {
        { IDC_RESUME, 3000, ActionRequest { 1001, C1PrintAnyway } },
        { IDC_RESUME, 4010, ActionRequest { 1001, C1PrintAnyway } },
        { IDC_RESUME, 4000, ActionRequest { 1001, C1Continue } }, { IDC_RESUME, 1000, std::nullopt },
        { IDC_CANCEL_JOB, 3000, ActionRequest { 1000, C1CancelJob } },
        { IDC_CONTINUE, 4010, ActionRequest { 1001, C1Continue } },
        { IDC_KEEP_PRINTING, 2010, std::nullopt }, // sent by the window itself
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.button << " " << row.code);
        std::optional<ActionRequest> got = action_for(row.button, row.code);
        // ASSERT ends the test here when just one side has a value, because the comparison below
        // dereferences both.
        ASSERT_EQ(got.has_value(), row.request.has_value());
        if (got) {
            EXPECT_EQ(got->display_code, row.request->display_code);
            EXPECT_EQ(got->command, row.request->command);
        }
    }
}

TEST(Present, SmallRules)
{
    EXPECT_EQ(displayed_code_for(7000), 0);
    EXPECT_EQ(displayed_code_for(3000), 3000);
    EXPECT_FALSE(is_usable_status_text(false, ""));
    EXPECT_FALSE(is_usable_status_text(true, " "));
    // Two blanks count as a real text; the rule refuses exactly one.
    EXPECT_TRUE(is_usable_status_text(true, "  "));
    EXPECT_EQ(format_with_one_string("In use by %s (100%%)", "HOST"), "In use by HOST (100%)");
    // Covers what must be copied unchanged: the second "%s", the "%d" and the "%" at the very end,
    // where there is no next character to look at.
    EXPECT_EQ(format_with_one_string("%s and %s %d%", "A"), "A and %s %d%") << "only the first %s takes the name";
    EXPECT_EQ(frames_of_state(4).count, 3);
    // Index 2 is the last of the three frames, so a count that did not fit its array would show
    // here.
    EXPECT_EQ(frames_of_state(4).numbers[2], 519);
    // State 10 is a still picture that reuses the first frame of state 9.
    EXPECT_EQ(frames_of_state(10).numbers[0], 529);
    EXPECT_EQ(frames_of_state(12).count, 0) << "no-status keeps the frames";
    // Follows the real path: the animation state of the no-status line must fall outside the
    // table.
    EXPECT_EQ(frames_of_state(present_no_status().animation_state).count, 0) << "no status keeps the last frames";
}

// The detail panel's input: a record with every level present, read from a
// channel that gives levels, for a printer with two cassettes and a light unit.
DetailInput levels(int code = 1000)
{
    DetailInput in;
    uint8_t* r = in.record.bytes;
    in.record.set_status_code(uint16_t(code));
    // The two cassettes get different size codes so that a panel naming them the wrong way round
    // fails.
    r[status_record::coded] = 13;
    r[status_record::coded + 1] = 14;
    // The four levels all differ and lie below 100, so a gauge reading its neighbour's byte is
    // noticed and the cap does not interfere.
    r[status_record::cassette_level] = 40;
    r[status_record::cassette_level + 1] = 70;
    r[status_record::toner_level] = 50;
    r[status_record::light_level] = 30;
    in.status_type = ChannelTypePreferred;
    // In order: up to three further cassettes, a light unit present, near its end at 20 or below.
    // The light level of 30 above therefore gives no warning.
    in.limits = { 3, 1, 20 };
    return in;
}

// Walks through the order of the tests in present_detail(): absent levels, then force or code 0,
// then the channel type. Rows that meet two conditions at once show which one wins.
TEST(PresentDetail, WhenThePanelChanges)
{
    using Mode = DetailPanel::Mode;
    struct {
        int code;
        bool detail_absent;
        bool force;
        uint32_t status_type;
        Mode mode;
    } const rows[] = {
        { 1000, false, false, ChannelTypePreferred, Mode::kShown },
        { 1000, false, false, ChannelType4, Mode::kShown },
        { 1000, true, false, ChannelTypePreferred, Mode::kUnchanged }, // the record has no levels
        { 1000, true, true, ChannelTypePreferred, Mode::kCleared },
        { 1000, false, true, ChannelTypePreferred, Mode::kCleared },
        { 0, false, false, ChannelTypePreferred, Mode::kCleared },
        { 1000, false, false, ChannelTypeTagged, Mode::kUnavailable },
        { 0, false, false, ChannelTypeTagged, Mode::kCleared }, // nothing known comes first
        { 0, true, false, ChannelTypePreferred, Mode::kUnchanged },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.code << " absent " << row.detail_absent << " force " << row.force
                                          << " type " << row.status_type);
        DetailInput in = levels(row.code);
        // The record stores the flag as a byte, and present_detail() treats a value other than 0
        // as absent.
        in.record.bytes[status_record::detail_absent] = row.detail_absent ? 1 : 0;
        in.force = row.force;
        in.status_type = row.status_type;
        DetailPanel panel = present_detail(in);
        EXPECT_EQ(panel.mode, row.mode);
        // The parts must keep their defaults in the other modes, because the mode alone tells the
        // window what to do with them.
        if (row.mode != Mode::kShown) {
            EXPECT_FALSE(panel.cassette1.shown);
            EXPECT_FALSE(panel.keep_printing);
            EXPECT_EQ(panel.light, DetailPanel::Light::kUntouched);
        }
    }
}

TEST(PresentDetail, WhatTheShownPanelHolds)
{
    using Light = DetailPanel::Light;
    // The byte value a record uses for a level that is not there. 254, in the second row, is still
    // a level and is capped to 100.
    constexpr int kAbsent = 255;
    struct Row {
        const char* what;
        // Held as int so the table can use plain numbers; they are narrowed to the record's bytes
        // when the row is applied.
        int cassette1, cassette2, consumable, light; // record levels
        uint8_t consumable_flags;
        // In the order max_caset, max_light, light_near_end.
        DetailLimits limits;
        int code;
        // what the panel shows
        int cassette1_level;
        bool cassette2_shown;
        int cassette2_level;
        bool consumable_shown;
        int consumable_level;
        bool blinks;
        Light light_shown;
        int light_level;
        bool near_end;
        bool keep_printing;
    };
    // The first row is the base and the others change one thing from it, so a failing row points
    // at one rule. The second cassette can be missing for two reasons, no level in the record or
    // none allowed by the profile, and each has its row. 0xFE sets every flag but bit 0. Light
    // levels 20 and 21 lie on either side of the limit.
    const Row rows[] = {
        { "every part", 40, 70, 50, 30, 0, { 3, 1, 20 }, 1000, 40, true, 70, true, 50, false, Light::kShown, 30, false,
            false },
        { "levels over 100 read as 100", 150, 101, 200, 254, 0, { 3, 1, 20 }, 1000, 100, true, 100, true, 100, false,
            Light::kShown, 100, false, false },
        { "no second cassette", 40, kAbsent, 50, 30, 0, { 3, 1, 20 }, 1000, 40, false, 0, true, 50, false,
            Light::kShown, 30, false, false },
        { "the profile allows no second cassette", 40, 70, 50, 30, 0, { 0, 1, 20 }, 1000, 40, false, 0, true, 50,
            false, Light::kShown, 30, false, false },
        { "the warning blinks on bit 0", 40, 70, 50, 30, 0x01, { 3, 1, 20 }, 1000, 40, true, 70, true, 50, true,
            Light::kShown, 30, false, false },
        { "other bits do not blink it", 40, 70, 50, 30, 0xFE, { 3, 1, 20 }, 1000, 40, true, 70, true, 50, false,
            Light::kShown, 30, false, false },
        { "no consumable: nothing blinks", 40, 70, kAbsent, 30, 0x01, { 3, 1, 20 }, 1000, 40, true, 70, false, 0,
            false, Light::kShown, 30, false, false },
        { "no light unit in the record", 40, 70, 50, kAbsent, 0, { 3, 1, 20 }, 1000, 40, true, 70, true, 50, false,
            Light::kHidden, 0, false, false },
        { "no light unit in the profile", 40, 70, 50, 30, 0, { 3, 0, 20 }, 1000, 40, true, 70, true, 50, false,
            Light::kUntouched, 0, false, false },
        { "light at its near end", 40, 70, 50, 20, 0, { 3, 1, 20 }, 1000, 40, true, 70, true, 50, false,
            Light::kShown, 20, true, false },
        { "light just above it", 40, 70, 50, 21, 0, { 3, 1, 20 }, 1000, 40, true, 70, true, 50, false, Light::kShown,
            21, false, false },
        { "toner low offers 382", 40, 70, 50, 30, 0, { 3, 1, 20 }, 2010, 40, true, 70, true, 50, false, Light::kShown,
            30, false, true },
        { "toner empty does not", 40, 70, 50, 30, 0, { 3, 1, 20 }, 2020, 40, true, 70, true, 50, false, Light::kShown,
            30, false, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DetailInput in = levels(row.code);
        uint8_t* r = in.record.bytes;
        // Replaces the levels set by levels(), while the size codes 13 and 14 stay as they were.
        r[status_record::cassette_level] = uint8_t(row.cassette1);
        r[status_record::cassette_level + 1] = uint8_t(row.cassette2);
        r[status_record::toner_level] = uint8_t(row.consumable);
        r[status_record::light_level] = uint8_t(row.light);
        in.consumable_flags = row.consumable_flags;
        in.limits = row.limits;
        DetailPanel panel = present_detail(in);
        // Stops the test if the panel is not shown, since the remaining checks mean nothing in
        // another mode.
        ASSERT_EQ(panel.mode, DetailPanel::Mode::kShown);
        EXPECT_TRUE(panel.cassette1.shown);
        EXPECT_EQ(panel.cassette1.level, row.cassette1_level);
        EXPECT_EQ(panel.cassette1.name_text, unsigned(size_code_name_id(13)));
        EXPECT_EQ(panel.cassette2.shown, row.cassette2_shown);
        // The level of a hidden gauge is not checked because the window has no use for it.
        if (row.cassette2_shown) {
            EXPECT_EQ(panel.cassette2.level, row.cassette2_level);
            EXPECT_EQ(panel.cassette2.name_text, unsigned(size_code_name_id(14)));
        }
        EXPECT_EQ(panel.consumable.shown, row.consumable_shown);
        if (row.consumable_shown) {
            EXPECT_EQ(panel.consumable.level, row.consumable_level);
        }
        EXPECT_EQ(panel.consumable_blinks, row.blinks);
        EXPECT_EQ(panel.light, row.light_shown);
        // Level and warning matter only for a visible light unit; kHidden and kUntouched leave
        // both at their defaults.
        if (row.light_shown == Light::kShown) {
            EXPECT_EQ(panel.light_level, row.light_level);
            EXPECT_EQ(panel.light_near_end, row.near_end);
        }
        // Of the codes in the table only 2010 offers the button; 2020 must not.
        EXPECT_EQ(panel.keep_printing, row.keep_printing);
    }
}

} // namespace
