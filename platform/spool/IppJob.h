// A print job sent to an IPP printer as it is written: Create-Job, then one
// Send-Document whose body is streamed (chunked), never held whole. A job the
// printer refuses or aborts is cancelled on the printer (Cancel-Job), so that
// nothing of it is left waiting there.
#pragma once

#include <cups/cups.h>

#include <string>

#include "vl/types.h"

namespace vl::spool {

class IppJob {
public:
    IppJob() = default;
    ~IppJob() { abandon(); }
    IppJob(const IppJob&) = delete;
    IppJob& operator=(const IppJob&) = delete;

    // Connects and creates the job. False when the printer cannot be reached
    // or refuses the job; error() says why.
    bool start(const std::string& uri, const std::string& job_name, const std::string& user,
        const std::string& document_format);
    // False once the printer stopped taking the document.
    bool write(const BYTE* bytes, size_t count);
    // Ends the document and reads the printer's answer: false when it
    // refused the document or reports the job aborted or canceled; error()
    // then carries the printer's message and the job's state reasons.
    bool finish();
    // Drops the connection; a job that was created and not finished is
    // cancelled on the printer.
    void abandon();

    // Why the last start, write or finish failed, in words (UTF-8); empty
    // while nothing failed.
    const std::string& error() const { return m_error; }
    // The printer's number of the job, 0 before Create-Job answered.
    int job_id() const { return m_job_id; }

    // How long a printer may take to accept the connection, and to answer a
    // request once it is connected.
    static constexpr int connect_timeout_ms = 10000;
    static constexpr double answer_timeout_s = 30.0;

private:
    ipp_t* new_request(ipp_op_t operation);
    bool connect(http_t*& http, int timeout_ms);
    // After a failure: reads the job's state and reasons into the error text
    // and, unless the job has ended on the printer already, cancels it.
    void clean_up_on_printer();
    void refused(const std::string& what, ipp_t* response);

    http_t* m_http = nullptr;
    std::string m_uri;
    std::string m_host;
    int m_port = 0;
    bool m_tls = false;
    std::string m_resource;
    std::string m_user;
    std::string m_error;
    int m_job_id = 0;
    bool m_sending = false; // the Send-Document body is open
};

} // namespace vl::spool
