// What a status reply asks of the one who read it, apart from any I/O: the
// status query export (PrGetStatusB) and the status window's poll cycle both
// follow these rules, the export through query_decision, the poll cycle
// through the two rules it shares with it.
#pragma once

#include <cstdint>

#include "core/StatusReply.h"

// The printer waits for C1 command 2 after reporting toner empty by its
// detail code (384); whoever reads such a reply from a printer answers it.
bool awaits_toner_empty_answer(const StatusReply& reply);

// The printer is busy with a job: its state byte is 1, or its engine flags
// say so.
bool shows_busy(const StatusReply& reply, const StatusRecord& record);

// PrGetStatusB's decisions on the reply of a decoded-path call.
struct QueryDecision {
    bool decoded = false; // the reply was valid; otherwise it reports code 0
    int32_t status_code = 0;
    // The classification of the status code.
    int32_t category = 0;
    int32_t notify_item = 0;
    int32_t activity = 1; // 2 when the printer is busy with a job

    // A held job (the row's trait): before the reply is stored, the
    // category is the code's and the flags of its notify item are read;
    // when its item flag is then 0, the printer is told to print on
    // (C1PrintAnyway), unless the reply was simulated.
    bool held_job = false;
    bool answer_unnotified_held_job = false;
    // C1 command 2 is owed (a printer's reply only).
    bool answer_toner_empty = false;
    // An item flag of 1 is raised to 2.
    bool urgent = false;
};

// record: the decoded record, or null when the reply was not valid.
// simulated: the reply came from the debug key, not from a printer.
QueryDecision query_decision(const StatusReply& reply, const StatusRecord* record, bool simulated);

// The notify flag PrGetStatusB reports after reading an item flag.
int32_t raised_notify_flag(const QueryDecision& decision, int32_t item_flag);
