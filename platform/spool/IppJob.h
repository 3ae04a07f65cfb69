// A print job sent to an IPP printer as it is written: Create-Job, then one
// Send-Document whose body is streamed (chunked), never held whole.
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
    // or refuses the job.
    bool start(const std::string& uri, const std::string& job_name, const std::string& user,
        const std::string& document_format);
    // False once the printer stopped taking the document.
    bool write(const BYTE* bytes, size_t count);
    // Ends the document and reads the printer's answer: false when it
    // refused the document or reports the job aborted or canceled.
    bool finish();
    // Drops the connection; the printer sees the document end early.
    void abandon();

    // How long a printer may take to accept the connection.
    static constexpr int connect_timeout_ms = 10000;

private:
    ipp_t* new_request(ipp_op_t operation);

    http_t* m_http = nullptr;
    std::string m_uri;
    std::string m_resource;
    std::string m_user;
    bool m_sending = false; // the Send-Document body is open
};

} // namespace vl::spool
