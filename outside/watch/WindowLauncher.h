// Status windows opened by the monitor, each on a thread of its own with its
// message loop.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Framework.h"
#include "MonitorSettings.h"
#include "Targets.h"

namespace watch {

// The name by which the window table and the windows know the printer.
inline std::string table_name(const Target& t) { return t.name; }

// Opens status windows, each on a thread of its own with its message loop,
// never a second one for a printer whose window is open (the shared window
// table tells, whoever opened it).
class WindowLauncher {
public:
    WindowLauncher(Framework& framework, const MonitorSettings& settings);
    ~WindowLauncher();

    // False when a window of the printer is open already, or none can start.
    bool Open(const Target& target, bool compact);
    bool IsOpen(const Target& target) const;
    // Asks every window this process opened to close, and waits for them.
    void CloseAll();
    // Joins the threads of windows that have closed.
    void Reap();

private:
    struct Running {
        std::thread thread;
        bool done { false };
    };
    Framework& m_framework;
    const MonitorSettings& m_settings;
    std::mutex m_lock;
    std::map<std::string, std::unique_ptr<Running>> m_running;
};

} // namespace watch
