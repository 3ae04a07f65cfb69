// Fuzz target: any bytes as a tagged reply; the first byte picks the tag.
#include <cstring>
#include <memory>

#include "core/StatusReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t tag = data[0];
    std::unique_ptr<uint8_t[]> reply(new uint8_t[size]);
    std::memcpy(reply.get(), data + 1, size - 1);
    uint8_t out[255];
    size_t length = 0;
    int result = ExtractTaggedElement(reply.get(), size - 1, tag, out, sizeof out, &length);
    if (result == 0 && length > size)
        __builtin_trap();
    uint8_t small[4];
    ExtractTaggedElement(reply.get(), size - 1, tag, small, sizeof small);
    return 0;
}
