// The build's bin folder for benchmarks that start our programs or load our
// modules by name: $VALTO_BIN, else the one beside the benchmark's folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// Returns the folder and makes it the first place modules are looked for
// (VALTO_PATH) and where the programs' own tools are found (VALTO_BIN).
inline std::string use_bin_folder()
{
    std::string bin;
    if (const char* env = std::getenv("VALTO_BIN"); env && *env)
        bin = env;
    else
        bin = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../bin").lexically_normal().string();
    ::setenv("VALTO_PATH", bin.c_str(), 1);
    ::setenv("VALTO_BIN", bin.c_str(), 1);
    return bin;
}
