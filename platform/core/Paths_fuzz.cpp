// Fuzz target: the mapping of Windows paths to host paths. Whatever the
// bytes, a path that starts with a drive lands on that drive, a relative one
// from a current folder on drive C stays on it, the remembered answer is the
// same as a fresh one, and the drive's folder maps back to the drive.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "vl/core.h"

namespace fs = std::filesystem;

namespace {

// The folder relative paths are resolved from: two folders down on drive C.
// Each input is mapped from there, and the fuzzer's own folder is the
// current one again afterwards (it writes its corpus by relative names).
std::string g_on_drive;
int g_own_folder = -1;

// The machine root of the run, /tmp/valto-paths-fuzz-<pid>, with a few
// folders in other cases and a double-byte name for the lookups to find.
// The fuzzers end without exit handlers when their time is up, so each run
// first removes the roots of runs whose process is gone.
const std::string& fuzz_root()
{
    static const std::string root = [] {
        const std::string prefix = "valto-paths-fuzz-";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
            const std::string name = entry.path().filename().string();
            const long pid = name.rfind(prefix, 0) == 0 ? std::atol(name.c_str() + prefix.size()) : 0;
            if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                fs::remove_all(entry.path(), ec);
        }
        std::string path = "/tmp/" + prefix + std::to_string(::getpid());
        fs::remove_all(path, ec);
        if (::mkdir(path.c_str(), 0700) != 0)
            std::abort();
        ::setenv("VALTO_ROOT", path.c_str(), 1);
        fs::create_directories(path + "/drives/c/Windows/System32");
        fs::create_directories(path + "/drives/c/" + vl::cp932_to_utf8("\x95\x5C\x83\x5C") + "/Sub");
        fs::create_directories(path + "/drives/c/a/b");
        std::ofstream(path + "/drives/c/Windows/System32/Heron.Ini") << "x";
        g_on_drive = path + "/drives/c/a/b";
        g_own_folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (g_own_folder < 0)
            std::abort();
        static std::string removed = path;
        std::atexit([] {
            std::error_code ec;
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

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// False when the mapping of `path` breaks a rule.
bool check(std::string_view path)
{
    const std::string& root = fuzz_root();
    const std::string host = vl::host_path(path);
    // A path ends at its first NUL, as a C string does.
    path = path.substr(0, path.find('\0'));
    if (host.find('\0') != std::string::npos || host.empty() != path.empty())
        return false;
    if (path.empty())
        return true;
    if (path.size() >= 2 && path[1] == ':' && is_letter(path[0])) {
        const std::string drive = root + "/drives/" + char(path[0] | 0x20);
        if (!lies_in(host, drive))
            return false;
        const std::string back = vl::windows_path(drive);
        if (back.size() != 3 || back[0] != char(path[0] & ~0x20) || back.substr(1) != ":\\")
            return false;
    } else if (path[0] != '/' && path[0] != '\\') {
        if (host[0] == '/' || !lies_in(fs::path(g_on_drive) / host, root + "/drives/c"))
            return false;
    }
    const bool same = vl::remembered_host_path(path) == host;
    vl::forget_host_path(path);
    return same;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_root();
    if (size > 512)
        return 0; // longer names only walk more folders of the same kind
    if (::chdir(g_on_drive.c_str()) != 0)
        std::abort();
    const bool ok = check(std::string_view(reinterpret_cast<const char*>(data), size));
    if (::fchdir(g_own_folder) != 0 || !ok)
        std::abort();
    return 0;
}
