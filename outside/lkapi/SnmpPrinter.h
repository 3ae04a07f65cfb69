// The SNMP route: a network printer that tells its state only over SNMP
// (its jobs go to its raw port through the spooler), asked with net-snmp's
// single-session API, one session per connection, every wait bounded like
// the simulator's connection.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Route.h"
#include "SnmpStatus.h"
#include "vl/owned.h"

namespace lkapi {

namespace owned_traits {
    // A PDU net-snmp made or was given: snmp_free_pdu.
    struct SnmpPdu {
        using Value = netsnmp_pdu*;
        static constexpr netsnmp_pdu* kNone = nullptr;
        static bool is_none(netsnmp_pdu* pdu) { return pdu == nullptr; }
        static void free(netsnmp_pdu* pdu) { snmp_free_pdu(pdu); }
    };
    // A session of the single-session API: snmp_sess_close.
    struct SnmpSession {
        using Value = void*;
        static constexpr void* kNone = nullptr;
        static bool is_none(void* session) { return session == nullptr; }
        static void free(void* session) { snmp_sess_close(session); }
    };
} // namespace owned_traits

using SnmpPdu = vl::Owned<owned_traits::SnmpPdu>;
using SnmpSession = vl::Owned<owned_traits::SnmpSession>;

class SnmpPrinter final : public Route {
public:
    SnmpPrinter() = default;
    ~SnmpPrinter() override { close(); }
    SnmpPrinter(const SnmpPrinter&) = delete;
    SnmpPrinter& operator=(const SnmpPrinter&) = delete;

    // A session that the printer answered within timeout_ms: SNMPv2c, or v1
    // when it answers only that (v3 when the URI names a user). LK_OK;
    // LK_ERR_UNREACHABLE (no answer: nothing there, or a community it does
    // not take; an unusable URI), LK_ERR_IO (it answered, but with an error
    // or a v3 refusal, or with bytes that are no answer), LK_ERR_CANCELLED.
    int32_t open(const PrinterAddress& address, int timeout_ms) override;
    bool is_open() override;
    // One status-port operation answered over SNMP (see README.md): LK_OK
    // with the reply, LK_ERR_IO (an error answer, an unreadable one, one
    // that says nothing of the state), LK_ERR_TIMEOUT, LK_ERR_CANCELLED;
    // after a failure the session is closed.
    int32_t request(uint8_t op, std::span<const uint8_t> payload, std::vector<uint8_t>& reply,
        int timeout_ms) override;
    void abort() override;
    void shut() override;
    void close() override;

private:
    using Clock = std::chrono::steady_clock;

    int32_t status(std::vector<uint8_t>& reply);
    int32_t device_id(std::vector<uint8_t>& reply);
    // One request and its answer (or none) by the deadline. LK_OK with the
    // response, whatever its error status; else a negative result.
    int32_t exchange(SnmpPdu request, SnmpPdu& response, Clock::time_point deadline);
    // A GET of `names`: LK_OK with the response's variable bindings, the
    // names an SNMPv1 printer does not have left out; some_missing, when
    // given, is set when any name was not there.
    int32_t get(const std::vector<snmp::Oid>& names, SnmpPdu& response, Clock::time_point deadline,
        bool* some_missing = nullptr);
    // The rows of the status columns (the OIDs a status GET then asks for).
    int32_t walk(std::vector<snmp::Oid>& cells, Clock::time_point deadline);
    // A session of one version, or none (unusable target).
    SnmpSession make_session(const snmp::Target& target, long version, int timeout_ms);
    static void put_aside_other_keys(const netsnmp_session& settings);
    void log(const std::string& line);
    void shut_down_socket(); // with m_lock held

    // What answered the one request the session has out.
    struct Answer {
        int reqid = 0;
        bool done = false;
        int operation = 0;
        SnmpPdu pdu;
    };
    static int take_answer(int operation, netsnmp_session* session, int reqid, netsnmp_pdu* pdu, void* answer);

    std::mutex m_lock; // guards m_session against abort() and shut()
    SnmpSession m_session;
    long m_version = 0;
    bool m_in_request = false;
    bool m_shut = false;
    std::atomic<bool> m_aborted { false };
    Answer m_answer;
    Clock::time_point m_deadline; // of the request in progress
    std::string m_printer;
    std::string m_model;
    // The objects a status query asks for: the scalars and the rows a walk
    // found, walked again with every new session and after a row went.
    std::vector<snmp::Oid> m_status_objects;
    Clock::time_point m_walked_at;
};

} // namespace lkapi
