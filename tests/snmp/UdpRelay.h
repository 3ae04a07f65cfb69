// For tests: a loopback UDP relay in front of an SNMP agent that passes its
// answers on as they are, or cut in half, or as bytes that are no SNMP
// message: a printer whose answers arrive damaged.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace vl::testing {

class UdpRelay {
public:
    enum class Mode { Pass, Truncate, Garbage };

    explicit UdpRelay(uint16_t agent_port)
        : m_agent_port(agent_port)
    {
        m_outside = bound_socket(0);
        m_inside = bound_socket(0);
        sockaddr_in address {};
        socklen_t length = sizeof address;
        ::getsockname(m_outside, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { relay(); });
    }
    ~UdpRelay()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_outside);
        ::close(m_inside);
    }

    uint16_t port() const { return m_port; }
    void set_mode(Mode mode) { m_mode = mode; }

private:
    static int bound_socket(uint16_t port)
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }

    // One request at a time: from the client to the agent, and the agent's
    // answer (within half a second) back, as the mode makes it.
    void relay()
    {
        unsigned char buffer[65536];
        while (!m_stop) {
            pollfd p { m_outside, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in client {};
            socklen_t length = sizeof client;
            ssize_t n = ::recvfrom(m_outside, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &length);
            if (n <= 0)
                continue;
            sockaddr_in agent {};
            agent.sin_family = AF_INET;
            agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            agent.sin_port = htons(m_agent_port);
            ::sendto(m_inside, buffer, size_t(n), 0, reinterpret_cast<sockaddr*>(&agent), sizeof agent);
            pollfd answer { m_inside, POLLIN, 0 };
            if (::poll(&answer, 1, 500) <= 0)
                continue;
            n = ::recv(m_inside, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            Mode mode = m_mode;
            if (mode == Mode::Truncate)
                n /= 2;
            if (mode == Mode::Garbage) {
                std::string junk = "this is no SNMP message";
                ::sendto(m_outside, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
                continue;
            }
            ::sendto(m_outside, buffer, size_t(n), 0, reinterpret_cast<sockaddr*>(&client), length);
        }
    }

    uint16_t m_agent_port;
    uint16_t m_port = 0;
    int m_outside = -1;
    int m_inside = -1;
    std::atomic<Mode> m_mode { Mode::Pass };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace vl::testing
