// VLOUTPrintf: its directives, the decimal and thousandths conversions and
// the argument cursor, checked on the bytes waiting in the channel's buffer.
#include <climits>
#include <functional>

#include <gtest/gtest.h>

#include "OutputTestSupport.h"

using namespace vltest;

namespace {

// Each test runs once per build on a channel of its own. TearDown expects the final end to answer
// 1, so a test here must leave its channel usable.
class PrintfTest : public ::testing::TestWithParam<const ChannelBuild*> {
protected:
    void SetUp() override
    {
        ChannelStartInfo info {};
        info.hPrinter = machine.open();
        ASSERT_EQ(GetParam()->start(&info, &channel), 1);
    }
    void TearDown() override { EXPECT_EQ(channel->pfnEndPrinter(channel), 1); }

    // Runs one formatted write on an empty buffer and returns what it left there.
    std::string output_of(const std::function<INT(OutputChannel*)>& write)
    {
        // The flush empties the buffer first, so dwFill afterwards counts only the bytes of this
        // write. The output must be shorter than the buffer, or part of it would already have gone
        // to the spooler.
        EXPECT_EQ(channel->pfnFlushPrinter(channel), 1);
        EXPECT_EQ(write(channel), 1);
        // The length comes from dwFill because the output may contain zero bytes, as with "%c" and
        // 0.
        return std::string(reinterpret_cast<const char*>(channel->pBuffer), channel->dwFill);
    }

    SpoolMachine machine;
    OutputChannel* channel = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Builds, PrintfTest, ::testing::Values(&kernel_build(), &user_build()),
                         [](const auto& info) { return std::string(info.param->name); });

struct Case {
    std::string expected;
    std::function<INT(OutputChannel*)> write;
};

// The lambda captures nothing, so the arguments must be constants, not local variables of the
// test.
#define PRINTF(...) [](OutputChannel* c) { return c->pfnPrintf(c, __VA_ARGS__); }

TEST_P(PrintfTest, Directives)
{
    // An unknown directive and a lone % at the end print nothing, and a null string prints as
    // empty. "%c" keeps the low byte: 0x7741 gives 0x41, "A". Expected zero bytes need the counted
    // string constructor, since a plain literal would end at the first one.
    const Case cases[] = {
        { "plain text", PRINTF("plain text") },
        { "100%", PRINTF("100%%") },
        { "", PRINTF("%q") },
        { "ab", PRINTF("a%qb") },
        { "ab", PRINTF("ab%") },
        { std::string(1, '\0'), PRINTF("%c", 0) },
        { "A", PRINTF("%c", 0x7741) },
        { "\x1D" "4vlt{I", PRINTF("\x1D%lvlt{I", 4) },
        { std::string(4, '\0'), PRINTF("%c%c%c%c", 0, 0, 0, 0) },
        { "7x", PRINTF("%ux", 7) },
        { "abc", PRINTF("%s", "abc") },
        { "[]", PRINTF("[%s]", static_cast<const char*>(nullptr)) },
        { "\x95\x5C", PRINTF("%s", "\x95\x5C") },
        { "n=12 s=ok", PRINTF("n=%l s=%s", 12, "ok") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(output_of(c.write), c.expected);
}

TEST_P(PrintfTest, IntegerConversions)
{
    // The rows sit on the limits of each width: %d is signed and %u unsigned 16-bit, %l is signed
    // and %ul unsigned 32-bit. INT_MIN has no positive counterpart in an int, so it checks the
    // sign handling.
    const Case cases[] = {
        { "0", PRINTF("%d", 0) },
        { "1", PRINTF("%d", 1) },
        { "-1", PRINTF("%d", -1) },
        { "32767", PRINTF("%d", 32767) },
        { "-32768", PRINTF("%d", -32768) },
        { "0", PRINTF("%u", 0) },
        { "65535", PRINTF("%u", 65535) },
        { "0", PRINTF("%l", 0) },
        { "-7", PRINTF("%l", -7) },
        { "2147483647", PRINTF("%l", INT_MAX) },
        { "-2147483648", PRINTF("%l", INT_MIN) },
        { "0", PRINTF("%ul", 0u) },
        { "4294967295", PRINTF("%ul", 4294967295u) },
        { "3000000000", PRINTF("%ul", 3000000000u) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(output_of(c.write), c.expected);
}

TEST_P(PrintfTest, Thousandths)
{
    // The value is rounded to hundredths, halves away from zero, then trailing zeros and a zero
    // before the point are dropped. So 1235 gives 1.24, 1004 gives 1 and 995 gives 1, while 994
    // stays .99. A value that rounds to zero loses its sign: -3 prints 0, but -5 prints -.01.
    const struct {
        int32_t value;
        const char* text;
    } cases[] = {
        { 0, "0" },           { 999, "1" },           { 995, "1" },        { 994, ".99" },
        { 3, "0" },           { -3, "0" },            { -1, "0" },         { 4, "0" },
        { 5, ".01" },         { -5, "-.01" },         { 1500, "1.5" },     { 1234, "1.23" },
        { 1235, "1.24" },     { 1005, "1.01" },       { 1004, "1" },       { 50, ".05" },
        { 500, ".5" },        { -2500, "-2.5" },      { 1999, "2" },       { 100000, "100" },
        { -999, "-1" },       { 2147483647, "2147483.65" }, { INT_MIN, "-2147483.65" },
    };
    for (const auto& c : cases) {
        const int32_t value = c.value;
        EXPECT_EQ(output_of([value](OutputChannel* ch) { return ch->pfnPrintf(ch, "%T", value); }), c.text)
            << value;
    }
}

#if defined(__i386__)
// On a 32-bit build the cursor walks the argument area: "%d" and "%u" take
// two bytes, so one 32-bit argument feeds two of them (low half first).
TEST_P(PrintfTest, ShortDirectivesStepTwoBytes)
{
    // The low half 0x0007 prints 7 and the high half 0xFFFF is -1 as a signed 16-bit number.
    EXPECT_EQ(output_of(PRINTF("%d%d", int32_t(0xFFFF0007))), "7-1");
    EXPECT_EQ(output_of(PRINTF("%u/%u", int32_t(0x00020001))), "1/2");
    // The two short directives use up the first argument exactly, so %l starts at 99.
    EXPECT_EQ(output_of(PRINTF("%d %d %l", int32_t(0x00040003), 99)), "3 4 99");
}
#else
// A 64-bit build takes one argument per directive (see the channel's ArgCursor).
TEST_P(PrintfTest, ShortDirectivesTakeOneArgumentEach)
{
    EXPECT_EQ(output_of(PRINTF("%d%d", 7, -1)), "7-1");
    // 0x12345 keeps its low 16 bits, 0x2345, which is 9029.
    EXPECT_EQ(output_of(PRINTF("%d", 0x12345)), "9029") << "cut to 16 bits";
    EXPECT_EQ(output_of(PRINTF("%u", -1)), "65535");
}
#endif

TEST_P(PrintfTest, LongOutputFlushesThroughTheBuffer)
{
    const DWORD size = GetParam()->buffer_size;
    // The text leaves 3 free bytes and the number needs 6. The number is not split: the text goes
    // out in one write and all six digits wait in the emptied buffer.
    std::string text(size - 3, 'x');
    ASSERT_EQ(channel->pfnPrintf(channel, "%s%l", text.c_str(), 123456), 1);
    EXPECT_EQ(channel->dwFill, 6u) << "the number did not fit behind the text and went to a new block";
    EXPECT_EQ(machine.log_lines().size(), 1u);
}

} // namespace
