// Jobs to an IPP printer through the spooler's ipp:// port, run the way the
// driver runs them (vlprintjob: the output channel and the job-control
// module): the bytes ippeveprinter keeps are the bytes the job wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "IppEvePrinter.h"
#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

using vl::testing::IppEvePrinter;
using vl::testing::ProgramRun;

constexpr const char* Format = "application/vnd.valto-koru";

ProgramRun run(const std::string& program, const std::string& arguments)
{
    return vl::testing::run_shell(
        vl::testing::program_command(std::string(VALTO_BIN_DIR) + "/" + program) + " " + arguments);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The printer's jobs that have not ended (pending, held, processing or
// stopped), as Get-Jobs lists them; -1 when it does not answer.
int jobs_not_ended(const IppEvePrinter& printer)
{
    http_t* http
        = httpConnect2("localhost", printer.port(), nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 2000, nullptr);
    if (!http)
        return -1;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer.uri().c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ipp_t* response = cupsDoRequest(http, request, "/ipp/print");
    int jobs = -1;
    if (response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        jobs = 0;
        for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response))
            if (ippGetName(a) && std::string(ippGetName(a)) == "job-id")
                ++jobs;
    }
    ippDelete(response);
    httpClose(http);
    return jobs;
}

class IppJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The machine as the installation leaves it: the driver is installed.
        ProgramRun imported
            = run("vlreg", "import " + vl::testing::shell_quoted(std::string(VALTO_SOURCE_DIR) + "/outside/setup/machine.reg"));
        ASSERT_EQ(imported.status, 0) << imported.output;
        ASSERT_TRUE(m_printer.start(m_root.path() + "/ippeveprinter", {})) << m_printer.error();
        // A page of every byte value, larger than one write of the channel.
        for (int i = 0; i < 70000; ++i)
            m_page += char(i * 7 % 256);
        m_page_file = m_root.path() + "/page.bin";
        std::ofstream(m_page_file, std::ios::binary) << m_page;
    }

    void add(const std::string& name, const std::string& format)
    {
        ProgramRun added = run("vlprinters",
            "add " + name + " --driver 'VALTO TN-500' --uri " + vl::testing::shell_quoted(m_printer.uri())
                + " --document-format " + format);
        ASSERT_EQ(added.status, 0) << added.output;
    }

    vl::testing::TempRoot m_root;
    IppEvePrinter m_printer;
    std::string m_page;
    std::string m_page_file;
};

TEST_F(IppJob, ArrivesByteForByte)
{
    add("JOB1", Format);
    ProgramRun printed = run("vlprintjob", "JOB1 " + vl::testing::shell_quoted(m_page_file));
    ASSERT_EQ(printed.status, 0) << printed.output;

    std::string sent = read_file(m_root.path() + "/spool/JOB1/1.prn");
    ASSERT_NE(sent.find(m_page), std::string::npos) << "the job file holds the page inside the job's wrapper";
    auto kept = m_printer.kept_documents();
    ASSERT_EQ(kept.size(), 1u) << m_printer.log();
    EXPECT_EQ(read_file(kept[0]), sent) << kept[0];
    EXPECT_NE(kept[0].filename().string().find("page_bin"), std::string::npos)
        << "the job's name (ippeveprinter writes . as _) travels with it: " << kept[0];
}

TEST_F(IppJob, FailsWhenThePrinterRefusesOrIsGone)
{
    // It prints only what it was started for: the refusal carries its own
    // words, and the job it had created is cancelled, not left held.
    add("JOB2", "application/x-unknown-to-it");
    ProgramRun refused = run("vlprintjob", "JOB2 " + vl::testing::shell_quoted(m_page_file));
    EXPECT_NE(refused.status, 0) << refused.output;
    EXPECT_NE(refused.output.find("did not print: the printer at " + m_printer.uri() + " refused the job's document"),
        std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find(": Unsupported document-format"), std::string::npos)
        << "the printer's own message: " << refused.output;
    EXPECT_NE(refused.output.find("(client-error-attributes-or-values-not-supported)"), std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("job-state-reasons: job-data-insufficient"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("was cancelled on the printer"), std::string::npos) << refused.output;
    EXPECT_EQ(jobs_not_ended(m_printer), 0) << m_printer.log();
    EXPECT_EQ(refused.output.find("(error "), std::string::npos) << "no bare error number: " << refused.output;

    add("JOB1", Format);
    m_printer.stop();
    ProgramRun gone = run("vlprintjob", "JOB1 " + vl::testing::shell_quoted(m_page_file));
    EXPECT_NE(gone.status, 0) << gone.output;
    EXPECT_NE(gone.output.find("cannot start a job on JOB1: the printer at " + m_printer.uri()
                  + " does not answer: is it switched on and connected?"),
        std::string::npos)
        << gone.output;
}

} // namespace
