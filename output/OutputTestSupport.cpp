// Test support for the output channel: printers, hooks and the two builds.
#include "OutputTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "vl/engine.h"
#include "vl/memory.h"

namespace vltest {

namespace {

// The kernel build exports only VlEnable, so its start function is fetched from the slot table on
// each call. This gives both builds the same signature for ChannelBuild.
SHORT start_through_slots(ChannelStartInfo* start, OutputChannel** channel)
{
    void* operations[VLOUT_SLOT_COUNT] = {};
    VlEnable(operations);
    return reinterpret_cast<PFN_VLOUTStartPrinter>(operations[VLOUT_SLOT_START])(start, channel);
}

size_t engine_blocks()
{
    return vl::engine_outstanding_blocks();
}

size_t global_blocks()
{
    return vl::memory_outstanding_blocks();
}

// An absent value and 0 differ: 0 is a real setting, such as failing before the first byte, while
// an absent one removes the variable.
void set_or_clear(const char* name, const std::optional<uint64_t>& value)
{
    if (value)
        ::setenv(name, std::to_string(*value).c_str(), 1);
    else
        ::unsetenv(name);
}

} // namespace

const ChannelBuild& kernel_build()
{
    // The static object keeps one address for the whole run, which the parameterised tests rely on
    // when they hold pointers to it.
    static const ChannelBuild build { "VLOUTKRN", start_through_slots, 2048, "EngWritePrinter", engine_blocks };
    return build;
}

const ChannelBuild& user_build()
{
    static const ChannelBuild build { "VLOUTUSR", VLOUTStartPrinter, 4096, "WritePrinter", global_blocks };
    return build;
}

SpoolMachine::SpoolMachine(const std::string& port)
{
    m_log = m_root.path() + "/spool.log";
    vl::PrinterSetup setup;
    setup.name = "Test Printer";
    setup.driver = "VALTO TN-500";
    setup.port = port;
    EXPECT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
}

SpoolMachine::~SpoolMachine()
{
    close();
}

HANDLE SpoolMachine::open(const Hooks& hooks)
{
    // A machine has one handle at a time, so opening again ends the previous job. The log path
    // stays the same, and log lines of earlier handles remain until clear_log().
    close();
    ::setenv("VALTO_SPOOL_LOG", m_log.c_str(), 1);
    // The hooks must be in the environment before OpenPrinterA, and they are removed right after
    // it.
    set_or_clear("VALTO_SPOOL_FAIL_AFTER", hooks.fail_after);
    set_or_clear("VALTO_SPOOL_CHUNK", hooks.chunk);
    char name[] = "Test Printer";
    EXPECT_TRUE(OpenPrinterA(name, &m_printer, nullptr));
    // The hooks belong to this handle only: later handles start clean.
    ::unsetenv("VALTO_SPOOL_LOG");
    ::unsetenv("VALTO_SPOOL_FAIL_AFTER");
    ::unsetenv("VALTO_SPOOL_CHUNK");
    DOC_INFO_1A doc { const_cast<char*>("test"), nullptr, const_cast<char*>("RAW") };
    EXPECT_NE(StartDocPrinterA(m_printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    // The path is remembered while the handle is valid, so that job_bytes() still works after
    // close().
    m_job = vl::job_file_path(m_printer);
    return m_printer;
}

void SpoolMachine::close()
{
    // The check lets a test close the machine itself and the destructor close it again.
    if (m_printer) {
        EndDocPrinter(m_printer);
        ClosePrinter(m_printer);
        m_printer = nullptr;
    }
}

std::string SpoolMachine::job_bytes() const
{
    return read_file(m_job);
}

std::vector<std::string> SpoolMachine::log_lines() const
{
    return read_lines(m_log);
}

void SpoolMachine::clear_log() const
{
    std::ofstream(m_log, std::ios::trunc);
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, so a log that was never written gives
    // no lines.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string pattern(size_t count, unsigned seed)
{
    std::string bytes(count, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: with seed 0, byte 0 is 0
    // but byte 256 is 1. A lost or shifted block therefore shows in a comparison.
    for (size_t i = 0; i < count; ++i)
        bytes[i] = char((i * 7 + seed * 13 + i / 251) & 0xFF);
    return bytes;
}

} // namespace vltest
