// Machine-wide window handles and the ports through which other processes post
// to this process's windows.
//
// Handles come in blocks of 4096: a process claims block n by creating
// <root>/run/windows/block-<n> exclusively (reclaiming blocks of processes that
// are gone), and hands out n * 4096 + 1 ... + 4095. Each thread that owns
// windows binds a Unix datagram socket <root>/run/windows/p<pid>-<tid>; every
// window it owns has a symbolic link h<handle in hex> pointing to that socket.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    std::string root;
    uint32_t block = 0;
    uint32_t next = 1;
};
BlockState& blocks()
{
    static BlockState* s = new BlockState;
    return *s;
}

std::string windows_folder() { return root_folder("run/windows"); }

bool process_alive(long pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

bool claim_block(const std::string& folder, uint32_t n)
{
    std::string path = folder + "/block-" + std::to_string(n);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            make_file_private(fd);
            std::string pid = std::to_string(::getpid());
            bool ok = ::write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
            ::close(fd);
            return ok;
        }
        if (errno != EEXIST)
            return false;
        // Taken: reclaim it only when its holder is gone.
        char buffer[32] = {};
        int rfd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (rfd < 0)
            return false;
        ssize_t got = ::read(rfd, buffer, sizeof buffer - 1);
        ::close(rfd);
        long holder = got > 0 ? std::strtol(buffer, nullptr, 10) : 0;
        if (got <= 0 || process_alive(holder))
            return false;
        ::unlink(path.c_str());
    }
    return false;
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
    if (q.port_fd >= 0 && q.port_path.rfind(folder + "/", 0) == 0)
        return true;
    if (q.port_fd >= 0) {
        // The machine root changed (tests make one each): a new port there.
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
    return true;
}

} // namespace

uint32_t allocate_handle(ThreadQueue& owner_queue)
{
    BlockState& s = blocks();
    std::lock_guard guard(s.lock);
    std::string folder = windows_folder();
    if (s.root != folder || s.next >= (1u << kBlockShift)) {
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
