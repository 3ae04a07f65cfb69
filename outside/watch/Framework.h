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

private:
    void close_channel();

    HMODULE m_module { nullptr };
    HMODULE m_lkapi { nullptr };
    int32_t m_channel { 0 };
    int32_t m_channel_type { 0 };
    void* m_exports[7] {};
};

// How a person reads a poll, and how a script does.
std::string DescribePoll(int index, const Poll& poll);
std::string PollJson(int index, const Poll& poll);

} // namespace watch
