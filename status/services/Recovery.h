// Communication recovery of the status window: the error conditions other
// programs recorded, the one-time start of the recovery tool lkapiset with
// its reply message, the request router's completeness, the administrator
// test, and the model from the printer's device identification.
//
// The status window keeps one (WindowRecovery, a member) and wires it up:
//   - overrides RecoveryOwner() (its HWND), IsCompactForm(),
//     FirstPrinterName() and RecoveryCommLibrary() (its CommLibrary);
//   - routes message kRecoveryReplyMessage (1224) to OnRecoveryReply;
//   - in the polling cycle: on a failed query or no model, CheckErrorFlags()
//     (0: close through the cancel handling), then StartRecovery() while
//     m_recovery_state is 0; while the state is 1 polling waits for the
//     tool's answer.
// RecoveryText(id) loads strings from the current resource library; the
// window may override it to use its own loaded texts.
#pragma once

#include <string>

#include "vl/types.h"

class CommLibrary;

class RecoveryPart {
public:
    static constexpr UINT kRecoveryReplyMessage = 1224; // WM_USER + 200
    static constexpr DWORD kFlagFileReplaced = 0x200000;
    static constexpr DWORD kFlagLibraryInUse = 0x400;
    static constexpr DWORD kFlagOther = 0x80000;
    static constexpr DWORD kFlagComplete = 0x1;

    enum State { NotTried = 0, ToolStarted = 1, NotNeeded = 2, Failed = 3 };

    virtual ~RecoveryPart() = default;

    // 1 = go on; 0 = close the window (the key is missing, or a condition
    // was shown).
    int CheckErrorFlags();
    // Sets m_recovery_state to 1 to 3; call only while it is 0.
    void StartRecovery();
    // The recovery tool's answer; returns 0.
    LRESULT OnRecoveryReply(WPARAM, LPARAM flags);
    // 1 when LKP00 to LKP99 hold an LPT, an LKPIP and an IPX route, or when
    // the router key is missing; else 0.
    static int RequestRouterComplete();
    static int IsAdministrator();
    // The text after "MDL:" up to the next ";", or empty.
    std::string ReadDeviceModel(const char* first_name, const char* second_name);
    // The model from a device identification text (the rule above).
    static std::string ModelFromDeviceId(const std::string& device_id);
    // The argument text for the tool (it starts with a blank).
    static std::string RecoveryArguments(const std::string& driver, HWND window);

    int m_recovery_state = NotTried;

protected:
    virtual HWND RecoveryOwner() = 0;
    virtual bool IsCompactForm() = 0;
    virtual std::string FirstPrinterName() = 0;
    virtual CommLibrary* RecoveryCommLibrary() = 0;
    virtual std::string RecoveryText(UINT id);

private:
    void ShowMessage(UINT text, UINT icon);
};
