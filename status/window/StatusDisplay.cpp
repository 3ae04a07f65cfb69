// The status window's polling and display cycle: the poll tick, where the
// status comes from (the registry while a job prints, the printer while idle,
// simulated values in debug mode), what each status code shows, the detail
// panel, the action buttons and the service-call texts.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/CommLibrary.h"
#include "core/PrinterStore.h"
#include "core/Registry.h"
#include "core/StatusClass.h"
#include "core/TraceLog.h"
#include "vl/core.h"
#include "vl/memory.h"
#include "vl/shm.h"
#include "window/StatusWindow.h"

namespace {

constexpr const char* kServiceCallKey = "software\\VALTO\\WCH3\\WCHData";
constexpr const char* kDebugKey = "software\\VALTO\\WCH3\\Debug";
constexpr size_t kServiceCallSize = 19;

bool IsStatusChannelType(uint32_t type)
{
    return type == ChannelType4 || type == ChannelType10000003 || type == ChannelType10000006;
}

// A format text with one string argument: the first "%s" takes the argument
// and "%%" becomes "%"; anything else is kept as it is, so a library text
// can never make the formatter read arguments that do not exist.
std::string FormatWithOneString(const std::string& format, const char* argument)
{
    std::string out;
    bool used = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (format[i + 1] == 's' && !used) {
                out += argument;
                used = true;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

int AnimationStateFor(int code)
{
    switch (code) {
    case 0:
    case 7000:
        return 8;
    case 2010:
        return 6;
    case 2020:
    case 3000:
    case 4010:
        return 7;
    case 2040:
        return 10;
    case 3010:
        return 3;
    case 3020:
        return 2;
    case 4030:
    case 4031:
        return 4;
    case 4032:
        return 5;
    }
    if ((code >= 1000 && code <= 1020) || code == 6000 || code == 6010)
        return 1;
    return 9;
}

} // namespace

// ---- Algorithm: poll tick ----

void StatusWindow::PollTick()
{
    if (--m_tick_countdown > 0)
        return;
    if (m_busy)
        return;
    m_busy = 1;
    if (m_poll_timer) {
        KillTimer(m_poll_timer);
        m_poll_timer = 0;
    }
    if (m_recovery_state == ToolStarted)
        return;
    TraceLog("%10.1f  ---OnTimer()---\r\n", TraceTimestamp());

    int result;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, m_mapping_name.c_str());
    if (mapping) {
        CloseHandle(mapping);
        m_printing = 1;
        switch (ReadComStatus(m_local_name.c_str(), m_network_name.c_str())) {
        case 0:
            result = -1;
            break;
        case 1:
            m_identity_confirmed = 1;
            WriteComStatus(m_local_name.c_str(), m_network_name.c_str(), 2);
            result = 1;
            break;
        case 3:
            result = -2;
            break;
        default:
            result = 0;
            break;
        }
    } else {
        if (m_debug)
            m_identity_confirmed = 1;
        m_printing = 0;
        if (m_identity_confirmed) {
            result = 1;
        } else {
            std::string model = ReadDeviceModel(m_local_name.c_str(), m_network_name.c_str());
            if (model.empty()) {
                result = -1;
            } else if (model == m_model_name) {
                m_identity_confirmed = 1;
                result = 1;
            } else {
                result = -2;
            }
        }
    }
    TraceLog(
        m_printing ? "%10.1f  Printing:iResult=%d\r\n" : "%10.1f  Idling  :iResult=%d\r\n", TraceTimestamp(), result);

    if (m_status_type == 0 && result >= 0) {
        if (m_debug) {
            m_no_new_data = 0;
            m_status_type = ChannelType10000006;
        } else if (OpenChannels() < 1) {
            result = -1;
        } else if (m_status_flags & 0x8000) {
            m_idle_interval *= 3;
        }
    }
    TraceLog("%10.1f  iResult=%d\r\n", TraceTimestamp(), result);
    TraceLog("            ----------\r\n");

    if (result == -1) {
        if (!CheckErrorFlags()) {
            OnCancel();
            return;
        }
        if (m_recovery_state == NotTried)
            StartRecovery();
    }
    if (result < 0) {
        m_displayed_code = result == -2 ? StatusComFailure : 0;
        ShowStatus(0, m_displayed_code);
        RefreshDetailPanel(1);
    } else if (result == 1 && m_status_type != 0) {
        if (!m_no_new_data || m_printing)
            ReadAndShowStatus(m_printing);
    }
    if (m_close_request) {
        SendMessage(WM_CLOSE);
        return;
    }
    m_tick_countdown = (m_printing && !m_hold) ? 1 : m_idle_interval;
    m_poll_timer = SetTimer(kPollTimer, kPollMs);
    m_busy = 0;
}

// ---- Algorithm: open channels ----

int StatusWindow::OpenChannels()
{
    const std::string& name = PrinterName();
    const int32_t kind = m_name_kind ? 0 : 1;
    CommChannelList list(name.c_str(), kind, ChannelType10000006);
    if (list.Error() < 0)
        return -1;
    if (list.Error() > 0)
        return 0;
    uint32_t type = 0;
    uint16_t number = 0;
    uint16_t flags = 0;
    if (list.SelectStatusChannel(&type, &number, &flags) != 0)
        return 0;
    m_status_type = type;
    m_status_flags = flags;
    uint32_t data_type = 0;
    uint16_t data_number = 0;
    if (list.SelectDataChannel(&data_type, &data_number) != 0)
        data_type = 0;
    m_data_type = data_type;
    if (!m_comm || !m_comm->IsReady()) {
        m_status_type = 0;
        return 0;
    }
    m_status_channel = m_comm->LKOpenChannel(kind, name.c_str(), int32_t(m_status_type));
    if (m_status_channel == 0) {
        m_status_type = 0;
        return 0;
    }
    m_comm->LKSetOption(m_status_channel, 4, &m_hwnd);
    if (m_data_type != 0) {
        m_data_channel = m_comm->LKOpenChannel(kind, name.c_str(), int32_t(m_data_type));
        if (m_data_channel == 0)
            m_data_type = 0;
        else
            m_comm->LKSetOption(m_data_channel, 3, &m_hwnd);
    }
    return 1;
}

// ---- Algorithm: read and show status ----

void StatusWindow::DecodeCopy()
{
    StatusReply reply { m_reply, StatusReplySize };
    DecodeStatusReply(reply, m_record);
}

void StatusWindow::ApplyWithheldRule()
{
    int code = m_record.StatusCode();
    if ((code == 3000 || code == 4010) && !ItemFlag(code)) {
        m_reply[reply_offset::detail_code] = 0;
        m_reply[reply_offset::detail_code + 1] = 0;
        DecodeCopy();
    }
}

int StatusWindow::ItemFlag(int code, int32_t* sound_flag)
{
    int32_t category = 0, item = 0, sound = 0, flag = 0;
    ClassifyStatus(code, &category, &item);
    ReadNotifyFlags(m_local_name.c_str(), m_network_name.c_str(), item, &sound, &flag, m_model_name.c_str());
    if (sound_flag)
        *sound_flag = sound;
    return flag;
}

int StatusWindow::ReadAndShowStatus(int printing)
{
    int result = 0;
    bool valid_copy = true;
    if (!IsStatusChannelType(m_status_type) && !printing) {
        if (m_status_type == ChannelTypeTagged) {
            m_displayed_code = 0;
            ShowNoStatus();
            result = -1;
        }
    } else {
        uint8_t bytes[StatusReplySize] = {};
        size_t delivered = 0;
        const uint8_t* traced = m_reply;
        if (m_debug) {
            std::vector<uint8_t> value;
            Registry debug(HKEY_LOCAL_MACHINE, kDebugKey, false, KEY_READ);
            if (debug.ReadBinary("Status", value) && value.size() == StatusReplySize && value[1] == 0xC0) {
                // As with a stored reply, only a valid one replaces the copy;
                // any other shows code 0.
                StatusReply check { value.data(), StatusReplySize };
                if (IsValidStatusReply(check))
                    std::memcpy(m_reply, value.data(), StatusReplySize);
                else
                    valid_copy = false;
                std::memcpy(bytes, value.data(), StatusReplySize);
                traced = bytes;
                delivered = StatusReplySize;
                result = 1;
            } else {
                m_record.SetStatusCode(0);
                result = -1;
            }
        } else if (printing) {
            uint32_t size = 0;
            result = ReadStoredStatus(m_local_name.c_str(), m_network_name.c_str(), nullptr, &size);
            if (result > 0) {
                uint32_t capacity = StatusReplySize;
                result = ReadStoredStatus(m_local_name.c_str(), m_network_name.c_str(), bytes, &capacity);
                // What this read delivered, not the copy a bad value leaves in place.
                traced = bytes;
                delivered = size < capacity ? size : capacity;
                // Only a whole, valid reply replaces the copy; anything else
                // shows code 0 without starting a recovery.
                StatusReply check { bytes, delivered };
                if (result > 0 && size == StatusReplySize && IsValidStatusReply(check))
                    std::memcpy(m_reply, bytes, StatusReplySize);
                else
                    valid_copy = false;
            }
        } else {
            int32_t capacity = int32_t(StatusReplySize);
            result = FetchStatus(m_status_channel, bytes, &capacity);
            if (result == 1) {
                delivered = size_t(capacity > 0 && capacity <= int32_t(StatusReplySize) ? capacity : StatusReplySize);
                std::memset(m_reply, 0, StatusReplySize);
                std::memcpy(m_reply, bytes, delivered);
            }
            if (result > 0 && !m_debug) {
                StatusReply reply { m_reply, StatusReplySize };
                if (reply.detail_code() == 384)
                    SendC1Command(m_status_channel, 2);
            }
        }
        TraceLog(printing ? "%10.1f  レジストリから " : "%10.1f  画面から       ", TraceTimestamp());
        TraceLog("%s", TraceFetchContinuation(result, traced, delivered).c_str());

        if (result == 0) {
            if (!printing)
                m_no_new_data = 1;
            return 0;
        }
        if (result == -2)
            return 0;
        m_no_new_data = 0;
        if (result >= 0) {
            if (valid_copy) {
                DecodeCopy();
            } else {
                m_record.SetStatusCode(0);
            }
            if (m_record.StatusCode() == m_acknowledged)
                return 0;
            m_acknowledged = kNoCode;
            if (valid_copy)
                ApplyWithheldRule();
        }
        if (m_compact && !m_hold && !ItemFlag(m_record.StatusCode())) {
            m_close_request = 1;
            return 1;
        }
        ShowStatus(result, m_record.StatusCode());
        m_displayed_code = m_record.StatusCode();
        if (m_displayed_code == 0) {
            uint8_t* r = m_record.bytes;
            r[19] = 0;
            r[15] = r[16] = r[17] = r[18] = 1;
            r[20] = r[21] = r[22] = 255;
            r[13] = r[14] = 0;
        }
    }
    if (!m_compact)
        RefreshDetailPanel(0);
    if (result >= 0)
        return 1;
    if (!CheckErrorFlags()) {
        OnCancel();
        return 0;
    }
    if (m_recovery_state == NotTried)
        StartRecovery();
    return 1;
}

// ---- Algorithm: start-up status of the compact form ----

void StatusWindow::ShowStartUpStatus()
{
    Registry key(HKEY_CURRENT_USER, m_printer_key, false, KEY_READ);
    if (!m_printer_key[0] || !key.IsOpen()) {
        ShowStatus(-1, 0);
        SetHelpTopic(0);
        return;
    }
    m_printing = 1;
    int com = ReadComStatus(m_local_name.c_str(), m_network_name.c_str());
    if (com != 1) {
        if (com == 3)
            ShowStatus(0, StatusComFailure);
        else
            ShowStatus(-1, 0);
        return;
    }
    std::vector<uint8_t> stored;
    if (!key.ReadBinary("Status", stored)) {
        ShowStatus(-1, 0);
        SetHelpTopic(0);
        return;
    }
    if (stored.size() >= 3 && std::memcmp(stored.data(), "hbm", 3) == 0) {
        ShowNoStatus();
        return;
    }
    if (stored.size() != StatusReplySize) {
        ShowStatus(-1, 0);
        SetHelpTopic(0);
        return;
    }
    std::memcpy(m_reply, stored.data(), StatusReplySize);
    DecodeCopy();
    ApplyWithheldRule();
    ShowStatus(0, m_record.StatusCode());
    m_displayed_code = m_record.StatusCode();
}

// ---- Algorithm: show status ----

void StatusWindow::ShowNoStatus()
{
    m_status_text.Load(2102);
    m_status_string = m_status_text.Text();
    SetItemText(kStatusText, m_status_string);
    m_animation_state = 12;
    SetHelpTopic(0);
}

void StatusWindow::EnableCloseItem(bool enable)
{
    HWND owner = GetActiveWindow();
    if (!owner)
        owner = m_hwnd;
    if (HMENU menu = GetSystemMenu(owner, FALSE))
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

void StatusWindow::WriteServiceCallText(const std::string* text)
{
    Registry key(HKEY_CURRENT_USER, kServiceCallKey, false, KEY_ALL_ACCESS);
    if (!key.IsOpen())
        return;
    if (text)
        key.WriteText(PrinterName().c_str(), text->c_str());
    else
        key.DeleteValue(PrinterName().c_str());
}

void StatusWindow::ShowStatus(int result, int code)
{
    m_no_new_data = 0;
    int state;
    if (result < 0) {
        code = 0;
        m_displayed_code = 0;
        state = 8;
    } else {
        if (code == 7000) {
            code = 0;
            m_displayed_code = 0;
        }
        state = AnimationStateFor(code);
        if (code == 2020)
            m_hold = 1;
    }
    if (code >= 2000 && code != 2020)
        m_hold = 0;
    if (m_compact && m_hold && code < 3000) {
        code = 2020;
        state = 7;
        m_record.SetStatusCode(2020);
    }

    // Buttons.
    if (code == 3000 || code == 4000 || code == 4010) {
        ShowItem(kOk, false);
        EnableCloseItem(false);
        ShowItem(kAction380, true);
        ShowItem(kAction381, true);
        SetItemText(kAction381, LoadResourceString(1613));
        if (code == 4000) {
            SetItemText(kAction380, LoadResourceString(1610));
            ShowItem(kAction383, false);
            MakeDefault(kAction380);
            ::SetFocus(GetDlgItem(kAction380));
        } else if (code == 4010) {
            SetItemText(kAction380, LoadResourceString(1612));
            ShowItem(kAction383, true);
            SetItemText(kAction383, LoadResourceString(1610));
            MakeDefault(kAction383);
            ::SetFocus(GetDlgItem(kAction383));
            if (HWND h = GetDlgItem(kAction380))
                ::SendMessageA(h, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        } else {
            SetItemText(kAction380, LoadResourceString(1612));
            ShowItem(kAction383, false);
            MakeDefault(kAction380);
            ::SetFocus(GetDlgItem(kAction380));
        }
        if (HWND h = GetDlgItem(kOk))
            ::SendMessageA(h, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    } else {
        ShowItem(kAction380, false);
        ShowItem(kAction381, false);
        ShowItem(kAction383, false);
        ShowItem(kOk, true);
        EnableItem(kOk, true);
        EnableCloseItem(true);
        MakeDefault(kOk);
        ::SetFocus(GetDlgItem(kOk));
    }

    // Service-call texts.
    if (code >= 5000 && code <= 5999) {
        auto with_string = [](const char* head, UINT number) -> std::string {
            std::string text = LoadResourceString(number);
            return text.empty() ? std::string() : std::string(head) + text;
        };
        std::string text;
        switch (code) {
        case 5060:
            text = with_string("C1000 : ", 1730);
            break;
        case 5040:
            text = with_string("C1999-2 : ", 1732);
            break;
        case 5030:
            text = with_string("C1999-3 : ", 1733);
            break;
        case 5010:
            text = with_string("C1200 : ", 1731);
            break;
        case 5000:
            text = with_string("C2000 : ", 1734);
            break;
        case 5020: {
            std::string head = LoadResourceString(1720);
            if (!head.empty()) {
                std::string detail = LoadResourceString(1750 + m_reply[2]);
                if (detail.empty())
                    detail = LoadResourceString(1770);
                text = "I0001 : " + head + "(" + detail + ")";
            }
            break;
        }
        case 5050:
            if (m_debug)
                OnDataNotification(m_data_channel);
            else
                SendCommand1208(m_data_channel);
            break;
        }
        if (!text.empty())
            WriteServiceCallText(&text);
        if (!m_debug)
            SendC1Command(m_status_channel, 1);
    } else {
        WriteServiceCallText(nullptr);
    }

    // Status text.
    std::string text;
    if (!m_status_text.Load(UINT(code == 0 ? 2002 : code + 2000)) || m_status_text.Text() == " ") {
        m_status_text.Load(2101);
    }
    text = m_status_text.Text();
    if (code == 6010 || code == 6030) {
        char host[HostNameSize + 1] = {};
        std::memcpy(host, m_record.HostName(), HostNameSize);
        text = FormatWithOneString(text, host);
        m_status_text.SetText(text);
    }
    if (text != m_status_string) {
        m_status_string = text;
        SetItemText(kStatusText, text);
    }

    SetAnimationState(state);

    int topic = 0;
    if (code == 2010)
        topic = 1;
    else if (code == 4030 || code == 4031)
        topic = 2;
    else if (code == 4032)
        topic = 3;
    SetHelpTopic(topic);

    if (m_printing && m_sounds) {
        int32_t category = 0, item = 0, sound = 0, flag = 0;
        ClassifyStatus(code, &category, &item);
        ReadNotifyFlags(m_local_name.c_str(), m_network_name.c_str(), item, &sound, &flag, m_model_name.c_str());
        if (category != m_last_category) {
            if (sound)
                m_sounds->PlaySoundNumber(category);
            m_last_category = category;
        }
    } else {
        m_last_category = -1;
    }
}

void StatusWindow::SetAnimationState(int state)
{
    static const int s1[] = { 510 }, s2[] = { 511, 512 }, s3[] = { 513, 514 }, s4[] = { 517, 518, 519 },
                     s5[] = { 520, 521 }, s6[] = { 522, 523, 524 }, s7[] = { 525, 526 }, s8[] = { 527, 528 },
                     s9[] = { 529, 530 }, s10[] = { 529 };
    struct Frames {
        int count;
        const int* numbers;
    };
    static const Frames table[] = { { 0, nullptr }, { 1, s1 }, { 2, s2 }, { 2, s3 }, { 3, s4 }, { 2, s5 }, { 3, s6 },
        { 2, s7 }, { 2, s8 }, { 2, s9 }, { 1, s10 } };
    m_animation_state = state;
    if (state >= 1 && state <= 10 && m_animation.GetSafeHwnd())
        m_animation.SetFrames(table[state].count, table[state].numbers);
}

void StatusWindow::SetHelpTopic(int topic)
{
    m_help_topic = topic;
    PrepareTroubleshooting(topic);
}

// ---- Algorithm: detail panel ----

void StatusWindow::RefreshDetailPanel(int force)
{
    const uint8_t* r = m_record.bytes;
    if (r[StatusRecord::detail_absent] && !force)
        return;
    if (m_record.StatusCode() == 0 || force) {
        for (int id : { kPaperGroup, kCassette1Label, kCassette1Label2, kCassette1Name, kCassette2Label, kCassette2Name,
                 kConsumableGroup, kConsumableLabel, kLightLabel })
            EnableItem(id, false);
        for (int id : { kCassette1Gauge, kCassette2Gauge, kConsumableGauge, kLight })
            ShowItem(id, false);
        if (m_blink_timer) {
            KillTimer(m_blink_timer);
            m_blink_timer = 0;
        }
        ShowItem(kConsumableBlink, true);
        ShowItem(kAction380, false);
        ShowItem(kAction381, false);
        return;
    }
    if (!IsStatusChannelType(m_status_type)) {
        for (int id : { kPaperGroup, kCassette1Label, kCassette1Label2, kCassette1Name, kCassette2Label, kCassette2Name,
                 kConsumableGroup, kConsumableLabel, kLightLabel })
            EnableItem(id, false);
        for (int id : { kCassette1Gauge, kCassette2Gauge, kConsumableGauge, kLight })
            ShowItem(id, false);
        return;
    }
    auto capped = [](int v) { return v > 100 ? 100 : v; };
    std::string name;

    EnableItem(kPaperGroup, true);
    EnableItem(kCassette1Label, true);
    SizeCodeName(r[15], name);
    SetItemText(kCassette1Name, name);
    ShowItem(kCassette1Gauge, true);
    EnableItem(kCassette1Name, true);
    EnableItem(kCassette1Label2, true);
    if (m_cassette1_gauge.GetSafeHwnd()) {
        m_cassette1_gauge.SetBarColor(RGB(0, 255, 0), TRUE);
        m_cassette1_gauge.SetValue(capped(r[19]), TRUE);
    }

    if (r[20] != 255 && m_max_caset >= 1) {
        EnableItem(kCassette2Label, true);
        EnableItem(kCassette2Name, true);
        ShowItem(kCassette2Gauge, true);
        SizeCodeName(r[16], name);
        SetItemText(kCassette2Name, name);
        if (m_cassette2_gauge.GetSafeHwnd()) {
            m_cassette2_gauge.SetBarColor(RGB(0, 255, 0), TRUE);
            m_cassette2_gauge.SetValue(capped(r[20]), TRUE);
        }
    } else {
        EnableItem(kCassette2Label, false);
        EnableItem(kCassette2Name, false);
        ShowItem(kCassette2Gauge, false);
    }

    EnableItem(kConsumableGroup, true);
    m_blink_enable = 0;
    if (r[13] != 255) {
        m_blink_enable = (m_reply[8] & 1) ? 1 : 0;
        if (m_consumable_gauge.GetSafeHwnd())
            m_consumable_gauge.SetValue(capped(r[13]), TRUE);
        ShowItem(kConsumableGauge, true);
        EnableItem(kConsumableLabel, true);
    } else {
        ShowItem(kConsumableGauge, false);
        EnableItem(kConsumableLabel, false);
    }
    ShowItem(kConsumableGroup, true);

    if (m_blink_enable && !m_blink_timer) {
        m_blink_timer = SetTimer(kBlinkTimer, kBlinkMs);
    } else if (!m_blink_enable && m_blink_timer) {
        KillTimer(m_blink_timer);
        m_blink_timer = 0;
        ShowItem(kConsumableBlink, true);
    }

    if (m_max_light != 0) {
        if (r[14] == 255) {
            ShowItem(kLight, false);
            EnableItem(kLightLabel, false);
        } else {
            ShowItem(kLight, true);
            EnableItem(kLightLabel, true);
            int level = capped(r[14]);
            if (LevelBar* bar = m_light.GetSafeHwnd() ? m_light.GetBar(0) : nullptr) {
                bar->SetBarColor(level <= m_light_near_end ? RGB(255, 0, 0) : RGB(0, 255, 0));
                m_light.Redraw(TRUE);
                bar->SetValue(level);
                m_light.Redraw(TRUE);
            }
        }
    }

    if (m_record.StatusCode() == 2010) {
        SetItemText(kAction382, LoadResourceString(1616));
        ShowItem(kAction382, true);
    } else {
        ShowItem(kAction382, false);
    }
}

void StatusWindow::BlinkTick()
{
    ShowItem(kConsumableBlink, true);
    if (m_blink_phase) {
        m_blink_phase = 0;
        return;
    }
    if (m_blink_enable)
        ShowItem(kConsumableBlink, false);
    m_blink_phase = 1;
}

// ---- Algorithm: action buttons ----

void StatusWindow::OnActionButton(int id)
{
    int code = m_record.StatusCode();
    switch (id) {
    case kAction380:
        if (code == 3000 || code == 4010)
            Action(1001, 0);
        else if (code == 4000)
            Action(1001, 3);
        break;
    case kAction381:
        Action(1000, 1);
        break;
    case kAction383:
        Action(1001, 3);
        break;
    case kAction382:
        if (!m_debug && m_displayed_code == 2010)
            SendCommand2020(m_status_channel);
        break;
    }
}

void StatusWindow::Action(int display_code, int command_value)
{
    if (m_record.Owner() != OwnerThisComputer && (m_status_flags & 0xC000)) {
        if (MessageBoxA(m_hwnd, LoadResourceString(1237).c_str(), LoadResourceString(1236).c_str(),
                MB_OKCANCEL | MB_ICONEXCLAMATION)
            == IDCANCEL)
            return;
    }
    if (!m_debug)
        SendC1Command(m_status_channel, command_value);
    if (m_compact) {
        SendMessage(WM_CLOSE);
        return;
    }
    m_acknowledged = m_record.StatusCode();
    ShowStatus(1, display_code);
    ShowItem(kAction380, false);
    ShowItem(kAction383, false);
    ShowItem(kAction381, false);
    ShowItem(kOk, true);
    EnableItem(kOk, true);
    EnableCloseItem(true);
    MakeDefault(kOk);
    ::SetFocus(GetDlgItem(kOk));
}

// ---- Notifications ----

LRESULT StatusWindow::OnStatusNotification(LPARAM channel)
{
    // In debug mode no channel is open and channel 0 stands for the status
    // channel; otherwise a notification without an open channel is stray.
    if (channel == m_status_channel && (m_status_channel != 0 || m_debug)) {
        ReadAndShowStatus(0);
        if (m_close_request)
            SendMessage(WM_CLOSE);
    }
    return 0;
}

LRESULT StatusWindow::OnDataNotification(LPARAM channel)
{
    if (channel != m_data_channel || (m_data_channel == 0 && !m_debug))
        return 0;
    if (m_debug) {
        Registry debug(HKEY_LOCAL_MACHINE, kDebugKey, false, KEY_READ);
        uint8_t n = uint8_t(debug.ReadDword("SRVERR", 0));
        if (n != 0) {
            auto* block = static_cast<uint8_t*>(LocalAlloc(LPTR, kServiceCallSize));
            if (block) {
                block[0] = 8;
                block[1] = 8;
                block[17] = 2;
                block[18] = n;
                if (m_service_call)
                    LocalFree(m_service_call);
                m_service_call = block;
            }
        }
    } else {
        uint8_t* block = nullptr;
        if (ReceiveData(m_data_channel, &block) <= 0 || !block) {
            if (m_comm && m_comm->IsReady())
                m_comm->LKReceiveCancel(m_data_channel);
        } else if (LocalSize(block) < kServiceCallSize) {
            // A block too short to hold a service-call number is not one.
            LocalFree(block);
        } else {
            if (m_service_call)
                LocalFree(m_service_call);
            m_service_call = block;
        }
    }
    if (m_service_call && m_service_call[1] == 8 && m_service_call[18] != 0) {
        int n = m_service_call[18];
        char head[16];
        std::snprintf(head, sizeof head, "E%04d", n);
        std::string detail = LoadResourceString(UINT(1700 + n));
        if (!detail.empty()) {
            std::string text = std::string(head) + " : " + detail;
            WriteServiceCallText(&text);
        }
    }
    return 0;
}

void StatusWindow::ShowServiceCallText()
{
    Registry key(HKEY_CURRENT_USER, kServiceCallKey, false, KEY_READ);
    std::string text = key.ReadText(PrinterName().c_str(), "", 257);
    if (!text.empty())
        MessageBoxA(m_hwnd, text.c_str(), "Service Call Error!", MB_ICONINFORMATION | MB_OK);
}
