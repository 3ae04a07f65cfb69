// When the monitor calls the status module for a printer. The printer itself
// is asked (LKGetStatus) at every interval; PrGetStatusB, whose cost grows
// with the number of printer keys (each call looks its printer's key up among
// all of them), only when that could change what it says or what it does.
// A pure function of what the monitor saw, so that the rule is a table.
#pragma once

#include <cstdint>
#include <vector>

#include "Framework.h"

namespace watch {

// A person's changed choices (the printer key's Notify values and
// SoundNotifyEnable) are followed at least this often: the module reads them
// at each call.
constexpr int64_t kModuleRefreshMs = 30000;

struct AnswerSeen {
    bool called_before { false }; // the module was called for this printer in this run
    bool changed { false }; // the printer's answer, or the library's result, differs from the last poll's
    int64_t since_call_ms { 0 }; // since the module's last call
    Poll last; // what its last call said
    int32_t detail_code { -1 }; // the answer's detail code; -1 when there is no reply
};

enum class ModuleCall {
    None, // the module would say and do what it did last time
    First, // no call yet
    Changed, // a new answer: the module decides anew
    Printing, // busy with a job: the window reads each reply from the printer key, as stored by the module
    Command, // an answer the module answers with a command to the printer (a waiting printer told to go on)
    Refresh, // kModuleRefreshMs without a call: the person's choices are read again
};

ModuleCall module_call_due(const AnswerSeen& seen);

// The detail code of a raw status reply, or -1 when it is too short to hold one.
int32_t answer_detail_code(const std::vector<uint8_t>& answer);

} // namespace watch
