// The status window's display decisions, apart from the window: from a
// status code and the little the window remembers (form, hold flag, debug
// mode) to what it shows. Pure functions over plain records, so each rule
// can be checked as a row of a table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/StatusReply.h"
#include "core/StatusTable.h"

// What the window shows for one status code.
struct DisplayState {
    // The code the display stands for: 7000 and failed queries show as 0; a
    // compact window holding toner-empty shows 2020 for the lesser codes.
    int code = 0;
    // Whether the displayed code becomes 0 here (a failed query or 7000).
    bool displayed_code_cleared = false;
    // The record's status code must become 2020 (the compact hold).
    bool record_held = false;
    bool hold = false;

    // The action buttons: when offered, OK is hidden, the Close item of the
    // system menu is greyed and Cancel Job (381) and 380 are shown.
    bool actions_offered = false;
    unsigned resume_text = 0; // text of 380
    unsigned continue_text = 0; // text of 383; 0 keeps it hidden
    int default_button = 0; // control that becomes default and takes the focus

    // The service-call text stored under the printer's name.
    using ServiceCall = ServiceCallText;
    ServiceCall service_call = ServiceCall::kClear;
    const char* service_call_head = "";
    unsigned service_call_text = 0;
    unsigned option_part_text = 0; // kWriteOption: the part's text ...
    unsigned option_part_fallback = 0; // ... or this when that one is missing
    // The printer is told the service call was seen (C1 command 1).
    bool acknowledge_service_call = false;

    unsigned status_text = 0;
    bool status_text_takes_host = false;
    std::string host_name; // the one the status text takes, when it takes one
    int animation_state = 0;
    int help_topic = 0;
};

struct PresentInput {
    int result = 0; // negative: the query failed
    int code = 0;
    bool compact = false;
    bool hold = false;
    bool debug = false;
    uint8_t option_part = 0; // reply byte 2: the option a 5020 is about
    std::string host_name; // the record's: the computer whose job it is
};

DisplayState present(const PresentInput& in);

// The displayed code a shown status leaves: 7000 is shown as 0.
int displayed_code_for(int code);

// The status text to show: the loaded text of the code, unless it is missing
// or a single blank (then the unknown-status text is loaded in its place).
bool is_usable_status_text(bool found, const std::string& text);

// A format text with one string argument: the first "%s" takes the argument
// and "%%" becomes "%"; anything else is kept as it is, so a library text can
// never make the formatter read arguments that do not exist.
std::string format_with_one_string(const std::string& format, const char* argument);

// Frames of an animation state (1..10); other states leave the frames alone.
struct AnimationFrames {
    int count = 0;
    const int* numbers = nullptr;
};
AnimationFrames frames_of_state(int state);

// What an action button asks for: the code to display afterwards and the C1
// command value sent to the printer.
struct ActionRequest {
    int display_code;
    int command;
};
// Buttons 380, 381 and 383 for the current status code; nothing when the
// button does nothing for it (380 with a code that offers no actions, 382).
std::optional<ActionRequest> action_for(int button, int code);

// The printer's limits from its profile section: how many cassettes beyond
// the first it may have, whether it has a light unit, and the light level at
// or below which the unit is near its end.
struct DetailLimits {
    int max_caset = 3;
    int max_light = 0;
    int light_near_end = 0;
};

// What the detail panel of the full form shows for the status record.
struct DetailPanel {
    enum class Mode {
        kUnchanged, // the record carries no levels: the panel stays as it is
        kCleared, // nothing known: every part greyed or hidden, the warning
                  // steady, and the buttons 380 and 381 hidden
        kUnavailable, // the channel gives no levels: every part greyed or hidden
        kShown, // the parts below
    };
    Mode mode = Mode::kUnchanged;

    // A level gauge: shown with a level (0..100); cassettes name their paper.
    struct Gauge {
        bool shown = false;
        int level = 0;
        unsigned name_text = 0; // string naming the cassette's paper size
    };
    Gauge cassette1; // always shown when the panel is
    Gauge cassette2;
    Gauge consumable;
    bool consumable_blinks = false; // the consumable warning blinks

    enum class Light {
        kUntouched, // the printer has no light unit
        kHidden,
        kShown,
    };
    Light light = Light::kUntouched;
    int light_level = 0;
    bool light_near_end = false; // drawn as a warning
    bool keep_printing = false; // button 382
};

struct DetailInput {
    StatusRecord record;
    uint8_t consumable_flags = 0; // the reply's byte of the same name
    uint32_t status_type = 0; // the open status channel's type
    bool force = false; // show the cleared panel whatever the record says
    DetailLimits limits;
};

DetailPanel present_detail(const DetailInput& in);

// The status text, animation and help topic of a display that has no
// status code: the window's start-up, and a channel that gives no status.
struct StatusLine {
    unsigned status_text;
    int animation_state; // outside 1..10: the frames are kept
    int help_topic;
};
StatusLine present_start_up();
StatusLine present_no_status();
