// The machine root: the one folder that holds everything Windows would keep
// machine-wide (registry, drives, spool, rendezvous of running processes).
// It and everything the platform makes in it are private to the user: folders
// 0700 and files 0600 whatever the umask, as the XDG base directory rules ask
// of data folders, since the registry holds the user's own settings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Installation.h"
#include "vl/core.h"

namespace vl {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Makes one folder (its parent must exist). True when it exists afterwards.
bool make_folder(const std::string& path)
{
    if (::mkdir(path.c_str(), kFolderMode) == 0) {
        ::chmod(path.c_str(), kFolderMode); // the umask may have taken more than group and others' rights
        return true;
    }
    return errno == EEXIST;
}

// Makes path and the parents it lacks, each private. One system call when it
// exists already.
void make_folders(const std::string& path)
{
    if (make_folder(path) || errno != ENOENT)
        return;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return;
    make_folders(path.substr(0, slash));
    make_folder(path);
}

// A root that belongs to another user would let this user's programs read
// and write that user's registry and files (or the other way round): the
// process ends with the reason rather than work there.
[[noreturn]] void refuse_root(const std::string& root, uid_t owner)
{
    std::fflush(nullptr);
    std::fprintf(stderr,
                 "valto: the machine root %s belongs to another user (uid %u, this process runs as uid %u); "
                 "set VALTO_ROOT to a folder of your own\n",
                 root.c_str(), unsigned(owner), unsigned(::geteuid()));
    std::_Exit(1);
}

// Creates the root when missing, takes group and others' rights off one left
// by an earlier version, and refuses one of another user's. Done once per
// root and process; false while the root cannot be made (then it is tried
// again on the next call).
bool check_root(const std::string& root)
{
    static std::mutex lock;
    static std::string checked;
    std::lock_guard guard(lock);
    if (checked == root)
        return true;
    make_folders(root);
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0)
        return false; // cannot be made: every call that needs it fails on its own
    if (st.st_uid != ::geteuid())
        refuse_root(root, st.st_uid);
    if (S_ISDIR(st.st_mode) && (st.st_mode & 07777) != kFolderMode)
        ::chmod(root.c_str(), kFolderMode);
    // An installed program on a root without a registry sets the root up.
    static const std::string installed_template = installation::template_root();
    installation::set_up_from(installed_template, root);
    checked = root;
    return true;
}

} // namespace

std::string machine_root()
{
    // Asked for by every path that maps into the root, so the answer is kept
    // for as long as the environment that decides it stays the same: a test
    // that sets VALTO_ROOT gets its own machine at once, checked on first use.
    struct Known {
        std::string valto_root, xdg_data_home, home, root;
        bool valid = false;
    };
    static std::mutex lock;
    static Known& known = *new Known; // never destroyed: exit handlers may still map paths
    auto value = [](const char* name) {
        const char* text = std::getenv(name);
        return std::string_view(text ? text : "");
    };
    const std::string_view valto_root = value("VALTO_ROOT");
    const std::string_view xdg_data_home = value("XDG_DATA_HOME");
    const std::string_view home = value("HOME");
    {
        std::lock_guard guard(lock);
        if (known.valid && known.valto_root == valto_root && known.xdg_data_home == xdg_data_home
            && known.home == home)
            return known.root;
    }
    std::string root;
    if (!valto_root.empty()) {
        root = valto_root;
    } else {
        if (!xdg_data_home.empty())
            root = xdg_data_home;
        else if (!home.empty())
            root = std::string(home) + "/.local/share";
        else
            root = "/tmp";
        root += "/valto";
    }
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (!check_root(root))
        return root;
    std::lock_guard guard(lock);
    known = { std::string(valto_root), std::string(xdg_data_home), std::string(home), root, true };
    return root;
}

std::string root_folder(std::string_view relative)
{
    std::string path = machine_root() + "/" + std::string(relative);
    make_folders(path);
    return path;
}

bool in_machine_root(std::string_view host_path)
{
    const std::string root = machine_root() + "/";
    if (host_path.size() <= root.size() || host_path.substr(0, root.size()) != root)
        return false;
    // Judged by name: "<root>/drives/c/../../x" is not inside.
    for (size_t start = root.size(); start <= host_path.size();) {
        size_t end = host_path.find('/', start);
        if (end == std::string_view::npos)
            end = host_path.size();
        if (host_path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

void make_file_private(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kFileMode)
        ::fchmod(fd, kFileMode);
}

bool make_path_private(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid())
        return false;
    const mode_t wanted = S_ISDIR(st.st_mode) ? kFolderMode : kFileMode;
    return (st.st_mode & 07777) == wanted || ::chmod(path.c_str(), wanted) == 0;
}

bool make_host_folders(const std::string& host_path)
{
    struct stat st {};
    if (::stat(host_path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const size_t slash = host_path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_host_folders(host_path.substr(0, slash)))
        return false;
    if (!in_machine_root(host_path))
        return ::mkdir(host_path.c_str(), 0777) == 0 || errno == EEXIST;
    return make_folder(host_path);
}

int open_file(const std::string& host_path, int flags)
{
    flags |= O_CLOEXEC;
    if (!(flags & O_CREAT))
        return ::open(host_path.c_str(), flags);
    const bool inside = in_machine_root(host_path);
    const mode_t mode = inside ? kFileMode : 0666;
    // A file that is there is opened as it is; one made here is made private.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!(flags & O_EXCL)) {
            int fd = ::open(host_path.c_str(), flags & ~O_CREAT);
            if (fd >= 0 || errno != ENOENT)
                return fd;
        }
        int fd = ::open(host_path.c_str(), flags | O_EXCL, mode);
        if (fd >= 0) {
            if (inside)
                make_file_private(fd);
            return fd;
        }
        if (errno != EEXIST || (flags & O_EXCL))
            return -1;
        // Made by another process between the two opens: opened as it is.
    }
    errno = EAGAIN;
    return -1;
}

std::FILE* open_output_file(const std::string& host_path, bool append)
{
    int fd = open_file(host_path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

} // namespace vl
