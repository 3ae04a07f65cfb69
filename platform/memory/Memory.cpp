// Global and local memory blocks. Both families share one table: a fixed
// block's handle is its address, a moveable block's handle is a separate
// token reached through Lock. The table lets Free and Size refuse a handle
// that was never handed out or was freed already.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "vl/core.h"
#include "vl/memory.h"

namespace vl {

namespace {

struct Block {
    void* data = nullptr;
    SIZE_T size = 0;
    bool moveable = false;
    unsigned locks = 0;
};

struct Heap {
    std::mutex lock;
    std::unordered_map<uintptr_t, Block> blocks; // by handle
    unsigned fault_countdown = 0;
};

Heap& heap()
{
    static Heap* instance = new Heap;
    return *instance;
}

constexpr DWORD kNotLocked = 158; // ERROR_NOT_LOCKED
constexpr SIZE_T kLargestBlock = 0x7FFFFFFF;

HANDLE allocate(UINT flags, SIZE_T bytes)
{
    Heap& h = heap();
    {
        std::lock_guard guard(h.lock);
        if (h.fault_countdown && --h.fault_countdown == 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    // A 32-bit process never gets a block above 2 GB; refusing here also
    // keeps absurd sizes away from the host allocator.
    if (bytes > kLargestBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // At least one byte, so that every block has an address of its own.
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Block block { data, bytes, (flags & GMEM_MOVEABLE) != 0, 0 };
    uintptr_t handle = reinterpret_cast<uintptr_t>(data);
    if (block.moveable) {
        // A token apart from the data: the address of a small allocation of
        // our own, unique while the block lives.
        void* token = std::malloc(1);
        if (!token) {
            std::free(data);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        handle = reinterpret_cast<uintptr_t>(token);
    }
    std::lock_guard guard(h.lock);
    h.blocks.emplace(handle, block);
    return reinterpret_cast<HANDLE>(handle);
}

HANDLE release(HANDLE mem)
{
    Heap& h = heap();
    Block block;
    {
        std::lock_guard guard(h.lock);
        auto it = h.blocks.find(reinterpret_cast<uintptr_t>(mem));
        if (it == h.blocks.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return mem;
        }
        block = it->second;
        h.blocks.erase(it);
    }
    std::free(block.data);
    if (block.moveable)
        std::free(mem);
    return nullptr;
}

LPVOID lock(HANDLE mem)
{
    Heap& h = heap();
    std::lock_guard guard(h.lock);
    auto it = h.blocks.find(reinterpret_cast<uintptr_t>(mem));
    if (it == h.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (it->second.moveable)
        ++it->second.locks;
    return it->second.data;
}

BOOL unlock(HANDLE mem)
{
    Heap& h = heap();
    std::lock_guard guard(h.lock);
    auto it = h.blocks.find(reinterpret_cast<uintptr_t>(mem));
    if (it == h.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Block& block = it->second;
    if (block.locks == 0) {
        SetLastError(kNotLocked);
        return FALSE;
    }
    if (--block.locks > 0)
        return TRUE;
    SetLastError(NO_ERROR);
    return FALSE;
}

SIZE_T size_of(HANDLE mem)
{
    Heap& h = heap();
    std::lock_guard guard(h.lock);
    auto it = h.blocks.find(reinterpret_cast<uintptr_t>(mem));
    if (it == h.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return it->second.size;
}

} // namespace

size_t memory_outstanding_blocks()
{
    Heap& h = heap();
    std::lock_guard guard(h.lock);
    return h.blocks.size();
}

void inject_alloc_fault(unsigned nth)
{
    Heap& h = heap();
    std::lock_guard guard(h.lock);
    h.fault_countdown = nth;
}

} // namespace vl

VL_API HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes)
{
    return vl::allocate(flags, bytes);
}

VL_API HGLOBAL WINAPI GlobalFree(HGLOBAL mem)
{
    return vl::release(mem);
}

VL_API LPVOID WINAPI GlobalLock(HGLOBAL mem)
{
    return vl::lock(mem);
}

VL_API BOOL WINAPI GlobalUnlock(HGLOBAL mem)
{
    return vl::unlock(mem);
}

VL_API SIZE_T WINAPI GlobalSize(HGLOBAL mem)
{
    return vl::size_of(mem);
}

VL_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes)
{
    return vl::allocate(flags, bytes);
}

VL_API HLOCAL WINAPI LocalFree(HLOCAL mem)
{
    return vl::release(mem);
}

VL_API LPVOID WINAPI LocalLock(HLOCAL mem)
{
    return vl::lock(mem);
}

VL_API BOOL WINAPI LocalUnlock(HLOCAL mem)
{
    return vl::unlock(mem);
}

VL_API SIZE_T WINAPI LocalSize(HLOCAL mem)
{
    return vl::size_of(mem);
}
