// Fuzz target: an SNMP response PDU as a printer might send it, decoded by
// net-snmp, then mapped to the reply's conditions and the device ID. Seeds
// are responses of an idle printer, one out of paper with two trays and one
// with four colour toners (snmp_fuzz_seeds/).
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "SnmpStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG); });
    // net-snmp decodes in place from a buffer it may not change, but takes it as writable.
    std::vector<u_char> bytes(data, data + size);
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_RESPONSE);
    size_t length = bytes.size();
    if (snmp_pdu_parse(pdu, bytes.data(), &length) == 0) {
        auto conditions = lkapi::snmp::conditions_from(pdu->variables);
        if (conditions) {
            vlprinter::StatusReply reply = vlprinter::build_reply(*conditions);
            // Every level the reply carries is a percentage or "none".
            for (size_t at : { vlprinter::reply::toner_level, vlprinter::reply::cassette_level,
                     vlprinter::reply::cassette_level + 1 }) {
                if (reply[at] > 100 && reply[at] != vlprinter::level_none)
                    __builtin_trap();
            }
        }
        std::string id = lkapi::snmp::device_id_from(pdu->variables, "TN-500");
        if (!id.empty() && id.find("MDL:TN-500;") == std::string::npos)
            __builtin_trap();
    }
    snmp_free_pdu(pdu);
    return 0;
}
