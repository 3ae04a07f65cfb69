// One row per status code: how the decoder makes the code from a reply, its
// category and notify item, and what the status window shows for it. The
// decoder (ComputeStatusCode), the classification (ClassifyStatus), the
// window's presenter and the status query export all read the rows here, so
// a new state is one row (and its status text in the language libraries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/StatusCode.h"

// Status categories and notify items. Most codes have a notify item of the
// category's number; the jams, the open cover and the empty cassette are
// categories of their own under the general item.
enum StatusCategory : int {
    CategoryReady = 1,
    CategoryCoverOpen = 3,
    CategoryPaperJam = 5,
    CategoryPaperOut = 6,
    CategoryTonerLow = 7, // also a notify item the user chooses
    CategoryNoStatus = 11, // notified whenever the printer has a key
    CategoryError = 12, // the same
    CategoryWarning = 13, // a notify item the user chooses
    CategoryDecision = 100, // the printer holds a job for the user's decision; a notify item
    CategoryTonerEmpty = 101, // a notify item
    CategoryBusy = 999,
};

// What the status window stores for a service call under the printer's name.
enum class ServiceCallText {
    kClear, // not a service call: the stored text is deleted
    kKeep, // a service call without a text of its own
    kWrite, // head + the row's text
    kWriteOption, // the same + "(" + the text of the option that failed + ")"
    kRequestBlock, // the number comes in a block the printer is asked for
    kSimulateBlock, // debug mode: the block is built from the debug key
};

struct StatusRow {
    // The codes the row is for: one code, or a range of codes the decoder
    // does not make (a later row never sees a code an earlier one took).
    int first;
    int last;

    // How the decoder makes the code: one of the detail codes (0: none), or
    // else any of the bits of a flag byte (no bits: none).
    struct Decoding {
        uint16_t detail_codes[2];
        uint8_t flag_byte;
        uint8_t flag_bits;
    } decoding;

    int category;
    int notify_item;
    int animation_state; // 1..10 (frames_of_state)
    int help_topic; // 0..3; 0: no troubleshooting page

    // Buttons 380 (resume) and 383 (continue), offered with Cancel Job (381)
    // when resume_text is not 0; the default button takes the focus.
    struct Buttons {
        unsigned resume_text;
        int resume_command; // the C1 value that 380 sends
        unsigned continue_text; // 0: 383 stays hidden
        int default_button;
    } buttons;

    struct ServiceCall {
        ServiceCallText kind;
        const char* head;
        unsigned text;
    } service_call;

    unsigned status_text = 0; // 0: string 2000 + the code
    unsigned traits = 0; // StatusTrait bits

    bool has(unsigned trait) const { return (traits & trait) != 0; }
    unsigned status_text_of(int code) const;
};

enum StatusTrait : unsigned {
    // The status text is a format that takes the host name of the reply.
    TraitTextTakesHost = 1u << 0,
    // Shown exactly as no status (code 0).
    TraitShownAsNone = 1u << 1,
    // A held job the user may choose not to be told about: while its notify
    // item is off, the query export answers the printer (C1 0) and the window
    // shows the reply by its flag bytes alone.
    TraitHeldJob = 1u << 2,
    // A notification of the item is urgent (notify flag 2).
    TraitUrgent = 1u << 3,
};

// Every row in order: first the codes the decoder makes from a flag bit, in
// the order it tests the bits (the first set bit decides), then the other
// codes, then the ranges.
std::span<const StatusRow> status_rows();

// The first row whose codes hold the code; a code no row holds gets the row
// of an unknown state (category and item 12, animation 9, no buttons).
const StatusRow& status_row_of(int code);
