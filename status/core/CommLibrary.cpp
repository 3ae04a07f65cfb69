// Loading and binding LKAPI.DLL, the channel table selection and the
// exchanges built on the binding.
#include "core/CommLibrary.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "vl/bytes.h"
#include "vl/memory.h"
#include "vl/module.h"

namespace {

// Looks one function up by name into its entry; false when it is missing.
template <typename Fn>
bool bind(HMODULE library, const char* name, Fn& entry)
{
    entry = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return entry != nullptr;
}

} // namespace

CommLibrary::CommLibrary()
{
    m_library.reset(LoadLibraryA("LKAPI.DLL"));
    if (!m_library)
        return;
    // In the order of the entries; the first missing name stops the binding.
    const HMODULE library = m_library.get();
    bool bound = bind(library, "LKInitialize", LKInitialize) && bind(library, "LKRelease", LKRelease)
        && bind(library, "LKGetDeviceID", LKGetDeviceID)
        && bind(library, "LKGetAvailableChannel", LKGetAvailableChannel)
        && bind(library, "LKOpenChannel", LKOpenChannel) && bind(library, "LKCloseChannel", LKCloseChannel)
        && bind(library, "LKSetOption", LKSetOption) && bind(library, "LKReceiveCancel", LKReceiveCancel)
        && bind(library, "LKGetStatus", LKGetStatus) && bind(library, "LKReceive", LKReceive)
        && bind(library, "LKSend", LKSend);
    if (!bound)
        return;
    m_init_result = LKInitialize();
    m_ready = m_init_result == 0;
}

CommLibrary::~CommLibrary()
{
    // Released before the owner unloads the library.
    if (m_init_result >= 0 && LKRelease)
        LKRelease();
}

ChannelEntry read_channel_entry(const uint8_t* bytes)
{
    ChannelEntry entry;
    entry.type = vl::le32(bytes);
    entry.flags = vl::le16(bytes + 4);
    entry.number = vl::le16(bytes + 6);
    return entry;
}

void write_channel_entry(uint8_t* bytes, const ChannelEntry& entry)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(entry.type >> (8 * i));
    bytes[4] = uint8_t(entry.flags);
    bytes[5] = uint8_t(entry.flags >> 8);
    bytes[6] = uint8_t(entry.number);
    bytes[7] = uint8_t(entry.number >> 8);
}

CommChannelList::CommChannelList(const void* entries, int32_t count, uint32_t preferred_type)
    : m_preferred(preferred_type)
{
    if (count <= 0 || !entries || size_t(count) > (SIZE_MAX - 1) / kChannelEntrySize) {
        m_error = 1;
        return;
    }
    size_t bytes = size_t(count) * kChannelEntrySize;
    m_entries.reset(new (std::nothrow) uint8_t[bytes + 1]);
    if (!m_entries) {
        m_error = 1;
        return;
    }
    std::memcpy(m_entries.get(), entries, bytes);
    m_byte_size = bytes;
    m_count = count;
}

CommChannelList::CommChannelList(const char* printer_name, int32_t kind, uint32_t preferred_type)
    : m_preferred(preferred_type)
{
    m_error = 1;
    CommLibrary library;
    if (!library.IsReady() || !printer_name || !printer_name[0])
        return;
    int32_t size = 0;
    int32_t result = library.LKGetAvailableChannel(kind, printer_name, nullptr, &size);
    if (result == LKNoChannel || result == LKNoChannel2)
        return;
    if (result != LKBufferTooSmall) {
        m_error = -1;
        return;
    }
    if (size <= 0)
        return;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size_t(size) + 1]());
    if (!block)
        return;
    int32_t filled = size;
    result = library.LKGetAvailableChannel(kind, printer_name, block.get(), &filled);
    // The count must fit in the block the library was given; a library that
    // claims more records than it had room for is not believed.
    if (result <= 0 || size_t(result) > size_t(size) / kChannelEntrySize)
        return;
    m_entries = std::move(block);
    m_byte_size = size_t(size);
    m_count = result;
    m_error = 0;
}

ChannelEntry CommChannelList::entry(int32_t index) const
{
    if (index < 0 || index >= m_count)
        return {};
    return read_channel_entry(m_entries.get() + size_t(index) * kChannelEntrySize);
}

int32_t CommChannelList::first_of_type(uint32_t type) const
{
    for (int32_t i = 0; i < m_count; ++i) {
        if (entry(i).type == type)
            return i;
    }
    return -1;
}

int CommChannelList::SelectStatusChannel(uint32_t* type, uint16_t* number, uint16_t* flags)
{
    if (m_error != 0)
        return m_error;
    if (m_status_type != 0) {
        *type = m_status_type;
        *number = m_status_number;
        return 0;
    }
    const uint32_t order[] = { ChannelType4, m_preferred, ChannelType10000003, ChannelTypeTagged };
    for (uint32_t wanted : order) {
        int32_t index = first_of_type(wanted);
        if (index < 0)
            continue;
        ChannelEntry chosen = entry(index);
        if (!(chosen.flags & ChannelFlagStatus))
            continue;
        m_status_type = chosen.type;
        m_status_number = chosen.number;
        *type = chosen.type;
        *number = chosen.number;
        if (flags)
            *flags = chosen.flags;
        return 0;
    }
    return 1;
}

int CommChannelList::SelectDataChannel(uint32_t* type, uint16_t* number)
{
    if (m_error != 0)
        return m_error;
    if (m_data_type != 0) {
        *type = m_data_type;
        *number = m_data_number;
        return 0;
    }
    const uint32_t order[] = { m_preferred, ChannelType10000003, ChannelType4 };
    for (uint32_t wanted : order) {
        int32_t index = first_of_type(wanted);
        if (index < 0)
            continue;
        ChannelEntry chosen = entry(index);
        if ((chosen.flags & (ChannelFlagRead | ChannelFlagWrite)) != (ChannelFlagRead | ChannelFlagWrite))
            continue;
        m_data_type = chosen.type;
        m_data_number = chosen.number;
        *type = chosen.type;
        *number = chosen.number;
        return 0;
    }
    return 1;
}

int FetchStatus(int32_t channel, uint8_t* destination, int32_t* capacity)
{
    CommLibrary library;
    if (!library.IsReady())
        return -1;
    int32_t size = 0;
    int32_t result = library.LKGetStatus(channel, nullptr, &size);
    if (result == 0)
        return 0;
    if (result == LKPassOn)
        return 2;
    // Only a failure ends the exchange here: a probe that answers with a
    // positive count instead of -4 still stored the size of the reply.
    if (result < 0 && result != LKBufferTooSmall)
        return -1;
    if (size <= 0)
        return -1;
    if (!destination) {
        *capacity = size;
        return 1;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(size)]);
    if (!buffer)
        return -2;
    int32_t fetched = size;
    result = library.LKGetStatus(channel, buffer.get(), &fetched);
    if (result <= 0)
        return result == 0 ? 0 : -1;
    // The reply is as long as the library says, but never longer than the
    // block it was given.
    int32_t length = fetched > 0 && fetched <= size ? fetched : size;
    int32_t copied = length < *capacity ? length : *capacity;
    if (copied > 0)
        std::memcpy(destination, buffer.get(), size_t(copied));
    return 1;
}

int ReceiveData(int32_t channel, vl::OwnedLocal& out)
{
    if (channel == 0)
        return -1;
    CommLibrary library;
    if (!library.IsReady())
        return -1;
    out.reset();
    int32_t size = 0;
    int32_t result = library.LKReceive(channel, nullptr, &size, 0);
    if (result == 0)
        return 0;
    if (result != LKBufferTooSmall || size <= 0)
        return -1;
    vl::OwnedLocal block(LocalAlloc(LMEM_FIXED, SIZE_T(size)));
    if (!block)
        return -1;
    int32_t received = size;
    result = library.LKReceive(channel, block.get(), &received, 0);
    if (result <= 0)
        return result == 0 ? 0 : -1;
    out = std::move(block);
    return 1;
}

namespace {

// Loads, initialises and releases the library for this one command. The 1 comes back whether or
// not anything was sent, and the result of LKSend is dropped.
int send_bytes(int32_t channel, const uint8_t* bytes, int32_t length)
{
    CommLibrary library;
    if (library.IsReady())
        library.LKSend(channel, bytes, length);
    return 1;
}

} // namespace

int SendCommand2020(int32_t channel)
{
    static const uint8_t command[] = { 0x20, 0x20 };
    return send_bytes(channel, command, 2);
}

int SendCommand1208(int32_t channel)
{
    static const uint8_t command[] = { 0x12, 0x08 };
    return send_bytes(channel, command, 2);
}

int SendC1Command(int32_t channel, int value)
{
    // Only the low byte of value goes out: 255 is sent as FF, 256 as 00.
    const uint8_t command[] = { 0xFF, 0xFF, 0xC1, uint8_t(value) };
    return send_bytes(channel, command, 4);
}
