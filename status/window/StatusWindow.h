// StatusWindow: the status window of one printer, a modal dialog (template
// 102) with the printer animation, the status text, paper and consumable
// levels and the action buttons, kept up to date by its poll timer.
#pragma once

#include <cstdint>
#include <string>

#include "core/StatusReply.h"
#include "services/Recovery.h"
#include "services/SoundList.h"
#include "services/Troubleshooting.h"
#include "vl/afx.h"
#include "window/BMP256Ctrl.h"
#include "window/LevelGauge.h"
#include "window/LevelImageCtrl.h"
#include "window/OwnerDrawButton.h"
#include "window/ResourceText.h"

class CommLibrary;

class StatusWindow : public vl::afx::Dialog, public TroubleshootingPart, public RecoveryPart {
public:
    static constexpr UINT kTemplate = 102;
    static constexpr UINT kAccelerators = 90;
    static constexpr UINT kIcon = 621;
    static constexpr UINT kLightBitmap = 585;
    static constexpr UINT_PTR kPollTimer = 8;
    static constexpr UINT_PTR kBlinkTimer = 10;
    static constexpr UINT kPollFirstMs = 500;
    static constexpr UINT kPollMs = 1000;
    static constexpr UINT kBlinkMs = 500;
    static constexpr UINT kVersionCommand = 912;
    static constexpr UINT kShowServiceCall = 91;
    static constexpr UINT kDataMessage = WM_USER + 1;
    static constexpr UINT kStatusMessage = WM_USER + 2;
    static constexpr uint32_t kPopupDefault = 0x70000000;
    static constexpr int kNoCode = -1;

    // Control ids of template 102.
    enum Control : int {
        kOk = 1,
        kAnimation = 210,
        kStatusText = 212,
        kDetails = 214,
        kHelp = 215,
        kUnused216 = 216,
        kHelpStatic = 241,
        kPaperGroup = 300,
        kCassette1Label = 301,
        kCassette1Label2 = 302,
        kCassette2Label = 303,
        kCassette1Name = 307,
        kCassette2Name = 308,
        kCassette1Gauge = 312,
        kCassette2Gauge = 313,
        kConsumableGroup = 330,
        kConsumableBlink = 331,
        kConsumableLabel = 335,
        kConsumableGauge = 339,
        kLightLabel = 363,
        kLight = 364,
        kAction380 = 380,
        kAction381 = 381,
        kAction382 = 382,
        kAction383 = 383,
    };

    StatusWindow();
    ~StatusWindow() override;

    // Keeps the names, finds the printer key, builds CommonKey and runs the
    // dialog modally. Returns the dialog's result, or 2 when CommonKey could
    // not be built (after a message box; no window is made).
    virtual INT_PTR Run(
        const char* local_name, const char* network_name, const char* model_name, const char* profile_path, int unused);

    // ---- Members of the window (in the order the window keeps them) ----
    HMODULE m_resource_library = nullptr;
    int m_compact = 0;
    int m_details_focus = 0;
    RECT m_full_rect {};
    int m_busy = 0;
    int m_tick_countdown = 0;
    int m_no_new_data = 0;
    int m_light_near_end = 0;
    int m_max_caset = 3;
    int m_max_light = 0;
    int m_html_help_flag = 0;
    char m_printer_key[260] = {};
    uint16_t m_status_flags = 0;
    uint8_t* m_service_call = nullptr;
    uint32_t m_status_type = 0;
    int32_t m_status_channel = 0;
    int32_t m_data_channel = 0;
    uint32_t m_data_type = 0;
    int m_name_kind = 0;
    std::string m_local_name;
    std::string m_model_name;
    std::string m_network_name;
    std::string m_profile_file;
    int m_displayed_code = 0;
    UINT_PTR m_poll_timer = 0;
    UINT_PTR m_blink_timer = 0;
    int m_idle_interval = 10;
    HACCEL m_accelerators = nullptr;
    int m_popup_placed = 0;
    int m_close_request = 0;
    int m_hold = 0;
    int m_help_topic = 0;
    int m_animation_state = 0;
    int m_blink_enable = 0;
    int m_blink_phase = 0;
    ResourceText m_status_text;
    vl::afx::GdiObject m_light_bitmap;
    int m_debug = 0;
    int m_acknowledged = kNoCode;
    int m_last_category = -1;
    int m_printing = 0;
    int m_identity_confirmed = 0;
    uint8_t m_reply[StatusReplySize] = {};
    StatusRecord m_record;
    std::string m_mapping_name;
    SoundList* m_sounds = nullptr;
    HMODULE m_bitmap_library = nullptr;
    CommLibrary* m_comm = nullptr;

    // ---- Controls, bound by data exchange ----
    vl::afx::Button m_ok;
    vl::afx::Button m_help;
    vl::afx::Button m_action380;
    vl::afx::Button m_action383;
    vl::afx::Button m_action381;
    OwnerDrawButton m_details;
    BMP256Ctrl m_animation;
    vl::afx::Edit m_status_edit;
    vl::afx::Static m_help_static;
    std::string m_status_string;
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
    vl::afx::Button m_action382;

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

    // ---- The polling and display cycle ----
    void PollTick();
    void BlinkTick();
    LRESULT OnStatusNotification(LPARAM channel);
    LRESULT OnDataNotification(LPARAM channel);
    int OpenChannels();
    int ReadAndShowStatus(int printing);
    void ShowStartUpStatus();
    void ShowStatus(int result, int code);
    void ShowNoStatus();
    void RefreshDetailPanel(int force);
    void Action(int display_code, int command_value);
    void OnActionButton(int id);
    void ShowServiceCallText();
    void SetAnimationState(int state);
    void SetHelpTopic(int topic);
    // Item flag of a status code's notify item (and its sound flag).
    int ItemFlag(int code, int32_t* sound_flag = nullptr);
    // Any of the action buttons 380, 381 or 383 shown.
    bool ActionOffered() const;

protected:
    HWND TroubleshootingOwner() override { return m_hwnd; }
    HWND RecoveryOwner() override { return m_hwnd; }
    bool IsCompactForm() override { return m_compact != 0; }
    std::string FirstPrinterName() override { return PrinterName(); }
    CommLibrary* RecoveryCommLibrary() override { return m_comm; }

private:
    void ShowItem(int id, bool show);
    void EnableItem(int id, bool enable);
    void SetItemText(int id, const std::string& text);
    void MakeDefault(int id);
    void EnableCloseItem(bool enable);
    void DecodeCopy();
    void ApplyWithheldRule();
    void WriteServiceCallText(const std::string* text);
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
