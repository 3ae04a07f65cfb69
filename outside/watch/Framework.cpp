// The framework stand-in's calls into the status module and LKAPI.
#include "Framework.h"

#include <cstdio>
#include <cstring>

#include "vl/core.h"
#include "vl/module.h"
#include "vl/registry.h"
#include "vl/shm.h"

namespace watch {

namespace {

// Registers a printer under the current user's registry, opens a status channel with the help of
// LKAPI, and turns polls into text, JSON and a named mapping. Load must succeed first: EnumItems,
// SetDefaults, OpenChannel and PollStatus call straight through the table of exports it fills.
// OpenChannel then supplies the channel type and handle that PollStatus passes on. The resulting
// Poll feeds DescribePoll, PollJson and PrintingMapping::Update, which use no Framework state. The
// destructor closes the channel before it lets go of the status module.
constexpr const char* TargetBranch = "software\\VALTO\\WCH3\\WCHData\\VLLTarget";
constexpr const char* ExportNames[7] = { "PrEnumItem", "PrSelectChan", "PrGetStatusB", "PrSendPrnData",
                                         "PrGetPrnData", "PrReleaseReg", "SetRegDefaultValue" };
// Indexes into m_exports. The order must match ExportNames, because Load stores the address of
// ExportNames[i] in slot i and a caller casts the slot to the signature its index implies.
enum { EnumItem, SelectChan, GetStatusB, SendPrnData, GetPrnData, ReleaseReg, SetDefaultValue };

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

// A function of a module, by name.
template <typename Fn>
Fn bind(HMODULE module, const char* name)
{
    // Nothing checks Fn against the real export, so the caller must pair name and typedef
    // correctly. An absent name gives null.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// LKAPI names a printer by its local name with kind 1.
constexpr int32_t LocalKind = 1;

// A missing value, a type other than REG_SZ and text too long for the buffer all come back as an
// empty string, so a caller cannot tell them from an empty value.
std::string read_text(HKEY key, const char* name)
{
    char buffer[260] = {};
    // One byte is held back from the query and the buffer starts zeroed, so the text is terminated
    // even if the stored value was not.
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS
        || type != REG_SZ)
        return {};
    return buffer;
}

// Ignores case, so a printer given in other capitals still finds its existing key.
bool same_name(const std::string& a, const std::string& b)
{
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

} // namespace

Framework::Framework() = default;

Framework::~Framework()
{
    close_channel();
    if (m_module) {
        // The slot is null if Load stopped at a missing export. The call has to come before
        // FreeLibrary, since its code lives in the module.
        if (m_exports[ReleaseReg])
            reinterpret_cast<PrReleaseRegFn>(m_exports[ReleaseReg])();
        FreeLibrary(m_module);
    }
}

bool Framework::Load(std::string& error)
{
    m_module = LoadLibraryA("VLSTAT01.DLL");
    if (!m_module) {
        error = "VLSTAT01.DLL cannot be loaded (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    for (int i = 0; i < 7; ++i) {
        m_exports[i] = reinterpret_cast<void*>(GetProcAddress(m_module, ExportNames[i]));
        // m_module stays set on this path; the destructor frees it.
        if (!m_exports[i]) {
            error = std::string("VLSTAT01.DLL lacks ") + ExportNames[i];
            return false;
        }
    }
    return true;
}

std::vector<NotifyItem> Framework::EnumItems(HMODULE resources)
{
    std::vector<NotifyItem> items;
    auto enum_item = reinterpret_cast<PrEnumItemFn>(m_exports[EnumItem]);
    // Passed by address and not advanced in this loop, so stepping through the list is left to the
    // module.
    int32_t index = 0;
    // The module ends the list itself; the bound only guards against a
    // module that never does.
    for (int guard = 0; guard < 1000; ++guard) {
        char name[260] = {};
        int32_t code = 0;
        if (enum_item(resources ? resources : m_module, &index, name, &code) != 0)
            break;
        items.push_back({ name, code });
    }
    return items;
}

std::string Framework::PrinterKey(const std::string& printer, bool& created)
{
    created = false;
    HKEY branch = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, TargetBranch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &branch, nullptr)
        != ERROR_SUCCESS)
        return {};
    std::string found;
    int highest = -1;
    // One pass does two jobs: it keeps the first subkey whose Name matches, and it tracks the
    // highest numbered subkey in case a new one is needed.
    for (DWORD index = 0;; ++index) {
        char sub[257] = {};
        DWORD size = sizeof sub;
        if (RegEnumKeyExA(branch, index, sub, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (RegOpenKeyExA(branch, sub, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            if (same_name(read_text(key, "Name"), printer) && found.empty())
                found = std::string(TargetBranch) + "\\" + sub;
            RegCloseKey(key);
        }
        char* end = nullptr;
        long number = std::strtol(sub, &end, 10);
        // Counts only names that are a number from end to end. With subkeys 0, 2 and abc, highest
        // ends at 2 and a new key is called 3; with no subkeys it stays -1 and the first key is 0.
        if (end && *end == 0 && number > highest && number < 100000)
            highest = int(number);
    }
    if (found.empty()) {
        std::string sub = std::to_string(highest + 1);
        HKEY key = nullptr;
        if (RegCreateKeyExA(branch, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
            == ERROR_SUCCESS) {
            // Name is what the scan above compares, so writing it lets the next call find this key
            // instead of adding another. The size includes the terminator, as REG_SZ expects.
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

std::string Framework::ProfilePath(const std::string& model)
{
    std::string profile;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Profile", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // The model name serves as the name of the registry value, and the value's text is the
        // path.
        profile = read_text(key, model.c_str());
        RegCloseKey(key);
    }
    return profile;
}

int32_t Framework::SetDefaults(const std::string& model, const std::string& key_path)
{
    // A model with no registered profile is passed on as an empty path, not refused here.
    std::string profile = ProfilePath(model);
    auto set_defaults = reinterpret_cast<SetRegDefaultValueFn>(m_exports[SetDefaultValue]);
    return set_defaults(profile.c_str(), model.c_str(), key_path.c_str());
}

bool Framework::OpenChannel(const std::string& printer, std::string& error)
{
    // Lets go of the channel and library of an earlier call before m_lkapi and m_channel are
    // overwritten.
    close_channel();
    m_lkapi = LoadLibraryA("LKAPI.DLL");
    if (!m_lkapi) {
        error = "LKAPI.DLL cannot be loaded";
        return false;
    }
    auto initialize = bind<LKInitializeFn>(m_lkapi, "LKInitialize");
    auto available = bind<LKGetAvailableChannelFn>(m_lkapi, "LKGetAvailableChannel");
    auto open = bind<LKOpenChannelFn>(m_lkapi, "LKOpenChannel");
    // The error returns from here on leave m_lkapi set; the next close_channel unloads it.
    if (!initialize || !available || !open || initialize() != 0) {
        error = "LKAPI.DLL is not usable";
        return false;
    }
    int32_t size = 0;
    // The first call passes no buffer and is expected to answer -4 with the needed byte count in
    // size. The limit of 1 MiB keeps an odd size from causing a huge allocation.
    int32_t result = available(LocalKind, printer.c_str(), nullptr, &size);
    if (result != -4 || size <= 0 || size > (1 << 20)) {
        error = "LKAPI has no channel table for " + printer + " (result " + std::to_string(result) + ")";
        return false;
    }
    std::vector<uint8_t> table(size_t(size) + 1, 0);
    int32_t count = available(LocalKind, printer.c_str(), table.data(), &size);
    // A positive result is the number of entries, reckoned at 8 bytes each. A size of 24 makes a
    // table of 25 bytes, so 3 entries pass and 4 are refused, which keeps PrSelectChan from being
    // sent past the buffer.
    if (count <= 0 || size_t(count) * 8 > table.size() - 1) {
        error = "LKAPI's channel table for " + printer + " is unusable (result " + std::to_string(count) + ")";
        return false;
    }
    int32_t type = 0, reset_a = -1, reset_b = -1;
    auto select = reinterpret_cast<PrSelectChanFn>(m_exports[SelectChan]);
    // A return of 0 with the type still 0 also counts as finding no channel.
    if (select(0, table.data(), count, &type, &reset_a, &reset_b) != 0 || type == 0) {
        error = "no channel of " + printer + " serves status";
        return false;
    }
    m_channel = open(LocalKind, printer.c_str(), type);
    if (m_channel == 0) {
        error = "LKAPI cannot open channel type " + std::to_string(type) + " of " + printer;
        return false;
    }
    m_channel_type = type;
    return true;
}

Poll Framework::PollStatus(const std::string& printer, const std::string& model)
{
    Poll poll;
    auto get_status = reinterpret_cast<PrGetStatusBFn>(m_exports[GetStatusB]);
    // Outputs that the module leaves untouched keep the zeros of a fresh Poll, and
    // PrintingMapping::Update takes activity 0 as no news.
    poll.result = get_status(0, m_channel_type, m_channel, &poll.category, &poll.status_code, &poll.sound_flag,
                             &poll.notify_flag, printer.c_str(), "", 0, model.c_str(), &poll.activity);
    return poll;
}

// The order matters: the channel is closed, then LKAPI released, then the library unloaded, as
// both calls need its code. With m_lkapi cleared, a repeated call returns at once, so OpenChannel
// and the destructor can both call this.
void Framework::close_channel()
{
    if (!m_lkapi)
        return;
    if (m_channel) {
        if (auto close = bind<LKCloseChannelFn>(m_lkapi, "LKCloseChannel"))
            close(m_channel);
    }
    if (auto release = bind<LKReleaseFn>(m_lkapi, "LKRelease"))
        release();
    FreeLibrary(m_lkapi);
    m_lkapi = nullptr;
    m_channel = 0;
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

std::string code_text(int32_t code)
{
    // Exact codes are settled before the ranges, since 1001 would otherwise read as working. A
    // code outside both, such as 6500, ends as plain status.
    switch (code) {
    case 0: return "no status";
    case 11: return "tagged status pending";
    case 1000: return "ready";
    case 1001: return "busy with a job";
    case 6000: return "in use";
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
    // The other fields are shown only for result 1; for the rest the result itself is the whole
    // message.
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

// The fields are printed whatever the result, so a reader must check result before trusting the
// others. They are all integers, so nothing needs escaping.
std::string PollJson(int index, const Poll& poll)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "{\"poll\":%d,\"result\":%d,\"status_code\":%d,\"category\":%d,\"sound_flag\":%d,"
                  "\"notify_flag\":%d,\"activity\":%d}",
                  index, poll.result, poll.status_code, poll.category, poll.sound_flag, poll.notify_flag,
                  poll.activity);
    return line;
}

// The scan starts at 7, just past the prefix. A printer \\srv\tn gives V_WCHS_//srv/tn; in a
// Windows object name a backslash would mark a namespace.
PrintingMapping::PrintingMapping(const std::string& printer) : m_name("V_WCHS_" + printer)
{
    // CP932: the second byte of a double-byte character is never a separator.
    for (size_t i = 7; i < m_name.size(); ++i) {
        // The trail byte can have the value of a backslash: 表 is 0x95 0x5C, and changing its
        // second byte would turn it into another character.
        if (vl::is_lead_byte(static_cast<unsigned char>(m_name[i])))
            ++i;
        else if (m_name[i] == '\\')
            m_name[i] = '/';
    }
}

PrintingMapping::~PrintingMapping() { Release(); }

void PrintingMapping::Hold()
{
    // An existing handle is kept, so repeated printing polls do not pile up handles that Release
    // could not close. If creation fails the handle stays null and the next printing poll tries
    // again.
    if (!m_handle)
        m_handle = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, m_name.c_str());
}

void PrintingMapping::Release()
{
    // Clearing the handle lets the destructor call this again after an idle poll without closing
    // it twice.
    if (m_handle) {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }
}

void PrintingMapping::Update(const Poll& poll)
{
    // Activity 0 says nothing either way, so the last known state stands: activities 2, 0, 1 in
    // turn hold, keep and release the mapping.
    if (poll.result != 1 || poll.activity == 0)
        return;
    if (poll.activity == 2)
        Hold();
    else
        Release();
}

} // namespace watch
