// Machine-wide window handles and the ports through which other processes post
// to this process's windows.
//
// Handles come in blocks of 4096: a process claims block n by making
// <root>/run/windows/block-<n>, which holds its process id, and hands out
// n * 4096 + 1 ... + 4095. Each thread that owns windows binds a Unix datagram
// socket <root>/run/windows/p<pid>-<tid>; every window it owns has a symbolic
// link h<handle in hex> pointing to that socket.
//
// Nothing stays there after its process: a process that exits removes what
// it made, and one that was killed leaves what it made to the next process
// that claims a block, which removes everything of processes that are gone.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "WindowSystem.h"
#include "vl/bytes.h"
#include "vl/core.h"

namespace vl::win {

namespace {

constexpr uint32_t kBlockShift = 12;
constexpr uint32_t kBlocks = 0x7FFFF; // handles stay below 0x80000000

// One datagram: handle, message, wParam, lParam; fixed 24 bytes on both builds.
constexpr size_t kDatagramSize = 24;

struct BlockState {
    std::mutex lock;
    std::string root; // the folder the block was claimed in
    uint32_t block = 0;
    uint32_t next = 1;
};
BlockState& blocks()
{
    static BlockState* s = new BlockState;
    return *s;
}

// A forked child hands out no handle of its parent's block: it claims one of
// its own (the parent's lock may have been held by another thread at the fork).
void forget_block_after_fork()
{
    BlockState& s = blocks();
    new (&s.lock) std::mutex;
    s.root.clear();
    s.block = 0;
    s.next = 1;
}
[[maybe_unused]] const int g_fork_watch = ::pthread_atfork(nullptr, nullptr, forget_block_after_fork);

std::string windows_folder() { return root_folder("run/windows"); }

bool process_alive(long pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

// The number after `prefix` at the start of text ("p123-4" -> 123), or 0.
long number_after(std::string_view text, std::string_view prefix)
{
    if (text.substr(0, prefix.size()) != prefix)
        return 0;
    long n = 0;
    for (size_t i = prefix.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        if (n > 1 << 30)
            return 0;
    }
    return n;
}

// The process an entry of the folder belongs to: the id in a port's name or
// a claim's, in a block's content, or in the name of the port a handle's link
// points to. 0 when it cannot be told (the entry is then left alone).
long owner_of(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    if (name.rfind("block-", 0) == 0) {
        char text[32] = {};
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return 0;
        ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        return got > 0 ? number_after(text, "") : 0;
    }
    if (name[0] == 'p')
        return number_after(name, "p");
    if (name[0] == 't')
        return number_after(name, "t");
    if (name[0] == 'h') {
        char target[sizeof(sockaddr_un::sun_path)] = {};
        ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0)
            return 0;
        std::string_view port(target, size_t(n));
        return number_after(port.substr(port.find_last_of('/') + 1), "p");
    }
    return 0;
}

// Removes the entries of the processes that `remove` picks.
template <typename Pick>
void sweep(const std::string& folder, Pick remove)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const long owner = owner_of(folder, name);
        if (owner > 0 && remove(owner))
            ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(dir);
}

void sweep_own(const std::string& folder)
{
    const long self = ::getpid();
    sweep(folder, [self](long owner) { return owner == self; });
}

// At exit, what this process made in the folder of its block goes with it.
void remove_own_entries()
{
    BlockState& s = blocks();
    std::string folder;
    {
        std::lock_guard guard(s.lock);
        folder = s.root;
    }
    if (!folder.empty())
        sweep_own(folder);
}

// Claims block n: its file is written in full under a name of this process
// first and then linked in place, so that no process ever reads a block file
// without its holder's id. A block whose holder is gone is taken back.
bool claim_block(const std::string& folder, uint32_t n)
{
    const std::string path = folder + "/block-" + std::to_string(n);
    const std::string claim = folder + "/t" + std::to_string(::getpid()) + "-" + std::to_string(n);
    int fd = ::open(claim.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    make_file_private(fd);
    const std::string pid = std::to_string(::getpid());
    const bool written = ::write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
    ::close(fd);
    bool claimed = false;
    for (int attempt = 0; written && attempt < 2 && !claimed; ++attempt) {
        if (::link(claim.c_str(), path.c_str()) == 0) {
            claimed = true;
        } else if (errno != EEXIST || process_alive(owner_of(folder, "block-" + std::to_string(n)))) {
            break;
        } else {
            ::unlink(path.c_str()); // its holder is gone
        }
    }
    ::unlink(claim.c_str());
    return claimed;
}

std::string link_path(uint32_t handle)
{
    char name[16];
    std::snprintf(name, sizeof name, "h%08x", handle);
    return windows_folder() + "/" + name;
}

bool open_port(ThreadQueue& q)
{
    std::string folder = windows_folder();
    if (q.port_fd >= 0 && q.port_pid == ::getpid() && q.port_path.rfind(folder + "/", 0) == 0)
        return true;
    if (q.port_fd >= 0) {
        // The machine root changed (tests make one each), or this is a forked
        // child with its parent's port: a new port of its own.
        ::close(q.port_fd);
        q.port_fd = -1;
    }
    std::string path = folder + "/p" + std::to_string(::getpid()) + "-" + std::to_string(q.thread_id);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false; // the machine root's path is too long for a socket name
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    ::unlink(path.c_str());
    // A socket's file takes its mode from the umask: private as soon as it is
    // bound (its folder is private already).
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    if (::chmod(path.c_str(), 0600) != 0) {
        ::unlink(path.c_str());
        ::close(fd);
        return false;
    }
    q.port_fd = fd;
    q.port_path = path;
    q.port_pid = ::getpid();
    return true;
}

} // namespace

uint32_t allocate_handle(ThreadQueue& owner_queue)
{
    BlockState& s = blocks();
    std::lock_guard guard(s.lock);
    std::string folder = windows_folder();
    if (s.root != folder || s.next >= (1u << kBlockShift)) {
        static const bool cleans_at_exit = std::atexit(remove_own_entries) == 0;
        (void)cleans_at_exit;
        // Looking for a block is when a process takes back what processes
        // that were killed left behind.
        sweep(folder, [](long owner) { return !process_alive(owner); });
        s.block = 0;
        uint32_t start = (uint32_t(::getpid()) * 2654435761u) % kBlocks;
        for (uint32_t i = 0; i < kBlocks && s.block == 0; ++i) {
            uint32_t n = (start + i) % kBlocks + 1;
            if (claim_block(folder, n))
                s.block = n;
        }
        if (s.block == 0)
            return 0;
        s.root = folder;
        s.next = 1;
    }
    uint32_t handle = (s.block << kBlockShift) | s.next++;
    if (open_port(owner_queue))
        (void)::symlink(owner_queue.port_path.c_str(), link_path(handle).c_str());
    return handle;
}

void release_handle(uint32_t handle) { ::unlink(link_path(handle).c_str()); }

bool post_remote(uint32_t handle, UINT msg, WPARAM wp, LPARAM lp)
{
    char target[sizeof(sockaddr_un::sun_path)] = {};
    ssize_t n = ::readlink(link_path(handle).c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, target, size_t(n));
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    unsigned char datagram[kDatagramSize];
    vl::put_le32(datagram, handle);
    vl::put_le32(datagram + 4, msg);
    vl::put_le64(datagram + 8, uint64_t(wp));
    vl::put_le64(datagram + 16, uint64_t(int64_t(lp)));
    ssize_t sent = ::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
    return sent == ssize_t(sizeof datagram);
}

void drain_port(ThreadQueue& q)
{
    if (q.port_fd < 0)
        return;
    unsigned char datagram[kDatagramSize + 1];
    for (;;) {
        ssize_t n = ::recv(q.port_fd, datagram, sizeof datagram, MSG_DONTWAIT);
        if (n < 0)
            return;
        if (n != ssize_t(kDatagramSize))
            continue; // not one of ours: dropped
        MSG m {};
        uint32_t handle = vl::le32(datagram);
        m.hwnd = hwnd_from_value(handle);
        m.message = UINT(vl::le32(datagram + 4));
        m.wParam = WPARAM(vl::le64(datagram + 8));
        m.lParam = LPARAM(int64_t(vl::le64(datagram + 16)));
        m.time = DWORD(clock().now_ms());
        std::lock_guard guard(q.lock);
        q.posted.push_back(m);
    }
}

} // namespace vl::win
