// Status, device ID and commands of a network printer over SNMP, with
// net-snmp's single-session API.
#include "SnmpPrinter.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <net-snmp/library/large_fd_set.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>

#include "CommandLog.h"
#include "Directory.h"
#include "Wire.h"
#include "lkapi.h"
#include "vl/core.h"

namespace lkapi {

namespace {

    namespace wire = vlprinter::wire;
    using Clock = std::chrono::steady_clock;

    // net-snmp resends a request this long after the last try, within what
    // is left of the call; on a network that drops a datagram now and then
    // a second try still fits in the request limit.
    constexpr long try_us = 500000;
    constexpr int max_retries = 2;
    // Rows a GETBULK asks for per column, and rounds a walk may take: a
    // printer's tables have a handful of rows.
    constexpr long bulk_rows = 8;
    constexpr int max_walk_rounds = 32;
    // The rows of a printer's tables rarely change; they are walked again
    // after this long, with every new session, and when one has gone.
    constexpr auto walk_again_after = std::chrono::seconds(30);

    long left_us(Clock::time_point deadline)
    {
        return long(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count());
    }

    // init_snmp, once per process, the way a library should call it: no
    // configuration files, no MIB files (every OID here is numeric), no
    // persistent state outside the machine root, no log on the host's
    // standard error, and the process's locale as it was. libnetsnmp stays
    // loaded once initialised, as its state does: this library may be
    // unloaded and loaded again, the initialised state staying valid.
    void initialize_library()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            Dl_info info {};
            if (::dladdr(reinterpret_cast<void*>(&init_snmp), &info) && info.dli_fname)
                ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            std::string persistent = vl::root_folder("run/lkapi/snmp");
            ::mkdir(vl::root_folder("run").c_str(), 0700);
            ::mkdir(vl::root_folder("run/lkapi").c_str(), 0700);
            ::mkdir(persistent.c_str(), 0700);
            netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
            netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
            netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
            netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
            netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, persistent.c_str());
            netsnmp_set_mib_directory("");
            netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
            const char* locale = std::setlocale(LC_CTYPE, nullptr);
            std::string saved = locale ? locale : "C";
            init_snmp("lkapi");
            std::setlocale(LC_CTYPE, saved.c_str());
        });
    }

    struct AuthProtocol {
        std::string_view name;
        const oid* protocol;
        size_t length;
    };
    const AuthProtocol auth_protocols[] = {
        { "SHA", usmHMACSHA1AuthProtocol, USM_AUTH_PROTO_SHA_LEN },
        { "SHA-256", usmHMAC192SHA256AuthProtocol, OID_LENGTH(usmHMAC192SHA256AuthProtocol) },
        { "MD5", usmHMACMD5AuthProtocol, USM_AUTH_PROTO_MD5_LEN },
    };

    SnmpPdu request_of(int command, const std::vector<snmp::Oid>& names)
    {
        SnmpPdu pdu(snmp_pdu_create(command));
        for (const snmp::Oid& name : names)
            snmp_add_null_var(pdu.get(), name.data(), name.size());
        return pdu;
    }

    bool is_exception(const netsnmp_variable_list* v)
    {
        return v->type == SNMP_NOSUCHOBJECT || v->type == SNMP_NOSUCHINSTANCE || v->type == SNMP_ENDOFMIBVIEW;
    }

} // namespace

int SnmpPrinter::take_answer(int operation, netsnmp_session*, int reqid, netsnmp_pdu* pdu, void* magic)
{
    auto* answer = static_cast<Answer*>(magic);
    // net-snmp also calls when it sends the request again; only an answer,
    // the end of the tries or a failure ends the wait.
    bool final = operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || operation == NETSNMP_CALLBACK_OP_TIMED_OUT
        || operation == NETSNMP_CALLBACK_OP_SEND_FAILED || operation == NETSNMP_CALLBACK_OP_SEC_ERROR;
    if (!final || reqid != answer->reqid || answer->done)
        return 1;
    answer->done = true;
    answer->operation = operation;
    if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu)
        answer->pdu.reset(snmp_clone_pdu(pdu));
    return 1;
}

// Removes the users net-snmp holds under the name `settings` asks for whose
// keys differ from the ones it asks for.
void SnmpPrinter::put_aside_other_keys(const netsnmp_session& settings)
{
    auto localized = [&](const usmUser* user, const u_char* ku, size_t ku_length, std::vector<u_char>& kul) {
        kul.assign(USM_AUTH_KU_LEN, 0);
        size_t length = kul.size();
        bool made = generate_kul(settings.securityAuthProto, u_int(settings.securityAuthProtoLen), user->engineID,
                        user->engineIDLen, ku, ku_length, kul.data(), &length)
            == SNMPERR_SUCCESS;
        kul.resize(made ? length : 0);
        return made;
    };
    auto same = [](const std::vector<u_char>& wanted, const u_char* held, size_t held_length) {
        size_t n = std::min(wanted.size(), held_length);
        return n > 0 && held && std::memcmp(wanted.data(), held, n) == 0;
    };
    for (usmUser* user = usm_get_userList(); user;) {
        usmUser* next = user->next;
        if (user->name && std::strcmp(user->name, settings.securityName) == 0 && user->engineIDLen > 0) {
            std::vector<u_char> auth, priv;
            bool matches = localized(user, settings.securityAuthKey, settings.securityAuthKeyLen, auth)
                && same(auth, user->authKey, user->authKeyLen);
            if (matches && settings.securityPrivKeyLen > 0)
                matches = localized(user, settings.securityPrivKey, settings.securityPrivKeyLen, priv)
                    && same(priv, user->privKey, user->privKeyLen);
            for (std::vector<u_char>* key : { &auth, &priv }) {
                if (!key->empty())
                    ::explicit_bzero(key->data(), key->size());
            }
            if (!matches) {
                usm_remove_user(user);
                usm_free_user(user);
            }
        }
        user = next;
    }
}

bool SnmpPrinter::is_open()
{
    std::lock_guard lock(m_lock);
    return bool(m_session);
}

SnmpSession SnmpPrinter::make_session(const snmp::Target& target, long version, int timeout_ms)
{
    netsnmp_session settings;
    snmp_sess_init(&settings);
    std::string peer = (target.host.find(':') != std::string::npos ? "udp6:[" + target.host + "]" : "udp:" + target.host)
        + ":" + std::to_string(target.port);
    settings.peername = peer.data();
    settings.version = version;
    // What SNMPv3's engine discovery in snmp_sess_open may take.
    settings.retries = 1;
    settings.timeout = long(timeout_ms) * 1000 / (settings.retries + 1);
    std::string community = target.community;
    std::string user = target.user;
    if (version != SNMP_VERSION_3) {
        settings.community = reinterpret_cast<u_char*>(community.data());
        settings.community_len = community.size();
    } else {
        auto protocol = std::find_if(std::begin(auth_protocols), std::end(auth_protocols),
            [&](const AuthProtocol& p) { return p.name == target.auth_protocol; });
        if (protocol == std::end(auth_protocols))
            return {};
        settings.securityName = user.data();
        settings.securityNameLen = user.size();
        settings.securityLevel = target.priv_passphrase.empty() ? SNMP_SEC_LEVEL_AUTHNOPRIV : SNMP_SEC_LEVEL_AUTHPRIV;
        settings.securityAuthProto = const_cast<oid*>(protocol->protocol);
        settings.securityAuthProtoLen = protocol->length;
        settings.securityAuthKeyLen = USM_AUTH_KU_LEN;
        std::string auth = target.auth_passphrase;
        if (generate_Ku(settings.securityAuthProto, u_int(settings.securityAuthProtoLen),
                reinterpret_cast<const u_char*>(auth.data()), auth.size(), settings.securityAuthKey,
                &settings.securityAuthKeyLen)
            != SNMPERR_SUCCESS)
            return {};
        if (!target.priv_passphrase.empty()) {
            settings.securityPrivProto = usmAESPrivProtocol;
            settings.securityPrivProtoLen = USM_PRIV_PROTO_AES_LEN;
            settings.securityPrivKeyLen = USM_PRIV_KU_LEN;
            std::string priv = target.priv_passphrase;
            if (generate_Ku(settings.securityAuthProto, u_int(settings.securityAuthProtoLen),
                    reinterpret_cast<const u_char*>(priv.data()), priv.size(), settings.securityPrivKey,
                    &settings.securityPrivKeyLen)
                != SNMPERR_SUCCESS)
                return {};
        }
    }
    SnmpSession session;
    if (version != SNMP_VERSION_3) {
        session.reset(snmp_sess_open(&settings));
    } else {
        // net-snmp keeps SNMPv3 users for the whole process, by engine and
        // name, and a new session of a user it knows takes the keys it has:
        // keys made from another passphrase (one given wrong, corrected
        // since) are put aside, so that this session's are used.
        static std::mutex users;
        std::lock_guard lock(users);
        put_aside_other_keys(settings);
        session.reset(snmp_sess_open(&settings));
    }
    // The keys were copied into the session; none stays here.
    ::explicit_bzero(settings.securityAuthKey, sizeof settings.securityAuthKey);
    ::explicit_bzero(settings.securityPrivKey, sizeof settings.securityPrivKey);
    return session;
}

int32_t SnmpPrinter::open(const PrinterAddress& address, int timeout_ms)
{
    close();
    {
        std::lock_guard lock(m_lock);
        if (m_shut)
            return LK_ERR_CANCELLED;
        m_aborted = false;
    }
    std::optional<snmp::Target> target = snmp::parse_target(address.uri);
    if (!target)
        return LK_ERR_UNREACHABLE;
    initialize_library();
    m_printer = address.printer;
    m_model = address.model;

    // A printer that answers SNMPv2c is asked that way; one that ignores it
    // (or refuses it) and answers v1 is asked in v1. UDP refuses nothing:
    // the only sign of nobody there, or of a community the printer does not
    // take, is silence.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<long> versions = target->user.empty() ? std::vector<long> { SNMP_VERSION_2c, SNMP_VERSION_1 }
                                                      : std::vector<long> { SNMP_VERSION_3 };
    int32_t result = LK_ERR_UNREACHABLE;
    for (size_t i = 0; i < versions.size(); ++i) {
        long left_ms = left_us(deadline) / 1000;
        if (left_ms <= 0)
            break;
        Clock::time_point until = i + 1 < versions.size() ? Clock::now() + std::chrono::milliseconds(left_ms / 2) : deadline;
        SnmpSession session = make_session(*target, versions[i], int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
        if (!session)
            continue;
        {
            std::lock_guard lock(m_lock);
            if (m_shut)
                return LK_ERR_CANCELLED;
            m_session = std::move(session);
            m_version = versions[i];
            m_in_request = true;
        }
        SnmpPdu response;
        int32_t probed = get({ snmp::status_scalars()[0] }, response, until);
        {
            std::lock_guard lock(m_lock);
            m_in_request = false;
        }
        if (m_aborted)
            probed = LK_ERR_CANCELLED;
        // Any answer with the printer's data is one: an SNMPv1 printer
        // without the object says so with noSuchName.
        if (probed == LK_OK
            && (response.get()->errstat == SNMP_ERR_NOERROR || response.get()->errstat == SNMP_ERR_NOSUCHNAME))
            return LK_OK;
        close();
        if (probed == LK_ERR_CANCELLED)
            return probed;
        // An answer that refuses (an error status, a v3 report) or that is no
        // answer says more than silence.
        if (probed == LK_OK || probed == LK_ERR_IO || result == LK_ERR_IO)
            result = LK_ERR_IO;
    }
    return result;
}

int32_t SnmpPrinter::request(uint8_t op, std::span<const uint8_t> payload, std::vector<uint8_t>& reply, int timeout_ms)
{
    reply.clear();
    {
        std::lock_guard lock(m_lock);
        if (m_shut)
            return LK_ERR_CANCELLED;
        if (!m_session)
            return LK_ERR_IO;
        m_aborted = false;
        m_in_request = true;
    }
    m_deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int32_t result = LK_OK;
    switch (op) {
    case wire::op_status:
        result = status(reply);
        break;
    case wire::op_device_id:
        result = device_id(reply);
        break;
    case wire::op_command:
        // No command of the status port means anything to an SNMP printer.
        for (std::span<const uint8_t> command : split_commands(payload))
            log(not_sent_line(command, "SNMP"));
        break;
    default:
        // No data blocks come from an SNMP printer.
        break;
    }
    {
        std::lock_guard lock(m_lock);
        m_in_request = false;
    }
    if (m_aborted)
        result = LK_ERR_CANCELLED;
    if (result != LK_OK) {
        reply.clear();
        close();
    }
    return result;
}

int32_t SnmpPrinter::status(std::vector<uint8_t>& reply)
{
    if (m_status_objects.empty() || Clock::now() - m_walked_at > walk_again_after) {
        std::vector<snmp::Oid> cells;
        if (int32_t walked = walk(cells, m_deadline); walked != LK_OK)
            return walked;
        m_status_objects.assign(snmp::status_scalars().begin(), snmp::status_scalars().end());
        m_status_objects.insert(m_status_objects.end(), cells.begin(), cells.end());
        m_walked_at = Clock::now();
    }
    SnmpPdu response;
    bool row_gone = false;
    if (int32_t got = get(m_status_objects, response, m_deadline, &row_gone); got != LK_OK)
        return got;
    if (response.get()->errstat != SNMP_ERR_NOERROR)
        return LK_ERR_IO;
    auto conditions = snmp::conditions_from(response.get()->variables);
    if (!conditions)
        return LK_ERR_IO;
    // A row that went (a tray taken out) is walked for again next time;
    // what it carried is unknown now.
    if (row_gone)
        m_status_objects.clear();
    vlprinter::StatusReply bytes = vlprinter::build_reply(*conditions);
    reply.assign(bytes.begin(), bytes.end());
    return LK_OK;
}

int32_t SnmpPrinter::device_id(std::vector<uint8_t>& reply)
{
    SnmpPdu response;
    const auto identity = snmp::identity_objects();
    if (int32_t got = get({ identity.begin(), identity.end() }, response, m_deadline); got != LK_OK)
        return got;
    // An SNMPv1 printer that has neither object says so with noSuchName.
    if (response.get()->errstat == SNMP_ERR_NOSUCHNAME)
        return LK_OK;
    if (response.get()->errstat != SNMP_ERR_NOERROR)
        return LK_ERR_IO;
    std::string id = snmp::device_id_from(response.get()->variables, m_model);
    reply.assign(id.begin(), id.end());
    return LK_OK;
}

int32_t SnmpPrinter::get(const std::vector<snmp::Oid>& names, SnmpPdu& response, Clock::time_point deadline,
    bool* some_missing)
{
    // An SNMPv1 printer answers a GET with one name it does not have as an
    // error that names it: asked again without it, it answers the rest.
    std::vector<snmp::Oid> asked = names;
    for (;;) {
        int32_t result = exchange(request_of(SNMP_MSG_GET, asked), response, deadline);
        if (result != LK_OK)
            return result;
        if (response.get()->errstat == SNMP_ERR_NOSUCHNAME && response.get()->errindex >= 1
            && size_t(response.get()->errindex) <= asked.size() && asked.size() > 1) {
            asked.erase(asked.begin() + (response.get()->errindex - 1));
            if (some_missing)
                *some_missing = true;
            continue;
        }
        if (some_missing) {
            for (const netsnmp_variable_list* v = response.get()->variables; v; v = v->next_variable)
                *some_missing = *some_missing || is_exception(v);
        }
        return LK_OK;
    }
}

int32_t SnmpPrinter::walk(std::vector<snmp::Oid>& cells, Clock::time_point deadline)
{
    // All columns side by side, one GETBULK (SNMPv2c, v3) or GETNEXT (v1)
    // per round; a column ends where its next name is no row of it.
    const auto columns = snmp::status_columns();
    std::vector<size_t> active(columns.size());
    for (size_t i = 0; i < active.size(); ++i)
        active[i] = i;
    std::vector<snmp::Oid> cursor(columns.begin(), columns.end());
    const bool bulk = m_version != SNMP_VERSION_1;
    cells.clear();
    for (int round = 0; round < max_walk_rounds && !active.empty(); ++round) {
        std::vector<snmp::Oid> names;
        for (size_t column : active)
            names.push_back(cursor[column]);
        SnmpPdu request = request_of(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT, names);
        if (bulk) {
            request.get()->non_repeaters = 0;
            request.get()->max_repetitions = bulk_rows;
        }
        SnmpPdu response;
        if (int32_t result = exchange(std::move(request), response, deadline); result != LK_OK)
            return result;
        if (!bulk && response.get()->errstat == SNMP_ERR_NOSUCHNAME && response.get()->errindex >= 1
            && size_t(response.get()->errindex) <= active.size()) {
            // v1's end of the view: that column has no more rows.
            active.erase(active.begin() + (response.get()->errindex - 1));
            continue;
        }
        if (response.get()->errstat != SNMP_ERR_NOERROR)
            return LK_ERR_IO;
        std::vector<bool> ended(columns.size(), false);
        size_t k = 0;
        for (const netsnmp_variable_list* v = response.get()->variables; v; v = v->next_variable, ++k) {
            size_t column = active[k % active.size()];
            if (ended[column])
                continue;
            const snmp::Oid& last = cursor[column];
            bool forward = std::lexicographical_compare(last.begin(), last.end(), v->name, v->name + v->name_length);
            if (is_exception(v) || !forward || !snmp::is_row_of(columns[column], v->name, v->name_length)) {
                ended[column] = true;
                continue;
            }
            cursor[column].assign(v->name, v->name + v->name_length);
            cells.push_back(cursor[column]);
        }
        // A column whose rows all came is ended by the name after them; one
        // the answer held no name for at all is ended too (nothing to go on from).
        std::vector<size_t> still;
        for (size_t i = 0; i < active.size(); ++i) {
            if (!ended[active[i]] && i < k)
                still.push_back(active[i]);
        }
        active = std::move(still);
    }
    return LK_OK;
}

int32_t SnmpPrinter::exchange(SnmpPdu request, SnmpPdu& response, Clock::time_point deadline)
{
    response.reset();
    void* session = m_session.get();
    long left = left_us(deadline);
    if (!session)
        return LK_ERR_IO;
    if (left <= 0)
        return LK_ERR_TIMEOUT;
    // net-snmp's own timeout x (retries + 1) is what is left of the call.
    netsnmp_session* settings = snmp_sess_session(session);
    settings->retries = int(std::clamp<long>(left / try_us - 1, 0, max_retries));
    settings->timeout = left / (settings->retries + 1);

    m_answer = Answer {};
    int reqid = snmp_sess_async_send(session, request.get(), take_answer, &m_answer);
    if (reqid == 0)
        return LK_ERR_IO;
    request.release(); // the session's now
    m_answer.reqid = reqid;
    netsnmp_transport* transport = snmp_sess_transport(session);
    int fd = transport ? transport->sock : -1;
    bool unreadable = false;
    while (!m_answer.done) {
        if (m_aborted)
            return LK_ERR_CANCELLED;
        long wait_us = left_us(deadline);
        if (wait_us <= 0 || fd < 0)
            return unreadable ? LK_ERR_IO : LK_ERR_TIMEOUT;
        // Until net-snmp's next resend, the deadline, or an answer.
        netsnmp_large_fd_set fds;
        netsnmp_large_fd_set_init(&fds, fd + 1);
        int count = 0;
        int block = 1;
        timeval resend {};
        snmp_sess_select_info2(session, &count, &fds, &resend, &block);
        if (!block)
            wait_us = std::min<long>(wait_us, resend.tv_sec * 1000000L + resend.tv_usec);
        pollfd p { fd, POLLIN, 0 };
        int ready = ::poll(&p, 1, int((wait_us + 999) / 1000));
        if (m_aborted) {
            netsnmp_large_fd_set_cleanup(&fds);
            return LK_ERR_CANCELLED;
        }
        if (ready > 0) {
            NETSNMP_LARGE_FD_ZERO(&fds);
            NETSNMP_LARGE_FD_SET(fd, &fds);
            snmp_sess_read2(session, &fds);
            // Bytes that answered nothing of ours: garbage, a cut or
            // malformed message (net-snmp drops those), a stray answer.
            unreadable = unreadable || !m_answer.done;
        } else if (ready == 0) {
            snmp_sess_timeout(session);
        }
        netsnmp_large_fd_set_cleanup(&fds);
    }
    if (m_answer.operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || !m_answer.pdu)
        return m_answer.operation == NETSNMP_CALLBACK_OP_TIMED_OUT && !unreadable ? LK_ERR_TIMEOUT : LK_ERR_IO;
    // A v3 printer that refuses the user or its keys answers with a report.
    if (m_answer.pdu.get()->command == SNMP_MSG_REPORT)
        return LK_ERR_IO;
    response = std::move(m_answer.pdu);
    return LK_OK;
}

void SnmpPrinter::log(const std::string& line) { log_line("snmp.log", m_printer, line); }

void SnmpPrinter::abort()
{
    std::lock_guard lock(m_lock);
    if (!m_in_request)
        return;
    m_aborted = true;
    shut_down_socket();
}

void SnmpPrinter::shut()
{
    std::lock_guard lock(m_lock);
    m_shut = true;
    m_aborted = true;
    shut_down_socket();
}

void SnmpPrinter::shut_down_socket()
{
    // Wakes the request's poll; the request sees m_aborted and closes.
    netsnmp_transport* transport = m_session ? snmp_sess_transport(m_session.get()) : nullptr;
    if (transport && transport->sock >= 0)
        ::shutdown(transport->sock, SHUT_RDWR);
}

void SnmpPrinter::close()
{
    SnmpSession session;
    {
        std::lock_guard lock(m_lock);
        session = std::move(m_session);
    }
    session.reset();
    m_status_objects.clear();
}

} // namespace lkapi
