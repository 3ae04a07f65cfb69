// For tests and benchmarks: net-snmp's agent (snmpd) as a child process on a
// free loopback UDP port, with its own configuration and data folder, its
// host-resources modules left out, serving a printer's objects from a state
// file through pass_persist (printer-agent.py) that the test writes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vl::testing {

// The printer's objects by numeric OID (the printer is device 1).
namespace printer_oid {
    inline const std::string device_descr = ".1.3.6.1.2.1.25.3.2.1.3.1";
    inline const std::string device_status = ".1.3.6.1.2.1.25.3.2.1.5.1";
    inline const std::string printer_status = ".1.3.6.1.2.1.25.3.5.1.1.1";
    inline const std::string error_state = ".1.3.6.1.2.1.25.3.5.1.2.1";
    inline const std::string device_id = ".1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1";
    inline std::string cover(int row) { return ".1.3.6.1.2.1.43.6.1.1.3.1." + std::to_string(row); }
    inline std::string input(int column, int row)
    {
        return ".1.3.6.1.2.1.43.8.2.1." + std::to_string(column) + ".1." + std::to_string(row);
    }
    inline std::string supply(int column, int row)
    {
        return ".1.3.6.1.2.1.43.11.1.1." + std::to_string(column) + ".1." + std::to_string(row);
    }
    inline std::string colorant(int row) { return ".1.3.6.1.2.1.43.12.1.1.4.1." + std::to_string(row); }
    inline const std::string input_table = ".1.3.6.1.2.1.43.8.";
    inline const std::string supplies_table = ".1.3.6.1.2.1.43.11.";
} // namespace printer_oid

class SnmpAgent {
public:
    struct Options {
        std::string community = "public";
        bool v1_only = false; // the community answers SNMPv1 only
        // An SNMPv3 user (SHA authentication, AES privacy when priv is set).
        std::string user;
        std::string auth;
        std::string priv;
    };

    SnmpAgent() = default;
    ~SnmpAgent() { stop(); }
    SnmpAgent(const SnmpAgent&) = delete;
    SnmpAgent& operator=(const SnmpAgent&) = delete;

    // Starts it in `folder` (configuration, data folder, state file, log)
    // and waits (bounded) until it listens. False with the reason in error().
    bool start(const std::string& folder) { return start(folder, Options()); }
    bool start(const std::string& folder, const Options& options)
    {
        m_folder = folder;
        m_state_file = folder + "/printer-state.txt";
        std::filesystem::create_directories(folder + "/data");
        if (!publish())
            return false;
        std::ofstream config(folder + "/snmpd.conf");
        if (options.v1_only) {
            config << "com2sec reader 127.0.0.1 " << options.community << "\n"
                   << "group readers v1 reader\n"
                   << "view everything included .1\n"
                   << "access readers \"\" v1 noauth exact everything none none\n";
        } else {
            config << "rocommunity " << options.community << " 127.0.0.1\n";
        }
        if (!options.user.empty()) {
            config << "createUser " << options.user << " SHA " << options.auth;
            if (!options.priv.empty())
                config << " AES " << options.priv;
            config << "\nrouser " << options.user << (options.priv.empty() ? " auth" : " priv") << "\n";
        }
        for (const char* tree : { ".1.3.6.1.2.1.25", ".1.3.6.1.2.1.43", ".1.3.6.1.4.1.2699" })
            config << "pass_persist " << tree << " " << VALTO_PYTHON3 << " " << VALTO_SNMP_AGENT_SCRIPT << " "
                   << m_state_file << "\n";
        config.close();
        for (int attempt = 0; attempt < 3 && m_pid <= 0; ++attempt) {
            m_port = free_udp_port();
            std::filesystem::remove(log_path());
            m_pid = spawn();
            if (m_pid > 0 && !wait_until_listening())
                stop();
        }
        if (m_pid <= 0)
            m_error = "snmpd did not start; its log:\n" + log();
        return m_pid > 0;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // Holds it still (it answers nothing) and lets it go on.
    void pause() { ::kill(m_pid, SIGSTOP); }
    void resume() { ::kill(m_pid, SIGCONT); }

    pid_t pid() const { return m_pid; }
    uint16_t port() const { return m_port; }
    // snmp://USERINFO@127.0.0.1:PORT
    std::string uri(const std::string& userinfo = "public") const
    {
        return "snmp://" + userinfo + "@127.0.0.1:" + std::to_string(m_port);
    }
    const std::string& error() const { return m_error; }
    const std::string& folder() const { return m_folder; }
    std::string log() const
    {
        std::ifstream in(log_path());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The printer's objects; publish() hands them to the agent.
    void set(const std::string& oid, const std::string& type, const std::string& value)
    {
        m_objects[oid] = type + " " + value;
    }
    void set(const std::string& oid, long value) { set(oid, "integer", std::to_string(value)); }
    // Every object whose OID starts with `prefix`.
    void erase(const std::string& prefix)
    {
        for (auto it = m_objects.begin(); it != m_objects.end();)
            it = it->first.rfind(prefix, 0) == 0 ? m_objects.erase(it) : std::next(it);
    }
    void clear() { m_objects.clear(); }

    // A ready TN-500 as the simulator starts: running and idle, no error,
    // its covers closed, black toner at 80 %, cassette 1 A3 at 80 % and
    // cassette 2 A4 at 60 % (sizes in micrometres).
    void ready()
    {
        clear();
        using namespace printer_oid;
        set(device_descr, "string", "VALTO TN-500");
        set(device_id, "string", "MFG:VALTO;MDL:TN-500;CMD:KORU/PDL;");
        set(device_status, 2);
        set(printer_status, 3);
        set(error_state, "octet", "00 00");
        set(cover(1), 4);
        set(supply(3, 1), 1);
        set(supply(4, 1), 3);
        set(supply(5, 1), 3);
        set(supply(8, 1), 1000);
        set(supply(9, 1), 800);
        set(colorant(1), "string", "black");
        const long sizes[2][2] = { { 420000, 297000 }, { 297000, 210000 } };
        for (int row = 1; row <= 2; ++row) {
            set(input(2, row), 3);
            set(input(3, row), 4);
            set(input(4, row), sizes[row - 1][0]);
            set(input(5, row), sizes[row - 1][1]);
            set(input(9, row), 500);
            set(input(10, row), row == 1 ? 400 : 300);
        }
    }

    // Writes the state file whole (a new file renamed over the old one, so
    // the agent never reads half of it).
    bool publish()
    {
        std::string next = m_state_file + ".new";
        {
            std::ofstream out(next);
            for (const auto& [oid, value] : m_objects)
                out << oid << " " << value << "\n";
            if (!out)
                return false;
        }
        std::error_code error;
        std::filesystem::rename(next, m_state_file, error);
        return !error;
    }

private:
    std::string log_path() const { return m_folder + "/snmpd.log"; }

    static uint16_t free_udp_port()
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        uint16_t port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        if (fd >= 0)
            ::close(fd);
        return port;
    }

    pid_t spawn()
    {
        std::vector<std::string> words = { VALTO_SNMPD, "-f", "-C", "-c", m_folder + "/snmpd.conf", "-Lf", log_path(),
            "-I",
            "-hr_device,hr_disk,hr_network,hr_other,hr_partition,hr_print,hr_proc,hr_system,hrh_filesys,hrh_storage,"
            "hrSWInstalledTable,hrSWRunPerfTable,hrSWRunTable",
            "udp:127.0.0.1:" + std::to_string(m_port) };
        std::string data = m_folder + "/data";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("SNMP_PERSISTENT_DIR", data.c_str(), 1);
            // No MIB files: the agent's log stays short and it starts sooner.
            ::setenv("MIBDIRS", data.c_str(), 1);
            ::setenv("MIBS", "", 1);
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // It logs its version once it listens on its port; it ends when it
    // cannot take the port.
    bool wait_until_listening()
    {
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            if (log().find("NET-SNMP version") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    std::string m_folder;
    std::string m_state_file;
    std::string m_error;
    std::map<std::string, std::string> m_objects;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
};

} // namespace vl::testing
