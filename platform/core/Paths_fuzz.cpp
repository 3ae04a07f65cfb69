// Fuzz target: the mapping of Windows paths to host paths. Whatever the
// bytes, a path that starts with a drive lands on that drive, a relative one
// from a current folder on drive C stays on it, the remembered answer is the
// same as a fresh one, and the drive's folder maps back to the drive.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "vl/core.h"

namespace fs = std::filesystem;

namespace {

// The machine root of the run, with a few folders in other cases and a
// double-byte name for the lookups to find; the current folder is two
// folders down on drive C.
const std::string& fuzz_root()
{
    static const std::string root = [] {
        char pattern[] = "/tmp/valto-paths-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made)
            std::abort();
        std::string path = made;
        ::setenv("VALTO_ROOT", path.c_str(), 1);
        fs::create_directories(path + "/drives/c/Windows/System32");
        fs::create_directories(path + "/drives/c/" + vl::cp932_to_utf8("\x95\x5C\x83\x5C") + "/Sub");
        fs::create_directories(path + "/drives/c/a/b");
        std::ofstream(path + "/drives/c/Windows/System32/Heron.Ini") << "x";
        fs::current_path(path + "/drives/c/a/b");
        static std::string removed = path;
        std::atexit([] {
            std::error_code ec;
            fs::current_path("/", ec);
            fs::remove_all(removed, ec);
        });
        return path;
    }();
    return root;
}

// True when `path`, taken by name, is `folder` or lies below it.
bool lies_in(const fs::path& path, const std::string& folder)
{
    const std::string normal = path.lexically_normal().string();
    return normal == folder || normal == folder + "/" || normal.rfind(folder + "/", 0) == 0;
}

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& root = fuzz_root();
    if (size > 512)
        return 0; // longer names only walk more folders of the same kind
    std::string_view path(reinterpret_cast<const char*>(data), size);
    const std::string host = vl::host_path(path);
    // A path ends at its first NUL, as a C string does.
    path = path.substr(0, path.find('\0'));
    if (host.find('\0') != std::string::npos || host.empty() != path.empty())
        std::abort();
    if (path.empty())
        return 0;
    const std::string& seen = host;
    if (path.size() >= 2 && path[1] == ':' && is_letter(path[0])) {
        const std::string drive = root + "/drives/" + char(path[0] | 0x20);
        if (!lies_in(seen, drive))
            std::abort();
        const std::string back = vl::windows_path(drive);
        if (back.size() != 3 || back[0] != char(path[0] & ~0x20) || back.substr(1) != ":\\")
            std::abort();
    } else if (path[0] != '/' && path[0] != '\\') {
        if (!seen.empty() && seen[0] != '/' && !lies_in(fs::current_path() / seen, root + "/drives/c"))
            std::abort();
    }
    if (vl::remembered_host_path(path) != host)
        std::abort();
    vl::forget_host_path(path);
    return 0;
}
