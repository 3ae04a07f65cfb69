// For tests: running programs of the build through a shell command line and
// collecting what they wrote.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vl::testing {

struct ProgramRun {
    int status = -1;    // exit code; -1 when it did not end normally
    std::string output; // standard output and standard error together
};

// One word for the shell, in single quotes.
inline std::string shell_quoted(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The start of a command line running the program at path: through
// $VALTO_EMULATOR when set (the i386 tests run under qemu-i386, whose
// children cannot be started directly).
inline std::string program_command(const std::string& path)
{
    const char* emulator = std::getenv("VALTO_EMULATOR");
    return (emulator && *emulator ? std::string(emulator) + " " : std::string()) + shell_quoted(path);
}

// Runs a shell command line to its end.
inline ProgramRun run_shell(const std::string& command)
{
    ProgramRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Starts words[0] (looked up on the PATH) with the rest as its arguments, its
// standard output and error to the file log; the child's id, -1 when it
// could not start. The caller ends it by that id.
inline pid_t spawn_logged(const std::vector<std::string>& words, const std::string& log)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> argv;
        for (const std::string& w : words)
            argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

} // namespace vl::testing
