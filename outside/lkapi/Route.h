// A way of reaching a printer: what every route (the simulator's status-port
// frames, IPP, SNMP) must do for the library's calls, and the time limits it
// must keep. README.md ("Routes") says the same for someone adding one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace lkapi {

struct PrinterAddress;

// The library's limits: setting up a connection, and one whole
// request/reply exchange. Every wait of every route is bounded by them.
constexpr int connect_timeout_ms = 1000;
constexpr int request_timeout_ms = 1500;

class WaitingRoute;

// One connection to one printer. Its owner calls open, request and close
// from one thread at a time; abort and shut may come from any other thread
// meanwhile. Results are the library's (lkapi.h).
class Route {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~Route() = default;

    // Connects (or, without connections, checks that the printer answers)
    // within timeout_ms. LK_OK; LK_ERR_UNREACHABLE (nothing answers, or the
    // address is unusable), LK_ERR_TIMEOUT (no connection in time), LK_ERR_IO
    // (the printer answered in a way that cannot go on), LK_ERR_CANCELLED
    // (shut before or meanwhile).
    virtual int32_t open(const PrinterAddress& address, int timeout_ms) = 0;
    virtual bool is_open() = 0;
    // One operation of the status port (vlprinter::wire::op_status,
    // op_device_id, op_command, op_receive) answered within timeout_ms:
    // LK_OK with the reply as the simulator's frames carry it (a 102-byte
    // status reply or none, the device ID text, nothing for a command, a
    // data block or nothing), or LK_ERR_IO, LK_ERR_TIMEOUT, LK_ERR_CANCELLED.
    // After a failure the route is closed.
    virtual int32_t request(uint8_t op, std::span<const uint8_t> payload, std::vector<uint8_t>& reply, int timeout_ms)
        = 0;
    // Makes a request in progress fail at once with LK_ERR_CANCELLED;
    // without one it does nothing.
    virtual void abort() = 0;
    // Closes for good: a request in progress fails at once, and every later
    // open or request fails with LK_ERR_CANCELLED without touching the network.
    virtual void shut() = 0;
    virtual void close() = 0;

    // The route as one whose printer can hold a question (op_wait) until its
    // status changes, or null: then the notifier asks it at its own pace.
    virtual WaitingRoute* waiting() { return nullptr; }
};

// A route whose printer holds questions: a request in two halves, so that
// one thread can have questions out on several printers and wait for their
// answers together. Every start() is followed by one finish().
class WaitingRoute : public Route {
public:
    // Sends the question; its answer may come up to timeout_ms later.
    virtual void start(uint8_t op, std::span<const uint8_t> payload, int timeout_ms) = 0;
    // Reads the answer of the question started, as request() answers.
    virtual int32_t finish(std::vector<uint8_t>& reply) = 0;
    // The socket the answer arrives on; -1 when finish() answers at once.
    virtual int started_fd() const = 0;
    virtual Clock::time_point started_deadline() const = 0;

    WaitingRoute* waiting() override { return this; }
};

// A kind of route: the URI scheme that selects it (empty for the
// simulator's, which a key without a Uri selects) and how to make one.
struct RouteKind {
    std::string_view scheme;
    std::unique_ptr<Route> (*make)();
};

} // namespace lkapi
