// The status port: request frames in, reply frames out (as the fault mode
// has them), and the wait requests held until what they wait for happens.
#include "Server.h"

#include <algorithm>

#include "ServerSupport.h"
#include "Wire.h"

namespace vlprinter {

using server_support::hex;
using server_support::now_ms;

void Server::handle_status_frames(Connection& c)
{
    update_busy();
    while (!c.close_after_write && !c.waiting && c.fd >= 0) {
        wire::RequestSplit split = wire::split_request(c.in);
        if (split.result == wire::Split::protocol_error) {
            log("status port: protocol error (operation 0x" + hex(&split.op, 1) + ", length "
                + std::to_string(split.length) + "), connection closed");
            close_connection(c);
            return;
        }
        if (split.result == wire::Split::need_more)
            break;
        // The payload points into c.in, so it is copied before the frame is taken off.
        std::vector<uint8_t> request(split.payload.begin(), split.payload.end());
        c.in.erase(c.in.begin(), c.in.begin() + split.taken);
        if (m_fault == Fault::stall)
            continue;

        std::vector<uint8_t> payload;
        switch (split.op) {
        case wire::op_status:
            ++m_status_requests;
            payload = status_payload();
            break;
        case wire::op_command:
            ++m_commands;
            for (const std::string& line : m_state.apply_command(request))
                log(line);
            break;
        case wire::op_receive:
            payload = m_state.take_data();
            break;
        case wire::op_device_id:
            payload.assign(m_state.device_id().begin(), m_state.device_id().end());
            break;
        case wire::op_wait: {
            // Answered by answer_waits, at the latest when the time is up.
            // split_request lets no wait through that is too short to parse.
            std::optional<wire::WaitRequest> wait = wire::parse_wait(request);
            ++m_waits;
            c.waiting = true;
            c.wait_flags = wait->flags;
            c.wait_until_ms = now_ms() + std::min<int64_t>(wait->wait_ms, max_wait_ms);
            c.wait_seen.assign(wait->seen.begin(), wait->seen.end());
            continue;
        }
        }
        queue_reply(c, split.op, payload);
    }
    if (!c.out.empty() && c.fd >= 0)
        write_to(c);
}

void Server::queue_reply(Connection& c, uint8_t op, std::vector<uint8_t>& payload)
{
    switch (m_fault) {
    case Fault::close_mid_reply: {
        std::vector<uint8_t> frame;
        wire::append_frame(frame, op, payload.data(), payload.size());
        c.out.insert(c.out.end(), frame.begin(), frame.begin() + std::max<size_t>(1, frame.size() / 2));
        c.close_after_write = true;
        break;
    }
    case Fault::garbage: {
        static const char pattern[] = "\xA5\x5A GARBAGE ";
        size_t size = std::max<size_t>(8, wire::header_size + payload.size());
        for (size_t i = 0; i < size; ++i)
            c.out.push_back(uint8_t(pattern[i % (sizeof pattern - 1)]));
        break;
    }
    case Fault::short_reply:
        if ((op == wire::op_status || op == wire::op_wait) && !payload.empty())
            payload.resize(std::min(payload.size(), m_short_length));
        wire::append_frame(c.out, op, payload.data(), payload.size());
        break;
    default:
        wire::append_frame(c.out, op, payload.data(), payload.size());
        break;
    }
}

std::vector<uint8_t> Server::status_payload() const
{
    if (m_state.no_status())
        return {};
    StatusReply bytes = m_state.status_reply();
    return { bytes.begin(), bytes.end() };
}

void Server::answer_waits()
{
    // A stalled printer holds what it was asked.
    if (m_fault == Fault::stall)
        return;
    // Requests served behind an answered wait may change the status again,
    // so the waits are looked at until none is answered.
    for (bool answered = true; answered;) {
        answered = false;
        const int64_t now = now_ms();
        for (auto& c : m_connections) {
            if (c->fd < 0 || !c->waiting)
                continue;
            std::vector<uint8_t> status = status_payload();
            if (now < c->wait_until_ms && (!(c->wait_flags & wire::wait_status) || status == c->wait_seen)
                && !((c->wait_flags & wire::wait_data) && m_state.has_data()))
                continue;
            c->waiting = false;
            c->wait_seen.clear();
            queue_reply(*c, wire::op_wait, status);
            handle_status_frames(*c);
            answered = true;
        }
    }
}

} // namespace vlprinter
