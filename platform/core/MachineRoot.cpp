// The machine root: the one folder that holds everything Windows would keep
// machine-wide (registry, drives, spool, rendezvous of running processes).
// It and everything the platform makes in it are private to the user: folders
// 0700 and files 0600 whatever the umask, as the XDG base directory rules ask
// of data folders, since the registry holds the user's own settings.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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
// root and process.
void check_root(const std::string& root)
{
    static std::mutex lock;
    static std::string checked;
    std::lock_guard guard(lock);
    if (checked == root)
        return;
    make_folders(root);
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0)
        return; // cannot be made: every call that needs it fails on its own
    if (st.st_uid != ::geteuid())
        refuse_root(root, st.st_uid);
    if (S_ISDIR(st.st_mode) && (st.st_mode & 07777) != kFolderMode)
        ::chmod(root.c_str(), kFolderMode);
    checked = root;
}

} // namespace

std::string machine_root()
{
    std::string root;
    if (const char* env = std::getenv("VALTO_ROOT"); env && *env) {
        root = env;
    } else {
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
            root = xdg;
        else if (const char* home = std::getenv("HOME"); home && *home)
            root = std::string(home) + "/.local/share";
        else
            root = "/tmp";
        root += "/valto";
    }
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    check_root(root);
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
    return host_path.size() > root.size() && host_path.substr(0, root.size()) == root;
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

} // namespace vl
