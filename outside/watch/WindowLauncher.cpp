// Status windows opened by the monitor, each on a thread of its own with its
// message loop, and whether a printer's window is open whoever opened it.
#include "WindowLauncher.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "StatusText.h"
#include "WindowTableOwner.h"
#include "vl/core.h"
#include "vl/module.h"
#include "vl/window.h"

namespace watch {

namespace {

using Clock = std::chrono::steady_clock;

// A window start-up writes the status module's module-wide strings (its
// driver key and language section): the next window starts only once the
// one before has opened, or after this long.
constexpr int kWindowStartGateMs = 5000;

// Whether a window handle from the shared table is a live window: one of
// this process, or one whose owner's port link (docs/window.md) still names
// a running process.
bool window_alive(int32_t value)
{
    if (value == 0 || value == -1)
        return false;
    HWND hwnd = vl::hwnd_from_value(uint32_t(value));
    if (IsWindow(hwnd))
        return true;
    char name[16];
    std::snprintf(name, sizeof name, "h%08x", uint32_t(value));
    std::string link = vl::root_folder("run/windows") + "/" + name;
    char target[512] = {};
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    const char* base = std::strrchr(target, '/');
    base = base ? base + 1 : target;
    long pid = base[0] == 'p' ? std::strtol(base + 1, nullptr, 10) : 0;
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

// ---- Windows --------------------------------------------------------------------------------------

WindowLauncher::WindowLauncher(Framework& framework, const MonitorSettings& settings)
    : m_framework(framework)
    , m_settings(settings)
{
}

WindowLauncher::~WindowLauncher() { CloseAll(); }

bool WindowLauncher::IsOpen(const Target& target) const
{
    int32_t value = 0;
    return wintable::read_slot(table_name(target).c_str(), 1, &value) && window_alive(value);
}

bool WindowLauncher::Open(const Target& target, bool compact)
{
    Reap();
    if (IsOpen(target))
        return false;
    using StartFn = int32_t (*)(const char*, const char*, const char*, const char*, const char*);
    auto start = reinterpret_cast<StartFn>(reinterpret_cast<void*>(
        GetProcAddress(m_framework.Module(), compact ? "PrStartWCH_S" : "PrStartWCH_D")));
    if (!start)
        return false;
    std::unique_lock lock(m_lock);
    auto& slot = m_running[target.name];
    if (slot && !slot->done)
        return false;
    if (slot && slot->thread.joinable())
        slot->thread.join();
    slot = std::make_unique<Running>();
    Running* running = slot.get();
    const std::string section = m_settings.section;
    const std::string resources = m_settings.resources.empty() ? default_resource_library() : m_settings.resources;
    running->thread = std::thread([this, running, start, target, section, resources] {
        std::string profile = Framework::ProfilePath(section);
        const char* local = target.network ? "" : target.name.c_str();
        const char* network = target.network ? target.name.c_str() : "";
        start(local, network, section.c_str(), profile.c_str(), resources.c_str());
        // The window leaves its slot set when it closes; a closed window is
        // no window.
        wintable::register_window(table_name(target).c_str(), 0, int32_t(::getpid()), nullptr);
        int32_t value = 0;
        if (wintable::read_slot(table_name(target).c_str(), 1, &value) && !window_alive(value))
            wintable::release_window(table_name(target).c_str(), 1);
        std::lock_guard done(m_lock);
        running->done = true;
    });
    lock.unlock();
    // The start-up gate.
    const auto until = Clock::now() + std::chrono::milliseconds(kWindowStartGateMs);
    while (Clock::now() < until) {
        {
            std::lock_guard check(m_lock);
            if (running->done)
                break;
        }
        if (IsOpen(target))
            break;
        ::usleep(10000);
    }
    return true;
}

void WindowLauncher::Reap()
{
    std::lock_guard lock(m_lock);
    for (auto it = m_running.begin(); it != m_running.end();) {
        if (it->second->done) {
            if (it->second->thread.joinable())
                it->second->thread.join();
            it = m_running.erase(it);
        } else {
            ++it;
        }
    }
}

void WindowLauncher::CloseAll()
{
    std::vector<std::string> names;
    {
        std::lock_guard lock(m_lock);
        for (auto& [name, running] : m_running) {
            if (!running->done)
                names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        int32_t value = 0;
        if (wintable::read_slot(name.c_str(), 1, &value) && value != 0 && value != -1)
            PostMessageA(vl::hwnd_from_value(uint32_t(value)), WM_CLOSE, 0, 0);
    }
    std::map<std::string, std::unique_ptr<Running>> running;
    {
        std::lock_guard lock(m_lock);
        running.swap(m_running);
    }
    for (auto& [name, r] : running) {
        if (r->thread.joinable())
            r->thread.join();
    }
}

} // namespace watch
