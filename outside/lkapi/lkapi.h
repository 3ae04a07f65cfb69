// LKAPI.DLL, the communication library stand-in: the eleven calls through
// which the status module talks to printers, here over loopback TCP to
// vlprinter simulators.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vl/types.h"

// One record of the channel table (8 bytes, little-endian, packed).
struct ChannelEntry {
    uint32_t type;
    uint16_t flags;
    uint16_t number;
};
static_assert(sizeof(ChannelEntry) == 8);
static_assert(offsetof(ChannelEntry, type) == 0);
static_assert(offsetof(ChannelEntry, flags) == 4);
static_assert(offsetof(ChannelEntry, number) == 6);

// The channels every printer offers.
#define LK_CHANNEL_STATUS 0x10000006u // flags LK_FLAG_STATUS, number 0
#define LK_CHANNEL_DATA 0x10000003u // flags LK_FLAG_READ | LK_FLAG_WRITE, number 1
#define LK_FLAG_READ 0x0001
#define LK_FLAG_WRITE 0x0002
#define LK_FLAG_STATUS 0x0004

// Options of LKSetOption: the value points to a window handle that receives
// WM_USER+1 (data arrived) or WM_USER+2 (status changed) with lParam = the
// channel handle; a null pointer or a null handle turns the notice off.
#define LK_OPTION_NOTIFY_DATA 3
#define LK_OPTION_NOTIFY_STATUS 4

// Results. Positive results are sizes or counts; 0 is "nothing yet".
#define LK_OK 0
#define LK_ERR_IO (-1) // the connection broke or the printer answered out of turn
#define LK_ERR_TIMEOUT (-2) // the printer did not answer in time
#define LK_ERR_NO_PRINTER (-3) // no printer of that name is configured
#define LK_ERR_MORE_DATA (-4) // no buffer or too small; the needed size was stored
#define LK_ERR_BAD_HANDLE (-5) // not an open channel
#define LK_ERR_BAD_ARGUMENT (-6)
#define LK_ERR_NOT_INITIALIZED (-7) // LKInitialize has not been called
#define LK_ERR_CANCELLED (-8) // LKReceiveCancel or LKCloseChannel stopped the call
#define LK_ERR_UNREACHABLE (-16) // configured, but nothing answers at its address
#define LK_ERR_BUSY (-17) // another thread kept the channel busy for the whole wait

VL_API int32_t LKInitialize();
VL_API int32_t LKRelease();
VL_API int32_t LKGetDeviceID(int32_t kind, const char* printer, char* buffer, int32_t* size);
VL_API int32_t LKGetAvailableChannel(int32_t kind, const char* printer, void* buffer, int32_t* size);
VL_API int32_t LKOpenChannel(int32_t kind, const char* printer, uint32_t type);
VL_API int32_t LKCloseChannel(int32_t channel);
VL_API int32_t LKSetOption(int32_t channel, int32_t option, void* value);
VL_API int32_t LKReceiveCancel(int32_t channel);
VL_API int32_t LKGetStatus(int32_t channel, void* buffer, int32_t* size);
VL_API int32_t LKReceive(int32_t channel, void* buffer, int32_t* size, int32_t reserved);
VL_API int32_t LKSend(int32_t channel, const void* bytes, int32_t length);
