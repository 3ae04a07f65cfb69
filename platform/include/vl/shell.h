// The shell's default action on a file: ShellExecuteA hands the file to the
// host's opener (xdg-open) as a new process without a shell, the path as one
// argument. Tests install a sink that records what would have been opened.
#pragma once

#include <functional>
#include <string>

#include "vl/types.h"

#ifndef SW_HIDE
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#endif

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_NOASSOC 31

// operation: null or "open" (anything else: SE_ERR_NOASSOC). file: a Windows
// path. parameters must be null or empty for a document. Returns a value
// above 32 on success; SE_ERR_FNF when the file does not exist, SE_ERR_NOASSOC
// when the host has no opener or it cannot be started. The opener runs on its
// own; nothing waits for it.
VL_API HINSTANCE WINAPI ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                      INT show);

namespace vl {

struct ShellOpen {
    HWND owner = nullptr;
    std::string file;      // as given (CP932 Windows path)
    std::string host_path; // the host file handed to the opener (UTF-8)
    int show = 0;
};
// While a sink is installed, an open that passed the checks goes to it
// instead of the opener; true counts as success. nullptr removes it.
using ShellSink = std::function<bool(const ShellOpen&)>;
VL_EXPORT void set_shell_sink(ShellSink sink);

// The opener program: $VALTO_OPENER when set (tests), else xdg-open found
// on PATH; empty when there is none.
VL_EXPORT std::string shell_opener();

} // namespace vl
