// The output channel's start, buffer, page and failure rules, for both builds,
// driven through the real spooler and its test hooks.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "OutputTestSupport.h"
#include "vl/engine.h"
#include "vl/memory.h"

using namespace vltest;

extern "C" BOOL DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID reserved);

namespace {

// Builds one line of the spooler's log, such as "EngWritePrinter 2048". The number is the count
// the channel asked for, not the count the spooler took.
std::string line(const ChannelBuild& build, DWORD count)
{
    return std::string(build.write_call) + " " + std::to_string(count);
}

// Comparing the log with such a list checks the number, the order and the size of the write calls
// together. It fits only writes outside a page, because the user build calls WriteFile inside one.
std::vector<std::string> lines(const ChannelBuild& build, std::initializer_list<DWORD> counts)
{
    std::vector<std::string> out;
    for (DWORD n : counts)
        out.push_back(line(build, n));
    return out;
}

const BYTE* bytes_of(const std::string& s)
{
    return reinterpret_cast<const BYTE*>(s.data());
}

// The test framework makes a new fixture for each test, with its own machine. Every test must end
// the channels it starts, since TearDown compares the live blocks with the count taken at the
// beginning.
class ChannelTest : public ::testing::TestWithParam<const ChannelBuild*> {
protected:
    const ChannelBuild& build() const { return *GetParam(); }

    // Starts a channel on a fresh printer handle with the given hooks.
    OutputChannel* start(const Hooks& hooks = {}, DWORD options = 0)
    {
        ChannelStartInfo info {};
        info.dwOptions = options;
        // Opening closes the machine's previous handle, so a channel started earlier in the same
        // test is left with a closed one.
        info.hPrinter = machine.open(hooks);
        OutputChannel* channel = nullptr;
        // ASSERT needs a function that returns void, so this check only records the failure and
        // the caller gets whatever was stored.
        EXPECT_EQ(build().start(&info, &channel), 1);
        return channel;
    }

    std::string waiting(const OutputChannel* channel) const
    {
        return std::string(reinterpret_cast<const char*>(channel->pBuffer), channel->dwFill);
    }

    SpoolMachine machine;
    // This member is initialised after machine, so blocks that the machine's constructor takes
    // belong to the starting count and are not reported as a leak.
    size_t blocks_before = build().outstanding();

    void TearDown() override { EXPECT_EQ(build().outstanding(), blocks_before) << "channel memory leaked"; }
};

INSTANTIATE_TEST_SUITE_P(Builds, ChannelTest, ::testing::Values(&kernel_build(), &user_build()),
                         [](const auto& info) { return std::string(info.param->name); });

TEST_P(ChannelTest, StartFillsTheObject)
{
    OutputChannel* channel = start();
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->hPrinter, machine.printer());
    EXPECT_EQ(channel->dwBufferSize, build().buffer_size);
    EXPECT_EQ(channel->dwFill, 0u);
    EXPECT_EQ(channel->dwUnused12, 0u);
    // Bit 0 is the usable bit; a failed write clears it and leaves the other bits alone.
    EXPECT_EQ(channel->dwFlags, 3u);
    EXPECT_EQ(channel->dwPage, 0u);
    EXPECT_EQ(channel->adwUnused[0] | channel->adwUnused[1], 0u);
    // ASSERT stops at the first wrong byte, where EXPECT could report thousands.
    for (BYTE b : channel->abCaller)
        ASSERT_EQ(b, 0);
    for (DWORD i = 0; i < channel->dwBufferSize; ++i)
        ASSERT_EQ(channel->pBuffer[i], 0) << "buffer is zero-filled";
    EXPECT_NE(channel->pfnStartPrinter, nullptr);
    EXPECT_NE(channel->pfnStartPhyPage, nullptr);
    EXPECT_NE(channel->pfnEndPhyPage, nullptr);
    EXPECT_EQ(build().outstanding(), blocks_before + 2) << "the object and its buffer";
    // write_call is a character pointer, so one side is made a std::string to compare the text and
    // not the addresses. Only the kernel build's blocks come from the engine and carry a tag.
    if (build().write_call == std::string("EngWritePrinter")) {
        EXPECT_EQ(vl::engine_block_tag(channel), 0x6D6B6544u);
        EXPECT_EQ(vl::engine_block_tag(channel->pBuffer), 0x6D6B6544u);
    }
    // A successful end frees the object and its buffer, so nothing may be read through channel
    // after this line.
    EXPECT_EQ(channel->pfnEndPrinter(channel), 1);
    EXPECT_TRUE(machine.log_lines().empty()) << "an empty channel ends without a write";
}

TEST_P(ChannelTest, StartRefusesWithoutPrinterOrMemory)
{
    // This address is never followed. Being neither null nor a real object, it shows whether a
    // failed start wrote to the caller's pointer.
    OutputChannel* channel = reinterpret_cast<OutputChannel*>(0x1234);
    ChannelStartInfo none {};
    EXPECT_EQ(build().start(&none, &channel), -1);
    EXPECT_EQ(build().start(nullptr, &channel), -1);
    EXPECT_EQ(channel, reinterpret_cast<OutputChannel*>(0x1234)) << "nothing stored on failure";

    ChannelStartInfo info {};
    info.hPrinter = machine.open();
    EXPECT_EQ(build().start(&info, nullptr), -1);
    const bool kernel = build().write_call == std::string("EngWritePrinter");
    // A start makes two allocations, the object and its buffer. Failing the second one checks that
    // the first is given back.
    for (unsigned nth : { 1u, 2u }) {
        if (kernel)
            vl::inject_engine_alloc_fault(nth);
        else
            vl::inject_alloc_fault(nth);
        EXPECT_EQ(build().start(&info, &channel), -5) << "allocation " << nth << " fails";
        EXPECT_EQ(build().outstanding(), blocks_before) << "nothing left allocated";
    }
    // Both injectors are reset, whichever build ran, so that no pending fault reaches a later
    // test.
    vl::inject_engine_alloc_fault(0);
    vl::inject_alloc_fault(0);
}

TEST_P(ChannelTest, SmallWritesGatherUntilTheBufferWouldBeFull)
{
    const DWORD size = build().buffer_size;
    OutputChannel* channel = start();
    // pfnWriteBYTE gathers bytes only while the total stays below the buffer size. For 2048 bytes,
    // 2000 and 47 make 2047 and wait, and one more byte would make 2048, so the 2047 are written
    // first.
    const std::string first = pattern(size - 48, 1);
    ASSERT_EQ(channel->pfnWriteBYTE(channel, bytes_of(first), DWORD(first.size())), 1);
    const std::string more = pattern(47, 2);
    ASSERT_EQ(channel->pfnWriteBYTE(channel, bytes_of(more), 47), 1);
    EXPECT_EQ(channel->dwFill, size - 1) << "size - 1 bytes wait without a write";
    EXPECT_TRUE(machine.log_lines().empty());

    // A count of 0 changes nothing, even on an almost full buffer.
    EXPECT_EQ(channel->pfnWriteBYTE(channel, nullptr, 0), 1);
    EXPECT_EQ(channel->dwFill, size - 1);

    // One more byte would fill it exactly: the waiting bytes go first.
    ASSERT_EQ(channel->pfnWriteBYTE(channel, bytes_of("Z"), 1), 1);
    EXPECT_EQ(machine.log_lines(), lines(build(), { size - 1 }));
    EXPECT_EQ(waiting(channel), "Z");
    EXPECT_EQ(channel->pfnEndPrinter(channel), 1);
    // The job is closed before its file is read, here and in the other tests that compare the
    // job's bytes.
    machine.close();
    EXPECT_EQ(machine.job_bytes(), first + more + "Z");
}

TEST_P(ChannelTest, FlushesTheWaitingBytesBeforeAWriteThatDoesNotFit)
{
    const DWORD size = build().buffer_size;
    OutputChannel* channel = start();
    // 2000 waiting bytes and 48 new ones make exactly 2048, which already counts as not fitting.
    // The new bytes are not split to top up the block: 2000 go out and all 48 wait.
    const std::string head = pattern(size - 48, 3);
    const std::string tail = pattern(48, 4);
    channel->pfnWriteBYTE(channel, bytes_of(head), DWORD(head.size()));
    ASSERT_EQ(channel->pfnWriteBYTE(channel, bytes_of(tail), 48), 1);
    EXPECT_EQ(machine.log_lines(), lines(build(), { size - 48 }));
    EXPECT_EQ(waiting(channel), tail);
    EXPECT_EQ(channel->pfnEndPrinter(channel), 1);
    EXPECT_EQ(machine.log_lines(), lines(build(), { size - 48, 48 }));
    machine.close();
    EXPECT_EQ(machine.job_bytes(), head + tail);
}

// pfnWriteChar has a different limit from pfnWriteBYTE: it writes the buffer out only when it
// finds it already full. A block built from characters can therefore hold 2048 bytes, where
// pfnWriteBYTE leaves at most 2047 waiting.
TEST_P(ChannelTest, CharactersFillTheWholeBuffer)
{
    const DWORD size = build().buffer_size;
    OutputChannel* channel = start();
    std::string sent;
    for (DWORD i = 0; i < size; ++i) {
        sent += char('a' + i % 26);
        ASSERT_EQ(channel->pfnWriteChar(channel, 0x100 | BYTE('a' + i % 26)), 1) << "only the low byte counts";
    }
    EXPECT_EQ(channel->dwFill, size);
    EXPECT_TRUE(machine.log_lines().empty());
    ASSERT_EQ(channel->pfnWriteChar(channel, '!'), 1);
    EXPECT_EQ(machine.log_lines(), lines(build(), { size }));
    EXPECT_EQ(waiting(channel), "!");
    EXPECT_EQ(channel->pfnAbortPrinter(channel), 1) << "abort writes the waiting bytes too";
    machine.close();
    EXPECT_EQ(machine.job_bytes(), sent + "!");
}

TEST_P(ChannelTest, LargeWritesBypassTheBuffer)
{
    OutputChannel* channel = start();
    const std::string small = pattern(10, 5);
    const std::string large = pattern(5000, 6);
    // The 10 waiting bytes have to go out before the large block, or the job would be out of
    // order.
    channel->pfnWriteBYTE(channel, bytes_of(small), 10);
    ASSERT_EQ(channel->pfnWriteBYTE(channel, bytes_of(large), 5000), 1);
    EXPECT_EQ(channel->dwFill, 0u);
    // The buffer size tells the builds apart. The kernel build cuts large data into requests of at
    // most 2048, so 5000 becomes 2048, 2048 and 904; the user build passes it on in one call.
    if (build().buffer_size == 2048)
        EXPECT_EQ(machine.log_lines(), lines(build(), { 10, 2048, 2048, 904 }));
    else
        EXPECT_EQ(machine.log_lines(), lines(build(), { 10, 5000 }));
    EXPECT_EQ(channel->pfnEndPrinter(channel), 1);
    machine.close();
    EXPECT_EQ(machine.job_bytes(), small + large);
}

TEST_P(ChannelTest, PartialWritesAreRepeatedForTheRest)
{
    // With this hook the spooler takes at most 1500 bytes per call and still reports success.
    OutputChannel* channel = start({ .chunk = 1500 });
    const std::string head = pattern(700, 7);
    const std::string large = pattern(5000, 8);
    channel->pfnWriteBYTE(channel, bytes_of(head), 700);
    ASSERT_EQ(channel->pfnWriteBYTE(channel, bytes_of(large), 5000), 1);
    ASSERT_EQ(channel->pfnWriteStr(channel, "tail"), 1);
    EXPECT_EQ(channel->pfnEndPrinter(channel), 1);
    // After each call the channel asks again for all that is left, up to its limit. In the kernel
    // build 5000 bytes leave 3500, 2000 and 500, so the requests are 2048, 2048, 2000 and 500; the
    // user build asks for 5000, 3500, 2000 and 500.
    if (build().buffer_size == 2048)
        EXPECT_EQ(machine.log_lines(), lines(build(), { 700, 2048, 2048, 2000, 500, 4 }));
    else
        EXPECT_EQ(machine.log_lines(), lines(build(), { 700, 5000, 3500, 2000, 500, 4 }));
    machine.close();
    EXPECT_EQ(machine.job_bytes(), head + large + "tail");
}

// A spooler that reports success but takes nothing must not hold the channel
// in a loop: after a bounded number of such calls the write counts as failed.
TEST_P(ChannelTest, ASuccessWithoutProgressFailsInsteadOfSpinning)
{
    // A chunk of 0 makes each call succeed while taking no byte.
    OutputChannel* channel = start({ .chunk = 0 });
    channel->pfnWriteStr(channel, "abc");
    EXPECT_EQ(channel->pfnFlushPrinter(channel), 0);
    EXPECT_EQ(channel->dwFlags & VLOUT_FLAG_USABLE, 0u);
    const size_t calls = machine.log_lines().size();
    EXPECT_GE(calls, 1u);
    // The exact number of attempts is left open; the test only demands that it is limited.
    EXPECT_LE(calls, 64u);
    EXPECT_EQ(channel->dwFill, 3u) << "the bytes still unwritten";

    // The same for a large write, which does not go through the buffer.
    OutputChannel* second = start({ .chunk = 0 });
    const std::string large = pattern(9000);
    EXPECT_EQ(second->pfnWriteBYTE(second, bytes_of(large), DWORD(large.size())), 0);
    EXPECT_EQ(second->dwFlags & VLOUT_FLAG_USABLE, 0u);
    // Both channels failed before their end, so one end is enough to release each, although it
    // answers -1. TearDown confirms that no block is left.
    EXPECT_EQ(second->pfnEndPrinter(second), -1);
    EXPECT_EQ(channel->pfnEndPrinter(channel), -1);
}

TEST_P(ChannelTest, WriteStrRefusals)
{
    OutputChannel* channel = start();
    // A null string is refused without harming the channel: the calls after it still succeed. An
    // empty string is accepted and adds nothing.
    EXPECT_EQ(channel->pfnWriteStr(channel, nullptr), 0);
    EXPECT_EQ(channel->pfnWriteStr(channel, ""), 1);
    EXPECT_EQ(channel->dwFill, 0u);
    EXPECT_EQ(channel->pfnWriteStr(channel, "\x81\x5C" "x"), 1);
    EXPECT_EQ(waiting(channel), "\x81\x5C" "x");
    EXPECT_EQ(channel->pfnEndPrinter(channel), 1);
}

TEST_P(ChannelTest, MissingChannelIsRefused)
{
    // The live channel only supplies the function pointers. Each function must look at its own
    // argument before using it; the write and page functions answer 0, the two ending functions
    // -1. The last line shows that the live channel is untouched.
    OutputChannel* channel = start();
    EXPECT_EQ(channel->pfnWriteBYTE(nullptr, bytes_of("a"), 1), 0);
    EXPECT_EQ(channel->pfnWriteStr(nullptr, "a"), 0);
    EXPECT_EQ(channel->pfnWriteChar(nullptr, 'a'), 0);
    EXPECT_EQ(channel->pfnPrintf(nullptr, "a"), 0);
    EXPECT_EQ(channel->pfnFlushPrinter(nullptr), 0);
    EXPECT_EQ(channel->pfnStartPhyPage(nullptr), 0);
    EXPECT_EQ(channel->pfnEndPhyPage(nullptr), 0);
    EXPECT_EQ(channel->pfnEndPrinter(nullptr), -1);
    EXPECT_EQ(channel->pfnAbortPrinter(nullptr), -1);
    EXPECT_EQ(channel->pfnEndPrinter(channel), 1);
}

TEST_P(ChannelTest, PageBracketsFlushAndFollowThePageBit)
{
    OutputChannel* channel = start();
    channel->pfnWriteStr(channel, "before");
    // The page counter gets a value that no call here would produce, so the check for 0 proves
    // that the page start resets it. 78 does the same for the page end.
    channel->dwPage = 77;
    ASSERT_EQ(channel->pfnStartPhyPage(channel), 1);
    // Bit 31 is the page bit, added to the starting value 3.
    EXPECT_EQ(channel->dwFlags, 0x80000003u);
    EXPECT_EQ(channel->dwPage, 0u);
    EXPECT_EQ(channel->dwFill, 0u);
    channel->pfnWriteStr(channel, "page");
    channel->dwPage = 78;
    ASSERT_EQ(channel->pfnEndPhyPage(channel), 1);
    EXPECT_EQ(channel->dwFlags, 3u);
    EXPECT_EQ(channel->dwPage, 0u);
    // The channel is then ended inside an open page. With nothing waiting this causes no further
    // call, so the log keeps two lines.
    EXPECT_EQ(channel->pfnStartPhyPage(channel), 1) << "an empty buffer flushes without a write";
    EXPECT_EQ(channel->pfnEndPrinter(channel), 1);
    // The flush at the page start happens before the page bit is set and the one at the page end
    // before it is cleared. So "before" goes out with the ordinary call, and in the user build
    // "page" goes out with WriteFile.
    std::string page_call = build().buffer_size == 2048 ? "EngWritePrinter 4" : "WriteFile 4";
    EXPECT_EQ(machine.log_lines(), (std::vector<std::string> { line(build(), 6), page_call }));
    machine.close();
    EXPECT_EQ(machine.job_bytes(), "beforepage");
}

TEST_P(ChannelTest, FailedFinalFlushKeepsTheChannelForOneMoreEnd)
{
    // The spooler takes 3 bytes and then fails, so "abc" reaches the job and "def" stays in the
    // buffer.
    OutputChannel* channel = start({ .fail_after = 3 });
    channel->pfnWriteStr(channel, "abcdef");
    // When the end itself meets the failure, it answers -1 and keeps the object. The caller must
    // end or abort once more, or its two blocks leak.
    EXPECT_EQ(channel->pfnEndPrinter(channel), -1);
    EXPECT_EQ(channel->dwFlags & VLOUT_FLAG_USABLE, 0u) << "the channel still exists, unusable";
    EXPECT_EQ(channel->dwFill, 3u);
    EXPECT_EQ(build().outstanding(), blocks_before + 2);
    EXPECT_EQ(channel->pfnStartPhyPage(channel), 0);
    EXPECT_EQ(channel->dwFlags & VLOUT_FLAG_PAGE, 0u) << "the page bit stays as it was";
    EXPECT_EQ(channel->pfnWriteChar(channel, 'x'), 0);
    EXPECT_EQ(channel->pfnWriteBYTE(channel, bytes_of("x"), 1), 0);
    EXPECT_EQ(channel->pfnWriteBYTE(channel, bytes_of("x"), 0), 0) << "refused before the count is looked at";
    EXPECT_EQ(channel->pfnPrintf(channel, "x"), 0);
    EXPECT_EQ(channel->pfnFlushPrinter(channel), 0);
    // The second call releases the channel without trying the waiting bytes again, which is why
    // the job holds only "abc".
    EXPECT_EQ(channel->pfnAbortPrinter(channel), -1);
    EXPECT_EQ(build().outstanding(), blocks_before);
    machine.close();
    EXPECT_EQ(machine.job_bytes(), "abc");
}

TEST_P(ChannelTest, UnusableChannelInsideAPageKeepsItsPageBit)
{
    OutputChannel* channel = start({ .fail_after = 0 });
    // The page start succeeds although the spooler accepts nothing, because an empty buffer makes
    // no call.
    ASSERT_EQ(channel->pfnStartPhyPage(channel), 1);
    channel->pfnWriteStr(channel, "x");
    EXPECT_EQ(channel->pfnEndPhyPage(channel), 0);
    // The failed flush clears the usable bit and the page bit stays: 0x80000003 becomes
    // 0x80000002.
    EXPECT_EQ(channel->dwFlags, 0x80000002u);
    EXPECT_EQ(channel->pfnEndPrinter(channel), -1);
}

TEST_P(ChannelTest, PrintfKeepsGoingAfterTheChannelFails)
{
    OutputChannel* channel = start({ .fail_after = 0 });
    // The text is longer than the buffer, so a write is forced while the format is still being
    // walked.
    std::string text(build().buffer_size + 10, 'y');
    // The 1 says only that the format was processed. A caller that wants to know whether the
    // output was written has to check the usable bit.
    EXPECT_EQ(channel->pfnPrintf(channel, text.c_str()), 1) << "the format was walked to its end";
    EXPECT_EQ(channel->dwFlags & VLOUT_FLAG_USABLE, 0u);
    EXPECT_EQ(machine.log_lines().size(), 1u) << "nothing is tried after the failed call";
    EXPECT_EQ(channel->pfnEndPrinter(channel), -1);
}

// One job as a rendering module writes it, as a list of operations; each
// answers what the operation returned.
using JobStep = std::function<INT(OutputChannel*)>;
std::vector<JobStep> job_steps(DWORD buffer_size)
{
    // The strings are static because the lambdas capture nothing and run after this function has
    // returned.
    static const std::string large = pattern(5000, 9);
    static const std::string medium = pattern(300, 10);
    return {
        [](OutputChannel* c) { return c->pfnWriteStr(c, "\x1B\x01@KTX \n"); },
        [](OutputChannel* c) { return c->pfnStartPhyPage(c); },
        [](OutputChannel* c) { return c->pfnWriteBYTE(c, bytes_of(medium), DWORD(medium.size())); },
        [](OutputChannel* c) { return c->pfnWriteChar(c, 'C'); },
        [](OutputChannel* c) { return c->pfnWriteBYTE(c, bytes_of(large), DWORD(large.size())); },
        [](OutputChannel* c) { return c->pfnFlushPrinter(c); },
        [](OutputChannel* c) { return c->pfnWriteStr(c, "page two"); },
        [](OutputChannel* c) { return c->pfnEndPhyPage(c); },
        [](OutputChannel* c) { return c->pfnWriteStr(c, "end"); },
    };
}

TEST_P(ChannelTest, AFailureAtEveryPointOfAJobStopsTheChannelThere)
{
    // The whole job, written once without a failure.
    std::string full;
    {
        OutputChannel* channel = start();
        for (auto& step : job_steps(build().buffer_size))
            ASSERT_EQ(step(channel), 1);
        ASSERT_EQ(channel->pfnEndPrinter(channel), 1);
        machine.close();
        full = machine.job_bytes();
    }
    // Guards the reference: the steps write 8 + 300 + 1 + 5000 + 8 + 3 = 5320 bytes, and the
    // failure points below are derived from this size.
    ASSERT_GT(full.size(), 5300u);

    // Failure points: every byte of the first bytes, then around each block
    // boundary of the rest, and the very end.
    std::vector<uint64_t> points;
    for (uint64_t k = 0; k <= 40; ++k)
        points.push_back(k);
    // A step of 97 spreads the points over the large block without trying each of its bytes.
    for (uint64_t k = 41; k < full.size(); k += 97)
        points.push_back(k);
    // The large block starts at 8 + 300 + 1 = 309; the other values surround one and two kernel
    // buffers. The min keeps every point below the job's size, so a failure is certain.
    for (uint64_t k : { 309u, 310u, 311u, 2047u, 2048u, 2049u, 4095u, 4096u, 4097u })
        points.push_back(std::min<uint64_t>(k, full.size() - 1));
    // The last three bytes, "end", wait in the buffer until the channel is ended. Failing at 5319
    // therefore reaches the case where every step succeeds and only the final flush fails.
    points.push_back(full.size() - 1);

    unsigned failed_in_a_step = 0, failed_at_the_end = 0;
    for (uint64_t k : points) {
        SCOPED_TRACE("fail after " + std::to_string(k));
        OutputChannel* channel = start({ .fail_after = k });
        // The log file is shared by all handles of the machine, so it is emptied to keep the lines
        // of earlier points out of this run.
        machine.clear_log();
        bool failed = false;
        for (auto& step : job_steps(build().buffer_size)) {
            const size_t calls_before = machine.log_lines().size();
            const INT result = step(channel);
            // The first step that answers 0 marks the failure. From then on each step must answer
            // 0 and leave the number of log lines unchanged.
            if (failed) {
                EXPECT_EQ(result, 0) << "every operation after the failure refuses";
                EXPECT_EQ(machine.log_lines().size(), calls_before) << "nothing is tried any more";
            } else if (result == 0) {
                failed = true;
                EXPECT_EQ(channel->dwFlags & VLOUT_FLAG_USABLE, 0u);
            }
        }
        const SHORT end = channel->pfnEndPrinter(channel);
        EXPECT_EQ(end, -1);
        ++(failed ? failed_in_a_step : failed_at_the_end);
        // After a failure in a step, the first end has already released the channel and it must
        // not be touched again. Only when the end itself failed is the channel still there for a
        // second one.
        if (!failed) {
            EXPECT_EQ(channel->pfnEndPrinter(channel), -1) << "the kept channel is released by a second end";
        }
        EXPECT_EQ(build().outstanding(), blocks_before);
        machine.close();
        // k is the number of bytes the spooler accepts, so the job must be the first k bytes of
        // the reference, with none missing, repeated or out of place.
        EXPECT_EQ(machine.job_bytes(), full.substr(0, k)) << "exactly the accepted bytes, in order";
    }

    EXPECT_GT(failed_in_a_step, 10u);
    EXPECT_GT(failed_at_the_end, 0u) << "the final flush failed at some points";

    // With room for the whole job, nothing fails.
    OutputChannel* channel = start({ .fail_after = full.size() });
    for (auto& step : job_steps(build().buffer_size))
        EXPECT_EQ(step(channel), 1);
    EXPECT_EQ(channel->pfnEndPrinter(channel), 1);
}

TEST(UserChannel, StartOptions)
{
    SpoolMachine machine;
    struct Case {
        DWORD options;
        DWORD flags;
        const char* first_call;
    };
    // Option bit 0 starts the channel with the page bit set, so its first write goes through
    // WriteFile. Option bit 1 sets bit 30, which does not change the call used here.
    const Case cases[] = {
        { 0, 0x00000003, "WritePrinter 1" },
        { 1, 0x80000003, "WriteFile 1" },
        { 2, 0x40000003, "WritePrinter 1" },
        { 3, 0xC0000003, "WriteFile 1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // The two middle fields get arbitrary values; the expected flags depend on the options
        // alone.
        ChannelStartInfo info { c.options, 0xAAAA, 0xBBBB, machine.open() };
        OutputChannel* channel = nullptr;
        ASSERT_EQ(VLOUTStartPrinter(&info, &channel), 1);
        EXPECT_EQ(channel->dwFlags, c.flags);
        channel->pfnWriteChar(channel, 'q');
        ASSERT_EQ(channel->pfnEndPrinter(channel), 1);
        // The log grows over the cases, and each case makes one write, so the last line belongs to
        // the current one.
        EXPECT_EQ(machine.log_lines().back(), c.first_call);
    }
}

TEST(UserChannel, PagesSwitchBetweenWritePrinterAndWriteFile)
{
    SpoolMachine machine;
    ChannelStartInfo info { 0, 0, 0, machine.open() };
    OutputChannel* channel = nullptr;
    ASSERT_EQ(VLOUTStartPrinter(&info, &channel), 1);
    // 4096 bytes equal the user build's buffer size and are not gathered. The waiting "bb" goes
    // out first, then the block in a single call, both with WriteFile because the page is open.
    const std::string large = pattern(4096, 11);
    channel->pfnWriteStr(channel, "a");
    channel->pfnStartPhyPage(channel);
    channel->pfnWriteStr(channel, "bb");
    channel->pfnWriteBYTE(channel, bytes_of(large), 4096);
    channel->pfnEndPhyPage(channel);
    channel->pfnWriteStr(channel, "ccc");
    ASSERT_EQ(channel->pfnEndPrinter(channel), 1);
    EXPECT_EQ(machine.log_lines(), (std::vector<std::string> { "WritePrinter 1", "WriteFile 2", "WriteFile 4096",
                                                                 "WritePrinter 3" }));
    machine.close();
    EXPECT_EQ(machine.job_bytes(), "abb" + large + "ccc");
}

TEST(UserChannel, EntryPointAnswersOneForEveryReason)
{
    // These are the four Win32 notifications, for process and thread attach and detach. A 0 on
    // process attach would make loading the module fail.
    for (DWORD reason : { 0u, 1u, 2u, 3u })
        EXPECT_EQ(DllEntryPoint(reinterpret_cast<HINSTANCE>(0x10000), reason, nullptr), 1);
}

TEST(KernelChannel, VlEnableFillsItsSlots)
{
    // A marker that is neither null nor a function address shows which slots were left alone;
    // zeros could not tell an untouched slot from one set to null.
    void* const sentinel = reinterpret_cast<void*>(0x5A5A);
    // The table has one entry more than VlEnable needs, so that a write behind slot 10 is noticed
    // and stays inside the array.
    void* slots[12];
    for (void*& s : slots)
        s = sentinel;
    EXPECT_EQ(VlEnable(slots), 1);
    for (int i : { 0, 1, 2, 3, 4, 5, 6, 7, 10 })
        EXPECT_NE(slots[i], sentinel) << "slot " << i;
    // Slots 8 and 9 are not written, so a caller that wants null there has to clear the table
    // before the call.
    EXPECT_EQ(slots[8], sentinel);
    EXPECT_EQ(slots[9], sentinel);
    EXPECT_EQ(slots[11], sentinel) << "nothing beyond slot 10";
    EXPECT_EQ(VlEnable(nullptr), 1);

    SpoolMachine machine;
    ChannelStartInfo info { 0, 0, 0, machine.open() };
    OutputChannel* channel = nullptr;
    ASSERT_EQ(reinterpret_cast<PFN_VLOUTStartPrinter>(slots[0])(&info, &channel), 1);
    // The object carries the same functions as the table, so a call through either runs the same
    // code.
    EXPECT_EQ(reinterpret_cast<void*>(channel->pfnStartPrinter), slots[0]);
    EXPECT_EQ(reinterpret_cast<void*>(channel->pfnEndPrinter), slots[1]);
    EXPECT_EQ(reinterpret_cast<void*>(channel->pfnAbortPrinter), slots[2]);
    EXPECT_EQ(reinterpret_cast<void*>(channel->pfnWriteBYTE), slots[3]);
    EXPECT_EQ(reinterpret_cast<void*>(channel->pfnWriteStr), slots[4]);
    EXPECT_EQ(reinterpret_cast<void*>(channel->pfnWriteChar), slots[5]);
    EXPECT_EQ(reinterpret_cast<void*>(channel->pfnFlushPrinter), slots[6]);
    EXPECT_EQ(reinterpret_cast<void*>(channel->pfnPrintf), slots[7]);
    // The spool type belongs to the module, not to this channel, so the alternate value stays in
    // force after the channel has ended.
    EXPECT_EQ(reinterpret_cast<PFN_VLOUTSetSpoolType>(slots[10])(0xF0000002u), 1);
    EXPECT_EQ(channel->pfnEndPrinter(channel), 1);
}

TEST(KernelChannel, StartIgnoresTheOptions)
{
    SpoolMachine machine;
    // Options of 3 give 0xC0000003 in the user build; here the flags stay at 3, so a kernel
    // channel starts outside a page whatever the caller asks for.
    ChannelStartInfo info { 3, 0, 0, machine.open() };
    OutputChannel* channel = nullptr;
    ASSERT_EQ(kernel_build().start(&info, &channel), 1);
    EXPECT_EQ(channel->dwFlags, 3u);
    EXPECT_EQ(channel->pfnEndPrinter(channel), 1);
}

} // namespace
