// The status-monitor framework stand-in: loads VLSTAT01.DLL and drives it as
// the framework does (notify items, printer key and defaults, channel choice,
// status polls, release before unloading).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vl/types.h"

namespace watch {

struct NotifyItem {
    std::string name;
    int32_t code;
};

struct Poll {
    int32_t result { 0 };
    int32_t category { 0 };
    int32_t status_code { 0 };
    int32_t sound_flag { 0 };
    int32_t notify_flag { 0 };
    int32_t activity { 0 };
};

class Framework {
public:
    Framework();
    ~Framework();
    Framework(const Framework&) = delete;
    Framework& operator=(const Framework&) = delete;

    // Loads the status module and binds its exports; false with a message.
    bool Load(std::string& error);
    // Step 1: the notify items the module offers from a resource library
    // (null: the status module's own resources).
    std::vector<NotifyItem> EnumItems(HMODULE resources);
    // The printer's key under VLLTarget, created with its Name when missing
    // (created set to true then). Empty on failure.
    std::string PrinterKey(const std::string& printer, bool& created);
    // Step 2: SetRegDefaultValue for the key from the model's profile file.
    int32_t SetDefaults(const std::string& model, const std::string& key_path);
    // Step 3: the channel table from LKAPI, PrSelectChan, and the chosen
    // channel opened. False with a message when no channel can be had.
    bool OpenChannel(const std::string& printer, std::string& error);
    int32_t ChannelType() const { return m_channel_type; }
    int32_t ChannelHandle() const { return m_channel; }
    // One PrGetStatusB on the open channel.
    Poll PollStatus(const std::string& printer, const std::string& model);
    // The loaded status module (null before Load).
    HMODULE Module() const { return m_module; }
    // The model's profile file path from the registry, or empty.
    static std::string ProfilePath(const std::string& model);

private:
    void close_channel();

    HMODULE m_module { nullptr };
    HMODULE m_lkapi { nullptr };
    int32_t m_channel { 0 };
    int32_t m_channel_type { 0 };
    void* m_exports[7] {};
};

// The printing mapping "V_WCHS_" + printer name ("\\" replaced by "/") that
// tells the status window a job of the printer is being printed. Held while
// the polls say the printer is busy with a job; closed when they say it is
// not, and with the object. The platform removes it when the process ends,
// however it ends.
class PrintingMapping {
public:
    explicit PrintingMapping(const std::string& printer);
    ~PrintingMapping();
    PrintingMapping(const PrintingMapping&) = delete;
    PrintingMapping& operator=(const PrintingMapping&) = delete;

    // After each poll: a successful one with activity 2 holds the mapping,
    // one with activity 1 releases it, a failed one changes nothing.
    void Update(const Poll& poll);
    void Hold();
    void Release();
    bool Held() const { return m_handle != nullptr; }
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
    HANDLE m_handle { nullptr };
};

// How a person reads a poll, and how a script does.
std::string DescribePoll(int index, const Poll& poll);
std::string PollJson(int index, const Poll& poll);

} // namespace watch
