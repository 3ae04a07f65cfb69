// Jobs to ipp:// and ipps:// ports, through libcups.
#include "IppJob.h"

#include <cstring>

namespace vl::spool {

namespace {

    // Sends a print job to an IPP printer while the caller is still producing it. start creates
    // the job and leaves the document's request body open, write adds bytes to it, and finish
    // closes it and reads the answer. m_sending says whether that body is open, and an m_job_id
    // above 0 marks a job the printer knows but has not been given in full. Failures after
    // Create-Job is sent set m_error first and then call abandon, which closes the connection and
    // lets clean_up_on_printer add the job's fate to that text.
    const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

    // 0 stands for no state given; real IPP job states start at 3.
    int job_state(ipp_t* response)
    {
        ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
        return state ? ippGetInteger(state, 0) : 0;
    }

    // An answer without a job-state counts as not failed.
    bool job_failed(ipp_t* response)
    {
        int value = job_state(response);
        return value == IPP_JSTATE_ABORTED || value == IPP_JSTATE_CANCELED;
    }

    // Every value of a keyword or text attribute, joined by ", ".
    std::string values_of(ipp_t* response, const char* name)
    {
        // A null response gives an empty string. Null and empty values are skipped, so "a", "",
        // "b" becomes "a, b".
        std::string out;
        ipp_attribute_t* attribute = response ? ippFindAttribute(response, name, IPP_TAG_ZERO) : nullptr;
        for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
            const char* value = ippGetString(attribute, i, nullptr);
            if (value && *value)
                out += (out.empty() ? "" : ", ") + std::string(value);
        }
        return out;
    }

} // namespace

// Needs m_uri and m_user to be set. The caller owns the result until cupsDoRequest, which frees
// it; cupsSendRequest does not.
ipp_t* IppJob::new_request(ipp_op_t operation)
{
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, m_user.c_str());
    return request;
}

bool IppJob::connect(http_t*& http, int timeout_ms)
{
    // Returning null from the callback makes libcups give up on a password instead of asking for
    // one on the terminal.
    cupsSetPasswordCB2(no_password, nullptr);
    // An ipps port insists on encryption from the start, while an ipp port turns it on only if the
    // printer asks.
    http = httpConnect2(m_host.c_str(), m_port, nullptr, AF_UNSPEC,
        m_tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED, 1, timeout_ms, nullptr);
    if (http)
        httpSetTimeout(http, answer_timeout_s, nullptr, nullptr); // no callback: a silent printer fails the request
    return http != nullptr;
}

// Only builds the text, for example "the printer at URI refused the job: Queue full
// (server-error-busy)". It reads from response, so it must run before ippDelete; with a null
// response the last libcups error is used.
void IppJob::refused(const std::string& what, ipp_t* response)
{
    std::string message = response ? values_of(response, "status-message") : std::string();
    if (message.empty())
        message = cupsLastErrorString() ? cupsLastErrorString() : "";
    std::string code = ippErrorString(response ? ippGetStatusCode(response) : cupsLastError());
    m_error = "the printer at " + m_uri + " " + what;
    // A message that only repeats the code is left out.
    if (!message.empty() && message != code)
        m_error += ": " + message;
    m_error += " (" + code + ")";
}

bool IppJob::start(
    const std::string& uri, const std::string& job_name, const std::string& user, const std::string& document_format)
{
    // Comes before the members are overwritten, because an unfinished earlier job must be
    // cancelled at its old address. That may write to m_error, so the text is cleared afterwards.
    abandon();
    m_error.clear();
    m_job_id = 0;
    char scheme[32], userinfo[256], host[256], resource[1024];
    int port = 0;
    // Values below HTTP_URI_STATUS_OK are errors; those above it are mere warnings and are
    // accepted.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, userinfo, sizeof userinfo, host,
            sizeof host, &port, resource, sizeof resource)
        < HTTP_URI_STATUS_OK) {
        m_error = "the port " + uri + " is no printer's address (ipp://HOST[:PORT]/PATH or ipps://...)";
        return false;
    }
    m_uri = uri;
    m_host = host;
    m_port = port;
    m_tls = std::strcmp(scheme, "ipps") == 0;
    m_resource = resource;
    m_user = user.empty() ? cupsUser() : user;
    if (!connect(m_http, connect_timeout_ms)) {
        m_error = "the printer at " + uri + " does not answer: is it switched on and connected? ("
            + std::string(cupsLastErrorString() ? cupsLastErrorString() : "no connection") + ")";
        return false;
    }

    ipp_t* create = new_request(IPP_OP_CREATE_JOB);
    if (!job_name.empty())
        ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job_name.c_str());
    // Frees create, whatever the outcome.
    ipp_t* response = cupsDoRequest(m_http, create, m_resource.c_str());
    ipp_attribute_t* id = response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
    m_job_id = id ? ippGetInteger(id, 0) : 0;
    // Success codes run up to IPP_STATUS_OK_EVENTS_COMPLETE. The id is required as well, since
    // Send-Document has to name the job.
    bool created = response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE && m_job_id > 0;
    if (!created)
        refused("refused the job", response);
    ippDelete(response);
    if (!created) {
        // If the printer gave an id along with an error status, this also tries to cancel that
        // job.
        abandon();
        return false;
    }

    ipp_t* send = new_request(IPP_OP_SEND_DOCUMENT);
    ippAddInteger(send, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", m_job_id);
    ippAddString(send, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
        document_format.empty() ? "application/octet-stream" : document_format.c_str());
    // The job has just this one document, so the printer need not wait for another.
    ippAddBoolean(send, IPP_TAG_OPERATION, "last-document", 1);
    // The length is unknown, so the body goes out chunked. HTTP_STATUS_CONTINUE means the printer
    // is ready for it.
    http_status_t status = cupsSendRequest(m_http, send, m_resource.c_str(), CUPS_LENGTH_VARIABLE);
    ippDelete(send);
    if (status != HTTP_STATUS_CONTINUE) {
        refused("did not take the job's document", nullptr);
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
    // After a failure abandon clears m_sending, so later writes return false at once and leave the
    // error text alone.
    if (cupsWriteRequestData(m_http, reinterpret_cast<const char*>(bytes), count) != HTTP_STATUS_CONTINUE) {
        refused("stopped taking the job's document", nullptr);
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
    // Ends the chunked body and waits for the printer's answer.
    ipp_t* response = cupsGetResponse(m_http, m_resource.c_str());
    bool refused_document = !response || ippGetStatusCode(response) > IPP_STATUS_OK_EVENTS_COMPLETE;
    // The printer can accept the document and still report the job as ended, so the state is
    // checked too.
    bool aborted = !refused_document && job_failed(response);
    if (refused_document)
        refused("refused the job's document", response);
    else if (aborted)
        m_error = "the printer at " + m_uri + " "
            + (job_state(response) == IPP_JSTATE_ABORTED ? "aborted the job" : "cancelled the job");
    ippDelete(response);
    if (!refused_document && !aborted) {
        // Must come before abandon, which would otherwise cancel the job just delivered.
        m_job_id = 0; // delivered: the job is the printer's now
        abandon();
        return true;
    }
    abandon();
    return false;
}

void IppJob::clean_up_on_printer()
{
    // abandon has already closed the job's own connection, so the questions go over a new one.
    http_t* http = nullptr;
    if (!connect(http, connect_timeout_ms)) {
        m_error += "; job " + std::to_string(m_job_id) + " may still wait on the printer (it does not answer now)";
        return;
    }
    ipp_t* ask = new_request(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddInteger(ask, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", m_job_id);
    static const char* const wanted[] = { "job-state", "job-state-reasons", "job-state-message" };
    ippAddStrings(ask, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    ipp_t* job = cupsDoRequest(http, ask, m_resource.c_str());
    // Without an answer the state is 0, which is below IPP_JSTATE_CANCELED, so the cancel is still
    // tried.
    const int state = job ? job_state(job) : 0;
    const std::string reasons = values_of(job, "job-state-reasons");
    const std::string message = values_of(job, "job-state-message");
    ippDelete(job);
    std::string state_words;
    if (!reasons.empty() && reasons != "none")
        state_words = "job-state-reasons: " + reasons;
    // refused may already have quoted the same message, so it is not added twice.
    if (!message.empty() && m_error.find(message) == std::string::npos)
        state_words += (state_words.empty() ? "" : ", ") + std::string("job-state-message: \"") + message + "\"";
    if (!state_words.empty())
        m_error += " (" + state_words + ")";
    // A job that ended on the printer (completed, cancelled, aborted) is
    // gone from its queue already; any other is cancelled.
    if (state < IPP_JSTATE_CANCELED) {
        ipp_t* cancel = new_request(IPP_OP_CANCEL_JOB);
        ippAddInteger(cancel, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", m_job_id);
        ipp_t* answer = cupsDoRequest(http, cancel, m_resource.c_str());
        if (answer && ippGetStatusCode(answer) <= IPP_STATUS_OK_EVENTS_COMPLETE)
            m_error += "; job " + std::to_string(m_job_id) + " was cancelled on the printer";
        else
            m_error += "; job " + std::to_string(m_job_id) + " could not be cancelled on the printer ("
                + ippErrorString(answer ? ippGetStatusCode(answer) : cupsLastError()) + ")";
        ippDelete(answer);
    } else {
        m_error += "; the printer has ended job " + std::to_string(m_job_id);
    }
    httpClose(http);
}

// Can be called at any time and repeatedly: with no connection and no job it does nothing more
// than clear m_sending.
void IppJob::abandon()
{
    m_sending = false;
    if (m_http)
        httpClose(m_http);
    m_http = nullptr;
    // A job created and not delivered is not left waiting on the printer.
    if (m_job_id > 0) {
        // Applies when no failure came before, as when the object is destroyed in the middle of a
        // document.
        if (m_error.empty())
            m_error = "the job to " + m_uri + " was not finished";
        clean_up_on_printer();
        // Keeps a second call, such as the one from the destructor, from cancelling again.
        m_job_id = 0;
    }
}

} // namespace vl::spool
