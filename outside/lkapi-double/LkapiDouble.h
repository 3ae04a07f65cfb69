// Test control of the LKAPI.DLL test double, bound by name (GetProcAddress)
// by a test that keeps the double loaded while the module under test loads
// and unloads it. Every control function has C linkage.
#pragma once

#include <cstdint>

extern "C" {
// Back to the defaults: LKInitialize 0, no status, no data, no channels,
// LKOpenChannel handing out 0x100, 0x101, ..., an empty call log.
typedef void (*LKD_ResetFn)();
typedef void (*LKD_SetInitResultFn)(int32_t result);
// The standing reply: a probe answers -4 with its length, a fetch copies it
// and answers its length. A length of 0 makes the probe answer 0.
typedef void (*LKD_SetStatusReplyFn)(const uint8_t* bytes, int32_t length);
// The next call answers this result and writes this size instead (a fetch
// with a buffer also copies the standing reply, at most size bytes). Queued.
typedef void (*LKD_PushStatusResultFn)(int32_t result, int32_t size);
typedef void (*LKD_SetReceiveDataFn)(const uint8_t* bytes, int32_t length);
typedef void (*LKD_PushReceiveResultFn)(int32_t result, int32_t size);
// The channel table: bytes handed out (probe: -4 with their length) and the
// result of the fetch (normally the number of records).
typedef void (*LKD_SetChannelsFn)(const uint8_t* bytes, int32_t length, int32_t result);
typedef void (*LKD_PushChannelResultFn)(int32_t result, int32_t size);
typedef void (*LKD_SetDeviceIDFn)(const char* text);
typedef void (*LKD_SetOpenResultFn)(int32_t handle);
// The calls so far, one line each ("LKSend 5 ff ff c1 00"); returns the
// length of the whole text and copies what fits (terminated).
typedef int32_t (*LKD_CallLogFn)(char* buffer, int32_t size);
}
