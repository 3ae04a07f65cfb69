// Module loading: shared objects found by their Windows file names, with
// Windows-like reference counts and DllEntryPoint calls, and the handles
// (the base address of each loaded object) that resource lookups accept.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vl/core.h"
#include "vl/module.h"

namespace {

using EntryPoint = BOOL (*)(HINSTANCE, DWORD, LPVOID);

// A module that LoadLibraryA loaded: its dlopen handle and reference count.
// Objects that came in another way (the program, libraries it links) are
// "resident": their calls are counted, but they are never unloaded by us.
struct Module {
    void* dl = nullptr;
    std::string path; // host path, resolved
    int references = 0;
    bool resident = false;
    uint64_t serial = 0;
    // The file it was loaded from, to know it again without asking the
    // loader (see already_loaded).
    dev_t device = 0;
    ino_t inode = 0;
    // Symbols GetProcAddress found: a module that is loaded for every query
    // asks for the same dozen names each time.
    std::unordered_map<std::string, void*> symbols;
    // The .rsrc section, looked up once.
    bool section_known = false;
    const uint8_t* section = nullptr;
    size_t section_size = 0;
};

// Recursive, as a loader lock is: an entry point may load other modules.
std::recursive_mutex g_lock;
std::map<uintptr_t, Module> g_modules;
// The base of the module that each path LoadLibraryA found was loaded as.
std::unordered_map<std::string, uintptr_t> g_found;
uint64_t g_next_serial = 1;
std::atomic<HMODULE> g_resource_handle { nullptr };

const char k_section_start[] = "__vl_rsrc_start";
const char k_section_end[] = "__vl_rsrc_end";

bool debug_enabled()
{
    const char* v = std::getenv("VALTO_DEBUG_MODULES");
    return v && *v && *v != '0';
}

// The base address of the object whose dynamic section is at `dynamic`.
uintptr_t base_of_dl(void* dl)
{
    struct link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return 0;
    Dl_info info {};
    if (!dladdr(map->l_ld, &info) || !info.dli_fbase)
        return 0;
    return uintptr_t(info.dli_fbase);
}

uintptr_t program_base()
{
    static uintptr_t base = [] {
        void* self = dlopen(nullptr, RTLD_LAZY);
        uintptr_t b = self ? base_of_dl(self) : 0;
        return b;
    }();
    return base;
}

// The program's file, read once: the search for every bare module name asks.
const std::string& program_path()
{
    static const std::string path = [] {
        char buffer[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return n <= 0 ? std::string() : std::string(buffer, size_t(n));
    }();
    return path;
}

std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string real_path(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer))
        return path;
    return buffer;
}

bool is_file(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ascii_equal_no_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'a' && x <= 'z')
            x = x - 'a' + 'A';
        if (y >= 'a' && y <= 'z')
            y = y - 'a' + 'A';
        if (x != y)
            return false;
    }
    return true;
}

// The file `name` in `folder`, matched exactly first and then without regard
// to case; empty when there is none.
std::string find_in_folder(const std::string& folder, const std::string& name)
{
    std::string exact = folder + "/" + name;
    if (is_file(exact))
        return exact;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return std::string();
    std::string found;
    while (dirent* entry = readdir(dir)) {
        if (ascii_equal_no_case(entry->d_name, name) && is_file(folder + "/" + entry->d_name)) {
            found = folder + "/" + entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// A name without an extension gets ".DLL", as on Windows; a trailing dot
// means "no extension" and is dropped.
std::string with_default_extension(std::string name)
{
    size_t slash = name.find_last_of("/\\");
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
        return name;
    }
    if (name.find('.', start) == std::string::npos)
        name += ".DLL";
    return name;
}

bool has_folder(std::string_view name)
{
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = (unsigned char)name[i];
        if (c == '\\' || c == '/')
            return true;
        if (vl::is_lead_byte(c))
            ++i;
    }
    return name.size() >= 2 && name[1] == ':';
}

std::string folder_of_address(const void* address)
{
    Dl_info info {};
    if (!address || !dladdr(address, &info) || !info.dli_fname || !*info.dli_fname)
        return std::string();
    if (uintptr_t(info.dli_fbase) == program_base())
        return folder_of(program_path());
    // Resolving the links of every folder on the way costs a system call
    // per component, and a module that loads libraries (the status module
    // loads the communication library on every query) asks for its own
    // folder each time: the answer is kept per name the loader gave.
    static std::mutex lock;
    static std::unordered_map<std::string, std::string> folders;
    std::lock_guard guard(lock);
    auto it = folders.find(info.dli_fname);
    if (it == folders.end()) {
        if (folders.size() >= 256)
            folders.clear();
        it = folders.emplace(info.dli_fname, folder_of(real_path(info.dli_fname))).first;
    }
    return it->second;
}

// The folders searched for a bare name, in order.
std::vector<std::string> search_folders(const void* caller)
{
    std::vector<std::string> folders;
    if (const char* list = std::getenv("VALTO_PATH")) {
        std::string text = list;
        size_t start = 0;
        while (start <= text.size()) {
            size_t colon = text.find(':', start);
            if (colon == std::string::npos)
                colon = text.size();
            if (colon > start)
                folders.push_back(text.substr(start, colon - start));
            start = colon + 1;
        }
    }
    if (std::string f = folder_of_address(caller); !f.empty())
        folders.push_back(f);
    if (std::string p = program_path(); !p.empty())
        folders.push_back(folder_of(p));
    folders.push_back(".");
    // This library sits in build/bin of the running build.
    static const char marker = 0;
    if (std::string f = folder_of_address(&marker); !f.empty())
        folders.push_back(f);
    return folders;
}

// The host path of the file LoadLibraryA(name) means, or empty.
std::string resolve(std::string_view name, const void* caller)
{
    std::string windows_name = with_default_extension(std::string(name));
    if (has_folder(windows_name)) {
        std::string host = vl::host_path(windows_name);
        return is_file(host) ? host : std::string();
    }
    std::string host_name = vl::cp932_to_utf8(windows_name);
    for (const std::string& folder : search_folders(caller)) {
        std::string found = find_in_folder(folder, host_name);
        if (!found.empty())
            return found;
    }
    return std::string();
}

// The module's own symbol `name` (not one of a library it links).
void* own_symbol(void* dl, uintptr_t base, const char* name)
{
    void* symbol = dlsym(dl, name);
    if (!symbol)
        return nullptr;
    Dl_info info {};
    if (!dladdr(symbol, &info) || uintptr_t(info.dli_fbase) != base)
        return nullptr;
    return symbol;
}

// The table entry for a handle, registering a resident object (the program
// or a library loaded some other way) on first sight. Null when the handle
// is not the base of any loaded object.
Module* lookup(HMODULE handle)
{
    uintptr_t base = handle ? uintptr_t(handle) : program_base();
    if (auto it = g_modules.find(base); it != g_modules.end())
        return &it->second;
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void*>(base), &info) || uintptr_t(info.dli_fbase) != base)
        return nullptr;
    Module module;
    module.resident = true;
    if (base == program_base()) {
        module.dl = dlopen(nullptr, RTLD_LAZY);
        module.path = program_path();
    } else {
        module.dl = info.dli_fname ? dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
        module.path = info.dli_fname ? real_path(info.dli_fname) : std::string();
    }
    if (!module.dl || base_of_dl(module.dl) != base) {
        if (module.dl && base != program_base())
            dlclose(module.dl);
        return nullptr;
    }
    module.serial = g_next_serial++;
    return &g_modules.emplace(base, std::move(module)).first->second;
}

// The loaded module that `path` (a file LoadLibraryA found) was loaded as,
// while that path still names the same file; g_modules.end() otherwise. A module that
// is loaded on every call (the status module loads the communication library
// for each query) is then counted again without resolving the links of every
// folder on the way and asking the loader, which would give the same answer.
std::map<uintptr_t, Module>::iterator already_loaded(const std::string& path, const struct stat& file)
{
    auto found = g_found.find(path);
    if (found == g_found.end())
        return g_modules.end();
    auto it = g_modules.find(found->second);
    if (it != g_modules.end() && (it->second.device != file.st_dev || it->second.inode != file.st_ino))
        it = g_modules.end();
    if (it == g_modules.end())
        g_found.erase(found);
    return it;
}

void remember_found(const std::string& path, const struct stat& file, uintptr_t base, Module& module)
{
    if (g_found.size() >= 256)
        g_found.clear();
    module.device = file.st_dev;
    module.inode = file.st_ino;
    g_found[path] = base;
}

void forget_found(uintptr_t base)
{
    std::erase_if(g_found, [base](const auto& entry) { return entry.second == base; });
}

} // namespace

VL_API HMODULE WINAPI LoadLibraryA(LPCSTR file_name)
{
    const void* caller = __builtin_return_address(0);
    if (!file_name || !*file_name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard guard(g_lock);
    const std::string found = resolve(file_name, caller);
    struct stat file {};
    if (found.empty() || ::stat(found.c_str(), &file) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (auto loaded = already_loaded(found, file); loaded != g_modules.end()) {
        ++loaded->second.references;
        return reinterpret_cast<HMODULE>(loaded->first);
    }
    std::string path = real_path(found);
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        if (debug_enabled())
            std::fprintf(stderr, "LoadLibraryA(%s): %s\n", file_name, dlerror());
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    uintptr_t base = base_of_dl(dl);
    if (!base) {
        dlclose(dl);
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    auto it = g_modules.find(base);
    if (it != g_modules.end()) {
        // Already known: dlopen added its own reference, which we drop again,
        // so that our count alone decides when it goes.
        dlclose(dl);
        ++it->second.references;
        remember_found(found, file, base, it->second);
        return reinterpret_cast<HMODULE>(base);
    }
    Module module;
    module.dl = dl;
    module.path = path;
    module.references = 1;
    module.serial = g_next_serial++;
    remember_found(found, file, base, g_modules.emplace(base, module).first->second);
    HMODULE handle = reinterpret_cast<HMODULE>(base);
    if (auto entry = reinterpret_cast<EntryPoint>(own_symbol(dl, base, "DllEntryPoint"))) {
        if (!entry(handle, DLL_PROCESS_ATTACH, nullptr)) {
            // As on Windows: the module hears a detach and is unloaded.
            entry(handle, DLL_PROCESS_DETACH, nullptr);
            g_modules.erase(base);
            forget_found(base);
            dlclose(dl);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
    }
    return handle;
}

VL_API BOOL WINAPI FreeLibrary(HMODULE module)
{
    std::lock_guard guard(g_lock);
    auto it = module ? g_modules.find(uintptr_t(module)) : g_modules.end();
    if (it == g_modules.end() || (it->second.resident && it->second.references == 0)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A resident object (the program, a library it links) counts LoadLibraryA
    // calls but stays, as a statically linked library does on Windows.
    if (--it->second.references > 0 || it->second.resident)
        return TRUE;
    void* dl = it->second.dl;
    if (auto entry = reinterpret_cast<EntryPoint>(own_symbol(dl, uintptr_t(module), "DllEntryPoint")))
        entry(module, DLL_PROCESS_DETACH, nullptr);
    g_modules.erase(it);
    forget_found(uintptr_t(module));
    if (g_resource_handle.load() == module)
        g_resource_handle.store(nullptr);
    dlclose(dl);
    return TRUE;
}

VL_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name)
{
    if (!name || IS_INTRESOURCE(name)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard guard(g_lock);
    Module* entry = lookup(module);
    if (!entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (auto known = entry->symbols.find(name); known != entry->symbols.end())
        return reinterpret_cast<FARPROC>(known->second);
    uintptr_t base = module ? uintptr_t(module) : program_base();
    void* symbol = own_symbol(entry->dl, base, name);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (entry->symbols.size() < 1024)
        entry->symbols.emplace(name, symbol);
    return reinterpret_cast<FARPROC>(symbol);
}

VL_API DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    std::string path;
    {
        std::lock_guard guard(g_lock);
        Module* entry = lookup(module);
        if (!entry) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        path = entry->path;
    }
    std::string name = vl::windows_path(path);
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (name.size() < size) {
        std::memcpy(buffer, name.c_str(), name.size() + 1);
        SetLastError(ERROR_SUCCESS);
        return DWORD(name.size());
    }
    size_t keep = size - 1;
    // Never leave half of a double-byte character at the end.
    size_t i = 0;
    while (i < keep) {
        size_t step = vl::is_lead_byte((unsigned char)name[i]) ? 2 : 1;
        if (i + step > keep)
            break;
        i += step;
    }
    std::memcpy(buffer, name.data(), i);
    buffer[i] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

namespace {
struct MatchByName {
    std::string wanted; // base name to match, host text
    uintptr_t found = 0;
};

int match_object(struct dl_phdr_info* info, size_t, void* data)
{
    auto* match = static_cast<MatchByName*>(data);
    if (!info->dlpi_name || !*info->dlpi_name)
        return 0;
    std::string name = info->dlpi_name;
    size_t slash = name.rfind('/');
    std::string base_name = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!ascii_equal_no_case(base_name, match->wanted))
        return 0;
    void* dl = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
    if (dl) {
        match->found = base_of_dl(dl);
        dlclose(dl);
    }
    return match->found ? 1 : 0;
}
}

VL_API HMODULE WINAPI GetModuleHandleA(LPCSTR name)
{
    if (!name)
        return reinterpret_cast<HMODULE>(program_base());
    std::string windows_name = with_default_extension(name);
    std::lock_guard guard(g_lock);
    if (has_folder(windows_name)) {
        std::string wanted = real_path(vl::host_path(windows_name));
        for (auto& [base, module] : g_modules)
            if (module.path == wanted)
                return reinterpret_cast<HMODULE>(base);
        if (real_path(program_path()) == wanted)
            return reinterpret_cast<HMODULE>(program_base());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string wanted = vl::cp932_to_utf8(windows_name);
    for (auto& [base, module] : g_modules) {
        size_t slash = module.path.rfind('/');
        if (ascii_equal_no_case(module.path.substr(slash == std::string::npos ? 0 : slash + 1), wanted))
            return reinterpret_cast<HMODULE>(base);
    }
    std::string program = program_path();
    if (ascii_equal_no_case(program.substr(program.rfind('/') + 1), wanted))
        return reinterpret_cast<HMODULE>(program_base());
    MatchByName match { wanted };
    dl_iterate_phdr(match_object, &match);
    if (match.found)
        return reinterpret_cast<HMODULE>(match.found);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

VL_API HMODULE vl_module_from_address(const void* address)
{
    Dl_info info {};
    if (!address || !dladdr(address, &info))
        return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

namespace vl {

HMODULE current_resource_handle()
{
    return g_resource_handle.load();
}

void set_current_resource_handle(HMODULE module)
{
    g_resource_handle.store(module);
}

size_t loaded_module_count()
{
    std::lock_guard guard(g_lock);
    size_t count = 0;
    for (auto& [base, module] : g_modules)
        if (!module.resident)
            ++count;
    return count;
}

bool module_resources(HMODULE module, ModuleResources& out)
{
    std::lock_guard guard(g_lock);
    Module* entry = lookup(module);
    if (!entry)
        return false;
    if (!entry->section_known) {
        uintptr_t base = module ? uintptr_t(module) : program_base();
        auto* start = static_cast<const uint8_t*>(own_symbol(entry->dl, base, k_section_start));
        auto* end = static_cast<const uint8_t*>(own_symbol(entry->dl, base, k_section_end));
        if (start && end && end >= start) {
            entry->section = start;
            entry->section_size = size_t(end - start);
        }
        entry->section_known = true;
    }
    if (!entry->section)
        return false;
    out.data = entry->section;
    out.size = entry->section_size;
    out.serial = entry->serial;
    return true;
}

} // namespace vl
