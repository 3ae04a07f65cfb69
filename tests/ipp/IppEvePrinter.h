// For tests and benchmarks: CUPS's reference IPP printer (ippeveprinter) as a
// child process on a free loopback port with its own spool folder, its state
// set the way its web pages set it, and jobs whose content its print command
// turns into printer-state-reasons.
#pragma once

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vl::testing {

class IppEvePrinter {
public:
    struct Options {
        std::string name = "IPPEVE";
        std::string make = "VALTO"; // empty: its own ("Example")
        std::string model = "TN-500";
        std::string document_format = "application/vnd.valto-koru";
        uint16_t port = 0; // 0: a free one
    };

    IppEvePrinter() = default;
    ~IppEvePrinter() { stop(); }
    IppEvePrinter(const IppEvePrinter&) = delete;
    IppEvePrinter& operator=(const IppEvePrinter&) = delete;

    // Starts it in `folder` (spool folder, print command, log) and waits
    // (bounded) until it answers. False with the reason in error().
    bool start(const std::string& folder, const Options& options)
    {
        m_folder = folder;
        std::filesystem::create_directories(folder + "/spool");
        std::filesystem::create_directories(folder + "/keys");
        // The print command copies the document to standard error, where
        // ippeveprinter reads "STATE: +reason" lines: a job's content sets
        // the printer's state.
        std::string command = folder + "/state-command.sh";
        // A document with a "BUSY" line keeps it printing for two seconds.
        std::ofstream(command) << "#!/bin/sh\ncat \"$1\" >&2\ngrep -q '^BUSY' \"$1\" && sleep 2\nexit 0\n";
        std::filesystem::permissions(command, std::filesystem::perms::owner_all);
        for (int attempt = 0; attempt < 3 && m_pid < 0; ++attempt) {
            m_port = options.port ? options.port : free_port();
            // -K: its TLS credentials (made on first use) in its own folder,
            // so that it also answers ipps://.
            std::vector<std::string> words = { "ippeveprinter", "-n", "localhost", "-p", std::to_string(m_port), "-d",
                folder + "/spool", "-K", folder + "/keys", "-k", "-c", command, "-f", options.document_format };
            if (!options.make.empty())
                words.insert(words.end(), { "-M", options.make, "-m", options.model });
            words.push_back(options.name);
            m_pid = spawn(words, folder + "/ippeveprinter.log");
            if (m_pid > 0 && !wait_until_answering()) {
                stop();
            }
        }
        if (m_pid < 0)
            m_error = "ippeveprinter did not start (it needs a DNS-SD daemon: ./run test starts avahi-daemon when "
                      "none runs); its log:\n"
                + log();
        return m_pid > 0;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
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

    uint16_t port() const { return m_port; }
    std::string uri() const { return "ipp://localhost:" + std::to_string(m_port) + "/ipp/print"; }
    const std::string& error() const { return m_error; }
    std::string spool_folder() const { return m_folder + "/spool"; }
    std::string log() const
    {
        std::ifstream in(m_folder + "/ippeveprinter.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // One GET of its web interface ("/supplies?supply0=25&supply1=5"); true
    // when it answered 200.
    bool web_get(const std::string& path) const
    {
        http_t* http
            = httpConnect2("localhost", m_port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 2000, nullptr);
        if (!http)
            return false;
        bool ok = false;
        httpClearFields(http);
        if (httpGet(http, path.c_str()) == 0) {
            http_status_t status;
            while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) { }
            char buffer[4096];
            while (httpRead2(http, buffer, sizeof buffer) > 0) { }
            ok = status == HTTP_STATUS_OK;
        }
        httpClose(http);
        return ok;
    }

    // Prints `content` as one job (Print-Job); true when the printer took it.
    bool print(const std::string& content, const std::string& format = "application/vnd.valto-koru") const
    {
        http_t* http
            = httpConnect2("localhost", m_port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 2000, nullptr);
        if (!http)
            return false;
        ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri().c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format.c_str());
        bool ok = false;
        if (cupsSendRequest(http, request, "/ipp/print", CUPS_LENGTH_VARIABLE) == HTTP_STATUS_CONTINUE
            && cupsWriteRequestData(http, content.data(), content.size()) == HTTP_STATUS_CONTINUE) {
            ipp_t* response = cupsGetResponse(http, "/ipp/print");
            ok = response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
            ippDelete(response);
        }
        ippDelete(request);
        httpClose(http);
        return ok;
    }

    // The kept documents (-k) in its spool folder, oldest job first.
    std::vector<std::filesystem::path> kept_documents() const
    {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(spool_folder(), ec)) {
            if (entry.path().extension() != ".prn")
                out.push_back(entry.path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    static uint16_t free_port()
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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

    static pid_t spawn(std::vector<std::string> words, const std::string& log)
    {
        pid_t pid = ::fork();
        if (pid == 0) {
            FILE* out = std::freopen(log.c_str(), "a", stdout);
            if (out)
                ::dup2(::fileno(stdout), 2);
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    bool wait_until_answering()
    {
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            if (web_get("/"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string m_folder;
    std::string m_error;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
};

} // namespace vl::testing
