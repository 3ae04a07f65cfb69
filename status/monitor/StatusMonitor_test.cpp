// The poll cycle against an in-memory printer and window that record what
// they were asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/CommLibrary.h"
#include "core/PrinterStore.h"
#include "core/ResourceIds.h"
#include "core/StatusCode.h"
#include "monitor/StatusMonitor.h"

using namespace lang_id;

namespace {

using Bytes = std::vector<uint8_t>;

// A valid reply whose detail code gives the status code.
Bytes valid_reply(uint16_t detail = 0)
{
    Bytes r(status_reply::size, 0);
    r[status_reply::marker] = 0xFF;
    r[status_reply::signature1] = 0x54;
    r[status_reply::signature2] = 0xC0;
    r[status_reply::detail_code] = uint8_t(detail);
    r[status_reply::detail_code + 1] = uint8_t(detail >> 8);
    return r;
}

class FakePort final : public MonitorPort {
public:
    // The printer.
    bool mapping = false;
    int com_status = ComStatusSeen;
    std::string model = "TN-500";
    Bytes stored;
    int fetch_result = 1;
    Bytes reply = valid_reply();
    int item_flags = 1; // the item flag of every code
    int choose = 1;
    ChannelChoice choice { ChannelTypePreferred, 0x0007, ChannelType10000003 };
    bool ready = true;
    int32_t next_channel = 0x100;
    int receive_result = 0;
    Bytes received;
    std::map<unsigned, std::string> texts;
    Bytes debug_status; // the debug key's Status value
    // Recovery.
    bool may_use = true;
    int recovery = 0; // the recovery state

    std::vector<std::string> calls;
    // The marker stands both for "no text was stored yet" and for a null pointer passed to
    // StoreServiceCallText.
    std::string service_text = "<none>";

    size_t count(const std::string& call) const { return size_t(std::count(calls.begin(), calls.end(), call)); }

    bool printing_mapping_exists() override { return mapping; }
    int read_com_status() override { return com_status; }
    void write_com_status(int value) override
    {
        com_status = value;
        calls.push_back("WriteComStatus " + std::to_string(value));
    }
    int read_stored_status(uint8_t* destination, uint32_t* capacity) override
    {
        if (!destination) {
            *capacity = uint32_t(stored.size());
            return stored.empty() ? 0 : 1;
        }
        uint32_t n = std::min<uint32_t>(*capacity, uint32_t(stored.size()));
        std::copy(stored.begin(), stored.begin() + n, destination);
        *capacity = n;
        return 1;
    }
    bool read_start_up_status(bool* key_open, Bytes& value) override
    {
        *key_open = true;
        value = stored;
        return !stored.empty();
    }
    std::string read_device_model() override
    {
        calls.push_back("ReadDeviceModel");
        return model;
    }
    int item_flag(int) override { return item_flags; }
    bool read_debug_status(Bytes& value) override
    {
        value = debug_status;
        return !debug_status.empty();
    }
    uint8_t read_debug_service_call() override { return 0; }
    int choose_channels(ChannelChoice& out) override
    {
        calls.push_back("ChooseChannels");
        out = choice;
        return choose;
    }
    bool library_ready() override { return ready; }
    int32_t open_channel(uint32_t type) override
    {
        calls.push_back("OpenChannel " + std::to_string(type));
        return next_channel ? next_channel++ : 0;
    }
    void notify_window(int32_t channel, int32_t option) override
    {
        calls.push_back("Notify " + std::to_string(channel) + " " + std::to_string(option));
    }
    void receive_cancel(int32_t channel) override { calls.push_back("ReceiveCancel " + std::to_string(channel)); }
    void close_channel(int32_t channel) override { calls.push_back("Close " + std::to_string(channel)); }
    int fetch_status(int32_t channel, uint8_t* destination, int32_t* capacity) override
    {
        calls.push_back("Fetch " + std::to_string(channel));
        if (fetch_result == 1) {
            std::copy(reply.begin(), reply.end(), destination);
            *capacity = int32_t(reply.size());
        }
        return fetch_result;
    }
    int receive_data(int32_t channel, Bytes& out) override
    {
        calls.push_back("Receive " + std::to_string(channel));
        out = received;
        return receive_result;
    }
    void send_c1(int32_t channel, int value) override
    {
        calls.push_back("C1 " + std::to_string(channel) + " " + std::to_string(value));
    }
    void send_keep_printing(int32_t channel) override { calls.push_back("KeepPrinting " + std::to_string(channel)); }
    void send_service_call_request(int32_t channel) override
    {
        calls.push_back("ServiceCallRequest " + std::to_string(channel));
    }
    std::string load_text(unsigned id) override
    {
        auto it = texts.find(id);
        return it == texts.end() ? std::string() : it->second;
    }
    void store_service_call_text(const std::string* text) override { service_text = text ? *text : "<none>"; }
    bool may_use_library() override { return may_use; }
    int recovery_state() override { return recovery; }
    void start_recovery(bool compact_form) override
    {
        calls.push_back(compact_form ? "StartRecovery compact" : "StartRecovery");
        recovery = 1;
    }
};

class FakeView final : public MonitorView {
public:
    bool timer = false;
    int timer_ticks = 0; // poll periods the last started timer spans
    std::vector<DisplayState> shown;
    std::vector<DetailPanel> panels;
    std::vector<std::string> calls;
    bool confirm = true;

    void stop_poll_timer() override { timer = false; }
    void start_poll_timer(int ticks) override
    {
        timer = true;
        timer_ticks = ticks;
    }
    void apply_display(const DisplayState& d, bool) override { shown.push_back(d); }
    void show_status_line(const StatusLine&) override { calls.push_back("NoStatus"); }
    void apply_detail_panel(const DetailPanel& panel) override
    {
        panels.push_back(panel);
        calls.push_back(panel.mode == DetailPanel::Mode::kCleared ? "Panel cleared" : "Panel");
    }
    void offer_ok_only() override { calls.push_back("OkOnly"); }
    bool confirm_action() override
    {
        calls.push_back("Confirm");
        return confirm;
    }
    void end_as_cancelled() override { calls.push_back("Cancel"); }
    void close() override { calls.push_back("Close"); }
};

// The settings of a window for the TN-500.
StatusMonitor::Settings tn500_settings(bool compact = false, bool debug = false)
{
    StatusMonitor::Settings settings;
    settings.compact = compact;
    settings.debug = debug;
    settings.model_name = "TN-500";
    return settings;
}

class StatusMonitorTest : public ::testing::Test {
protected:
    StatusMonitorTest() { m_monitor.start(3); }
    // Runs ticks until the monitor has queried once more (at most 100).
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            m_monitor.tick();
    }
    int last_shown() const { return m_view.shown.empty() ? -1 : m_view.shown.back().code; }
    StatusMonitor::State state() const { return m_monitor.snapshot(); }

    FakePort m_port;
    FakeView m_view;
    StatusMonitor m_monitor { m_port, m_view, tn500_settings() };
};

TEST_F(StatusMonitorTest, FirstTickOpensBothChannelsAndAsksForNotices)
{
    m_monitor.tick();
    EXPECT_EQ(state().status_channel, 0x100);
    EXPECT_EQ(state().data_channel, 0x101);
    const std::vector<std::string> opening { "ReadDeviceModel", "ChooseChannels",
        "OpenChannel " + std::to_string(ChannelTypePreferred), "Notify 256 4",
        "OpenChannel " + std::to_string(ChannelType10000003), "Notify 257 3", "Fetch 256" };
    EXPECT_EQ(m_port.calls, opening);
    EXPECT_EQ(last_shown(), StatusReady);
    EXPECT_TRUE(m_view.timer);
    EXPECT_FALSE(state().busy);

    // A notice on the open status channel reads again; one on another
    // channel, or on no channel, is stray.
    m_port.calls.clear();
    m_monitor.on_status_notification(0x100);
    m_monitor.on_status_notification(0x999);
    EXPECT_EQ(m_port.calls, std::vector<std::string> { "Fetch 256" });

    m_monitor.close_channels();
    EXPECT_EQ(m_port.count("Close 256") + m_port.count("Close 257"), 2u);
    m_port.calls.clear();
    m_monitor.on_status_notification(0);
    EXPECT_TRUE(m_port.calls.empty()) << "no channel, no debug mode: a notice on channel 0 is stray";
}

TEST_F(StatusMonitorTest, IdleCountdownIsOneTimer)
{
    m_monitor.tick();
    ASSERT_TRUE(m_view.timer);
    EXPECT_EQ(m_view.timer_ticks, 3) << "idle: the next poll after the whole countdown, not a wake each period";

    m_port.calls.clear();
    m_monitor.tick(2);
    EXPECT_TRUE(m_port.calls.empty()) << "two of three periods: no poll yet";
    m_monitor.tick(1);
    EXPECT_EQ(m_port.count("Fetch 256"), 1u);
    m_port.calls.clear();
    m_monitor.tick(3);
    EXPECT_EQ(m_port.count("Fetch 256"), 1u) << "the spanning timer polls as three ticks do";
}

TEST_F(StatusMonitorTest, NothingYetStopsIdleQueriesUntilANoticeAndBusyShowsTheLastReplyAgain)
{
    m_monitor.tick();
    ASSERT_EQ(last_shown(), StatusReady);
    size_t shows = m_view.shown.size();

    // 0: nothing yet; no further idle query until the library notifies.
    m_port.fetch_result = 0;
    ticks(3);
    EXPECT_TRUE(state().no_new_data);
    EXPECT_EQ(m_port.count("Fetch 256"), 2u);
    ticks(6);
    EXPECT_EQ(m_port.count("Fetch 256"), 2u) << "idle ticks wait for a notice";
    EXPECT_EQ(m_view.shown.size(), shows);

    // Busy (the library passed -17 on, 2): the last reply is shown again.
    m_port.fetch_result = 2;
    m_port.reply = valid_reply(128); // not delivered while busy
    m_monitor.on_status_notification(0x100);
    EXPECT_FALSE(state().no_new_data);
    ASSERT_EQ(m_view.shown.size(), shows + 1);
    EXPECT_EQ(last_shown(), StatusReady);

    m_port.fetch_result = 1;
    m_monitor.on_status_notification(0x100);
    EXPECT_EQ(last_shown(), StatusPaperOut);
}

TEST_F(StatusMonitorTest, CommandsTheWindowSends)
{
    // Detail 384 (toner empty) read while idle: C1 2, once per read.
    m_port.reply = valid_reply(DetailCodeTonerEmpty);
    m_monitor.tick();
    EXPECT_EQ(m_port.count("C1 256 2"), 1u);
    m_monitor.on_status_notification(0x100);
    EXPECT_EQ(m_port.count("C1 256 2"), 2u);

    // 5050: the service-call block is asked for on the data channel, then
    // the service call acknowledged on the status channel.
    Bytes block = valid_reply();
    block[status_reply::service_call_flags] = 0x02;
    m_port.reply = block;
    m_port.calls.clear();
    m_monitor.on_status_notification(0x100);
    EXPECT_EQ(last_shown(), StatusServiceCallBlock);
    const std::vector<std::string> sent { "Fetch 256", "ServiceCallRequest 257", "C1 256 1" };
    EXPECT_EQ(m_port.calls, sent);

    // The block arrives on the data channel and its text is stored.
    m_port.texts[text_rule::kHardwareErrorBase + 7] = "Laser power error";
    m_port.received = Bytes(19, 0);
    m_port.received[1] = 8;
    m_port.received[18] = 7;
    m_port.receive_result = 1;
    m_monitor.on_data_notification(0x101);
    EXPECT_EQ(m_port.service_text, "E0007 : Laser power error");
    // Nothing received: the receive is cancelled.
    m_port.receive_result = 0;
    m_monitor.on_data_notification(0x101);
    EXPECT_EQ(m_port.count("ReceiveCancel 257"), 1u);

    // Button 382 on toner low: keep printing, on the status channel.
    m_port.reply = valid_reply(148);
    m_monitor.on_status_notification(0x100);
    ASSERT_EQ(state().displayed_code, StatusTonerLow);
    m_monitor.on_action_button(IDC_KEEP_PRINTING);
    EXPECT_EQ(m_port.count("KeepPrinting 256"), 1u);

    // Debug mode shows the debug key's toner low, and sends nothing.
    FakePort port;
    FakeView view;
    port.debug_status = valid_reply(148);
    port.debug_status[1] = 0xC0; // the debug value counts only with this byte
    StatusMonitor debug(port, view, tn500_settings(false, true));
    debug.start(3);
    debug.tick();
    ASSERT_EQ(debug.snapshot().displayed_code, StatusTonerLow);
    debug.on_action_button(IDC_KEEP_PRINTING);
    EXPECT_EQ(port.count("KeepPrinting 0"), 0u) << "debug mode sends nothing";
    EXPECT_TRUE(port.calls.empty()) << "debug mode opens no channel and sends nothing";
}

TEST_F(StatusMonitorTest, ActionsSendTheirValueAndTheSameCodeIsNotShownAgain)
{
    m_port.reply = valid_reply(392); // 3000
    m_monitor.tick();
    ASSERT_EQ(last_shown(), StatusPaperMismatch);
    m_monitor.on_action_button(IDC_RESUME);
    EXPECT_EQ(m_port.count("C1 256 0"), 1u);
    EXPECT_EQ(last_shown(), StatusPrinting);
    EXPECT_EQ(m_view.calls.back(), "OkOnly");
    size_t shows = m_view.shown.size();
    m_monitor.on_status_notification(0x100);
    EXPECT_EQ(m_view.shown.size(), shows) << "the acknowledged code is not shown again";
    m_port.reply = valid_reply(128);
    m_monitor.on_status_notification(0x100);
    EXPECT_EQ(last_shown(), StatusPaperOut);

    // Another computer's job on a channel that asks first: a refusal sends nothing.
    FakePort port;
    FakeView view;
    port.choice.status_flags = 0x4007;
    port.reply = valid_reply(392);
    view.confirm = false;
    StatusMonitor asking(port, view, tn500_settings());
    asking.start(3);
    asking.tick();
    asking.on_action_button(IDC_CANCEL_JOB);
    EXPECT_EQ(port.count("C1 256 1"), 0u);
    EXPECT_EQ(view.calls.back(), "Confirm");
}

TEST_F(StatusMonitorTest, TheIdleIntervalTriplesOnASlowChannelAndAgainOnEachReopen)
{
    m_port.choice.status_flags = 0x8007;
    m_monitor.tick();
    EXPECT_EQ(state().idle_interval, 9);
    EXPECT_EQ(state().tick_countdown, 9);

    // An opening that fails leaves the interval alone; the channels are
    // opened again on the next tick, and that opening triples it.
    FakePort port;
    FakeView view;
    port.choice.status_flags = 0x8007;
    port.next_channel = 0; // the status channel does not open
    port.recovery = 3; // a recovery failed before: none is started
    StatusMonitor reopened(port, view, tn500_settings());
    reopened.start(3);
    reopened.tick();
    EXPECT_EQ(reopened.snapshot().status_type, 0u);
    EXPECT_EQ(reopened.snapshot().idle_interval, 3);
    port.next_channel = 0x100;
    for (int i = 0; i < 3; ++i)
        reopened.tick();
    EXPECT_EQ(port.count("ChooseChannels"), 2u);
    EXPECT_EQ(reopened.snapshot().status_channel, 0x100);
    EXPECT_EQ(reopened.snapshot().idle_interval, 9);

    // A channel without bit 15 leaves the interval alone.
    FakePort plain_port;
    FakeView plain_view;
    StatusMonitor plain(plain_port, plain_view, tn500_settings());
    plain.start(3);
    plain.tick();
    EXPECT_EQ(plain.snapshot().idle_interval, 3);
}

TEST_F(StatusMonitorTest, PrintingReadsTheStoreEverySecondAndFollowsComStatus)
{
    m_port.mapping = true;
    m_port.stored = valid_reply(138); // 3020
    m_port.com_status = ComStatusNew;
    m_monitor.tick();
    EXPECT_EQ(last_shown(), StatusCoverOpen);
    EXPECT_EQ(m_port.com_status, ComStatusSeen);
    EXPECT_EQ(state().tick_countdown, 1);
    EXPECT_EQ(m_port.count("ReadDeviceModel"), 0u);

    m_port.com_status = ComStatusOtherModel;
    m_monitor.tick();
    EXPECT_EQ(last_shown(), StatusOtherModel);
    EXPECT_EQ(state().displayed_code, StatusOtherModel);
    EXPECT_EQ(m_view.calls.back(), "Panel cleared");
}

TEST_F(StatusMonitorTest, CodeSevenThousandShowsAsNothingWithTheLevelsReset)
{
    Bytes r = valid_reply(16); // 7000
    r[status_reply::toner_level] = 60;
    r[status_reply::cassette_level] = 80;
    m_port.reply = r;
    m_monitor.tick();
    EXPECT_EQ(last_shown(), StatusNone);
    EXPECT_EQ(state().displayed_code, StatusNone);
    EXPECT_EQ(state().record.bytes[status_record::toner_level], 0);
    EXPECT_EQ(state().record.bytes[status_record::cassette_level], 0);
    EXPECT_EQ(state().record.bytes[status_record::cassette_level + 1], 255);
    // The panel shows the reset levels, not the ones the printer sent.
    ASSERT_FALSE(m_view.panels.empty());
    const DetailPanel& panel = m_view.panels.back();
    ASSERT_EQ(panel.mode, DetailPanel::Mode::kShown);
    EXPECT_EQ(panel.cassette1.level, 0);
    EXPECT_FALSE(panel.cassette2.shown);
    EXPECT_EQ(panel.consumable.level, 0);
}

TEST_F(StatusMonitorTest, PollingResumesOnceTheRecoveryToolAnswers)
{
    m_port.model.clear(); // no answer from the printer: the query fails
    m_monitor.tick();
    EXPECT_EQ(m_port.count("StartRecovery"), 1u);
    EXPECT_TRUE(m_view.timer) << "the tick that starts the tool still restarts the timer";
    ticks(3);
    EXPECT_FALSE(m_view.timer) << "polling waits while the tool runs";
    EXPECT_TRUE(state().busy);

    // An answer that leaves the tool running changes nothing.
    m_monitor.on_recovery_answered();
    EXPECT_FALSE(m_view.timer);

    m_port.recovery = 2; // repaired, or not needed
    m_port.model = "TN-500";
    m_monitor.on_recovery_answered();
    EXPECT_TRUE(m_view.timer);
    m_monitor.tick();
    EXPECT_EQ(last_shown(), StatusReady);
    EXPECT_EQ(m_port.count("StartRecovery"), 1u) << "no second recovery";
}

TEST_F(StatusMonitorTest, AQueryFailureTheLibraryMayNotSurviveEndsTheWindow)
{
    m_port.model.clear();
    m_port.may_use = false;
    m_monitor.tick();
    EXPECT_EQ(m_view.calls, std::vector<std::string> { "Cancel" });
    EXPECT_FALSE(m_view.timer);
    EXPECT_EQ(m_port.count("StartRecovery"), 0u);
}

TEST_F(StatusMonitorTest, CompactFormClosesOnAnUnflaggedStatusAndTheHoldEndsOnExpanding)
{
    // Toner empty holds the compact form: a lesser code still shows 2020.
    StatusMonitor compact(m_port, m_view, tn500_settings(true));
    compact.start(3);
    m_port.reply = valid_reply(DetailCodeTonerEmpty);
    compact.tick();
    EXPECT_TRUE(compact.snapshot().hold);
    m_port.reply = valid_reply(); // 1000: still toner empty while held
    compact.on_status_notification(0x100);
    EXPECT_EQ(last_shown(), StatusTonerEmpty);

    // Expanding ends the hold and the compact form: an unflagged status is
    // shown in the full form, not closed.
    compact.expand();
    EXPECT_FALSE(compact.snapshot().hold);
    EXPECT_FALSE(compact.snapshot().settings.compact);
    m_port.item_flags = 0;
    m_port.reply = valid_reply(128);
    compact.on_status_notification(0x100);
    EXPECT_EQ(last_shown(), StatusPaperOut);
    EXPECT_NE(m_view.calls.back(), "Close");

    // Without a hold, the compact form closes on an unflagged status.
    FakePort port;
    FakeView view;
    port.item_flags = 0;
    port.reply = valid_reply(128);
    StatusMonitor popup(port, view, tn500_settings(true));
    popup.start(3);
    popup.tick();
    ASSERT_FALSE(view.calls.empty());
    EXPECT_EQ(view.calls.back(), "Close");
}

} // namespace
