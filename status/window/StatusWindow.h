// StatusWindow: the status window of one printer, a modal dialog (template
// 102) with the printer animation, the status text, paper and consumable
// levels and the action buttons, kept up to date by its poll timer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "core/StatusReply.h"
#include "monitor/LivePort.h"
#include "monitor/Present.h"
#include "core/ResourceIds.h"
#include "monitor/StatusMonitor.h"
#include "services/BMP256Ctrl.h"
#include "services/Recovery.h"
#include "services/ResourceText.h"
#include "services/SoundList.h"
#include "services/Troubleshooting.h"
#include "vl/afx.h"
#include "vl/owned.h"
#include "window/LevelGauge.h"
#include "window/LevelImageCtrl.h"
#include "window/OwnerDrawButton.h"

class CommLibrary;
class StatusWindow;

// Communication recovery on behalf of the window: its handle, form, printer
// and library.
class WindowRecovery final : public RecoveryPart {
public:
    explicit WindowRecovery(StatusWindow& window)
        : m_window(window)
    {
    }

protected:
    HWND RecoveryOwner() override;
    bool IsCompactForm() override;
    std::string FirstPrinterName() override;
    CommLibrary* RecoveryCommLibrary() override;

private:
    StatusWindow& m_window;
};

// The troubleshooting help of the window's help button.
class WindowTroubleshooting final : public TroubleshootingPart {
public:
    explicit WindowTroubleshooting(StatusWindow& window)
        : m_window(window)
    {
    }

protected:
    HWND TroubleshootingOwner() override;

private:
    StatusWindow& m_window;
};

// The window applies what the monitor decides; it is the monitor's view.
class StatusWindow : public vl::afx::Dialog, private MonitorView {
public:
    static constexpr UINT kTemplate = lang_id::IDD_STATUS;
    static constexpr UINT kAccelerators = lang_id::IDR_ACCEL;
    static constexpr UINT kIcon = lang_id::IDI_PRINTER;
    static constexpr UINT kLightBitmap = lang_id::IDB_LIGHTUNIT;
    static constexpr UINT_PTR kPollTimer = 8;
    static constexpr UINT_PTR kBlinkTimer = 10;
    static constexpr UINT kPollFirstMs = 500;
    static constexpr UINT kPollMs = 1000;
    static constexpr UINT kBlinkMs = 500;
    static constexpr UINT kVersionCommand = lang_id::IDM_VERSION;
    static constexpr UINT kShowServiceCall = lang_id::IDM_SERVICECALL;
    static constexpr UINT kDataMessage = WM_USER + 1;
    static constexpr UINT kStatusMessage = WM_USER + 2;
    static constexpr uint32_t kPopupDefault = 0x70000000;

    StatusWindow();
    ~StatusWindow() override;

    // Keeps the names, finds the printer key, builds CommonKey and runs the
    // dialog modally. Returns the dialog's result, or 2 when CommonKey could
    // not be built (after a message box; no window is made).
    virtual INT_PTR Run(
        const char* local_name, const char* network_name, const char* model_name, const char* profile_path, int unused);

    // ---- The printer and its settings ----
    std::string m_local_name;
    std::string m_network_name;
    int m_name_kind = 0; // 1: the window shows the network name
    std::string m_model_name;
    std::string m_profile_file;
    char m_printer_key[260] = {};
    std::string m_mapping_name;
    CommLibrary* m_comm = nullptr;

    // ---- Form ----
    int m_compact = 0;
    int m_details_focus = 0;
    RECT m_full_rect {};
    int m_popup_placed = 0;

    // ---- Poll cycle: the monitor decides, over the printer's world ----
    std::unique_ptr<LivePort> m_port;
    std::unique_ptr<StatusMonitor> m_monitor;
    UINT_PTR m_poll_timer = 0;
    int m_poll_ticks = 1; // poll periods the poll timer's period spans

    // ---- What is shown ----
    int m_help_topic = 0;
    int m_animation_state = 0;
    int m_blink_enable = 0;
    int m_blink_phase = 0;
    UINT_PTR m_blink_timer = 0;
    ResourceText m_status_text;
    std::string m_status_string;
    SoundNotifier m_sound_notifier;

    // ---- Resources ----
    HMODULE m_resource_library = nullptr; // owned by StartStatusWindow
    vl::OwnedLibrary m_bitmap_library;
    vl::OwnedAccelerators m_accelerators;
    std::unique_ptr<SoundList> m_sounds;
    vl::afx::GdiObject m_light_bitmap;
    int m_html_help_flag = 0;

    // ---- Helpers it calls ----
    WindowRecovery m_recovery { *this };
    WindowTroubleshooting m_troubleshooting { *this };

    // ---- Controls, bound by data exchange ----
    vl::afx::Button m_ok;
    vl::afx::Button m_help;
    vl::afx::Button m_resume;
    vl::afx::Button m_continue;
    vl::afx::Button m_cancel_job;
    OwnerDrawButton m_details;
    BMP256Ctrl m_animation;
    vl::afx::Edit m_status_edit;
    vl::afx::Static m_help_static;
    vl::afx::Button m_unused216;
    vl::afx::Button m_paper_group;
    vl::afx::Static m_cassette1_label;
    vl::afx::Static m_cassette1_label2;
    vl::afx::Static m_cassette2_label;
    vl::afx::Static m_cassette1_name;
    vl::afx::Static m_cassette2_name;
    LevelGauge m_cassette1_gauge;
    LevelGauge m_cassette2_gauge;
    vl::afx::Button m_consumable_group;
    vl::afx::Static m_consumable_label;
    LevelGauge m_consumable_gauge;
    vl::afx::Static m_consumable_blink;
    vl::afx::Static m_light_label;
    LevelImageCtrl m_light;
    vl::afx::Button m_keep_printing;

    // The printer name: the local one, else the network one.
    const std::string& PrinterName() const { return m_name_kind ? m_network_name : m_local_name; }

    // ---- Dialog operations and handlers ----
    BOOL OnInitDialog() override;
    void DoDataExchange(vl::afx::DataExchange* dx) override;
    void OnOK() override;
    void OnCancel() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
    BOOL OnCommand(WPARAM wp, LPARAM lp) override;
    void OnTimer(UINT_PTR id) override;
    void OnMove(int x, int y) override;
    void OnClose() override;
    void OnPaint() override;
    void OnDrawItem(int id, DRAWITEMSTRUCT* dis) override;
    void OnSysCommand(UINT id, LPARAM lp) override;

    // ---- Start-up, forms, shut-down ----
    void PlaceCompactForm();
    void Expand();
    void ShutDown();

    // ---- Display ----
    void BlinkTick();
    void ShowServiceCallText();
    void SetAnimationState(int state);
    void SetHelpTopic(int topic);
    // Any of the action buttons 380, 381 or 383 shown.
    bool ActionOffered() const;

private:
    // ---- MonitorView ----
    void StopPollTimer() override;
    void StartPollTimer(int ticks) override;
    void ApplyDisplay(const DisplayState& display, bool printing) override;
    void ShowStatusLine(const StatusLine& line) override;
    void ApplyDetailPanel(const DetailPanel& panel) override;
    void OfferOkOnly() override;
    bool ConfirmAction() override;
    void EndAsCancelled() override;
    void Close() override;

    void ShowItem(int id, bool show);
    void EnableItem(int id, bool enable);
    void SetItemText(int id, const std::string& text);
    void MakeDefault(int id);
    void EnableCloseItem(bool enable);
    void ApplyButtons(const DisplayState& display);
    // Ends the consumable warning's blinking and leaves the warning shown.
    void StopBlinking();
};

// Registers the window classes that dialog templates may give the window's
// controls (BMP256Ctrl, LevelGauge, LevelImageCtrl, OwnerDrawButton).
void RegisterControlClasses();

// "V_WCHS_" and the printer name, every "\" replaced by "/" (double-byte
// characters stepped over).
std::string PrintingMappingName(const std::string& printer);

// The entry points' work: 1 when the communication library is not ready or
// the resource library cannot be loaded, else 0 after the window closed.
int StartStatusWindow(int compact, const char* local_name, const char* network_name, const char* model_name,
    const char* profile_path, const char* resource_library);
