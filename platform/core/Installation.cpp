// First run of an installed program: a new machine root set up from the
// installation's template root.
#include "Installation.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "vl/core.h"

// Where the template root lies from the folder of the installed platform
// libraries; the build gives the layout it installs.
#ifndef VALTO_TEMPLATE_FROM_LIBRARIES
#define VALTO_TEMPLATE_FROM_LIBRARIES "../../share/valto/root"
#endif

namespace vl::installation {

namespace fs = std::filesystem;

namespace {

// A name beside `path` that no other process uses.
std::string temporary_beside(const fs::path& path)
{
    return path.string() + ".new-" + std::to_string(::getpid());
}

bool copy_file_private(const fs::path& from, const fs::path& to)
{
    const std::string temporary = temporary_beside(to);
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buffer[64 * 1024];
    while (ok) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out, buffer + done, size_t(n - done));
            ok = w > 0 || (w < 0 && errno == EINTR);
            done += w > 0 ? w : 0;
        }
    }
    ::close(in);
    if (out >= 0) {
        vl::make_file_private(out);
        ok = ::close(out) == 0 && ok;
    }
    if (ok)
        ok = ::rename(temporary.c_str(), to.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

bool link_to(const fs::path& target, const fs::path& link)
{
    const std::string temporary = temporary_beside(link);
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0)
        return false;
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool make_private_folder(const fs::path& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec) && vl::make_path_private(path.string());
}

} // namespace

std::string template_root()
{
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void*>(&template_root), &info) || !info.dli_fname)
        return {};
    std::error_code ec;
    fs::path library = fs::canonical(info.dli_fname, ec);
    if (ec || library.parent_path().filename() != "valto")
        return {};
    fs::path from = library.parent_path() / VALTO_TEMPLATE_FROM_LIBRARIES;
    if (!fs::is_regular_file(from / "registry.db", ec))
        return {};
    return fs::weakly_canonical(from, ec).string();
}

bool set_up_from(const std::string& from, const std::string& root)
{
    std::error_code ec;
    const fs::path registry = fs::path(root) / "registry.db";
    if (from.empty() || fs::exists(fs::symlink_status(registry, ec)))
        return false;
    bool ok = true;
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Lexically: relative() would follow a link to where it points.
        const fs::path relative = it->path().lexically_relative(from);
        const fs::path target = fs::path(root) / relative;
        const fs::file_status status = it->symlink_status(ec);
        if (fs::is_symlink(status)) {
            // What it points at in the installation, as a path that holds
            // wherever the root is.
            fs::path pointed = fs::weakly_canonical(it->path(), ec);
            ok = !ec && make_private_folder(target.parent_path()) && link_to(pointed, target) && ok;
        } else if (fs::is_directory(status)) {
            ok = make_private_folder(target) && ok;
        } else if (fs::is_regular_file(status) && relative != "registry.db") {
            ok = make_private_folder(target.parent_path()) && copy_file_private(it->path(), target) && ok;
        }
    }
    if (ec || !ok)
        return false;
    // The registry last, and only when no other process has put one there
    // meanwhile: link() does not replace.
    const std::string temporary = temporary_beside(registry);
    ::unlink(temporary.c_str());
    if (!copy_file_private(fs::path(from) / "registry.db", temporary))
        return false;
    const bool placed = ::link(temporary.c_str(), registry.c_str()) == 0;
    ::unlink(temporary.c_str());
    return placed;
}

} // namespace vl::installation
