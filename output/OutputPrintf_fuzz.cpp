// VLOUTPrintf over arbitrary formats (both builds): whatever the format, the
// walk ends with 1, the channel stays usable with its fill count inside the
// buffer, and it ends cleanly (the sanitizers watch every read). The arguments are eight valid string addresses, and formats that
// would take more than eight arguments are skipped, so every directive reads
// something real.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "OutputChannel.h"
#include "vl/engine.h"
#include "vl/spool.h"
#include "vl/test_root.h"

extern "C" SHORT VLOUTStartPrinter(ChannelStartInfo* start, OutputChannel** channel);
extern "C" INT VlEnable(void** operations);

namespace {

struct Machine {
    vl::testing::TempRoot root;
    HANDLE printer = nullptr;
    PFN_VLOUTStartPrinter starts[2] = {};
    Machine()
    {
        vl::add_printer({ "Fuzz", "VALTO TN-500", "NUL:" });
        OpenPrinterA(const_cast<char*>("Fuzz"), &printer, nullptr);
        void* slots[VLOUT_SLOT_COUNT] = {};
        VlEnable(slots);
        starts[0] = reinterpret_cast<PFN_VLOUTStartPrinter>(slots[VLOUT_SLOT_START]);
        starts[1] = VLOUTStartPrinter;
    }
};

// Argument-taking directives in the format, counted the way the channel walks it.
size_t arguments_taken(const std::string& format)
{
    size_t n = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size())
            continue;
        const char d = format[++i];
        if (d == 'u' && i + 1 < format.size() && format[i + 1] == 'l')
            ++i;
        if (d == 'c' || d == 'd' || d == 'u' || d == 'l' || d == 's' || d == 'T')
            ++n;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Machine* machine = new Machine;
    std::string format(reinterpret_cast<const char*>(data), size);
    format = format.substr(0, format.find('\0'));
    if (arguments_taken(format) > 8)
        return 0;
    static const char* const texts[8] = { "", "a", "bc", "%d", "\x81\x5C", "xyz", "0123456789", "%" };
    for (PFN_VLOUTStartPrinter start : machine->starts) {
        ChannelStartInfo info {};
        info.hPrinter = machine->printer;
        OutputChannel* channel = nullptr;
        if (start(&info, &channel) != 1)
            std::abort();
        if (channel->pfnPrintf(channel, format.c_str(), texts[0], texts[1], texts[2], texts[3], texts[4], texts[5],
                               texts[6], texts[7]) != 1)
            std::abort();
        if (!(channel->dwFlags & VLOUT_FLAG_USABLE) || channel->dwFill > channel->dwBufferSize)
            std::abort();
        if (channel->pfnEndPrinter(channel) != 1)
            std::abort();
    }
    return 0;
}
