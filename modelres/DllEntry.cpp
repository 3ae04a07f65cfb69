// The model module's only code: its entry routine. It keeps the module handle
// and a lock for the process's life.
#include <mutex>

#include "vl/module.h"

namespace {
HINSTANCE g_module = nullptr;
std::mutex* g_lock = nullptr;
}

VL_API BOOL WINAPI DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = module;
        if (!g_lock)
            g_lock = new std::mutex;
        // Thread notifications are never sent by this platform's loader, so
        // there is nothing to turn off.
    } else if (reason == DLL_PROCESS_DETACH) {
        delete g_lock;
        g_lock = nullptr;
        g_module = nullptr;
    }
    return TRUE;
}
