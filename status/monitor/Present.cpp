// The display decisions of the status window: buttons, service-call texts,
// status text, animation and help topic for each status code.
#include "monitor/Present.h"

#include "core/CommLibrary.h"
#include "core/ResourceIds.h"
#include "core/StatusCode.h"
#include "core/StatusTable.h"

using namespace lang_id;

namespace {

// Starts from the row's own kind and texts and adjusts two kinds: kWriteOption gains the option's
// part text, and kRequestBlock becomes kSimulateBlock in debug mode. kKeep passes the early return
// as well, so a code that leaves the stored text alone is still acknowledged.
void decide_service_call(const PresentInput& in, const StatusRow& row, DisplayState& out)
{
    out.service_call = row.service_call.kind;
    out.service_call_head = row.service_call.head;
    out.service_call_text = row.service_call.text;
    if (out.service_call == ServiceCallText::kClear)
        return;
    // The printer is told each service call was seen, unless nothing is asked.
    out.acknowledge_service_call = !in.debug;
    if (out.service_call == ServiceCallText::kWriteOption) {
        // The reply byte is an offset into the part texts, so option_part 3 asks for text
        // kOptionPartBase + 3.
        out.option_part_text = text_rule::kOptionPartBase + in.option_part;
        out.option_part_fallback = IDS_UNKNOWN_PART;
    } else if (out.service_call == ServiceCallText::kRequestBlock && in.debug) {
        out.service_call = ServiceCallText::kSimulateBlock;
    }
}

void decide_buttons(const StatusRow& row, DisplayState& out)
{
    // A row without a resume text offers no actions at all; action_for() applies the same test to
    // button 380.
    out.actions_offered = row.buttons.resume_text != 0;
    out.resume_text = row.buttons.resume_text;
    out.continue_text = row.buttons.continue_text;
    out.default_button = row.buttons.default_button;
}

} // namespace

// The order matters: the code is first reduced to 0 where needed, then the hold is updated, then
// the compact hold may replace the code, and buttons, service call, text and help come from the
// code left at the end.
DisplayState present(const PresentInput& in)
{
    DisplayState out;
    out.hold = in.hold;
    int code = in.code;
    // Done before the other lookups, so a failed query for 3000 offers no buttons and shows the
    // animation of code 0.
    if (in.result < 0 || status_row_of(code).has(TraitShownAsNone)) {
        code = StatusNone;
        out.displayed_code_cleared = true;
    }
    out.animation_state = status_row_of(code).animation_state;
    if (in.result >= 0 && code == StatusTonerEmpty)
        out.hold = true;
    // Codes below 2000 leave the hold as it came in, so 1000 after a 2020 keeps it while 2010 or
    // 3000 ends it.
    if (code >= 2000 && code != StatusTonerEmpty)
        out.hold = false;
    // A hold that is still set here means the code is 2020 itself or below 2000. With 1000 or 0
    // the code turns into 2020, and the animation taken above for the lesser code must be read
    // again.
    if (in.compact && out.hold && code < StatusPaperMismatch) {
        code = StatusTonerEmpty;
        out.animation_state = status_row_of(code).animation_state;
        out.record_held = true;
    }
    out.code = code;

    const StatusRow& row = status_row_of(code);
    decide_buttons(row, out);
    decide_service_call(in, row, out);
    out.status_text = row.status_text_of(code);
    out.status_text_takes_host = row.has(TraitTextTakesHost);
    if (out.status_text_takes_host)
        out.host_name = in.host_name;
    out.help_topic = row.help_topic;
    return out;
}

// Knows nothing of the compact hold, so the caller passes the record's code after ShowStatus() has
// written a held 2020 into it.
int displayed_code_for(int code) { return status_row_of(code).has(TraitShownAsNone) ? StatusNone : code; }

// Exactly one blank is refused; two blanks pass.
bool is_usable_status_text(bool found, const std::string& text) { return found && text != " "; }

// One pass from left to right. The argument goes straight to the output and is not scanned, so a
// percent sign inside a host name stays as it is. The argument must not be null.
std::string format_with_one_string(const std::string& format, const char* argument)
{
    std::string out;
    bool used = false;
    for (size_t i = 0; i < format.size(); ++i) {
        // The length check lets a lone "%" at the end fall through and be copied.
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            // A second "%s" fails the test on used and is copied character by character.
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

AnimationFrames frames_of_state(int state)
{
    // Bitmap numbers of the resource library (or of the profile's BMPDLL).
    static const int s1[] = { 510 }, s2[] = { 511, 512 }, s3[] = { 513, 514 }, s4[] = { 517, 518, 519 },
                     s5[] = { 520, 521 }, s6[] = { 522, 523, 524 }, s7[] = { 525, 526 }, s8[] = { 527, 528 },
                     s9[] = { 529, 530 }, s10[] = { 529 };
    // Entry 0 is a filler so that the state indexes the table directly. Each count must equal the
    // length of its array, because callers have nothing else to bound the pointer; the arrays are
    // static, so the pointer outlives the call.
    static const AnimationFrames table[] = { {}, { 1, s1 }, { 2, s2 }, { 2, s3 }, { 3, s4 }, { 2, s5 }, { 3, s6 },
        { 2, s7 }, { 2, s8 }, { 2, s9 }, { 1, s10 } };
    // State 12 of present_no_status() ends here with a count of 0, which tells the window to keep
    // its frames.
    if (state < 1 || state > 10)
        return {};
    return table[state];
}

std::optional<ActionRequest> action_for(int button, int code)
{
    // After an action the window shows 1001 (printing) or 1000 (ready, after
    // a cancelled job) until the printer reports again.
    switch (button) {
    case IDC_RESUME:
        // The command comes from the row because the button's meaning changes with the code: 3000
        // sends C1PrintAnyway, 4000 sends C1Continue.
        if (const StatusRow& row = status_row_of(code); row.buttons.resume_text)
            return ActionRequest { StatusPrinting, row.buttons.resume_command };
        return std::nullopt;
    // Cancel and Continue are answered without looking at the code.
    case IDC_CANCEL_JOB:
        return ActionRequest { StatusReady, C1CancelJob };
    case IDC_CONTINUE:
        return ActionRequest { StatusPrinting, C1Continue };
    }
    return std::nullopt;
}

// The order of the tests decides the mode: a record without levels changes nothing unless forced,
// an unknown status clears the panel, and only then does the channel type count. Code 0 on a
// tagged channel is therefore kCleared, not kUnavailable.
DetailPanel present_detail(const DetailInput& in)
{
    const uint8_t* r = in.record.bytes;
    DetailPanel out;
    if (r[status_record::detail_absent] && !in.force)
        return out;
    if (in.record.status_code() == StatusNone || in.force) {
        out.mode = DetailPanel::Mode::kCleared;
        return out;
    }
    if (!is_decoded_status_channel(in.status_type)) {
        out.mode = DetailPanel::Mode::kUnavailable;
        return out;
    }
    out.mode = DetailPanel::Mode::kShown;
    auto capped = [](int level) { return level > 100 ? 100 : level; };

    out.cassette1
        = { true, capped(r[status_record::cassette_level]), unsigned(size_code_name_id(r[status_record::coded])) };
    // The second cassette needs both a level in the record and a profile that allows one beyond
    // the first. Its level and size code sit one byte after those of the first.
    if (r[status_record::cassette_level + 1] != status_reply::level_none && in.limits.max_caset >= 1)
        out.cassette2 = { true, capped(r[status_record::cassette_level + 1]),
            unsigned(size_code_name_id(r[status_record::coded + 1])) };

    if (r[status_record::toner_level] != status_reply::level_none) {
        out.consumable = { true, capped(r[status_record::toner_level]), 0 };
        // Bit 0 alone drives the blinking, and it counts only when there is a consumable level.
        out.consumable_blinks = (in.consumable_flags & 1) != 0;
    }

    // Without a light unit in the profile the panel keeps kUntouched, which differs from kHidden:
    // there the unit may exist but the record has no level.
    if (in.limits.max_light != 0) {
        if (r[status_record::light_level] == status_reply::level_none) {
            out.light = DetailPanel::Light::kHidden;
        } else {
            out.light = DetailPanel::Light::kShown;
            out.light_level = capped(r[status_record::light_level]);
            // The limit itself counts as near the end: with a limit of 20, level 20 warns and 21
            // does not.
            out.light_near_end = out.light_level <= in.limits.light_near_end;
        }
    }
    out.keep_printing = in.record.status_code() == StatusTonerLow;
    return out;
}

StatusLine present_start_up() { return { IDS_CHECKING_STATUS, 1, 0 }; }

StatusLine present_no_status() { return { IDS_NO_STATUS_INFORMATION, 12, 0 }; }
