// For tests: running programs of the build through a shell command line and
// collecting what they wrote.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

} // namespace vl::testing
