// Communication recovery and the request router test.
#include "services/Recovery.h"

#include <cstdio>
#include <vector>

#include "core/CommLibrary.h"
#include "core/Registry.h"
#include "services/Language.h"
#include "vl/core.h"
#include "vl/module.h"
#include "vl/owned.h"
#include "vl/process.h"
#include "vl/resource.h"
#include "vl/security.h"
#include "vl/spool.h"
#include "vl/window.h"

namespace {

// These keys are only read here. A successful recovery shows itself in the router key, which
// RequestRouterComplete reads again, and in the tool's reply message.
constexpr const char* kCommonKey = "software\\VALTO\\WCH3\\WCHCommon";
constexpr const char* kLibraryInfoKey = "software\\VALTO\\LKAPIInfo";
constexpr const char* kRouterKey = "software\\VALTO\\LKPrinter\\LKRequestRouter";
constexpr UINT kCaption = 1100;
constexpr UINT kCompactText = 1228;
constexpr UINT kCompleteText = 1229;
constexpr UINT kFileReplacedText = 1233;
constexpr UINT kInUseText = 1234;
constexpr UINT kOtherText = 1235;

// A string of the current resource library.
std::string recovery_text(UINT id)
{
    char text[1024] = {};
    LoadStringA(vl::current_resource_handle(), id, text, sizeof text);
    return text;
}

} // namespace

void Recovery::show_message(UINT text, UINT icon)
{
    MessageBoxA(m_host.window, recovery_text(text).c_str(), recovery_text(kCaption).c_str(), MB_OK | icon);
}

int Recovery::CheckErrorFlags()
{
    Registry key(HKEY_LOCAL_MACHINE, kCommonKey, false);
    if (!key.is_open())
        return 0;
    // All three are read before anything is shown.
    const int32_t values[3]
        = { key.ReadDword("RST_FREPLACE", 0), key.ReadDword("ERR_LKAPIINUSE", 0), key.ReadDword("ERR_OTHERS", 0) };
    const UINT texts[3] = { kFileReplacedText, kInUseText, kOtherText };
    bool shown = false;
    for (int i = 0; i < 3; ++i) {
        if (values[i] == 1) {
            show_message(texts[i], 0);
            shown = true;
        }
    }
    return shown ? 0 : 1;
}

std::string Recovery::recovery_arguments(const std::string& driver, HWND window)
{
    char reply[64];
    std::snprintf(reply, sizeof reply, " /Ret=WM:%08X;%08X", vl::hwnd_value(window), kRecoveryReplyMessage);
    return " /Act=Ch /AN=\"" + driver + "\"" + reply + " /LKP=A:On";
}

void Recovery::StartRecovery(bool compact_form)
{
    if (RequestRouterComplete() == 1) {
        m_state = NotNeeded;
        return;
    }
    m_state = Failed;
    {
        Registry common(HKEY_LOCAL_MACHINE, kCommonKey, false);
        if (!common.is_open() || common.ReadDword("LKAPIRECOVER", 0) == 0)
            return;
    }
    if (compact_form) {
        show_message(kCompactText, MB_ICONEXCLAMATION);
        return;
    }
    OSVERSIONINFOA version {};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT && IsAdministrator() == 0) {
        show_message(kOtherText, MB_ICONEXCLAMATION);
        return;
    }
    std::string tool;
    {
        Registry info(HKEY_LOCAL_MACHINE, kLibraryInfoKey, false);
        if (!info.is_open())
            return;
        tool = info.ReadText("InstallDir", "", 257) + "\\lkapiset.exe";
    }
    std::string driver;
    if (!printer_driver_name(m_host.printer_name.c_str(), driver))
        return;
    // A double quote in the driver name would end the quoted argument early
    // and let the name change the tool's other switches; a quote in the
    // tool's folder would break the quoted program name alike.
    if (driver.find('"') != std::string::npos || tool.find('"') != std::string::npos)
        return;
    std::string command = "\"" + tool + "\"" + recovery_arguments(driver, m_host.window);
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process {};
    if (!CreateProcessA(tool.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return;
    // The tool answers by its message; its handles are not kept.
    vl::OwnedHandle tool_process(process.hProcess), tool_thread(process.hThread);
    m_state = ToolStarted;
}

LRESULT Recovery::OnRecoveryReply(WPARAM, LPARAM lparam)
{
    DWORD flags = DWORD(lparam);
    if (flags & kFlagFileReplaced) {
        show_message(kFileReplacedText, MB_ICONEXCLAMATION);
        m_state = Failed;
    } else if (flags & kFlagLibraryInUse) {
        show_message(kInUseText, MB_ICONEXCLAMATION);
        m_state = Failed;
    } else if (flags & kFlagOther) {
        show_message(kOtherText, MB_ICONEXCLAMATION);
        m_state = Failed;
    } else if (flags & kFlagComplete) {
        int complete = RequestRouterComplete();
        show_message(kCompleteText, MB_ICONEXCLAMATION);
        if (complete == 1)
            m_state = NotNeeded;
    }
    return 0;
}

int Recovery::RequestRouterComplete()
{
    Registry router(HKEY_LOCAL_MACHINE, kRouterKey, false);
    if (!router.is_open())
        return 1;
    bool lpt = false, lkpip = false, ipx = false;
    for (int n = 0; n < 100; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "LKP%02d", n);
        std::string value = router.ReadText(name, "", 257);
        std::string_view v = value;
        if (vl::equal_no_case(v.substr(0, 3), "LPT"))
            lpt = true;
        else if (vl::equal_no_case(v.substr(0, 5), "LKPIP"))
            lkpip = true;
        else if (vl::equal_no_case(v.substr(0, 3), "IPX"))
            ipx = true;
    }
    return lpt && lkpip && ipx ? 1 : 0;
}

int Recovery::IsAdministrator()
{
    vl::OwnedHandle token;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, token.out())) {
        if (GetLastError() != ERROR_NO_TOKEN)
            return 0;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out()))
            return 0;
    }
    DWORD needed = 0;
    if (GetTokenInformation(token.get(), TokenGroups, nullptr, 0, &needed)
        || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return 0;
    std::vector<BYTE> buffer(needed);
    if (!GetTokenInformation(token.get(), TokenGroups, buffer.data(), needed, &needed))
        return 0;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    vl::OwnedSid admins;
    if (!AllocateAndInitializeSid(
            &nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, admins.out()))
        return 0;
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (DWORD i = 0; i < groups->GroupCount; ++i)
        if (EqualSid(groups->Groups[i].Sid, admins.get()))
            return 1;
    return 0;
}

std::string Recovery::model_from_device_id(const std::string& device_id)
{
    size_t key = device_id.find("MDL:");
    if (key == std::string::npos)
        return {};
    size_t start = key + 4;
    size_t end = device_id.find(';', start);
    if (end == std::string::npos)
        return {};
    return device_id.substr(start, end - start);
}

std::string Recovery::ReadDeviceModel(const char* first_name, const char* second_name)
{
    CommLibrary* comm = m_host.comm;
    if (!comm || !comm->LKGetDeviceID)
        return {};
    bool by_first = first_name && *first_name;
    int32_t kind = by_first ? 1 : 0;
    const char* name = by_first ? first_name : (second_name ? second_name : "");
    int32_t size = 0;
    if (comm->LKGetDeviceID(kind, name, nullptr, &size) != LKBufferTooSmall || size <= 0)
        return {};
    std::vector<char> buffer(size_t(size) + 1, '\0');
    int32_t capacity = size;
    if (comm->LKGetDeviceID(kind, name, buffer.data(), &capacity) < 0)
        return {};
    // The text ends at its first zero byte or at the buffer's end.
    return model_from_device_id(std::string(buffer.data()));
}
