// StatusWindow: the status window of one printer, a modal dialog (template
// 102) with the printer animation, the status text, paper and consumable
// levels and the action buttons, kept up to date by its poll timer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "core/ResourceIds.h"
#include "core/StatusReply.h"
#include "monitor/LivePort.h"
#include "monitor/Present.h"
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
#include "window/StatusView.h"

class CommLibrary;

// The dialog: its controls, start-up, forms and shut-down, and the routing of
// its messages to the poll cycle (StatusMonitor), which shows what it decides
// through the window's view (StatusView).
class StatusWindow : public vl::afx::Dialog {
public:
    static constexpr UINT kTemplate = lang_id::IDD_STATUS;
    static constexpr UINT kAccelerators = lang_id::IDR_ACCEL;
    static constexpr UINT kIcon = lang_id::IDI_PRINTER;
    static constexpr UINT kLightBitmap = lang_id::IDB_LIGHTUNIT;
    static constexpr UINT_PTR kPollTimer = StatusView::kPollTimer;
    static constexpr UINT_PTR kBlinkTimer = StatusView::kBlinkTimer;
    static constexpr UINT kVersionCommand = lang_id::IDM_VERSION;
    static constexpr UINT kShowServiceCall = lang_id::IDM_SERVICECALL;
    static constexpr UINT kDataMessage = WM_USER + 1;
    static constexpr UINT kStatusMessage = WM_USER + 2;
    static constexpr uint32_t kPopupDefault = 0x70000000;

    // What tests and diagnostics may read of the window: a copy, made when
    // asked, of its state and of the values its gauges were given.
    struct Snapshot {
        int compact = 0;
        int details_focus = 0;
        int name_kind = 0;
        std::string printer_key;
        std::string mapping_name;
        RECT full_rect {};
        UINT_PTR poll_timer = 0;
        UINT_PTR blink_timer = 0;
        int animation_state = 0;
        int help_topic = 0;
        int blink_enable = 0;
        int recovery_state = Recovery::NotTried;
        int cassette1_level = 0;
        int cassette2_level = 0;
        int consumable_level = 0;
        bool light_bar = false; // the light unit has its bar
        int light_level = 0;
        COLORREF light_color = 0;
        // The poll cycle's, once the dialog has started it.
        StatusMonitor::State monitor;
    };

    StatusWindow();
    ~StatusWindow() override;

    // What the entry point gives the window before it runs: the resource
    // library (owned by the entry point), the communication library (the
    // same) and the form.
    void start_with(HMODULE resource_library, CommLibrary* comm, bool compact);

    // Keeps the names, finds the printer key, builds CommonKey and runs the
    // dialog modally. Returns the dialog's result, or 2 when CommonKey could
    // not be built (after a message box; no window is made).
    virtual INT_PTR Run(
        const char* local_name, const char* network_name, const char* model_name, const char* profile_path, int unused);

    Snapshot snapshot() const;

private:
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

    // The printer name: the local one, else the network one.
    const std::string& printer_name() const { return m_name_kind ? m_network_name : m_local_name; }

    // ---- Start-up, forms, shut-down ----
    // The poll cycle and its port, once the dialog, its view and its
    // services exist and its profile settings are read.
    void start_polling(const DetailLimits& limits, bool debug);
    void place_compact_form();
    void expand();
    void shut_down();

    // Command 91: the stored service-call text in a box.
    void show_service_call_text();
    // Any of the action buttons 380, 381 or 383 shown.
    bool action_offered() const;
    void show_item(int id, bool show);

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

    // ---- Poll cycle, its view and the services, made when the dialog starts ----
    std::unique_ptr<Recovery> m_recovery;
    std::unique_ptr<Troubleshooting> m_troubleshooting;
    std::unique_ptr<StatusView> m_view;
    std::unique_ptr<LivePort> m_port;
    std::unique_ptr<StatusMonitor> m_monitor;
    std::string m_status_string; // bound to 212 by data exchange

    // ---- Resources ----
    HMODULE m_resource_library = nullptr; // owned by start_status_window
    vl::OwnedLibrary m_bitmap_library;
    vl::OwnedAccelerators m_accelerators;
    vl::afx::GdiObject m_light_bitmap;
    int m_html_help_flag = 0;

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
};

// Registers the window classes that dialog templates may give the window's
// controls (BMP256Ctrl, LevelGauge, LevelImageCtrl, OwnerDrawButton).
void register_control_classes();

// "V_WCHS_" and the printer name, every "\" replaced by "/" (double-byte
// characters stepped over).
std::string printing_mapping_name(const std::string& printer);

// The entry points' work: 1 when the communication library is not ready or
// the resource library cannot be loaded, else 0 after the window closed.
int start_status_window(int compact, const char* local_name, const char* network_name, const char* model_name,
    const char* profile_path, const char* resource_library);
