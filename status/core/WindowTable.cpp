// AttachWindow and the table lookup shared with the table's owner.
#include "core/WindowTable.h"

#include <cstring>

#include "vl/core.h"
#include "vl/owned.h"
#include "vl/shm.h"
#include "vl/window.h"

int AttachWindow(const char* local_name, const char* network_name, HWND window, int kind)
{
    using namespace window_table;
    const char* name = (local_name && *local_name) ? local_name : (network_name ? network_name : "");
    const Table table = table_for(std::strlen(name));
    vl::OwnedHandle mapping(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, table.mapping_name));
    if (!mapping)
        return -1;
    vl::OwnedView mapped(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!mapped)
        return -1;
    auto* view = static_cast<uint8_t*>(mapped.get());
    const int index = find_record(view, table.name_field, name, nullptr);
    if (index < 0)
        return index == -1 ? -2 : 1;
    if (size_t slot = slot_offset(table.name_field, kind)) {
        // One 32-bit store: readers in other processes see the old or the new handle.
        const int32_t value = int32_t(vl::hwnd_value(window));
        std::memcpy(view + size_t(index) * record_size(table.name_field) + slot, &value, sizeof value);
    }
    return 0;
}
