// The job command record that the printer driver hands VLJOBCMD, and the
// module's exports.
#pragma once

#include <cstddef>

#include "vl/types.h"

// The two channel operations the caller passes; their contracts are those of
// the output channel's VLOUTPrintf and VLOUTWriteStr. Results are ignored.
typedef INT (*PFN_JobPrintf)(void* channel, const char* format, ...);
typedef INT (*PFN_JobWriteStr)(void* channel, const char* text);

// Byte offset, in the driver's device record, of the 16-bit job-command
// setting; the value 2 means no job start is sent.
#define JOBCMD_SETTING_OFFSET 702
#define JOBCMD_SETTING_NO_START 2

struct JobCommandInfo {
    void* pChannel;          // first argument of both operations
    BYTE* pDevice;           // the driver's device record
    PFN_JobPrintf pfnPrintf; // formatted write
    PFN_JobWriteStr pfnWriteStr; // string write
    BYTE abUnused[276];
    CHAR szMachineName[260];
    CHAR szUserName[260];    // read up to its terminator only
};

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(offsetof(JobCommandInfo, pChannel) == 0);
static_assert(offsetof(JobCommandInfo, pDevice) == 4);
static_assert(offsetof(JobCommandInfo, pfnPrintf) == 8);
static_assert(offsetof(JobCommandInfo, pfnWriteStr) == 12);
static_assert(offsetof(JobCommandInfo, abUnused) == 16);
static_assert(offsetof(JobCommandInfo, szMachineName) == 292);
static_assert(offsetof(JobCommandInfo, szUserName) == 552);
#endif

extern "C" {
typedef INT (*PFN_SendKTX)(JobCommandInfo* info);
}
