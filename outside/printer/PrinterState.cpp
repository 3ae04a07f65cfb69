// The simulated printer: its settings, the commands it obeys and the status
// reply built from its conditions.
#include "PrinterState.h"

#include <charconv>
#include <cstdio>

namespace vlprinter {

namespace {

// Reads decimal, or hexadecimal after 0x, and takes the number only when it uses up the whole
// text: "0x1F" gives 31, while "12a", "-1" and a bare "0x" are refused. A number above max is
// refused too, but out has then already been overwritten, so callers must not use it after false.
bool parse_number(std::string_view text, unsigned long max, unsigned long& out)
{
    if (text.empty())
        return false;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

// The words are matched in lower case only. On failure out is left alone.
bool parse_flag(std::string_view text, bool& out)
{
    if (text == "1" || text == "on" || text == "yes" || text == "true")
        out = true;
    else if (text == "0" || text == "off" || text == "no" || text == "false")
        out = false;
    else
        return false;
    return true;
}

// Splits "A B" into A and B; B is empty when there is one word.
std::pair<std::string_view, std::string_view> split_words(std::string_view value)
{
    // "2   1" gives "2" and "1". Both parts are views into the caller's text and last only as long
    // as it does. Further spaces stay in the second part, where the number and flag parsers refuse
    // them.
    size_t space = value.find(' ');
    if (space == std::string_view::npos)
        return { value, {} };
    std::string_view rest = value.substr(space + 1);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    return { value.substr(0, space), rest };
}

} // namespace

std::array<uint8_t, service_block_size> service_call_block(uint8_t number)
{
    // The braces zero the whole block, so every byte not set below is 0. Only byte 18 differs from
    // one call to the next.
    std::array<uint8_t, service_block_size> block {};
    block[0] = 8;
    block[1] = 8;
    block[17] = 2;
    block[18] = number;
    return block;
}

StatusReply PrinterState::status_reply() const
{
    // Works on a copy, because busy is derived: it is true when the busy setting is on or a job is
    // active. Storing the result in m_c would mix the two sources, which settings() reports
    // separately.
    Conditions now = m_c;
    now.busy = m_busy || m_job_active;
    return build_reply(now);
}

// Obeys the commands in a buffer from front to back and returns one log line for each. 20 20 12
// 08, for instance, clears the toner-low warning, queues a block and gives two lines. No bytes are
// carried over to the next call, so a command must arrive whole; one cut short is logged as
// unknown.
std::vector<std::string> PrinterState::apply_command(std::span<const uint8_t> bytes)
{
    std::vector<std::string> log;
    size_t at = 0;
    while (at < bytes.size()) {
        std::span<const uint8_t> rest = bytes.subspan(at);
        if (rest.size() >= 2 && rest[0] == 0x20 && rest[1] == 0x20) {
            // The log line depends on the flag, so it has to be made before the flag is cleared.
            log.push_back(m_c.toner_low ? "command 20 20: toner-low warning acknowledged"
                                      : "command 20 20: nothing to acknowledge");
            m_c.toner_low = false;
            at += 2;
        } else if (rest.size() >= 2 && rest[0] == 0x12 && rest[1] == 0x08) {
            // The block is built with the number set at this moment; a later change of
            // service-call does not alter a block already queued.
            auto block = service_call_block(m_c.service_call);
            queue({ block.begin(), block.end() });
            log.push_back("command 12 08: service-call block queued (number " + std::to_string(m_c.service_call) + ")");
            at += 2;
        } else if (rest.size() >= 4 && rest[0] == 0xFF && rest[1] == 0xFF && rest[2] == 0xC1) {
            uint8_t n = rest[3];
            std::string line = "command FF FF C1 " + hex_bytes(rest.subspan(3, 1)) + ": ";
            switch (n) {
            case 0:
            case 1: {
                // Read before the two flags are cleared, as the log text depends on it. Values 0
                // and 1 change the state in the same way and differ only in the log.
                bool waiting = m_c.wait_paper || m_c.wait_size;
                m_c.wait_paper = false;
                m_c.wait_size = false;
                line += waiting ? (n == 0 ? "continue, waiting condition cleared" : "cancel, waiting condition cleared")
                                : (n == 0 ? "continue, nothing waiting" : "cancel, nothing waiting");
                break;
            }
            case 2:
                // Sending this twice while the toner is empty logs "printing on" only the first
                // time, since the acknowledgement set below is then in place. It lasts until
                // toner-empty is set again.
                line += m_c.toner_empty && !m_c.toner_empty_acknowledged ? "printing on with toner empty"
                                                                      : "nothing to go on with";
                if (m_c.toner_empty)
                    m_c.toner_empty_acknowledged = true;
                break;
            case 3:
                // Going on line also ends a wait for a paper size, but not a wait for paper; that
                // takes value 0 or 1.
                line += m_c.offline || m_c.wait_size ? "on line" : "already on line";
                m_c.offline = false;
                m_c.wait_size = false;
                break;
            default:
                // The value is not known but the length is, so the four bytes are still skipped
                // and the commands after them are obeyed.
                line += "no effect";
                break;
            }
            log.push_back(line);
            at += 4;
        } else {
            // The length of an unknown command cannot be told, so there is no place to resume and
            // the rest of the buffer is dropped. Commands obeyed before it keep their effect. At
            // most 16 bytes are logged.
            log.push_back("unknown command bytes: " + hex_bytes(rest.first(std::min<size_t>(rest.size(), 16)))
                + (rest.size() > 16 ? " ..." : ""));
            break;
        }
    }
    return log;
}

void PrinterState::queue(std::vector<uint8_t> block)
{
    // When the queue is full the oldest block gives way to the new one, so a host that never reads
    // cannot make it grow without limit.
    if (m_data.size() >= max_queued_blocks)
        m_data.pop_front();
    m_data.push_back(std::move(block));
}

std::vector<uint8_t> PrinterState::take_data()
{
    // Blocks leave in the order they were queued, each handed out once. An empty result means that
    // nothing was waiting.
    if (m_data.empty())
        return {};
    std::vector<uint8_t> block = std::move(m_data.front());
    m_data.pop_front();
    return block;
}

// Changes one setting and returns an empty string, or returns the error text and leaves the
// printer as it was. Every branch parses its whole value before it stores anything, and a new
// branch should keep to that.
std::string PrinterState::set(std::string_view key, std::string_view value)
{
    // Named variables rather than a structured binding: the lambdas below
    // capture them, which clang 14 (the fuzzing build's compiler) refuses.
    const auto words = split_words(value);
    const std::string_view first = words.first, second = words.second;
    bool flag = false;
    unsigned long number = 0;
    auto flag_setting = [&](bool& target) -> std::string {
        // Parsed into flag first, so a bad value never reaches the target.
        if (!parse_flag(value, flag))
            return "expected 0 or 1";
        target = flag;
        return {};
    };
    // "paper-out 1" is cassette 1; "paper-out 2 1" names the cassette.
    auto cassette_and_value = [&](std::string_view& rest) -> Cassette* {
        if (second.empty()) {
            rest = first;
            return &m_c.cassettes[0];
        }
        // Cassettes are numbered from 1 outside and from 0 in the array, so 0 must be refused
        // before the subtraction. On nullptr rest has not been set; the callers test the pointer
        // first.
        if (!parse_number(first, 2, number) || number < 1)
            return nullptr;
        rest = second;
        return &m_c.cassettes[number - 1];
    };

    // Sets only the manual flag: "busy 0" during an active job still leaves the status reply busy.
    if (key == "busy")
        return flag_setting(m_busy);
    if (key == "warming")
        return flag_setting(m_c.warming);
    if (key == "sleep")
        return flag_setting(m_c.sleep);
    if (key == "toner-low")
        return flag_setting(m_c.toner_low);
    if (key == "toner-empty") {
        std::string error = flag_setting(m_c.toner_empty);
        // Any valid setting of toner-empty, on or off, withdraws the earlier acknowledgement, so
        // the condition has to be acknowledged afresh.
        if (error.empty())
            m_c.toner_empty_acknowledged = false;
        return error;
    }
    if (key == "light-low")
        return flag_setting(m_c.light_low);
    if (key == "cover-open")
        return flag_setting(m_c.cover_open);
    if (key == "offline")
        return flag_setting(m_c.offline);
    if (key == "wait-paper")
        return flag_setting(m_c.wait_paper);
    if (key == "wait-size")
        return flag_setting(m_c.wait_size);
    if (key == "no-status")
        return flag_setting(m_no_status);
    if (key == "paper-out" || key == "cassette") {
        std::string_view rest;
        Cassette* c = cassette_and_value(rest);
        if (!c || !parse_flag(rest, flag))
            return "expected [CASSETTE] 0|1 with CASSETTE 1 or 2";
        if (key == "paper-out")
            c->empty = flag;
        else
            c->present = flag;
        return {};
    }
    if (key == "paper-size" || key == "paper-level") {
        std::string_view rest;
        Cassette* c = cassette_and_value(rest);
        unsigned long max = key == "paper-size" ? 255 : 100;
        // number may still hold the cassette number, but the cassette is already a pointer by now,
        // so it can be reused. Both limits fit the one-byte fields stored below.
        if (!c || !parse_number(rest, max, number))
            return "expected [CASSETTE] N with N up to " + std::to_string(max);
        if (key == "paper-size")
            c->size_code = uint8_t(number);
        else
            c->level = uint8_t(number);
        return {};
    }
    if (key == "paper-jam") {
        // Flag words are tried first, so "on" means location 1 and "off" no jam; 2 and 3 are not
        // flags and are read as numbers.
        if (parse_flag(value, flag))
            number = flag ? 1 : 0;
        else if (!parse_number(value, 3, number))
            return "expected 0 (none) or a jam location 1..3";
        m_c.jam = uint8_t(number);
        return {};
    }
    if (key == "toner-level" || key == "light-level") {
        // 0xFF lies outside 0..100 and so can stand for "none"; settings() turns it back into that
        // word.
        uint8_t& target = key == "toner-level" ? m_c.toner_level : m_c.light_level;
        if (value == "none") {
            target = 0xFF;
            return {};
        }
        if (!parse_number(value, 100, number))
            return "expected 0..100 or none";
        target = uint8_t(number);
        return {};
    }
    if (key == "service-call") {
        if (!parse_number(value, 255, number))
            return "expected a service-call number 0..255 (0 clears)";
        m_c.service_call = uint8_t(number);
        return {};
    }
    if (key == "fatal") {
        unsigned long detail = 0;
        // A missing detail stays 0. The limit of 5060 lets through numbers between the listed
        // codes, such as 5015, so is_fatal_code() has to decide as well. Both words are checked
        // before either field is stored.
        if (!parse_number(first, 5060, number) || (!second.empty() && !parse_number(second, 255, detail)))
            return "expected 0 or a code 5000..5060 [DETAIL]";
        if (number != 0 && !is_fatal_code(number))
            return "expected 0 or one of 5000 5010 5020 5030 5040 5050 5060";
        m_c.fatal = uint16_t(number);
        m_c.fatal_detail = uint8_t(detail);
        return {};
    }
    if (key == "detail") {
        if (value == "none") {
            // 0 is a valid detail code, so "none" needs a negative value; settings() tests for <
            // 0.
            m_c.detail_override = -1;
            return {};
        }
        if (!parse_number(value, 65535, number))
            return "expected a detail code 0..65535 or none";
        m_c.detail_override = int(number);
        return {};
    }
    if (key == "host") {
        // "none" clears the host, as for the other keys; no printer is named so.
        if (value == "none") {
            m_c.host.clear();
            return {};
        }
        if (value.size() >= reply::host_name_size || value.find('\0') != std::string_view::npos)
            return "a host name has at most 63 bytes";
        m_c.host = value;
        return {};
    }
    if (key == "counter") {
        // A count of 4294967296 is refused here, not wrapped to 0 by the cast below.
        if (!parse_number(value, 0xFFFFFFFFul, number))
            return "expected a page count 0..4294967295";
        m_c.counter = uint32_t(number);
        return {};
    }
    if (key == "print-time") {
        if (!parse_number(value, 600000, number))
            return "expected milliseconds 0..600000";
        m_print_time_ms = uint32_t(number);
        return {};
    }
    if (key == "device-id") {
        // An empty value is allowed and clears the identification.
        if (value.size() > 512)
            return "a device identification has at most 512 bytes";
        m_device_id = value;
        return {};
    }
    return "unknown setting '" + std::string(key) + "'";
}

// Lists the current settings under the names that set() takes. "printing" is the exception: it
// shows whether a job is active and cannot be set.
std::vector<std::pair<std::string, std::string>> PrinterState::settings() const
{
    auto b = [](bool v) { return std::string(v ? "1" : "0"); };
    auto level = [](uint8_t v) { return v == 0xFF ? std::string("none") : std::to_string(v); };
    std::vector<std::pair<std::string, std::string>> out = {
        { "busy", b(m_busy) },
        { "printing", b(m_job_active) },
        { "warming", b(m_c.warming) },
        { "sleep", b(m_c.sleep) },
        { "offline", b(m_c.offline) },
        { "cover-open", b(m_c.cover_open) },
        { "paper-jam", std::to_string(m_c.jam) },
        { "wait-paper", b(m_c.wait_paper) },
        { "wait-size", b(m_c.wait_size) },
        { "toner-low", b(m_c.toner_low) },
        { "toner-empty", b(m_c.toner_empty) },
        { "toner-level", level(m_c.toner_level) },
        { "light-low", b(m_c.light_low) },
        { "light-level", level(m_c.light_level) },
        { "service-call", std::to_string(m_c.service_call) },
        { "fatal", std::to_string(m_c.fatal) },
        { "detail", m_c.detail_override < 0 ? std::string("none") : std::to_string(m_c.detail_override) },
        { "host", m_c.host },
        { "counter", std::to_string(m_c.counter) },
        { "no-status", b(m_no_status) },
        { "print-time", std::to_string(m_print_time_ms) },
        { "device-id", m_device_id },
    };
    for (size_t i = 0; i < 2; ++i) {
        // The cassette number is part of the name, so name and value joined by a space, such as
        // "paper-level 2 50", have the form set() expects: the key, then cassette and value.
        std::string n = std::to_string(i + 1);
        out.push_back({ "cassette " + n, b(m_c.cassettes[i].present) });
        out.push_back({ "paper-out " + n, b(m_c.cassettes[i].empty) });
        out.push_back({ "paper-size " + n, std::to_string(m_c.cassettes[i].size_code) });
        out.push_back({ "paper-level " + n, std::to_string(m_c.cassettes[i].level) });
    }
    return out;
}

} // namespace vlprinter
