// The graphics engine's services for kernel-mode drivers: pool memory and the
// printer write.
#pragma once

#include "vl/types.h"

#define FL_ZERO_MEMORY 0x00000001

// A block of at least bytes (zero-filled with FL_ZERO_MEMORY) carrying the
// pool tag; null when bytes is 0 or memory runs out.
VL_API PVOID WINAPI EngAllocMem(ULONG flags, ULONG bytes, ULONG tag);
// Null is ignored. A pointer that is not a live pool block (never allocated,
// freed twice, or with its header overwritten so that the pool tag no longer
// checks) is a fault in the caller: the engine aborts the process with a
// message naming the block.
VL_API void WINAPI EngFreeMem(PVOID block);
// TRUE when the write was accepted; written receives the bytes taken. The
// same path and test hooks as WritePrinter, logged as "EngWritePrinter n".
VL_API BOOL WINAPI EngWritePrinter(HANDLE printer, LPVOID buffer, DWORD count, LPDWORD written);

namespace vl {
// Pool blocks allocated and not yet freed.
VL_EXPORT size_t engine_outstanding_blocks();
// The pool tag of a live block (tests check what a driver tagged its blocks with).
VL_EXPORT ULONG engine_block_tag(PVOID block);
// Test hook: the Nth EngAllocMem from now (1-based) fails; 0 disarms.
VL_EXPORT void inject_engine_alloc_fault(unsigned nth);
}
