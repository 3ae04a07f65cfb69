// The printer output channel: the channel object and the start record that
// the rendering module shares with VLOUTKRN/VLOUTUSR, and the operations it
// reaches through the object's pointers (or VlEnable's slots).
#pragma once

#include <cstddef>

#include "vl/types.h"

struct OutputChannel;
struct ChannelStartInfo;

// The operations. Start, end and abort answer 16-bit codes; the others 1 for
// success and 0 for a refused or failed write.
typedef SHORT (*PFN_VLOUTStartPrinter)(ChannelStartInfo* start, OutputChannel** channel);
typedef SHORT (*PFN_VLOUTEndPrinter)(OutputChannel* channel);
typedef SHORT (*PFN_VLOUTAbortPrinter)(OutputChannel* channel);
typedef INT (*PFN_VLOUTWriteBYTE)(OutputChannel* channel, const BYTE* bytes, DWORD count);
typedef INT (*PFN_VLOUTWriteStr)(OutputChannel* channel, const char* text);
typedef INT (*PFN_VLOUTWriteChar)(OutputChannel* channel, DWORD character);
typedef INT (*PFN_VLOUTPrintf)(OutputChannel* channel, const char* format, ...);
typedef INT (*PFN_VLOUTFlushPrinter)(OutputChannel* channel);
typedef INT (*PFN_VLOUTStartPhyPage)(OutputChannel* channel);
typedef INT (*PFN_VLOUTEndPhyPage)(OutputChannel* channel);
typedef INT (*PFN_VLOUTSetSpoolType)(DWORD spool_type);
typedef INT (*PFN_VlEnable)(void** operations);

// Flags word of the channel.
#define VLOUT_FLAG_USABLE 0x00000001u
#define VLOUT_FLAG_STARTED 0x00000002u
#define VLOUT_FLAG_OPTION1 0x40000000u
#define VLOUT_FLAG_PAGE 0x80000000u

// Options of the start record (read by the user-mode build only).
#define VLOUT_OPTION_PAGE 0x1u    // start inside a page, writing with WriteFile
#define VLOUT_OPTION_FLAG30 0x2u  // set flag bit 30

#define VLOUT_RESULT_OK 1
#define VLOUT_RESULT_NO_PRINTER (-1)
#define VLOUT_RESULT_NO_MEMORY (-5)

#define VLOUT_SPOOL_TYPE_DEFAULT 0xF0000001u
#define VLOUT_SPOOL_TYPE_ALTERNATE 0xF0000002u

// VlEnable's slot numbers: the caller's array needs at least 11 entries.
enum VlOutSlot {
    VLOUT_SLOT_START = 0,
    VLOUT_SLOT_END = 1,
    VLOUT_SLOT_ABORT = 2,
    VLOUT_SLOT_WRITE_BYTE = 3,
    VLOUT_SLOT_WRITE_STR = 4,
    VLOUT_SLOT_WRITE_CHAR = 5,
    VLOUT_SLOT_FLUSH = 6,
    VLOUT_SLOT_PRINTF = 7,
    VLOUT_SLOT_SET_SPOOL_TYPE = 10,
    VLOUT_SLOT_COUNT = 11,
};

// The channel object (1436 bytes on a 32-bit build). The rendering module
// calls the operations through the pointers stored here.
struct OutputChannel {
    HANDLE hPrinter;      // from the start record
    DWORD dwBufferSize;   // 2048 (kernel mode) or 4096 (user mode)
    DWORD dwFill;         // bytes waiting at the start of the buffer
    DWORD dwUnused12;
    BYTE* pBuffer;
    DWORD dwFlags;        // VLOUT_FLAG_*
    PFN_VLOUTStartPrinter pfnStartPrinter;
    PFN_VLOUTEndPrinter pfnEndPrinter;
    PFN_VLOUTAbortPrinter pfnAbortPrinter;
    PFN_VLOUTWriteBYTE pfnWriteBYTE;
    PFN_VLOUTWriteStr pfnWriteStr;
    PFN_VLOUTWriteChar pfnWriteChar;
    PFN_VLOUTPrintf pfnPrintf;
    PFN_VLOUTFlushPrinter pfnFlushPrinter;
    BYTE abCaller[1360];  // the rendering module's own area; the channel never touches it
    PFN_VLOUTStartPhyPage pfnStartPhyPage;
    PFN_VLOUTEndPhyPage pfnEndPhyPage;
    DWORD dwPage;         // set to 0 by the page brackets, never read
    DWORD adwUnused[2];
};

// The caller's start record.
struct ChannelStartInfo {
    DWORD dwOptions; // VLOUT_OPTION_* (user-mode build only)
    DWORD dwUnused4;
    DWORD dwUnused8;
    HANDLE hPrinter; // 0: none
};

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(offsetof(OutputChannel, hPrinter) == 0);
static_assert(offsetof(OutputChannel, dwBufferSize) == 4);
static_assert(offsetof(OutputChannel, dwFill) == 8);
static_assert(offsetof(OutputChannel, dwUnused12) == 12);
static_assert(offsetof(OutputChannel, pBuffer) == 16);
static_assert(offsetof(OutputChannel, dwFlags) == 20);
static_assert(offsetof(OutputChannel, pfnStartPrinter) == 24);
static_assert(offsetof(OutputChannel, pfnEndPrinter) == 28);
static_assert(offsetof(OutputChannel, pfnAbortPrinter) == 32);
static_assert(offsetof(OutputChannel, pfnWriteBYTE) == 36);
static_assert(offsetof(OutputChannel, pfnWriteStr) == 40);
static_assert(offsetof(OutputChannel, pfnWriteChar) == 44);
static_assert(offsetof(OutputChannel, pfnPrintf) == 48);
static_assert(offsetof(OutputChannel, pfnFlushPrinter) == 52);
static_assert(offsetof(OutputChannel, abCaller) == 56);
static_assert(offsetof(OutputChannel, pfnStartPhyPage) == 1416);
static_assert(offsetof(OutputChannel, pfnEndPhyPage) == 1420);
static_assert(offsetof(OutputChannel, dwPage) == 1424);
static_assert(offsetof(OutputChannel, adwUnused) == 1428);
static_assert(sizeof(OutputChannel) == 1436);
static_assert(offsetof(ChannelStartInfo, dwOptions) == 0);
static_assert(offsetof(ChannelStartInfo, hPrinter) == 12);
static_assert(sizeof(ChannelStartInfo) == 16);
#endif
