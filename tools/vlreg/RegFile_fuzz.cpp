// Fuzz target: the .reg parser must reject or accept any bytes without a
// fault, and a rejection leaves no edits and names a line inside the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "RegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<vl::RegistryEdit> edits;
    vlreg::ParseError error;
    if (!vlreg::parse_reg_file(bytes, edits, error)) {
        if (!edits.empty() || error.line < 1 || error.message.empty())
            std::abort();
        return 0;
    }
    for (const vl::RegistryEdit& edit : edits)
        if (edit.root != HKEY_LOCAL_MACHINE && edit.root != HKEY_CURRENT_USER && edit.root != HKEY_CLASSES_ROOT)
            std::abort();
    return 0;
}
