// The background monitor: one thread per watched printer for the module's
// calls, and one loop for everything else (the session bus, the status
// socket, the signals, the printer list and the decisions).
#include "Monitor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "DesktopBus.h"
#include "StatusSocket.h"
#include "WindowLauncher.h"
#include "ModuleCalls.h"
#include "WindowTableOwner.h"
#include "XEmbedTray.h"
#include "vl/core.h"
#include "vl/module.h"
#include "vl/profile.h"
#include "vl/window.h"
#include "vl/window_table.h"

namespace watch {

namespace {

using Clock = std::chrono::steady_clock;

// The printer list is read again this often: a printer added or removed is
// followed within it, and an idle monitor does not walk the registry at
// every poll.
constexpr int kRescanMs = 2000;

std::string utf8(const std::string& cp932) { return vl::cp932_to_utf8(cp932); }

// An X display to put a tray icon on: $DISPLAY, unless the window system is
// told to stay headless (as the tests tell it), which keeps the X tray out too.
bool x_display_wanted()
{
    const char* backend = std::getenv("VALTO_DISPLAY_BACKEND");
    const char* display = std::getenv("DISPLAY");
    return display && *display && !(backend && std::strcmp(backend, "headless") == 0);
}

// A time already past gives 0, since poll() takes a negative timeout as "wait without end".
int64_t ms_until(Clock::time_point when)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return left < 0 ? 0 : left;
}

} // namespace

// ---- The watched printers ------------------------------------------------------------------------

struct Monitor::Watched {
    // Assigned in start before the thread exists, so the worker and the loop both read it without
    // the lock. A later change of the tray choice goes to tray_enabled instead.
    Target target;
    int max_cassettes { 3 };
    bool tray_enabled { false };
    // Cleared and set again by each sync_targets; a printer still unlisted after the pass is
    // stopped and removed.
    bool listed { true };
    // The worker's side, under lock.
    std::thread thread;
    // Guards stop, fresh, poll, levels and problem, which both threads touch. The fields from
    // channel to printing are used by the worker alone once it runs, and those from state on by
    // the loop alone, so neither group is locked.
    std::mutex lock;
    std::condition_variable wake;
    bool stop { false };
    bool fresh { false };
    Poll poll;
    Levels levels;
    std::string problem;
    StatusChannel channel; // the worker's own
    std::vector<uint8_t> last_answer; // the printer's last raw answer, and the library's result
    int32_t last_result { 1 };
    bool called { false }; // the module was called for it
    Poll last_call; // what the module's last call said
    Clock::time_point last_call_at;
    // Held while the module's last call said the printer is busy with a job.
    std::unique_ptr<PrintingMapping> printing;
    // The loop's side.
    PrinterState state;
    // The id of the notification now on the desktop, 0 for none. Code that looks a printer up by
    // id must rule out 0 first.
    uint32_t notification { 0 };
    bool via_window { false };
    // Set when the notification service went away with this printer's notification; on_service
    // shows the alert again when a service returns.
    bool reshow { false };
};

// The texts are chosen from m_settings and not from the parameter, whose contents have been moved
// out by then. The member m_settings must therefore stay declared ahead of m_texts and m_windows.
Monitor::Monitor(Framework& framework, MonitorSettings settings)
    : m_framework(framework)
    , m_settings(std::move(settings))
    , m_texts(m_settings.resources.empty() ? default_resource_library() : m_settings.resources)
    , m_windows(m_framework, m_settings)
{
    m_details_label = m_texts.DetailsLabel();
}

Monitor::~Monitor()
{
    // The workers write to m_wake_fd, so they are joined before it is closed. After a finished Run
    // this call finds no printers left and does nothing.
    stop_all();
    for (HANDLE table : m_tables) {
        if (table)
            CloseHandle(table);
    }
    if (m_wake_fd >= 0)
        ::close(m_wake_fd);
}

// Builds the whole record before the thread starts, so the worker needs no lock to read what is
// set here. The thread keeps a plain pointer to it; this stays good when m_watched grows, because
// the vector moves only the unique_ptr and not the record.
void Monitor::start(const Target& target, int stagger_ms)
{
    auto w = std::make_unique<Watched>();
    w->target = target;
    w->state.name = utf8(target.name);
    std::string profile = Framework::ProfilePath(m_settings.section);
    // Without a profile file, or without a MaxCaset entry in it, three cassettes are assumed.
    w->max_cassettes = profile.empty() ? 3
                                       : int(GetPrivateProfileIntA(m_settings.section.c_str(), "MaxCaset", 3,
                                                                   profile.c_str()));
    w->tray_enabled = target.tray;
    w->printing = std::make_unique<PrintingMapping>(target.name);
    wintable::register_window(table_name(target).c_str(), 0, int32_t(::getpid()), nullptr);
    Watched* raw = w.get();
    raw->thread = std::thread([this, raw, stagger_ms] {
        {
            std::unique_lock lock(raw->lock);
            // The delay waits on the condition variable instead of sleeping, so a stop during it
            // ends the wait at once.
            raw->wake.wait_for(lock, std::chrono::milliseconds(stagger_ms), [&] { return raw->stop; });
        }
        worker(raw);
    });
    m_watched.push_back(std::move(w));
}

// Each pass opens the channel if there is none, asks the printer, calls the module if that is due,
// hands the result to the loop and waits. The calls to the printer and the module are made without
// the lock, so a slow printer does not hold up the loop in take_results; it does hold up whoever
// joins this thread.
void Monitor::worker(Watched* w)
{
    // An interval below 100 ms is raised to 100, so a setting of 0 cannot make the thread spin.
    const auto interval = std::chrono::milliseconds(std::max(m_settings.interval_ms, 100));
    for (;;) {
        std::string problem;
        Poll poll;
        Levels levels;
        // Stays true when the channel cannot be opened, so that the problem text is published too.
        // Only an answer that calls for no module call turns it off.
        bool asked = true;
        // A failed open leaves the handle 0, so it is tried again at the next pass. An open
        // channel is kept until the thread ends.
        if (!w->channel.handle)
            m_framework.OpenChannel(w->target.name, w->channel, problem, w->target.network);
        if (w->channel.handle) {
            problem.clear();
            // The printer is asked at every interval; the module when
            // module_call_due says that it could say or do something new.
            std::vector<uint8_t> answer;
            AnswerSeen seen;
            int32_t result = m_framework.PeekStatus(w->channel, answer);
            // The comparison needs the previous answer, so seen is filled before last_result and
            // last_answer are overwritten below. The detail code is also read before answer is
            // moved away. On the first pass the difference and the elapsed time carry no meaning,
            // but called_before is false and module_call_due tests that first.
            seen.called_before = w->called;
            seen.changed = result != w->last_result || answer != w->last_answer;
            seen.since_call_ms
                = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - w->last_call_at).count();
            seen.last = w->last_call;
            seen.detail_code = answer_detail_code(answer);
            w->last_result = result;
            w->last_answer = std::move(answer);
            // At an interval of 5000 ms, an idle printer that repeats one answer is still asked
            // every 5 s, but the module is called only about every sixth time, once
            // kModuleRefreshMs (30000) has passed.
            asked = module_call_due(seen) != ModuleCall::None;
            if (asked) {
                poll = m_framework.PollStatus(w->channel, w->target.name, m_settings.section, w->target.network);
                w->called = true;
                w->last_call = poll;
                w->last_call_at = Clock::now();
                w->printing->Update(poll);
                // Read after the call, because it is the module that stores the reply in the
                // printer's key.
                if (poll.result == 1)
                    levels = read_levels(w->target.key_path, poll.status_code, w->max_cassettes);
            }
        }
        // The lock is held from here into wait_for, which gives it up only while waiting. A stop
        // set in between is thus seen by the predicate and not lost.
        std::unique_lock lock(w->lock);
        // When the module was not called nothing is published, and the loop goes on showing the
        // last result.
        if (asked) {
            w->poll = poll;
            w->levels = levels;
            w->problem = problem;
            w->fresh = true;
            // fresh is set before the loop is woken, so the wake-up finds the result. The eventfd
            // adds up writes, so several workers may be served by one pass of take_results.
            if (m_wake_fd >= 0) {
                uint64_t one = 1;
                [[maybe_unused]] ssize_t n = ::write(m_wake_fd, &one, sizeof one);
            }
        }
        if (w->wake.wait_for(lock, interval, [&] { return w->stop; }))
            break;
    }
    m_framework.CloseChannel(w->channel);
}

// All workers are told to stop before the first is joined, so they finish side by side and the
// wait is about that of the slowest, not the sum. Notifications are closed after the joins, which
// needs m_notifier to be still alive. The records go last, since destroying a thread that is still
// joinable ends the process.
void Monitor::stop_all()
{
    for (auto& w : m_watched) {
        std::lock_guard lock(w->lock);
        w->stop = true;
        w->wake.notify_all();
    }
    for (auto& w : m_watched) {
        if (w->thread.joinable())
            w->thread.join();
    }
    for (auto& w : m_watched) {
        if (w->notification && m_notifier)
            m_notifier->Close(w->notification);
    }
    m_watched.clear();
}

// Marks every watched printer unlisted, marks again those still in the list, starts the new ones
// and removes what stayed unmarked. A printer is known by its name together with its network flag,
// so the same name with the other flag is a separate printer.
void Monitor::sync_targets()
{
    follow_spooler(m_framework, m_settings.section);
    std::vector<Target> targets = list_targets();
    for (auto& w : m_watched)
        w->listed = false;
    int added = 0;
    for (const Target& t : targets) {
        auto found = std::find_if(m_watched.begin(), m_watched.end(), [&](const std::unique_ptr<Watched>& w) {
            return w->target.name == t.name && w->target.network == t.network;
        });
        if (found != m_watched.end()) {
            (*found)->listed = true;
            (*found)->tray_enabled = t.tray;
            continue;
        }
        // New printers' first polls are spread over one interval.
        int stagger = targets.empty() ? 0 : int(int64_t(m_settings.interval_ms) * added / int64_t(targets.size()));
        // With an interval of 5000 ms and four printers, all new, the delays are 0, 1250, 2500 and
        // 3750 ms. The divisor counts all listed printers, so a single one added later starts at
        // once.
        start(t, stagger);
        ++added;
    }
    // Printers no longer listed: their alert closed, their thread stopped.
    for (auto it = m_watched.begin(); it != m_watched.end();) {
        Watched& w = **it;
        if (w.listed) {
            ++it;
            continue;
        }
        {
            // The lock is released at the end of this block, before the join. Held across it, the
            // worker could not take the lock to see stop, and both threads would wait for ever.
            std::lock_guard lock(w.lock);
            w.stop = true;
            w.wake.notify_all();
        }
        // The loop waits here until the worker's current pass is over.
        if (w.thread.joinable())
            w.thread.join();
        if (w.notification && m_notifier)
            m_notifier->Close(w.notification);
        // The printer's table entry is released only if no window of it is open; an open window
        // still needs it.
        int32_t slot = 0;
        if (!m_windows.IsOpen(w.target) && wintable::read_slot(table_name(w.target).c_str(), 0, &slot))
            wintable::release_window(table_name(w.target).c_str(), 0);
        it = m_watched.erase(it);
    }
    // Needed even when no printer came or went, since a tray choice may have changed.
    update_tray();
}

// Copies each new result into the loop's own state under the worker's lock, and applies it after
// the lock is released, so that showing an alert does not block the worker. Printers with nothing
// fresh are skipped.
void Monitor::take_results()
{
    for (auto& w : m_watched) {
        {
            std::lock_guard lock(w->lock);
            if (!w->fresh)
                continue;
            w->fresh = false;
            w->state.poll = w->poll;
            w->state.problem = w->problem;
            // After a failed call the levels of the last good one are kept, as apply keeps its
            // text.
            if (w->poll.result == 1)
                w->state.levels = w->levels;
            w->state.polled = true;
        }
        apply(*w);
    }
    update_tray();
}

// The text is made before the alert is decided, and shown is updated before show_alert runs,
// because show_alert puts both to use in the notification. An unchanged alert ends here with None,
// while the new text still reaches the tray and the status socket.
void Monitor::apply(Watched& w)
{
    const Poll& poll = w.state.poll;
    if (poll.result == 1)
        w.state.text = m_texts.Text(poll.status_code, w.state.levels.host);
    AlertAction action = decide_alert(w.state.shown, poll);
    if (action == AlertAction::None)
        return;
    Shown before = w.state.shown;
    w.state.shown = after_alert(before, poll, action);
    show_alert(w, action);
}

void Monitor::show_alert(Watched& w, AlertAction action)
{
    if (action == AlertAction::Close) {
        if (w.notification && m_notifier)
            m_notifier->Close(w.notification);
        // A compact window closes itself once its state is not notified.
        w.notification = 0;
        w.via_window = false;
        w.reshow = false;
        return;
    }
    const bool notify = m_settings.popup == Popup::Notification && m_notifier && m_notifier->Available();
    if (notify) {
        Notification n { w.state.name, w.state.text, w.state.shown.notify_flag >= 2, m_details_label };
        // Passing the old id makes the service change that notification in place; 0 asks for a new
        // one. A result of 0 means nothing was shown, and the compact window is opened instead.
        uint32_t id = m_notifier->Show(action == AlertAction::Replace ? w.notification : 0, n);
        if (id) {
            w.notification = id;
            w.via_window = false;
            w.reshow = false;
            return;
        }
    }
    // No service (or the person chose the compact window): the window,
    // which follows the printer's state by itself once open.
    w.notification = 0;
    w.via_window = true;
    m_windows.Open(w.target, true);
}

void Monitor::on_action(uint32_t id)
{
    for (auto& w : m_watched) {
        // Printers without a notification hold 0, so an id of 0 would match the first of them.
        if (id != 0 && w->notification == id) {
            m_windows.Open(w->target, false);
            return;
        }
    }
}

void Monitor::on_closed(uint32_t id)
{
    // Dismissed or expired: the state stays shown (never repeated), only
    // the id is gone.
    for (auto& w : m_watched) {
        if (id != 0 && w->notification == id)
            w->notification = 0;
    }
}

// Losing the service forgets the ids and notes which printers had a notification. When a service
// returns, those whose alert is still active are shown anew. An alert that ended in the meantime
// had reshow cleared by show_alert.
void Monitor::on_service(bool available)
{
    for (auto& w : m_watched) {
        if (!available) {
            // The service's notifications went with it.
            if (w->notification) {
                w->notification = 0;
                w->reshow = true;
            }
        } else if (w->reshow && w->state.shown.active) {
            // Show and not Replace: the new service does not know the old id.
            show_alert(*w, AlertAction::Show);
        }
    }
}

// Sums up the tray printers into one state, with the highest severity among them and one tooltip
// line for each. The icons are created the first time such a printer is watched, and dropped when
// none is left.
void Monitor::update_tray()
{
    if (!m_settings.tray)
        return;
    TrayState state;
    bool wanted = false;
    for (auto& w : m_watched) {
        if (!w->tray_enabled)
            continue;
        wanted = true;
        state.severity = std::max(state.severity, severity_of(w->state.shown));
        // A problem takes the place of the status text; before the first result the line has only
        // the name.
        std::string text = w->state.polled ? (w->state.problem.empty() ? w->state.text : utf8(w->state.problem)) : "";
        state.tooltip_lines.push_back(w->state.name + ": " + text);
    }
    if (!wanted) {
        // No printer of the tray's (TrayIconEnable) is watched: no icon.
        m_item.reset();
        m_xembed.reset();
        return;
    }
    if (m_bus && !m_item)
        m_item = std::make_unique<StatusNotifierTray>(*m_bus, [this] { open_worst_window(); });
    if (!m_xembed && !m_xembed_unavailable && x_display_wanted()) {
        std::string error;
        m_xembed = XEmbedTray::Open([this] { open_worst_window(); }, error);
        if (!m_xembed) {
            // One failure settles it for the run. Otherwise each scan would try the display again
            // and repeat the message.
            m_xembed_unavailable = true;
            std::fprintf(stderr, "vlwatch: no icon in an X system tray: %s\n", error.c_str());
        }
    }
    if (m_item)
        m_item->Update(state);
    if (m_xembed)
        m_xembed->Update(state);
    place_tray();
}

void Monitor::place_tray()
{
    if (!m_xembed)
        return;
    if (m_xembed->Fd() < 0) {
        std::printf("monitor: the X display went away: no icon in its system tray\n");
        m_xembed.reset();
        // Keeps update_tray from opening the lost display again.
        m_xembed_unavailable = true;
        return;
    }
    // The item where a StatusNotifierWatcher took it; the icon in an XEmbed
    // tray only where none did, so that a desktop never shows two.
    m_xembed->SetWanted(!(m_item && m_item->Registered()));
}

// The comparison is strict, so among equals the first printer in the list wins. With no alert at
// all a click thus opens the first tray printer.
void Monitor::open_worst_window()
{
    Watched* worst = nullptr;
    for (auto& w : m_watched) {
        if (w->tray_enabled && (!worst || severity_of(w->state.shown) > severity_of(worst->state.shown)))
            worst = w.get();
    }
    if (worst)
        m_windows.Open(worst->target, false);
}

PrinterState Monitor::state_of(const Watched& w) const { return w.state; }

// Reads the loop's side of each printer without a lock, so call it on the loop's thread.
std::string Monitor::snapshot_json()
{
    std::vector<PrinterState> states;
    for (auto& w : m_watched)
        states.push_back(state_of(*w));
    return states_json(states);
}

// ---- Running ----------------------------------------------------------------------------------------

int Monitor::Run()
{
    // The stop signals are read from a descriptor by the loop; every thread
    // started from here on has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    // Blocked signals stay pending until the descriptor is read. Unblocked, their default action
    // would end the process before the windows, threads and socket are cleaned up.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::string error;
    int listen_fd = listen_status(error);
    if (listen_fd < 0 || signal_fd < 0 || m_wake_fd < 0) {
        std::fprintf(stderr, "vlwatch: %s\n", error.empty() ? std::strerror(errno) : error.c_str());
        if (signal_fd >= 0)
            ::close(signal_fd);
        return 1;
    }
    // The monitor owns the shared window table while it runs.
    m_tables[0] = wintable::create_table(1, vl::window_table::kShortMappingName);
    m_tables[1] = wintable::create_table(vl::window_table::kShortNameLimit + 1, vl::window_table::kLongMappingName);

    m_bus = SessionBus::Open(error);
    // Not fatal: m_bus and m_notifier stay null, and each later use tests for that.
    if (!m_bus) {
        std::fprintf(stderr, "vlwatch: %s: alerts open the compact status window\n", error.c_str());
    } else {
        NotifierEvents events;
        events.action_invoked = [this](uint32_t id, const std::string& action) {
            // "default" is the action a notification service reports for a click on the
            // notification itself, "details" the one for its button.
            if (action == "details" || action == "default")
                on_action(id);
        };
        events.closed = [this](uint32_t id) { on_closed(id); };
        events.service_changed = [this](bool available) { on_service(available); };
        m_notifier = std::make_unique<DesktopNotifier>(*m_bus, std::move(events));
        if (m_settings.popup == Popup::Notification && !m_notifier->Available())
            std::fprintf(stderr, "vlwatch: no notification service answers on the session bus: alerts open the "
                                 "compact status window until one does\n");
    }
    std::printf("monitor: watching (interval %d ms, status socket %s)\n", m_settings.interval_ms,
                status_socket_path().c_str());
    // Into a pipe or file stdout is fully buffered, and the line would otherwise appear late.
    std::fflush(stdout);

    sync_targets();
    auto next_scan = Clock::now() + std::chrono::milliseconds(kRescanMs);
    bool running = true;
    while (running) {
        // Xlib may hold events read along with a reply: handled before the
        // wait, which sees only what is still on the connection.
        if (m_xembed)
            m_xembed->Process();
        // poll() skips entries with a negative descriptor and reports no events for them, so a
        // missing bus or tray icon needs no case of its own.
        pollfd fds[5] = {
            { signal_fd, POLLIN, 0 },
            { m_wake_fd, POLLIN, 0 },
            { listen_fd, POLLIN, 0 },
            { m_bus ? m_bus->Fd() : -1, short(m_bus ? m_bus->Events() : 0), 0 },
            { m_xembed ? m_xembed->Fd() : -1, POLLIN, 0 },
        };
        // The wait ends at the next scan or at the bus's own deadline, whichever is sooner: 1500
        // ms to the scan and 200 ms on the bus wait 200. A negative TimeoutMs means the bus has no
        // deadline.
        int64_t wait = ms_until(next_scan);
        if (m_bus && m_bus->TimeoutMs() >= 0)
            wait = std::min<int64_t>(wait, m_bus->TimeoutMs());
        if (::poll(fds, 5, int(wait)) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            signalfd_siginfo info;
            [[maybe_unused]] ssize_t n = ::read(signal_fd, &info, sizeof info);
            std::printf("monitor: stopping (signal %u)\n", info.ssi_signo);
            running = false;
        }
        if (fds[1].revents) {
            uint64_t count = 0;
            // Cleared before the results are looked at. A worker that publishes during
            // take_results raises the counter again, so the next poll() returns at once and
            // nothing is left lying.
            [[maybe_unused]] ssize_t n = ::read(m_wake_fd, &count, sizeof count);
            take_results();
        }
        if (fds[2].revents) {
            // One client is served in each pass; poll() reports the descriptor again while others
            // are waiting.
            int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                ucred peer {};
                socklen_t length = sizeof peer;
                // Only the monitor's own user is answered.
                if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid()) {
                    std::string request = read_request(client);
                    std::vector<PrinterState> states;
                    for (auto& w : m_watched)
                        states.push_back(state_of(*w));
                    // Any request other than "json" gets the plain text.
                    write_all(client, request == "json" ? states_json(states) + "\n" : states_text(states));
                }
                ::close(client);
            }
        }
        // Called in every pass, not only when the descriptor is ready, since the wait may have
        // ended on the bus's deadline.
        if (m_bus && !m_bus->Process()) {
            std::printf("monitor: the session ended: stopping\n");
            running = false;
        }
        if (m_xembed && fds[4].revents)
            m_xembed->Process();
        // A StatusNotifierWatcher that came or went moves the icon.
        place_tray();
        // Once stopping, no scan is made, so no new thread is started just to be joined.
        if (running && Clock::now() >= next_scan) {
            m_windows.Reap();
            sync_targets();
            // Counted from the end of the scan, so a slow scan is not followed at once by another.
            next_scan = Clock::now() + std::chrono::milliseconds(kRescanMs);
        }
        std::fflush(stdout);
    }
    m_windows.CloseAll();
    // Comes before the resets because it closes the notifications through m_notifier. The tray
    // item and the notifier were built on *m_bus, so the bus goes after them.
    stop_all();
    m_item.reset();
    m_xembed.reset();
    m_notifier.reset();
    m_bus.reset();
    ::close(listen_fd);
    ::unlink(status_socket_path().c_str());
    ::close(signal_fd);
    std::printf("monitor: stopped\n");
    std::fflush(stdout);
    return 0;
}

// Asks all printers at once, one thread each, so the whole takes about as long as the slowest. It
// uses no watched records and shows nothing on the desktop.
std::vector<PrinterState> Monitor::PollOnce()
{
    follow_spooler(m_framework, m_settings.section);
    std::vector<Target> targets = list_targets();
    // Sized before the threads start: each writes only its own element, so no lock is needed as
    // long as neither vector changes size before the joins.
    std::vector<PrinterState> states(targets.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < targets.size(); ++i) {
        threads.emplace_back([this, &targets, &states, i] {
            const Target& t = targets[i];
            PrinterState& s = states[i];
            s.name = utf8(t.name);
            StatusChannel channel;
            // If the open fails, problem holds the reason and poll keeps its result of 0, so no
            // text or levels are filled in.
            if (m_framework.OpenChannel(t.name, channel, s.problem, t.network) == ChannelProblem::None) {
                s.poll = m_framework.PollStatus(channel, t.name, m_settings.section, t.network);
                std::string profile = Framework::ProfilePath(m_settings.section);
                int cassettes = profile.empty()
                    ? 3
                    : int(GetPrivateProfileIntA(m_settings.section.c_str(), "MaxCaset", 3, profile.c_str()));
                if (s.poll.result == 1)
                    s.levels = read_levels(t.key_path, s.poll.status_code, cassettes);
                m_framework.CloseChannel(channel);
            }
            s.polled = true;
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (PrinterState& s : states) {
        if (s.poll.result == 1)
            s.text = m_texts.Text(s.poll.status_code, s.levels.host);
        // Decided against an empty Shown, as if no alert had come before, so it tells whether this
        // poll by itself would raise one.
        s.shown = after_alert({}, s.poll, decide_alert({}, s.poll));
    }
    return states;
}

// A printer takes one of three forms: its name with "polled":false, its name with "problem", or
// the full set of fields. A reader must not expect status_code in the first two.
std::string states_json(const std::vector<PrinterState>& states)
{
    std::string out = "{\"printers\":[";
    for (size_t i = 0; i < states.size(); ++i) {
        const PrinterState& s = states[i];
        out += i ? ",{" : "{";
        out += "\"name\":" + json_quoted(s.name);
        if (!s.polled) {
            out += ",\"polled\":false}";
            continue;
        }
        if (!s.problem.empty()) {
            out += ",\"problem\":" + json_quoted(utf8(s.problem)) + "}";
            continue;
        }
        // Room enough: the fixed text, six numbers of up to 11 characters and "false" come to 158.
        // Text of free length is appended through json_quoted and does not pass through this
        // buffer.
        char fields[256];
        std::snprintf(fields, sizeof fields,
                      ",\"result\":%d,\"status_code\":%d,\"category\":%d,\"sound_flag\":%d,\"notify_flag\":%d,"
                      "\"activity\":%d,\"alert\":%s",
                      s.poll.result, s.poll.status_code, s.poll.category, s.poll.sound_flag, s.poll.notify_flag,
                      s.poll.activity, s.shown.active ? "true" : "false");
        out += fields;
        out += ",\"text\":" + json_quoted(s.text) + levels_json(s.levels) + "}";
    }
    return out + "]}";
}

// The tests go from least to most known, and the first that fits gives the line. A good poll with
// code 3000 and an active alert ends in "(status 3000, alert shown)".
std::string states_text(const std::vector<PrinterState>& states)
{
    std::string out;
    for (const PrinterState& s : states) {
        out += s.name + ": ";
        if (!s.polled)
            out += "not asked yet";
        else if (!s.problem.empty())
            out += utf8(s.problem);
        else if (s.poll.result != 1)
            out += "no status yet (result " + std::to_string(s.poll.result) + ")";
        else
            out += s.text + " (status " + std::to_string(s.poll.status_code) + (s.shown.active ? ", alert shown)" : ")");
        out += "\n";
    }
    if (states.empty())
        out = "no printer is watched (add one with vlprinters add, or vlwatch watch PRINTER)\n";
    return out;
}

} // namespace watch
