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
Bytes Reply(uint16_t detail = 0)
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
    Bytes reply = Reply();
    int item_flag = 1;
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
    int recovery_state = 0;

    std::vector<std::string> calls;
    std::string service_text = "<none>";

    size_t Count(const std::string& call) const { return size_t(std::count(calls.begin(), calls.end(), call)); }

    bool PrintingMappingExists() override { return mapping; }
    int ReadComStatus() override { return com_status; }
    void WriteComStatus(int value) override
    {
        com_status = value;
        calls.push_back("WriteComStatus " + std::to_string(value));
    }
    int ReadStoredStatus(uint8_t* destination, uint32_t* capacity) override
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
    bool ReadStartUpStatus(bool* key_open, Bytes& value) override
    {
        *key_open = true;
        value = stored;
        return !stored.empty();
    }
    std::string ReadDeviceModel() override
    {
        calls.push_back("ReadDeviceModel");
        return model;
    }
    int ItemFlag(int) override { return item_flag; }
    bool ReadDebugStatus(Bytes& value) override
    {
        value = debug_status;
        return !debug_status.empty();
    }
    uint8_t ReadDebugServiceCall() override { return 0; }
    int ChooseChannels(ChannelChoice& out) override
    {
        calls.push_back("ChooseChannels");
        out = choice;
        return choose;
    }
    bool LibraryReady() override { return ready; }
    int32_t OpenChannel(uint32_t type) override
    {
        calls.push_back("OpenChannel " + std::to_string(type));
        return next_channel ? next_channel++ : 0;
    }
    void NotifyWindow(int32_t channel, int32_t option) override
    {
        calls.push_back("Notify " + std::to_string(channel) + " " + std::to_string(option));
    }
    void ReceiveCancel(int32_t channel) override { calls.push_back("ReceiveCancel " + std::to_string(channel)); }
    void CloseChannel(int32_t channel) override { calls.push_back("Close " + std::to_string(channel)); }
    int FetchStatus(int32_t channel, uint8_t* destination, int32_t* capacity) override
    {
        calls.push_back("Fetch " + std::to_string(channel));
        if (fetch_result == 1) {
            std::copy(reply.begin(), reply.end(), destination);
            *capacity = int32_t(reply.size());
        }
        return fetch_result;
    }
    int ReceiveData(int32_t channel, Bytes& out) override
    {
        calls.push_back("Receive " + std::to_string(channel));
        out = received;
        return receive_result;
    }
    void SendC1(int32_t channel, int value) override
    {
        calls.push_back("C1 " + std::to_string(channel) + " " + std::to_string(value));
    }
    void SendKeepPrinting(int32_t channel) override { calls.push_back("KeepPrinting " + std::to_string(channel)); }
    void SendServiceCallRequest(int32_t channel) override
    {
        calls.push_back("ServiceCallRequest " + std::to_string(channel));
    }
    std::string LoadText(unsigned id) override
    {
        auto it = texts.find(id);
        return it == texts.end() ? std::string() : it->second;
    }
    void StoreServiceCallText(const std::string* text) override { service_text = text ? *text : "<none>"; }
    bool MayUseLibrary() override { return may_use; }
    int RecoveryState() override { return recovery_state; }
    void StartRecovery(bool compact_form) override
    {
        calls.push_back(compact_form ? "StartRecovery compact" : "StartRecovery");
        recovery_state = 1;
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

    void StopPollTimer() override { timer = false; }
    void StartPollTimer(int ticks) override
    {
        timer = true;
        timer_ticks = ticks;
    }
    void ApplyDisplay(const DisplayState& d, bool) override { shown.push_back(d); }
    void ShowStatusLine(const StatusLine&) override { calls.push_back("NoStatus"); }
    void ApplyDetailPanel(const DetailPanel& panel) override
    {
        panels.push_back(panel);
        calls.push_back(panel.mode == DetailPanel::Mode::kCleared ? "Panel cleared" : "Panel");
    }
    void OfferOkOnly() override { calls.push_back("OkOnly"); }
    bool ConfirmAction() override
    {
        calls.push_back("Confirm");
        return confirm;
    }
    void EndAsCancelled() override { calls.push_back("Cancel"); }
    void Close() override { calls.push_back("Close"); }
};

// The settings of a window for the TN-500.
StatusMonitor::Settings Settings(bool compact = false, bool debug = false)
{
    StatusMonitor::Settings settings;
    settings.compact = compact;
    settings.debug = debug;
    settings.model_name = "TN-500";
    return settings;
}

class StatusMonitorTest : public ::testing::Test {
protected:
    StatusMonitorTest() { m_monitor.Start(3); }
    // Runs ticks until the monitor has queried once more (at most 100).
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            m_monitor.Tick();
    }
    int Shown() const { return m_view.shown.empty() ? -1 : m_view.shown.back().code; }
    StatusMonitor::State State() const { return m_monitor.snapshot(); }

    FakePort m_port;
    FakeView m_view;
    StatusMonitor m_monitor { m_port, m_view, Settings() };
};

TEST_F(StatusMonitorTest, FirstTickOpensBothChannelsAndAsksForNotices)
{
    m_monitor.Tick();
    EXPECT_EQ(State().status_channel, 0x100);
    EXPECT_EQ(State().data_channel, 0x101);
    const std::vector<std::string> opening { "ReadDeviceModel", "ChooseChannels",
        "OpenChannel " + std::to_string(ChannelTypePreferred), "Notify 256 4",
        "OpenChannel " + std::to_string(ChannelType10000003), "Notify 257 3", "Fetch 256" };
    EXPECT_EQ(m_port.calls, opening);
    EXPECT_EQ(Shown(), StatusReady);
    EXPECT_TRUE(m_view.timer);
    EXPECT_FALSE(State().busy);

    // A notice on the open status channel reads again; one on another
    // channel, or on no channel, is stray.
    m_port.calls.clear();
    m_monitor.OnStatusNotification(0x100);
    m_monitor.OnStatusNotification(0x999);
    EXPECT_EQ(m_port.calls, std::vector<std::string> { "Fetch 256" });

    m_monitor.CloseChannels();
    EXPECT_EQ(m_port.Count("Close 256") + m_port.Count("Close 257"), 2u);
    m_port.calls.clear();
    m_monitor.OnStatusNotification(0);
    EXPECT_TRUE(m_port.calls.empty()) << "no channel, no debug mode: a notice on channel 0 is stray";
}

TEST_F(StatusMonitorTest, IdleCountdownIsOneTimer)
{
    m_monitor.Tick();
    ASSERT_TRUE(m_view.timer);
    EXPECT_EQ(m_view.timer_ticks, 3) << "idle: the next poll after the whole countdown, not a wake each period";

    m_port.calls.clear();
    m_monitor.Tick(2);
    EXPECT_TRUE(m_port.calls.empty()) << "two of three periods: no poll yet";
    m_monitor.Tick(1);
    EXPECT_EQ(m_port.Count("Fetch 256"), 1u);
    m_port.calls.clear();
    m_monitor.Tick(3);
    EXPECT_EQ(m_port.Count("Fetch 256"), 1u) << "the spanning timer polls as three ticks do";
}

TEST_F(StatusMonitorTest, NothingYetStopsIdleQueriesUntilANoticeAndBusyShowsTheLastReplyAgain)
{
    m_monitor.Tick();
    ASSERT_EQ(Shown(), StatusReady);
    size_t shows = m_view.shown.size();

    // 0: nothing yet; no further idle query until the library notifies.
    m_port.fetch_result = 0;
    Ticks(3);
    EXPECT_TRUE(State().no_new_data);
    EXPECT_EQ(m_port.Count("Fetch 256"), 2u);
    Ticks(6);
    EXPECT_EQ(m_port.Count("Fetch 256"), 2u) << "idle ticks wait for a notice";
    EXPECT_EQ(m_view.shown.size(), shows);

    // Busy (the library passed -17 on, 2): the last reply is shown again.
    m_port.fetch_result = 2;
    m_port.reply = Reply(128); // not delivered while busy
    m_monitor.OnStatusNotification(0x100);
    EXPECT_FALSE(State().no_new_data);
    ASSERT_EQ(m_view.shown.size(), shows + 1);
    EXPECT_EQ(Shown(), StatusReady);

    m_port.fetch_result = 1;
    m_monitor.OnStatusNotification(0x100);
    EXPECT_EQ(Shown(), StatusPaperOut);
}

TEST_F(StatusMonitorTest, CommandsTheWindowSends)
{
    // Detail 384 (toner empty) read while idle: C1 2, once per read.
    m_port.reply = Reply(DetailCodeTonerEmpty);
    m_monitor.Tick();
    EXPECT_EQ(m_port.Count("C1 256 2"), 1u);
    m_monitor.OnStatusNotification(0x100);
    EXPECT_EQ(m_port.Count("C1 256 2"), 2u);

    // 5050: the service-call block is asked for on the data channel, then
    // the service call acknowledged on the status channel.
    Bytes block = Reply();
    block[status_reply::service_call_flags] = 0x02;
    m_port.reply = block;
    m_port.calls.clear();
    m_monitor.OnStatusNotification(0x100);
    EXPECT_EQ(Shown(), StatusServiceCallBlock);
    const std::vector<std::string> sent { "Fetch 256", "ServiceCallRequest 257", "C1 256 1" };
    EXPECT_EQ(m_port.calls, sent);

    // The block arrives on the data channel and its text is stored.
    m_port.texts[text_rule::kHardwareErrorBase + 7] = "Laser power error";
    m_port.received = Bytes(19, 0);
    m_port.received[1] = 8;
    m_port.received[18] = 7;
    m_port.receive_result = 1;
    m_monitor.OnDataNotification(0x101);
    EXPECT_EQ(m_port.service_text, "E0007 : Laser power error");
    // Nothing received: the receive is cancelled.
    m_port.receive_result = 0;
    m_monitor.OnDataNotification(0x101);
    EXPECT_EQ(m_port.Count("ReceiveCancel 257"), 1u);

    // Button 382 on toner low: keep printing, on the status channel.
    m_port.reply = Reply(148);
    m_monitor.OnStatusNotification(0x100);
    ASSERT_EQ(State().displayed_code, StatusTonerLow);
    m_monitor.OnActionButton(IDC_KEEP_PRINTING);
    EXPECT_EQ(m_port.Count("KeepPrinting 256"), 1u);

    // Debug mode shows the debug key's toner low, and sends nothing.
    FakePort port;
    FakeView view;
    port.debug_status = Reply(148);
    port.debug_status[1] = 0xC0; // the debug value counts only with this byte
    StatusMonitor debug(port, view, Settings(false, true));
    debug.Start(3);
    debug.Tick();
    ASSERT_EQ(debug.snapshot().displayed_code, StatusTonerLow);
    debug.OnActionButton(IDC_KEEP_PRINTING);
    EXPECT_EQ(port.Count("KeepPrinting 0"), 0u) << "debug mode sends nothing";
    EXPECT_TRUE(port.calls.empty()) << "debug mode opens no channel and sends nothing";
}

TEST_F(StatusMonitorTest, ActionsSendTheirValueAndTheSameCodeIsNotShownAgain)
{
    m_port.reply = Reply(392); // 3000
    m_monitor.Tick();
    ASSERT_EQ(Shown(), StatusPaperMismatch);
    m_monitor.OnActionButton(IDC_RESUME);
    EXPECT_EQ(m_port.Count("C1 256 0"), 1u);
    EXPECT_EQ(Shown(), StatusPrinting);
    EXPECT_EQ(m_view.calls.back(), "OkOnly");
    size_t shows = m_view.shown.size();
    m_monitor.OnStatusNotification(0x100);
    EXPECT_EQ(m_view.shown.size(), shows) << "the acknowledged code is not shown again";
    m_port.reply = Reply(128);
    m_monitor.OnStatusNotification(0x100);
    EXPECT_EQ(Shown(), StatusPaperOut);

    // Another computer's job on a channel that asks first: a refusal sends nothing.
    FakePort port;
    FakeView view;
    port.choice.status_flags = 0x4007;
    port.reply = Reply(392);
    view.confirm = false;
    StatusMonitor asking(port, view, Settings());
    asking.Start(3);
    asking.Tick();
    asking.OnActionButton(IDC_CANCEL_JOB);
    EXPECT_EQ(port.Count("C1 256 1"), 0u);
    EXPECT_EQ(view.calls.back(), "Confirm");
}

TEST_F(StatusMonitorTest, TheIdleIntervalTriplesOnASlowChannelAndAgainOnEachReopen)
{
    m_port.choice.status_flags = 0x8007;
    m_monitor.Tick();
    EXPECT_EQ(State().idle_interval, 9);
    EXPECT_EQ(State().tick_countdown, 9);

    // An opening that fails leaves the interval alone; the channels are
    // opened again on the next tick, and that opening triples it.
    FakePort port;
    FakeView view;
    port.choice.status_flags = 0x8007;
    port.next_channel = 0; // the status channel does not open
    port.recovery_state = 3; // a recovery failed before: none is started
    StatusMonitor reopened(port, view, Settings());
    reopened.Start(3);
    reopened.Tick();
    EXPECT_EQ(reopened.snapshot().status_type, 0u);
    EXPECT_EQ(reopened.snapshot().idle_interval, 3);
    port.next_channel = 0x100;
    for (int i = 0; i < 3; ++i)
        reopened.Tick();
    EXPECT_EQ(port.Count("ChooseChannels"), 2u);
    EXPECT_EQ(reopened.snapshot().status_channel, 0x100);
    EXPECT_EQ(reopened.snapshot().idle_interval, 9);

    // A channel without bit 15 leaves the interval alone.
    FakePort plain_port;
    FakeView plain_view;
    StatusMonitor plain(plain_port, plain_view, Settings());
    plain.Start(3);
    plain.Tick();
    EXPECT_EQ(plain.snapshot().idle_interval, 3);
}

TEST_F(StatusMonitorTest, PrintingReadsTheStoreEverySecondAndFollowsComStatus)
{
    m_port.mapping = true;
    m_port.stored = Reply(138); // 3020
    m_port.com_status = ComStatusNew;
    m_monitor.Tick();
    EXPECT_EQ(Shown(), StatusCoverOpen);
    EXPECT_EQ(m_port.com_status, ComStatusSeen);
    EXPECT_EQ(State().tick_countdown, 1);
    EXPECT_EQ(m_port.Count("ReadDeviceModel"), 0u);

    m_port.com_status = ComStatusOtherModel;
    m_monitor.Tick();
    EXPECT_EQ(Shown(), StatusOtherModel);
    EXPECT_EQ(State().displayed_code, StatusOtherModel);
    EXPECT_EQ(m_view.calls.back(), "Panel cleared");
}

TEST_F(StatusMonitorTest, CodeSevenThousandShowsAsNothingWithTheLevelsReset)
{
    Bytes r = Reply(16); // 7000
    r[status_reply::toner_level] = 60;
    r[status_reply::cassette_level] = 80;
    m_port.reply = r;
    m_monitor.Tick();
    EXPECT_EQ(Shown(), StatusNone);
    EXPECT_EQ(State().displayed_code, StatusNone);
    EXPECT_EQ(State().record.bytes[status_record::toner_level], 0);
    EXPECT_EQ(State().record.bytes[status_record::cassette_level], 0);
    EXPECT_EQ(State().record.bytes[status_record::cassette_level + 1], 255);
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
    m_monitor.Tick();
    EXPECT_EQ(m_port.Count("StartRecovery"), 1u);
    EXPECT_TRUE(m_view.timer) << "the tick that starts the tool still restarts the timer";
    Ticks(3);
    EXPECT_FALSE(m_view.timer) << "polling waits while the tool runs";
    EXPECT_TRUE(State().busy);

    // An answer that leaves the tool running changes nothing.
    m_monitor.OnRecoveryAnswered();
    EXPECT_FALSE(m_view.timer);

    m_port.recovery_state = 2; // repaired, or not needed
    m_port.model = "TN-500";
    m_monitor.OnRecoveryAnswered();
    EXPECT_TRUE(m_view.timer);
    m_monitor.Tick();
    EXPECT_EQ(Shown(), StatusReady);
    EXPECT_EQ(m_port.Count("StartRecovery"), 1u) << "no second recovery";
}

TEST_F(StatusMonitorTest, AQueryFailureTheLibraryMayNotSurviveEndsTheWindow)
{
    m_port.model.clear();
    m_port.may_use = false;
    m_monitor.Tick();
    EXPECT_EQ(m_view.calls, std::vector<std::string> { "Cancel" });
    EXPECT_FALSE(m_view.timer);
    EXPECT_EQ(m_port.Count("StartRecovery"), 0u);
}

TEST_F(StatusMonitorTest, CompactFormClosesOnAnUnflaggedStatusAndTheHoldEndsOnExpanding)
{
    // Toner empty holds the compact form: a lesser code still shows 2020.
    StatusMonitor compact(m_port, m_view, Settings(true));
    compact.Start(3);
    m_port.reply = Reply(DetailCodeTonerEmpty);
    compact.Tick();
    EXPECT_TRUE(compact.snapshot().hold);
    m_port.reply = Reply(); // 1000: still toner empty while held
    compact.OnStatusNotification(0x100);
    EXPECT_EQ(Shown(), StatusTonerEmpty);

    // Expanding ends the hold and the compact form: an unflagged status is
    // shown in the full form, not closed.
    compact.Expand();
    EXPECT_FALSE(compact.snapshot().hold);
    EXPECT_FALSE(compact.snapshot().settings.compact);
    m_port.item_flag = 0;
    m_port.reply = Reply(128);
    compact.OnStatusNotification(0x100);
    EXPECT_EQ(Shown(), StatusPaperOut);
    EXPECT_NE(m_view.calls.back(), "Close");

    // Without a hold, the compact form closes on an unflagged status.
    FakePort port;
    FakeView view;
    port.item_flag = 0;
    port.reply = Reply(128);
    StatusMonitor popup(port, view, Settings(true));
    popup.Start(3);
    popup.Tick();
    ASSERT_FALSE(view.calls.empty());
    EXPECT_EQ(view.calls.back(), "Close");
}

} // namespace
