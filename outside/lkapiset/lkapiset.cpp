// lkapiset.exe, the recovery tool of the communication library (stand-in).
// Switches: /Act=Ch /AN="driver" /Ret=WM:HHHHHHHH;MMMMMMMM /LKP=A:On. It logs
// its arguments, acts as its own settings say, and answers the window given
// in /Ret with the message given there, the reply flags in lParam.
//
// Settings, HKLM software\VALTO\LKAPIInfo\lkapiset:
//   Mode        "repair" (default): writes the router's routes LKP00 = LPT1:,
//               LKP01 = LKPIP_1, LKP02 = IPX and answers 0x1;
//               "fail": answers ReplyFlags, or 0x80000 when it is 0 or missing;
//               "flags": answers ReplyFlags as it is;
//               "silent": answers nothing.
//   ReplyFlags  DWORD.
//   LogFile     Windows path of the log (default <root>/run/lkapiset.log):
//               one line "argc=N", then one line "argv[i]=..." per argument.
// Exit codes: 0 answered (or silent), 2 bad switches, 3 the answer could not
// be posted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "vl/core.h"
#include "vl/registry.h"
#include "vl/window.h"
#include "vl/usage.h"

namespace {

constexpr const char* kSettingsKey = "software\\VALTO\\LKAPIInfo\\lkapiset";
constexpr const char* kRouterKey = "software\\VALTO\\LKPrinter\\LKRequestRouter";

std::string read_text(HKEY key, const char* name, const char* fallback)
{
    char data[1024] = {};
    DWORD type = 0, size = sizeof data - 1;
    if (!key || RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS
        || type != REG_SZ)
        return fallback;
    return std::string(data, strnlen(data, size));
}

DWORD read_dword(HKEY key, const char* name, DWORD fallback)
{
    DWORD value = 0, type = 0, size = sizeof value;
    if (!key || RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS
        || type != REG_DWORD)
        return fallback;
    return value;
}

bool repair_router()
{
    HKEY router = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRouterKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &router, nullptr)
        != ERROR_SUCCESS)
        return false;
    const char* routes[3][2] = { { "LKP00", "LPT1:" }, { "LKP01", "LKPIP_1" }, { "LKP02", "IPX" } };
    bool ok = true;
    for (auto& route : routes)
        ok = RegSetValueExA(
                 router, route[0], 0, REG_SZ, reinterpret_cast<const BYTE*>(route[1]), DWORD(std::strlen(route[1]) + 1))
                == ERROR_SUCCESS
            && ok;
    RegCloseKey(router);
    return ok;
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

} // namespace

const char kUsage[] = "usage: lkapiset.exe /Act=Ch /AN=\"DRIVER\" /Ret=WM:HWND;MESSAGE /LKP=A:On\n"
                      "  The communication library's recovery tool, as the status window starts it: repairs\n"
                      "  the printer's route and answers the window with MESSAGE.\n";

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage(kUsage);
    HKEY settings = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &settings) != ERROR_SUCCESS)
        settings = nullptr;
    std::string log_name = read_text(settings, "LogFile", "");
    std::string log_path = log_name.empty() ? vl::root_folder("run") + "/lkapiset.log" : vl::host_path(log_name);
    {
        std::ofstream log(log_path, std::ios::app);
        log << "argc=" << argc << "\n";
        for (int i = 0; i < argc; ++i)
            log << "argv[" << i << "]=" << argv[i] << "\n";
    }

    bool act = false, lkp = false, ret = false;
    uint32_t window = 0, message = 0;
    std::string driver;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "/Act=Ch") == 0)
            act = true;
        else if (std::strcmp(a, "/LKP=A:On") == 0)
            lkp = true;
        else if (starts_with(a, "/AN="))
            driver = a + 4;
        else if (starts_with(a, "/Ret=WM:")) {
            char* end = nullptr;
            window = uint32_t(std::strtoul(a + 8, &end, 16));
            if (end && *end == ';') {
                message = uint32_t(std::strtoul(end + 1, &end, 16));
                ret = end && *end == '\0' && window != 0;
            }
        } else {
            std::fprintf(stderr, "lkapiset: unknown switch %s\n", a);
            return 2;
        }
    }
    if (!act || !lkp || !ret || driver.empty()) {
        std::fprintf(stderr, "lkapiset: usage: /Act=Ch /AN=\"driver\" /Ret=WM:HWND;MESSAGE /LKP=A:On\n");
        return 2;
    }

    std::string mode = read_text(settings, "Mode", "repair");
    DWORD flags = read_dword(settings, "ReplyFlags", 0);
    if (settings)
        RegCloseKey(settings);
    if (mode == "silent")
        return 0;
    if (mode == "repair")
        flags = repair_router() ? 0x1 : 0x80000;
    else if (mode == "fail" && flags == 0)
        flags = 0x80000;
    if (!PostMessageA(vl::hwnd_from_value(window), message, 0, LPARAM(flags))) {
        std::fprintf(stderr, "lkapiset: the window %08X does not answer\n", window);
        return 3;
    }
    return 0;
}
