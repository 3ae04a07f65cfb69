// The application object: InitInstance, the message loop and ExitInstance.
#include <atomic>

#include "vl/afx.h"

namespace vl::afx {

namespace {
std::atomic<App*> g_app { nullptr };
}

App::App() = default;

App::~App()
{
    // The exchange clears g_app only while it still points to this object, so destroying an older
    // App leaves a newer one current. The local copy is needed because a failed exchange
    // overwrites it.
    App* self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

int App::Run()
{
    MSG m;
    BOOL got;
    // GetMessageA returns 0 for WM_QUIT and -1 on error; both end the loop, but only WM_QUIT
    // carries an exit code in wParam.
    while ((got = GetMessageA(&m, nullptr, 0, 0)) != 0 && got != -1) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    if (got == 0)
        m_exit_code = int(m.wParam);
    return ExitInstance();
}

App* current_app() { return g_app.load(); }

int run_app(App& app, HINSTANCE instance, const char* command_line)
{
    app.m_instance = instance;
    app.m_command_line = command_line ? command_line : "";
    g_app.store(&app);
    if (!app.InitInstance())
        return app.ExitInstance();
    return app.Run();
}

} // namespace vl::afx
