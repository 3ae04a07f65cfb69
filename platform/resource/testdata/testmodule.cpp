// Code of the test modules: an entry point that records its calls in the file
// VALTO_TEST_ENTRY_LOG names (and refuses to attach when
// VALTO_TEST_ENTRY_FAIL is set), and a few exports for the tests.
#include <cstdio>
#include <cstdlib>

#include "vl/module.h"

namespace {
HMODULE g_self = nullptr;

void record(const char* what, HINSTANCE module)
{
    const char* log = std::getenv("VALTO_TEST_ENTRY_LOG");
    if (!log || !*log)
        return;
    if (FILE* f = std::fopen(log, "a")) {
        std::fprintf(f, "%s %d\n", what, module == vl_this_module() ? 1 : 0);
        std::fclose(f);
    }
}
}

VL_API BOOL WINAPI DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_self = module;
        record("attach", module);
        const char* fail = std::getenv("VALTO_TEST_ENTRY_FAIL");
        return fail && *fail ? FALSE : TRUE;
    }
    if (reason == DLL_PROCESS_DETACH)
        record("detach", module);
    return TRUE;
}

VL_API int restest_value()
{
    return 42;
}

VL_API HMODULE restest_self()
{
    return g_self;
}

VL_API HMODULE restest_this_module()
{
    return vl_this_module();
}

// Loads a module the way code inside this module would.
VL_API HMODULE restest_load(const char* name)
{
    return LoadLibraryA(name);
}
