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

// A printer's status channel as PrSelectChan chose it and LKAPI opened it.
struct StatusChannel {
    int32_t type { 0 };
    int32_t handle { 0 };
};

// Why no status channel could be had, for the message a person reads and
// the exit code: a printer nobody configured is a wrong name (exit 2), one
// that is configured but does not answer is a fault (exit 1).
enum class ChannelProblem {
    None,
    NoLibrary, // LKAPI.DLL cannot be loaded or initialised
    NoPrinter, // LKAPI knows no printer of that name
    NoAnswer, // configured, but nothing answers at its address (or not in time)
    Unusable, // a channel table that cannot be read, no status channel, or one that will not open
};

class Framework {
public:
    Framework();
    ~Framework();
    Framework(const Framework&) = delete;
    Framework& operator=(const Framework&) = delete;

    // Loads the status module and binds its exports, and loads and
    // initialises LKAPI for the channels; false with a message.
    bool Load(std::string& error);
    // Step 1: the notify items the module offers from a resource library
    // (null: the status module's own resources).
    std::vector<NotifyItem> EnumItems(HMODULE resources);
    // The printer's key under VLLTarget, created with its Name when missing
    // (created set to true then). Empty on failure.
    std::string PrinterKey(const std::string& printer, bool& created);
    // The printer's key under VLLTarget when there is one; never creates.
    static std::string FindPrinterKey(const std::string& printer);
    // Step 2: SetRegDefaultValue for the key from the model's profile file.
    int32_t SetDefaults(const std::string& section, const std::string& key_path);

    // Step 3: the channel table from LKAPI, PrSelectChan, and the chosen
    // channel opened into channel. Safe from several threads at once, one
    // channel each. On failure error says what a person should know.
    // A printer named by its network name (network) is asked for as one.
    ChannelProblem OpenChannel(const std::string& printer, StatusChannel& channel, std::string& error,
                               bool network = false);
    void CloseChannel(StatusChannel& channel);
    // The printer's raw answer on the channel (LKGetStatus, probe and
    // fetch): the library's result, and the reply when it gave one. The
    // monitor compares answers to call the module only when one changed.
    int32_t PeekStatus(const StatusChannel& channel, std::vector<uint8_t>& reply);
    // One PrGetStatusB on an open channel.
    Poll PollStatus(const StatusChannel& channel, const std::string& printer, const std::string& section,
                    bool network = false);

    // The same for the one printer of a poll or window run.
    ChannelProblem OpenChannel(const std::string& printer, std::string& error)
    {
        CloseChannel(m_channel);
        return OpenChannel(printer, m_channel, error);
    }
    int32_t ChannelType() const { return m_channel.type; }
    int32_t ChannelHandle() const { return m_channel.handle; }
    Poll PollStatus(const std::string& printer, const std::string& section)
    {
        return PollStatus(m_channel, printer, section);
    }

    // The loaded status module (null before Load).
    HMODULE Module() const { return m_module; }
    // The model's profile file path from the registry, or empty.
    static std::string ProfilePath(const std::string& section);
    // Where LKAPI finds the printer, for messages: its URI (any password in
    // it left out) or host and status port; empty for a simulator found by
    // its ports file, or when nothing is configured.
    static std::string PrinterAddress(const std::string& printer);

private:
    HMODULE m_module { nullptr };
    HMODULE m_lkapi { nullptr };
    bool m_lkapi_initialized { false };
    StatusChannel m_channel;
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
// The JSON line carries the levels of the printer's last reply.
std::string PollJson(int index, const Poll& poll, const struct Levels& levels);

} // namespace watch
