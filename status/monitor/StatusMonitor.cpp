// The poll cycle of the status window, step by step as the timer drives it.
#include "monitor/StatusMonitor.h"

#include <cstdio>
#include <cstring>

#include "core/CommLibrary.h"
#include "core/PrinterStore.h"
#include "core/ResourceIds.h"
#include "core/StatusCode.h"
#include "core/StatusQuery.h"
#include "core/StatusTable.h"
#include "core/TraceLog.h"

using namespace lang_id;

namespace {

// The service-call block of the data channel (or built in debug mode):
// bytes 0 and 1 give its kind, byte 18 the service-call number.
namespace service_call {
    // Byte offsets into the block. size is one more than the offset of the number, so a block of
    // that size is the shortest that holds all the fields used here.
    constexpr size_t kind = 1, version = 17, number = 18, size = 19;
    constexpr uint8_t kKindServiceCall = 8; // only blocks of this kind are used
}

// Results of the printing check and of a query.
constexpr int kQueryFailed = -1;
// Negative like a failed query, so tick() shows no printer data for either, but only kQueryFailed
// leads to on_query_failed().
constexpr int kOtherModel = -2;
constexpr int kNothingNew = 0;
constexpr int kQueried = 1;

// Recovery states (Recovery::State).
constexpr int kRecoveryNotTried = 0;
constexpr int kRecoveryToolStarted = 1;

} // namespace

// The hold goes together with the compact form; if it stayed set, tick() would keep polling at the
// idle interval even while a job prints.
void StatusMonitor::expand()
{
    m_state.hold = false;
    m_state.settings.compact = false;
}

// A countdown of 1 lets the first tick poll at once instead of after a whole idle interval.
void StatusMonitor::start(int idle_interval)
{
    m_state.idle_interval = idle_interval;
    m_state.tick_countdown = 1;
}

// While the printing mapping exists the answer comes from the com status that goes with it.
// Otherwise the device's model name is compared with the configured one until it has matched once.
// Sets m_state.printing, which decides where the status is read from and how fast polling runs.
int StatusMonitor::check_printing()
{
    if (m_port.printing_mapping_exists()) {
        m_state.printing = true;
        switch (m_port.read_com_status()) {
        case ComStatusFailed:
            return kQueryFailed;
        case ComStatusNew:
            m_state.identity_confirmed = true;
            // Marks the status as taken, so the next poll returns kNothingNew until a new one is
            // written.
            m_port.write_com_status(ComStatusSeen);
            return kQueried;
        case ComStatusOtherModel:
            return kOtherModel;
        default:
            return kNothingNew;
        }
    }
    // Debug mode has no device to ask for its model name.
    if (m_state.settings.debug)
        m_state.identity_confirmed = true;
    m_state.printing = false;
    if (m_state.identity_confirmed)
        return kQueried;
    std::string model = m_port.read_device_model();
    if (model.empty())
        return kQueryFailed;
    if (model != m_state.settings.model_name)
        return kOtherModel;
    m_state.identity_confirmed = true;
    return kQueried;
}

// One poll: check the printer, open the channels if needed, read and show, then arm the timer
// again. busy is set for its whole length and stays set on the early returns below, so no further
// poll starts while the window waits for the recovery tool or is ending.
void StatusMonitor::tick(int elapsed)
{
    m_state.tick_countdown -= elapsed;
    if (m_state.tick_countdown > 0)
        return;
    if (m_state.busy)
        return;
    m_state.busy = true;
    // The timer stands still during the poll, however long the calls to the port take, and is
    // started again only at the end.
    m_view.stop_poll_timer();
    if (m_port.recovery_state() == kRecoveryToolStarted) {
        // Polling waits for the recovery tool's answer.
        m_state.stopped_for_recovery = true;
        // Leaves busy set and the timer stopped; on_recovery_answered() undoes both.
        return;
    }
    TraceLog("%10.1f  ---OnTimer()---\r\n", trace_timestamp());

    int result = check_printing();
    TraceLog(m_state.printing ? "%10.1f  Printing:iResult=%d\r\n" : "%10.1f  Idling  :iResult=%d\r\n",
        trace_timestamp(), result);

    // Channels are opened on the first poll whose printer check did not fail. A failed opening
    // leaves status_type at 0, so the next poll tries again.
    if (m_state.status_type == 0 && result >= 0) {
        if (m_state.settings.debug) {
            // Debug mode opens nothing; a decoded channel type is enough for the later steps to
            // read the debug value.
            m_state.no_new_data = false;
            m_state.status_type = ChannelTypePreferred;
        } else if (OpenChannels() < 1) {
            result = kQueryFailed;
        } else if (m_state.status_flags & ChannelFlagSlowIdle) {
            // Done once, right after a successful opening: an interval of 5 becomes 15. The test
            // on status_type keeps later polls from tripling it again.
            m_state.idle_interval *= 3;
        }
    }
    TraceLog("%10.1f  iResult=%d\r\n", trace_timestamp(), result);
    TraceLog("            ----------\r\n");

    // 0 from on_query_failed() means the window is ending, so the timer must not be started again.
    if (result == kQueryFailed && !on_query_failed())
        return;
    if (result < 0) {
        m_state.displayed_code = result == kOtherModel ? StatusOtherModel : StatusNone;
        // Result 0 is passed although the check failed, because present() turns the code into 0
        // for a negative result and StatusOtherModel would be lost.
        ShowStatus(0, m_state.displayed_code);
        show_detail_panel(true);
    } else if (result == kQueried && m_state.status_type != 0) {
        // When idle, an earlier read that found nothing suspends reading until something is shown
        // again or the library notifies. Printing has no such wait and reads each time.
        if (!m_state.no_new_data || m_state.printing)
            ReadAndShowStatus(m_state.printing);
    }
    // Set by ReadAndShowStatus() when a compact window has nothing to show.
    if (m_state.close_request) {
        m_view.close();
        return;
    }
    // A job is followed at the shortest interval, except under the toner-empty hold, where the
    // idle interval is enough.
    m_state.tick_countdown = (m_state.printing && !m_state.hold) ? 1 : m_state.idle_interval;
    m_view.start_poll_timer(m_state.tick_countdown);
    m_state.busy = false;
}

// Does nothing unless tick() stopped for the tool and the tool has since answered, so it may be
// called at other times.
void StatusMonitor::on_recovery_answered()
{
    // Once the tool has answered (repaired, not needed, or failed) polling
    // goes on: a window that stopped for good after a repair would never
    // show the printer again.
    if (!m_state.stopped_for_recovery || m_port.recovery_state() == kRecoveryToolStarted)
        return;
    m_state.stopped_for_recovery = false;
    m_state.busy = false;
    m_state.tick_countdown = 1;
    m_view.start_poll_timer(m_state.tick_countdown);
}

// Returns 0 when the window is being ended and 1 when polling may go on. The recovery tool is
// started only from the not-tried state, so repeated failures do not launch it again.
int StatusMonitor::on_query_failed()
{
    if (!m_port.may_use_library()) {
        m_view.end_as_cancelled();
        return 0;
    }
    if (m_port.recovery_state() == kRecoveryNotTried)
        m_port.start_recovery(m_state.settings.compact);
    return 1;
}

// Returns 1 once the status channel is open. On failure status_type is 0 again, which is what
// makes tick() retry.
int StatusMonitor::OpenChannels()
{
    MonitorPort::ChannelChoice choice;
    int chosen = m_port.choose_channels(choice);
    if (chosen < 1)
        return chosen;
    m_state.status_type = choice.status_type;
    m_state.status_flags = choice.status_flags;
    m_state.data_type = choice.data_type;
    if (!m_port.library_ready()) {
        m_state.status_type = 0;
        return 0;
    }
    m_state.status_channel = m_port.open_channel(m_state.status_type);
    if (m_state.status_channel == 0) {
        m_state.status_type = 0;
        return 0;
    }
    m_port.notify_window(m_state.status_channel, LKOptionNotifyStatus);
    // The data channel is optional: if it cannot be opened its type is dropped and the status
    // channel still counts as success.
    if (m_state.data_type != 0) {
        m_state.data_channel = m_port.open_channel(m_state.data_type);
        if (m_state.data_channel == 0)
            m_state.data_type = 0;
        else
            m_port.notify_window(m_state.data_channel, LKOptionNotifyData);
    }
    return 1;
}

void StatusMonitor::close_channels()
{
    // Goes through pointers so that both members are reset by the same code. Without a ready
    // library the handles are only forgotten.
    for (int32_t* channel : { &m_state.status_channel, &m_state.data_channel }) {
        if (*channel && m_port.library_ready()) {
            // The pending receive is cancelled while its channel still exists.
            m_port.receive_cancel(*channel);
            m_port.close_channel(*channel);
        }
        *channel = 0;
    }
    m_state.service_call.clear();
}

// Rebuilds the record from the stored reply; it must run after each change to m_state.reply that
// the display should follow.
void StatusMonitor::decode_copy()
{
    StatusReply reply { m_state.reply, status_reply::size };
    DecodeStatusReply(reply, m_state.record);
}

void StatusMonitor::apply_withheld_rule()
{
    // A held job whose item is not flagged for this printer is shown by its
    // flag bytes alone.
    int code = m_state.record.status_code();
    if (status_row_of(code).has(TraitHeldJob) && !m_port.item_flag(code)) {
        // With both bytes of the detail code at 0, decoding again derives the status code from the
        // flag bytes.
        m_state.reply[status_reply::detail_code] = 0;
        m_state.reply[status_reply::detail_code + 1] = 0;
        decode_copy();
    }
}

// Reads from one of three sources: the debug value, the stored status of a running job, or the
// status channel. A good reply ends up in m_state.reply. valid_copy is only ever set to false
// here, so the caller must pass it in as true. Result 0 means nothing new and a negative one a
// failure.
int StatusMonitor::read_reply(bool printing, bool& valid_copy)
{
    int result = 0;
    uint8_t bytes[status_reply::size] = {};
    size_t delivered = 0;
    const uint8_t* traced = m_state.reply;
    if (m_state.settings.debug) {
        std::vector<uint8_t> value;
        // A value of the wrong length or without 0xC0 in byte 1 counts as a failed query, unlike a
        // well-formed but invalid reply, which is shown as code 0.
        if (m_port.read_debug_status(value) && value.size() == status_reply::size && value[1] == 0xC0) {
            // As with a stored reply, only a valid one replaces the copy;
            // any other shows code 0.
            StatusReply check { value.data(), status_reply::size };
            if (is_valid_status_reply(check))
                std::memcpy(m_state.reply, value.data(), status_reply::size);
            else
                valid_copy = false;
            std::memcpy(bytes, value.data(), status_reply::size);
            traced = bytes;
            delivered = status_reply::size;
            result = 1;
        } else {
            m_state.record.set_status_code(StatusNone);
            result = -1;
        }
    } else if (printing) {
        uint32_t size = 0;
        // The first call passes no buffer and asks for the size; the second one fetches the bytes.
        result = m_port.read_stored_status(nullptr, &size);
        if (result > 0) {
            uint32_t capacity = status_reply::size;
            result = m_port.read_stored_status(bytes, &capacity);
            // What this read delivered, not the copy a bad value leaves in place.
            traced = bytes;
            // A stored value longer than the buffer is traced only as far as it was read.
            delivered = size < capacity ? size : capacity;
            // Only a whole, valid reply replaces the copy; anything else
            // shows code 0 without starting a recovery.
            StatusReply check { bytes, delivered };
            if (result > 0 && size == status_reply::size && is_valid_status_reply(check))
                std::memcpy(m_state.reply, bytes, status_reply::size);
            else
                valid_copy = false;
        }
    } else {
        int32_t capacity = int32_t(status_reply::size);
        result = m_port.fetch_status(m_state.status_channel, bytes, &capacity);
        if (result == 1) {
            // A length outside 1 to the reply size is taken as a full reply, which keeps the copy
            // below within both buffers.
            delivered = size_t(capacity > 0 && capacity <= int32_t(status_reply::size) ? capacity : status_reply::size);
            // Cleared first, so a short reply is followed by zeros and not by bytes of the
            // previous one.
            std::memset(m_state.reply, 0, status_reply::size);
            std::memcpy(m_state.reply, bytes, delivered);
        }
        // Also entered for a busy library (2), where the copy is still the previous reply.
        if (result > 0) {
            StatusReply reply { m_state.reply, status_reply::size };
            if (awaits_toner_empty_answer(reply))
                m_port.send_c1(m_state.status_channel, C1TonerEmptySeen);
        }
    }
    TraceLog(printing ? "%10.1f  レジストリから " : "%10.1f  画面から       ", trace_timestamp());
    TraceLog("%s", trace_fetch_continuation(result, traced, delivered).c_str());
    return result;
}

// Shared by the poll and the status notification. Reads a reply, drops it if the user has already
// acted on that code, lets a compact window close if the code is not flagged for it, and otherwise
// shows it. Returns 0 when nothing was shown or the window is ending.
int StatusMonitor::ReadAndShowStatus(bool printing)
{
    int result = 0;
    // A running job's status does not come from the channel, so while printing it is read whatever
    // the channel type.
    if (!is_decoded_status_channel(m_state.status_type) && !printing) {
        if (m_state.status_type == ChannelTypeTagged) {
            m_state.displayed_code = StatusNone;
            m_view.show_status_line(present_no_status());
            // Makes the function end in on_query_failed() after the panel has been updated.
            result = -1;
        }
    } else {
        bool valid_copy = true;
        result = read_reply(printing, valid_copy);
        if (result == 0) {
            // Nothing yet: no idle query until the library notifies.
            if (!printing)
                m_state.no_new_data = true;
            return 0;
        }
        if (result == -2)
            return 0;
        // A busy library (2) shows the last reply again.
        m_state.no_new_data = false;
        if (result >= 0) {
            if (valid_copy)
                decode_copy();
            else
                m_state.record.set_status_code(StatusNone);
            // After an action the window shows a provisional code. As long as the printer repeats
            // the code the user acted on, that display is kept; the first different code ends
            // this.
            if (m_state.record.status_code() == m_state.acknowledged)
                return 0;
            m_state.acknowledged = kNoCode;
            if (valid_copy)
                apply_withheld_rule();
        }
        // A compact window stays only for codes flagged for it or while it holds toner-empty. The
        // caller does the closing.
        if (m_state.settings.compact && !m_state.hold && !m_port.item_flag(m_state.record.status_code())) {
            m_state.close_request = true;
            return 1;
        }
        ShowStatus(result, m_state.record.status_code());
        // Must follow ShowStatus(), which may have changed the record: a held 1000 has become 2020
        // by now, and 2020 is what gets remembered.
        m_state.displayed_code = displayed_code_for(m_state.record.status_code());
        if (m_state.displayed_code == StatusNone) {
            // Nothing known: the levels read as empty.
            uint8_t* r = m_state.record.bytes;
            // For 7000 the record keeps its own code, so present_detail() does not clear the panel
            // and reads these bytes: the first cassette at 0 and the further ones at 255, which
            // means not present.
            r[status_record::cassette_level] = 0;
            std::memset(r + status_record::coded, 1, 4);
            std::memset(r + status_record::cassette_level + 1, 255, 3);
            r[status_record::toner_level] = r[status_record::light_level] = 0;
        }
    }
    if (!m_state.settings.compact)
        show_detail_panel(false);
    if (result >= 0)
        return 1;
    return on_query_failed();
}

// Fills the window from the stored status before a channel is needed. The stored bytes are used
// only if the com status is new and they have exactly the size of a reply; the other cases end in
// a fixed display.
void StatusMonitor::ShowStartUpStatus()
{
    bool key_open = false;
    std::vector<uint8_t> stored;
    bool read = m_port.read_start_up_status(&key_open, stored);
    if (!key_open) {
        ShowStatus(-1, StatusNone);
        return;
    }
    m_state.printing = true;
    int com = m_port.read_com_status();
    if (com != ComStatusNew) {
        if (com == ComStatusOtherModel)
            ShowStatus(0, StatusOtherModel);
        else
            ShowStatus(-1, StatusNone);
        return;
    }
    // A value with this prefix holds no reply that can be decoded, so it is sorted out before the
    // size test, which would report it as a failed query.
    if (read && stored.size() >= 3 && std::memcmp(stored.data(), "hbm", 3) == 0) {
        m_view.show_status_line(present_no_status());
        return;
    }
    if (!read || stored.size() != status_reply::size) {
        ShowStatus(-1, StatusNone);
        return;
    }
    std::memcpy(m_state.reply, stored.data(), status_reply::size);
    decode_copy();
    // Runs on the decoded record and may decode again, so the code is read only afterwards.
    apply_withheld_rule();
    ShowStatus(0, m_state.record.status_code());
    m_state.displayed_code = displayed_code_for(m_state.record.status_code());
}

// Gathers the remembered state for present() and carries its answer back: the hold, the displayed
// code, the record, the service-call text and finally the window.
void StatusMonitor::ShowStatus(int result, int code)
{
    m_state.no_new_data = false;
    PresentInput in;
    in.result = result;
    in.code = code;
    in.compact = m_state.settings.compact;
    in.hold = m_state.hold;
    in.debug = m_state.settings.debug;
    in.option_part = m_state.reply[status_reply::option_part];
    // The length is bounded because a name filling the whole field need not end in a zero byte.
    in.host_name.assign(m_state.record.host_name(), strnlen(m_state.record.host_name(), status_reply::host_name_size));
    DisplayState display = present(in);
    if (display.displayed_code_cleared)
        m_state.displayed_code = StatusNone;
    m_state.hold = display.hold;
    // Writes 2020 into the record itself, so the action buttons and displayed_code_for() work with
    // the code on the screen.
    if (display.record_held)
        m_state.record.set_status_code(uint16_t(display.code));
    apply_service_call(display);
    m_view.apply_display(display, m_state.printing);
}

void StatusMonitor::show_detail_panel(bool force)
{
    DetailInput in;
    in.record = m_state.record;
    in.consumable_flags = m_state.reply[status_reply::consumable_flags];
    in.status_type = m_state.status_type;
    in.force = force;
    in.limits = m_state.settings.limits;
    m_view.apply_detail_panel(present_detail(in));
}

// text stays empty unless a complete message was built, and an empty one is not stored. A text
// that cannot be loaded therefore leaves the earlier message in place instead of erasing it.
void StatusMonitor::apply_service_call(const DisplayState& d)
{
    using Call = DisplayState::ServiceCall;
    std::string text;
    switch (d.service_call) {
    case Call::kClear:
        m_port.store_service_call_text(nullptr);
        break;
    case Call::kKeep:
        break;
    case Call::kWrite:
        if (std::string body = m_port.load_text(d.service_call_text); !body.empty())
            text = d.service_call_head + body;
        break;
    case Call::kWriteOption:
        if (std::string body = m_port.load_text(d.service_call_text); !body.empty()) {
            std::string part = m_port.load_text(d.option_part_text);
            if (part.empty())
                part = m_port.load_text(d.option_part_fallback);
            // For 5020 this gives "I0001 : ", the error text and the part's name in parentheses.
            text = d.service_call_head + body + "(" + part + ")";
        }
        break;
    case Call::kRequestBlock:
        // Only asks for the block; the text is stored when it arrives in on_data_notification().
        m_port.send_service_call_request(m_state.data_channel);
        break;
    case Call::kSimulateBlock:
        // Debug mode has no printer to send a block, so the notification is made here directly,
        // with channel 0.
        on_data_notification(m_state.data_channel);
        break;
    }
    if (!text.empty())
        m_port.store_service_call_text(&text);
    if (d.acknowledge_service_call)
        m_port.send_c1(m_state.status_channel, C1ServiceCallSeen);
}

void StatusMonitor::on_action_button(int id)
{
    // Handled apart from action_for(): the button has its own send call and leaves the display as
    // it is.
    if (id == IDC_KEEP_PRINTING) {
        if (!m_state.settings.debug && m_state.displayed_code == StatusTonerLow)
            m_port.send_keep_printing(m_state.status_channel);
        return;
    }
    if (std::optional<ActionRequest> request = action_for(id, m_state.record.status_code()))
        Action(request->display_code, request->command);
}

void StatusMonitor::Action(int display_code, int command)
{
    // The user is asked only when the job belongs to another computer and the channel's flags call
    // for it. A refusal ends the action before anything is sent or shown.
    if (m_state.record.owner() != OwnerThisComputer && (m_state.status_flags & ChannelFlagsConfirmActions)
        && !m_view.confirm_action())
        return;
    if (!m_state.settings.debug)
        m_port.send_c1(m_state.status_channel, command);
    if (m_state.settings.compact) {
        m_view.close();
        return;
    }
    // Remembered so that ReadAndShowStatus() does not put the old code back while the printer
    // still reports it.
    m_state.acknowledged = m_state.record.status_code();
    ShowStatus(1, display_code);
    m_view.offer_ok_only();
}

void StatusMonitor::on_status_notification(int32_t channel)
{
    // In debug mode no channel is open and channel 0 stands for the status
    // channel; otherwise a notification without an open channel is stray.
    if (channel == m_state.status_channel && (m_state.status_channel != 0 || m_state.settings.debug)) {
        ReadAndShowStatus(false);
        // Outside tick() nothing else acts on the request, so the window is closed here.
        if (m_state.close_request)
            m_view.close();
    }
}

void StatusMonitor::on_data_notification(int32_t channel)
{
    if (channel != m_state.data_channel || (m_state.data_channel == 0 && !m_state.settings.debug))
        return;
    if (m_state.settings.debug) {
        // 0 means no service call is set, and the earlier block is left alone.
        if (uint8_t n = m_port.read_debug_service_call()) {
            // Built with the same layout as a received block, so the evaluation below serves both.
            std::vector<uint8_t> block(service_call::size, 0);
            block[0] = block[service_call::kind] = service_call::kKindServiceCall;
            block[service_call::version] = 2;
            block[service_call::number] = n;
            m_state.service_call = std::move(block);
        }
    } else {
        std::vector<uint8_t> block;
        // With nothing received, the pending receive is cancelled if the library is still ready.
        if (m_port.receive_data(m_state.data_channel, block) <= 0) {
            if (m_port.library_ready())
                m_port.receive_cancel(m_state.data_channel);
        } else if (block.size() >= service_call::size) {
            // A shorter block cannot hold a service-call number.
            m_state.service_call = std::move(block);
        }
    }
    if (m_state.service_call.size() >= service_call::size
        && m_state.service_call[service_call::kind] == service_call::kKindServiceCall
        && m_state.service_call[service_call::number] != 0) {
        int n = m_state.service_call[service_call::number];
        char head[16];
        // The number comes from one byte, so 7 gives "E0007" and 255 gives "E0255", both well
        // within the buffer.
        std::snprintf(head, sizeof head, "E%04d", n);
        std::string detail = m_port.load_text(text_rule::kHardwareErrorBase + unsigned(n));
        // A number without a text of its own leaves the stored message unchanged.
        if (!detail.empty()) {
            std::string text = std::string(head) + " : " + detail;
            m_port.store_service_call_text(&text);
        }
    }
}
