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

constexpr const char* kServiceCallKey = "software\\VALTO\\WCH3\\WCHData";
constexpr const char* kDebugKey = "software\\VALTO\\WCH3\\Debug";

} // namespace

bool LivePort::PrintingMappingExists()
{
    // Looked at and given back at once: the framework keeps it while it matters.
    return bool(vl::OwnedHandle(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, m_printer.mapping_name.c_str())));
}

int LivePort::ReadComStatus() { return ::ReadComStatus(m_printer.local_name.c_str(), m_printer.network_name.c_str()); }

void LivePort::WriteComStatus(int value)
{
    ::WriteComStatus(m_printer.local_name.c_str(), m_printer.network_name.c_str(), uint32_t(value));
}

int LivePort::ReadStoredStatus(uint8_t* destination, uint32_t* capacity)
{
    return ::ReadStoredStatus(m_printer.local_name.c_str(), m_printer.network_name.c_str(), destination, capacity);
}

bool LivePort::ReadStartUpStatus(bool* key_open, std::vector<uint8_t>& value)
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

std::string LivePort::ReadDeviceModel()
{
    return m_recovery.ReadDeviceModel(m_printer.local_name.c_str(), m_printer.network_name.c_str());
}

int LivePort::ItemFlag(int code)
{
    int32_t category = 0, item = 0, sound = 0, flag = 0;
    ClassifyStatus(code, &category, &item);
    ReadNotifyFlags(m_printer.local_name.c_str(), m_printer.network_name.c_str(), item, &sound, &flag,
        m_printer.model_name.c_str());
    return flag;
}

bool LivePort::ReadDebugStatus(std::vector<uint8_t>& value)
{
    Registry debug(HKEY_LOCAL_MACHINE, kDebugKey, false, KEY_READ);
    return debug.ReadBinary("Status", value);
}

uint8_t LivePort::ReadDebugServiceCall()
{
    Registry debug(HKEY_LOCAL_MACHINE, kDebugKey, false, KEY_READ);
    return uint8_t(debug.ReadDword("SRVERR", 0));
}

int LivePort::ChooseChannels(ChannelChoice& choice)
{
    CommChannelList list(Name().c_str(), LibraryKind(), ChannelTypePreferred);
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

bool LivePort::LibraryReady() { return m_comm && m_comm->IsReady(); }

int32_t LivePort::OpenChannel(uint32_t type)
{
    return m_comm->LKOpenChannel(LibraryKind(), Name().c_str(), int32_t(type));
}

void LivePort::NotifyWindow(int32_t channel, int32_t option)
{
    // The library keeps the pointer: it must outlive the channel, as the
    // window's handle member does.
    m_comm->LKSetOption(channel, option, const_cast<HWND*>(m_window));
}

void LivePort::ReceiveCancel(int32_t channel) { m_comm->LKReceiveCancel(channel); }

void LivePort::CloseChannel(int32_t channel) { m_comm->LKCloseChannel(channel); }

int LivePort::FetchStatus(int32_t channel, uint8_t* destination, int32_t* capacity)
{
    return ::FetchStatus(channel, destination, capacity);
}

int LivePort::ReceiveData(int32_t channel, std::vector<uint8_t>& out)
{
    vl::OwnedLocal block;
    int result = ::ReceiveData(channel, block);
    if (!block)
        return result > 0 ? 0 : result;
    const auto* bytes = static_cast<const uint8_t*>(block.get());
    out.assign(bytes, bytes + LocalSize(block.get()));
    return result;
}

void LivePort::SendC1(int32_t channel, int value) { SendC1Command(channel, value); }

void LivePort::SendKeepPrinting(int32_t channel) { SendCommand2020(channel); }

void LivePort::SendServiceCallRequest(int32_t channel) { SendCommand1208(channel); }

std::string LivePort::LoadText(unsigned id) { return load_resource_string(id); }

void LivePort::StoreServiceCallText(const std::string* text)
{
    Registry key(HKEY_CURRENT_USER, kServiceCallKey, false, KEY_ALL_ACCESS);
    if (!key.is_open())
        return;
    if (text)
        key.WriteText(Name().c_str(), text->c_str());
    else
        key.DeleteValue(Name().c_str());
}

bool LivePort::MayUseLibrary() { return m_recovery.CheckErrorFlags() != 0; }

int LivePort::RecoveryState() { return m_recovery.state(); }

void LivePort::StartRecovery(bool compact_form) { m_recovery.StartRecovery(compact_form); }
