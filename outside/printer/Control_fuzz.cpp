// Fuzz target: lines sent to a simulated printer's control interface, obeyed
// one after another by a fresh printer. Every reply is whole lines (an empty
// log is an empty reply).
#include <cstddef>
#include <cstdint>
#include <string>

#include "Server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vlprinter::Server server(vlprinter::ServerOptions { "fuzz", 0, 0, "", "" });
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (int lines = 0; start <= text.size() && lines < 32; ++lines) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string reply = server.control(text.substr(start, end - start));
        if (!reply.empty() && reply.back() != '\n')
            __builtin_trap();
        start = end + 1;
    }
    return 0;
}
