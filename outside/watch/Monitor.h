// vlwatch monitor: the framework running in the background for every
// watched printer. Each printer's module calls run on a thread of its own,
// so a printer that does not answer costs only its own time limit; the
// decisions, the desktop and the windows are the main loop's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Alerts.h"
#include "Desktop.h"
#include "Framework.h"
#include "Levels.h"
#include "StatusText.h"
#include "MonitorSettings.h"
#include "Targets.h"
#include "WindowLauncher.h"

namespace watch {

// One watched printer, as the status socket and --once report it.
struct PrinterState {
    std::string name; // UTF-8
    Poll poll;
    Levels levels;
    std::string text; // the window's text for the status code
    std::string problem; // why no channel could be opened, else empty
    Shown shown;
    bool polled { false };
};

class Monitor {
public:
    Monitor(Framework& framework, MonitorSettings settings);
    ~Monitor();

    // Runs until SIGTERM, SIGINT or SIGHUP, or the end of the session bus;
    // closes the windows and stops every printer's thread. Exit code.
    int Run();
    // One poll of every watched printer, all at once; their states.
    std::vector<PrinterState> PollOnce();

private:
    struct Watched;
    void sync_targets();
    void start(const Target& target, int stagger_ms);
    void stop_all();
    void worker(Watched* watched);
    void take_results();
    void apply(Watched& w);
    void show_alert(Watched& w, AlertAction action);
    void on_action(uint32_t id);
    void on_closed(uint32_t id);
    void on_service(bool available);
    void update_tray();
    void place_tray();
    void open_worst_window();
    std::string snapshot_json();
    PrinterState state_of(const Watched& w) const;

    Framework& m_framework;
    MonitorSettings m_settings;
    StatusTexts m_texts;
    std::string m_details_label;
    WindowLauncher m_windows;
    std::unique_ptr<class SessionBus> m_bus;
    std::unique_ptr<Notifier> m_notifier;
    // The tray: the StatusNotifierItem where the desktop takes it, else the
    // XEmbed system tray's icon.
    std::unique_ptr<class StatusNotifierTray> m_item;
    std::unique_ptr<class XEmbedTray> m_xembed;
    bool m_xembed_unavailable { false };
    std::vector<std::unique_ptr<Watched>> m_watched;
    HANDLE m_tables[2] {};
    int m_wake_fd { -1 };
    bool m_stopping { false };
};

// The states as vlwatch monitor --once --json and vlwatch status print them.
std::string states_json(const std::vector<PrinterState>& states);
std::string states_text(const std::vector<PrinterState>& states);

} // namespace watch
