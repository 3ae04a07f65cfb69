// A scriptable LKAPI.DLL with the eleven functions. Tests in the same process
// script it through the LKD_ control functions; another process (a framework
// run by a test) through the file named by LKAPI_DOUBLE_SCRIPT:
//   init N | status HEX... | channel TYPE FLAGS NUMBER | deviceid TEXT | log FILE
// Every call is recorded, and with "log FILE" also appended to that file.
#include "LkapiDouble.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// C linkage keeps the names unmangled for binding by name, and default visibility exports them
// even when the build hides symbols.
#define LKAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Bytes = std::vector<uint8_t>;

// One queued answer, used up by a single call whether that call is a probe or a fetch. A scripted
// probe and fetch pair therefore takes two steps.
struct Step {
    int32_t result;
    int32_t size;
};

struct State {
    int32_t init_result = 0;
    Bytes status;
    std::deque<Step> status_steps;
    Bytes data;
    std::deque<Step> receive_steps;
    Bytes channels;
    int32_t channel_result = 0;
    std::deque<Step> channel_steps;
    std::string device_id;
    // Doubles as the counter for the next handle unless open_fixed is set.
    int32_t open_result = 0x100;
    bool open_fixed = false;
    std::string log;
    std::string log_file;
    bool script_read = false;
};

State& state()
{
    static State s;
    return s;
}

// The only caller is LKSend, which LKAPI_DOUBLE_WITHOUT_LKSEND can compile out; the attribute
// keeps that build free of an unused warning.
[[maybe_unused]] std::string hex(const void* bytes, int32_t length)
{
    std::string text;
    // Holds a space, two hex digits and the terminator.
    char part[4];
    for (int32_t i = 0; i < length; ++i) {
        std::snprintf(part, sizeof part, " %02x", static_cast<const uint8_t*>(bytes)[i]);
        text += part;
    }
    return text;
}

void read_script()
{
    State& s = state();
    if (s.script_read)
        return;
    // Set before the environment is looked at, so a missing script is not searched for again on
    // later calls.
    s.script_read = true;
    const char* path = std::getenv("LKAPI_DOUBLE_SCRIPT");
    if (!path || !*path)
        return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "init") {
            words >> s.init_result;
        } else if (word == "status") {
            unsigned value;
            // Reading stops at the first word that is not hex. Bytes are appended, so several
            // status lines build up one reply.
            while (words >> std::hex >> value)
                s.status.push_back(uint8_t(value));
        } else if (word == "channel") {
            std::string type, flags, number;
            words >> type >> flags >> number;
            // Base 0 lets the script write 0x10 as hex or 16 as decimal.
            uint32_t t = uint32_t(std::strtoul(type.c_str(), nullptr, 0));
            uint32_t f = uint32_t(std::strtoul(flags.c_str(), nullptr, 0));
            uint32_t n = uint32_t(std::strtoul(number.c_str(), nullptr, 0));
            // A record is little-endian: four bytes of type, two of flags, two of number. "channel
            // 0x10 2 0x101" becomes 10 00 00 00 02 00 01 01.
            const uint8_t record[8] = { uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24),
                                        uint8_t(f), uint8_t(f >> 8), uint8_t(n), uint8_t(n >> 8) };
            s.channels.insert(s.channels.end(), record, record + 8);
            s.channel_result = int32_t(s.channels.size() / 8);
        } else if (word == "deviceid") {
            // Skips the blanks after the keyword, then takes the rest of the line so that spaces
            // inside the text survive.
            std::getline(words >> std::ws, s.device_id);
        } else if (word == "log") {
            words >> s.log_file;
        }
    }
}

void record(const std::string& line)
{
    State& s = state();
    s.log += line + "\n";
    if (!s.log_file.empty()) {
        // Opened and closed for each line, so another process can read the entry as soon as the
        // call has returned.
        std::ofstream out(s.log_file, std::ios::app);
        out << line << "\n";
    }
}

// The two-step pattern over a standing answer: the next scripted step, else
// -4 with the size for a probe and the whole answer for a fetch.
int32_t answer(std::deque<Step>& steps, const Bytes& bytes, int32_t standing_result, void* buffer, int32_t* size)
{
    // A queued step wins over the standing answer, even when there are no standing bytes.
    if (!steps.empty()) {
        Step step = steps.front();
        steps.pop_front();
        if (buffer && step.result > 0 && size) {
            // Bounded by the stored bytes, the scripted size and the caller's capacity, which must
            // be read before *size is overwritten below. With 5 stored bytes, a step size of 3 and
            // room for 10, 3 bytes are copied.
            size_t n = std::min<size_t>({ bytes.size(), size_t(step.size > 0 ? step.size : 0), size_t(*size > 0 ? *size : 0) });
            if (n)
                std::memcpy(buffer, bytes.data(), n);
        }
        // The scripted size is reported as it stands, also with a negative result, and may differ
        // from the number of bytes copied.
        if (size)
            *size = step.size;
        return step.result;
    }
    // Nothing to hand out: the result is 0 and *size keeps the caller's value.
    if (bytes.empty())
        return 0;
    // A buffer that is too small is treated like a probe: 32 standing bytes against a *size of 16
    // give -4 and a *size of 32.
    if (!buffer || !size || *size < int32_t(bytes.size())) {
        if (size)
            *size = int32_t(bytes.size());
        return -4;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    *size = int32_t(bytes.size());
    return standing_result;
}

} // namespace

// ---- test control ------------------------------------------------------------

LKAPI_EXPORT void LKD_Reset()
{
    State& s = state();
    std::string file = s.log_file;
    s = State();
    // A reset state must not pick up the environment script again, or its values would replace the
    // defaults. Only the log file name is carried over.
    s.script_read = true;
    s.log_file = file;
}

LKAPI_EXPORT void LKD_SetInitResult(int32_t result)
{
    state().init_result = result;
}

LKAPI_EXPORT void LKD_SetStatusReply(const uint8_t* bytes, int32_t length)
{
    // A negative length counts as 0. Steps already queued stay in front of the new reply.
    state().status.assign(bytes, bytes + (length > 0 ? length : 0));
}

LKAPI_EXPORT void LKD_PushStatusResult(int32_t result, int32_t size)
{
    state().status_steps.push_back({ result, size });
}

LKAPI_EXPORT void LKD_SetReceiveData(const uint8_t* bytes, int32_t length)
{
    state().data.assign(bytes, bytes + (length > 0 ? length : 0));
}

LKAPI_EXPORT void LKD_PushReceiveResult(int32_t result, int32_t size)
{
    state().receive_steps.push_back({ result, size });
}

LKAPI_EXPORT void LKD_SetChannels(const uint8_t* bytes, int32_t length, int32_t result)
{
    state().channels.assign(bytes, bytes + (length > 0 ? length : 0));
    // Set apart from the bytes, so a test can announce a record count that does not match the
    // table.
    state().channel_result = result;
}

LKAPI_EXPORT void LKD_PushChannelResult(int32_t result, int32_t size)
{
    state().channel_steps.push_back({ result, size });
}

LKAPI_EXPORT void LKD_SetDeviceID(const char* text)
{
    state().device_id = text ? text : "";
}

LKAPI_EXPORT void LKD_SetOpenResult(int32_t handle)
{
    state().open_result = handle;
    // From here on every open returns this value, negative ones included, until LKD_Reset brings
    // the counting back.
    state().open_fixed = true;
}

LKAPI_EXPORT int32_t LKD_CallLog(char* buffer, int32_t size)
{
    const std::string& log = state().log;
    if (buffer && size > 0) {
        // One byte is kept for the terminator. A 10-character log read with size 4 copies 3
        // characters and still returns 10, so a caller can ask with null first and then allocate
        // the length plus one.
        size_t n = std::min(log.size(), size_t(size - 1));
        std::memcpy(buffer, log.data(), n);
        buffer[n] = 0;
    }
    return int32_t(log.size());
}

// ---- the library's functions ---------------------------------------------------

LKAPI_EXPORT int32_t LKInitialize()
{
    // Comes before record() so that a log file named in the script also receives this first line.
    read_script();
    record("LKInitialize");
    return state().init_result;
}

LKAPI_EXPORT int32_t LKRelease()
{
    // Releasing clears nothing: the log, the replies and the queued steps carry over to the next
    // LKInitialize.
    record("LKRelease");
    return 0;
}

LKAPI_EXPORT int32_t LKGetDeviceID(int32_t kind, const char* name, char* buffer, int32_t* size)
{
    read_script();
    record("LKGetDeviceID " + std::to_string(kind) + " " + (name ? name : "(null)"));
    const std::string& id = state().device_id;
    Bytes bytes(id.begin(), id.end());
    // The terminator counts in the size, so "AB" probes as 3 and an empty id as 1. A successful
    // fetch returns 0, not a length.
    bytes.push_back(0);
    std::deque<Step> none;
    return answer(none, bytes, 0, buffer, size);
}

LKAPI_EXPORT int32_t LKGetAvailableChannel(int32_t kind, const char* name, void* buffer, int32_t* size)
{
    read_script();
    record("LKGetAvailableChannel " + std::to_string(kind) + " " + (name ? name : "(null)"));
    State& s = state();
    // Without this check an empty table would come back from answer() as 0. A queued step still
    // gets through when the table is empty.
    if (s.channels.empty() && s.channel_steps.empty())
        return -3;
    return answer(s.channel_steps, s.channels, s.channel_result, buffer, size);
}

LKAPI_EXPORT int32_t LKOpenChannel(int32_t kind, const char* name, int32_t type)
{
    read_script();
    char text[32];
    std::snprintf(text, sizeof text, " 0x%x", unsigned(type));
    record("LKOpenChannel " + std::to_string(kind) + " " + (name ? name : "(null)") + text);
    State& s = state();
    // Counts up from the default, so successive opens give 0x100, 0x101 and so on.
    return s.open_fixed ? s.open_result : s.open_result++;
}

LKAPI_EXPORT int32_t LKCloseChannel(int32_t channel)
{
    record("LKCloseChannel " + std::to_string(channel));
    return 0;
}

LKAPI_EXPORT int32_t LKSetOption(int32_t channel, int32_t option, void*)
{
    record("LKSetOption " + std::to_string(channel) + " " + std::to_string(option));
    return 0;
}

LKAPI_EXPORT int32_t LKReceiveCancel(int32_t channel)
{
    record("LKReceiveCancel " + std::to_string(channel));
    return 0;
}

LKAPI_EXPORT int32_t LKGetStatus(int32_t channel, void* buffer, int32_t* size)
{
    read_script();
    // Logged before answer() changes *size, so the line shows the capacity the caller passed in;
    // -1 stands for a null size pointer.
    record("LKGetStatus " + std::to_string(channel) + (buffer ? " buffer " : " null ") + std::to_string(size ? *size : -1));
    State& s = state();
    return answer(s.status_steps, s.status, int32_t(s.status.size()), buffer, size);
}

LKAPI_EXPORT int32_t LKReceive(int32_t channel, void* buffer, int32_t* size, int32_t)
{
    read_script();
    record("LKReceive " + std::to_string(channel) + (buffer ? " buffer " : " null ") + std::to_string(size ? *size : -1));
    State& s = state();
    // The data is not used up: each fetch without a queued step returns the same bytes at once,
    // and the last parameter is ignored.
    return answer(s.receive_steps, s.data, int32_t(s.data.size()), buffer, size);
}

#ifndef LKAPI_DOUBLE_WITHOUT_LKSEND
// Reports the whole length as sent. When this function is compiled out, a lookup of the name finds
// nothing, which lets a test load a library lacking it.
LKAPI_EXPORT int32_t LKSend(int32_t channel, const void* bytes, int32_t length)
{
    record("LKSend " + std::to_string(channel) + hex(bytes, length));
    return length;
}
#endif
