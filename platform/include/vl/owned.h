// Move-only owners of the platform's handles: each gives its handle back with
// the one call that releases it, in its destructor, so no error branch closes
// a handle by hand. Raw values stay at the exported edge (get, release).
#pragma once

#include <utility>

#include "vl/core.h"
#include "vl/emf.h"
#include "vl/files.h"
#include "vl/gdi.h"
#include "vl/memory.h"
#include "vl/module.h"
#include "vl/security.h"
#include "vl/shm.h"
#include "vl/spool.h"
#include "vl/window.h"

namespace vl {

// One owner for every kind of handle. Traits names the handle type (Value),
// says which values mean "none" (kNone, is_none: some kinds have two) and
// how a handle is released (free). Only the traits a file uses are instantiated, so a file that owns
// only modules links only the module library.
template <typename Traits>
class Owned {
public:
    using Handle = typename Traits::Value;

    Owned() = default;
    explicit Owned(Handle handle) : m_handle(handle) { }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : m_handle(std::exchange(other.m_handle, Traits::kNone)) { }
    Owned& operator=(Owned&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_handle, Traits::kNone));
        return *this;
    }
    ~Owned() { reset(); }

    Handle get() const { return m_handle; }
    explicit operator bool() const { return !Traits::is_none(m_handle); }
    // Where a call that hands back a new handle through a pointer writes it;
    // a handle held before is released first.
    Handle* out()
    {
        reset();
        return &m_handle;
    }
    // Gives the handle up without releasing it (to a caller that takes it
    // over, as the exported edge does).
    Handle release() { return std::exchange(m_handle, Traits::kNone); }
    // Releases the handle held (if any) and takes handle instead.
    void reset(Handle handle = Traits::kNone)
    {
        if (!Traits::is_none(m_handle))
            Traits::free(m_handle);
        m_handle = handle;
    }

private:
    Handle m_handle = Traits::kNone;
};

namespace owned_traits {

// Kernel objects (files, mappings, tokens, processes, events): CloseHandle.
// Both null and INVALID_HANDLE_VALUE mean "none", as the calls that make
// them report failure with one or the other.
struct Kernel {
    using Value = HANDLE;
    static constexpr HANDLE kNone = nullptr;
    static bool is_none(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
    static void free(HANDLE h) { ::CloseHandle(h); }
};

struct Library {
    using Value = HMODULE;
    static constexpr HMODULE kNone = nullptr;
    static bool is_none(HMODULE h) { return h == nullptr; }
    static void free(HMODULE h) { ::FreeLibrary(h); }
};

struct Local {
    using Value = HLOCAL;
    static constexpr HLOCAL kNone = nullptr;
    static bool is_none(HLOCAL h) { return h == nullptr; }
    static void free(HLOCAL h) { ::LocalFree(h); }
};

struct Global {
    using Value = HGLOBAL;
    static constexpr HGLOBAL kNone = nullptr;
    static bool is_none(HGLOBAL h) { return h == nullptr; }
    static void free(HGLOBAL h) { ::GlobalFree(h); }
};

// A memory drawing context (CreateCompatibleDC, CreateDCA): DeleteDC. A
// window's DC, which is given back with ReleaseDC, is afx's Dc.
struct Dc {
    using Value = HDC;
    static constexpr HDC kNone = nullptr;
    static bool is_none(HDC h) { return h == nullptr; }
    static void free(HDC h) { ::DeleteDC(h); }
};

// A printer handle (OpenPrinterA): ClosePrinter, which also ends a job left open.
struct Printer {
    using Value = HANDLE;
    static constexpr HANDLE kNone = nullptr;
    static bool is_none(HANDLE h) { return h == nullptr; }
    static void free(HANDLE h) { ::ClosePrinter(h); }
};

// An enhanced metafile (GetEnhMetaFileA): DeleteEnhMetaFile.
struct Metafile {
    using Value = HENHMETAFILE;
    static constexpr HENHMETAFILE kNone = nullptr;
    static bool is_none(HENHMETAFILE h) { return h == nullptr; }
    static void free(HENHMETAFILE h) { ::DeleteEnhMetaFile(h); }
};

// A mapped view (MapViewOfFile): UnmapViewOfFile.
struct View {
    using Value = void*;
    static constexpr void* kNone = nullptr;
    static bool is_none(void* p) { return p == nullptr; }
    static void free(void* p) { ::UnmapViewOfFile(p); }
};

// A file search (FindFirstFileA): FindClose; a failed search is
// INVALID_HANDLE_VALUE.
struct Search {
    using Value = HANDLE;
    static constexpr HANDLE kNone = nullptr;
    static bool is_none(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
    static void free(HANDLE h) { ::FindClose(h); }
};

// A security identifier (AllocateAndInitializeSid): FreeSid.
struct Sid {
    using Value = PSID;
    static constexpr PSID kNone = nullptr;
    static bool is_none(PSID s) { return s == nullptr; }
    static void free(PSID s) { ::FreeSid(s); }
};

struct Accelerators {
    using Value = HACCEL;
    static constexpr HACCEL kNone = nullptr;
    static bool is_none(HACCEL h) { return h == nullptr; }
    static void free(HACCEL h) { ::DestroyAcceleratorTable(h); }
};

} // namespace owned_traits

using OwnedHandle = Owned<owned_traits::Kernel>;
using OwnedLibrary = Owned<owned_traits::Library>;
using OwnedLocal = Owned<owned_traits::Local>;
using OwnedGlobal = Owned<owned_traits::Global>;
using OwnedDc = Owned<owned_traits::Dc>;
using OwnedPrinter = Owned<owned_traits::Printer>;
using OwnedMetafile = Owned<owned_traits::Metafile>;
using OwnedView = Owned<owned_traits::View>;
using OwnedSearch = Owned<owned_traits::Search>;
using OwnedSid = Owned<owned_traits::Sid>;
using OwnedAccelerators = Owned<owned_traits::Accelerators>;

} // namespace vl
