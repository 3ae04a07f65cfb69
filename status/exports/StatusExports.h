// The exported entry points of VLSTAT01.DLL, as the framework calls them.
#pragma once

#include <cstdint>

#include "vl/types.h"

#define VLSTAT_EXPORT extern "C" __attribute__((visibility("default")))

// Request types of PrGetStatusB.
constexpr int32_t RequestDecoded4 = 4;
constexpr int32_t RequestDecoded10000003 = 0x10000003;
constexpr int32_t RequestDecoded10000006 = 0x10000006;
constexpr int32_t RequestTagged = 0x2000001;

VLSTAT_EXPORT int32_t PrEnumItem(HMODULE resource_module, int32_t* item_index, char* item_name, int32_t* item_code);
VLSTAT_EXPORT int32_t PrSelectChan(int32_t reserved, const void* channels, int32_t count, int32_t* channel_type,
                                   int32_t* reset_a, int32_t* reset_b);
VLSTAT_EXPORT int32_t PrGetStatusB(int32_t reserved, int32_t request_type, int32_t status_handle, int32_t* category,
                                   int32_t* status_code, int32_t* sound_flag, int32_t* notify_flag,
                                   const char* local_name, const char* network_name, int32_t reserved2,
                                   const char* profile_section, int32_t* activity);
VLSTAT_EXPORT int32_t PrSendPrnData(int32_t reserved, int32_t reserved2, int32_t length);
VLSTAT_EXPORT int32_t PrGetPrnData(int32_t reserved, int32_t reserved2, int32_t channel_handle, int32_t* flag,
                                   uint8_t** data);
VLSTAT_EXPORT int32_t PrReleaseReg();
VLSTAT_EXPORT int32_t SetRegDefaultValue(const char* profile_path, const char* profile_section, const char* key_path);

// Function pointer types for a framework that binds the exports by name.
typedef int32_t (*PrEnumItemFn)(HMODULE, int32_t*, char*, int32_t*);
typedef int32_t (*PrSelectChanFn)(int32_t, const void*, int32_t, int32_t*, int32_t*, int32_t*);
typedef int32_t (*PrGetStatusBFn)(int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*, int32_t*, const char*,
                                  const char*, int32_t, const char*, int32_t*);
typedef int32_t (*PrSendPrnDataFn)(int32_t, int32_t, int32_t);
typedef int32_t (*PrGetPrnDataFn)(int32_t, int32_t, int32_t, int32_t*, uint8_t**);
typedef int32_t (*PrReleaseRegFn)();
typedef int32_t (*SetRegDefaultValueFn)(const char*, const char*, const char*);

// The status window of one printer: five strings (local printer name, network
// printer name, model name, profile file path, resource library file name).
// 1 when the communication library is not ready or the resource library
// cannot be loaded; 0 after the window closed.
VLSTAT_EXPORT int32_t PrStartWCH_S(const char* local_name, const char* network_name, const char* model_name,
                                   const char* profile_path, const char* resource_library);
VLSTAT_EXPORT int32_t PrStartWCH_D(const char* local_name, const char* network_name, const char* model_name,
                                   const char* profile_path, const char* resource_library);
typedef int32_t (*PrStartWCHFn)(const char*, const char*, const char*, const char*, const char*);
