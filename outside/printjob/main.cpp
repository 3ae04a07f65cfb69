// vlprintjob PRINTER [FILE]: runs one print job on PRINTER the way the
// printer driver does: a job on the spooler, an output channel on it, the
// job-control start, the page-description bytes (FILE, or a small sample
// page) bracketed as one physical page, the job-control end, and the end of
// the channel and of the job. Prints where the job's bytes went.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "JobCommand.h"
#include "OutputChannel.h"
#include "vl/core.h"
#include "vl/spool.h"
#include "vl/usage.h"

extern "C" {
SHORT VLOUTStartPrinter(ChannelStartInfo* start, OutputChannel** channel);
INT SendKTXStartJobCommand(JobCommandInfo* info);
INT SendKTXEndJobCommand(JobCommandInfo* info);
}

namespace {

const char kUsage[] = "usage: vlprintjob PRINTER [FILE]\n"
                      "  Runs one print job on PRINTER as the printer driver does: the bytes of FILE\n"
                      "  (or a small sample page) as one page, wrapped in the job-control commands.\n";

const char kSamplePage[] = "vlprintjob sample page\r\n";

// The page's bytes go to the channel as they are read, a block at a time: a
// file of any size takes this much memory, and the printer gets its first
// bytes while the rest is still being read.
constexpr size_t kBlockSize = 64 * 1024;

int fail(const std::string& message, int code = 1)
{
    std::fprintf(stderr, "vlprintjob: %s\n", message.c_str());
    return code;
}

// What the spooler said about the handle's job, or the last error's meaning.
std::string spooler_reason(HANDLE printer)
{
    std::string text = vl::job_error_text(printer);
    if (!text.empty())
        return text;
    switch (GetLastError()) {
    case ERROR_INVALID_PARAMETER:
        return "its port is not one the spooler can send to (RAW:HOST:PORT, NUL:, ipp://... or a name)";
    case ERROR_WRITE_FAULT:
        return "the spooler refused the job's bytes: its job file or its port could not be written";
    default:
        return "the spooler gave no reason (error " + std::to_string(GetLastError()) + ")";
    }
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

// Writes what the file descriptor gives, until its end, through the channel,
// and stops at a write the channel refuses (the caller sees the channel
// unusable). Returns 0, or the errno of a read that failed.
int stream_page(int fd, OutputChannel* channel)
{
    std::vector<BYTE> block(kBlockSize);
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0 || channel->pfnWriteBYTE(channel, block.data(), DWORD(got)) != 1)
            return 0;
    }
}

struct FileCloser {
    int fd = -1;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage(kUsage);
    if (argc < 2 || argc > 3)
        return vl::usage_error(kUsage);
    std::string printer_name = vl::utf8_to_cp932(argv[1]);
    FileCloser page;
    if (argc == 3) {
        page.fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (page.fd < 0 || ::fstat(page.fd, &info) != 0)
            return fail(std::string("cannot read the page file ") + argv[2] + ": " + std::strerror(errno), 2);
        if (S_ISDIR(info.st_mode))
            return fail(std::string("cannot read the page file ") + argv[2] + ": it is a folder", 2);
    }

    HANDLE printer = nullptr;
    if (!OpenPrinterA(printer_name.data(), &printer, nullptr))
        return fail(std::string("there is no printer called \"") + argv[1]
                + "\" on this machine: vlprinters list shows the printers, vlprinters add sets one up",
            2);
    DOC_INFO_1A doc { const_cast<char*>(argc == 3 ? argv[2] : "vlprintjob"), nullptr, const_cast<char*>("RAW") };
    const DWORD job = StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc));
    if (!job) {
        const std::string reason = spooler_reason(printer);
        ClosePrinter(printer);
        return fail("cannot start a job on " + std::string(argv[1]) + ": " + reason);
    }

    ChannelStartInfo start {};
    start.hPrinter = printer;
    OutputChannel* channel = nullptr;
    const SHORT started = VLOUTStartPrinter(&start, &channel);
    if (started != 1) {
        EndDocPrinter(printer);
        ClosePrinter(printer);
        return fail("the driver's output channel could not start on " + std::string(argv[1])
            + ": the spooler refused it (VLOUTStartPrinter gave " + std::to_string(started) + ")");
    }

    JobRecord record(channel);
    SendKTXStartJobCommand(&record.info);
    channel->pfnStartPhyPage(channel);
    int read_error = 0;
    if (page.fd >= 0) {
        read_error = stream_page(page.fd, channel);
    } else {
        channel->pfnWriteBYTE(channel, reinterpret_cast<const BYTE*>(kSamplePage), DWORD(std::strlen(kSamplePage)));
    }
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
    const std::string reason = written && delivered ? std::string() : spooler_reason(printer);
    ClosePrinter(printer);
    if (read_error)
        return fail(std::string("cannot read ") + argv[2] + " (" + std::strerror(read_error) + "); job "
                    + std::to_string(job) + " is incomplete");
    if (!written)
        return fail("job " + std::to_string(job) + " on " + argv[1] + " is incomplete: " + reason);
    if (!delivered)
        return fail("job " + std::to_string(job) + " on " + argv[1] + " did not print: " + reason);
    std::printf("job %u on %s: %s\n", unsigned(job), argv[1], path.empty() ? "(discarded)" : path.c_str());
    return 0;
}
