// Small helpers that the simulator's server files share: the clock its time
// limits count on, descriptor set-up and the text forms of its logs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>

#include "vl/core.h"

namespace vlprinter::server_support {

inline int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline void set_nonblocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

inline bool all_digits(const std::string& text)
{
    return !text.empty() && text.size() <= 5
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Opens (creating when missing) a file of the printer's own: 0600 whatever
// the umask, as everything in the machine root is. -1 with errno on failure.
inline int open_private(const std::string& path, int flags)
{
    int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        vl::make_file_private(fd);
    return fd;
}

// Bytes as upper-case hex digits without spaces: "FF00".
inline std::string hex(const uint8_t* bytes, size_t length)
{
    std::string out;
    char buf[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        out += buf;
    }
    return out;
}

} // namespace vlprinter::server_support
