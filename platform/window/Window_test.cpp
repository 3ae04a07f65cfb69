// Tests of the window system on the driven clock: timers, posting from other
// threads and processes, nested modal loops, message boxes, dialogs from
// templates, keyboard and mouse, painting, menus and accelerators.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "DialogBuilder.h"
#include "WindowSystem.h"
#include "vl/core.h"
#include "vl/gdi.h"
#include "vl/test_root.h"
#include "vl/window.h"

// Makes windows and dialogs through the public calls, pumps the thread's queue and then checks
// what the window procedures were told. The Recording class notes chosen messages in a per-thread
// list, which tests query after pump_until_idle or advance_time; dialog and backend tests fill
// records of their own. The fixture installs a ManualClock before a test and removes it
// afterwards, so a timer falls due when the test or an idle hook moves the clock. Tests involving
// other threads or processes wait in real time, and one runs on the real clock. A test must
// destroy its windows, because TearDown compares the window count.
extern char** environ;

// fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// One message as recording_proc saw it. For WM_PAINT the parameters are overwritten with the
// painted rectangle: wp holds left and top, lp holds right and bottom.
struct Seen {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};
// Needs no lock: a message sent from another thread is run by deliver_sent on the thread that owns
// the window, so the record lands in that thread's list and the sender's list stays untouched.
thread_local std::vector<Seen> t_seen;

// Records first and then lets DefWindowProcA act, so a message that destroys the window, such as
// WM_CLOSE, is still in the list afterwards. Messages outside the condition below leave no record,
// which keeps the exact counts in the tests free of creation and activation traffic.
LRESULT CALLBACK recording_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_TIMER || msg >= WM_USER || msg == WM_COMMAND || msg == WM_PAINT || msg == WM_DRAWITEM ||
        msg == WM_CLOSE || msg == WM_SYSCOMMAND || msg == WM_MOVE || msg == WM_SIZE)
        t_seen.push_back({ msg, wp, lp });
    // take() hands out WM_PAINT for as long as the window is dirty, so the paint has to go through
    // BeginPaint, which validates it. The update rectangle is known only from there on, which is
    // why the entry pushed above is completed afterwards through back().
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        t_seen.back().lp = MAKELONG(ps.rcPaint.right, ps.rcPaint.bottom);
        t_seen.back().wp = MAKELONG(ps.rcPaint.left, ps.rcPaint.top);
        EndPaint(hwnd, &ps);
        return 0;
    }
    // Gives the sender a result that can only come from this procedure: 21 sent in comes back as
    // 42.
    if (msg == WM_USER + 50)
        return LRESULT(wp * 2);
    return DefWindowProcA(hwnd, msg, wp, lp);
}

// Counts the recorded messages with this number. The default wp of -1 matches any wParam, so
// count(WM_TIMER) covers all timers and count(WM_TIMER, 8) only timer 8; a real wParam of -1
// cannot be singled out.
int count(UINT msg, WPARAM wp = WPARAM(-1))
{
    int n = 0;
    for (const Seen& s : t_seen)
        if (s.msg == msg && (wp == WPARAM(-1) || s.wp == wp))
            ++n;
    return n;
}

// Returns the oldest match, or null. The pointer goes into t_seen, so it must be used before
// anything more is pumped or sent: a further push_back may move the elements.
const Seen* find_msg(UINT msg)
{
    for (const Seen& s : t_seen)
        if (s.msg == msg)
            return &s;
    return nullptr;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before any window or timer is made, because SetTimer computes the due time from
        // the clock installed at that moment.
        vl::set_clock(&m_clock);
        // The class outlives a single test, so it is registered once per process; the stored
        // result lets each later SetUp fail too if that one registration did.
        static bool registered = [] {
            WNDCLASSA wc {};
            wc.lpfnWndProc = recording_proc;
            wc.lpszClassName = "Recording";
            return RegisterClassA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        t_seen.clear();
        vl::clear_message_box_calls();
        vl::set_message_box_responder(nullptr);
        // A baseline instead of an assumed zero, so a window left open by one test fails that test
        // and not the ones after it.
        m_windows_before = vl::window_count();
    }
    // The order matters. The idle hook goes first because it may refer to this fixture; the pump
    // then empties the queue, which the next test on this thread shares. The clock goes last,
    // since the pump reads it and m_clock dies with the fixture. A pending WM_QUIT is not emptied:
    // pump_until_idle puts it back, so a test that causes one has to take it itself.
    void TearDown() override
    {
        vl::set_idle_hook(nullptr);
        vl::set_message_box_responder(nullptr);
        vl::pump_until_idle();
        EXPECT_EQ(vl::window_count(), m_windows_before) << "a test left windows behind";
        vl::set_clock(nullptr);
    }
    // The default style has no frame or caption, so client coordinates run over the full 100 x 80
    // and a paint rectangle can be compared directly with the numbers given here.
    HWND make_window(DWORD style = WS_POPUP | WS_VISIBLE, int w = 100, int h = 80)
    {
        return CreateWindowExA(0, "Recording", "w", style, 10, 10, w, h, nullptr, nullptr, nullptr, nullptr);
    }

    vl::testing::TempRoot m_root;
    vl::ManualClock m_clock { 1000 };
    size_t m_windows_before = 0;
};

TEST_F(WindowTest, TimersFireOncePerPeriodOnTheDrivenClock)
{
    HWND w = make_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(SetTimer(w, 8, 500, nullptr), 8u);
    EXPECT_EQ(SetTimer(w, 10, 300, nullptr), 10u);
    // advance_time moves the clock from one due time to the next and pumps at each. From 1000 to
    // 1499 it passes 1300, where timer 10 fires and becomes due again at 1600; timer 8 is due at
    // 1500, one millisecond further on.
    vl::advance_time(499);
    EXPECT_EQ(count(WM_TIMER, 8), 0);
    EXPECT_EQ(count(WM_TIMER, 10), 1);
    vl::advance_time(1);
    EXPECT_EQ(count(WM_TIMER, 8), 1);
    vl::advance_time(1000); // 500 ms timer: 1000, 1500; 300 ms timer: 300 .. 1500
    EXPECT_EQ(count(WM_TIMER, 8), 3);
    EXPECT_EQ(count(WM_TIMER, 10), 5);
    // Setting a timer again restarts its period; killing it stops it.
    SetTimer(w, 8, 1000, nullptr);
    // Setting id 8 again at 2500 rewrites its entry with due time 3500. The clock now stops at
    // 3400; under the old 500 ms period the timer would have fired at 3000.
    vl::advance_time(900);
    EXPECT_EQ(count(WM_TIMER, 8), 3);
    // The first call erases the entry and the second finds none, hence TRUE and then FALSE.
    EXPECT_TRUE(KillTimer(w, 8));
    EXPECT_FALSE(KillTimer(w, 8));
    vl::advance_time(5000);
    EXPECT_EQ(count(WM_TIMER, 8), 3);
    // A window's timers die with it.
    int before = count(WM_TIMER, 10);
    DestroyWindow(w);
    vl::advance_time(1000);
    EXPECT_EQ(count(WM_TIMER, 10), before);
}

TEST_F(WindowTest, ATimerSetBetweenTwoMillisecondsIsNeverEarly)
{
    // The real clock part way into a millisecond: 1000 rounded down, 1001 up.
    struct MidMillisecond final : vl::ManualClock {
        using ManualClock::ManualClock;
        // SetTimer and the re-arming in take() count from this value, while the due check uses
        // now_ms(). Set at 1000, the 50 ms timer is due at 1001 + 50 = 1051; taken at 1051, it is
        // due next at 1052 + 50 = 1102.
        uint64_t now_ms_up() override { return now_ms() + 1; }
    } clock { 1000 };
    vl::set_clock(&clock);
    HWND w = make_window();
    ASSERT_TRUE(w);
    SetTimer(w, 4, 50, nullptr);
    clock.set(1050); // 49 and a part milliseconds have passed
    vl::pump_until_idle();
    EXPECT_EQ(count(WM_TIMER, 4), 0) << "the timer came early";
    clock.set(1051);
    vl::pump_until_idle();
    EXPECT_EQ(count(WM_TIMER, 4), 1);
    clock.set(1101);
    vl::pump_until_idle();
    EXPECT_EQ(count(WM_TIMER, 4), 1) << "the next period counts from the rounded-up time too";
    clock.set(1102);
    vl::pump_until_idle();
    EXPECT_EQ(count(WM_TIMER, 4), 2);
    DestroyWindow(w);
    // The local clock is about to go out of scope, so the fixture's clock must be back in place
    // before TearDown pumps.
    vl::set_clock(&m_clock);
}

TEST_F(WindowTest, TimerIsNotDeliveredTwiceWhenTheClockJumps)
{
    HWND w = make_window();
    SetTimer(w, 1, 100, nullptr);
    // Moves the clock without pumping, unlike vl::advance_time. The timer was due at 1100 and is
    // taken at 2000; take() then sets the next due time to 2100 from the current time, so the
    // periods in between are dropped and not caught up.
    m_clock.advance(1000); // ten periods pass without a pump
    vl::pump_until_idle();
    EXPECT_EQ(count(WM_TIMER), 1);
    DestroyWindow(w);
}

// A thread timer (no window) runs its callback through DispatchMessageA.
int g_thread_timer_calls = 0;
// Counts only calls with a null window and WM_TIMER, so wrong arguments from DispatchMessageA show
// up as a missing call.
void CALLBACK thread_timer_proc(HWND hwnd, UINT message, UINT_PTR, DWORD)
{
    if (!hwnd && message == WM_TIMER)
        ++g_thread_timer_calls;
}

TEST_F(WindowTest, ThreadTimerRunsItsCallback)
{
    g_thread_timer_calls = 0;
    // Without a window the id passed in is ignored and a fresh one is made, so the returned value
    // is the only way to kill this timer.
    UINT_PTR id = SetTimer(nullptr, 0, 100, thread_timer_proc);
    ASSERT_NE(id, 0u);
    // Due at 1100 and 1200 within the 250 ms; the third call would come at 1300, past the target
    // of 1250.
    vl::advance_time(250);
    EXPECT_EQ(g_thread_timer_calls, 2);
    EXPECT_TRUE(KillTimer(nullptr, id));
    vl::advance_time(500);
    EXPECT_EQ(g_thread_timer_calls, 2);
}

TEST_F(WindowTest, PostedAndSentMessagesFromAnotherThread)
{
    HWND w = make_window();
    std::atomic<LRESULT> sent_result { 0 };
    // The post returns at once, but the send blocks until this thread runs deliver_sent, which
    // happens inside the pump below.
    std::thread other([&] {
        PostMessageA(w, WM_USER + 1, 7, 9);
        sent_result = SendMessageA(w, WM_USER + 50, 21, 0);
    });
    // The sender waits until this thread delivers; bounded in real time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((count(WM_USER + 1) == 0 || count(WM_USER + 50) == 0) && std::chrono::steady_clock::now() < deadline) {
        vl::pump_until_idle();
        vl::win::wait_for_work(10);
    }
    // Joining before the loop would hang: the sender waits for this thread to deliver its message,
    // and this thread would be waiting for the sender.
    other.join();
    ASSERT_EQ(count(WM_USER + 1), 1);
    const Seen* posted = find_msg(WM_USER + 1);
    EXPECT_EQ(posted->wp, 7u);
    EXPECT_EQ(posted->lp, 9);
    EXPECT_EQ(sent_result.load(), 42);
    DestroyWindow(w);
}

// On the real clock a loop with nothing due sleeps without a time limit, so
// it must be woken by what arrives: its next timer, a post from another
// thread. A watchdog posts WM_QUIT should a wake-up be lost.
TEST_F(WindowTest, OnTheRealClockLoopsWakeForTimersAndPosts)
{
    vl::set_clock(nullptr);
    HWND w = make_window();
    ASSERT_TRUE(w);
    // Read here because the watchdog would get its own id from the same call, and its WM_QUIT must
    // reach the queue of the thread running the test.
    const DWORD thread = GetCurrentThreadId();
    std::atomic<bool> done { false };
    // Gives up after 200 x 50 ms, about ten seconds. The WM_QUIT makes GetMessageA return FALSE,
    // so a lost wake-up ends in failed expectations instead of a hang. Looking at done between
    // short sleeps keeps the join at the end quick.
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!done)
            PostThreadMessageA(thread, WM_QUIT, 0, 0);
    });
    // The next message that is not a paint (painted on the way).
    auto next = [&] {
        // The new visible window starts out dirty, and its WM_PAINT would be handed out again and
        // again until it is dispatched. The loop also ends on WM_QUIT, which is then returned to
        // the caller.
        MSG m {};
        while (GetMessageA(&m, nullptr, 0, 0) && m.message == WM_PAINT)
            DispatchMessageA(&m);
        return m;
    };

    // Taken before SetTimer, so the measured span includes the whole period and a result under 60
    // ms really means an early timer.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(SetTimer(w, 3, 60, nullptr), 3u);
    MSG m = next();
    EXPECT_EQ(m.message, UINT(WM_TIMER));
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(60)) << "the timer came early";
    // Left running, the timer would fire again after 60 ms, ahead of the post that comes after 100
    // ms. Without it nothing limits the wait, so the post itself has to wake the loop.
    KillTimer(w, 3);

    std::thread poster([&] {
        // Leaves the main thread time to settle into its unlimited poll, so that the wake-up is
        // tested and not just a message already queued.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        PostMessageA(w, WM_USER + 5, 1, 2);
    });
    m = next();
    EXPECT_EQ(m.message, UINT(WM_USER + 5));
    poster.join();
    done = true;
    watchdog.join();
    DestroyWindow(w);
}

TEST_F(WindowTest, PostedMessageFromAnotherProcess)
{
    HWND w = make_window();
    const char* bin = std::getenv("VALTO_BIN");
    ASSERT_TRUE(bin);
    std::string program = std::string(bin) + "/vlpost";
    std::string handle = std::to_string(vl::hwnd_value(w));
    std::vector<std::string> args;
    // With an emulator named, it becomes argv[0] and the program its first argument; an unset or
    // empty variable starts the program directly.
    if (const char* emulator = std::getenv("VALTO_EMULATOR"); emulator && *emulator)
        args.push_back(emulator);
    // The message number is above WM_USER (0x400), so recording_proc keeps it. The negative last
    // argument checks that the sign of lParam survives the trip between processes.
    for (const char* a : { program.c_str(), handle.c_str(), "0x4C8", "1224", "-5" })
        args.push_back(a);
    // The pointers lead into the strings of args, so args must be complete first: another
    // push_back could move the strings and leave these pointers stale.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The sender has already ended by now; its message waits on this thread's port until take()
    // calls drain_port. The loop is bounded so that a lost message fails the count below.
    while (count(0x4C8) == 0 && std::chrono::steady_clock::now() < deadline) {
        vl::win::wait_for_work(10);
        vl::pump_until_idle();
    }
    ASSERT_EQ(count(0x4C8), 1);
    EXPECT_EQ(find_msg(0x4C8)->wp, 1224u);
    EXPECT_EQ(find_msg(0x4C8)->lp, -5);
    // After the window is gone, posting to its handle fails.
    DestroyWindow(w);
    // The handle is no longer found in this process, so PostMessageA falls through to post_remote,
    // and only when that fails too does it set the error checked next.
    EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

// The names in <root>/run/windows, sorted.
std::vector<std::string> rendezvous_entries(const std::string& root)
{
    // The error code form of the iterator turns a missing folder into an empty list instead of an
    // exception. Sorting makes two listings comparable with ==, since a directory has no fixed
    // order.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/run/windows", ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A child process makes windows and then exits by itself (having written
// "ready" to `ready`, it waits for the parent when `wait` is set).
pid_t fork_window_maker(int windows, int ready, bool wait)
{
    // The parent gets the child's pid, or -1 when the fork failed, and returns; the child never
    // returns into the test body.
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    for (int i = 0; i < windows; ++i)
        if (!CreateWindowExA(0, "STATIC", "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr))
            ::_exit(3);
    (void)!::write(ready, "r", 1);
    // A handled signal makes pause() return, so it is called in a loop; the child then ends only
    // when it is killed.
    if (wait)
        for (;;)
            ::pause();
    // std::exit runs static destructors and this thread's thread_local ones, among them
    // QueueHolder, which unlinks the port path bound by this process. _exit would skip them and
    // look like a crash.
    std::exit(0); // as a program ends: its windows are still open
}

TEST_F(WindowTest, RendezvousFolderKeepsNothingOfProcessesThatAreGone)
{
    // This process's own window is there throughout; nothing else may stay.
    HWND own = make_window();
    const std::vector<std::string> before = rendezvous_entries(m_root.path());
    ASSERT_FALSE(before.empty());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    char c = 0;

    pid_t clean = fork_window_maker(27, ready[1], false);
    ASSERT_GT(clean, 0);
    // The byte arrives only after all 27 windows exist, so the child has certainly made its
    // entries before the listing is compared.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(clean, &status, 0), clean);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(rendezvous_entries(m_root.path()), before) << "a clean exit leaves nothing";

    pid_t killed = fork_window_maker(27, ready[1], true);
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // SIGKILL cannot be caught, so none of the child's clean-up runs. Reading the byte first
    // ensures there is something to leave behind.
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    // The 27 windows must leave at least 28 entries more than before, which is more than one for
    // each window.
    EXPECT_GT(rendezvous_entries(m_root.path()).size(), before.size() + 27) << "a killed process leaves its entries";

    // The next process that claims a block takes them away (and leaves nothing
    // itself).
    pid_t next = fork_window_maker(1, ready[1], false);
    ASSERT_GT(next, 0);
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(rendezvous_entries(m_root.path()), before);
    ::close(ready[0]);
    ::close(ready[1]);
    DestroyWindow(own);
}

TEST_F(WindowTest, HandlesAre32BitAndUnique)
{
    HWND a = make_window(), b = make_window();
    EXPECT_NE(a, b);
    // Below 0x80000000 the top bit of a 32-bit value is clear, so a handle widens to the same
    // pointer-sized value whether it is treated as signed or unsigned.
    EXPECT_LT(uintptr_t(a), uintptr_t(0x80000000u));
    EXPECT_LT(uintptr_t(b), uintptr_t(0x80000000u));
    DestroyWindow(a);
    DestroyWindow(b);
    EXPECT_FALSE(IsWindow(a));
}

TEST_F(WindowTest, DirtyRectanglesMergeIntoOnePaint)
{
    HWND w = make_window(WS_POPUP | WS_VISIBLE, 100, 80);
    // Takes the paint due from creation out of the way, so that the count and t_seen[0] below
    // belong to the two rectangles alone.
    vl::pump_until_idle();
    t_seen.clear();
    // The bounding box takes the smallest left and top and the largest right and bottom: 10,10 to
    // 60,70. It also covers area that neither rectangle touches.
    RECT a { 10, 10, 20, 20 }, b { 50, 30, 60, 70 };
    InvalidateRect(w, &a, FALSE);
    InvalidateRect(w, &b, FALSE);
    vl::pump_until_idle();
    ASSERT_EQ(count(WM_PAINT), 1);
    EXPECT_EQ(t_seen[0].wp, WPARAM(MAKELONG(10, 10)));
    EXPECT_EQ(t_seen[0].lp, LPARAM(MAKELONG(60, 70)));
    // Hidden windows are not painted.
    ShowWindow(w, SW_HIDE);
    InvalidateRect(w, nullptr, TRUE);
    vl::pump_until_idle();
    EXPECT_EQ(count(WM_PAINT), 1);
    DestroyWindow(w);
}

// Records the command and nothing else, and never calls EndDialog, so the dialog stays open
// through Enter and Escape. TRUE for WM_INITDIALOG lets the dialog manager place the first focus.
INT_PTR CALLBACK keyboard_dialog(HWND hwnd, UINT msg, WPARAM wp, LPARAM)
{
    if (msg == WM_COMMAND)
        t_seen.push_back({ msg, wp, 0 });
    if (msg == WM_INITDIALOG)
        return TRUE;
    return FALSE;
}

TEST_F(WindowTest, DialogFromResourceKeyboardAndClicks)
{
    // A modeless dialog has no loop of its own; pump_until_idle finds that the key's top-level
    // window is a dialog and passes the message to IsDialogMessageA, which is what makes Tab and
    // Enter work here.
    HWND d = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, keyboard_dialog, 0);
    ASSERT_TRUE(d);
    ShowWindow(d, SW_SHOW);
    // Dialog units: 160 x 100 units of client area at 6 x 13 base units.
    RECT client;
    GetClientRect(d, &client);
    // 160 * 6 / 4 = 240 across and 100 * 13 / 8 = 162.5 down, where the fraction is dropped.
    EXPECT_EQ(client.right, 240);
    EXPECT_EQ(client.bottom, 162);
    HWND edit = GetDlgItem(d, 10);
    ASSERT_TRUE(edit);
    RECT er;
    GetWindowRect(edit, &er);
    // GetWindowRect answers in screen coordinates, so the dialog's client origin is subtracted to
    // get the control's place inside it.
    POINT origin { 0, 0 };
    ClientToScreen(d, &origin);
    EXPECT_EQ(er.left - origin.x, 7);
    EXPECT_EQ(er.top - origin.y, 8);
    EXPECT_EQ(er.right - er.left, 150);

    // The first tab stop has the focus; Tab walks the tab stops and wraps.
    EXPECT_EQ(GetFocus(), edit);
    vl::inject_key_press(VK_TAB);
    vl::pump_until_idle();
    EXPECT_EQ(GetFocus(), GetDlgItem(d, 4));
    vl::inject_key_press(VK_TAB);
    vl::pump_until_idle();
    EXPECT_EQ(GetFocus(), GetDlgItem(d, IDOK));
    vl::inject_key(VK_SHIFT, true);
    // The key state changes when take() removes the key message, not when the key is injected, so
    // GetKeyState needs this pump first.
    vl::pump_until_idle();
    EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0x8000);
    vl::inject_key_press(VK_TAB);
    // Queued behind the Tab and handled in the same pump. As the key state follows each message
    // taken, the Tab still sees Shift down and walks backwards from OK to control 4.
    vl::inject_key(VK_SHIFT, false);
    vl::pump_until_idle();
    EXPECT_EQ(GetFocus(), GetDlgItem(d, 4));

    // Enter on a non-button goes to the default button; on a push button to it.
    SetFocus(edit);
    vl::inject_key_press(VK_RETURN);
    vl::pump_until_idle();
    ASSERT_EQ(count(WM_COMMAND), 1);
    EXPECT_EQ(LOWORD(t_seen.back().wp), IDOK);
    EXPECT_EQ(SendMessageA(d, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    SetFocus(GetDlgItem(d, 3));
    vl::inject_key_press(VK_RETURN);
    vl::pump_until_idle();
    EXPECT_EQ(LOWORD(t_seen.back().wp), 3);
    // The identifier set by DM_SETDEFID stays the default when the buttons'
    // looks change afterwards.
    SendMessageA(d, DM_SETDEFID, 3, 0);
    SendMessageA(GetDlgItem(d, 3), BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendMessageA(GetDlgItem(d, IDOK), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    EXPECT_EQ(SendMessageA(d, DM_GETDEFID, 0, 0), MAKELONG(3, DC_HASDEFID));
    SetFocus(edit);
    vl::inject_key_press(VK_RETURN);
    vl::pump_until_idle();
    EXPECT_EQ(LOWORD(t_seen.back().wp), 3);
    SendMessageA(d, DM_SETDEFID, IDOK, 0);
    // Escape gives IDCANCEL although the default button is OK and the focus is on the edit
    // control.
    vl::inject_key_press(VK_ESCAPE);
    vl::pump_until_idle();
    EXPECT_EQ(LOWORD(t_seen.back().wp), IDCANCEL);

    // Clicks by control id; a disabled or hidden control takes none.
    t_seen.clear();
    EXPECT_TRUE(vl::inject_click(d, 3));
    vl::pump_until_idle();
    ASSERT_EQ(count(WM_COMMAND), 1);
    EXPECT_EQ(t_seen.back().wp, WPARAM(MAKELONG(3, BN_CLICKED)));
    EnableWindow(GetDlgItem(d, 3), FALSE);
    EXPECT_FALSE(vl::inject_click(d, 3));
    ShowWindow(GetDlgItem(d, IDCANCEL), SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, IDCANCEL)));
    vl::pump_until_idle();
    // Still the one command from the first click: the refused click on the disabled button queued
    // nothing.
    EXPECT_EQ(count(WM_COMMAND), 1);

    // Texts.
    EXPECT_TRUE(SetDlgItemTextA(d, 10, "ready"));
    // Room for three characters and the terminator, so "ready" is cut to "rea", and the returned
    // length leaves the terminator out.
    char text[4];
    EXPECT_EQ(GetDlgItemTextA(d, 10, text, sizeof text), 3u);
    EXPECT_STREQ(text, "rea");
    DestroyWindow(d);
}

// A copy of the fields the test checks, because the structure behind lParam is only to be relied
// on while WM_DRAWITEM is being handled.
struct DrawRecord {
    UINT action, state;
    RECT rect;
};
std::vector<DrawRecord> g_draws;

INT_PTR CALLBACK owner_draw_dialog(HWND, UINT msg, WPARAM, LPARAM lp)
{
    if (msg == WM_DRAWITEM) {
        auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        g_draws.push_back({ dis->itemAction, dis->itemState, dis->rcItem });
        return TRUE;
    }
    return msg == WM_INITDIALOG;
}

TEST_F(WindowTest, OwnerDrawButtonGetsDrawItemForPaintClickAndFocus)
{
    g_draws.clear();
    HWND d = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, owner_draw_dialog, 0);
    ASSERT_TRUE(d);
    ShowWindow(d, SW_SHOW);
    vl::pump_until_idle();
    ASSERT_FALSE(g_draws.empty());
    EXPECT_EQ(g_draws.back().action, UINT(ODA_DRAWENTIRE));
    EXPECT_EQ(g_draws.back().rect.right, 75);
    EXPECT_EQ(g_draws.back().rect.bottom, 22);
    g_draws.clear();
    HWND button = GetDlgItem(d, 4);
    // No pump follows: the button must ask for its focus drawing inside the SetFocus call itself.
    SetFocus(button);
    ASSERT_FALSE(g_draws.empty());
    EXPECT_EQ(g_draws.back().action, UINT(ODA_FOCUS));
    EXPECT_TRUE(g_draws.back().state & ODS_FOCUS);
    g_draws.clear();
    SendMessageA(button, WM_LBUTTONDOWN, 1, 0);
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].action, UINT(ODA_SELECT));
    EXPECT_TRUE(g_draws[0].state & ODS_SELECTED);
    SendMessageA(button, WM_LBUTTONUP, 0, 0);
    // Looks only at the last drawing, so the test does not depend on how many the release causes.
    EXPECT_FALSE(g_draws.back().state & ODS_SELECTED);
    DestroyWindow(d);
}

// Nested modal loops: the outer dialog opens the inner one, which asks a
// question; the answers come back out in order.
std::vector<std::string> g_order;

INT_PTR CALLBACK inner_dialog(HWND hwnd, UINT msg, WPARAM wp, LPARAM)
{
    if (msg == WM_INITDIALOG) {
        // Posted and not done here, so the box opens from the dialog's running modal loop and not
        // in the middle of its creation.
        PostMessageA(hwnd, WM_USER + 1, 0, 0);
        return TRUE;
    }
    if (msg == WM_USER + 1) {
        int answer = MessageBoxA(hwnd, "Continue?", "Inner", MB_YESNO | MB_ICONQUESTION);
        g_order.push_back("box " + std::to_string(answer));
        EndDialog(hwnd, 77);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK outer_dialog(HWND hwnd, UINT msg, WPARAM wp, LPARAM)
{
    if (msg == WM_INITDIALOG) {
        SetTimer(hwnd, 5, 100, nullptr);
        return TRUE;
    }
    if (msg == WM_TIMER && wp == 5) {
        // Must come before the inner dialog: its loop dispatches this window's timers as well, and
        // another WM_TIMER would open a second inner dialog from within the first.
        KillTimer(hwnd, 5);
        g_order.push_back("outer timer");
        INT_PTR inner = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(101), hwnd, inner_dialog, 0);
        g_order.push_back("inner " + std::to_string(inner));
        EXPECT_TRUE(IsWindowEnabled(hwnd)) << "the owner is enabled again after the inner loop";
        EndDialog(hwnd, 55);
        return TRUE;
    }
    return FALSE;
}

TEST_F(WindowTest, NestedModalLoopsWithMessageBox)
{
    g_order.clear();
    vl::set_message_box_responder([](const vl::MessageBoxCall& call) {
        g_order.push_back("asked " + call.text);
        EXPECT_FALSE(IsWindowEnabled(call.owner)) << "the inner dialog is disabled under its box";
        return IDNO;
    });
    // The driven clock moves only when a loop goes idle.
    vl::set_idle_hook([this] { m_clock.advance(50); });
    // The outer timer is due 100 ms after WM_INITDIALOG, so two idle turns of 50 ms bring it on.
    // Without the hook the driven clock would stand still and this call would not return.
    INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, outer_dialog, 0);
    EXPECT_EQ(result, 55);
    // IDNO is 7, hence "box 7"; 77 is the value the inner dialog ends with. The entries show that
    // each nested loop finishes before the code that opened it goes on.
    std::vector<std::string> expected { "outer timer", "asked Continue?", "box 7", "inner 77" };
    EXPECT_EQ(g_order, expected);
    auto calls = vl::message_box_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, "Inner");
    EXPECT_EQ(calls[0].flags, UINT(MB_YESNO | MB_ICONQUESTION));
}

TEST_F(WindowTest, MessageBoxWithoutResponderTakesItsDefaultButton)
{
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_OKCANCEL), IDOK);
    // The extra flag 0x100 moves the default to the second of the three buttons, No.
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_YESNOCANCEL | 0x100), IDNO);
    // A responder that leaves the box open lets the test press its buttons.
    vl::set_message_box_responder([](const vl::MessageBoxCall&) { return 0; });
    vl::set_idle_hook([] {
        // The hook runs on the idle turns of the box's own loop. Looking for the Retry button
        // first makes sure the active window is the box before it is clicked.
        HWND box = GetActiveWindow();
        if (box && GetDlgItem(box, IDRETRY))
            vl::inject_click(box, IDRETRY);
    });
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_RETRYCANCEL), IDRETRY);
}

TEST_F(WindowTest, HeadlessMessageBoxesAreWrittenDownWithTheirAnswer)
{
    // Nobody sees a headless box: its caption, text (on one line), buttons
    // and the answer it took go to the machine root's message log.
    vl::testing::TempRoot root;
    vl::set_message_box_responder([](const vl::MessageBoxCall& call) { return call.caption == "Ask" ? IDNO : 0; });
    EXPECT_EQ(MessageBoxA(nullptr, "Go on?\nReally \"now\"", "Ask", MB_YESNO), IDNO);
    vl::set_message_box_responder(nullptr);
    EXPECT_EQ(MessageBoxA(nullptr, "Done.", "Tell", MB_OK), IDOK);
    std::ifstream in(root.path() + "/run/messages.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    const std::string pid = " pid " + std::to_string(::getpid()) + " ";
    // In the log the line break is written as a backslash and an n, and inner quotes get a
    // backslash, so a box takes exactly one line and the count of two above holds.
    EXPECT_NE(lines[0].find(pid + "box \"Ask\": \"Go on?\\nReally \\\"now\\\"\" [Yes No] answer No"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(pid + "box \"Tell\": \"Done.\" [OK] answer OK"), std::string::npos) << lines[1];
    // The mode must be exactly read and write for the owner; the mask keeps only the permission
    // bits of the three user classes.
    EXPECT_EQ(std::filesystem::status(root.path() + "/run/messages.log").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(WindowTest, QuitEndsTheModalLoopAndIsPostedAgain)
{
    vl::set_idle_hook([] { PostQuitMessage(3); });
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(101), nullptr, keyboard_dialog, 0), -1);
    vl::set_idle_hook(nullptr);
    MSG m;
    // GetMessageA returns FALSE for WM_QUIT, with the exit code in wParam. Taking it here also
    // keeps it from the next test, because the pump in TearDown would only put it back.
    EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.wParam, 3u);
}

TEST_F(WindowTest, SystemMenuCloseCanBeDisabled)
{
    HWND w = make_window(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE);
    HMENU menu = GetSystemMenu(w, FALSE);
    ASSERT_TRUE(menu);
    // The standard items are not assumed to have a certain number: the separator lands at position
    // before, and About at before + 1.
    int before = GetMenuItemCount(menu);
    EXPECT_TRUE(AppendMenuA(menu, MF_SEPARATOR, 0, nullptr));
    EXPECT_TRUE(AppendMenuA(menu, MF_STRING, 912, "About"));
    EXPECT_EQ(GetMenuItemCount(menu), before + 2);
    EXPECT_EQ(GetMenuItemID(menu, before + 1), 912u);
    char text[16];
    EXPECT_EQ(GetMenuStringA(menu, 912, text, sizeof text, MF_BYCOMMAND), 5);
    // The return value is the item's earlier state, or -1 when the menu has no such item, as on
    // the next line.
    EXPECT_EQ(EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED), DWORD(MF_ENABLED));
    EXPECT_EQ(EnableMenuItem(menu, 4711, MF_BYCOMMAND | MF_GRAYED), DWORD(-1));
    // Alt+F4 becomes SC_CLOSE, refused while Close is grayed.
    SetActiveWindow(w);
    vl::inject_key(VK_MENU, true);
    vl::inject_key_press(VK_F4);
    vl::inject_key(VK_MENU, false);
    vl::pump_until_idle();
    // The command reaches the window even while Close is grayed; the refusal comes in the default
    // handling after it was recorded. The WM_CLOSE count of 1 further down shows that this attempt
    // sent none.
    EXPECT_EQ(count(WM_SYSCOMMAND, SC_CLOSE), 1);
    EXPECT_TRUE(IsWindow(w));
    EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
    SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(count(WM_CLOSE), 1);
    // The default handling of WM_CLOSE has destroyed the window, so no DestroyWindow is needed at
    // the end.
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(WindowTest, AcceleratorsFromResource)
{
    HWND w = make_window();
    HACCEL table = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(90));
    ASSERT_TRUE(table);
    EXPECT_FALSE(LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(91)));
    MSG m { w, WM_KEYDOWN, VK_F5, 0, 0, {} };
    EXPECT_EQ(TranslateAcceleratorA(w, table, &m), 1);
    // The low word is the command and the high word 1 marks an accelerator as its source. The
    // record is there without a pump because the command is sent, not posted.
    EXPECT_EQ(t_seen.back().wp, WPARAM(MAKELONG(501, 1)));
    m.wParam = 'R';
    EXPECT_EQ(TranslateAcceleratorA(w, table, &m), 0) << "needs Control";
    // Set directly because the messages here are built by hand and never pass through take(),
    // which would otherwise update the key state.
    vl::win::set_key(VK_CONTROL, true);
    EXPECT_EQ(TranslateAcceleratorA(w, table, &m), 1);
    vl::win::set_key(VK_CONTROL, false);
    EXPECT_EQ(t_seen.back().wp, WPARAM(MAKELONG(502, 1)));
    // A command that the window's system menu holds goes as WM_SYSCOMMAND.
    HWND framed = make_window(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU);
    m = MSG { framed, WM_KEYDOWN, VK_F6, 0, 0, {} };
    EXPECT_EQ(TranslateAcceleratorA(framed, table, &m), 1);
    // Command 912 is not in the system menu yet, so F6 gives WM_COMMAND; after the append below,
    // the same key gives WM_SYSCOMMAND.
    EXPECT_EQ(t_seen.back().msg, UINT(WM_COMMAND));
    ASSERT_TRUE(AppendMenuA(GetSystemMenu(framed, FALSE), MF_STRING, 912, "About"));
    EXPECT_EQ(TranslateAcceleratorA(framed, table, &m), 1);
    EXPECT_EQ(t_seen.back().msg, UINT(WM_SYSCOMMAND));
    EXPECT_EQ(t_seen.back().wp, WPARAM(MAKELONG(912, 1)));
    DestroyWindow(framed);
    DestroyAcceleratorTable(table);
    DestroyWindow(w);
}

// Keeps the calls in the order they arrive, with the area of each paint beside them. It overrides
// only these three calls and leaves the rest to vl::Backend.
struct RecordingBackend : vl::Backend {
    std::vector<std::string> events;
    std::vector<RECT> painted;
    void window_created(HWND) override { events.push_back("created"); }
    void window_destroyed(HWND) override { events.push_back("destroyed"); }
    void window_painted(HWND, const RECT& area) override
    {
        events.push_back("painted");
        painted.push_back(area);
    }
};

TEST_F(WindowTest, BackendSeesTopLevelWindowsOnly)
{
    RecordingBackend backend;
    vl::set_backend(&backend);
    HWND w = make_window();
    HWND c = CreateWindowExA(0, "STATIC", "x", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, w, nullptr, nullptr, nullptr);
    ASSERT_TRUE(c);
    vl::pump_until_idle();
    DestroyWindow(w);
    // Comes after DestroyWindow so the destroyed event is still seen, and before the local backend
    // goes out of scope, since the pump uses whichever one is installed.
    vl::set_backend(nullptr);
    ASSERT_GE(backend.events.size(), 3u);
    EXPECT_EQ(backend.events.front(), "created");
    EXPECT_EQ(backend.events[1], "painted");
    EXPECT_EQ(backend.events.back(), "destroyed");
    EXPECT_EQ(std::count(backend.events.begin(), backend.events.end(), "created"), 1);
}

TEST_F(WindowTest, BackendIsToldWhereAPaintChangedTheWindow)
{
    RecordingBackend backend;
    vl::set_backend(&backend);
    HWND w = make_window(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 120, 90);
    HWND c = CreateWindowExA(0, "STATIC", "x", WS_CHILD | WS_VISIBLE, 5, 7, 20, 10, w, nullptr, nullptr, nullptr);
    ASSERT_TRUE(c);
    vl::pump_until_idle();
    RECT frame, child;
    GetWindowRect(w, &frame);
    GetWindowRect(c, &child);
    // Both rectangles are in screen coordinates; subtracting the frame's corner gives the child's
    // place on the window's surface, which includes the border and caption and so differs from the
    // 5,7 it was created at.
    const RECT child_area { child.left - frame.left, child.top - frame.top, child.right - frame.left,
                            child.bottom - frame.top };
    auto text = [](const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + ","
            + std::to_string(r.bottom);
    };

    // A child's paint changed its own rectangle, in the frame's coordinates.
    backend.painted.clear();
    InvalidateRect(c, nullptr, TRUE);
    vl::pump_until_idle();
    ASSERT_EQ(backend.painted.size(), 1u);
    EXPECT_EQ(text(backend.painted[0]), text(child_area));

    // The top-level window's paint (its frame and caption too) changed all of it.
    backend.painted.clear();
    InvalidateRect(w, nullptr, TRUE);
    vl::pump_until_idle();
    // Only the first area is checked and the count is left open, because the children the parent
    // drew over are painted again after it.
    ASSERT_FALSE(backend.painted.empty());
    const RECT whole { 0, 0, frame.right - frame.left, frame.bottom - frame.top };
    EXPECT_EQ(text(backend.painted[0]), text(whole));
    DestroyWindow(w);
    vl::set_backend(nullptr);
}

TEST_F(WindowTest, IconsFromResources)
{
    HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(621));
    ASSERT_TRUE(icon);
    EXPECT_FALSE(LoadIconA(nullptr, MAKEINTRESOURCEA(622)));
    HWND w = make_window();
    // WM_SETICON returns the icon set before, which is null for a new window.
    EXPECT_EQ(SendMessageA(w, WM_SETICON, ICON_BIG, LPARAM(icon)), 0);
    SendMessageA(w, WM_SETICON, ICON_SMALL, LPARAM(icon));
    EXPECT_EQ(SendMessageA(w, WM_GETICON, ICON_BIG, 0), LRESULT(icon));
    EXPECT_EQ(SendMessageA(w, WM_GETICON, ICON_SMALL, 0), LRESULT(icon));
    DestroyWindow(w);
    // Still succeeds after the window is gone: the window holds the handle but does not own the
    // icon.
    EXPECT_TRUE(DestroyIcon(icon));
}

TEST_F(WindowTest, GeometryAndScreenMetrics)
{
    vl::set_screen_size(640, 480);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 480);
    HWND w = make_window(WS_POPUP | WS_CAPTION | WS_VISIBLE, 200, 100);
    RECT wr, cr;
    GetWindowRect(w, &wr);
    GetClientRect(w, &cr);
    EXPECT_EQ(wr.right - wr.left, 200);
    // A border of 3 pixels on each side takes 6 from the width; the height loses the caption as
    // well.
    EXPECT_EQ(cr.right, 200 - 6);
    EXPECT_EQ(cr.bottom, 100 - 6 - GetSystemMetrics(SM_CYCAPTION));
    t_seen.clear();
    EXPECT_TRUE(SetWindowPos(w, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    ASSERT_EQ(count(WM_MOVE), 1);
    EXPECT_EQ(count(WM_SIZE), 0);
    // WM_MOVE reports the client origin, not the window corner: 30 + 3 across, and 40 + 3 plus the
    // caption down.
    EXPECT_EQ(find_msg(WM_MOVE)->lp, LPARAM(MAKELONG(33, 40 + 3 + GetSystemMetrics(SM_CYCAPTION))));
    EXPECT_TRUE(MoveWindow(w, 30, 40, 150, 90, TRUE));
    // The position is the same 30,40 as before, so only WM_SIZE is new, with the client size 150 -
    // 6 = 144 by 90 - 6 = 84 less the caption.
    EXPECT_EQ(count(WM_MOVE), 1);
    ASSERT_EQ(count(WM_SIZE), 1);
    EXPECT_EQ(find_msg(WM_SIZE)->lp, LPARAM(MAKELONG(144, 84 - GetSystemMetrics(SM_CYCAPTION))));
    MoveWindow(w, 30, 40, 200, 100, TRUE);
    GetWindowRect(w, &wr);
    EXPECT_EQ(wr.left, 30);
    EXPECT_EQ(wr.right, 230);
    POINT p { 0, 0 };
    ClientToScreen(w, &p);
    EXPECT_EQ(p.x, 33);
    ScreenToClient(w, &p);
    EXPECT_EQ(p.x, 0);
    // The screen size is not part of the fixture, so it has to be set back for the tests that
    // follow.
    vl::set_screen_size(1024, 768);
    DestroyWindow(w);
}

TEST_F(WindowTest, SnapshotWritesTheWindowAsPng)
{
    HWND d = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, keyboard_dialog, 0);
    ShowWindow(d, SW_SHOW);
    std::string path = m_root.path() + "/dialog.png";
    ASSERT_TRUE(vl::snapshot_window(d, path));
    vl::Surface s;
    ASSERT_TRUE(vl::read_png(path, s));
    RECT wr;
    GetWindowRect(d, &wr);
    EXPECT_EQ(s.width(), wr.right - wr.left);
    EXPECT_EQ(s.height(), wr.bottom - wr.top);
    // A child alone: its own size.
    ASSERT_TRUE(vl::snapshot_window(GetDlgItem(d, IDOK), path));
    ASSERT_TRUE(vl::read_png(path, s));
    EXPECT_EQ(s.width(), 60);
    EXPECT_FALSE(vl::snapshot_window(vl::hwnd_from_value(0x7FFFFFFE), path));
    DestroyWindow(d);
}

// A parent that erases with the button face and draws nothing else: whatever
// its children show after a paint turn they drew themselves.
LRESULT CALLBACK plain_parent_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(hwnd, msg, wp, lp);
}

// Paints everything dirty and returns the top-level window's pixels.
vl::Surface painted(HWND top, const std::string& path)
{
    vl::Surface s;
    EXPECT_TRUE(vl::snapshot_window(top, path));
    EXPECT_TRUE(vl::read_png(path, s));
    return s;
}

// Returns the number of pixels that differ, or -1 for surfaces of different size, so a size
// mismatch can never pass as 0.
int differing_pixels(const vl::Surface& a, const vl::Surface& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.xrgb(x, y) != b.xrgb(x, y);
    return n;
}

// Children the parent's erase covers are painted again after it, however the
// parent came to be dirty: pieces whose bounding box takes in an untouched
// sibling, or a child that was painted first and then drawn over.
TEST_F(WindowTest, ChildrenDrawnOverByTheParentArePaintedAgain)
{
    static bool registered = [] {
        WNDCLASSA wc {};
        wc.lpfnWndProc = plain_parent_proc;
        wc.lpszClassName = "PlainParent";
        // A window class may name a system colour in place of a brush as its index plus one, which
        // keeps index 0 apart from a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(uintptr_t(COLOR_BTNFACE + 1));
        return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    HWND top = CreateWindowExA(0, "PlainParent", "p", WS_POPUP | WS_VISIBLE, 0, 0, 200, 120, nullptr, nullptr,
                               nullptr, nullptr);
    ASSERT_TRUE(top);
    auto label = [&](const char* text, int x, int y, int id) {
        return CreateWindowExA(0, "STATIC", text, WS_CHILD | WS_VISIBLE, x, y, 60, 16, top,
                               reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
    };
    HWND top_left = label("Alpha", 10, 10, 1);
    HWND middle = label("Beta", 10, 50, 2); // inside the box of the other two, touched by neither
    HWND bottom_right = label("Gamma", 120, 90, 3);
    ASSERT_TRUE(top_left && middle && bottom_right);
    std::string path = m_root.path() + "/paint.png";
    // The reference picture, taken once when everything has been painted; each case must come back
    // to exactly these pixels.
    const vl::Surface fresh = painted(top, path);
    // The middle label really shows text.
    int text_pixels = 0;
    // Scans Beta's rectangle, 60 x 16 at 10,50, against a background pixel at 5,5 outside all
    // labels. Without this check, two equally blank pictures would compare as equal.
    for (int y = 50; y < 66; ++y)
        for (int x = 10; x < 70; ++x)
            text_pixels += fresh.xrgb(x, y) != fresh.xrgb(5, 5);
    ASSERT_GT(text_pixels, 0);

    struct Case {
        const char* what;
        std::function<void()> disturb;
    };
    const Case cases[] = {
        { "two siblings hidden and shown",
          [&] {
              // Alpha covers 10,10 to 70,26 and Gamma 120,90 to 180,106. Their bounding box, 10,10
              // to 180,106, takes in Beta, which nobody invalidated.
              for (HWND h : { top_left, bottom_right }) {
                  ShowWindow(h, SW_HIDE);
                  ShowWindow(h, SW_SHOW);
              }
          } },
        { "two corners of the parent invalidated",
          [&] {
              // The box of these two corners is the whole 200 x 120 window, so the erase goes over
              // all three labels although neither corner touches one.
              RECT a { 0, 0, 5, 5 }, b { 195, 115, 200, 120 };
              InvalidateRect(top, &a, TRUE);
              InvalidateRect(top, &b, TRUE);
          } },
        { "a child painted before its parent",
          [&] {
              InvalidateRect(top, nullptr, TRUE);
              // Paints Beta at once while the parent is still dirty; the parent's erase then
              // covers it, so Beta has to be painted a second time.
              UpdateWindow(middle);
          } },
        { "a child enabled and disabled",
          [&] {
              // The label ends in the state it began in, so any pixel that differs is left over
              // from the repainting.
              EnableWindow(top_left, FALSE);
              EnableWindow(top_left, TRUE);
          } },
    };
    for (const Case& c : cases) {
        // Repaints everything before each case, so a case starts from the reference picture and
        // one that fails does not spoil the next.
        InvalidateRect(top, nullptr, TRUE);
        ASSERT_EQ(differing_pixels(painted(top, path), fresh), 0);
        c.disturb();
        EXPECT_EQ(differing_pixels(painted(top, path), fresh), 0) << c.what;
    }
    DestroyWindow(top);
}

TEST_F(WindowTest, BadTemplatesFailCleanly)
{
    std::vector<uint8_t> good = DialogBuilder(WS_POPUP, 0, 0, 50, 40, "T", true)
                                    .item(0x80, 1, WS_VISIBLE, 1, 1, 20, 10, "OK")
                                    .item("static", 2, WS_VISIBLE, 1, 15, 20, 10, "Text")
                                    .bytes();
    vl::win::DlgTemplate t;
    ASSERT_TRUE(vl::win::parse_template(good.data(), good.size(), t));
    ASSERT_EQ(t.items.size(), 2u);
    EXPECT_EQ(t.items[0].class_name, "BUTTON");
    EXPECT_EQ(t.items[1].class_name, "STATIC");
    EXPECT_EQ(t.items[1].text, "Text");
    // Every truncation fails (the last item's text and extra count are required).
    for (size_t n = 0; n < good.size(); ++n) {
        // A copy of exactly n bytes, so that a read past the given size also leaves the buffer and
        // can be caught by a memory checker.
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        EXPECT_FALSE(vl::win::parse_template(cut.data(), cut.size(), t)) << "length " << n;
    }
    // An item count that promises more than is there.
    std::vector<uint8_t> lying = good;
    // Overwrites the low byte of the item count: nine items are promised and two are there, so the
    // parser must run out of data and fail.
    lying[16] = 9;
    EXPECT_FALSE(vl::win::parse_template(lying.data(), lying.size(), t));
    // A control of an unknown class fails the whole dialog and leaves nothing.
    std::vector<uint8_t> unknown = DialogBuilder(WS_POPUP, 0, 0, 50, 40, "T")
                                       .item("NoSuchClass", 1, WS_VISIBLE, 1, 1, 20, 10, "")
                                       .bytes();
    EXPECT_FALSE(CreateDialogIndirectParamA(nullptr, unknown.data(), nullptr, keyboard_dialog, 0));
    // No such template exists, so -1 comes back without a modal loop being entered.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(4242), nullptr, keyboard_dialog, 0), -1);
}

} // namespace
