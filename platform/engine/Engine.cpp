// The graphics engine's pool memory and printer write for kernel-mode drivers.
#include "vl/engine.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vl/spool.h"

namespace {

// Every pool block starts with this header. The tag is kept twice (once
// inverted) beside a marker, so that a free of something that is not a live
// block, or of a block whose header was overwritten, is caught instead of
// corrupting the heap.
struct alignas(16) BlockHeader {
    uint32_t marker;
    uint32_t tag;
    uint32_t tag_check; // ~tag
    uint32_t bytes;
};
static_assert(sizeof(BlockHeader) == 16);

constexpr uint32_t kLiveMarker = 0x4C4F4F50;  // "POOL"
constexpr uint32_t kFreedMarker = 0x44454546; // "FEED"

std::atomic<size_t> g_outstanding { 0 };
std::atomic<unsigned> g_fail_countdown { 0 };

bool injected_failure()
{
    unsigned n = g_fail_countdown.load();
    while (n) {
        if (g_fail_countdown.compare_exchange_weak(n, n - 1))
            return n == 1;
    }
    return false;
}

[[noreturn]] void pool_fault(const void* block, const char* what)
{
    std::fprintf(stderr, "EngFreeMem: %p is %s\n", block, what);
    std::abort();
}

BlockHeader* header_of(PVOID block)
{
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader));
}

} // namespace

VL_API PVOID WINAPI EngAllocMem(ULONG flags, ULONG bytes, ULONG tag)
{
    if (bytes == 0 || injected_failure())
        return nullptr;
    const size_t total = sizeof(BlockHeader) + size_t(bytes);
    void* raw = (flags & FL_ZERO_MEMORY) ? std::calloc(1, total) : std::malloc(total);
    if (!raw)
        return nullptr;
    auto* header = static_cast<BlockHeader*>(raw);
    header->marker = kLiveMarker;
    header->tag = tag;
    header->tag_check = ~tag;
    header->bytes = bytes;
    ++g_outstanding;
    return header + 1;
}

VL_API void WINAPI EngFreeMem(PVOID block)
{
    if (!block)
        return;
    BlockHeader* header = header_of(block);
    if (header->marker == kFreedMarker)
        pool_fault(block, "freed twice");
    if (header->marker != kLiveMarker)
        pool_fault(block, "not a pool block");
    if (header->tag_check != ~header->tag)
        pool_fault(block, "a pool block whose tag was overwritten");
    header->marker = kFreedMarker;
    --g_outstanding;
    std::free(header);
}

VL_API BOOL WINAPI EngWritePrinter(HANDLE printer, LPVOID buffer, DWORD count, LPDWORD written)
{
    return vl::spool_write(printer, buffer, count, written, vl::SpoolCall::EngWritePrinter);
}

namespace vl {

size_t engine_outstanding_blocks()
{
    return g_outstanding.load();
}

ULONG engine_block_tag(PVOID block)
{
    return block ? header_of(block)->tag : 0;
}

void inject_engine_alloc_fault(unsigned nth)
{
    g_fail_countdown.store(nth);
}

} // namespace vl
