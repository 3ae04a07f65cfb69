// VLJOBCMD: the KTX job-control wrapper around a print job's page-language
// data, written through the two channel operations the caller passes.
#include <cstring>

#include "JobCommand.h"

// Brackets a print job's page data with job-control text and commands, written through the two
// function pointers in the caller's record. SendKTXStartJobCommand goes before the page data and
// SendKTXEndJobCommand after it, while the two document exports write nothing. The calls share no
// state: what they send comes from constants and the record, and each answers 1 whether or not
// anything was written.
#define JOBCMD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HINSTANCE g_module = nullptr;

const char kExit[] = "\x1B\x01";
const char kPrefix[] = "@KTX ";
const char kLineEnd[] = "\x0A";
const char kStartJob[] = "STARTJOB";
const char kMachineFormat[] = " MACHINE=\"%s\"";
const char kUserFormat[] = " USER=\"%s\"";
const char kLanguageKeyword[] = "EN ";
const char kLanguageValue[] = "LA=KORU/PDL";
// The channel's printf takes %l as a whole decimal conversion, so the argument 4 gives the byte 1D
// followed by "4vlt{I".
const char kJobCommandFormat[] = "\x1D%lvlt{I";
const char kFourBytes[] = "%c%c%c%c";
const char kTwoBytes[] = "%c%c";

// The record can be used when it names both operations. A record without
// them (or no record at all) gets nothing written: the exports still answer 1.
bool usable(const JobCommandInfo* info)
{
    return info && info->pfnPrintf && info->pfnWriteStr;
}

// A missing device record reads as setting 0, so the job start is still sent.
WORD job_setting(const JobCommandInfo* info)
{
    if (!info->pDevice)
        return 0;
    WORD setting;
    // Copied bytewise because pDevice is a plain byte pointer with no promised alignment for a
    // WORD.
    std::memcpy(&setting, info->pDevice + JOBCMD_SETTING_OFFSET, sizeof setting);
    return setting;
}

} // namespace

JOBCMD_EXPORT INT SendKTXInitDocCommands(JobCommandInfo* info)
{
    return 1;
}

JOBCMD_EXPORT INT SendKTXEndDocCommands(JobCommandInfo* info)
{
    return SendKTXInitDocCommands(info);
}

JOBCMD_EXPORT INT SendKTXStartJobCommand(JobCommandInfo* info)
{
    // usable() must come first: job_setting() dereferences info.
    if (!usable(info) || job_setting(info) == JOBCMD_SETTING_NO_START)
        return 1;
    void* channel = info->pChannel;
    info->pfnWriteStr(channel, kExit);
    info->pfnWriteStr(channel, kPrefix);
    info->pfnWriteStr(channel, kLineEnd);
    info->pfnWriteStr(channel, kPrefix);
    info->pfnWriteStr(channel, kStartJob);
    // An empty name drops its whole attribute, quotes included.
    if (info->szMachineName[0])
        info->pfnPrintf(channel, kMachineFormat, info->szMachineName);
    if (info->szUserName[0])
        info->pfnPrintf(channel, kUserFormat, info->szUserName);
    info->pfnWriteStr(channel, kLineEnd);
    info->pfnWriteStr(channel, kPrefix);
    info->pfnWriteStr(channel, kLanguageKeyword);
    info->pfnWriteStr(channel, kLanguageValue);
    info->pfnWriteStr(channel, kLineEnd);
    info->pfnPrintf(channel, kJobCommandFormat, int32_t(4));
    // Zero bytes need %c, since a string write would stop at them.
    info->pfnPrintf(channel, kFourBytes, int32_t(0), int32_t(0), int32_t(0), int32_t(0));
    return 1;
}

JOBCMD_EXPORT INT SendKTXEndJobCommand(JobCommandInfo* info)
{
    // The device setting is not consulted here, so setting 2 still gets a job end.
    if (!usable(info))
        return 1;
    void* channel = info->pChannel;
    info->pfnPrintf(channel, kJobCommandFormat, int32_t(2));
    info->pfnPrintf(channel, kTwoBytes, int32_t(1), int32_t(0));
    info->pfnWriteStr(channel, kExit);
    info->pfnWriteStr(channel, kPrefix);
    info->pfnWriteStr(channel, kLineEnd);
    return 1;
}

JOBCMD_EXPORT BOOL DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == 1)
        g_module = module;
    return 1;
}
