// Jobs to ipp:// and ipps:// ports, through libcups.
#include "IppJob.h"

#include <cstring>

namespace vl::spool {

namespace {

    // Returning null gives CUPS no password, so a printer that asks for one fails the request
    // instead of waiting for input.
    const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

    bool job_failed(ipp_t* response)
    {
        // A response without "job-state" counts as not failed: the value falls back to 0, which is
        // neither state tested below.
        ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
        int value = state ? ippGetInteger(state, 0) : 0;
        return value == IPP_JSTATE_ABORTED || value == IPP_JSTATE_CANCELED;
    }

} // namespace

// Reads m_uri and m_user, so start() must set both before its first call. The caller owns the
// returned request.
ipp_t* IppJob::new_request(ipp_op_t operation)
{
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, m_user.c_str());
    return request;
}

bool IppJob::start(
    const std::string& uri, const std::string& job_name, const std::string& user, const std::string& document_format)
{
    // Ends any job still open on this object, so that m_http can be overwritten below without
    // leaking a connection.
    abandon();
    char scheme[32], userinfo[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, userinfo, sizeof userinfo, host,
            sizeof host, &port, resource, sizeof resource)
        < HTTP_URI_STATUS_OK)
        return false;
    bool tls = std::strcmp(scheme, "ipps") == 0;
    cupsSetPasswordCB2(no_password, nullptr);
    m_http = httpConnect2(host, port, nullptr, AF_UNSPEC, tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED,
        1, connect_timeout_ms, nullptr);
    if (!m_http)
        return false;
    m_uri = uri;
    m_resource = resource;
    m_user = user.empty() ? cupsUser() : user;

    ipp_t* create = new_request(IPP_OP_CREATE_JOB);
    if (!job_name.empty())
        ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job_name.c_str());
    // cupsDoRequest frees the request it is given, so only the response is deleted here.
    // cupsSendRequest below does not, hence the ippDelete(send) there.
    ipp_t* response = cupsDoRequest(m_http, create, m_resource.c_str());
    ipp_attribute_t* id = response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
    int job_id = id ? ippGetInteger(id, 0) : 0;
    // Success statuses run up to this constant, so an answer that merely ignored some attributes
    // still passes. Without a positive job id there is nothing to attach the document to.
    bool created = response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE && job_id > 0;
    ippDelete(response);
    if (!created) {
        abandon();
        return false;
    }

    ipp_t* send = new_request(IPP_OP_SEND_DOCUMENT);
    ippAddInteger(send, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    ippAddString(send, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
        document_format.empty() ? "application/octet-stream" : document_format.c_str());
    ippAddBoolean(send, IPP_TAG_OPERATION, "last-document", 1);
    // The document's length is not known yet, so the body goes out chunked. HTTP_STATUS_CONTINUE
    // means that the printer is ready for the data write() will send.
    http_status_t status = cupsSendRequest(m_http, send, m_resource.c_str(), CUPS_LENGTH_VARIABLE);
    ippDelete(send);
    if (status != HTTP_STATUS_CONTINUE) {
        abandon();
        return false;
    }
    m_sending = true;
    return true;
}

bool IppJob::write(const BYTE* bytes, size_t count)
{
    if (!m_sending)
        return false;
    // Dropping the connection also clears m_sending, so a later finish() returns false and the
    // failure is still reported when the job ends.
    if (cupsWriteRequestData(m_http, reinterpret_cast<const char*>(bytes), count) != HTTP_STATUS_CONTINUE) {
        abandon();
        return false;
    }
    return true;
}

bool IppJob::finish()
{
    if (!m_sending)
        return false;
    m_sending = false;
    // Fetching the response also closes the chunked body, which is how the printer learns that the
    // document is complete.
    ipp_t* response = cupsGetResponse(m_http, m_resource.c_str());
    bool accepted = response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE && !job_failed(response);
    ippDelete(response);
    abandon();
    return accepted;
}

void IppJob::abandon()
{
    m_sending = false;
    if (m_http)
        httpClose(m_http);
    m_http = nullptr;
}

} // namespace vl::spool
