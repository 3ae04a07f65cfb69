// One simulated printer: on loopback TCP the status port (status replies,
// printer commands, the data channel and the device identification) and the
// raw print port; the control interface on a Unix socket that only the
// printer's own user can drive. One poll loop serves them all.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "JobCheck.h"
#include "PortsFile.h"
#include "PrinterState.h"

namespace vlprinter {

struct ServerOptions {
    std::string name;
    uint16_t status_port = 0; // 0 = a free port
    uint16_t raw_port = 0;
    // The path of the control socket; empty: <root>/run/printers/<name>/control.sock.
    std::string control;
    // Optional file of "key value" lines applied at start and written back at stop.
    std::string state_file;
};

// Ways of misbehaving on the status port, for fault tests.
enum class Fault {
    none,
    stall, // read requests, never answer
    close_mid_reply, // send half a reply, then close the connection
    garbage, // answer with bytes that are no frame
    short_reply, // answer a status request with only the first N bytes of the reply
};

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the three listeners and writes the ports file. False with a
    // message when something cannot be set up.
    bool start(std::string& error);
    // Serves until stop is asked (control "stop", request_stop or a signal
    // routed through request_stop), then closes everything and removes the
    // ports file.
    void run();
    // Safe from any thread and from a signal handler.
    void request_stop();

    const PortsInfo& ports() const { return m_ports; }

    // Obeys one line of the control interface ("set KEY VALUE", "fault
    // MODE [N]", "status [--json]", ...) and returns the reply to send.
    std::string control(const std::string& line);

    // Connections served at once; further ones are accepted and closed.
    static constexpr size_t max_connections = 64;
    // Largest job the raw port stores; a larger one is read to its end and rejected.
    static constexpr uint64_t max_job_size = 256ull << 20;
    // A raw connection that sends nothing for this long is dropped and its job rejected.
    static constexpr int raw_idle_ms = 30000;
    // A control connection that says nothing for this long is closed.
    static constexpr int control_idle_ms = 10000;
    // Longest a wait request is held, whatever it asks for.
    static constexpr int max_wait_ms = 60000;

private:
    int poll_timeout_ms() const;

    enum class Kind { status_listener, raw_listener, control_listener, status, raw, control };
    struct Connection {
        int fd = -1;
        Kind kind = Kind::status;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
        bool close_after_write = false;
        bool peer_done = false;
        // Raw jobs.
        JobCheck job;
        int job_file = -1;
        std::string job_path;
        bool job_too_big = false;
        int64_t last_activity_ms = 0;
        // A wait request held until what it waits for happens.
        bool waiting = false;
        uint8_t wait_flags = 0;
        int64_t wait_until_ms = 0;
        std::vector<uint8_t> wait_seen;
    };

    void accept_on(Connection& listener);
    void read_from(Connection& c);
    void write_to(Connection& c);
    void close_connection(Connection& c);
    void handle_status_frames(Connection& c);
    // Queues a reply frame as the status port's fault mode has it.
    void queue_reply(Connection& c, uint8_t op, std::vector<uint8_t>& payload);
    std::vector<uint8_t> status_payload() const;
    // Answers the wait requests whose status changed, whose data arrived or
    // whose time is up.
    void answer_waits();
    void handle_control_line(Connection& c, const std::string& line);
    void feed_job(Connection& c, const uint8_t* data, size_t length);
    void finish_job(Connection& c, const char* why_cut_short);
    void update_busy();
    void log(const std::string& line);
    std::string status_text(bool json) const;
    void load_state();
    void save_state() const;
    void remove_control_socket();

    ServerOptions m_options;
    PortsInfo m_ports;
    PrinterState m_state;
    std::vector<std::unique_ptr<Connection>> m_connections;
    int m_wake[2] = { -1, -1 };
    bool m_stop = false;
    Fault m_fault = Fault::none;
    size_t m_short_length = 0;
    std::deque<std::string> m_log;
    std::string m_log_path;
    std::string m_control_socket_path;
    uint64_t m_jobs_accepted = 0;
    uint64_t m_jobs_rejected = 0;
    uint64_t m_last_job_size = 0;
    uint64_t m_commands = 0;
    uint64_t m_status_requests = 0;
    uint64_t m_waits = 0;
    uint64_t m_job_serial = 0;
    int64_t m_printing_until_ms = 0; // busy printing the last accepted job until then
};

} // namespace vlprinter
