// The binding to the communication library LKAPI.DLL: loaded by name,
// bound by its eleven function names and initialised for one use; the channel
// table and its status and data channel selection; and the small exchanges
// built on the binding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vl/owned.h"
#include "vl/types.h"

// The eleven functions as the module calls them: 32-bit integers, native
// pointers, channel handles as 32-bit integers.
extern "C" {
typedef int32_t (*LKInitializeFn)();
typedef int32_t (*LKReleaseFn)();
typedef int32_t (*LKGetDeviceIDFn)(int32_t kind, const char* name, char* buffer, int32_t* size);
typedef int32_t (*LKGetAvailableChannelFn)(int32_t kind, const char* name, void* buffer, int32_t* size);
typedef int32_t (*LKOpenChannelFn)(int32_t kind, const char* name, int32_t type);
typedef int32_t (*LKCloseChannelFn)(int32_t channel);
typedef int32_t (*LKSetOptionFn)(int32_t channel, int32_t option, void* value);
typedef int32_t (*LKReceiveCancelFn)(int32_t channel);
typedef int32_t (*LKGetStatusFn)(int32_t channel, void* buffer, int32_t* size);
typedef int32_t (*LKReceiveFn)(int32_t channel, void* buffer, int32_t* size, int32_t reserved);
typedef int32_t (*LKSendFn)(int32_t channel, const void* bytes, int32_t length);
}

// Library results the module gives a meaning to.
constexpr int32_t LKBufferTooSmall = -4;
constexpr int32_t LKNoChannel = -3;
constexpr int32_t LKNoChannel2 = -16;
constexpr int32_t LKPassOn = -17;

// Options of LKSetOption the module uses: the library then posts the given
// window WM_USER+1 (data) or WM_USER+2 (status) with the channel in lParam.
constexpr int32_t LKOptionNotifyData = 3;
constexpr int32_t LKOptionNotifyStatus = 4;

// Values of the C1 printer command (SendC1Command): the answer to a held job
// and the acknowledgements the printer waits for.
enum C1Command : int {
    C1PrintAnyway = 0, // print the held job on what is loaded
    C1CancelJob = 1, // cancel the held job; also acknowledges a service call
    C1TonerEmptySeen = 2, // the toner-empty report (detail code 384) was read
    C1Continue = 3, // go on with the held job
};
constexpr int C1ServiceCallSeen = C1CancelJob;

// Channel types the module knows.
constexpr uint32_t ChannelType4 = 4;
constexpr uint32_t ChannelType10000003 = 0x10000003;
constexpr uint32_t ChannelTypePreferred = 0x10000006; // chosen first when offered
constexpr uint32_t ChannelTypeTagged = 0x2000001;
// The types whose replies are decoded StatusReply records.
inline bool is_decoded_status_channel(uint32_t type)
{
    return type == ChannelType4 || type == ChannelType10000003 || type == ChannelTypePreferred;
}
constexpr uint16_t ChannelFlagRead = 0x0001;
constexpr uint16_t ChannelFlagWrite = 0x0002;
constexpr uint16_t ChannelFlagStatus = 0x0004;
// Flags of a status channel that change how the window treats it: the idle
// interval is tripled on a slow channel, and an action on another computer's
// job is confirmed first when either of the two bits is set.
constexpr uint16_t ChannelFlagSlowIdle = 0x8000;
constexpr uint16_t ChannelFlagsConfirmActions = 0xC000;

class CommLibrary {
public:
    CommLibrary();
    ~CommLibrary();
    CommLibrary(const CommLibrary&) = delete;
    CommLibrary& operator=(const CommLibrary&) = delete;

    bool IsReady() const { return m_ready; }
    int32_t initialize_result() const { return m_init_result; }

    // The function entries; valid only when the library is ready.
    LKInitializeFn LKInitialize { nullptr };
    LKReleaseFn LKRelease { nullptr };
    LKGetDeviceIDFn LKGetDeviceID { nullptr };
    LKGetAvailableChannelFn LKGetAvailableChannel { nullptr };
    LKOpenChannelFn LKOpenChannel { nullptr };
    LKCloseChannelFn LKCloseChannel { nullptr };
    LKSetOptionFn LKSetOption { nullptr };
    LKReceiveCancelFn LKReceiveCancel { nullptr };
    LKGetStatusFn LKGetStatus { nullptr };
    LKReceiveFn LKReceive { nullptr };
    LKSendFn LKSend { nullptr };

private:
    bool m_ready { false };
    vl::OwnedLibrary m_library;
    int32_t m_init_result { -1 };
};

// One record of the library's channel table: 8 bytes, little-endian. Read and
// written through read_channel_entry/write_channel_entry, never by overlaying.
struct ChannelEntry {
    uint32_t type;
    uint16_t flags;
    uint16_t number;
};
constexpr size_t kChannelEntrySize = 8;
static_assert(sizeof(ChannelEntry) == 8 && offsetof(ChannelEntry, flags) == 4 && offsetof(ChannelEntry, number) == 6,
              "ChannelEntry is the library's packed 8-byte record");
ChannelEntry read_channel_entry(const uint8_t* bytes);
void write_channel_entry(uint8_t* bytes, const ChannelEntry& entry);

class CommChannelList {
public:
    // From a caller's table of count 8-byte records.
    CommChannelList(const void* entries, int32_t count, uint32_t preferred_type);
    // From the library's table for a printer (kind 1 = local name, 0 = network).
    CommChannelList(const char* printer_name, int32_t kind, uint32_t preferred_type);
    CommChannelList(const CommChannelList&) = delete;
    CommChannelList& operator=(const CommChannelList&) = delete;

    // 0 = usable; 1 = empty, no memory or no channel; -1 = unexpected answer.
    int Error() const { return m_error; }
    int32_t count() const { return m_count; }
    ChannelEntry entry(int32_t index) const;

    // 0 with the chosen channel written out, the error when the list is
    // unusable, 1 when no entry qualifies. flags may be null; it is not
    // written when a cached choice is returned.
    int SelectStatusChannel(uint32_t* type, uint16_t* number, uint16_t* flags);
    int SelectDataChannel(uint32_t* type, uint16_t* number);

private:
    // First entry of the type, or -1.
    int32_t first_of_type(uint32_t type) const;

    std::unique_ptr<uint8_t[]> m_entries;
    uint32_t m_preferred;
    size_t m_byte_size { 0 };
    int32_t m_count { 0 };
    int m_error { 0 };
    uint32_t m_status_type { 0 };
    uint16_t m_status_number { 0 };
    uint32_t m_data_type { 0 };
    uint16_t m_data_number { 0 };
};

// Fetches a status reply. 1 = copied (at most *capacity bytes; with a null
// destination the needed size is stored in *capacity); 0 = no status yet;
// 2 = the library passed -17 on; -1 = library not ready or failure; -2 = no
// memory.
int FetchStatus(int32_t channel, uint8_t* destination, int32_t* capacity);
// Receives data into a new local-memory block that out then owns. 1 =
// received; 0 = nothing (out empty); -1 = failure (out empty, except that
// with channel 0 or a library that is not ready it is left as it was).
int ReceiveData(int32_t channel, vl::OwnedLocal& out);
// Keep printing on low toner (bytes 0x20 0x20).
int SendCommand2020(int32_t channel);
// Ask for the service-call block on the data channel (bytes 0x12 0x08).
int SendCommand1208(int32_t channel);
int SendC1Command(int32_t channel, int value);
