// Fuzz target: the dialog-template reader must reject or read any bytes
// without reading outside them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "WindowSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly size bytes, so that the sanitizer sees any overread.
    std::vector<uint8_t> copy(data, data + size);
    vl::win::DlgTemplate t;
    vl::win::parse_template(copy.data(), copy.size(), t);
    return 0;
}
