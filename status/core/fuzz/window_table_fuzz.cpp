// Fuzz target: the shared window table as another process may have left it
// (any bytes in its records), looked up and attached to by a status window.
// Input: a flags byte (bit 0: look up by the network name, bits 1-2: window
// kind, bit 3: a kind above 3), two bytes of name length, then the bytes
// that fill the table from its start and, repeated, make up the name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/WindowTable.h"
#include "vl/owned.h"
#include "vl/shm.h"
#include "vl/window.h"

namespace {

using namespace window_table;

// The two tables, created once in a machine root of this run's own.
struct Tables {
    vl::OwnedHandle mapping[2];
    vl::OwnedView mapped[2];
    uint8_t* view[2] {};
    Tables()
    {
        char pattern[] = "/tmp/valto-fuzz-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            ::setenv("VALTO_ROOT", made, 1);
        const Table tables[2] = { table_for(1), table_for(kShortNameLimit + 1) };
        for (int t = 0; t < 2; ++t) {
            const DWORD size = DWORD(record_size(tables[t].name_field) * kRecordCount);
            mapping[t].reset(
                CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, tables[t].mapping_name));
            if (mapping[t])
                mapped[t].reset(MapViewOfFile(mapping[t].get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
            view[t] = static_cast<uint8_t*>(mapped[t].get());
            if (!view[t])
                std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Tables tables;
    if (size < 3)
        return 0;
    const bool by_network = data[0] & 1;
    const int kind = (data[0] & 8) ? 4 + ((data[0] >> 1) & 3) : (data[0] >> 1) & 3;
    const size_t name_length = size_t(data[1] | data[2] << 8) % 700;
    const uint8_t* body = data + 3;
    const size_t body_size = size - 3;

    std::string name;
    for (size_t i = 0; i < name_length && body_size; ++i)
        name += char(body[i % body_size] ? body[i % body_size] : 'A');
    // A window attached by an empty local name is attached by the network
    // name instead.
    constexpr const char* kOtherName = "ignored";
    const std::string looked_up = by_network || !name.empty() ? name : kOtherName;
    const Table table = table_for(looked_up.size());
    const int t = table.name_field == kShortNameField ? 0 : 1;
    const size_t table_size = record_size(table.name_field) * kRecordCount;

    std::vector<uint8_t> before(table_size, 0);
    std::memcpy(before.data(), body, std::min(body_size, table_size));
    std::memcpy(tables.view[t], before.data(), table_size);

    const int index = find_record(before.data(), table.name_field, looked_up.c_str(), nullptr);
    if (index < -2 || index >= int(kRecordCount))
        __builtin_trap();
    if (index >= 0) {
        const char* stored = reinterpret_cast<const char*>(before.data() + size_t(index) * record_size(table.name_field));
        if (!vl::equal_no_case(std::string_view(stored, strnlen(stored, table.name_field)), looked_up))
            __builtin_trap();
    }

    const HWND window = vl::hwnd_from_value(0x5A5A0001u);
    const int result = by_network ? AttachWindow("", name.c_str(), window, kind)
                                  : AttachWindow(name.c_str(), kOtherName, window, kind);
    if (result != (index >= 0 ? 0 : index == -1 ? -2 : 1))
        __builtin_trap();
    // Only the window's own slot of the found record may change.
    const size_t slot = index >= 0 ? slot_offset(table.name_field, kind) : 0;
    const size_t changed_at = slot ? size_t(index) * record_size(table.name_field) + slot : table_size;
    for (size_t i = 0; i < table_size; ++i) {
        if (i >= changed_at && i < changed_at + 4)
            continue;
        if (tables.view[t][i] != before[i])
            __builtin_trap();
    }
    if (slot) {
        uint32_t stored;
        std::memcpy(&stored, tables.view[t] + changed_at, 4);
        if (stored != 0x5A5A0001u)
            __builtin_trap();
    }
    return 0;
}
