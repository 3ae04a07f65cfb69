// The poll cycle's world in the product: the printing mapping, the printer
// store, the communication library, the debug key, the resource library and
// the window's recovery, for one printer.
#pragma once

#include <string>

#include "monitor/MonitorPort.h"
#include "vl/types.h"

class CommLibrary;
class Recovery;

class LivePort final : public MonitorPort {
public:
    struct Printer {
        std::string local_name;
        std::string network_name;
        int name_kind = 0; // 1: the network name is the printer's name
        std::string model_name;
        std::string key_path; // HKCU path of the printer key, or empty
        std::string mapping_name;
    };

    // window: where the library posts its notifications (read when a
    // channel is opened, so it may be set after construction).
    LivePort(const Printer& printer, CommLibrary* comm, Recovery& recovery, const HWND* window)
        : m_printer(printer)
        , m_comm(comm)
        , m_recovery(recovery)
        , m_window(window)
    {
    }

    bool PrintingMappingExists() override;
    int ReadComStatus() override;
    void WriteComStatus(int value) override;
    int ReadStoredStatus(uint8_t* destination, uint32_t* capacity) override;
    bool ReadStartUpStatus(bool* key_open, std::vector<uint8_t>& value) override;
    std::string ReadDeviceModel() override;
    int ItemFlag(int code) override;
    bool ReadDebugStatus(std::vector<uint8_t>& value) override;
    uint8_t ReadDebugServiceCall() override;
    int ChooseChannels(ChannelChoice& choice) override;
    bool LibraryReady() override;
    int32_t OpenChannel(uint32_t type) override;
    void NotifyWindow(int32_t channel, int32_t option) override;
    void ReceiveCancel(int32_t channel) override;
    void CloseChannel(int32_t channel) override;
    int FetchStatus(int32_t channel, uint8_t* destination, int32_t* capacity) override;
    int ReceiveData(int32_t channel, std::vector<uint8_t>& out) override;
    void SendC1(int32_t channel, int value) override;
    void SendKeepPrinting(int32_t channel) override;
    void SendServiceCallRequest(int32_t channel) override;
    std::string LoadText(unsigned id) override;
    void StoreServiceCallText(const std::string* text) override;
    bool MayUseLibrary() override;
    int RecoveryState() override;
    void StartRecovery(bool compact_form) override;

private:
    const std::string& Name() const { return m_printer.name_kind ? m_printer.network_name : m_printer.local_name; }
    // The library's kind of a printer name: 1 local, 0 network.
    int32_t LibraryKind() const { return m_printer.name_kind ? 0 : 1; }

    Printer m_printer;
    CommLibrary* m_comm;
    Recovery& m_recovery;
    const HWND* m_window;
};
