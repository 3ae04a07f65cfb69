// Owners of the handle kinds the status module opens that vl/owned.h does
// not hold: printers, mapped views, file searches and security identifiers.
// Each is a vl::Owned with the one call that gives its kind back.
#pragma once

#include "vl/files.h"
#include "vl/owned.h"
#include "vl/security.h"
#include "vl/shm.h"
#include "vl/spool.h"

namespace status_owned {

// OpenPrinterA: ClosePrinter.
struct Printer {
    using Value = HANDLE;
    static constexpr HANDLE kNone = nullptr;
    static bool is_none(HANDLE h) { return h == nullptr; }
    static void free(HANDLE h) { ::ClosePrinter(h); }
};

// MapViewOfFile: UnmapViewOfFile.
struct View {
    using Value = void*;
    static constexpr void* kNone = nullptr;
    static bool is_none(void* p) { return p == nullptr; }
    static void free(void* p) { ::UnmapViewOfFile(p); }
};

// FindFirstFileA: FindClose; a failed search is INVALID_HANDLE_VALUE.
struct Search {
    using Value = HANDLE;
    static constexpr HANDLE kNone = nullptr;
    static bool is_none(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
    static void free(HANDLE h) { ::FindClose(h); }
};

// AllocateAndInitializeSid: FreeSid.
struct Sid {
    using Value = PSID;
    static constexpr PSID kNone = nullptr;
    static bool is_none(PSID s) { return s == nullptr; }
    static void free(PSID s) { ::FreeSid(s); }
};

} // namespace status_owned

using OwnedPrinter = vl::Owned<status_owned::Printer>;
using OwnedView = vl::Owned<status_owned::View>;
using OwnedSearch = vl::Owned<status_owned::Search>;
using OwnedSid = vl::Owned<status_owned::Sid>;
