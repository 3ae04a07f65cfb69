// vlprinter: runs a simulated printer, or talks to a running one through its
// control interface.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ControlSocket.h"
#include "PortsFile.h"
#include "Server.h"
#include "vl/program.h"
#include "vl/usage.h"

namespace {

using namespace vlprinter;

// Set only while serve() is inside server.run(), as a signal handler gets no argument through
// which the server could reach it. It points at serve()'s local object and owns nothing.
Server* g_server = nullptr;

void on_signal(int)
{
    if (g_server)
        g_server->request_stop();
}

const char kUsage[] = "usage:\n"
                      "  vlprinter serve --name NAME [--status-port P] [--raw-port P] [--control SOCKET] [--state FILE]\n"
                      "  vlprinter set NAME KEY VALUE...      e.g. set P1 paper-out 1, set P1 paper-out 2 1\n"
                      "  vlprinter service-call NAME N        (0 clears)\n"
                      "  vlprinter status NAME [--json]\n"
                      "  vlprinter fault NAME none|stall|close-mid-reply|garbage|short-reply N\n"
                      "  vlprinter drop NAME                  (closes every status-port connection)\n"
                      "  vlprinter log NAME\n"
                      "  vlprinter stop NAME\n";

int usage() { return vl::usage_error(kUsage); }

// Leaves port untouched on failure, so an option keeps its default until a whole valid number has
// been read.
bool parse_port(const char* text, uint16_t& port)
{
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    // An empty text would otherwise pass as 0, and "91x" stops with end at the x. The range check
    // comes before the narrowing below, which would turn 65536 into 0.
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
        // Each option takes a value, so a last word standing alone is a usage error whatever it
        // says.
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
    // Set before the handlers are installed, so the first signal they catch already finds the
    // server.
    g_server = &server;
    // The zeroed flags leave out SA_RESTART, so a signal can break a blocking call with EINTR.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    server.run();
    // The handlers stay installed after this, so the pointer must be cleared before server is
    // destroyed on return.
    g_server = nullptr;
    return 0;
}

// Sends one control line and prints the answer. 0 when the printer said ok.
int control(const std::string& name, const std::string& line)
{
    // The ports file gives both the socket to ask and the pid that the wait after a stop watches.
    auto info = read_ports_file(name);
    if (!info) {
        std::fprintf(stderr, "vlprinter: no running printer named '%s' (%s)\n", name.c_str(),
            ports_file_path(name).c_str());
        return 1;
    }
    const control_socket::Answer answer = control_socket::ask(info->control, line, 10000);
    using Outcome = control_socket::Answer::Outcome;
    switch (answer.outcome) {
    case Outcome::no_connection:
        std::fprintf(stderr, "vlprinter: printer '%s' does not answer on its control socket %s (%s)\n", name.c_str(),
            info->control.c_str(), std::strerror(errno));
        return 1;
    case Outcome::not_sent:
        std::fprintf(stderr, "vlprinter: cannot send to printer '%s'\n", name.c_str());
        return 1;
    case Outcome::timed_out:
        std::fprintf(stderr, "vlprinter: printer '%s' did not answer in time\n", name.c_str());
        return 1;
    case Outcome::answered:
        break;
    }
    const std::string& reply = answer.reply;
    // An empty answer counts as a failure too, though it prints nothing.
    bool failed = reply.rfind("error:", 0) == 0 || reply.empty();
    std::fputs(reply.c_str(), failed ? stderr : stdout);
    // Signal 0 delivers nothing and only tests whether the pid exists. The pauses add up to about
    // five seconds, and a printer still there after them does not change the exit status.
    if (line == "stop" && !failed) {
        // Wait (bounded) until the printer has gone, so a caller can start
        // another one of the same name at once.
        for (int i = 0; i < 100 && ::kill(pid_t(info->pid), 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return failed ? 1 : 0;
}

int run(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::string verb = argv[1];
    if (verb == "serve")
        return serve(argc, argv);
    if (argc < 3)
        return usage();
    std::string name = argv[2];
    std::string rest;
    // "set P1 paper-out 2 1" gives the rest "paper-out 2 1" and the line "set paper-out 2 1": the
    // name picks the printer and is not sent.
    for (int i = 3; i < argc; ++i)
        rest += std::string(rest.empty() ? "" : " ") + argv[i];
    if (verb == "set" && argc >= 5)
        return control(name, "set " + rest);
    if (verb == "service-call" && argc == 4)
        return control(name, "service-call " + rest);
    if (verb == "status" && argc <= 4)
        return control(name, rest.empty() ? "status" : "status " + rest);
    // A kind without a count is let through, as "none" needs no N.
    if (verb == "fault" && argc >= 4)
        return control(name, "fault " + rest);
    if ((verb == "stop" || verb == "log" || verb == "ping" || verb == "drop") && argc == 3)
        return control(name, verb);
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage(kUsage);
    // No exception leaves the program: whatever goes wrong ends it with a message.
    return vl::run_without_exceptions("vlprinter", [&] { return run(argc, argv); });
}
