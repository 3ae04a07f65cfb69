// For the programs for people: reading a file that a person names on the
// command line, and ending with a message rather than an exception.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace vl {

// Reads at most `most` bytes of a host file into bytes, so that a device or a
// pipe without end is read no further (a caller that passes its limit + 1
// sees a file that is too long). False with "cannot read PATH (why)" in error
// when the path is a folder or cannot be opened or read.
inline bool read_named_file(const std::string& path, size_t most, std::vector<uint8_t>& bytes, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        error = "cannot read " + path + " (" + (fd >= 0 && S_ISDIR(info.st_mode) ? "a folder" : std::strerror(errno))
            + ")";
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bytes.assign(most, 0);
    size_t got = 0;
    while (got < most) {
        const ssize_t n = ::read(fd, bytes.data() + got, most - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + path + " (" + std::strerror(errno) + ")";
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    bytes.resize(got);
    return true;
}

// Runs a program's work so that no exception leaves the program: one that
// escapes ends it with "NAME: what" on standard error and exit code 1.
template <typename Body>
int run_without_exceptions(const char* name, Body&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: an unexpected error\n", name);
    }
    return 1;
}

} // namespace vl
