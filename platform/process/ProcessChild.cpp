// A small program for the process tests: writes its arguments (from the
// second on), its current folder and $VL_CHILD_VALUE to the file named by its
// first argument, one per line. "exit=N" ends it with N, "sleep" makes it
// wait (at most 30 seconds) to be terminated.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "vl/usage.h"

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage("usage: vlproc_child OUTPUT [ARGUMENT...] [exit=N] [sleep]\n"
                              "  A test helper: writes its arguments, its folder and $VL_CHILD_VALUE to OUTPUT.\n");
    if (argc < 2)
        return 2;
    FILE* out = std::fopen(argv[1], "w");
    if (!out)
        return 3;
    int code = 0;
    bool sleep = false;
    for (int i = 2; i < argc; ++i) {
        std::fprintf(out, "%s\n", argv[i]);
        if (std::strncmp(argv[i], "exit=", 5) == 0)
            code = std::atoi(argv[i] + 5);
        if (std::strcmp(argv[i], "sleep") == 0)
            sleep = true;
    }
    char folder[4096];
    std::fprintf(out, "cwd=%s\n", ::getcwd(folder, sizeof folder) ? folder : "?");
    const char* value = std::getenv("VL_CHILD_VALUE");
    std::fprintf(out, "env=%s\n", value ? value : "(none)");
    std::fclose(out);
    for (int i = 0; sleep && i < 300; ++i)
        ::usleep(100000);
    return code;
}
