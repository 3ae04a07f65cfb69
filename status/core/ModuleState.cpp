// Start-up and shut-down of the module-wide state.
#include "core/ModuleState.h"

#include <cstdlib>

#include "core/Registry.h"
#include "vl/registry.h"
#include "vl/resource.h"

int TraceFlag = 0;
std::string CommonKey;
std::string LanguageSection;
int IdlePollInterval = 10;

int idle_interval_from_text(const char* text)
{
    // atoi skips leading blanks and stops at the first other character, so "15s" gives 15 and
    // "abc" gives 0.
    int value = std::atoi(text ? text : "");
    return (value > 60 || value < 2) ? 10 : value;
}

void module_start_up(HMODULE resources)
{
    CommonKey.clear();
    LanguageSection.clear();
    TraceFlag = 0;
    {
        Registry key(HKEY_LOCAL_MACHINE, "Software\\Valto\\WCH3", false, KEY_READ);
        if (key.is_open() && key.ReadDword("log", 0) != 0)
            TraceFlag = 1;
    }
    // Zeroed so that a missing string leaves an empty text, which converts to 0 and then to 10.
    char text[16] = {};
    LoadStringA(resources, 1340, text, sizeof text);
    IdlePollInterval = idle_interval_from_text(text);
}

void module_shut_down()
{
    CommonKey.clear();
    // clear alone may keep the buffer allocated.
    CommonKey.shrink_to_fit();
    LanguageSection.clear();
    LanguageSection.shrink_to_fit();
}
