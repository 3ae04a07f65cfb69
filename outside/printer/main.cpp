// vlprinter: runs a simulated printer, or talks to a running one through its
// control interface.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "PortsFile.h"
#include "Server.h"
#include "vl/usage.h"

namespace {

using namespace vlprinter;

// A signal handler gets no context argument, so this pointer is how it finds the server. It is
// non-null only from a successful start until run() returns.
Server* g_server = nullptr;

void on_signal(int)
{
    // The handlers stay installed after serve() clears the pointer, so a late signal must find
    // null here and do nothing.
    if (g_server)
        g_server->request_stop();
}

const char kUsage[] = "usage:\n"
                      "  vlprinter serve --name NAME [--status-port P] [--raw-port P] [--control PORT|SOCKET] [--state FILE]\n"
                      "  vlprinter set NAME KEY VALUE...      e.g. set P1 paper-out 1, set P1 paper-out 2 1\n"
                      "  vlprinter service-call NAME N        (0 clears)\n"
                      "  vlprinter status NAME [--json]\n"
                      "  vlprinter fault NAME none|stall|close-mid-reply|garbage|short-reply N\n"
                      "  vlprinter drop NAME                  (closes every status-port connection)\n"
                      "  vlprinter log NAME\n"
                      "  vlprinter stop NAME\n";

int usage() { return vl::usage_error(kUsage); }

// Accepts decimal text from 0 to 65535 that is used up to its last character: "9100" passes, while
// "", "80x" and "65536" fail. On failure port keeps its old value.
bool parse_port(const char* text, uint16_t& port)
{
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (!*text || *end || value > 65535)
        return false;
    port = uint16_t(value);
    return true;
}

int serve(int argc, char** argv)
{
    ServerOptions options;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // Options come in pairs, so a name in last place has no value and ends in the usage text
        // before argv is read past its end.
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        if (arg == "--name")
            options.name = value;
        else if (arg == "--status-port" && parse_port(value, options.status_port))
            continue;
        else if (arg == "--raw-port" && parse_port(value, options.raw_port))
            continue;
        else if (arg == "--control")
            options.control = value;
        else if (arg == "--state")
            options.state_file = value;
        else
            return usage();
    }
    if (options.name.empty())
        return usage();
    Server server(options);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "vlprinter: %s\n", error.c_str());
        return 1;
    }
    // Set before the handlers are installed, so the first signal they catch already reaches the
    // server.
    g_server = &server;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    server.run();
    // The server is a local object; the pointer must be cleared before it is destroyed on return.
    g_server = nullptr;
    return 0;
}

// Connects to the control interface named in the ports file; -1 on failure.
int connect_control(const PortsInfo& info)
{
    int fd = -1;
    // A slash decides the kind: "9101" is a loopback TCP port, "/tmp/p1.sock" a Unix socket path.
    // Text without a slash must therefore parse as a port.
    bool tcp = !info.control.empty() && info.control.find('/') == std::string::npos;
    if (tcp) {
        uint16_t port = 0;
        if (!parse_port(info.control.c_str(), port))
            return -1;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
    } else {
        sockaddr_un address {};
        // The copy below includes the terminating zero, so a path exactly as long as sun_path is
        // already too long.
        if (info.control.size() >= sizeof address.sun_path)
            return -1;
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, info.control.c_str(), info.control.size() + 1);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Sends one control line and prints the answer. 0 when the printer said ok.
int control(const std::string& name, const std::string& line)
{
    auto info = read_ports_file(name);
    if (!info) {
        std::fprintf(stderr, "vlprinter: no running printer named '%s' (%s)\n", name.c_str(),
            ports_file_path(name).c_str());
        return 1;
    }
    int fd = connect_control(*info);
    if (fd < 0) {
        std::fprintf(stderr, "vlprinter: printer '%s' does not answer on its control interface\n", name.c_str());
        return 1;
    }
    std::string request = line + "\n";
    // The client does not ignore SIGPIPE as serve() does, so MSG_NOSIGNAL turns a vanished printer
    // into an error that can be reported.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        ::close(fd);
        std::fprintf(stderr, "vlprinter: cannot send to printer '%s'\n", name.c_str());
        return 1;
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    // One deadline covers the whole reply: if blocks have been arriving for 4 seconds, the next
    // poll waits at most 6.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p { fd, POLLIN, 0 };
        // The time left is tested first because poll takes a negative timeout as waiting forever.
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) {
            ::close(fd);
            std::fprintf(stderr, "vlprinter: printer '%s' did not answer in time\n", name.c_str());
            return 1;
        }
        char buffer[4096];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        reply.append(buffer, size_t(got));
        // Bounds memory at 1 MiB plus at most one buffer; what has arrived by then is still
        // printed.
        if (reply.size() > (1u << 20))
            break;
    }
    ::close(fd);
    // An empty reply counts as failure too, so a connection closed without an answer gives exit
    // status 1.
    bool failed = reply.rfind("error:", 0) == 0 || reply.empty();
    std::fputs(reply.c_str(), failed ? stderr : stdout);
    // Signal 0 only tests whether the process exists. The wait lasts about 5 seconds at most (100
    // times 50 ms), and running out does not change the exit status.
    if (line == "stop" && !failed) {
        // Wait (bounded) until the printer has gone, so a caller can start
        // another one of the same name at once.
        for (int i = 0; i < 100 && ::kill(pid_t(info->pid), 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage(kUsage);
    if (argc < 2)
        return usage();
    std::string verb = argv[1];
    if (verb == "serve")
        return serve(argc, argv);
    if (argc < 3)
        return usage();
    std::string name = argv[2];
    std::string rest;
    // Joins the remaining arguments with single spaces: "set NAME P1 paper-out 1" gives "P1
    // paper-out 1", and control() receives "set P1 paper-out 1".
    for (int i = 3; i < argc; ++i)
        rest += std::string(rest.empty() ? "" : " ") + argv[i];
    if (verb == "set" && argc >= 5)
        return control(name, "set " + rest);
    if (verb == "service-call" && argc == 4)
        return control(name, "service-call " + rest);
    if (verb == "status" && argc <= 4)
        return control(name, rest.empty() ? "status" : "status " + rest);
    if (verb == "fault" && argc >= 4)
        return control(name, "fault " + rest);
    // These verbs are sent bare, which control() relies on when it compares the line with "stop".
    if ((verb == "stop" || verb == "log" || verb == "ping" || verb == "drop") && argc == 3)
        return control(name, verb);
    return usage();
}
