// Creating the window tables and registering and releasing their records.
#include "WindowTableOwner.h"

#include <cstring>

#include "vl/bytes.h"
#include "vl/core.h"
#include "vl/shm.h"
#include "vl/window_table.h"

namespace wintable {

namespace {

using namespace vl::window_table;

// A mapped table, released at the end of the scope.
class View {
public:
    // The name's length picks the table. If the table is absent or cannot be mapped, m_view stays
    // null, so callers test data() before they use record(). The zero length given to
    // MapViewOfFile maps the whole table.
    explicit View(const char* name)
    {
        const Table table = table_for(std::strlen(name));
        m_field = table.name_field;
        m_mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, table.mapping_name);
        if (m_mapping)
            m_view = static_cast<uint8_t*>(MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    ~View()
    {
        if (m_view)
            UnmapViewOfFile(m_view);
        if (m_mapping)
            CloseHandle(m_mapping);
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    uint8_t* data() const { return m_view; }
    size_t field() const { return m_field; }
    uint8_t* record(int index) const { return m_view + size_t(index) * record_size(m_field); }

private:
    HANDLE m_mapping = nullptr;
    uint8_t* m_view = nullptr;
    size_t m_field = 0;
};

int32_t load(const uint8_t* p) { return int32_t(vl::le32(p)); }
void store(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

} // namespace

HANDLE create_table(size_t name_length, const char* mapping_name)
{
    const Table table = table_for(name_length);
    const DWORD bytes = DWORD(record_size(table.name_field) * kRecordCount);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, mapping_name);
    if (!mapping)
        return nullptr;
    // CreateFileMappingA succeeds for an existing name too and tells the difference only through
    // the last error, so that is read before any other call. An existing table keeps its records;
    // a new one starts zero-filled and needs just the end marker in record 0.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (!view) {
            CloseHandle(mapping);
            return nullptr;
        }
        view[0] = kEndMarker;
        UnmapViewOfFile(view);
    }
    return mapping;
}

RegisterResult register_window(const char* name, int kind, int32_t value, int32_t* existing)
{
    if (!name || !*name || kind < 0 || kind > 3)
        return RegisterResult::BadArgument;
    View v(name);
    if (std::strlen(name) > v.field())
        return RegisterResult::BadArgument;
    if (!v.data())
        return RegisterResult::NoTable;
    const size_t slot = slot_offset(v.field(), kind);
    int end_at = -1;
    int index = find_record(v.data(), v.field(), name, &end_at);
    if (index >= 0) {
        int32_t current = load(v.record(index) + slot);
        if (current == 0) {
            store(v.record(index) + slot, value);
            return RegisterResult::Registered;
        }
        // A slot holding -1 counts as in use but is not handed out, so *existing keeps the
        // caller's value.
        if (existing && current != -1)
            *existing = current;
        return RegisterResult::AlreadyRegistered;
    }
    // A free record before the end marker, else the end marker's own place.
    int free_at = -1;
    // With no end marker, records may reach the end of the table, so all 500 are searched for a
    // free one.
    int limit = end_at >= 0 ? end_at : int(kRecordCount);
    for (int i = 0; i < limit && free_at < 0; ++i)
        if (v.record(i)[0] == kFreeMarker)
            free_at = i;
    if (free_at < 0) {
        if (end_at < 0)
            return RegisterResult::Full;
        free_at = end_at;
        // The new end marker is written before the old one is overwritten, so the list is not left
        // without an end in between. In a new table end_at is 0: record 1 gets the marker and
        // record 0 the name. At end_at 499 there is no record 500, and the table goes on without a
        // marker.
        if (size_t(end_at) + 1 < kRecordCount)
            v.record(end_at + 1)[0] = kEndMarker;
    }
    uint8_t* record = v.record(free_at);
    // Clearing first empties the other slots and pads the name with zeros; a name as long as the
    // field is stored with no terminator.
    std::memset(record, 0, record_size(v.field()));
    std::memcpy(record, name, std::strlen(name));
    store(record + slot, value);
    return RegisterResult::Registered;
}

bool release_window(const char* name, int kind)
{
    if (!name || kind < 0 || kind > 3)
        return false;
    View v(name);
    if (!v.data())
        return false;
    int index = find_record(v.data(), v.field(), name, nullptr);
    if (index < 0)
        return false;
    uint8_t* record = v.record(index);
    const size_t mine = slot_offset(v.field(), kind);
    bool others_empty = true;
    // Offsets are compared, not kinds, so kinds that share a slot count as one. A non-zero value
    // in another slot keeps the record and its name in place.
    for (int other : { 0, 1, 3 })
        if (slot_offset(v.field(), other) != mine && load(record + slot_offset(v.field(), other)) != 0)
            others_empty = false;
    if (others_empty)
        record[0] = kFreeMarker;
    store(record + mine, 0);
    return true;
}

bool read_slot(const char* name, int kind, int32_t* value)
{
    if (!name || !value || kind < 0 || kind > 3)
        return false;
    View v(name);
    if (!v.data())
        return false;
    int index = find_record(v.data(), v.field(), name, nullptr);
    if (index < 0)
        return false;
    *value = load(v.record(index) + slot_offset(v.field(), kind));
    return true;
}

} // namespace wintable
