// The IPP route: one HTTP connection to a network printer that answers the
// status-port operations (status reply, device ID, commands) with IPP
// requests, every wait bounded like the simulator's connection.
#pragma once

#include <cups/cups.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Directory.h"
#include "Route.h"
#include "vl/owned.h"

namespace lkapi {

namespace owned_traits {
    // An IPP message libcups made (a response): ippDelete.
    struct Ipp {
        using Value = ipp_t*;
        static constexpr ipp_t* kNone = nullptr;
        static bool is_none(ipp_t* ipp) { return ipp == nullptr; }
        static void free(ipp_t* ipp) { ippDelete(ipp); }
    };
} // namespace owned_traits

using IppResponse = vl::Owned<owned_traits::Ipp>;

class IppPrinter final : public Route {
public:
    IppPrinter() = default;
    ~IppPrinter() override { close(); }
    IppPrinter(const IppPrinter&) = delete;
    IppPrinter& operator=(const IppPrinter&) = delete;

    bool is_open() override;
    // LK_OK, or LK_ERR_UNREACHABLE (nothing answers, or the URI is unusable),
    // LK_ERR_TIMEOUT (no connection within the connect limit), LK_ERR_IO (the
    // TLS handshake failed or did not finish within the limit),
    // LK_ERR_CANCELLED (shut).
    int32_t open(const PrinterAddress& address, int timeout_ms) override;
    // One status-port operation answered over IPP (see README.md): LK_OK with
    // the reply, or LK_ERR_IO (HTTP or IPP error, a response that cannot be
    // read or says nothing of the printer's state), LK_ERR_TIMEOUT,
    // LK_ERR_CANCELLED; after an error the connection is closed.
    int32_t request(uint8_t op, std::span<const uint8_t> payload, std::vector<uint8_t>& reply,
        int timeout_ms) override;
    void abort() override;
    void shut() override;
    void close() override;

private:
    using Clock = std::chrono::steady_clock;

    int32_t status(std::vector<uint8_t>& reply);
    int32_t device_id(std::vector<uint8_t>& reply);
    int32_t command(std::span<const uint8_t> bytes);
    // Sends a request (freed here) and returns the response, or none with
    // `result` set.
    IppResponse send(ipp_t* request, int32_t& result);
    ipp_t* new_request(ipp_op_t operation);
    IppResponse printer_attributes(std::span<const char* const> names, int32_t& result);
    // The job-id and job-originating-host-name of the job being processed.
    bool current_job(int& job_id, std::string& host, int32_t& result);
    void log(const std::string& line);
    static int keep_waiting(http_t* http, void* self);
    // The watchdog's call when a TLS handshake, or a request of a plain
    // connection, outlives its deadline.
    static void expire(void* self);
    void shut_down_socket(); // with m_lock held
    // Whether the printer closed the kept connection or sent something unasked.
    bool peer_spoke();

    std::mutex m_lock; // guards m_http and m_connecting against abort(), shut() and the watchdog
    http_t* m_http = nullptr;
    // A TLS connection being made (open() owns it), and whether the
    // watchdog ended its handshake.
    http_t* m_connecting = nullptr;
    bool m_handshake_expired = false;
    bool m_in_request = false;
    bool m_shut = false;
    bool m_close_after = false; // the printer said it closes the connection
    bool m_watched = false; // requests bounded by the watchdog (plain HTTP), else by libcups (TLS)
    std::atomic<bool> m_aborted { false };
    Clock::time_point m_deadline;
    PrinterAddress m_address;
    int m_connect_timeout_ms = 0;
    std::string m_printer;
    std::string m_uri;
    std::string m_resource;
    std::string m_model;
};

} // namespace lkapi
