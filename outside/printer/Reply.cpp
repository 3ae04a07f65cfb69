// How conditions show in the status reply. The mapping from conditions to
// flag bits and detail codes is the table in README.md; keep both in step.
#include "Reply.h"

#include <algorithm>
#include <cstdio>

#include "vl/bytes.h"

namespace vlprinter {

namespace {

    // Detail codes the printer reports for conditions that wait for the
    // operator. Off line is detail code 1 (6000, "The printer is off line."),
    // not flag byte 11 bit 0x01 nor detail 256, which decode to 4000, the
    // memory overflow with its Continue and Cancel Job.
    constexpr uint16_t detail_offline = 1;
    // status_code_of has a case for each of these details, so a changed value here must change
    // there too: 384 gives 2020, 385 gives 4010 and 392 gives 3000.
    constexpr uint16_t detail_toner_empty = 384;
    constexpr uint16_t detail_wait_size = 385;
    constexpr uint16_t detail_wait_paper = 392;

    // build_reply uses the table to turn a code into its flag bit, and is_fatal_code uses it as
    // the list of codes that exist, so a new row serves both.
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

    // The detail code chosen when several conditions hold.
    uint16_t detail_code(const Conditions& c)
    {
        // Any value from 0 up replaces the computed detail, so 0 forces "no detail" and -1 means
        // no override.
        if (c.detail_override >= 0)
            return uint16_t(c.detail_override);
        // The order of these tests is the priority. Off line together with wait_paper reports 256,
        // while the flag of the other condition still shows in byte 9.
        if (c.offline)
            return detail_offline;
        if (c.wait_paper)
            return detail_wait_paper;
        if (c.wait_size)
            return detail_wait_size;
        // Toner empty stops the printer until the host says to go on (C1 2); a
        // jam, an open cover, an empty cassette or a fatal error says more, so
        // the flag bytes speak for those.
        bool worse = c.jam || c.cover_open || c.fatal || c.service_call || c.cassettes[0].empty || c.cassettes[1].empty;
        // With toner empty and jam 1 the detail stays 0, so decoding goes on to the flag bytes and
        // finds 4030 in byte 11 before 2020 in byte 8.
        if (c.toner_empty && !c.toner_empty_acknowledged && !worse)
            return detail_toner_empty;
        return 0;
    }

} // namespace

Conditions::Conditions()
{
    // The defaults of Cassette describe the first cassette; only the second one differs.
    cassettes[1].size_code = 14;
    cassettes[1].level = 60;
}

std::string hex_bytes(std::span<const uint8_t> bytes)
{
    std::string out;
    for (uint8_t b : bytes) {
        // Room for a space, two hex digits and the terminating zero.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", b);
        out += buf;
    }
    return out;
}

bool is_fatal_code(unsigned long code)
{
    return std::any_of(
        std::begin(fatal_bits), std::end(fatal_bits), [code](const FatalBit& fatal) { return fatal.code == code; });
}

uint16_t status_code_of(const StatusReply& r)
{
    uint16_t d = vl::le16(r.data() + reply::detail_code);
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
        { reply::service_call_flags, 0x10, 5060 },
        { reply::service_call_flags, 0x02, 5050 },
        { reply::service_call_flags, 0x04, 5040 },
        { reply::service_call_flags, 0x08, 5030 },
        { reply::service_call_flags, 0x01, 5020 },
        { reply::service_call_flags, 0x20, 5010 },
        { reply::service_call_flags, 0x40, 5000 },
        { reply::job_flags, 0x02, 4032 },
        { reply::job_flags, 0x04, 4031 },
        { reply::job_flags, 0x08, 4030 },
        { reply::job_flags, 0x01, 4000 },
        { reply::job_flags, 0x40, 4010 },
        { reply::paper_flags, 0x02, 3020 },
        { reply::paper_flags, 0x04, 3010 },
        { reply::paper_flags, 0x10, 3000 },
        { reply::consumable_flags, 0x08, 2040 },
        { reply::consumable_flags, 0x02, 2020 },
        { reply::consumable_flags, 0x01, 2010 },
        { reply::engine_flags, 0x02, 1020 },
        { reply::engine_flags, 0x04, 1010 },
        { reply::engine_flags, 0x18, 1001 },
    };
    for (const Rule& rule : rules) {
        if (r[rule.byte] & rule.bit)
            return rule.code;
    }
    return r[reply::state] == 1 ? 1001 : 1000;
}

StatusReply build_reply(const Conditions& c)
{
    StatusReply r {};
    r[reply::marker] = reply::marker_value;
    r[reply::signature1] = reply::signature1_value;
    r[reply::signature2] = reply::signature2_value;

    if (c.busy)
        r[reply::engine_flags] |= 0x08;
    if (c.warming)
        r[reply::engine_flags] |= 0x04;
    if (c.sleep)
        r[reply::engine_flags] |= 0x02;
    if (c.toner_low)
        r[reply::consumable_flags] |= 0x01;
    if (c.toner_empty)
        r[reply::consumable_flags] |= 0x02;
    if (c.light_low)
        r[reply::consumable_flags] |= 0x08;
    if (c.cover_open)
        r[reply::paper_flags] |= 0x02;
    if ((c.cassettes[0].present && c.cassettes[0].empty) || (c.cassettes[1].present && c.cassettes[1].empty))
        r[reply::paper_flags] |= 0x04;
    if (c.wait_paper)
        r[reply::paper_flags] |= 0x10;
    if (c.wait_size)
        r[reply::job_flags] |= 0x40;
    static constexpr uint8_t jam_bits[] = { 0, 0x08, 0x04, 0x02 };
    r[reply::job_flags] |= jam_bits[c.jam];
    if (c.service_call)
        r[reply::service_call_flags] |= 0x02;
    for (const FatalBit& fatal : fatal_bits) {
        if (fatal.code == c.fatal)
            r[reply::service_call_flags] |= fatal.bit;
    }
    if (c.fatal == 5020)
        r[reply::option_part] = c.fatal_detail;

    r[reply::state] = c.busy ? 1 : 0;
    uint16_t detail = detail_code(c);
    r[reply::detail_code] = uint8_t(detail & 0xFF);
    r[reply::detail_code + 1] = uint8_t(detail >> 8);
    r[reply::detail_absent] = 0;
    r[reply::detail_byte] = c.jam;
    for (size_t i = 0; i < 2; ++i) {
        const Cassette& cassette = c.cassettes[i];
        r[reply::coded + i] = cassette.present ? cassette.size_code : 0xFF;
        r[reply::cassette_level + i] = !cassette.present ? 0xFF : cassette.empty ? 0 : cassette.level;
    }
    r[reply::cassette_level + 2] = 0xFF;
    r[reply::cassette_level + 3] = 0xFF;
    r[reply::counter] = uint8_t(c.counter >> 24);
    r[reply::counter + 1] = uint8_t(c.counter >> 16);
    r[reply::counter + 2] = uint8_t(c.counter >> 8);
    r[reply::counter + 3] = uint8_t(c.counter);
    r[reply::toner_level] = c.toner_empty && c.toner_level != 0xFF ? 0 : c.toner_level;
    r[reply::light_level] = c.light_level;
    size_t host_length = std::min(c.host.size(), reply::host_name_size - 1);
    for (size_t i = 0; i < host_length; ++i)
        r[reply::host_name + i] = uint8_t(c.host[i]);
    return r;
}

} // namespace vlprinter
