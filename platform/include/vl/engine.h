// The graphics engine's services for kernel-mode drivers: pool memory and the
// printer write.
#pragma once

#include "vl/types.h"

#define FL_ZERO_MEMORY 0x00000001

VL_API PVOID WINAPI EngAllocMem(ULONG flags, ULONG bytes, ULONG tag);
// A block freed with a pool tag other than the one it was allocated with is a
// fault in the caller: the engine aborts the process with a message.
VL_API void WINAPI EngFreeMem(PVOID block);
// TRUE when the write was accepted; written receives the bytes taken.
VL_API BOOL WINAPI EngWritePrinter(HANDLE printer, LPVOID buffer, DWORD count, LPDWORD written);

namespace vl {
// Pool blocks allocated and not yet freed.
VL_EXPORT size_t engine_outstanding_blocks();
}
