// The display decisions of the status window: buttons, service-call texts,
// status text, animation and help topic for each status code.
#include "monitor/Present.h"

#include "core/CommLibrary.h"
#include "core/StatusCode.h"
#include "monitor/ResourceIds.h"
#include "vl/winstyles.h"

using namespace lang_id;

namespace {

int AnimationStateFor(int code)
{
    switch (code) {
    case StatusNone:
    case StatusNotConnected:
        return 8;
    case StatusTonerLow:
        return 6;
    case StatusTonerEmpty:
    case StatusPaperMismatch:
    case StatusManualFeed:
        return 7;
    case StatusMaintenanceDue:
        return 10;
    case StatusPaperOut:
        return 3;
    case StatusCoverOpen:
        return 2;
    case StatusJamFeed:
    case StatusJamInside:
        return 4;
    case StatusJamOutput:
        return 5;
    }
    if ((code >= StatusReady && code <= StatusSleeping) || code == StatusOffLine || code == StatusOtherComputerPrinting)
        return 1;
    return 9;
}

int HelpTopicFor(int code)
{
    switch (code) {
    case StatusTonerLow:
        return 1;
    case StatusJamFeed:
    case StatusJamInside:
        return 2;
    case StatusJamOutput:
        return 3;
    }
    return 0;
}

// The service-call codes that store a text: its head and string.
struct ServiceCallRow {
    int code;
    const char* head;
    unsigned text;
};
constexpr ServiceCallRow kServiceCallTexts[] = {
    { StatusServiceCallC1000, "C1000 : ", IDS_ENGINE_ERROR },
    { StatusServiceCallC1999_2, "C1999-2 : ", IDS_CONTROLLER_ERROR2 },
    { StatusServiceCallC1999_3, "C1999-3 : ", IDS_CONTROLLER_ERROR3 },
    { StatusServiceCallC1200, "C1200 : ", IDS_SCANNER_ERROR },
    { StatusServiceCallC2000, "C2000 : ", IDS_FUSER_ERROR },
};

void DecideServiceCall(const PresentInput& in, int code, DisplayState& out)
{
    using Call = DisplayState::ServiceCall;
    if (!IsServiceCall(code)) {
        out.service_call = Call::kClear;
        return;
    }
    out.service_call = Call::kKeep;
    out.acknowledge_service_call = !in.debug;
    for (const ServiceCallRow& row : kServiceCallTexts)
        if (row.code == code) {
            out.service_call = Call::kWrite;
            out.service_call_head = row.head;
            out.service_call_text = row.text;
        }
    if (code == StatusServiceCallI0001) {
        out.service_call = Call::kWriteOption;
        out.service_call_head = "I0001 : ";
        out.service_call_text = IDS_OPTION_ERROR;
        out.option_part_text = text_rule::kOptionPartBase + in.option_part;
        out.option_part_fallback = IDS_UNKNOWN_PART;
    } else if (code == StatusServiceCallBlock) {
        out.service_call = in.debug ? Call::kSimulateBlock : Call::kRequestBlock;
    }
}

void DecideButtons(int code, DisplayState& out)
{
    switch (code) {
    case StatusMemoryOverflow:
        out.actions_offered = true;
        out.resume_text = IDS_CONTINUE;
        out.default_button = IDC_RESUME;
        break;
    case StatusManualFeed:
        out.actions_offered = true;
        out.resume_text = IDS_PRINT_ANYWAY;
        out.continue_text = IDS_CONTINUE;
        out.default_button = IDC_CONTINUE;
        break;
    case StatusPaperMismatch:
        out.actions_offered = true;
        out.resume_text = IDS_PRINT_ANYWAY;
        out.default_button = IDC_RESUME;
        break;
    default:
        out.default_button = IDOK;
        break;
    }
}

} // namespace

DisplayState Present(const PresentInput& in)
{
    DisplayState out;
    out.hold = in.hold;
    int code = in.code;
    if (in.result < 0 || code == StatusNotConnected) {
        code = StatusNone;
        out.displayed_code_cleared = true;
    }
    out.animation_state = AnimationStateFor(code);
    if (in.result >= 0 && code == StatusTonerEmpty)
        out.hold = true;
    if (code >= 2000 && code != StatusTonerEmpty)
        out.hold = false;
    if (in.compact && out.hold && code < StatusPaperMismatch) {
        code = StatusTonerEmpty;
        out.animation_state = AnimationStateFor(code);
        out.record_held = true;
    }
    out.code = code;

    DecideButtons(code, out);
    DecideServiceCall(in, code, out);
    out.status_text = code == StatusNone ? IDS_NO_REPLY : text_rule::kStatusTextBase + unsigned(code);
    out.status_text_takes_host = code == StatusOtherComputerPrinting || code == StatusOtherComputerAttention;
    out.help_topic = HelpTopicFor(code);
    return out;
}

int DisplayedCodeFor(int code) { return code == StatusNotConnected ? StatusNone : code; }

bool IsUsableStatusText(bool found, const std::string& text) { return found && text != " "; }

std::string FormatWithOneString(const std::string& format, const char* argument)
{
    std::string out;
    bool used = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (format[i + 1] == 's' && !used) {
                out += argument;
                used = true;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

AnimationFrames FramesOfState(int state)
{
    // Bitmap numbers of the resource library (or of the profile's BMPDLL).
    static const int s1[] = { 510 }, s2[] = { 511, 512 }, s3[] = { 513, 514 }, s4[] = { 517, 518, 519 },
                     s5[] = { 520, 521 }, s6[] = { 522, 523, 524 }, s7[] = { 525, 526 }, s8[] = { 527, 528 },
                     s9[] = { 529, 530 }, s10[] = { 529 };
    static const AnimationFrames table[] = { {}, { 1, s1 }, { 2, s2 }, { 2, s3 }, { 3, s4 }, { 2, s5 }, { 3, s6 },
        { 2, s7 }, { 2, s8 }, { 2, s9 }, { 1, s10 } };
    if (state < 1 || state > 10)
        return {};
    return table[state];
}

std::optional<ActionRequest> ActionFor(int button, int code)
{
    // After an action the window shows 1001 (printing) or 1000 (ready, after
    // a cancelled job) until the printer reports again.
    switch (button) {
    case IDC_RESUME:
        if (code == StatusPaperMismatch || code == StatusManualFeed)
            return ActionRequest { StatusPrinting, C1PrintAnyway };
        if (code == StatusMemoryOverflow)
            return ActionRequest { StatusPrinting, C1Continue };
        return std::nullopt;
    case IDC_CANCEL_JOB:
        return ActionRequest { StatusReady, C1CancelJob };
    case IDC_CONTINUE:
        return ActionRequest { StatusPrinting, C1Continue };
    }
    return std::nullopt;
}

DetailPanel PresentDetail(const DetailInput& in)
{
    const uint8_t* r = in.record.bytes;
    DetailPanel out;
    if (r[StatusRecord::detail_absent] && !in.force)
        return out;
    if (in.record.StatusCode() == StatusNone || in.force) {
        out.mode = DetailPanel::Mode::kCleared;
        return out;
    }
    if (!IsDecodedStatusChannel(in.status_type)) {
        out.mode = DetailPanel::Mode::kUnavailable;
        return out;
    }
    out.mode = DetailPanel::Mode::kShown;
    auto capped = [](int level) { return level > 100 ? 100 : level; };

    out.cassette1 = { true, capped(r[StatusRecord::cassette_level]), unsigned(SizeCodeNameId(r[StatusRecord::coded])) };
    if (r[StatusRecord::cassette_level + 1] != status_reply::level_none && in.limits.max_caset >= 1)
        out.cassette2
            = { true, capped(r[StatusRecord::cassette_level + 1]), unsigned(SizeCodeNameId(r[StatusRecord::coded + 1])) };

    if (r[StatusRecord::toner_level] != status_reply::level_none) {
        out.consumable = { true, capped(r[StatusRecord::toner_level]), 0 };
        out.consumable_blinks = (in.consumable_flags & 1) != 0;
    }

    if (in.limits.max_light != 0) {
        if (r[StatusRecord::light_level] == status_reply::level_none) {
            out.light = DetailPanel::Light::kHidden;
        } else {
            out.light = DetailPanel::Light::kShown;
            out.light_level = capped(r[StatusRecord::light_level]);
            out.light_near_end = out.light_level <= in.limits.light_near_end;
        }
    }
    out.keep_printing = in.record.StatusCode() == StatusTonerLow;
    return out;
}

StatusLine PresentStartUp() { return { IDS_CHECKING_STATUS, 1, 0 }; }

StatusLine PresentNoStatus() { return { IDS_NO_STATUS_INFORMATION, 12, 0 }; }
