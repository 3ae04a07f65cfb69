// Fuzz target: a driver data file as the driver's set-up left it, and a data
// file path of any length, looked up for every kind of the module directory.
// Input: the folder name's length (first byte), then the data file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "ModuleDirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string base = [] {
        char pattern[] = "/tmp/valto-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made)
            std::abort();
        ::setenv("VALTO_ROOT", made, 1);
        return std::string(made);
    }();
    if (size < 1)
        return 0;
    // A folder name long enough to push the result past MAX_PATH.
    const std::string folder = base + "/" + std::string(size_t(data[0]) % 250 + 1, 'd');
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/DATA.INI";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    for (ModuleTable table : { ModuleTable::StatusSheet, ModuleTable::TagStore }) {
        for (uint32_t kind = 0; kind < 256; ++kind) {
            if (!ModuleDirectoryKey(table, kind))
                continue;
            // Exactly MAX_PATH bytes, so that a write past them is caught.
            std::unique_ptr<char[]> output(new char[MAX_PATH]);
            std::memset(output.get(), 0x7F, MAX_PATH);
            if (VLGetModuleName(table, nullptr, kind, output.get(), path.c_str()) == 1
                && !std::memchr(output.get(), 0, MAX_PATH))
                __builtin_trap();
        }
    }
    return 0;
}
