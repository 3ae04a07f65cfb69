// One open printer handle: its printer's registration, its test hooks and
// its current job (the job file and, for a RAW port, the connection).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "IppJob.h"
#include "PrinterKeys.h"
#include "vl/core.h"

namespace vl::spool {

// The test hooks of the design, read from the environment once, when the
// handle is opened, so that the write path does not parse text per call.
struct WriteHooks {
    int log_fd = -1;                   // VALTO_SPOOL_LOG, opened for appending
    std::optional<uint64_t> fail_after; // VALTO_SPOOL_FAIL_AFTER
    std::optional<uint64_t> chunk;      // VALTO_SPOOL_CHUNK
    std::optional<uint64_t> raw_timeout_ms; // VALTO_SPOOL_RAW_TIMEOUT

    static WriteHooks from_environment();
};

// Where a port sends a job's bytes besides the job file.
struct PortTarget {
    // Malformed: a RAW: port without a host or a port number. Ipp: an
    // ipp:// or ipps:// URI, jobs sent with Create-Job and Send-Document.
    enum class Kind { File, Raw, Ipp, Discard, Malformed } kind = Kind::File;
    std::string host;
    std::string service;
    std::string uri;

    static PortTarget parse(std::string_view port);
};

class PrinterObject final : public KernelObject {
public:
    // How long a RAW port's printer may take to accept the connection (as
    // long as an IPP printer may), and to take any byte of a write before
    // the job fails: a printer that stopped reading, not a slow one.
    static constexpr int raw_connect_timeout_ms = 10000;
    static constexpr int raw_stall_timeout_ms = 300000;

    PrinterObject(PrinterConfig config, WriteHooks hooks);
    ~PrinterObject() override;

    const PrinterConfig& config() const { return m_config; }

    // The job number, or 0 with the thread's last error set. `name` is the
    // document name (CP932), passed on to a printer that takes one.
    DWORD start_job(std::string_view name = {});
    // False with ERROR_WRITE_FAULT when the port's printer refused or
    // aborted the job.
    bool end_job();
    bool has_job() const { return m_job_id != 0; }
    BOOL write(const void* buffer, DWORD count, LPDWORD written, SpoolCall call);
    std::string job_path();
    // Why the last job on this handle could not start or was refused, in
    // words (UTF-8); empty while nothing failed.
    const std::string& job_error() const { return m_job_error; }

    std::mutex& lock() { return m_lock; }
    unsigned pages = 0;

private:
    void log_call(SpoolCall call, DWORD count);
    bool send_to_port(const BYTE* bytes, size_t count);
    // Says why the RAW port failed, closes its connection and fails the job.
    void fail_raw_port(const std::string& why);
    int raw_timeout_ms(int limit) const;
    void close_job();

    PrinterConfig m_config;
    WriteHooks m_hooks;
    PortTarget m_port;
    std::mutex m_lock;
    DWORD m_job_id = 0;
    int m_job_fd = -1;
    int m_socket = -1;
    bool m_port_failed = false; // the RAW port failed a write: the job is lost
    std::unique_ptr<IppJob> m_ipp_job;
    std::string m_job_path;
    std::string m_job_error;
    uint64_t m_accepted = 0; // bytes this handle has accepted, for VALTO_SPOOL_FAIL_AFTER
};

// The printer object behind a handle; null with ERROR_INVALID_HANDLE set
// when the handle is not an open printer handle.
inline std::shared_ptr<PrinterObject> printer_from(HANDLE handle)
{
    auto printer = handle_get<PrinterObject>(handle);
    if (!printer)
        SetLastError(ERROR_INVALID_HANDLE);
    return printer;
}

} // namespace vl::spool
