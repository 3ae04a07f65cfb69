// Fixtures shared by the status module's tests: a fresh machine root, the
// LKAPI test double kept loaded and scripted, printer keys, profile files and
// status replies built in the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LkapiDouble.h"
#include "vl/bytes.h"
#include "vl/core.h"
#include "vl/module.h"
#include "vl/owned.h"
#include "vl/reg_key.h"
#include "vl/registry.h"
#include "vl/test_registry.h"
#include "vl/test_root.h"

namespace status_test {

using Bytes = std::vector<uint8_t>;

template <typename Fn>
Fn bind(HMODULE module, const char* name)
{
    // The cast passes through void* because a direct cast between unrelated function pointer types
    // draws compiler warnings. The signature is not checked, so Fn must match the export; a
    // missing export gives null.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A valid 102-byte reply with the given detail code.
inline Bytes make_reply(uint16_t detail = 0)
{
    Bytes reply(102, 0);
    reply[0] = 0xFF;
    reply[17] = 0x54;
    reply[18] = 0xC0;
    reply[20] = uint8_t(detail);
    reply[21] = uint8_t(detail >> 8);
    return reply;
}

// Registry helpers over the platform's calls.
using vl::testing::set_binary;
using vl::testing::set_dword;
using vl::testing::set_text;

// The value's bytes; has = false when the key or value is missing.
struct Value {
    bool has = false;
    DWORD type = 0;
    Bytes data;
    uint32_t dword() const
    {
        // A missing value or one that is not four bytes long gives 0xDEAD, so a test that expects
        // 0 does not pass on an absent value. The registry type is not looked at.
        return data.size() == 4 ? vl::le32(data.data()) : 0xDEAD;
    }
};

inline Value get_value(HKEY root, const std::string& path, const char* name)
{
    Value value;
    vl::RegKey key;
    // A key that cannot be opened returns the untouched Value, so has stays false just as for a
    // missing value.
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return value;
    value.has = vl::registry_read_value(key.get(), name, value.type, value.data) == ERROR_SUCCESS;
    return value;
}

inline bool key_exists(HKEY root, const std::string& path)
{
    vl::RegKey key;
    return RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.out()) == ERROR_SUCCESS;
}

// Both paths are relative to HKEY_CURRENT_USER, the root under which add_printer writes.
constexpr const char* kLocalBranch = "software\\VALTO\\WCH3\\WCHData\\VLLTarget";
constexpr const char* kNetworkBranch = "software\\VALTO\\WCH3\\WCHData\\VLNTarget";

// Adds a printer key under a branch; returns its path.
inline std::string add_printer(const char* branch, const std::string& subkey, const std::string& name)
{
    std::string path = std::string(branch) + "\\" + subkey;
    set_text(HKEY_CURRENT_USER, path, "Name", name);
    return path;
}

// Writes a profile file on drive C and registers it for the section.
inline std::string add_profile(const vl::testing::TempRoot& root, const std::string& section, const std::string& text,
                               const char* file = "TN500.INI")
{
    std::filesystem::create_directories(root.path() + "/drives/c/valto");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the registry points to it.
    std::ofstream(root.path() + "/drives/c/valto/" + file, std::ios::binary) << text;
    // The same file under its Windows name: drives/c/valto below the test root stands for
    // C:\valto. This form is what gets registered and returned.
    std::string windows = std::string("C:\\valto\\") + file;
    set_text(HKEY_LOCAL_MACHINE, "software\\VALTO\\WCH3\\Profile", section.c_str(), windows);
    return windows;
}

// The LKAPI test double, loaded first on VALTO_PATH and kept loaded, so
// that the module under test reaches the same scripted instance.
class LkapiDouble {
public:
    explicit LkapiDouble(const char* folder = LKAPI_DOUBLE_DIR)
    {
        // The double's folder comes first, so its LKAPI.DLL is found before one in VALTO_BIN_DIR.
        // The variable has to be set before the library is loaded.
        std::string path = std::string(folder) + ":" + VALTO_BIN_DIR;
        // The old value is copied because setenv may invalidate the pointer from getenv. m_had
        // tells a variable that was set but empty from one that was not set.
        if (const char* old = std::getenv("VALTO_PATH"))
            m_previous = old, m_had = true;
        ::setenv("VALTO_PATH", path.c_str(), 1);
        m_module.reset(LoadLibraryA("LKAPI.DLL"));
        // Leaves every function pointer null and loaded() false; the destructor still restores the
        // variable.
        if (!m_module)
            return;
        reset = bind<LKD_ResetFn>(m_module.get(), "LKD_Reset");
        set_init_result = bind<LKD_SetInitResultFn>(m_module.get(), "LKD_SetInitResult");
        set_status_reply = bind<LKD_SetStatusReplyFn>(m_module.get(), "LKD_SetStatusReply");
        push_status_result = bind<LKD_PushStatusResultFn>(m_module.get(), "LKD_PushStatusResult");
        set_receive_data = bind<LKD_SetReceiveDataFn>(m_module.get(), "LKD_SetReceiveData");
        push_receive_result = bind<LKD_PushReceiveResultFn>(m_module.get(), "LKD_PushReceiveResult");
        set_channels = bind<LKD_SetChannelsFn>(m_module.get(), "LKD_SetChannels");
        push_channel_result = bind<LKD_PushChannelResultFn>(m_module.get(), "LKD_PushChannelResult");
        set_open_result = bind<LKD_SetOpenResultFn>(m_module.get(), "LKD_SetOpenResult");
        call_log_fn = bind<LKD_CallLogFn>(m_module.get(), "LKD_CallLog");
        if (reset)
            reset();
    }
    ~LkapiDouble()
    {
        // Released by hand so that the library goes before the search path is restored; left to
        // the member's destructor, it would go afterwards.
        m_module.reset();
        if (m_had)
            ::setenv("VALTO_PATH", m_previous.c_str(), 1);
        else
            ::unsetenv("VALTO_PATH");
    }
    // Tests should check this first, since the pointers below are called without a null check.
    bool loaded() const { return m_module && reset; }
    void set_reply(const Bytes& reply) { set_status_reply(reply.data(), int32_t(reply.size())); }
    std::string calls() const
    {
        // The first call only asks for the length, without the terminator. The second fills a
        // buffer one byte longer, and the resize drops that byte again.
        int32_t length = call_log_fn(nullptr, 0);
        std::string text(size_t(length) + 1, '\0');
        call_log_fn(text.data(), length + 1);
        text.resize(size_t(length));
        return text;
    }
    size_t count(const std::string& line_start) const
    {
        // The added newline lets the first line match like the others. With the log "A 1", "A 2",
        // "B", a search for "A" gives 2. It matches beginnings only, so a name that starts another
        // name counts both.
        std::string log = "\n" + calls();
        size_t n = 0;
        for (size_t at = log.find("\n" + line_start); at != std::string::npos; at = log.find("\n" + line_start, at + 1))
            ++n;
        return n;
    }

    LKD_ResetFn reset = nullptr;
    LKD_SetInitResultFn set_init_result = nullptr;
    LKD_SetStatusReplyFn set_status_reply = nullptr;
    LKD_PushStatusResultFn push_status_result = nullptr;
    LKD_SetReceiveDataFn set_receive_data = nullptr;
    LKD_PushReceiveResultFn push_receive_result = nullptr;
    LKD_SetChannelsFn set_channels = nullptr;
    LKD_PushChannelResultFn push_channel_result = nullptr;
    LKD_SetOpenResultFn set_open_result = nullptr;
    LKD_CallLogFn call_log_fn = nullptr;

private:
    vl::OwnedLibrary m_module;
    std::string m_previous;
    bool m_had = false;
};

} // namespace status_test
