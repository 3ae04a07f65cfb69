// The framework stand-in's calls into the status module and LKAPI.
#include "Framework.h"

#include "Levels.h"

#include <cstdio>
#include <cstring>

#include "vl/core.h"
#include "vl/module.h"
#include "vl/registry.h"
#include "vl/shm.h"

namespace watch {

namespace {

// Loads the status module and LKAPI.DLL at run time and calls both through function pointers. Load
// comes first; OpenChannel then has LKAPI list a printer's channels, the module choose one and
// LKAPI open it, and PollStatus or PeekStatus reads status through the handle. The registry
// functions find or create the per-user key of a printer and read the machine-wide profile and
// address. The rest turns a poll into text or JSON and holds a named mapping while the printer is
// printing.
constexpr const char* TargetBranch = "software\\VALTO\\WCH3\\WCHData\\VLLTarget";
// The order must match the enum below: Load puts the address of ExportNames[i] into m_exports[i],
// and the callers index that array by the enum.
constexpr const char* ExportNames[7] = { "PrEnumItem", "PrSelectChan", "PrGetStatusB", "PrSendPrnData",
                                         "PrGetPrnData", "PrReleaseReg", "SetRegDefaultValue" };
enum { EnumItem, SelectChan, GetStatusB, SendPrnData, GetPrnData, ReleaseReg, SetDefaultValue };

// The signatures below must agree with the libraries' own, since the casts to them switch off the
// compiler's checks.
typedef int32_t (*PrEnumItemFn)(HMODULE, int32_t*, char*, int32_t*);
typedef int32_t (*PrSelectChanFn)(int32_t, const void*, int32_t, int32_t*, int32_t*, int32_t*);
typedef int32_t (*PrGetStatusBFn)(int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*, int32_t*, const char*,
                                  const char*, int32_t, const char*, int32_t*);
typedef int32_t (*PrReleaseRegFn)();
typedef int32_t (*SetRegDefaultValueFn)(const char*, const char*, const char*);

typedef int32_t (*LKInitializeFn)();
typedef int32_t (*LKReleaseFn)();
typedef int32_t (*LKGetAvailableChannelFn)(int32_t, const char*, void*, int32_t*);
typedef int32_t (*LKOpenChannelFn)(int32_t, const char*, int32_t);
typedef int32_t (*LKCloseChannelFn)(int32_t);
typedef int32_t (*LKGetStatusFn)(int32_t, void*, int32_t*);

// A function of a module, by name.
template <typename Fn>
Fn bind(HMODULE module, const char* name)
{
    // A missing export stays null through the casts, so callers can test the result before they
    // call it.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// LKAPI names a printer by its local name with kind 1, by its network name
// with kind 0.
constexpr int32_t LocalKind = 1;
constexpr int32_t NetworkKind = 0;
// The library's results that the framework tells apart.
constexpr int32_t LkTimeout = -2;
constexpr int32_t LkNoPrinter = -3;
// The expected answer to a call with a null buffer: the size argument then holds the number of
// bytes needed.
constexpr int32_t LkMoreData = -4;
constexpr int32_t LkUnreachable = -16;
constexpr const char* LkPrintersKey = "software\\VALTO\\LKPrinter\\Printers\\";

std::string read_text(HKEY key, const char* name)
{
    char buffer[260] = {};
    // One byte is held back because a registry string may lack its terminator; the zeroed last
    // byte then ends it. A value too long for the buffer reads as empty, like one that is missing
    // or not REG_SZ.
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS
        || type != REG_SZ)
        return {};
    return buffer;
}

bool same_name(const std::string& a, const std::string& b)
{
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

} // namespace

Framework::Framework() = default;

Framework::~Framework()
{
    // The channel is closed while LKAPI is still loaded, and each library's release function runs
    // before the library is freed. The tests cover a Load that failed part of the way or was never
    // called.
    CloseChannel(m_channel);
    if (m_lkapi) {
        if (m_lkapi_initialized) {
            if (auto release = bind<LKReleaseFn>(m_lkapi, "LKRelease"))
                release();
        }
        FreeLibrary(m_lkapi);
    }
    if (m_module) {
        if (m_exports[ReleaseReg])
            reinterpret_cast<PrReleaseRegFn>(m_exports[ReleaseReg])();
        FreeLibrary(m_module);
    }
}

bool Framework::Load(std::string& error)
{
    m_module = LoadLibraryA("VLSTAT01.DLL");
    if (!m_module) {
        error = "the status module VLSTAT01.DLL cannot be loaded: is the driver installed? (error "
            + std::to_string(GetLastError()) + ")";
        return false;
    }
    // On a missing export the module stays loaded, and the destructor frees it.
    for (int i = 0; i < 7; ++i) {
        m_exports[i] = reinterpret_cast<void*>(GetProcAddress(m_module, ExportNames[i]));
        if (!m_exports[i]) {
            error = std::string("VLSTAT01.DLL lacks ") + ExportNames[i] + ": the status module is damaged or of another version";
            return false;
        }
    }
    // The framework keeps the library loaded and initialised while it runs,
    // so that the module's per-call loads only count users.
    m_lkapi = LoadLibraryA("LKAPI.DLL");
    auto initialize = m_lkapi ? bind<LKInitializeFn>(m_lkapi, "LKInitialize") : nullptr;
    // A missing or failing LKAPI does not make Load fail; OpenChannel reports it later as
    // NoLibrary. LKInitialize returns 0 on success.
    m_lkapi_initialized = initialize && initialize() == 0;
    return true;
}

std::vector<NotifyItem> Framework::EnumItems(HMODULE resources)
{
    std::vector<NotifyItem> items;
    auto enum_item = reinterpret_cast<PrEnumItemFn>(m_exports[EnumItem]);
    int32_t index = 0;
    // The module ends the list itself; the bound only guards against a
    // module that never does.
    for (int guard = 0; guard < 1000; ++guard) {
        char name[260] = {};
        int32_t code = 0;
        // index goes in by address, so the module itself moves it from item to item; a result
        // other than 0 ends the list. With no resources given, the module's own handle is used.
        if (enum_item(resources ? resources : m_module, &index, name, &code) != 0)
            break;
        items.push_back({ name, code });
    }
    return items;
}

namespace {

// Walks the branch's subkeys: the path of the first whose Name is the
// printer's (ignoring case), and the highest numeric subkey name.
std::string find_in_branch(HKEY branch, const std::string& printer, int& highest)
{
    std::string found;
    highest = -1;
    for (DWORD index = 0;; ++index) {
        char sub[257] = {};
        DWORD size = sizeof sub;
        if (RegEnumKeyExA(branch, index, sub, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        // Once a match is found no more keys are opened, but the walk goes on, because highest
        // must cover the whole branch.
        if (found.empty() && RegOpenKeyExA(branch, sub, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            if (same_name(read_text(key, "Name"), printer))
                found = std::string(TargetBranch) + "\\" + sub;
            RegCloseKey(key);
        }
        char* end = nullptr;
        long number = std::strtol(sub, &end, 10);
        // The subkey name counts only if it was read to its end as a number: "12" does, "12a" does
        // not. Subkeys 0, 1 and 7 give 7; without numeric names highest stays -1.
        if (end && *end == 0 && number > highest && number < 100000)
            highest = int(number);
    }
    return found;
}

} // namespace

// Opens for reading only, so unlike PrinterKey it leaves the registry as it was. The path returned
// is relative to HKEY_CURRENT_USER, and empty when the branch or the printer is not found.
std::string Framework::FindPrinterKey(const std::string& printer)
{
    HKEY branch = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, TargetBranch, 0, KEY_READ, &branch) != ERROR_SUCCESS)
        return {};
    int highest = -1;
    std::string found = find_in_branch(branch, printer, highest);
    RegCloseKey(branch);
    return found;
}

std::string Framework::PrinterKey(const std::string& printer, bool& created)
{
    created = false;
    HKEY branch = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, TargetBranch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &branch, nullptr)
        != ERROR_SUCCESS)
        return {};
    int highest = -1;
    std::string found = find_in_branch(branch, printer, highest);
    if (found.empty()) {
        // The first key becomes "0", since highest is then -1. With 0, 1 and 7 present the next is
        // "8"; gaps are not filled, so an existing numeric key is not reused for another printer.
        std::string sub = std::to_string(highest + 1);
        HKEY key = nullptr;
        if (RegCreateKeyExA(branch, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
            == ERROR_SUCCESS) {
            // The size includes the terminating zero, as the registry expects for REG_SZ.
            RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(printer.c_str()),
                           DWORD(printer.size() + 1));
            RegCloseKey(key);
            found = std::string(TargetBranch) + "\\" + sub;
            created = true;
        }
    }
    RegCloseKey(branch);
    return found;
}

// The result is empty when the key or the value is missing, and SetDefaults passes it on to the
// module as it is.
std::string Framework::ProfilePath(const std::string& section)
{
    std::string profile;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Profile", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        profile = read_text(key, section.c_str());
        RegCloseKey(key);
    }
    return profile;
}

std::string Framework::PrinterAddress(const std::string& printer)
{
    std::string path = LkPrintersKey;
    // A backslash would separate registry keys, so a network name such as \\HOST\P is looked up as
    // //HOST/P.
    for (char c : printer)
        path += c == '\\' ? '/' : c;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::string uri = read_text(key, "Uri");
    std::string host = read_text(key, "Host");
    DWORD port = 0, size = sizeof port, type = 0;
    bool has_port = RegQueryValueExA(key, "StatusPort", nullptr, &type, reinterpret_cast<LPBYTE>(&port), &size)
            == ERROR_SUCCESS
        && type == REG_DWORD;
    RegCloseKey(key);
    if (!uri.empty()) {
        // A community or password before the host is never shown.
        size_t scheme = uri.find("://");
        size_t at = uri.find('@', scheme == std::string::npos ? 0 : scheme + 3);
        size_t slash = uri.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        if (scheme != std::string::npos && at != std::string::npos && (slash == std::string::npos || at < slash))
            uri = uri.substr(0, scheme + 3) + "***" + uri.substr(at);
        return uri;
    }
    // A printer key with neither Uri nor Host is shown as the local machine, with the port added
    // if StatusPort is a DWORD.
    if (host.empty())
        host = "127.0.0.1";
    return has_port ? host + ":" + std::to_string(port) : host;
}

int32_t Framework::SetDefaults(const std::string& section, const std::string& key_path)
{
    std::string profile = ProfilePath(section);
    auto set_defaults = reinterpret_cast<SetRegDefaultValueFn>(m_exports[SetDefaultValue]);
    return set_defaults(profile.c_str(), section.c_str(), key_path.c_str());
}

namespace {

// "the printer "P" (ADDRESS)" for messages.
std::string printer_words(const std::string& printer)
{
    std::string address = Framework::PrinterAddress(printer);
    std::string words = "the printer \"" + printer + "\"";
    return address.empty() ? words : words + " (" + address + ")";
}

} // namespace

// Asks for the size of the channel list, fetches it, lets the module choose the status channel and
// opens that. A failure at any step returns its own kind of problem with a message and leaves the
// channel empty.
ChannelProblem Framework::OpenChannel(const std::string& printer, StatusChannel& channel, std::string& error,
                                      bool network)
{
    // The old handle is overwritten, not closed, so a caller that still holds an open channel must
    // call CloseChannel first.
    channel = {};
    const int32_t kind = network ? NetworkKind : LocalKind;
    if (!m_lkapi_initialized) {
        error = "the communication library LKAPI.DLL cannot be loaded or started: is it installed?";
        return ChannelProblem::NoLibrary;
    }
    auto available = bind<LKGetAvailableChannelFn>(m_lkapi, "LKGetAvailableChannel");
    auto open = bind<LKOpenChannelFn>(m_lkapi, "LKOpenChannel");
    if (!available || !open) {
        error = "the communication library LKAPI.DLL lacks its channel calls: it is damaged or of another version";
        return ChannelProblem::NoLibrary;
    }
    int32_t size = 0;
    // With no buffer this call only asks for the size, so LkMoreData is the good answer here and
    // other results are problems.
    int32_t result = available(kind, printer.c_str(), nullptr, &size);
    if (result == LkNoPrinter) {
        error = "there is no printer named \"" + printer
            + "\": check the name, or add the printer with vlprinters add (result " + std::to_string(result) + ")";
        return ChannelProblem::NoPrinter;
    }
    if (result == LkUnreachable || result == LkTimeout) {
        error = printer_words(printer) + " does not answer: is it switched on and connected? (result "
            + std::to_string(result) + ")";
        return ChannelProblem::NoAnswer;
    }
    // The upper bound of 1 MiB keeps a senseless size from the library out of the allocation
    // below.
    if (result != LkMoreData || size <= 0 || size > (1 << 20)) {
        error = printer_words(printer) + " gave no list of its channels (result " + std::to_string(result) + ")";
        return ChannelProblem::Unusable;
    }
    std::vector<uint8_t> table(size_t(size) + 1, 0);
    int32_t count = available(kind, printer.c_str(), table.data(), &size);
    // An entry takes 8 bytes, and the table is one zero byte longer than the list. Three entries
    // need 24 bytes, so with a size of 20 the list is refused before the module could read past
    // it.
    if (count <= 0 || size_t(count) * 8 > table.size() - 1) {
        error = printer_words(printer) + " gave a list of channels that cannot be read (result "
            + std::to_string(count) + ")";
        return count == LkUnreachable || count == LkTimeout ? ChannelProblem::NoAnswer : ChannelProblem::Unusable;
    }
    int32_t type = 0, reset_a = -1, reset_b = -1;
    auto select = reinterpret_cast<PrSelectChanFn>(m_exports[SelectChan]);
    // A type of 0 means that the module chose no channel, even if the call itself succeeded.
    if (select(0, table.data(), count, &type, &reset_a, &reset_b) != 0 || type == 0) {
        error = "no channel of " + printer_words(printer) + " serves status: it is not a printer this driver can watch";
        return ChannelProblem::Unusable;
    }
    int32_t handle = open(kind, printer.c_str(), type);
    if (handle == 0) {
        error = printer_words(printer) + " does not answer on its status channel: is it switched on and connected?";
        return ChannelProblem::NoAnswer;
    }
    channel = { type, handle };
    return ChannelProblem::None;
}

Poll Framework::PollStatus(const StatusChannel& channel, const std::string& printer, const std::string& section,
                           bool network)
{
    // One of the two names is filled and the other is an empty string, never null; this tells the
    // module which kind of printer it is asked about.
    const char* local = network ? "" : printer.c_str();
    const char* network_name = network ? printer.c_str() : "";
    Poll poll;
    auto get_status = reinterpret_cast<PrGetStatusBFn>(m_exports[GetStatusB]);
    // The module writes into poll through the pointers, while the return value says whether those
    // fields mean anything: the other functions read them only when it is 1.
    poll.result = get_status(0, channel.type, channel.handle, &poll.category, &poll.status_code, &poll.sound_flag,
                             &poll.notify_flag, local, network_name, 0, section.c_str(), &poll.activity);
    return poll;
}

int32_t Framework::PeekStatus(const StatusChannel& channel, std::vector<uint8_t>& reply)
{
    reply.clear();
    auto get_status = m_lkapi ? bind<LKGetStatusFn>(m_lkapi, "LKGetStatus") : nullptr;
    // This result also covers a missing library function and a channel that is not open.
    if (!get_status || !channel.handle)
        return LkNoPrinter;
    int32_t size = 0;
    int32_t result = get_status(channel.handle, nullptr, &size);
    // The size is asked for first, as in OpenChannel. On any other answer, or a size outside 1 to
    // 4096, the reply stays empty and the caller gets the result of this first call.
    if (result != LkMoreData || size <= 0 || size > 4096)
        return result;
    reply.resize(size_t(size));
    result = get_status(channel.handle, reply.data(), &size);
    // A positive result is the number of bytes written, so a buffer of 128 with a result of 100 is
    // cut to 100. An error or an impossible count empties the reply instead of leaving zeros in
    // it.
    if (result <= 0 || result > int32_t(reply.size()))
        reply.clear();
    else
        reply.resize(size_t(result));
    return result;
}

void Framework::CloseChannel(StatusChannel& channel)
{
    if (m_lkapi && channel.handle) {
        if (auto close = bind<LKCloseChannelFn>(m_lkapi, "LKCloseChannel"))
            close(channel.handle);
    }
    // Clearing the handle makes a second call do nothing, so the destructor may follow an earlier
    // close.
    channel = {};
}

namespace {

const char* result_text(int32_t result)
{
    switch (result) {
    case 1: return "status reported";
    case 0: return "no status yet";
    case -1: return "not reported";
    default: return "unexpected result";
    }
}

// Single codes are matched before the ranges, so 1001 is "busy with a job" and does not reach
// "working". By range, 4030 gives "needs attention" and 5200 "service call"; a code outside them,
// such as 6500, gives plain "status".
std::string code_text(int32_t code)
{
    switch (code) {
    case 0: return "no status";
    case 11: return "tagged status pending";
    case 1000: return "ready";
    case 1001: return "busy with a job";
    case 6000: return "off line";
    case 6010: return "busy with another computer's job";
    case 6020: return "in use";
    case 6030: return "held by another computer";
    case 6990: return "communication error";
    case 7000: return "no status";
    default: break;
    }
    if (code >= 5000 && code < 6000)
        return "service call";
    if (code >= 2000 && code < 5000)
        return "needs attention";
    if (code > 1000 && code < 2000)
        return "working";
    return "status";
}

const char* notify_text(int32_t flag)
{
    switch (flag) {
    case 0: return "no";
    case 1: return "yes";
    case 2: return "urgent";
    default: return "?";
    }
}

} // namespace

std::string DescribePoll(int index, const Poll& poll)
{
    char line[256];
    // For a result other than 1 the remaining fields are left out, as the module reported nothing
    // in them.
    if (poll.result != 1) {
        std::snprintf(line, sizeof line, "poll %d: %s (result %d)", index, result_text(poll.result), poll.result);
        return line;
    }
    std::snprintf(line, sizeof line, "poll %d: status %d (%s), category %d, notify %s, sound %s, %s", index,
                  poll.status_code, code_text(poll.status_code).c_str(), poll.category, notify_text(poll.notify_flag),
                  poll.sound_flag ? "on" : "off",
                  poll.activity == 2 ? "printing" : (poll.activity == 1 ? "idle" : "activity unknown"));
    return line;
}

std::string PollJson(int index, const Poll& poll, const Levels& levels)
{
    char line[256];
    // The object is left open here: levels_json supplies text that starts with a comma, and the
    // closing brace follows it.
    std::snprintf(line, sizeof line,
                  "{\"poll\":%d,\"result\":%d,\"status_code\":%d,\"category\":%d,\"sound_flag\":%d,"
                  "\"notify_flag\":%d,\"activity\":%d",
                  index, poll.result, poll.status_code, poll.category, poll.sound_flag, poll.notify_flag,
                  poll.activity);
    return line + levels_json(levels) + "}";
}

// The loop starts at 7, the length of the prefix "V_WCHS_". Backslashes are replaced because
// Windows reserves them in object names for the namespace prefix.
PrintingMapping::PrintingMapping(const std::string& printer) : m_name("V_WCHS_" + printer)
{
    // CP932: the second byte of a double-byte character is never a separator.
    for (size_t i = 7; i < m_name.size(); ++i) {
        if (vl::is_lead_byte(static_cast<unsigned char>(m_name[i])))
            ++i;
        else if (m_name[i] == '\\')
            m_name[i] = '/';
    }
}

PrintingMapping::~PrintingMapping() { Release(); }

void PrintingMapping::Hold()
{
    // The mapping exists by name as long as a handle to it is open, so holding the handle is what
    // others can notice. The test keeps repeated calls to one handle, which a single Release then
    // closes.
    if (!m_handle)
        m_handle = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, m_name.c_str());
}

void PrintingMapping::Release()
{
    if (m_handle) {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }
}

void PrintingMapping::Update(const Poll& poll)
{
    // A poll that reported nothing or does not know the activity leaves the mapping as it is, so
    // one missed answer during a job does not drop it.
    if (poll.result != 1 || poll.activity == 0)
        return;
    if (poll.activity == 2)
        Hold();
    else
        Release();
}

} // namespace watch
