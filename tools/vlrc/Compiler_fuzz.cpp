// Fuzz target over the resource compiler: any script either compiles to a
// .res that the platform's reader accepts whole, or fails with an Error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Compiler.h"
#include "vl/resfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/vlrc-fuzz-" + std::to_string(getpid()) + ".rc";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        std::vector<uint8_t> res = vlrc::compile(path, vlrc::Options {});
        std::vector<vl::ResEntry> entries;
        if (!vl::parse_res(res.data(), res.size(), entries))
            __builtin_trap();
    } catch (const vlrc::Error&) {
    }
    std::remove(path.c_str());
    return 0;
}
