// Fuzz target: IPP responses as libcups decodes them from any bytes, through
// the mapping to the status reply and the device ID. Nothing may crash, and
// what comes out must still be a well-formed reply.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "IppStatus.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

ssize_t read_bytes(void* context, ipp_uchar_t* buffer, size_t wanted)
{
    auto* source = static_cast<Source*>(context);
    size_t n = std::min(wanted, source->size - source->at);
    std::memcpy(buffer, source->data + source->at, n);
    source->at += n;
    return ssize_t(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Source source { data, size };
    ipp_t* response = ippNew();
    if (ippReadIO(&source, read_bytes, 1, nullptr, response) != IPP_STATE_DATA) {
        ippDelete(response);
        return 0;
    }
    // The job's host comes from the input too: its last bytes.
    std::string host(
        reinterpret_cast<const char*>(data) + size - std::min<size_t>(size, 12), std::min<size_t>(size, 12));
    if (auto conditions = lkapi::ipp::conditions_from(response, host)) {
        vlprinter::StatusReply reply = vlprinter::build_reply(*conditions);
        bool levels_sane = reply[vlprinter::reply::toner_level] <= 100
            || reply[vlprinter::reply::toner_level] == vlprinter::level_none;
        if (reply[0] != 0xFF || reply[101] != 0 || !levels_sane)
            __builtin_trap();
        if (reply[vlprinter::reply::host_name + vlprinter::reply::host_name_size - 1] != 0)
            __builtin_trap();
    }
    std::string id = lkapi::ipp::device_id_from(response, "TN-500");
    if (!id.empty() && id.find("MDL:TN-500;") == std::string::npos)
        __builtin_trap();
    ippDelete(response);
    return 0;
}
