// The poll cycle's world in the product, call by call.
#include "monitor/LivePort.h"

#include "core/CommLibrary.h"
#include "core/PrinterStore.h"
#include "core/Registry.h"
#include "core/StatusClass.h"
#include "services/Recovery.h"
#include "services/ResourceText.h"
#include "vl/core.h"
#include "vl/memory.h"
#include "vl/owned.h"
#include "vl/shm.h"

namespace {

// Opened under HKEY_CURRENT_USER and holds one value per printer, named after the printer; the
// debug key below is read from HKEY_LOCAL_MACHINE.
constexpr const char* kServiceCallKey = "software\\VALTO\\WCH3\\WCHData";
constexpr const char* kDebugKey = "software\\VALTO\\WCH3\\Debug";

} // namespace

// Only whether the open succeeds counts. The temporary handle is closed within the statement,
// since a handle kept here would itself hold the mapping in existence and make printing seem to go
// on.
bool LivePort::printing_mapping_exists()
{
    // Looked at and given back at once: the framework keeps it while it matters.
    return bool(vl::OwnedHandle(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, m_printer.mapping_name.c_str())));
}

int LivePort::read_com_status()
{
    return ::ReadComStatus(m_printer.local_name.c_str(), m_printer.network_name.c_str());
}

void LivePort::write_com_status(int value)
{
    ::WriteComStatus(m_printer.local_name.c_str(), m_printer.network_name.c_str(), uint32_t(value));
}

int LivePort::read_stored_status(uint8_t* destination, uint32_t* capacity)
{
    return ::ReadStoredStatus(m_printer.local_name.c_str(), m_printer.network_name.c_str(), destination, capacity);
}

// A false result has two meanings, told apart by *key_open: false when there is no key path or the
// key does not open, true when only the value could not be read.
bool LivePort::read_start_up_status(bool* key_open, std::vector<uint8_t>& value)
{
    *key_open = false;
    if (m_printer.key_path.empty())
        return false;
    Registry key(HKEY_CURRENT_USER, m_printer.key_path.c_str(), false, KEY_READ);
    if (!key.is_open())
        return false;
    *key_open = true;
    return key.ReadBinary("Status", value);
}

std::string LivePort::read_device_model()
{
    return m_recovery.ReadDeviceModel(m_printer.local_name.c_str(), m_printer.network_name.c_str());
}

// Goes from code to notify item first, as the flags are kept per item. The category and sound are
// by-products and dropped.
int LivePort::item_flag(int code)
{
    int32_t category = 0, item = 0, sound = 0, flag = 0;
    ClassifyStatus(code, &category, &item);
    ReadNotifyFlags(m_printer.local_name.c_str(), m_printer.network_name.c_str(), item, &sound, &flag,
        m_printer.model_name.c_str());
    return flag;
}

bool LivePort::read_debug_status(std::vector<uint8_t>& value)
{
    Registry debug(HKEY_LOCAL_MACHINE, kDebugKey, false, KEY_READ);
    return debug.ReadBinary("Status", value);
}

// A missing value reads as 0, and only the low eight bits are kept: 256 also gives 0.
uint8_t LivePort::read_debug_service_call()
{
    Registry debug(HKEY_LOCAL_MACHINE, kDebugKey, false, KEY_READ);
    return uint8_t(debug.ReadDword("SRVERR", 0));
}

// A negative list error becomes -1, a positive one 0. The status channel is required, but a
// missing data channel only leaves data_type at 0. The channel numbers are not passed on, because
// channels are opened by type.
int LivePort::choose_channels(ChannelChoice& choice)
{
    CommChannelList list(name().c_str(), library_kind(), ChannelTypePreferred);
    if (list.Error() < 0)
        return -1;
    if (list.Error() > 0)
        return 0;
    uint16_t number = 0;
    if (list.SelectStatusChannel(&choice.status_type, &number, &choice.status_flags) != 0)
        return 0;
    uint16_t data_number = 0;
    if (list.SelectDataChannel(&choice.data_type, &data_number) != 0)
        choice.data_type = 0;
    return 1;
}

// Check this before the channel calls below: they use m_comm without testing it for null.
bool LivePort::library_ready() { return m_comm && m_comm->IsReady(); }

int32_t LivePort::open_channel(uint32_t type)
{
    return m_comm->LKOpenChannel(library_kind(), name().c_str(), int32_t(type));
}

void LivePort::notify_window(int32_t channel, int32_t option)
{
    // The library keeps the pointer: it must outlive the channel, as the
    // window's handle member does.
    m_comm->LKSetOption(channel, option, const_cast<HWND*>(m_window));
}

void LivePort::receive_cancel(int32_t channel) { m_comm->LKReceiveCancel(channel); }

void LivePort::close_channel(int32_t channel) { m_comm->LKCloseChannel(channel); }

int LivePort::fetch_status(int32_t channel, uint8_t* destination, int32_t* capacity)
{
    return ::FetchStatus(channel, destination, capacity);
}

// Without a block, out is left as it was and a positive result is turned into 0, so that a caller
// never sees success without data; negative results pass through. With one, its length comes from
// LocalSize, and the bytes are copied because the block is freed on return.
int LivePort::receive_data(int32_t channel, std::vector<uint8_t>& out)
{
    vl::OwnedLocal block;
    int result = ::ReceiveData(channel, block);
    if (!block)
        return result > 0 ? 0 : result;
    const auto* bytes = static_cast<const uint8_t*>(block.get());
    out.assign(bytes, bytes + LocalSize(block.get()));
    return result;
}

void LivePort::send_c1(int32_t channel, int value) { SendC1Command(channel, value); }

void LivePort::send_keep_printing(int32_t channel) { SendCommand2020(channel); }

void LivePort::send_service_call_request(int32_t channel) { SendCommand1208(channel); }

std::string LivePort::load_text(unsigned id) { return load_resource_string(id); }

// An empty text is written as such; only a null pointer deletes the value. If the key does not
// open, nothing is stored and the caller is not told.
void LivePort::store_service_call_text(const std::string* text)
{
    Registry key(HKEY_CURRENT_USER, kServiceCallKey, false, KEY_ALL_ACCESS);
    if (!key.is_open())
        return;
    if (text)
        key.WriteText(name().c_str(), text->c_str());
    else
        key.DeleteValue(name().c_str());
}

// Nonzero from CheckErrorFlags means the library may be used, contrary to what its name suggests.
bool LivePort::may_use_library() { return m_recovery.CheckErrorFlags() != 0; }

int LivePort::recovery_state() { return m_recovery.state(); }

void LivePort::start_recovery(bool compact_form) { m_recovery.StartRecovery(compact_form); }
