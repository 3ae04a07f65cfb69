// Fuzz target over the resource readers: the bytes are taken as a .res, and
// every lookup a module's readers make (resources by type and name, strings,
// dialogs, bitmaps, version blocks) is run on it.
#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include "vl/gdi.h"
#include "vl/resfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<vl::ResEntry> entries;
    if (vl::parse_res(data, size, entries)) {
        for (const vl::ResEntry& e : entries) {
            if (e.offset > size || e.size > size - e.offset)
                __builtin_trap();
            const uint8_t* bytes = data + e.offset;
            vl::DialogTemplate dialog;
            vl::parse_dialog_template(bytes, e.size, dialog);
            vl::DibImage dib;
            vl::parse_dib(bytes, e.size, dib);
            vl::VersionNode node;
            vl::version_find(bytes, e.size, "\\VarFileInfo\\Translation", node);
            vl::version_find(bytes, e.size, "\\StringFileInfo\\040904B0\\ProductVersion", node);
            vl::find_res(entries, e.type, e.name);
        }
        std::u16string text;
        for (uint32_t id : { 0u, 1u, 15u, 16u, 500u, 10500u })
            vl::res_string(data, entries, id, text);
    }
    // The same bytes as a bare dialog, bitmap and version block.
    vl::DialogTemplate dialog;
    vl::parse_dialog_template(data, size, dialog);
    vl::DibImage dib;
    vl::parse_dib(data, size, dib);
    vl::VersionNode node;
    vl::version_find(data, size, "\\StringFileInfo\\041104B0\\ProductVersion", node);
    return 0;
}
