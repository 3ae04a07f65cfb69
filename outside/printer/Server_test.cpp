// The simulator's services on loopback, served by an in-process server thread.
#include "Server.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ControlSocket.h"
#include "Wire.h"
#include "testing/SimulatorProcess.h"
#include "vl/test_root.h"

namespace vlprinter {
namespace {

using Bytes = std::vector<uint8_t>;

// The socket stays blocking. Connecting succeeds as soon as the kernel queues the connection, even
// before the server thread has accepted it. The caller closes the descriptor.
int connect_to(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, const Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // A fatal assertion leaves only this helper; the calling test goes on and fails at its own
        // checks.
        ASSERT_GT(sent, 0);
        done += size_t(sent);
    }
}

// Reads until `want` bytes, end of stream, or `timeout_ms` without data.
Bytes receive(int fd, size_t want, int timeout_ms = 2000)
{
    Bytes out;
    while (out.size() < want) {
        // The timeout starts again with each piece of data, so a reply that trickles in may take
        // longer in total.
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, timeout_ms) <= 0)
            break;
        uint8_t buffer[4096];
        // Never asks for more than is still wanted, so a second reply queued behind the first
        // stays in the socket for the next call.
        ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, want - out.size()), 0);
        if (got <= 0)
            break;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

// Without a payload this is the bare three-byte header, which the tests also use as the expected
// form of an empty reply.
Bytes frame(uint8_t op, const Bytes& payload = {})
{
    Bytes out;
    wire::append_frame(out, op, payload.data(), payload.size());
    return out;
}

// Runs a real server on its own thread and talks to it over its sockets, as an outside client
// would. A test may stop the server itself, provided it also joins the thread.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both ports stay 0, so the kernel picks free ones and tests running side by side do not
        // collide.
        ServerOptions options;
        options.name = "SimPrinter";
        m_server = std::make_unique<Server>(options);
        std::string error;
        ASSERT_TRUE(m_server->start(error)) << error;
        // No wait for the thread is needed: start has bound the listeners, and early connections
        // queue until run picks them up.
        m_thread = std::thread([this] { m_server->run(); });
    }
    void TearDown() override
    {
        // Not joinable when start failed or when the test has already stopped and joined the
        // server.
        if (m_thread.joinable()) {
            m_server->request_stop();
            m_thread.join();
        }
    }

    // One control line, answered by the server.
    std::string control(const std::string& line)
    {
        // Sent through the socket so that the order is carried out on the server's thread. Calling
        // Server::control from here would touch state that run is using.
        control_socket::Answer answer = control_socket::ask(m_server->ports().control, line, 10000);
        EXPECT_EQ(answer.outcome, control_socket::Answer::Outcome::answered) << line;
        return answer.reply;
    }

    // One request on a fresh status connection; the whole reply frame.
    Bytes ask(uint8_t op, const Bytes& payload = {})
    {
        int fd = connect_to(m_server->ports().status_port);
        EXPECT_GE(fd, 0);
        send_all(fd, frame(op, payload));
        Bytes header = receive(fd, wire::header_size);
        Bytes out = header;
        // The body is read only when the reply repeats the operation asked for. For anything else,
        // such as the garbage fault, just the bytes read so far are returned, since their length
        // field would mean nothing.
        if (header.size() == wire::header_size && header[0] == op) {
            Bytes body = receive(fd, wire::payload_length(header.data()));
            out.insert(out.end(), body.begin(), body.end());
        }
        ::close(fd);
        return out;
    }

    uint16_t status_code_now()
    {
        Bytes reply = ask(wire::op_status);
        // The header's 3 bytes and the 102 of the status make 105.
        EXPECT_EQ(reply.size(), 3 + reply::size);
        StatusReply bytes {};
        std::copy_n(reply.begin() + 3, std::min(reply.size() - 3, reply::size), bytes.begin());
        return status_code_of(bytes);
    }

    std::string read_file(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Declared first, so it is in place before the server is built and is destroyed after it:
    // members go in reverse order.
    vl::testing::TempRoot m_root;
    std::unique_ptr<Server> m_server;
    std::thread m_thread;
};

TEST_F(ServerTest, PortsFileNamesTheListeners)
{
    auto info = read_ports_file("SimPrinter");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status_port, m_server->ports().status_port);
    EXPECT_EQ(info->raw_port, m_server->ports().raw_port);
    EXPECT_EQ(info->pid, ::getpid());
    EXPECT_EQ(control("stop"), "ok\n");
    // The "ok" is sent before run winds up. The ports file goes near the end of run, so only the
    // join makes the next check reliable.
    m_thread.join();
    EXPECT_FALSE(read_ports_file("SimPrinter")) << "a stopped printer removes its ports file";
}

TEST_F(ServerTest, StatusFollowsControlSettings)
{
    EXPECT_EQ(status_code_now(), 1000);
    EXPECT_EQ(control("set paper-jam 2"), "ok\n");
    EXPECT_EQ(status_code_now(), 4031);
    EXPECT_EQ(control("set paper-jam 0"), "ok\n");
    EXPECT_EQ(control("service-call 12"), "ok\n");
    EXPECT_EQ(status_code_now(), 5050);
    // Jam locations run from 1 to 3, with 0 for none, so 9 must be refused.
    EXPECT_NE(control("set paper-jam 9").find("error:"), std::string::npos);
    EXPECT_NE(control("frobnicate").find("error:"), std::string::npos);
    EXPECT_EQ(control("set no-status 1"), "ok\n");
    // Compares the whole frame: the operation byte with a length of zero and nothing after it.
    EXPECT_EQ(ask(wire::op_status), frame(wire::op_status)) << "no status yet: an empty reply";
}

TEST_F(ServerTest, CommandsAreObeyedAndLogged)
{
    // Two conditions are set at once, and the code read back is 3000, the waiting one. The service
    // call stays hidden behind it for now.
    control("set wait-paper 1");
    control("service-call 7");
    EXPECT_EQ(status_code_now(), 3000);
    EXPECT_EQ(ask(wire::op_command, { 0xFF, 0xFF, 0xC1, 0x00 }), frame(wire::op_command));
    // Clearing the service call leaves only the waiting condition that the command should have
    // cleared. Code 1000 therefore proves that the command worked, since nothing else here resets
    // wait-paper.
    control("service-call 0");
    EXPECT_EQ(status_code_now(), 1000);
    EXPECT_EQ(ask(wire::op_receive), frame(wire::op_receive)) << "nothing queued yet";
    control("service-call 7");
    // This command queues a data block on the printer, and the receive request that follows
    // fetches it. The two travel on separate connections, so the queue belongs to the printer and
    // not to a connection.
    ask(wire::op_command, { 0x12, 0x08 });
    Bytes block = ask(wire::op_receive);
    // Three header bytes and a 19-byte block, 22 in all. Counted from the block's start, byte 1
    // repeats the 8 of the command and byte 18 holds the service-call number 7 set above.
    ASSERT_EQ(block.size(), 3u + 19);
    EXPECT_EQ(block[3 + 1], 8);
    EXPECT_EQ(block[3 + 18], 7);
    // The file can be read while the server runs, because log opens, writes and closes it for
    // every line.
    std::string log = read_file(printer_folder("SimPrinter") + "/printer.log");
    EXPECT_NE(log.find("command FF FF C1 00: continue, waiting condition cleared"), std::string::npos) << log;
    EXPECT_NE(log.find("command 12 08: service-call block queued (number 7)"), std::string::npos) << log;
    EXPECT_NE(control("log").find("12 08"), std::string::npos);
}

TEST_F(ServerTest, DeviceIdIsSettable)
{
    Bytes reply = ask(wire::op_device_id);
    EXPECT_EQ(std::string(reply.begin() + 3, reply.end()), "MFG:VALTO;MDL:TN-500;CMD:KORU/PDL;");
    // The value contains colons and semicolons, which must reach the printer unchanged.
    control("set device-id MFG:VALTO;MDL:TN-900;");
    reply = ask(wire::op_device_id);
    EXPECT_EQ(std::string(reply.begin() + 3, reply.end()), "MFG:VALTO;MDL:TN-900;");
}

TEST_F(ServerTest, ProtocolErrorClosesTheConnection)
{
    int fd = connect_to(m_server->ports().status_port);
    send_all(fd, { 'Q', 0, 0 });
    EXPECT_TRUE(receive(fd, 1).empty());
    ::close(fd);
    fd = connect_to(m_server->ports().status_port);
    // Only the header is sent. It announces 65535 bytes, so the printer has to refuse on the
    // length alone instead of waiting for a payload that never comes.
    send_all(fd, { 'S', 0xFF, 0xFF }); // longer than any request may be
    EXPECT_TRUE(receive(fd, 1).empty());
    ::close(fd);
    EXPECT_EQ(status_code_now(), 1000) << "the printer serves on";
}

// A wait request: flags, the longest wait in milliseconds, the status seen.
Bytes wait_frame(uint8_t flags, uint16_t wait_ms, const Bytes& seen)
{
    // The time goes high byte first: 30000 is 0x7530 and becomes 75 30, and 400 is 0x0190 and
    // becomes 01 90.
    Bytes question = { flags, uint8_t(wait_ms >> 8), uint8_t(wait_ms & 0xFF) };
    question.insert(question.end(), seen.begin(), seen.end());
    return frame(wire::op_wait, question);
}

TEST_F(ServerTest, WaitAnswersAChangeQueuedDataOrTheEndOfItsTime)
{
    // Gives the status without its frame header, the form in which a wait request carries the
    // status seen.
    auto status_now = [&] {
        Bytes reply = ask(wire::op_status);
        return reply.size() < 3 ? Bytes {} : Bytes(reply.begin() + 3, reply.end());
    };
    const Bytes idle = status_now();
    ASSERT_EQ(idle.size(), reply::size);
    int fd = connect_to(m_server->ports().status_port);
    ASSERT_GE(fd, 0);

    // Held while the status is the one seen; a request sent behind the wait
    // is answered after it, in order.
    send_all(fd, wait_frame(wire::wait_status | wire::wait_data, 30000, idle));
    send_all(fd, frame(wire::op_device_id));
    EXPECT_TRUE(receive(fd, 1, 300).empty()) << "nothing changed: no answer yet";
    ASSERT_EQ(control("set toner-low 1"), "ok\n");
    Bytes answer = receive(fd, 3 + reply::size);
    ASSERT_EQ(answer.size(), 3 + reply::size);
    // The expected status is asked for afresh, on another connection, after the answer has come.
    EXPECT_EQ(answer, frame(wire::op_wait, status_now())) << "the answer is the status the printer has now";
    EXPECT_EQ(receive(fd, 3)[0], wire::op_device_id);
    // Takes the rest of the device identification off the socket, until 100 ms pass in silence, so
    // that the next answer on this connection starts at a frame boundary.
    receive(fd, wire::max_payload, 100);

    // A queued data block answers a wait for data, not a wait for status:
    // the status wait hears of the change that follows, not of the data.
    ASSERT_EQ(control("service-call 5"), "ok\n");
    const Bytes service_call = status_now();
    // This wait asks for status alone and must survive the queued data. The one on data_fd asks
    // for data alone and shows when the block was queued.
    send_all(fd, wait_frame(wire::wait_status, 30000, service_call));
    int data_fd = connect_to(m_server->ports().status_port);
    send_all(data_fd, wait_frame(wire::wait_data, 30000, service_call));
    EXPECT_TRUE(receive(data_fd, 1, 200).empty()) << "nothing queued yet";
    ask(wire::op_command, { 0x12, 0x08 });
    // Queuing data changes no condition, so the answer carries the same status the request was
    // sent with.
    EXPECT_EQ(receive(data_fd, 3 + reply::size), frame(wire::op_wait, service_call)) << "data queued";
    ASSERT_EQ(control("set cover-open 1"), "ok\n");
    // Had the data answered this wait, the first frame here would still hold the old status
    // without the open cover, and the comparison would fail.
    EXPECT_EQ(receive(fd, 3 + reply::size), frame(wire::op_wait, status_now()));
    ::close(data_fd);
    ::close(fd);

    // Answered at once when the status seen is another, or none; answered
    // with the same status when its time is up.
    fd = connect_to(m_server->ports().status_port);
    send_all(fd, wait_frame(wire::wait_status, 30000, {}));
    // The request allows 30 s but the read gives up after 1 s, so a full reply can only mean it
    // was answered without being held.
    EXPECT_EQ(receive(fd, 3 + reply::size, 1000).size(), 3 + reply::size);
    const Bytes now = status_now();
    // Taken before the request is sent, so the measured time cannot come out shorter than the time
    // the server held it.
    auto asked = std::chrono::steady_clock::now();
    send_all(fd, wait_frame(wire::wait_status, 400, now));
    EXPECT_EQ(receive(fd, 3 + reply::size, 3000), frame(wire::op_wait, now));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(400));
    ::close(fd);

    // A wait request too short to hold its flags and time is a protocol error.
    fd = connect_to(m_server->ports().status_port);
    // Two payload bytes where flags and time need three.
    send_all(fd, frame(wire::op_wait, { wire::wait_status, 0 }));
    EXPECT_TRUE(receive(fd, 1).empty());
    ::close(fd);
    // The five are the wait for status or data, the status wait and the data wait on two
    // connections, the one with no status seen, and the one of 400 ms. The malformed request is
    // not counted.
    EXPECT_NE(control("status --json").find("\"waits\": 5"), std::string::npos);
}

TEST(ServerControl, UnixSocketAndStateFile)
{
    vl::testing::TempRoot root;
    ServerOptions options;
    // The backslash cannot stay in the file name: the ports file is expected as
    // Local_Printer.json, while lookups still use the original name.
    options.name = "Local\\Printer"; // stored under a safe file name
    options.control = root.path() + "/control.sock";
    options.state_file = root.path() + "/state";
    {
        std::ofstream state(options.state_file);
        // The comment line and the unknown key must not keep the printer from starting, and the
        // two known lines must still take effect.
        state << "# conditions at start\ntoner-low 1\npaper-size 2 30\nbogus 1\n";
    }
    Server server(options);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    std::thread thread([&] { server.run(); });
    auto info = read_ports_file("Local\\Printer");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->control, options.control);
    EXPECT_NE(ports_file_path("Local\\Printer").find("/Local_Printer.json"), std::string::npos);

    // Uses a bare socket instead of control_socket::ask, to show that the interface is plain text:
    // one line out, the reply back, then the end of the stream.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", options.control.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string request = "status --json\n";
    send_all(fd, Bytes(request.begin(), request.end()));
    // Asks for 1 MiB, far more than the reply holds, so the read ends when the server closes the
    // connection.
    Bytes reply = receive(fd, 1 << 20);
    ::close(fd);
    std::string json(reply.begin(), reply.end());
    // The code 2010 comes from the toner-low line in the state file, as nothing else was set that
    // would change it.
    EXPECT_NE(json.find("\"status_code\": 2010"), std::string::npos) << json;
    EXPECT_NE(json.find("\"paper-size 2\": \"30\""), std::string::npos) << json;

    server.request_stop();
    thread.join();
    // Read only after the join, since run writes the state file after its loop has ended.
    std::ifstream saved(options.state_file);
    std::string text((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(text.find("toner-low 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("paper-size 2 30\n"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(options.control)) << "the control socket is removed at stop";
}

Bytes wrapped_job(const std::string& body)
{
    // The literals are split after \x1D because the digit that follows would otherwise be read as
    // part of the hex escape. The zero bytes are added as separate strings, since a literal
    // converted to std::string ends at its first zero.
    std::string text = std::string("\x1B\x01@KTX \n@KTX STARTJOB MACHINE=\"PC01\"\n@KTX EN LA=KORU/PDL\n\x1D" "4vlt{I")
        + std::string(4, '\0') + body + "\x1D" "2vlt{I\x01" + std::string(1, '\0') + "\x1B\x01@KTX \n";
    return Bytes(text.begin(), text.end());
}

TEST_F(ServerTest, RawPortAcceptsAndRejectsJobs)
{
    std::string folder = printer_folder("SimPrinter");
    Bytes good = wrapped_job(std::string(100000, 'x'));
    int fd = connect_to(m_server->ports().raw_port);
    ASSERT_GE(fd, 0);
    // The first 1000 bytes leave the job unfinished and the connection open, which holds the
    // printer in its busy state for the check below.
    send_all(fd, Bytes(good.begin(), good.begin() + 1000));
    // While the job arrives the printer is busy.
    uint16_t code = 0;
    // The server notices the connection on its own thread, so the status is asked up to 50 times,
    // 20 ms apart, before the test gives up.
    for (int i = 0; i < 50 && code != 1001; ++i) {
        code = status_code_now();
        if (code != 1001)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(code, 1001);
    send_all(fd, Bytes(good.begin() + 1000, good.end()));
    ::close(fd);

    std::string json;
    // Closing the socket ends the job, but the server handles that a little later; the count is
    // polled for about 2 s.
    for (int i = 0; i < 100; ++i) {
        json = control("status --json");
        if (json.find("\"jobs_accepted\": 1") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(json.find("\"jobs_accepted\": 1"), std::string::npos) << json;
    // The stored job must match what was sent byte for byte, wrapper included, although it arrived
    // in two parts.
    EXPECT_EQ(read_file(folder + "/last-job.prn"), std::string(good.begin(), good.end()));
    EXPECT_EQ(status_code_now(), 1000);

    Bytes bad = good;
    // Leaving out the last byte cuts the closing wrapper short, which must be enough to have the
    // job rejected.
    bad.pop_back();
    fd = connect_to(m_server->ports().raw_port);
    send_all(fd, bad);
    ::close(fd);
    for (int i = 0; i < 100; ++i) {
        json = control("status --json");
        if (json.find("\"jobs_rejected\": 1") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(json.find("\"jobs_rejected\": 1"), std::string::npos) << json;
    EXPECT_NE(json.find("\"jobs_accepted\": 1"), std::string::npos) << "a rejected job is not counted as accepted";
    EXPECT_EQ(read_file(folder + "/last-job.prn"), std::string(good.begin(), good.end()))
        << "a rejected job leaves the last accepted one in place";
    EXPECT_NE(read_file(folder + "/printer.log").find("job rejected"), std::string::npos);
    // A job is stored under a .part name while it arrives; neither the accepted nor the rejected
    // one may leave such a file.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(entry.path().extension(), ".part") << "no half-stored job is left behind";
}

TEST_F(ServerTest, PrintTimeKeepsThePrinterBusyAfterAJob)
{
    // Large enough that the job is sure to be still printing when the status is asked for below.
    ASSERT_EQ(control("set print-time 600000"), "ok\n");
    Bytes job = wrapped_job("page");
    int fd = connect_to(m_server->ports().raw_port);
    send_all(fd, job);
    ::close(fd);
    std::string json;
    for (int i = 0; i < 100; ++i) {
        json = control("status --json");
        if (json.find("\"jobs_accepted\": 1") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(json.find("\"jobs_accepted\": 1"), std::string::npos) << json;
    EXPECT_EQ(status_code_now(), 1001) << "still printing the job that arrived";
    // The one job moved the counter from its default 0 to 1. It appears in quotes, as the paper
    // size does, while the job totals are bare numbers.
    EXPECT_NE(json.find("\"counter\": \"1\""), std::string::npos) << json;
}

TEST_F(ServerTest, FaultModes)
{
    control("fault stall");
    int fd = connect_to(m_server->ports().status_port);
    send_all(fd, frame(wire::op_status));
    EXPECT_TRUE(receive(fd, 1, 300).empty()) << "a stalled printer never answers";
    ::close(fd);

    control("fault garbage");
    Bytes reply = ask(wire::op_status);
    ASSERT_FALSE(reply.empty());
    // The first byte must be no known operation, so that a client can tell at once that this is no
    // reply.
    EXPECT_FALSE(wire::known_op(reply[0]));

    // The frame itself is well formed: its length field says 40 and 40 bytes follow, 43 with the
    // header. Only the status inside is shorter than its 102 bytes, which a client must notice for
    // itself.
    control("fault short-reply 40");
    reply = ask(wire::op_status);
    EXPECT_EQ(reply.size(), 3u + 40);
    EXPECT_EQ(wire::payload_length(reply.data()), 40u);

    control("fault close-mid-reply");
    fd = connect_to(m_server->ports().status_port);
    send_all(fd, frame(wire::op_status));
    // Asks for 200 bytes although a whole reply is 105, so a reply that was not cut off would show
    // up in the size check.
    reply = receive(fd, 200);
    EXPECT_GT(reply.size(), 0u);
    EXPECT_LT(reply.size(), 3u + reply::size) << "half a reply, then the end of the stream";
    ::close(fd);

    // The length must lie within the status reply: 200 is past its 102 bytes, and 0 would leave
    // nothing to send.
    EXPECT_NE(control("fault short-reply 200").find("error:"), std::string::npos);
    EXPECT_NE(control("fault short-reply 0").find("error:"), std::string::npos);
    // A fault mode lasts until another is set, so it has to be switched off before the status can
    // be read normally.
    control("fault none");
    EXPECT_EQ(status_code_now(), 1000);
}

TEST_F(ServerTest, DropClosesEveryStatusConnectionAndKeepsServing)
{
    int first = connect_to(m_server->ports().status_port);
    int second = connect_to(m_server->ports().status_port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Both connections are served (and so known to the server) before the drop.
    for (int fd : { first, second }) {
        send_all(fd, frame(wire::op_status));
        EXPECT_EQ(receive(fd, 3 + reply::size).size(), 3u + reply::size);
    }
    EXPECT_EQ(control("drop"), "ok\n");
    for (int fd : { first, second }) {
        uint8_t byte;
        pollfd p { fd, POLLIN, 0 };
        // Polling first puts a limit on the wait; a plain recv on a connection that was never
        // dropped would block the test for good.
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        // Zero is an orderly end and a negative value a reset. Either counts as dropped.
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << "the old connection has ended";
        ::close(fd);
    }
    EXPECT_EQ(status_code_now(), 1000) << "a new connection is served";
    // The count is 2 because the control connection that carried the order is not a status
    // connection.
    EXPECT_NE(control("log").find("dropped 2 status connections"), std::string::npos);
}

// Folders 0700, files and sockets 0600: what the simulator makes is the
// user's own, whatever the umask it runs under.
::testing::AssertionResult private_tree(const std::string& top)
{
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link would be judged by its own mode and
        // not by that of its target.
        if (::lstat(entry.path().c_str(), &st) != 0)
            return ::testing::AssertionFailure() << entry.path() << " vanished";
        const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
        // The mask covers the set-id and sticky bits too, so an extra one of these fails the check
        // as well. The top folder is not visited, only what lies beneath it.
        if ((st.st_mode & 07777) != wanted)
            return ::testing::AssertionFailure() << entry.path() << " has mode 0" << std::oct << (st.st_mode & 07777);
    }
    return ::testing::AssertionSuccess();
}

TEST(ServerFiles, EverythingItMakesIsPrivateWhateverTheUmask)
{
    // A umask of 0 removes no permission bits, so a file that is created too openly keeps those
    // bits and is caught. The setting is shared by the whole process, server thread included.
    const mode_t previous = ::umask(0);
    {
        vl::testing::TempRoot root;
        ServerOptions options;
        options.name = "Private";
        options.state_file = root.path() + "/state";
        Server server(options);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        std::thread thread([&] { server.run(); });
        // A job, so that the log, the job being stored and the last job exist.
        Bytes job = wrapped_job("page");
        int fd = connect_to(server.ports().raw_port);
        ASSERT_GE(fd, 0);
        send_all(fd, job);
        ::close(fd);
        std::string json;
        for (int i = 0; i < 100 && json.find("\"jobs_accepted\": 1") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Each attempt is a new connection, and the loop ends with the text of the last one
            // for the assertion below.
            json = control_socket::ask(server.ports().control, "status --json", 10000).reply;
        }
        ASSERT_NE(json.find("\"jobs_accepted\": 1"), std::string::npos) << json;
        const std::string folder = printer_folder("Private");
        EXPECT_TRUE(std::filesystem::exists(folder + "/last-job.prn"));
        EXPECT_TRUE(std::filesystem::exists(folder + "/printer.log"));
        EXPECT_TRUE(std::filesystem::exists(ports_file_path("Private")));
        // Checked while the printer is serving, because the control socket and the ports file are
        // gone after a stop.
        EXPECT_TRUE(private_tree(root.path()));
        server.request_stop();
        thread.join();
        EXPECT_TRUE(std::filesystem::exists(options.state_file));
        EXPECT_TRUE(private_tree(root.path())) << "after the state file was written at stop";
    }
    ::umask(previous);
}

// The control interface is a Unix socket, 0600 in the printer's private
// folder, named in the ports file; a port number is refused, so no TCP port
// takes orders from any user of the machine.
TEST(ServerControl, TheControlInterfaceIsAPrivateUnixSocket)
{
    vl::testing::TempRoot root;
    ServerOptions options;
    options.name = "Owned";
    Server server(options);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const std::string path = server.ports().control;
    EXPECT_EQ(path, printer_folder("Owned") + "/control.sock");
    struct stat st {};
    // The mode is read before run has started, so it is start alone that must have set it.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(printer_folder("Owned").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    auto info = read_ports_file("Owned");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->control, path);

    // Both an ordinary port and 0, which asks for any free port elsewhere in the options, must be
    // refused.
    for (const char* port : { "4002", "0" }) {
        ServerOptions tcp;
        tcp.name = std::string("Tcp") + port;
        tcp.control = port;
        Server refused(tcp);
        EXPECT_FALSE(refused.start(error)) << port;
        EXPECT_NE(error.find("Unix socket"), std::string::npos) << error;
    }

    // A file of the user's where the socket would go is left alone.
    ServerOptions on_a_file;
    on_a_file.name = "OnAFile";
    on_a_file.control = root.path() + "/notes.txt";
    std::ofstream(on_a_file.control) << "mine";
    Server refused(on_a_file);
    // The failed start must leave the file alone, and so must the clean-up afterwards: the path is
    // not recorded as the printer's socket unless listening on it succeeded.
    EXPECT_FALSE(refused.start(error));
    EXPECT_NE(error.find("is not a socket"), std::string::npos) << error;
    std::ifstream notes(on_a_file.control);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(notes)), {}), "mine");

    // A second printer of the same name does not take the socket over.
    std::thread thread([&] { server.run(); });
    Server twin(options);
    // The first printer is serving by now, and the twin must find that out and give up without
    // disturbing its socket.
    EXPECT_FALSE(twin.start(error));
    EXPECT_NE(error.find("a printer of this name is running"), std::string::npos) << error;
    // The answer shows that the path still leads to the first printer after the twin's attempt.
    EXPECT_EQ(control_socket::ask(path, "ping", 10000).reply, "ok\n");
    server.request_stop();
    thread.join();
    EXPECT_FALSE(std::filesystem::exists(path)) << "removed at stop";
}

// A printer name (or a machine root) long enough to pass what a socket
// address holds still gets its control socket.
TEST(ServerControl, ASocketPathLongerThanAnAddressHoldsWorks)
{
    vl::testing::TempRoot root;
    ServerOptions options;
    // The name alone is longer than the 108 bytes that sun_path has on Linux, so the path is too
    // long wherever the test root lies.
    options.name = std::string(150, 'L');
    Server server(options);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    ASSERT_GT(server.ports().control.size(), sizeof(sockaddr_un::sun_path));
    std::thread thread([&] { server.run(); });
    EXPECT_EQ(control_socket::ask(server.ports().control, "set toner-low 1", 10000).reply, "ok\n");
    server.request_stop();
    thread.join();
    EXPECT_FALSE(std::filesystem::exists(server.ports().control)) << "removed at stop";
}

// Reaching the socket is not enough: a peer of another user is turned away,
// even where the socket was put in a shared folder and opened to all.
TEST(ServerControl, APeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run a peer as another user";
    vl::testing::TempRoot root;
    char pattern[] = "/tmp/valto-shared-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string shared = pattern;
    // mkdtemp makes the folder 0700. It is opened to all so that file permissions do not stop the
    // other user before the peer check is reached.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string path = shared + "/control.sock";
    // The printer runs as a process of its own, so the fork below does not copy a process with a
    // server thread in it.
    testing::SimulatorProcess printer("Shared");
    ASSERT_TRUE(printer.start({ "--control", path }));
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0); // as if someone opened it to everybody

    const pid_t child = ::fork();
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        // The order matters: once setuid has given up root, the groups could no longer be changed.
        // _exit ends the child without running the destructors it shares with the parent, which
        // would delete the test's folders.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(3);
        control_socket::Answer answer = control_socket::ask(path, "set paper-jam 1", 5000);
        if (answer.outcome == control_socket::Answer::Outcome::no_connection)
            ::_exit(4); // the socket was not reached: the refusal would prove nothing
        ::_exit(answer.reply.find("ok") == std::string::npos ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: obeyed, 3: could not become nobody, 4: socket not reached";
    // The printer's own state is checked as well: code 1000 means the paper jam was not set,
    // whatever reply the child saw.
    const std::string json = printer.control("status --json");
    EXPECT_NE(json.find("\"status_code\": 1000"), std::string::npos) << json;
    EXPECT_NE(printer.control("log").find("control connection refused"), std::string::npos);
    // The printer is stopped before its folder is removed, since its control socket lies inside.
    printer.stop();
    std::filesystem::remove_all(shared);
}

} // namespace
} // namespace vlprinter
