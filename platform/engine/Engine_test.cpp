// The graphics engine's pool blocks and its printer write.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "vl/engine.h"
#include "vl/spool.h"
#include "vl/test_root.h"

namespace {

// Counts are compared with a starting value because the counter is shared by the whole process.
TEST(EnginePool, BlocksCarryTheirTagAndAreCounted)
{
    const size_t before = vl::engine_outstanding_blocks();
    auto* zeroed = static_cast<unsigned char*>(EngAllocMem(FL_ZERO_MEMORY, 1436, 0x6D6B6544));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 1436; ++i)
        ASSERT_EQ(zeroed[i], 0);
    // The header is exactly 16 bytes, so the block after it keeps the 16-byte alignment of the
    // heap allocation.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % 16, 0u);
    EXPECT_EQ(vl::engine_block_tag(zeroed), 0x6D6B6544u);
    void* plain = EngAllocMem(0, 7, 0x41424344);
    ASSERT_NE(plain, nullptr);
    std::memset(plain, 0xAB, 7);
    EXPECT_EQ(vl::engine_block_tag(plain), 0x41424344u);
    EXPECT_EQ(vl::engine_outstanding_blocks(), before + 2);
    EngFreeMem(zeroed);
    EngFreeMem(plain);
    EngFreeMem(nullptr);
    EXPECT_EQ(vl::engine_outstanding_blocks(), before);
    // A zero-byte request returns null before anything is allocated or counted, so there is
    // nothing to free.
    EXPECT_EQ(EngAllocMem(FL_ZERO_MEMORY, 0, 1), nullptr);
}

TEST(EnginePool, InjectedFailure)
{
    const size_t before = vl::engine_outstanding_blocks();
    // The countdown goes 2 to 1 on the first allocation and 1 to 0 on the second, which fails; at
    // 0 it stays idle, so the third succeeds.
    vl::inject_engine_alloc_fault(2);
    void* first = EngAllocMem(0, 16, 1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(EngAllocMem(0, 16, 1), nullptr);
    void* third = EngAllocMem(0, 16, 1);
    EXPECT_NE(third, nullptr) << "only the Nth fails";
    EngFreeMem(first);
    EngFreeMem(third);
    EXPECT_EQ(vl::engine_outstanding_blocks(), before);
}

TEST(EnginePoolDeathTest, FreeingWhatIsNoPoolBlockAborts)
{
    // The header is read from the 16 bytes before the pointer, so fake + 16 keeps that read inside
    // the array, where it finds a zero marker.
    alignas(16) static unsigned char fake[64] = {};
    EXPECT_DEATH(EngFreeMem(fake + 16), "not a pool block");
    // Counting back from the block in 32-bit steps, -4 is the marker, -3 the tag and -2 its
    // inverse. The marker stays live, so only the tag comparison can stop this free.
    EXPECT_DEATH(
        {
            auto* block = static_cast<uint32_t*>(EngAllocMem(0, 32, 0x11223344));
            block[-3] = 0x55667788; // the tag in the header is overwritten
            EngFreeMem(block);
        },
        "tag was overwritten");
}

TEST(EngineWrite, GoesThroughTheSpoolerAndItsLog)
{
    vl::testing::TempRoot root;
    ASSERT_EQ(vl::add_printer({ "Engine Printer", "VALTO TN-500", "LPT1:" }), ERROR_SUCCESS);
    // Both variables are set only around the open, so the write below shows that the handle keeps
    // its log and chunk settings.
    const std::string log = root.path() + "/spool.log";
    ::setenv("VALTO_SPOOL_LOG", log.c_str(), 1);
    ::setenv("VALTO_SPOOL_CHUNK", "1000", 1);
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<char*>("Engine Printer"), &printer, nullptr));
    ::unsetenv("VALTO_SPOOL_LOG");
    ::unsetenv("VALTO_SPOOL_CHUNK");
    std::string bytes(2048, 'e');
    DWORD written = 0;
    // A short write still returns success: 1000 of 2048 bytes are taken, and only the written
    // count tells the caller.
    ASSERT_TRUE(EngWritePrinter(printer, bytes.data(), 2048, &written));
    EXPECT_EQ(written, 1000u);
    const std::string path = vl::job_file_path(printer);
    ClosePrinter(printer);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log holds the size requested, not the size accepted.
    EXPECT_EQ(text, "EngWritePrinter 2048\n");
    std::ifstream job(path, std::ios::binary);
    std::string job_text((std::istreambuf_iterator<char>(job)), std::istreambuf_iterator<char>());
    EXPECT_EQ(job_text, std::string(1000, 'e'));
    EXPECT_FALSE(EngWritePrinter(printer, bytes.data(), 1, &written)) << "a closed handle";
}

} // namespace
