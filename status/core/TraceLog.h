// The diagnostic trace: lines appended to c:\HERON.LOG while the module-wide
// trace flag is set, each line one open-append-close cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vl/types.h"

// printf-style; does nothing when the trace flag is 0. A line whose file
// cannot be opened (another writer holds it) is dropped.
void TraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Seconds since system start, as the trace lines print them ("%10.1f").
double trace_timestamp();

// The text that follows a second fetch's prefix: "エラー %ld\n" for a
// negative result, "あとで取得\n" for 0, and the byte header and dump line
// for a positive result with its reply.
std::string trace_fetch_continuation(int32_t result, const uint8_t* reply, size_t length);
