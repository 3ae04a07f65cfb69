// Modules: shared objects loaded by their Windows file names, with the
// search order of the design (VALTO_PATH, the caller's folder, the program's
// folder, the current folder, build/bin of the running build).
#pragma once

#include "vl/types.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// Loads the module (or adds a reference to a loaded one) and, on the first
// load, calls its exported DllEntryPoint(module, 1, 0); a FALSE answer unloads
// it again and fails with ERROR_DLL_INIT_FAILED. Null with
// ERROR_MOD_NOT_FOUND when no file is found, ERROR_BAD_FORMAT when it is not
// a loadable module.
VL_API HMODULE WINAPI LoadLibraryA(LPCSTR file_name);
#define ERROR_DLL_INIT_FAILED 1114L
// Drops a reference; the last one calls DllEntryPoint(module, 0, 0) and
// unloads.
VL_API BOOL WINAPI FreeLibrary(HMODULE module);
VL_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
// Null module: the program's own file. Returns the length copied without the
// terminator; when the name does not fit it is truncated to size - 1 bytes,
// terminated, and the call returns size with ERROR_INSUFFICIENT_BUFFER.
VL_API DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// Null name: the program itself.
VL_API HMODULE WINAPI GetModuleHandleA(LPCSTR name);

// The handle of the module that contains the calling code (its hInst). Code in
// a module or program calls vl_this_module() to learn its own handle.
VL_API HMODULE vl_module_from_address(const void* address);
static inline HMODULE vl_this_module()
{
    static const char marker = 0;
    return vl_module_from_address(&marker);
}

namespace vl {
// The "current resource handle" (what AfxSetResourceHandle changes): the
// module that resource lookups without an explicit module use. Per process.
VL_EXPORT HMODULE current_resource_handle();
VL_EXPORT void set_current_resource_handle(HMODULE module);
// Modules loaded now (for leak checks in tests).
VL_EXPORT size_t loaded_module_count();

// The compiled resources (.res bytes) a module carries in its ".rsrc"
// section, as mapped in memory. serial tells two loads at the same address
// apart, so that a reader may cache what it parsed. False when the handle is
// no module or the module carries no resources.
struct ModuleResources {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint64_t serial = 0;
};
VL_EXPORT bool module_resources(HMODULE module, ModuleResources& out);
}
