// A job to an SNMP printer, run the way the driver runs it (vlprintjob: the
// output channel and the job-control module): the spooler sends it to the
// printer's raw port, here a listener of the test's on loopback, and the
// bytes that arrive there are the bytes the job wrote.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "SnmpAgent.h"
#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

using vl::testing::ProgramRun;

ProgramRun run(const std::string& program, const std::string& arguments)
{
    return vl::testing::run_shell(
        vl::testing::program_command(std::string(VALTO_BIN_DIR) + "/" + program) + " " + arguments);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The printer's raw port: takes one connection and keeps what it sends until
// it closes (bounded: 20 s at most).
class RawPort {
public:
    RawPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 4);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { take_one(); });
    }
    ~RawPort()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    uint16_t port() const { return m_port; }
    // What arrived, once the sender has closed.
    std::string received()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_bytes;
    }

private:
    void take_one()
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pollfd p { m_listener, POLLIN, 0 };
        if (::poll(&p, 1, 20000) <= 0)
            return;
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        char buffer[65536];
        while (fd >= 0 && std::chrono::steady_clock::now() < end) {
            pollfd in { fd, POLLIN, 0 };
            if (::poll(&in, 1, 1000) <= 0)
                continue;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            m_bytes.append(buffer, size_t(n));
        }
        if (fd >= 0)
            ::close(fd);
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::string m_bytes;
    std::thread m_thread;
};

TEST(SnmpJob, ArrivesAtTheRawPortByteForByte)
{
    vl::testing::TempRoot root;
    // The machine as the installation leaves it: the driver is installed.
    ProgramRun imported
        = run("vlreg", "import " + vl::testing::shell_quoted(std::string(VALTO_SOURCE_DIR) + "/outside/setup/machine.reg"));
    ASSERT_EQ(imported.status, 0) << imported.output;
    vl::testing::SnmpAgent agent;
    agent.ready();
    ASSERT_TRUE(agent.start(root.path() + "/snmpd")) << agent.error();
    RawPort printer;
    ProgramRun added = run("vlprinters",
        "add JOB1 --driver 'VALTO TN-500' --uri " + vl::testing::shell_quoted(agent.uri())
            + " --port RAW:127.0.0.1:" + std::to_string(printer.port()));
    ASSERT_EQ(added.status, 0) << added.output;

    // A page of every byte value, larger than one write of the channel.
    std::string page;
    for (int i = 0; i < 70000; ++i)
        page += char(i * 7 % 256);
    std::ofstream(root.path() + "/page.bin", std::ios::binary) << page;
    ProgramRun printed = run("vlprintjob", "JOB1 " + vl::testing::shell_quoted(root.path() + "/page.bin"));
    ASSERT_EQ(printed.status, 0) << printed.output;

    std::string sent = read_file(root.path() + "/spool/JOB1/1.prn");
    ASSERT_NE(sent.find(page), std::string::npos) << "the job file holds the page inside the job's wrapper";
    EXPECT_EQ(sent.rfind("\x1b\x01@KTX \n", 0), 0u) << "the job starts with the job-control start";
    EXPECT_EQ(printer.received(), sent) << "the raw port got the job as the spooler kept it";
}

} // namespace
