// Test support for the output channel and the job-control module: a machine
// root with one printer, printer handles with the spooler's test hooks, and
// the two channel builds behind one description.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "OutputChannel.h"
#include "vl/spool.h"
#include "vl/test_root.h"

extern "C" SHORT VLOUTStartPrinter(ChannelStartInfo* start, OutputChannel** channel);
extern "C" INT VlEnable(void** operations);

namespace vltest {

// One build of the channel as the tests drive it.
struct ChannelBuild {
    const char* name;
    PFN_VLOUTStartPrinter start;
    DWORD buffer_size;
    const char* write_call; // the spooler log's name of its write call
    size_t (*outstanding)(); // the allocator's count of live blocks
};
const ChannelBuild& kernel_build();
const ChannelBuild& user_build();

struct Hooks {
    std::optional<uint64_t> fail_after;
    std::optional<uint64_t> chunk;
};

// A fresh machine root with the printer "Test Printer" on the given port.
class SpoolMachine {
public:
    explicit SpoolMachine(const std::string& port = "LPT1:");
    ~SpoolMachine();

    // Opens a printer handle with the hooks (the log is always on) and
    // starts a job on it. The handle is closed with the machine or by close().
    HANDLE open(const Hooks& hooks = {});
    void close();
    std::string job_bytes() const;
    std::vector<std::string> log_lines() const;
    void clear_log() const;

    HANDLE printer() const { return m_printer; }
    const std::string& log_path() const { return m_log; }

private:
    vl::testing::TempRoot m_root;
    std::string m_log;
    std::string m_job;
    HANDLE m_printer = nullptr;
};

std::string read_file(const std::string& path);
std::vector<std::string> read_lines(const std::string& path);
// count bytes of a recognisable pattern starting at seed.
std::string pattern(size_t count, unsigned seed = 0);

} // namespace vltest
