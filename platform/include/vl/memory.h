// Global and local memory blocks.
#pragma once

#include "vl/types.h"

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

// Null with ERROR_NOT_ENOUGH_MEMORY on failure. A fixed block's handle is its
// address; a moveable block is reached through GlobalLock/LocalLock.
VL_API HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// Null on success, the handle back on failure (ERROR_INVALID_HANDLE).
VL_API HGLOBAL WINAPI GlobalFree(HGLOBAL mem);
VL_API LPVOID WINAPI GlobalLock(HGLOBAL mem);
VL_API BOOL WINAPI GlobalUnlock(HGLOBAL mem);
VL_API SIZE_T WINAPI GlobalSize(HGLOBAL mem);
VL_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
VL_API HLOCAL WINAPI LocalFree(HLOCAL mem);
VL_API LPVOID WINAPI LocalLock(HLOCAL mem);
VL_API BOOL WINAPI LocalUnlock(HLOCAL mem);
VL_API SIZE_T WINAPI LocalSize(HLOCAL mem);

namespace vl {
// Blocks handed out by GlobalAlloc/LocalAlloc and not yet freed (leak checks).
VL_EXPORT size_t memory_outstanding_blocks();
// Test hook: the Nth allocation from now (1-based) fails; 0 disarms.
VL_EXPORT void inject_alloc_fault(unsigned nth);
}
