// Fuzz target: any bytes as a help page resource of a resource library. The
// page records and the title read must lie inside the resource.
#include <cstdint>
#include <cstring>
#include <memory>

#include "services/HelpPages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exactly sized copy, so that a read beyond the resource is caught.
    std::unique_ptr<uint8_t[]> resource(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(resource.get(), data, size);
    HelpPageTable table;
    if (!table.read(resource.get(), size))
        return 0;
    unsigned sum = 0;
    for (int p = 0; p < table.page_count; ++p) {
        const HelpPageTable::Page page = table.page_at(p);
        sum += page.text + page.frames + page.first_bitmap + page.flags;
    }
    if (2 + size_t(table.page_count) * HelpPageTable::kRecordSize + table.title.size() > size)
        __builtin_trap();
    return int(sum & 0);
}
