// The per-thread message queue: posted and sent messages, WM_PAINT and
// WM_TIMER made on demand, and the deterministic pump used by tests.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "WindowSystem.h"
#include "vl/core.h"

namespace vl::win {

namespace {

// Gives each thread a message queue of its own and builds the Win32 calls for posting, sending,
// fetching, dispatching, quitting and timers on top of it. this_queue creates the calling thread's
// queue on first use and enters it in a registry by thread id, where other threads look it up.
// They append to the posted or sent list under the queue's lock and then write its wake_fd, which
// ends a sleep in wait_for_work. The owner fetches messages through take, which also makes paint,
// timer and quit messages on demand. Timers are used by the owning thread alone and have no lock.
struct QueueRegistry {
    std::mutex lock;
    // Weak, so the registry does not keep a queue alive. The strong reference sits in the owning
    // thread's QueueHolder.
    std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
};
QueueRegistry& registry()
{
    // Allocated once and not freed, because QueueHolder destructors still lock it when threads
    // end.
    static QueueRegistry* r = new QueueRegistry;
    return *r;
}

struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder()
    {
        if (!queue)
            return;
        {
            std::lock_guard guard(registry().lock);
            registry().queues.erase(queue->thread_id);
        }
        if (queue->wake_fd >= 0)
            ::close(queue->wake_fd);
        if (queue->port_fd >= 0) {
            ::close(queue->port_fd);
            if (queue->port_pid == ::getpid())
                ::unlink(queue->port_path.c_str());
        }
    }
};
thread_local QueueHolder t_queue;
thread_local IdleHook t_idle_hook;

bool in_filter(UINT message, UINT min, UINT max)
{
    // Two zero bounds mean no filter. Otherwise both ends are included.
    if (min == 0 && max == 0)
        return true;
    return message >= min && message <= max;
}

// A null filter accepts everything, thread messages without a window included. GetParent also
// returns the owner of a top-level window, so a filter window matches the windows it owns as well
// as its children.
bool hwnd_matches(HWND filter, HWND target)
{
    if (!filter)
        return true;
    if (filter == target)
        return true;
    // A filter window includes its children.
    for (HWND h = target; h; h = GetParent(h))
        if (h == filter)
            return true;
    return false;
}

// Delivers the sent messages waiting for this thread.
void deliver_sent(ThreadQueue& q)
{
    for (;;) {
        std::shared_ptr<SentMessage> s;
        {
            // The lock covers only the removal from the list. It must be free during the call
            // below, since a window procedure may post to or send to this same queue.
            std::lock_guard guard(q.lock);
            if (q.sent.empty())
                return;
            s = q.sent.front();
            q.sent.pop_front();
        }
        // The window belongs to this thread, so this calls its procedure directly. Setting the
        // result then releases the sender waiting in SendMessageA.
        LRESULT r = SendMessageA(s->msg.hwnd, s->msg.message, s->msg.wParam, s->msg.lParam);
        s->result.set_value(r);
    }
}

// The earliest due timer of this thread, or null.
Timer* earliest_timer(ThreadQueue& q, HWND filter)
{
    // On equal due times the timer set first wins, because the comparison is strict. The result
    // points into q.timers and goes stale once a timer is added or removed.
    Timer* best = nullptr;
    for (Timer& t : q.timers)
        if (hwnd_matches(filter, hwnd_from_value(t.hwnd)) && (!best || t.due < best->due))
            best = &t;
    return best;
}

// Takes one message off the queue in the order sent, posted, paint, timer.
bool take(ThreadQueue& q, MSG* out, HWND filter, UINT min, UINT max, bool remove)
{
    if (Backend* b = current_backend())
        b->service(); // display input becomes posted messages
    deliver_sent(q);
    drain_port(q);
    {
        std::lock_guard guard(q.lock);
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (!in_filter(it->message, min, max))
                continue;
            if (it->message != WM_QUIT && !hwnd_matches(filter, it->hwnd))
                continue;
            *out = *it;
            if (remove) {
                q.posted.erase(it);
                // The key state follows the key messages as they are taken,
                // so GetKeyState answers for the message being handled.
                if (out->message >= WM_KEYDOWN && out->message <= WM_SYSKEYUP && out->message != WM_CHAR &&
                    out->message != WM_SYSCHAR)
                    set_key(int(out->wParam), out->message == WM_KEYDOWN || out->message == WM_SYSKEYDOWN);
            }
            return true;
        }
        if (q.quit && in_filter(WM_QUIT, min, max)) {
            *out = MSG {};
            out->message = WM_QUIT;
            out->wParam = WPARAM(q.quit_code);
            if (remove)
                q.quit = false;
            return true;
        }
    }
    if (in_filter(WM_PAINT, min, max)) {
        for (const WindowPtr& w : all_windows()) {
            if (w->thread != q.thread_id || !w->dirty || !hwnd_matches(filter, hwnd_from_value(w->handle)))
                continue;
            *out = MSG {};
            out->hwnd = hwnd_from_value(w->handle);
            out->message = WM_PAINT;
            out->time = DWORD(clock().now_ms());
            return true; // WM_PAINT stays until the window is validated
        }
    }
    if (in_filter(WM_TIMER, min, max)) {
        uint64_t now = clock().now_ms();
        Timer* t = earliest_timer(q, filter);
        if (t && t->due <= now) {
            *out = MSG {};
            out->hwnd = hwnd_from_value(t->hwnd);
            out->message = WM_TIMER;
            out->wParam = t->id;
            out->lParam = LPARAM(t->proc);
            out->time = DWORD(now);
            if (remove)
                t->due = clock().now_ms_up() + t->period;
            return true;
        }
    }
    return false;
}

} // namespace

ThreadQueue& this_queue()
{
    if (!t_queue.queue) {
        auto q = std::make_shared<ThreadQueue>();
        q->thread_id = DWORD(::syscall(SYS_gettid));
        // Non-blocking, so neither wake nor the read in wait_for_work can hang. Several wakes add
        // up in the counter, and one read clears them all.
        q->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::lock_guard guard(registry().lock);
        registry().queues[q->thread_id] = q;
        t_queue.queue = q;
    }
    return *t_queue.queue;
}

// Null means that the thread has not made a queue yet or has ended. The shared pointer keeps the
// queue object in memory while the caller posts to it.
std::shared_ptr<ThreadQueue> queue_of(DWORD thread_id)
{
    std::lock_guard guard(registry().lock);
    auto it = registry().queues.find(thread_id);
    return it == registry().queues.end() ? nullptr : it->second.lock();
}

void wake(ThreadQueue& q)
{
    // An eventfd takes exactly eight bytes per write. A write refused because the counter is full
    // does no harm: the descriptor is readable then anyway.
    uint64_t one = 1;
    if (q.wake_fd >= 0)
        (void)!::write(q.wake_fd, &one, sizeof one);
}

void post_to(ThreadQueue& q, const MSG& m)
{
    {
        std::lock_guard guard(q.lock);
        q.posted.push_back(m);
    }
    // Called after the lock is released, so the woken thread does not run straight into it.
    wake(q);
}

// Returns true when there may be something to take, and false on a timeout or a failed poll. It
// takes no message itself and does not look for dirty windows or due timers.
bool wait_for_work(uint32_t max_ms)
{
    ThreadQueue& q = this_queue();
    {
        std::lock_guard guard(q.lock);
        // A post that arrives after this check is not lost: it leaves wake_fd readable, and the
        // poll below returns at once.
        if (!q.posted.empty() || !q.sent.empty() || q.quit)
            return true;
    }
    // The display's connection wakes the loop too.
    Backend* b = current_backend();
    if (b && b->input_waiting())
        return true;
    int display_fd = b ? b->wait_fd() : -1;
    // poll ignores negative descriptors, so a missing port or display simply drops out.
    pollfd fds[3] = { { q.wake_fd, POLLIN, 0 }, { q.port_fd, POLLIN, 0 }, { display_fd, POLLIN, 0 } };
    int r = ::poll(fds, 3, max_ms == INFINITE ? -1 : int(max_ms));
    // Only the wake counter is cleared here. Datagrams stay in the port until drain_port reads
    // them during the next take.
    if (r > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count;
        (void)!::read(q.wake_fd, &count, sizeof count);
    }
    return r > 0;
}

// Works out how long a loop may sleep. With a real clock and no hook, a timer due in 30 ms gives
// 30 and no timer gives INFINITE. With a driven clock and a slice of 50, a timer 200 ms away gives
// 50. An overdue timer gives 0.
uint32_t sleep_budget(HWND filter, uint32_t driven_slice_ms)
{
    // A driven clock only moves when the test moves it, and an idle hook acts
    // only on idle turns: both want turns in short slices, not a sleep until
    // the next timer.
    const bool driven = dynamic_cast<ManualClock*>(&vl::clock()) != nullptr || bool(t_idle_hook);
    uint64_t budget = driven ? driven_slice_ms : INFINITE;
    if (Timer* t = earliest_timer(this_queue(), filter)) {
        const uint64_t now = vl::clock().now_ms();
        budget = std::min<uint64_t>(budget, t->due <= now ? 0 : t->due - now);
    }
    return budget >= INFINITE ? INFINITE : uint32_t(budget);
}

void idle_turn()
{
    if (t_idle_hook) {
        IdleHook hook = t_idle_hook; // the hook may replace itself
        hook();
    }
}

} // namespace vl::win

using namespace vl::win;

// Asking for the id also creates the queue, and from then on PostThreadMessageA can reach this
// thread.
VL_API DWORD WINAPI GetCurrentThreadId() { return this_queue().thread_id; }

// Three routes: no window posts to the calling thread, a window of this process to its owner's
// queue, and another handle to the port linked to it. TRUE means the message was queued, not that
// it was handled.
VL_API BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    MSG m {};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    m.time = DWORD(vl::clock().now_ms());
    if (!hwnd) {
        post_to(this_queue(), m);
        return TRUE;
    }
    if (WindowPtr w = find(hwnd)) {
        std::shared_ptr<ThreadQueue> q = queue_of(w->thread);
        if (!q) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        post_to(*q, m);
        return TRUE;
    }
    // Only the numbers cross to the other process, so a pointer in wp or lp has no meaning there.
    if (post_remote(vl::hwnd_value(hwnd), msg, wp, lp))
        return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

VL_API BOOL WINAPI PostThreadMessageA(DWORD thread_id, UINT msg, WPARAM wp, LPARAM lp)
{
    std::shared_ptr<ThreadQueue> q = queue_of(thread_id);
    if (!q) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MSG m {};
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    m.time = DWORD(vl::clock().now_ms());
    post_to(*q, m);
    return TRUE;
}

VL_API LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    WindowPtr w = find(hwnd);
    if (!w) {
        // A window of another process: the message can only be posted.
        if (hwnd && post_remote(vl::hwnd_value(hwnd), msg, wp, lp))
            return 0;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // On the owning thread the procedure runs at once, bypassing the queue. w->proc is read per
    // call, so a replaced procedure gets the very next message.
    if (w->thread == this_queue().thread_id) {
        if (!w->proc)
            return 0;
        return w->proc(hwnd, msg, wp, lp);
    }
    std::shared_ptr<ThreadQueue> q = queue_of(w->thread);
    if (!q)
        return 0;
    // Shared by sender and receiver: if the sender gives up below, the receiver can still set the
    // result.
    auto s = std::make_shared<SentMessage>();
    s->msg.hwnd = hwnd;
    s->msg.message = msg;
    s->msg.wParam = wp;
    s->msg.lParam = lp;
    // Taken before the message is queued, so the sender leaves the promise alone once the receiver
    // can see it.
    std::future<LRESULT> result = s->result.get_future();
    {
        std::lock_guard guard(q->lock);
        q->sent.push_back(s);
    }
    wake(*q);
    // While waiting, this thread still answers messages sent to it, so two
    // threads sending to each other do not deadlock.
    ThreadQueue& mine = this_queue();
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        deliver_sent(mine);
        // The window may be destroyed before it answers. Without this check the sender could wait
        // for ever.
        if (!IsWindow(hwnd))
            return 0;
    }
    return result.get();
}

VL_API BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove)
{
    // Fetched into a local, so a null msg is allowed and the caller's structure stays unchanged
    // when nothing is found. PM_REMOVE takes the message off even when msg is null.
    MSG m;
    if (!take(this_queue(), &m, hwnd, min, max, (remove & PM_REMOVE) != 0))
        return FALSE;
    if (msg)
        *msg = m;
    return TRUE;
}

VL_API BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max)
{
    if (hwnd && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        // The result has three cases: -1 for a bad filter window, 0 for WM_QUIT, and TRUE
        // otherwise. A loop that only tests for nonzero treats -1 as a message.
        return -1;
    }
    ThreadQueue& q = this_queue();
    for (;;) {
        if (take(q, msg, hwnd, min, max, true))
            return msg->message != WM_QUIT;
        idle_turn();
        // Looks again because the idle hook may have made work, such as a dirty window, which
        // wait_for_work would not notice.
        if (take(q, msg, hwnd, min, max, true))
            return msg->message != WM_QUIT;
        // Wait for a post, input or the next timer.
        wait_for_work(sleep_budget(hwnd, 50));
    }
}

VL_API BOOL WINAPI TranslateMessage(const MSG* msg)
{
    // Character messages are not used by the system's windows.
    return msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN);
}

VL_API LRESULT WINAPI DispatchMessageA(const MSG* msg)
{
    if (!msg)
        return 0;
    // A timer with a callback runs it, also a thread timer (no window).
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, DWORD(vl::clock().now_ms()));
        return 0;
    }
    if (!msg->hwnd)
        return 0;
    if (msg->message == WM_PAINT) {
        paint_now(msg->hwnd);
        return 0;
    }
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

VL_API void WINAPI PostQuitMessage(int exit_code)
{
    // Only sets a flag on the caller's own queue, so no wake is needed. A second call before the
    // quit is taken replaces the exit code.
    ThreadQueue& q = this_queue();
    std::lock_guard guard(q.lock);
    q.quit = true;
    q.quit_code = exit_code;
}

VL_API UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc)
{
    ThreadQueue& q = this_queue();
    if (hwnd) {
        WindowPtr w = find(hwnd);
        if (!w || w->thread != q.thread_id) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    } else {
        // Thread timers get fresh ids.
        static std::atomic<UINT_PTR> next { 0x7000 };
        id = next++;
    }
    if (elapse_ms < 10)
        elapse_ms = 10; // as USER_TIMER_MINIMUM
    // Due by the rounded-up time: now_ms() rounds down, so a timer due from
    // it could fire up to a millisecond before its period was over.
    uint64_t due = vl::clock().now_ms_up() + elapse_ms;
    for (Timer& t : q.timers)
        if (t.hwnd == vl::hwnd_value(hwnd) && t.id == id) {
            t.period = elapse_ms;
            t.due = due;
            t.proc = proc;
            return hwnd ? (id ? id : 1) : id;
        }
    q.timers.push_back({ vl::hwnd_value(hwnd), id, elapse_ms, due, proc });
    return hwnd ? (id ? id : 1) : id;
}

VL_API BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id)
{
    ThreadQueue& q = this_queue();
    auto it = std::find_if(q.timers.begin(), q.timers.end(),
                           [&](const Timer& t) { return t.hwnd == vl::hwnd_value(hwnd) && t.id == id; });
    if (it == q.timers.end())
        return FALSE;
    q.timers.erase(it);
    // A WM_TIMER already taken from the queue is not recalled; none is stored.
    return TRUE;
}

// Must run on the thread that owns the window, since it works on the caller's queue. It drops
// posted messages as well as timers, but leaves sent ones, whose senders are waiting for an
// answer.
void vl::win::forget_timers(uint32_t handle)
{
    ThreadQueue& q = this_queue();
    std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == handle; });
    std::lock_guard guard(q.lock);
    std::erase_if(q.posted, [&](const MSG& m) { return vl::hwnd_value(m.hwnd) == handle; });
}

namespace vl {

// Handles messages until none is ready, without sleeping or calling the idle hook, and returns how
// many it handled. WM_QUIT is not counted.
int pump_until_idle()
{
    int count = 0;
    MSG m;
    // Bounded, so a window that invalidates itself on every paint cannot hang a test.
    for (int guard = 0; guard < 100000; ++guard) {
        if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            break;
        if (m.message == WM_QUIT) {
            PostQuitMessage(int(m.wParam)); // left for the loop that owns it
            break;
        }
        // The dialog manager sees the messages of dialogs, as an
        // application's loop would arrange with IsDialogMessageA.
        HWND dialog = win::last_modal_window();
        if (!dialog && m.hwnd) {
            WindowPtr top = find(win::top_level_of(m.hwnd));
            if (top && top->is_dialog)
                dialog = hwnd_from_value(top->handle);
        }
        if (!dialog || !IsDialogMessageA(dialog, &m)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        ++count;
    }
    return count;
}

void advance_time(uint32_t ms)
{
    auto* manual = dynamic_cast<ManualClock*>(&clock());
    if (!manual) {
        uint64_t end = clock().now_ms() + ms;
        while (clock().now_ms() < end) {
            pump_until_idle();
            // If pumping ran past the end, the unsigned difference wraps to a huge number and the
            // minimum still limits the wait to 10 ms.
            win::wait_for_work(uint32_t(std::min<uint64_t>(end - clock().now_ms(), 10)));
        }
        pump_until_idle();
        return;
    }
    uint64_t target = manual->now_ms() + ms;
    for (;;) {
        pump_until_idle();
        // Looked up afresh each round, because pumping can add, remove or reschedule timers.
        Timer* t = earliest_timer(this_queue(), nullptr);
        if (!t || t->due > target)
            break;
        // Moves the clock from one due time to the next, so each timer sees its own time. From 0,
        // advancing by 100 with a period of 30 fires at 30, 60 and 90. The next is due at 120,
        // past the target, so the loop ends and the clock is set to 100.
        if (t->due > manual->now_ms())
            manual->set(t->due);
    }
    manual->set(target);
    pump_until_idle();
}

// The hook belongs to the calling thread. The previous one is returned so that the caller can put
// it back.
IdleHook set_idle_hook(IdleHook hook)
{
    IdleHook previous = std::move(t_idle_hook);
    t_idle_hook = std::move(hook);
    return previous;
}

} // namespace vl
