// The rules a status reply sets its reader, as pure functions.
#include "core/StatusQuery.h"

#include "core/StatusClass.h"
#include "core/StatusTable.h"

bool awaits_toner_empty_answer(const StatusReply& reply) { return reply.detail_code() == DetailCodeTonerEmpty; }

bool shows_busy(const StatusReply& reply, const StatusRecord& record)
{
    // The engine flags that make the code 1001 (printing) mean busy too.
    const StatusRow::Decoding& printing = status_row_of(StatusPrinting).decoding;
    return record.bytes[status_record::state] == 1 || (reply.at(printing.flag_byte) & printing.flag_bits) != 0;
}

QueryDecision query_decision(const StatusReply& reply, const StatusRecord* record, bool simulated)
{
    QueryDecision out;
    out.decoded = record != nullptr;
    out.status_code = record ? record->status_code() : uint16_t(StatusNone);
    ClassifyStatus(out.status_code, &out.category, &out.notify_item);
    if (!record)
        return out;
    const StatusRow& row = status_row_of(out.status_code);
    out.activity = shows_busy(reply, *record) ? 2 : 1;
    out.held_job = row.has(TraitHeldJob);
    out.answer_unnotified_held_job = out.held_job && !simulated;
    out.answer_toner_empty = awaits_toner_empty_answer(reply) && !simulated;
    out.urgent = row.has(TraitUrgent);
    return out;
}

int32_t raised_notify_flag(const QueryDecision& decision, int32_t item_flag)
{
    return decision.urgent && item_flag == 1 ? 2 : item_flag;
}
