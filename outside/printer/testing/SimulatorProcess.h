// For tests and benchmarks: runs vlprinter as a child process (through
// $VALTO_EMULATOR when set) and talks to its control socket.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ControlSocket.h"
#include "PortsFile.h"

#ifndef VLPRINTER_PATH
#define VLPRINTER_PATH "vlprinter"
#endif

namespace vlprinter::testing {

// The command that runs vlprinter: $VALTO_EMULATOR (split at spaces), then
// $VALTO_BIN/vlprinter or the path the build gave.
inline std::vector<std::string> vlprinter_command()
{
    std::vector<std::string> argv;
    if (const char* emulator = std::getenv("VALTO_EMULATOR")) {
        std::string word;
        for (const char* p = emulator;; ++p) {
            if (*p == ' ' || *p == '\0') {
                if (!word.empty())
                    argv.push_back(word);
                word.clear();
                if (!*p)
                    break;
            } else {
                word += *p;
            }
        }
    }
    const char* bin = std::getenv("VALTO_BIN");
    argv.push_back(bin && *bin ? std::string(bin) + "/vlprinter" : std::string(VLPRINTER_PATH));
    return argv;
}

// Runs `vlprinter ARGS...` to its end; returns the exit status (-1 when it
// could not run) and its standard output.
inline int run_vlprinter(const std::vector<std::string>& args, std::string* output = nullptr)
{
    std::vector<std::string> words = vlprinter_command();
    words.insert(words.end(), args.begin(), args.end());
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p { pipe_fds[0], POLLIN, 0 };
        if (::poll(&p, 1, 30000) <= 0)
            break;
        ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, size_t(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SimulatorProcess {
public:
    explicit SimulatorProcess(std::string name)
        : m_name(std::move(name))
    {
    }
    ~SimulatorProcess() { stop(); }
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Starts `vlprinter serve --name NAME EXTRA...` and waits (bounded) until
    // its ports file names it. False when it did not come up.
    bool start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> words = vlprinter_command();
        for (const char* w : { "serve", "--name" })
            words.push_back(w);
        words.push_back(m_name);
        words.insert(words.end(), extra.begin(), extra.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (m_pid < 0)
            return false;
        for (int i = 0; i < 600; ++i) {
            auto info = read_ports_file(m_name);
            if (info && info->pid == m_pid) {
                m_ports = *info;
                return true;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill_now();
        return false;
    }

    // SIGKILL: the printer vanishes without cleaning up.
    void kill_now()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // SIGTERM and a bounded wait, then SIGKILL. Returns the exit status when
    // the printer ended by itself, else -1.
    int stop()
    {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        kill_now();
        return -1;
    }

    // One control line; the printer's answer ("" when it does not answer).
    std::string control(const std::string& line) const
    {
        return control_socket::ask(m_ports.control, line, 10000).reply;
    }

    pid_t pid() const { return m_pid; }
    const PortsInfo& ports() const { return m_ports; }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    pid_t m_pid = -1;
    PortsInfo m_ports;
};

} // namespace vlprinter::testing
