// The job start and job end streams of VLJOBCMD, byte for byte, written
// through the real user-mode output channel into a spool file.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "JobCommand.h"
#include "JobCommandTestSupport.h"

extern "C" {
// Checks the bytes that the job start and job end exports produce. Most of the work is done by
// sending a filled record through a real output channel into a spool file, closing the job, and
// comparing the file with streams that job_start and kJobEnd spell out independently of the
// module's own constants. Recording functions replace the channel where the question is whether
// anything is written at all.
INT SendKTXInitDocCommands(JobCommandInfo* info);
INT SendKTXEndDocCommands(JobCommandInfo* info);
INT SendKTXStartJobCommand(JobCommandInfo* info);
INT SendKTXEndJobCommand(JobCommandInfo* info);
}

using jobtest::SpoolJob;

namespace {

// The driver's device record: only the setting at offset 702 matters here.
struct DeviceRecord {
    // Zeroed, so a record whose setting is not touched has setting 0 and gets a job start.
    BYTE bytes[1024] = {};
    void set_setting(WORD value) { std::memcpy(bytes + JOBCMD_SETTING_OFFSET, &value, 2); }
};

// A job command record with room for a user name longer than the declared
// field: the module reads it up to its terminator.
struct RecordStorage {
    // szUserName is the last field, so a long name runs on into the 512 spare bytes: 300
    // characters and a terminator take 301 bytes, 41 past the declared 260.
    alignas(JobCommandInfo) BYTE bytes[sizeof(JobCommandInfo) + 512];
    JobCommandInfo* get() { return reinterpret_cast<JobCommandInfo*>(bytes); }
};

// The record keeps bare pointers to the channel and the device, so both must outlive it. The
// machine name may have at most 259 characters, or its terminator would land in szUserName.
std::unique_ptr<RecordStorage> record_for(OutputChannel* channel, DeviceRecord& device, const std::string& machine,
                                          const std::string& user)
{
    auto storage = std::make_unique<RecordStorage>();
    std::memset(storage->bytes, 0xCC, sizeof storage->bytes); // the unread parts hold garbage
    JobCommandInfo* info = storage->get();
    info->pChannel = channel;
    info->pDevice = device.bytes;
    info->pfnPrintf = reinterpret_cast<PFN_JobPrintf>(channel->pfnPrintf);
    info->pfnWriteStr = reinterpret_cast<PFN_JobWriteStr>(channel->pfnWriteStr);
    std::memcpy(info->szMachineName, machine.c_str(), machine.size() + 1);
    std::memcpy(info->szUserName, user.c_str(), user.size() + 1);
    return storage;
}

// The explicit length 17 keeps the zero byte inside the text. The literal is split after \x1D
// because a hex escape would otherwise take the following digit 2 as its own.
const std::string kJobEnd = std::string("\x1D" "2vlt{I" "\x01\x00" "\x1B\x01" "@KTX \x0A", 17);

std::string job_start(const std::string& machine, const std::string& user)
{
    std::string s = "\x1B\x01" "@KTX \x0A" "@KTX STARTJOB";
    if (!machine.empty())
        s += " MACHINE=\"" + machine + "\"";
    if (!user.empty())
        s += " USER=\"" + user + "\"";
    s += "\x0A" "@KTX EN LA=KORU/PDL\x0A";
    // Eleven bytes: the 1D byte, six characters of command and four zeros, which a plain literal
    // would lose.
    s += std::string("\x1D" "4vlt{I\0\0\0\0", 11);
    return s;
}

TEST(JobCommands, StartAndEndStreamsThroughTheChannel)
{
    struct Case {
        std::string machine;
        std::string user;
        WORD setting;
    };
    // Setting 1 must behave like 0, and 2 must suppress the start. The last case fills the machine
    // field exactly and overruns the user field.
    const Case cases[] = {
        { "", "", 0 },
        { "HOST01", "", 0 },
        { "", "alice", 0 },
        { "HOST01", "alice", 0 },
        { "HOST01", "alice", 1 },
        { "HOST01", "alice", 2 },
        { "", "", 2 },
        { "PC\"1", "表示 \\user", 0 }, // stored bytes, no escaping (CP932)
        { std::string(259, 'm'), std::string(300, 'u'), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("machine \"" + c.machine + "\" user \"" + c.user + "\" setting " + std::to_string(c.setting));
        SpoolJob job;
        ChannelStartInfo start { 0, 0, 0, job.printer() };
        OutputChannel* channel = nullptr;
        ASSERT_EQ(VLOUTStartPrinter(&start, &channel), 1);
        DeviceRecord device;
        device.set_setting(c.setting);
        auto info = record_for(channel, device, c.machine, c.user);

        EXPECT_EQ(SendKTXStartJobCommand(info->get()), 1);
        // Page data between the two calls shows that the start stream comes before it and the end
        // stream after it.
        ASSERT_EQ(channel->pfnWriteStr(channel, "<page data>"), 1);
        EXPECT_EQ(SendKTXEndJobCommand(info->get()), 1);
        ASSERT_EQ(channel->pfnEndPrinter(channel), 1);
        job.close();

        // Setting 2 removes the start stream alone; the job end is expected in all cases.
        const std::string start_stream = c.setting == 2 ? "" : job_start(c.machine, c.user);
        EXPECT_EQ(job.bytes(), start_stream + "<page data>" + kJobEnd);
    }
}

TEST(JobCommands, NamesComeOutAsCp932)
{
    // Guards the other tests' expectations: were this source compiled in another character set,
    // both sides would change together and still agree. The second byte, 5C, is also the
    // backslash.
    EXPECT_NE(job_start("", "表").find(" USER=\"\x95\x5C\""), std::string::npos);
}

// Recording stand-ins for the two operations: each call appends its name.
std::string g_calls;
INT record_printf(void*, const char* format, ...)
{
    g_calls += "printf;";
    return 1;
}
INT record_write(void*, const char* text)
{
    g_calls += "write;";
    return 1;
}

TEST(JobCommands, DocCommandsNeverWrite)
{
    DeviceRecord device;
    JobCommandInfo info {};
    info.pDevice = device.bytes;
    info.pfnPrintf = record_printf;
    info.pfnWriteStr = record_write;
    g_calls.clear();
    EXPECT_EQ(SendKTXInitDocCommands(&info), 1);
    EXPECT_EQ(SendKTXEndDocCommands(&info), 1);
    EXPECT_EQ(g_calls, "");
    // The counter-check: the same recorders do log the job end's two formatted and three string
    // writes, so the empty log above means that nothing was called.
    EXPECT_EQ(SendKTXEndJobCommand(&info), 1);
    EXPECT_EQ(g_calls, "printf;printf;write;write;write;");
}

TEST(JobCommands, RecordWithoutOperationsGetsNothingWritten)
{
    // Both operations are null, so the exports return before they reach the equally null device
    // pointer.
    JobCommandInfo info {};
    EXPECT_EQ(SendKTXStartJobCommand(&info), 1);
    EXPECT_EQ(SendKTXEndJobCommand(&info), 1);
    EXPECT_EQ(SendKTXStartJobCommand(nullptr), 1);
    EXPECT_EQ(SendKTXEndJobCommand(nullptr), 1);
}

TEST(JobCommands, AFailedChannelSwallowsTheRestAndTheExportsStillAnswerOne)
{
    // Twenty bytes end inside the second line: 8 for the exit sequence and the empty prefix line,
    // then the 12 of "@KTX STARTJO".
    SpoolJob job(20);
    ChannelStartInfo start { 0, 0, 0, job.printer() };
    OutputChannel* channel = nullptr;
    ASSERT_EQ(VLOUTStartPrinter(&start, &channel), 1);
    DeviceRecord device;
    auto info = record_for(channel, device, "HOST01", "alice");
    EXPECT_EQ(SendKTXStartJobCommand(info->get()), 1);
    // The exports ignore write results, so the failure first shows here, and again as -1 from the
    // end of the printer.
    ASSERT_EQ(channel->pfnFlushPrinter(channel), 0);
    EXPECT_EQ(SendKTXEndJobCommand(info->get()), 1);
    EXPECT_EQ(channel->pfnEndPrinter(channel), -1);
    job.close();
    EXPECT_EQ(job.bytes(), job_start("HOST01", "alice").substr(0, 20));
}

} // namespace
