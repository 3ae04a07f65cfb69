// The thread's last error, the clock, and the small system queries.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "vl/core.h"

namespace {

// Implements per-thread error codes, a replaceable millisecond clock, and queries for the computer
// name, language and system version. Failing queries store a code through SetLastError and return
// FALSE; successful ones leave the previous code in place, so callers should read it only after a
// failure. Tick counts go through vl::clock(), which picks the installed clock or the steady one.
// Environment variables take precedence over what the host reports for name and language.
thread_local DWORD t_last_error = 0;

class RealClock final : public vl::Clock {
public:
    uint64_t now_ms() override
    {
        using namespace std::chrono;
        return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    // Rounds up where now_ms truncates: 10.2 ms reads as 11 here and as 10 there.
    uint64_t now_ms_up() override
    {
        using namespace std::chrono;
        return uint64_t(ceil<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

std::atomic<vl::Clock*> g_clock { nullptr };

RealClock& real_clock()
{
    // Deliberately never deleted, so the clock stays usable while static objects are being
    // destroyed.
    static RealClock* instance = new RealClock;
    return *instance;
}

// Parses "0x0411", "0411" (hexadecimal) or a decimal with a leading "d".
LANGID parse_langid(const char* text)
{
    char* end = nullptr;
    // Base 16 makes the "0x" prefix optional; text with no leading hex digits yields 0.
    unsigned long value = std::strtoul(text, &end, 16);
    return LANGID(value & 0xFFFF);
}

LANGID langid_from_locale()
{
    const char* names[] = { "LC_ALL", "LC_MESSAGES", "LANG" };
    std::string locale;
    for (const char* name : names) {
        if (const char* v = std::getenv(name); v && *v) {
            locale = v;
            break;
        }
    }
    struct Entry {
        const char* prefix;
        LANGID id;
    };
    static const Entry table[] = {
        { "ja", 0x0411 }, { "en_GB", 0x0809 }, { "en_AU", 0x0C09 }, { "en_CA", 0x1009 }, { "en", 0x0409 },
        { "de", 0x0407 }, { "fr", 0x040C }, { "it", 0x0410 }, { "es", 0x0C0A }, { "zh_TW", 0x0404 },
        { "zh", 0x0804 }, { "ko", 0x0412 }, { "nl", 0x0413 }, { "pt_BR", 0x0416 }, { "pt", 0x0816 },
    };
    // The first matching prefix wins, so longer entries must precede shorter ones: "en_GB.UTF-8"
    // stops at "en_GB", while "en_US.UTF-8" falls through to "en".
    for (const Entry& e : table)
        if (locale.compare(0, std::strlen(e.prefix), e.prefix) == 0)
            return e.id;
    return 0x0409;
}

} // namespace

namespace vl {

Clock::~Clock() = default;

// Stores the pointer without taking ownership: the clock must outlive its use, including
// references already obtained from clock(). Null brings back the real clock.
void set_clock(Clock* c)
{
    g_clock.store(c);
}

Clock& clock()
{
    Clock* c = g_clock.load();
    return c ? *c : real_clock();
}

} // namespace vl

VL_API DWORD WINAPI GetLastError()
{
    return t_last_error;
}

VL_API void WINAPI SetLastError(DWORD code)
{
    t_last_error = code;
}

VL_API DWORD WINAPI GetTickCount()
{
    // The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
    return DWORD(vl::clock().now_ms());
}

VL_API void WINAPI Sleep(DWORD milliseconds)
{
    // Waits in real time, even when another clock is installed.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {

// The host's name in the NetBIOS form Windows gives computer names (upper
// case, no domain), read once: as on Windows, where a new computer name takes
// effect at the next start, a process keeps the name it first saw (a status
// poll asks for it every time). Empty when it cannot be read.
const std::string& host_computer_name()
{
    static const std::string* name = [] {
        char host[256] = {};
        // The last byte is held back so that the zeroed buffer stays terminated even if the name
        // is cut.
        if (::gethostname(host, sizeof host - 1) != 0)
            return new std::string();
        auto* text = new std::string(host);
        if (size_t dot = text->find('.'); dot != std::string::npos)
            text->resize(dot);
        for (char& c : *text)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        return text;
    }();
    return *name;
}

} // namespace

VL_API BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size)
{
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name;
    // An override is used as written, without upper-casing or cutting at a dot, and is read again
    // on each call.
    if (const char* env = std::getenv("VALTO_COMPUTERNAME"); env && *env) {
        name = env;
    } else {
        name = host_computer_name();
        if (name.empty()) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
    }
    // The reported size counts the terminator on failure but not on success: "HOST" asks for 5,
    // then returns 4.
    if (!buffer || *size < name.size() + 1) {
        *size = DWORD(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = DWORD(name.size());
    return TRUE;
}

VL_API LANGID WINAPI GetUserDefaultLangID()
{
    if (const char* env = std::getenv("VALTO_LANGID"); env && *env)
        return parse_langid(env);
    return langid_from_locale();
}

VL_API LANGID WINAPI GetSystemDefaultLangID()
{
    return GetUserDefaultLangID();
}

VL_API BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info)
{
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}
