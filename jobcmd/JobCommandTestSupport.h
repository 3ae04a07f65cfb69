// Test support for the job-control module: a machine root with one printer and
// one open job on it, whose spool file the tests read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "OutputChannel.h"
#include "vl/spool.h"
#include "vl/test_root.h"

extern "C" SHORT VLOUTStartPrinter(ChannelStartInfo* start, OutputChannel** channel);

namespace jobtest {

class SpoolJob {
public:
    // fail_after: the handle's writes fail once that many bytes were accepted
    // (the spooler's VALTO_SPOOL_FAIL_AFTER hook); 0 never fails.
    explicit SpoolJob(uint64_t fail_after = 0)
    {
        vl::PrinterSetup setup;
        setup.name = "Test Printer";
        setup.driver = "VALTO TN-500";
        setup.port = "LPT1:";
        EXPECT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
        if (fail_after)
            ::setenv("VALTO_SPOOL_FAIL_AFTER", std::to_string(fail_after).c_str(), 1);
        char name[] = "Test Printer";
        EXPECT_TRUE(OpenPrinterA(name, &m_printer, nullptr));
        // The hook belongs to this handle only.
        ::unsetenv("VALTO_SPOOL_FAIL_AFTER");
        DOC_INFO_1A doc { const_cast<char*>("test"), nullptr, const_cast<char*>("RAW") };
        EXPECT_NE(StartDocPrinterA(m_printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
        m_job = vl::job_file_path(m_printer);
    }
    ~SpoolJob() { close(); }
    SpoolJob(const SpoolJob&) = delete;
    SpoolJob& operator=(const SpoolJob&) = delete;

    HANDLE printer() const { return m_printer; }
    // Ends the job and closes the handle; the job's bytes stay readable.
    void close()
    {
        if (m_printer) {
            EndDocPrinter(m_printer);
            ClosePrinter(m_printer);
            m_printer = nullptr;
        }
    }
    std::string bytes() const
    {
        std::ifstream in(m_job, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    vl::testing::TempRoot m_root;
    HANDLE m_printer = nullptr;
    std::string m_job;
};

} // namespace jobtest
