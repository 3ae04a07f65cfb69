// The monitor's rule for calling the status module.
#include "ModuleCalls.h"

#include "Reply.h"
#include "vl/bytes.h"

namespace watch {

namespace {

// The module's own answers to a waiting printer: C1 2 (print on with the
// toner empty) for a reply with this detail code, and C1 0 (go on) for
// these states when the person does not want to be told of them (notify
// flag 0). A printer that keeps giving such an answer is waiting for that
// command, so the module is called at every poll, as a framework that asks
// it every time would.
constexpr int32_t kDetailTonerEmptyWaiting = 384;
constexpr int32_t kWaitingForPaper = 3000;
constexpr int32_t kWaitingForPaperSize = 4010;
// PrGetStatusB's activity output for a printer busy with a job.
constexpr int32_t kPrinting = 2;

} // namespace

ModuleCall module_call_due(const AnswerSeen& seen)
{
    if (!seen.called_before)
        return ModuleCall::First;
    if (seen.changed)
        return ModuleCall::Changed;
    const Poll& last = seen.last;
    if (last.result == 1 && last.activity == kPrinting)
        return ModuleCall::Printing;
    if (seen.detail_code == kDetailTonerEmptyWaiting)
        return ModuleCall::Command;
    if (last.result == 1 && last.notify_flag == 0
        && (last.status_code == kWaitingForPaper || last.status_code == kWaitingForPaperSize))
        return ModuleCall::Command;
    if (seen.since_call_ms >= kModuleRefreshMs)
        return ModuleCall::Refresh;
    return ModuleCall::None;
}

int32_t answer_detail_code(const std::vector<uint8_t>& answer)
{
    namespace reply = vlprinter::reply;
    if (answer.size() < reply::detail_code + 2)
        return -1;
    return vl::le16(answer.data() + reply::detail_code);
}

} // namespace watch
