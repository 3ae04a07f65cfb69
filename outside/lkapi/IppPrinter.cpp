// Status, device ID and commands of a network printer over IPP, with libcups.
#include "IppPrinter.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "CommandLog.h"
#include "IppStatus.h"
#include "Watchdog.h"
#include "Wire.h"
#include "lkapi.h"
#include "vl/core.h"

namespace lkapi {

namespace {

    namespace wire = vlprinter::wire;

    // How often a wait on the printer checks the call's deadline and abort.
    constexpr double wait_slice_seconds = 0.1;

    // The job states of IPP.
    constexpr int job_processing = IPP_JSTATE_PROCESSING;

    // Answers libcups' password prompts: the library never asks anybody.
    const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

} // namespace

int IppPrinter::keep_waiting(http_t*, void* self)
{
    auto* printer = static_cast<IppPrinter*>(self);
    return !printer->m_aborted && Clock::now() < printer->m_deadline;
}

bool IppPrinter::is_open()
{
    std::lock_guard lock(m_lock);
    return m_http != nullptr;
}

int32_t IppPrinter::open(const PrinterAddress& address, int timeout_ms)
{
    close();
    {
        std::lock_guard lock(m_lock);
        if (m_shut)
            return LK_ERR_CANCELLED;
    }
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, address.uri.c_str(), scheme, sizeof scheme, user, sizeof user, host,
            sizeof host, &port, resource, sizeof resource)
        < HTTP_URI_STATUS_OK)
        return LK_ERR_UNREACHABLE;
    bool tls = std::strcmp(scheme, "ipps") == 0;
    if (!tls && std::strcmp(scheme, "ipp") != 0)
        return LK_ERR_UNREACHABLE;

    // Made without connecting, so that the connect and the TLS handshake are
    // bounded by the deadline below like every later wait: the connect by its
    // own limit; the handshake by the watchdog, which shuts the socket down
    // when the deadline passes (libcups waits up to 10 s for each of the
    // peer's handshake messages, whatever its timeout callback says); every
    // later wait of a TLS connection by libcups' timeout callback; the waits
    // of a plain connection's requests by the watchdog, which spares them
    // libcups' poll before every read and write.
    http_t* http = httpConnect2(
        host, port, nullptr, AF_UNSPEC, tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED, 1, 0, nullptr);
    if (!http)
        return LK_ERR_UNREACHABLE;
    m_aborted = false;
    m_deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (tls) {
        httpSetTimeout(http, wait_slice_seconds, keep_waiting, this);
        std::lock_guard lock(m_lock);
        m_connecting = http;
        m_handshake_expired = false;
        Watchdog::instance().arm(this, m_deadline, expire);
    }
    int connected = httpReconnect2(http, timeout_ms, nullptr);
    bool handshake_expired = false;
    if (tls) {
        Watchdog::instance().disarm(this);
        std::lock_guard lock(m_lock);
        m_connecting = nullptr;
        handshake_expired = m_handshake_expired;
    }
    if (connected != 0) {
        // A handshake that did not finish in time failed like one the peer
        // broke off: the printer took the connection and then did not speak TLS.
        bool tls_failed = cupsLastError() == IPP_STATUS_ERROR_CUPS_PKI || handshake_expired;
        bool late = Clock::now() >= m_deadline;
        httpClose(http);
        return tls_failed ? LK_ERR_IO : late ? LK_ERR_TIMEOUT : LK_ERR_UNREACHABLE;
    }
    std::lock_guard lock(m_lock);
    if (m_shut) {
        httpClose(http);
        return LK_ERR_CANCELLED;
    }
    m_http = http;
    m_watched = !tls;
    m_address = address;
    m_connect_timeout_ms = timeout_ms;
    m_uri = address.uri;
    m_resource = resource;
    m_model = address.model;
    m_printer = address.printer;
    return LK_OK;
}

int32_t IppPrinter::request(uint8_t op, std::span<const uint8_t> payload, std::vector<uint8_t>& reply, int timeout_ms)
{
    reply.clear();
    {
        std::lock_guard lock(m_lock);
        if (m_shut)
            return LK_ERR_CANCELLED;
        if (!m_http)
            return LK_ERR_IO;
        m_aborted = false;
        m_in_request = true;
    }
    m_close_after = false;
    // A kept connection the printer has closed (or that holds bytes nobody
    // asked for) is made again here, within the connect limit: libcups would
    // make it again itself, with a limit of its own of 30 s.
    if (peer_spoke()) {
        {
            std::lock_guard lock(m_lock);
            m_in_request = false;
        }
        PrinterAddress address = m_address;
        if (int32_t reopened = open(address, m_connect_timeout_ms); reopened != LK_OK)
            return reopened;
        std::lock_guard lock(m_lock);
        if (m_shut)
            return LK_ERR_CANCELLED;
        m_in_request = true;
    }
    m_deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (m_watched)
        Watchdog::instance().arm(this, m_deadline, expire);
    // libcups keeps its password callback per thread.
    cupsSetPasswordCB2(no_password, nullptr);
    int32_t result = LK_OK;
    switch (op) {
    case wire::op_status:
        result = status(reply);
        break;
    case wire::op_device_id:
        result = device_id(reply);
        break;
    case wire::op_command:
        result = command(payload);
        break;
    default:
        // No data blocks come from an IPP printer.
        break;
    }
    if (m_watched)
        Watchdog::instance().disarm(this);
    if (m_aborted)
        result = LK_ERR_CANCELLED;
    {
        std::lock_guard lock(m_lock);
        m_in_request = false;
    }
    if (result != LK_OK)
        reply.clear();
    if (result != LK_OK || m_close_after)
        close();
    return result;
}

bool IppPrinter::peer_spoke()
{
    int fd = httpGetFd(m_http);
    pollfd p { fd, POLLIN, 0 };
    return fd < 0 || (::poll(&p, 1, 0) > 0 && httpGetReady(m_http) == 0);
}

ipp_t* IppPrinter::new_request(ipp_op_t operation)
{
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

IppResponse IppPrinter::send(ipp_t* request, int32_t& result)
{
    IppResponse response(cupsDoRequest(m_http, request, m_resource.c_str()));
    if (response && ippGetStatusCode(response.get()) < IPP_STATUS_REDIRECTION_OTHER_SITE) {
        // A printer that closes after each answer gets a new connection on
        // the next call, made with this library's own connect limit.
        const char* connection = httpGetField(m_http, HTTP_FIELD_CONNECTION);
        if (connection && strcasecmp(connection, "close") == 0)
            m_close_after = true;
        result = LK_OK;
        return response;
    }
    bool late = Clock::now() >= m_deadline;
    result = m_aborted ? LK_ERR_CANCELLED : late ? LK_ERR_TIMEOUT : LK_ERR_IO;
    return {};
}

bool IppPrinter::current_job(int& job_id, std::string& host, int32_t& result)
{
    static const char* const names[] = { "job-id", "job-state", "job-originating-host-name" };
    ipp_t* request = new_request(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ippAddStrings(
        request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(names)), nullptr, names);
    IppResponse response = send(request, result);
    if (!response)
        return false;
    // Jobs are separated by their attribute groups; the first one in the
    // processing state is the current job.
    job_id = 0;
    int id = 0;
    int state = 0;
    std::string origin;
    auto finish_job = [&] {
        if (!job_id && id && state == job_processing) {
            job_id = id;
            host = origin;
        }
        id = 0;
        state = 0;
        origin.clear();
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a; a = ippNextAttribute(response.get())) {
        const char* name = ippGetName(a);
        if (!name) {
            finish_job();
            continue;
        }
        if (ippGetGroupTag(a) != IPP_TAG_JOB)
            continue;
        if (!std::strcmp(name, "job-id"))
            id = ippGetInteger(a, 0);
        else if (!std::strcmp(name, "job-state"))
            state = ippGetInteger(a, 0);
        else if (!std::strcmp(name, "job-originating-host-name"))
            origin = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
    }
    finish_job();
    return true;
}

IppResponse IppPrinter::printer_attributes(std::span<const char* const> names, int32_t& result)
{
    ipp_t* request = new_request(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddStrings(
        request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(names.size()), nullptr, names.data());
    return send(request, result);
}

int32_t IppPrinter::status(std::vector<uint8_t>& reply)
{
    int32_t result = LK_OK;
    IppResponse response = printer_attributes(ipp::status_attributes(), result);
    if (!response)
        return result;
    ipp_attribute_t* state = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM);
    bool processing = state && ippGetInteger(state, 0) == IPP_PSTATE_PROCESSING;
    std::string job_host;
    if (processing) {
        int job_id = 0;
        if (!current_job(job_id, job_host, result))
            return result;
    }
    auto conditions = ipp::conditions_from(response.get(), job_host);
    if (!conditions)
        return LK_ERR_IO;
    vlprinter::StatusReply bytes = vlprinter::build_reply(*conditions);
    reply.assign(bytes.begin(), bytes.end());
    return LK_OK;
}

int32_t IppPrinter::device_id(std::vector<uint8_t>& reply)
{
    int32_t result = LK_OK;
    IppResponse response = printer_attributes(ipp::identity_attributes(), result);
    if (!response)
        return result;
    std::string id = ipp::device_id_from(response.get(), m_model);
    reply.assign(id.begin(), id.end());
    return LK_OK;
}

int32_t IppPrinter::command(std::span<const uint8_t> bytes)
{
    // Only "continue" and "cancel" mean something to an IPP printer; the
    // other commands of the status port are taken and logged, never sent.
    for (std::span<const uint8_t> command : split_commands(bytes)) {
        bool c1 = command.size() == 4 && command[0] == 0xFF && command[1] == 0xFF && command[2] == 0xC1;
        if (!c1 || (command[3] != 0 && command[3] != 1)) {
            log(not_sent_line(command, "IPP"));
            continue;
        }
        int32_t result = LK_OK;
        ipp_t* request = nullptr;
        if (command[3] == 0) {
            request = new_request(IPP_OP_RESUME_PRINTER);
        } else {
            int job_id = 0;
            std::string host;
            if (!current_job(job_id, host, result))
                return result;
            if (job_id) {
                request = new_request(IPP_OP_CANCEL_JOB);
                ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
            }
        }
        const char* what = command[3] == 0 ? "continue" : "cancel";
        if (!request) {
            log(std::string("command FF FF C1 01: ") + what + ", no job to cancel");
            continue;
        }
        // A printer may refuse (not authorised, nothing to resume): the
        // command was delivered, so the send still succeeds.
        IppResponse response(cupsDoRequest(m_http, request, m_resource.c_str()));
        ipp_status_t status = response ? ippGetStatusCode(response.get()) : cupsLastError();
        if (!response && (m_aborted || Clock::now() >= m_deadline))
            return m_aborted ? LK_ERR_CANCELLED : LK_ERR_TIMEOUT;
        log("command FF FF C1 " + vlprinter::hex_bytes(command.subspan(3, 1)) + ": " + what + " sent, "
            + ippErrorString(status));
    }
    return LK_OK;
}

void IppPrinter::log(const std::string& line) { log_line("ipp.log", m_printer, line); }

void IppPrinter::abort()
{
    std::lock_guard lock(m_lock);
    if (!m_in_request)
        return;
    m_aborted = true;
    shut_down_socket();
}

void IppPrinter::shut()
{
    std::lock_guard lock(m_lock);
    m_shut = true;
    m_aborted = true;
    shut_down_socket();
}

void IppPrinter::expire(void* self)
{
    // The request (or the TLS handshake) sees its socket shut down, fails,
    // and reports the time limit, its deadline having passed.
    auto* printer = static_cast<IppPrinter*>(self);
    std::lock_guard lock(printer->m_lock);
    if (printer->m_connecting)
        printer->m_handshake_expired = httpGetFd(printer->m_connecting) >= 0;
    printer->shut_down_socket();
}

void IppPrinter::shut_down_socket()
{
    // The socket only: libcups' own shutdown would stop TLS under the feet
    // of the thread that is reading.
    for (http_t* http : { m_http, m_connecting }) {
        if (http && httpGetFd(http) >= 0)
            ::shutdown(httpGetFd(http), SHUT_RDWR);
    }
}

void IppPrinter::close()
{
    http_t* http;
    {
        std::lock_guard lock(m_lock);
        http = m_http;
        m_http = nullptr;
    }
    if (http)
        httpClose(http);
}

} // namespace lkapi
