// vlprintjob PRINTER [FILE]: runs one print job on PRINTER the way the
// printer driver does: a job on the spooler, an output channel on it, the
// job-control start, the page-description bytes (FILE, or a small sample
// page) bracketed as one physical page, the job-control end, and the end of
// the channel and of the job. Prints where the job's bytes went.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "JobCommand.h"
#include "OutputChannel.h"
#include "vl/core.h"
#include "vl/spool.h"

extern "C" {
SHORT VLOUTStartPrinter(ChannelStartInfo* start, OutputChannel** channel);
INT SendKTXStartJobCommand(JobCommandInfo* info);
INT SendKTXEndJobCommand(JobCommandInfo* info);
}

namespace {

const char kSamplePage[] = "vlprintjob sample page\r\n";

int fail(const std::string& message)
{
    std::fprintf(stderr, "vlprintjob: %s\n", message.c_str());
    return 1;
}

// The job command record as the driver fills it: the channel with its two
// write operations, the device record (job-command setting 0: send the job
// start), and the names of the machine and of the user.
struct JobRecord {
    JobCommandInfo info {};
    BYTE device[1024] {};

    explicit JobRecord(OutputChannel* channel)
    {
        info.pChannel = channel;
        info.pDevice = device;
        info.pfnPrintf = reinterpret_cast<PFN_JobPrintf>(channel->pfnPrintf);
        info.pfnWriteStr = reinterpret_cast<PFN_JobWriteStr>(channel->pfnWriteStr);
        DWORD size = sizeof info.szMachineName;
        if (!GetComputerNameA(info.szMachineName, &size))
            info.szMachineName[0] = 0;
        const char* user = std::getenv("USER");
        if (!user || !*user)
            user = std::getenv("LOGNAME");
        const std::string name = vl::utf8_to_cp932(user ? user : "");
        const size_t n = std::min(name.size(), sizeof info.szUserName - 1);
        std::memcpy(info.szUserName, name.data(), n);
        info.szUserName[n] = 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: vlprintjob PRINTER [FILE]\n");
        return 2;
    }
    std::string printer_name = vl::utf8_to_cp932(argv[1]);
    std::vector<BYTE> page(kSamplePage, kSamplePage + std::strlen(kSamplePage));
    if (argc == 3) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in)
            return fail(std::string("cannot read ") + argv[2]);
        page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    HANDLE printer = nullptr;
    if (!OpenPrinterA(printer_name.data(), &printer, nullptr))
        return fail(std::string("no printer named ") + argv[1] + " (see vlprinters list)");
    DOC_INFO_1A doc { const_cast<char*>(argc == 3 ? argv[2] : "vlprintjob"), nullptr, const_cast<char*>("RAW") };
    const DWORD job = StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc));
    if (!job) {
        ClosePrinter(printer);
        return fail("the spooler cannot start a job on " + std::string(argv[1]) + " (error " +
                    std::to_string(GetLastError()) + ")");
    }

    ChannelStartInfo start {};
    start.hPrinter = printer;
    OutputChannel* channel = nullptr;
    const SHORT started = VLOUTStartPrinter(&start, &channel);
    if (started != 1) {
        EndDocPrinter(printer);
        ClosePrinter(printer);
        return fail("the output channel does not start (" + std::to_string(started) + ")");
    }

    JobRecord record(channel);
    SendKTXStartJobCommand(&record.info);
    channel->pfnStartPhyPage(channel);
    if (!page.empty())
        channel->pfnWriteBYTE(channel, page.data(), DWORD(page.size()));
    channel->pfnEndPhyPage(channel);
    SendKTXEndJobCommand(&record.info);
    const std::string path = vl::job_file_path(printer);
    // A write the spooler refused leaves the channel unusable; end then
    // releases it. A usable channel whose last flush fails is kept, and one
    // more end releases it.
    const bool usable = (channel->dwFlags & VLOUT_FLAG_USABLE) != 0;
    bool written = usable;
    if (channel->pfnEndPrinter(channel) != 1) {
        if (usable)
            channel->pfnEndPrinter(channel);
        written = false;
    }
    // A network printer may still refuse or abort the job when it ends.
    const bool delivered = EndDocPrinter(printer) != FALSE;
    ClosePrinter(printer);
    if (!written)
        return fail("the spooler refused the job's bytes; job " + std::to_string(job) + " is incomplete");
    if (!delivered)
        return fail("the printer refused or aborted job " + std::to_string(job) + " (error " +
                    std::to_string(GetLastError()) + ")");
    std::printf("job %u on %s: %s\n", unsigned(job), argv[1], path.empty() ? "(discarded)" : path.c_str());
    return 0;
}
