// The status module's entry points for the status-monitor framework, and the
// module's start-up and shut-down.
#include "exports/StatusExports.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/CommLibrary.h"
#include "core/ModuleState.h"
#include "core/PrinterStore.h"
#include "core/RegDefaults.h"
#include "core/Registry.h"
#include "core/StatusClass.h"
#include "core/StatusQuery.h"
#include "core/StatusReply.h"
#include "core/StatusTable.h"
#include "core/TraceLog.h"
#include "vl/memory.h"
#include "vl/module.h"
#include "vl/resource.h"

// Serves the framework's calls: it lists the notification items, picks a status channel, queries a
// printer's status and hands over received data. The status query is the core: it fetches a reply
// from the communication library or, for handle 0, from a registry value, decodes it, lets
// query_decision judge it, stores it under the printer's key and fills the caller's outputs.
// Results go back through pointers, and the return value tells how the call ended. Process attach
// and detach start and stop the module state; other reasons are ignored.
VLSTAT_EXPORT BOOL DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        module_start_up(module);
    else if (reason == DLL_PROCESS_DETACH)
        module_shut_down();
    return TRUE;
}

// One step of an enumeration that the caller drives through *item_index, starting at 0. String
// 1000 holds the count and string 1001 + index the name. With a count of 4, indexes 0 to 3 load
// strings 1001 to 1004 and return 0; index 4 returns 1 and sets the index back to 0 for the next
// round.
VLSTAT_EXPORT int32_t PrEnumItem(HMODULE resource_module, int32_t* item_index, char* item_name, int32_t* item_code)
{
    // Zeroed, so a missing count string reads as 0 and the enumeration ends at once.
    char count_text[8] = {};
    LoadStringA(resource_module, 1000, count_text, sizeof count_text);
    int32_t count = int32_t(std::atoi(count_text));
    int32_t index = *item_index;
    if (index < 0 || index >= count) {
        *item_index = 0;
        return 1;
    }
    // item_name must have room for 260 bytes.
    LoadStringA(resource_module, UINT(1001 + index), item_name, 260);
    static const int32_t codes[] = { CategoryDecision, CategoryTonerEmpty, CategoryTonerLow, CategoryWarning };
    *item_code = index < 4 ? codes[index] : 0;
    *item_index = index + 1;
    return 0;
}

VLSTAT_EXPORT int32_t PrSelectChan(int32_t, const void* channels, int32_t count, int32_t* channel_type,
                                   int32_t* reset_a, int32_t* reset_b)
{
    if (count <= 0)
        return 1;
    CommChannelList list(channels, count, ChannelTypePreferred);
    if (list.Error() != 0)
        return list.Error();
    uint32_t type = 0;
    uint16_t number = 0;
    // The outputs are written only when a channel was selected; otherwise they keep the caller's
    // values.
    if (list.SelectStatusChannel(&type, &number, nullptr) == 0) {
        *channel_type = int32_t(type);
        *reset_a = 0;
        *reset_b = 0;
    }
    return 0;
}

namespace {

// The outputs and names of one PrGetStatusB call.
struct StatusCall {
    int32_t* category;
    int32_t* sound_flag;
    int32_t* notify_flag;
    const char* local_name;
    const char* network_name;
    const char* profile_section;
    // The printer's key, looked up once for the whole call; null when the
    // printer has none.
    const std::string* key_path;

    // The flags depend on the item, so a call that settles on another item has to read them again.
    void read_flags(int item) const { read_notify_flags_at(key_path, item, sound_flag, notify_flag, profile_section); }
    void write_com_status(uint32_t value) const
    {
        if (key_path)
            write_com_status_at(*key_path, value);
    }
    // No usable status: category 11 with the flags of item 11.
    int32_t no_status() const
    {
        *category = CategoryNoStatus;
        read_flags(CategoryNoStatus);
        return 1;
    }
    // The printer did not answer: no status, and ComStatus 0.
    int32_t communication_failed() const
    {
        no_status();
        write_com_status(ComStatusFailed);
        return 1;
    }
};

// The reply of a decoded-path call, in a block of its own.
struct ReplyBlock {
    std::unique_ptr<uint8_t[]> bytes;
    size_t length { 0 };

    // False when there is no memory for it.
    bool allocate(size_t size)
    {
        // Without nothrow a failed allocation would throw out of a C entry point; here it becomes
        // a false that the caller turns into -1.
        bytes.reset(new (std::nothrow) uint8_t[size]);
        return bytes != nullptr;
    }
};

} // namespace

// Returns 0 when the library has no reply yet, -1 when it answers LKPassOn or memory runs out, and
// 1 otherwise, which includes a failed fetch and a library that is not ready.
VLSTAT_EXPORT int32_t PrGetStatusB(int32_t, int32_t request_type, int32_t status_handle, int32_t* category,
                                   int32_t* status_code, int32_t* sound_flag, int32_t* notify_flag,
                                   const char* local_name, const char* network_name, int32_t,
                                   const char* profile_section, int32_t* activity)
{
    CommLibrary library;
    if (!library.IsReady())
        return 1;
    *sound_flag = 0;
    *notify_flag = 0;
    *activity = 0;
    *status_code = 0;
    const bool simulated = status_handle == 0;
    PrinterChoice choice = choose_printer(local_name, network_name);
    std::string key_path;
    bool have_key = FindPrinterKey(choice.name, choice.kind, key_path) == 0;
    // Keeps a pointer to the local key_path, which therefore must outlive it and stay unchanged.
    const StatusCall call { category,          sound_flag, notify_flag, local_name, network_name, profile_section,
                            have_key ? &key_path : nullptr };

    int notify_item = CategoryNoStatus;
    QueryDecision decision;

    if (request_type == RequestDecoded4 || request_type == RequestDecoded10000003
        || request_type == RequestDecoded10000006) {
        ReplyBlock reply;
        if (simulated) {
            Registry debug(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Debug", false, KEY_READ);
            DWORD size = debug.ValueSize("Status");
            if (size == 0)
                return call.no_status();
            if (!reply.allocate(size))
                return -1;
            DWORD got = size;
            if (RegQueryValueExA(debug.handle(), "Status", nullptr, nullptr, reply.bytes.get(), &got) != ERROR_SUCCESS
                || got == 0)
                return call.no_status();
            reply.length = got < size ? got : size;
        } else {
            // First of two calls: without a buffer the library only reports the size, so
            // LKBufferTooSmall is the expected answer here and is not traced as an error.
            int32_t size = 0;
            int32_t result = library.LKGetStatus(status_handle, nullptr, &size);
            if (TraceFlag) {
                if (result == 0)
                    TraceLog("%10.1f  モニタから１   あとで取得\n", trace_timestamp());
                else if (result != LKBufferTooSmall)
                    TraceLog("%10.1f  モニタから１   エラー %ld\n", trace_timestamp(), long(result));
            }
            if (result == 0)
                return 0;
            if (result == LKPassOn)
                return -1;
            // The size check must precede the conversion to size_t, where a negative size would
            // become a huge one.
            if (result != LKBufferTooSmall || size <= 0)
                return call.communication_failed();
            if (!reply.allocate(size_t(size)))
                return -1;
            // A separate variable, so that size keeps the capacity of the block. For a block of
            // 100, fetched 60 gives length 60; fetched 0 with result 40 gives 40; fetched 120 with
            // result 100 gives 100.
            int32_t fetched = size;
            result = library.LKGetStatus(status_handle, reply.bytes.get(), &fetched);
            // The reply is as long as the library says, never longer than its block.
            reply.length = size_t(fetched > 0 && fetched <= size ? fetched : (result > 0 && result < size ? result : size));
            // Traced before the result is judged, so failed fetches are logged too. The prefix has
            // no line end; the continuation supplies it.
            if (TraceFlag) {
                TraceLog("%10.1f  モニタから２   ", trace_timestamp());
                TraceLog("%s", trace_fetch_continuation(result, reply.bytes.get(), reply.length).c_str());
            }
            if (result == LKPassOn)
                return -1;
            if (result < 0)
                return call.communication_failed();
            if (result == 0)
                return 0;
        }

        // Only points into the block of reply, so it must not be used beyond this branch.
        const StatusReply status_reply { reply.bytes.get(), reply.length };
        StatusRecord record;
        const bool valid = DecodeStatusReply(status_reply, record) == 1;
        decision = query_decision(status_reply, valid ? &record : nullptr, simulated);
        // The flags are read early because the answer to a held job depends on *notify_flag. This
        // comes before the key check, so a printer without a key is answered too.
        if (decision.held_job) {
            *category = decision.category;
            call.read_flags(decision.notify_item);
            if (*notify_flag == 0 && decision.answer_unnotified_held_job)
                SendC1Command(status_handle, C1PrintAnyway);
        }
        if (!have_key)
            return 1;
        // The reply is stored before ComStatus is set to new, so whoever sees the new state finds
        // the reply already written.
        store_status_at(key_path, reply.bytes.get(), uint32_t(reply.length));
        call.write_com_status(ComStatusNew);
        *activity = decision.activity;
        if (decision.answer_toner_empty)
            SendC1Command(status_handle, C1TonerEmptySeen);
        *status_code = decision.status_code;
        *category = decision.category;
        notify_item = decision.notify_item;
    } else if (request_type == RequestTagged) {
        // Asks only for the size and never fetches the tagged reply; any result other than 0 and
        // LKPassOn is reported as pending.
        int32_t size = 0;
        int32_t result = library.LKGetStatus(status_handle, nullptr, &size);
        if (result == 0)
            return 0;
        if (result == LKPassOn)
            return -1;
        *category = CategoryNoStatus;
        *status_code = StatusTaggedPending;
        notify_item = CategoryNoStatus;
    } else {
        *category = CategoryNoStatus;
    }

    // Reached by all request types; raised_notify_flag then works on the flag just read, so this
    // order matters.
    call.read_flags(notify_item);
    *notify_flag = raised_notify_flag(decision, *notify_flag);
    return 1;
}

// Looks at nothing but the length: 1 gives 0, while 0 or a negative length gives -1.
VLSTAT_EXPORT int32_t PrSendPrnData(int32_t, int32_t, int32_t length)
{
    return length > 0 ? 0 : -1;
}

// *data must be null or a LocalAlloc block, because it is freed when new data arrives. The caller
// owns the new block. When nothing was received, the pending receive is cancelled and *data stays
// as it was, also with return value 0.
VLSTAT_EXPORT int32_t PrGetPrnData(int32_t, int32_t, int32_t channel_handle, int32_t* flag, uint8_t** data)
{
    CommLibrary library;
    if (!library.IsReady())
        return 1;
    if (channel_handle == 0)
        return -1;
    // Frees the block on return unless release() has handed it to the caller.
    vl::OwnedLocal received;
    if (ReceiveData(channel_handle, received) == 1) {
        // The caller's earlier block is given back, and the new one handed over.
        if (*data)
            LocalFree(*data);
        *data = static_cast<uint8_t*>(received.release());
    } else {
        library.LKReceiveCancel(channel_handle);
    }
    *flag = 0;
    return 0;
}

VLSTAT_EXPORT int32_t PrReleaseReg()
{
    return 0;
}

VLSTAT_EXPORT int32_t SetRegDefaultValue(const char* profile_path, const char* profile_section, const char* key_path)
{
    return write_reg_defaults(profile_path, profile_section, key_path);
}
