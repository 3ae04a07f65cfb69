// Communication recovery of the status window: the error conditions other
// programs recorded, the one-time start of the recovery tool lkapiset with
// its reply message, the request router's completeness, the administrator
// test, and the model from the printer's device identification.
//
// The window makes one when its dialog exists and hands it what it needs of
// the window (RecoveryHost); the recovery reads that and calls nothing of the
// window back. The poll cycle asks CheckErrorFlags on a failed query or no
// model (0: the window closes through its cancel handling), then
// StartRecovery while the state is NotTried; while it is ToolStarted polling
// waits for the tool's answer, which the window's message 1224 brings to
// OnRecoveryReply.
#pragma once

#include <string>
#include <utility>

#include "vl/types.h"

class CommLibrary;

// What the recovery needs of the status window it works for.
struct RecoveryHost {
    HWND window = nullptr; // owner of the message boxes; where the tool replies
    std::string printer_name; // the window's first printer name
    CommLibrary* comm = nullptr; // the window's library, for the device identification
};

class Recovery {
public:
    static constexpr UINT kRecoveryReplyMessage = 1224; // WM_USER + 200
    static constexpr DWORD kFlagFileReplaced = 0x200000;
    static constexpr DWORD kFlagLibraryInUse = 0x400;
    static constexpr DWORD kFlagOther = 0x80000;
    static constexpr DWORD kFlagComplete = 0x1;

    enum State { NotTried = 0, ToolStarted = 1, NotNeeded = 2, Failed = 3 };

    explicit Recovery(RecoveryHost host)
        : m_host(std::move(host))
    {
    }

    int state() const { return m_state; }

    // 1 = go on; 0 = close the window (the key is missing, or a condition
    // was shown).
    int CheckErrorFlags();
    // Sets the state to ToolStarted, NotNeeded or Failed; call only while it
    // is NotTried. The compact form refuses (with a message).
    void StartRecovery(bool compact_form);
    // The recovery tool's answer; returns 0.
    LRESULT OnRecoveryReply(WPARAM, LPARAM flags);
    // 1 when LKP00 to LKP99 hold an LPT, an LKPIP and an IPX route, or when
    // the router key is missing; else 0.
    static int RequestRouterComplete();
    static int IsAdministrator();
    // The text after "MDL:" up to the next ";", or empty.
    std::string ReadDeviceModel(const char* first_name, const char* second_name);
    // The model from a device identification text (the rule above).
    static std::string model_from_device_id(const std::string& device_id);
    // The argument text for the tool (it starts with a blank).
    static std::string recovery_arguments(const std::string& driver, HWND window);

private:
    void show_message(UINT text, UINT icon);

    RecoveryHost m_host;
    int m_state = NotTried;
};
