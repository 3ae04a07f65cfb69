// The status table: one row per status code.
#include "core/StatusTable.h"

#include <climits>

#include "core/CommLibrary.h"
#include "core/ResourceIds.h"
#include "core/StatusReply.h"
#include "vl/winstyles.h"

using namespace lang_id;

namespace {

using enum ServiceCallText;

// The flag bytes of the reply, short for the rows.
constexpr uint8_t kEngine = status_reply::engine_flags;
// Each of these is an offset into the reply and not a mask; a row pairs it with the bits to test
// there. The decoder tests service call, job, paper, consumable and engine in that order, which is
// why the rows below are grouped that way.
constexpr uint8_t kConsumable = status_reply::consumable_flags;
constexpr uint8_t kPaper = status_reply::paper_flags;
constexpr uint8_t kJob = status_reply::job_flags;
constexpr uint8_t kServiceCall = status_reply::service_call_flags;

// The buttons of a code: OK only, or the actions on a held job.
constexpr StatusRow::Buttons kOkOnly { 0, 0, 0, IDOK };
// Only button 380 is offered, and it takes the focus. The 0 for the continue text keeps 383
// hidden.
constexpr StatusRow::Buttons kPrintAnyway { IDS_PRINT_ANYWAY, C1PrintAnyway, 0, IDC_RESUME };
// Both buttons are offered here, and the focus goes to Continue, so confirming without a choice
// does not select printing anyway.
constexpr StatusRow::Buttons kPrintAnywayOrContinue { IDS_PRINT_ANYWAY, C1PrintAnyway, IDS_CONTINUE, IDC_CONTINUE };
// Despite its text, this Continue sits on the resume button 380: the label is given as the resume
// text and C1Continue is what 380 sends. Button 383 stays hidden, so the default has to be
// IDC_RESUME.
constexpr StatusRow::Buttons kContinue { IDS_CONTINUE, C1Continue, 0, IDC_RESUME };

// This is not a neutral value: kClear has the text stored for an earlier service call deleted. A
// row for a service call without its own text must use kKeep instead, as the range row from
// StatusServiceCallC2000 does.
constexpr StatusRow::ServiceCall kNoServiceCall { kClear, "", 0 };

// Columns: codes; detail codes, flag byte and bits; category, notify item;
// animation state, help topic; buttons; service-call text; status text
// (0: string 2000 + code); traits.
constexpr StatusRow kRows[] = {
    // Made from a flag bit, in the order the decoder tests the bits.
    { StatusServiceCallC1000, StatusServiceCallC1000, { {}, kServiceCall, 0x10 }, CategoryError, CategoryError, 9, 0,
        kOkOnly, { kWrite, "C1000 : ", IDS_ENGINE_ERROR } },
    { StatusServiceCallBlock, StatusServiceCallBlock, { {}, kServiceCall, 0x02 }, CategoryError, CategoryError, 9, 0,
        kOkOnly, { kRequestBlock, "", 0 } },
    { StatusServiceCallC1999_2, StatusServiceCallC1999_2, { {}, kServiceCall, 0x04 }, CategoryError, CategoryError, 9,
        0, kOkOnly, { kWrite, "C1999-2 : ", IDS_CONTROLLER_ERROR2 } },
    { StatusServiceCallC1999_3, StatusServiceCallC1999_3, { {}, kServiceCall, 0x08 }, CategoryError, CategoryError, 9,
        0, kOkOnly, { kWrite, "C1999-3 : ", IDS_CONTROLLER_ERROR3 } },
    { StatusServiceCallI0001, StatusServiceCallI0001, { {}, kServiceCall, 0x01 }, CategoryError, CategoryError, 9, 0,
        kOkOnly, { kWriteOption, "I0001 : ", IDS_OPTION_ERROR } },
    { StatusServiceCallC1200, StatusServiceCallC1200, { {}, kServiceCall, 0x20 }, CategoryError, CategoryError, 9, 0,
        kOkOnly, { kWrite, "C1200 : ", IDS_SCANNER_ERROR } },
    { StatusServiceCallC2000, StatusServiceCallC2000, { {}, kServiceCall, 0x40 }, CategoryError, CategoryError, 9, 0,
        kOkOnly, { kWrite, "C2000 : ", IDS_FUSER_ERROR } },
    { StatusJamOutput, StatusJamOutput, { {}, kJob, 0x02 }, CategoryPaperJam, CategoryError, 5, 3, kOkOnly,
        kNoServiceCall },
    { StatusJamInside, StatusJamInside, { {}, kJob, 0x04 }, CategoryPaperJam, CategoryError, 4, 2, kOkOnly,
        kNoServiceCall },
    { StatusJamFeed, StatusJamFeed, { {}, kJob, 0x08 }, CategoryPaperJam, CategoryError, 4, 2, kOkOnly,
        kNoServiceCall },
    { StatusMemoryOverflow, StatusMemoryOverflow, { { 256, 257 }, kJob, 0x01 }, CategoryError, CategoryError, 9, 0,
        kContinue, kNoServiceCall, 0, TraitUrgent },
    { StatusManualFeed, StatusManualFeed, { { 385 }, kJob, 0x40 }, CategoryDecision, CategoryDecision, 7, 0,
        kPrintAnywayOrContinue, kNoServiceCall, 0, TraitHeldJob | TraitUrgent },
    { StatusCoverOpen, StatusCoverOpen, { { 138 }, kPaper, 0x02 }, CategoryCoverOpen, CategoryError, 2, 0, kOkOnly,
        kNoServiceCall },
    { StatusPaperOut, StatusPaperOut, { { 128 }, kPaper, 0x04 }, CategoryPaperOut, CategoryError, 3, 0, kOkOnly,
        kNoServiceCall },
    { StatusPaperMismatch, StatusPaperMismatch, { { 392 }, kPaper, 0x10 }, CategoryDecision, CategoryDecision, 7, 0,
        kPrintAnyway, kNoServiceCall, 0, TraitHeldJob | TraitUrgent },
    { StatusMaintenanceDue, StatusMaintenanceDue, { {}, kConsumable, 0x08 }, CategoryWarning, CategoryWarning, 10, 0,
        kOkOnly, kNoServiceCall },
    { StatusTonerEmpty, StatusTonerEmpty, { { DetailCodeTonerEmpty }, kConsumable, 0x02 }, CategoryTonerEmpty,
        CategoryTonerEmpty, 7, 0, kOkOnly, kNoServiceCall },
    { StatusTonerLow, StatusTonerLow, { { 148 }, kConsumable, 0x01 }, CategoryTonerLow, CategoryTonerLow, 6, 1, kOkOnly,
        kNoServiceCall },
    { StatusSleeping, StatusSleeping, { {}, kEngine, 0x02 }, CategoryReady, CategoryReady, 1, 0, kOkOnly,
        kNoServiceCall },
    { StatusWarmingUp, StatusWarmingUp, { {}, kEngine, 0x04 }, CategoryReady, CategoryReady, 1, 0, kOkOnly,
        kNoServiceCall },
    // Also made from the state byte when no flag bit is set.
    { StatusPrinting, StatusPrinting, { {}, kEngine, 0x18 }, CategoryBusy, CategoryBusy, 1, 0, kOkOnly,
        kNoServiceCall },

    // Made otherwise: from a detail code, by the owner rule, by the decoder's
    // end, or by the module itself.
    { StatusReady, StatusReady, {}, CategoryReady, CategoryReady, 1, 0, kOkOnly, kNoServiceCall },
    { StatusOffLine, StatusOffLine, { { 1 } }, CategoryBusy, CategoryBusy, 1, 0, kOkOnly, kNoServiceCall },
    { StatusOtherComputerPrinting, StatusOtherComputerPrinting, {}, CategoryBusy, CategoryBusy, 1, 0, kOkOnly,
        kNoServiceCall, 0, TraitTextTakesHost },
    { StatusOtherPortBusy, StatusOtherPortBusy, { { 2 } }, CategoryError, CategoryError, 9, 0, kOkOnly,
        kNoServiceCall },
    { StatusOtherComputerAttention, StatusOtherComputerAttention, {}, CategoryError, CategoryError, 9, 0, kOkOnly,
        kNoServiceCall, 0, TraitTextTakesHost },
    { StatusOtherModel, StatusOtherModel, {}, CategoryError, CategoryError, 9, 0, kOkOnly, kNoServiceCall },
    { StatusNotConnected, StatusNotConnected, { { 16 } }, CategoryNoStatus, CategoryNoStatus, 8, 0, kOkOnly,
        kNoServiceCall, 0, TraitShownAsNone },
    { StatusNone, StatusNone, {}, CategoryNoStatus, CategoryNoStatus, 8, 0, kOkOnly, kNoServiceCall, IDS_NO_REPLY },

    // Codes of no row above, by their range.
    { 1000, 1020, {}, CategoryReady, CategoryReady, 1, 0, kOkOnly, kNoServiceCall },
    { 1000, 1999, {}, CategoryReady, CategoryReady, 9, 0, kOkOnly, kNoServiceCall },
    { 2000, 2999, {}, CategoryWarning, CategoryWarning, 9, 0, kOkOnly, kNoServiceCall },
    { StatusServiceCallC2000, StatusServiceCallLast, {}, CategoryError, CategoryError, 9, 0, kOkOnly,
        { kKeep, "", 0 } },
    { 3000, INT_MAX, {}, CategoryError, CategoryError, 9, 0, kOkOnly, kNoServiceCall },
};

// Any other code (negative, 1 to 999).
constexpr StatusRow kUnknown { INT_MIN, INT_MAX, {}, CategoryError, CategoryError, 9, 0, kOkOnly, kNoServiceCall };

} // namespace

unsigned StatusRow::status_text_of(int code) const
{
    // A row's own text wins; otherwise the string number follows from the code, so 3010 uses
    // string 5010. The code is passed in because a range row serves many codes and cannot know
    // which one is meant. A new code without its own text needs a string at that number in the
    // language libraries.
    return status_text ? status_text : text_rule::kStatusTextBase + unsigned(code);
}

// The span views a constant array, so the rows and their addresses stay valid and can be compared
// by address. The fallback row kUnknown is not part of it, so code that walks the rows never meets
// it.
std::span<const StatusRow> status_rows() { return kRows; }

// Returns a reference to a shared constant row for every int, so callers need no check for a
// missing row. For a range or the fallback, the row's first is not the code asked for; keep the
// code itself to find its status text.
const StatusRow& status_row_of(int code)
{
    // The first match wins, so order matters wherever rows overlap. Code 1001 is taken by its own
    // row before the range 1000 to 1020, and that range comes before 1000 to 1999 so that its
    // codes get animation 1 and not 9. The service-call range must likewise stay ahead of the one
    // from 3000 to INT_MAX, or its codes would get kClear and lose the stored text. A new
    // single-code row belongs above the ranges.
    for (const StatusRow& row : kRows)
        if (code >= row.first && code <= row.last)
            return row;
    // The last range reaches INT_MAX, so only codes below 1000 without a row of their own arrive
    // here.
    return kUnknown;
}
