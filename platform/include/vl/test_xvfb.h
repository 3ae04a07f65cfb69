// For tests: a private X server (Xvfb) on a display number it picks itself,
// so that tests running side by side never meet on one display.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

namespace vl::testing {

// Starts the Xvfb at path with a 1024x768 true-colour screen, its output
// thrown away, and waits up to fifteen seconds for it to name its display.
// The display name (":N"), or empty when it named none. pid is the server's
// from the moment it is started, for the caller to end in either case.
inline std::string start_xvfb(const std::string& path, pid_t& pid)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(fds[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        ::execl(path.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    for (int i = 0; i < 75 && number.find('\n') == std::string::npos; ++i) {
        pollfd p { fds[0], POLLIN, 0 };
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buffer[32];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, size_t(got));
    }
    ::close(fds[0]);
    if (number.empty() || number.back() != '\n')
        return {};
    return ":" + number.substr(0, number.size() - 1);
}

} // namespace vl::testing
