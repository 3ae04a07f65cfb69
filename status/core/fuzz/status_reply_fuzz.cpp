// Fuzz target: any bytes as a status reply, decoded with their exact length.
#include <cstring>
#include <memory>

#include "core/StatusReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exactly sized copy, so that a read beyond the reply is caught.
    std::unique_ptr<uint8_t[]> reply(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(reply.get(), data, size);
    StatusReply view { reply.get(), size };
    StatusRecord record;
    ComputeStatusCode(view);
    if (DecodeStatusReply(view, record, "MYPC") == 1 && record.host_name()[63] != 0)
        __builtin_trap();
    DecodeStatusReply(view, record, nullptr);
    return 0;
}
