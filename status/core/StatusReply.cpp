// Validity test, status code derivation and decoding of the printer's status
// reply, and the element search of the tagged reply.
#include "core/StatusReply.h"

#include <cstring>

#include "core/StatusTable.h"
#include "vl/core.h"

uint16_t StatusRecord::status_code() const
{
    uint16_t code;
    std::memcpy(&code, bytes + status_record::status_code, sizeof code);
    return code;
}

void StatusRecord::set_status_code(uint16_t code)
{
    std::memcpy(bytes + status_record::status_code, &code, sizeof code);
}

uint32_t StatusRecord::counter() const
{
    uint32_t value;
    std::memcpy(&value, bytes + status_record::counter, sizeof value);
    return value;
}

uint16_t ComputeStatusCode(const StatusReply& reply)
{
    const std::span<const StatusRow> rows = status_rows();
    // A detail code decides before every flag bit.
    if (const uint16_t detail = reply.detail_code())
        for (const StatusRow& row : rows)
            for (uint16_t code : row.decoding.detail_codes)
                if (code == detail)
                    return uint16_t(row.first);
    for (const StatusRow& row : rows)
        if (row.decoding.flag_bits && (reply.at(row.decoding.flag_byte) & row.decoding.flag_bits))
            return uint16_t(row.first);
    return reply.at(status_reply::state) == 1 ? StatusPrinting : StatusReady;
}

bool is_valid_status_reply(const StatusReply& reply)
{
    using namespace status_reply;
    return reply.bytes && reply.length > signature2 && reply.at(marker) == marker_value
        && reply.at(signature1) == signature1_value && reply.at(signature2) == signature2_value;
}

int DecodeStatusReply(const StatusReply& reply, StatusRecord& record)
{
    char name[status_reply::host_name_size] = {};
    DWORD size = sizeof name;
    bool have_name = GetComputerNameA(name, &size);
    return DecodeStatusReply(reply, record, have_name ? name : nullptr);
}

int DecodeStatusReply(const StatusReply& reply, StatusRecord& record, const char* computer_name)
{
    using namespace status_reply;
    if (!is_valid_status_reply(reply))
        return -1;

    StatusRecord out;
    out.bytes[status_record::version] = 1;
    out.bytes[status_record::tag] = 0x56;
    out.bytes[status_record::state] = reply.at(state);
    out.bytes[status_record::detail_code] = reply.at(detail_code);
    out.bytes[status_record::detail_code + 1] = reply.at(detail_code + 1);
    out.bytes[status_record::detail_absent] = reply.at(detail_absent);
    uint16_t code = ComputeStatusCode(reply);

    // The host name: at most 63 delivered bytes up to the first NUL, so that
    // the record's copy is always terminated.
    char* host = reinterpret_cast<char*>(out.bytes + status_record::host_name);
    size_t host_length = 0;
    while (host_length < status_reply::host_name_size - 1 && reply.at(host_name + host_length) != 0
        && host_name + host_length < reply.length) {
        host[host_length] = char(reply.at(host_name + host_length));
        ++host_length;
    }
    if (computer_name && host_length > 0) {
        const char* compared = host;
        if (host_length >= 2 && host[0] == '\\' && host[1] == '\\')
            compared += 2;
        if (std::strcmp(computer_name, compared) == 0) {
            out.bytes[status_record::owner] = OwnerThisComputer;
        } else {
            out.bytes[status_record::owner] = OwnerOtherComputer;
            code = (code == StatusPrinting || code == StatusWarmingUp || code == StatusSleeping)
                ? StatusOtherComputerPrinting
                : StatusOtherComputerAttention;
        }
    } else {
        std::memset(host, 0, status_reply::host_name_size);
    }
    out.set_status_code(code);

    if (reply.at(detail_absent) == 0) {
        out.bytes[status_record::detail_byte] = reply.at(detail_byte);
        uint32_t counter_value = uint32_t(reply.at(counter)) << 24 | uint32_t(reply.at(counter + 1)) << 16
            | uint32_t(reply.at(counter + 2)) << 8 | uint32_t(reply.at(counter + 3));
        std::memcpy(out.bytes + status_record::counter, &counter_value, sizeof counter_value);
        out.bytes[status_record::toner_level] = reply.at(toner_level);
        out.bytes[status_record::light_level] = reply.at(light_level);
        for (size_t i = 0; i < 4; ++i) {
            out.bytes[status_record::coded + i] = reply.at(coded + i);
            out.bytes[status_record::cassette_level + i] = reply.at(cassette_level + i);
        }
    }
    record = out;
    return 1;
}

int ExtractTaggedElement(const uint8_t* reply, size_t length, uint8_t tag, uint8_t* destination, size_t capacity,
                         size_t* element_length)
{
    if (!reply || length < 3 || reply[0] != 'h' || reply[1] != 'b' || reply[2] != 'm')
        return -1;
    size_t offset = 3;
    while (offset < length) {
        uint8_t element_tag = reply[offset];
        if (element_tag == tag) {
            // The length byte and the data must both lie inside the reply.
            if (offset + 1 >= length)
                break;
            size_t n = reply[offset + 1];
            // With the tag at offset 3 and n = 10, a 7-byte reply fails here because 3 + 2 + 10 is
            // 15.
            if (offset + 2 + n > length)
                break;
            // A small destination gets the first bytes only, while element_length still reports
            // the full n, so a caller can detect the cut.
            size_t copied = n < capacity ? n : capacity;
            if (destination && copied)
                std::memcpy(destination, reply + offset + 2, copied);
            if (element_length)
                *element_length = n;
            return 0;
        }
        if (element_tag == 0xFF || offset + 1 >= length)
            break;
        // Steps over tag, length and data. The step is at least 2, so the loop ends; a length that
        // jumps past the end stops it and gives 1.
        offset += size_t(reply[offset + 1]) + 2;
    }
    return 1;
}

int size_code_name_id(int code)
{
    switch (code) {
    case 0: return 1520;
    case 13: return 1501;
    case 14: return 1502;
    case 15: return 1503;
    case 16: return 1504;
    case 24: return 1505;
    case 25: return 1506;
    case 30: return 1507;
    case 31: return 1508;
    case 32: return 1509;
    case 33: return 1510;
    case 34: return 1511;
    case 35: return 1512;
    case 36: return 1513;
    case 37: return 1514;
    case 38: return 1515;
    case 72: return 1523;
    case 75: return 1524;
    case 80: return 1516;
    case 81: return 1517;
    case 90: return 1518;
    case 91: return 1519;
    case 92: return 1525;
    case 99: return 1526;
    case 255: return 1521;
    default: return 1522;
    }
}
