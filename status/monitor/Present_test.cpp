// The display decisions of the status window as tables, with no window.
#include <gtest/gtest.h>

#include "core/CommLibrary.h"
#include "core/StatusCode.h"
#include "monitor/Present.h"
#include "monitor/ResourceIds.h"
#include "vl/winstyles.h"

using namespace lang_id;

namespace {

using Call = DisplayState::ServiceCall;

PresentInput input(int code, int result = 0)
{
    PresentInput in;
    in.result = result;
    in.code = code;
    return in;
}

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
        SCOPED_TRACE(row.code);
        DisplayState d = Present(input(row.code));
        EXPECT_EQ(d.code, row.shown);
        EXPECT_EQ(d.animation_state, row.animation);
        EXPECT_EQ(d.help_topic, row.help);
        EXPECT_EQ(d.actions_offered, row.actions);
        EXPECT_EQ(d.resume_text, row.resume_text);
        EXPECT_EQ(d.continue_text, row.continue_text);
        EXPECT_EQ(d.default_button, row.default_button);
        EXPECT_EQ(d.service_call, row.call);
        EXPECT_EQ(d.acknowledge_service_call, IsServiceCall(row.code));
        EXPECT_EQ(d.status_text, row.shown == 0 ? IDS_NO_REPLY : unsigned(row.shown) + 2000);
        EXPECT_EQ(d.status_text_takes_host, row.shown == 6010 || row.shown == 6030);
        EXPECT_EQ(d.displayed_code_cleared, row.code == 7000);
    }
}

TEST(Present, AFailedQueryShowsNoReply)
{
    for (int code : { 0, 3000, 2020, 5010 }) {
        SCOPED_TRACE(code);
        DisplayState d = Present(input(code, -1));
        EXPECT_EQ(d.code, 0);
        EXPECT_TRUE(d.displayed_code_cleared);
        EXPECT_EQ(d.animation_state, 8);
        EXPECT_FALSE(d.actions_offered);
        EXPECT_EQ(d.service_call, Call::kClear);
        EXPECT_FALSE(d.hold) << "a failed query never sets the hold";
    }
}

TEST(Present, ServiceCallTextsAndTheirStrings)
{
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
        DisplayState d = Present(input(row.code));
        EXPECT_STREQ(d.service_call_head, row.head);
        EXPECT_EQ(d.service_call_text, row.text);
    }
    PresentInput in = input(5020);
    in.option_part = 3;
    DisplayState d = Present(in);
    EXPECT_EQ(d.option_part_text, text_rule::kOptionPartBase + 3);
    EXPECT_EQ(d.option_part_fallback, IDS_UNKNOWN_PART);

    // Debug mode builds the block itself and tells the printer nothing.
    in = input(5050);
    in.debug = true;
    d = Present(in);
    EXPECT_EQ(d.service_call, Call::kSimulateBlock);
    EXPECT_FALSE(d.acknowledge_service_call);
}

TEST(Present, TheCompactHoldKeepsTonerEmptyForLesserCodes)
{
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
        SCOPED_TRACE(::testing::Message() << row.compact << row.hold << " " << row.code);
        PresentInput in = input(row.code);
        in.compact = row.compact;
        in.hold = row.hold;
        DisplayState d = Present(in);
        EXPECT_EQ(d.code, row.shown);
        EXPECT_EQ(d.hold, row.hold_after);
        EXPECT_EQ(d.record_held, row.record_held);
        if (row.record_held) {
            EXPECT_EQ(d.animation_state, 7);
        }
    }
}

TEST(Present, ActionButtonsAndWhatTheyAsk)
{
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
        std::optional<ActionRequest> got = ActionFor(row.button, row.code);
        ASSERT_EQ(got.has_value(), row.request.has_value());
        if (got) {
            EXPECT_EQ(got->display_code, row.request->display_code);
            EXPECT_EQ(got->command, row.request->command);
        }
    }
}

TEST(Present, SmallRules)
{
    EXPECT_EQ(DisplayedCodeFor(7000), 0);
    EXPECT_EQ(DisplayedCodeFor(3000), 3000);
    EXPECT_FALSE(IsUsableStatusText(false, ""));
    EXPECT_FALSE(IsUsableStatusText(true, " "));
    EXPECT_TRUE(IsUsableStatusText(true, "  "));
    EXPECT_EQ(FormatWithOneString("In use by %s (100%%)", "HOST"), "In use by HOST (100%)");
    EXPECT_EQ(FormatWithOneString("%s and %s %d%", "A"), "A and %s %d%") << "only the first %s takes the name";
    EXPECT_EQ(FramesOfState(4).count, 3);
    EXPECT_EQ(FramesOfState(4).numbers[2], 519);
    EXPECT_EQ(FramesOfState(10).numbers[0], 529);
    EXPECT_EQ(FramesOfState(12).count, 0) << "no-status keeps the frames";
}

} // namespace
