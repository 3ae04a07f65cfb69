// Module-wide state of the status module: set up when the module is loaded,
// read by every export and by the status window.
#pragma once

#include <string>

#include "vl/types.h"

// 1 when HKLM Software\Valto\WCH3 value log is a nonzero DWORD at load time.
extern int TraceFlag;
// HKLM path of the driver's key; empty until the status window builds it.
extern std::string CommonKey;
// The profile section chosen for the user's language; empty until chosen.
extern std::string LanguageSection;
// Seconds between idle status queries of the status window (2 to 60).
extern int IdlePollInterval;

// What the module does when it is loaded: the trace flag from the registry
// and the idle interval from string 1340 of the resource module.
void module_start_up(HMODULE resources);
void module_shut_down();

// The idle interval that a string 1340 gives: decimal conversion, and 10
// for anything below 2 or above 60 (a missing string converts to 0).
int idle_interval_from_text(const char* text);
