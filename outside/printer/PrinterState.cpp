// The simulated printer's conditions and how they show in its status reply.
// The mapping from conditions to flag bits and detail codes is the table in
// README.md; keep both in step.
#include "PrinterState.h"

#include <charconv>
#include <cstdio>

namespace vlprinter {

namespace {

// Detail codes the printer reports for conditions that wait for the operator.
constexpr uint16_t detail_offline = 256;
constexpr uint16_t detail_toner_empty = 384;
constexpr uint16_t detail_wait_size = 385;
constexpr uint16_t detail_wait_paper = 392;

struct FatalBit {
    uint16_t code;
    uint8_t bit;
};
// Flag byte 12: one bit per kind of fatal error (5050 is the numbered service
// call, whose number travels in the service-call block).
constexpr FatalBit fatal_bits[] = {
    { 5000, 0x40 },
    { 5010, 0x20 },
    { 5020, 0x01 },
    { 5030, 0x08 },
    { 5040, 0x04 },
    { 5050, 0x02 },
    { 5060, 0x10 },
};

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
    size_t space = value.find(' ');
    if (space == std::string_view::npos)
        return { value, {} };
    std::string_view rest = value.substr(space + 1);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    return { value.substr(0, space), rest };
}

std::string hex_bytes(std::span<const uint8_t> bytes)
{
    std::string out;
    for (uint8_t b : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", b);
        out += buf;
    }
    return out;
}

} // namespace

uint16_t status_code_of(const StatusReply& r)
{
    uint16_t d = uint16_t(r[reply::detail_code] | (r[reply::detail_code + 1] << 8));
    switch (d) {
    case 1:
        return 6000;
    case 2:
        return 6020;
    case 16:
        return 7000;
    case 128:
        return 3010;
    case 138:
        return 3020;
    case 148:
        return 2010;
    case 256:
    case 257:
        return 4000;
    case 384:
        return 2020;
    case 385:
        return 4010;
    case 392:
        return 3000;
    default:
        break;
    }
    struct Rule {
        size_t byte;
        uint8_t bit;
        uint16_t code;
    };
    static constexpr Rule rules[] = {
        { 12, 0x10, 5060 },
        { 12, 0x02, 5050 },
        { 12, 0x04, 5040 },
        { 12, 0x08, 5030 },
        { 12, 0x01, 5020 },
        { 12, 0x20, 5010 },
        { 12, 0x40, 5000 },
        { 11, 0x02, 4032 },
        { 11, 0x04, 4031 },
        { 11, 0x08, 4030 },
        { 11, 0x01, 4000 },
        { 11, 0x40, 4010 },
        { 9, 0x02, 3020 },
        { 9, 0x04, 3010 },
        { 9, 0x10, 3000 },
        { 8, 0x08, 2040 },
        { 8, 0x02, 2020 },
        { 8, 0x01, 2010 },
        { 7, 0x02, 1020 },
        { 7, 0x04, 1010 },
        { 7, 0x18, 1001 },
    };
    for (const Rule& rule : rules) {
        if (r[rule.byte] & rule.bit)
            return rule.code;
    }
    return r[reply::state] == 1 ? 1001 : 1000;
}

std::array<uint8_t, service_block_size> service_call_block(uint8_t number)
{
    std::array<uint8_t, service_block_size> block {};
    block[0] = 8;
    block[1] = 8;
    block[17] = 2;
    block[18] = number;
    return block;
}

PrinterState::PrinterState()
{
    m_cassettes[1].size_code = 14;
    m_cassettes[1].level = 60;
}

uint16_t PrinterState::detail_code() const
{
    if (m_detail_override >= 0)
        return uint16_t(m_detail_override);
    if (m_offline)
        return detail_offline;
    if (m_wait_paper)
        return detail_wait_paper;
    if (m_wait_size)
        return detail_wait_size;
    // Toner empty stops the printer until the host says to go on (C1 2); a
    // jam, an open cover, an empty cassette or a fatal error says more, so
    // the flag bytes speak for those.
    bool worse = m_jam || m_cover_open || m_fatal || m_service_call || m_cassettes[0].empty
        || m_cassettes[1].empty;
    if (m_toner_empty && !m_toner_empty_acknowledged && !worse)
        return detail_toner_empty;
    return 0;
}

StatusReply PrinterState::status_reply() const
{
    StatusReply r {};
    r[reply::marker] = 0xFF;
    r[reply::signature1] = 0x54;
    r[reply::signature2] = 0xC0;

    bool busy = m_busy || m_job_active;
    if (busy)
        r[reply::flags7] |= 0x08;
    if (m_warming)
        r[reply::flags7] |= 0x04;
    if (m_sleep)
        r[reply::flags7] |= 0x02;
    if (m_toner_low)
        r[reply::flags8] |= 0x01;
    if (m_toner_empty)
        r[reply::flags8] |= 0x02;
    if (m_light_low)
        r[reply::flags8] |= 0x08;
    if (m_cover_open)
        r[reply::flags9] |= 0x02;
    if ((m_cassettes[0].present && m_cassettes[0].empty) || (m_cassettes[1].present && m_cassettes[1].empty))
        r[reply::flags9] |= 0x04;
    if (m_wait_paper)
        r[reply::flags9] |= 0x10;
    if (m_offline)
        r[reply::flags11] |= 0x01;
    if (m_wait_size)
        r[reply::flags11] |= 0x40;
    static constexpr uint8_t jam_bits[] = { 0, 0x08, 0x04, 0x02 };
    r[reply::flags11] |= jam_bits[m_jam];
    if (m_service_call)
        r[reply::flags12] |= 0x02;
    for (const FatalBit& fatal : fatal_bits) {
        if (fatal.code == m_fatal)
            r[reply::flags12] |= fatal.bit;
    }
    if (m_fatal == 5020)
        r[reply::service_detail] = m_fatal_detail;

    r[reply::state] = busy ? 1 : 0;
    uint16_t detail = detail_code();
    r[reply::detail_code] = uint8_t(detail & 0xFF);
    r[reply::detail_code + 1] = uint8_t(detail >> 8);
    r[reply::detail_absent] = 0;
    r[reply::detail_byte] = m_jam;
    for (size_t i = 0; i < 2; ++i) {
        const Cassette& c = m_cassettes[i];
        r[reply::coded + i] = c.present ? c.size_code : 0xFF;
        r[reply::cassette_level + i] = !c.present ? 0xFF : c.empty ? 0 : c.level;
    }
    r[reply::cassette_level + 2] = 0xFF;
    r[reply::cassette_level + 3] = 0xFF;
    r[reply::counter] = uint8_t(m_counter >> 24);
    r[reply::counter + 1] = uint8_t(m_counter >> 16);
    r[reply::counter + 2] = uint8_t(m_counter >> 8);
    r[reply::counter + 3] = uint8_t(m_counter);
    r[reply::toner_level] = m_toner_empty && m_toner_level != 0xFF ? 0 : m_toner_level;
    r[reply::light_level] = m_light_level;
    size_t host_length = std::min(m_host.size(), reply::host_name_size - 1);
    for (size_t i = 0; i < host_length; ++i)
        r[reply::host_name + i] = uint8_t(m_host[i]);
    return r;
}

std::vector<std::string> PrinterState::apply_command(std::span<const uint8_t> bytes)
{
    std::vector<std::string> log;
    size_t at = 0;
    while (at < bytes.size()) {
        std::span<const uint8_t> rest = bytes.subspan(at);
        if (rest.size() >= 2 && rest[0] == 0x20 && rest[1] == 0x20) {
            log.push_back(m_toner_low ? "command 20 20: toner-low warning acknowledged"
                                      : "command 20 20: nothing to acknowledge");
            m_toner_low = false;
            at += 2;
        } else if (rest.size() >= 2 && rest[0] == 0x12 && rest[1] == 0x08) {
            auto block = service_call_block(m_service_call);
            queue({ block.begin(), block.end() });
            log.push_back("command 12 08: service-call block queued (number " + std::to_string(m_service_call) + ")");
            at += 2;
        } else if (rest.size() >= 4 && rest[0] == 0xFF && rest[1] == 0xFF && rest[2] == 0xC1) {
            uint8_t n = rest[3];
            std::string line = "command FF FF C1 " + hex_bytes(rest.subspan(3, 1)) + ": ";
            switch (n) {
            case 0:
            case 1: {
                bool waiting = m_wait_paper || m_wait_size;
                m_wait_paper = false;
                m_wait_size = false;
                line += waiting ? (n == 0 ? "continue, waiting condition cleared" : "cancel, waiting condition cleared")
                                : (n == 0 ? "continue, nothing waiting" : "cancel, nothing waiting");
                break;
            }
            case 2:
                line += m_toner_empty && !m_toner_empty_acknowledged ? "printing on with toner empty"
                                                                      : "nothing to go on with";
                if (m_toner_empty)
                    m_toner_empty_acknowledged = true;
                break;
            case 3:
                line += m_offline || m_wait_size ? "on line" : "already on line";
                m_offline = false;
                m_wait_size = false;
                break;
            default:
                line += "no effect";
                break;
            }
            log.push_back(line);
            at += 4;
        } else {
            log.push_back("unknown command bytes: " + hex_bytes(rest.first(std::min<size_t>(rest.size(), 16)))
                + (rest.size() > 16 ? " ..." : ""));
            break;
        }
    }
    return log;
}

void PrinterState::queue(std::vector<uint8_t> block)
{
    if (m_data.size() >= max_queued_blocks)
        m_data.pop_front();
    m_data.push_back(std::move(block));
}

std::vector<uint8_t> PrinterState::take_data()
{
    if (m_data.empty())
        return {};
    std::vector<uint8_t> block = std::move(m_data.front());
    m_data.pop_front();
    return block;
}

std::string PrinterState::set(std::string_view key, std::string_view value)
{
    // Named variables rather than a structured binding: the lambdas below
    // capture them, which clang 14 (the fuzzing build's compiler) refuses.
    const auto words = split_words(value);
    const std::string_view first = words.first, second = words.second;
    bool flag = false;
    unsigned long number = 0;
    auto flag_setting = [&](bool& target) -> std::string {
        if (!parse_flag(value, flag))
            return "expected 0 or 1";
        target = flag;
        return {};
    };
    // "paper-out 1" is cassette 1; "paper-out 2 1" names the cassette.
    auto cassette_and_value = [&](std::string_view& rest) -> Cassette* {
        if (second.empty()) {
            rest = first;
            return &m_cassettes[0];
        }
        if (!parse_number(first, 2, number) || number < 1)
            return nullptr;
        rest = second;
        return &m_cassettes[number - 1];
    };

    if (key == "busy")
        return flag_setting(m_busy);
    if (key == "warming")
        return flag_setting(m_warming);
    if (key == "sleep")
        return flag_setting(m_sleep);
    if (key == "toner-low")
        return flag_setting(m_toner_low);
    if (key == "toner-empty") {
        std::string error = flag_setting(m_toner_empty);
        if (error.empty())
            m_toner_empty_acknowledged = false;
        return error;
    }
    if (key == "light-low")
        return flag_setting(m_light_low);
    if (key == "cover-open")
        return flag_setting(m_cover_open);
    if (key == "offline")
        return flag_setting(m_offline);
    if (key == "wait-paper")
        return flag_setting(m_wait_paper);
    if (key == "wait-size")
        return flag_setting(m_wait_size);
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
        if (!c || !parse_number(rest, max, number))
            return "expected [CASSETTE] N with N up to " + std::to_string(max);
        if (key == "paper-size")
            c->size_code = uint8_t(number);
        else
            c->level = uint8_t(number);
        return {};
    }
    if (key == "paper-jam") {
        if (parse_flag(value, flag))
            number = flag ? 1 : 0;
        else if (!parse_number(value, 3, number))
            return "expected 0 (none) or a jam location 1..3";
        m_jam = uint8_t(number);
        return {};
    }
    if (key == "toner-level" || key == "light-level") {
        uint8_t& target = key == "toner-level" ? m_toner_level : m_light_level;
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
        m_service_call = uint8_t(number);
        return {};
    }
    if (key == "fatal") {
        unsigned long detail = 0;
        if (!parse_number(first, 5060, number) || (!second.empty() && !parse_number(second, 255, detail)))
            return "expected 0 or a code 5000..5060 [DETAIL]";
        bool known = number == 0;
        for (const FatalBit& fatal : fatal_bits)
            known = known || fatal.code == number;
        if (!known)
            return "expected 0 or one of 5000 5010 5020 5030 5040 5050 5060";
        m_fatal = uint16_t(number);
        m_fatal_detail = uint8_t(detail);
        return {};
    }
    if (key == "detail") {
        if (value == "none") {
            m_detail_override = -1;
            return {};
        }
        if (!parse_number(value, 65535, number))
            return "expected a detail code 0..65535 or none";
        m_detail_override = int(number);
        return {};
    }
    if (key == "host") {
        // "none" clears the host, as for the other keys; no printer is named so.
        if (value == "none") {
            m_host.clear();
            return {};
        }
        if (value.size() >= reply::host_name_size || value.find('\0') != std::string_view::npos)
            return "a host name has at most 63 bytes";
        m_host = value;
        return {};
    }
    if (key == "counter") {
        if (!parse_number(value, 0xFFFFFFFFul, number))
            return "expected a page count 0..4294967295";
        m_counter = uint32_t(number);
        return {};
    }
    if (key == "print-time") {
        if (!parse_number(value, 600000, number))
            return "expected milliseconds 0..600000";
        m_print_time_ms = uint32_t(number);
        return {};
    }
    if (key == "device-id") {
        if (value.size() > 512)
            return "a device identification has at most 512 bytes";
        m_device_id = value;
        return {};
    }
    return "unknown setting '" + std::string(key) + "'";
}

std::vector<std::pair<std::string, std::string>> PrinterState::settings() const
{
    auto b = [](bool v) { return std::string(v ? "1" : "0"); };
    auto level = [](uint8_t v) { return v == 0xFF ? std::string("none") : std::to_string(v); };
    std::vector<std::pair<std::string, std::string>> out = {
        { "busy", b(m_busy) },
        { "printing", b(m_job_active) },
        { "warming", b(m_warming) },
        { "sleep", b(m_sleep) },
        { "offline", b(m_offline) },
        { "cover-open", b(m_cover_open) },
        { "paper-jam", std::to_string(m_jam) },
        { "wait-paper", b(m_wait_paper) },
        { "wait-size", b(m_wait_size) },
        { "toner-low", b(m_toner_low) },
        { "toner-empty", b(m_toner_empty) },
        { "toner-level", level(m_toner_level) },
        { "light-low", b(m_light_low) },
        { "light-level", level(m_light_level) },
        { "service-call", std::to_string(m_service_call) },
        { "fatal", std::to_string(m_fatal) },
        { "detail", m_detail_override < 0 ? std::string("none") : std::to_string(m_detail_override) },
        { "host", m_host },
        { "counter", std::to_string(m_counter) },
        { "no-status", b(m_no_status) },
        { "print-time", std::to_string(m_print_time_ms) },
        { "device-id", m_device_id },
    };
    for (size_t i = 0; i < 2; ++i) {
        std::string n = std::to_string(i + 1);
        out.push_back({ "cassette " + n, b(m_cassettes[i].present) });
        out.push_back({ "paper-out " + n, b(m_cassettes[i].empty) });
        out.push_back({ "paper-size " + n, std::to_string(m_cassettes[i].size_code) });
        out.push_back({ "paper-level " + n, std::to_string(m_cassettes[i].level) });
    }
    return out;
}

} // namespace vlprinter
