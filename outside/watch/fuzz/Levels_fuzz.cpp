// Fuzz target: a printer's stored status reply (a registry value anyone's
// program may have written) read for its levels and host name, and the
// levels written as JSON. Nothing may crash, the levels stay percentages and
// the host name within the reply's field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Levels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int code = size > 0 ? int(data[0]) * 20 : 0;
    watch::Levels levels = watch::levels_of_reply(data, size, code, size > 1 ? data[1] % 4 : 0);
    if (levels.toner && (*levels.toner < 0 || *levels.toner > 100))
        std::abort();
    for (const watch::CassetteLevel& c : levels.cassettes) {
        if (c.level && (*c.level < 0 || *c.level > 100))
            std::abort();
    }
    if (levels.cassettes.size() > 2 || levels.host.size() > 63)
        std::abort();
    std::string json = watch::levels_json(levels) + watch::json_quoted(levels.host);
    if (json.empty())
        std::abort();
    return 0;
}
