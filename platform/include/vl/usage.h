// For the programs for people: one way of answering -h and --help (the usage
// on standard output, exit 0) and a wrong command line (the usage on standard
// error, exit 2).
#pragma once

#include <cstdio>
#include <cstring>

namespace vl {

// True when the first argument asks for help: -h or --help.
inline bool asks_for_help(int argc, char** argv)
{
    return argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
}

// The usage for a person who asked for it; returns the exit code, 0.
inline int show_usage(const char* usage)
{
    std::fputs(usage, stdout);
    return 0;
}

// The usage after a wrong command line; returns the exit code, 2.
inline int usage_error(const char* usage)
{
    std::fputs(usage, stderr);
    return 2;
}

} // namespace vl
