// The layout of the shared monitor window table: records in named shared
// memory that hold, per monitored printer, the window handles of the
// monitor's windows. The framework that owns the table and the status module
// that attaches to it both read it from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "vl/core.h"

namespace vl::window_table {

// Two tables, chosen by the length of the printer name.
constexpr size_t kShortNameLimit = 260; // names up to this many characters
constexpr const char* kShortMappingName = "WchMapFile_03";
constexpr const char* kLongMappingName = "WchMapFile2_03";
constexpr size_t kShortNameField = 260;
constexpr size_t kLongNameField = 520;
constexpr size_t kRecordCount = 500;
constexpr uint8_t kFreeMarker = 0x00;
constexpr uint8_t kEndMarker = 0xFF;

// Record layout for a name field of n bytes.
constexpr size_t record_size(size_t n) { return n + 14; }
constexpr size_t reserved_offset(size_t n) { return n; }
// Slot of a kind: kinds 1 and 2 share the first slot, kind 0 the second, kind 3
// the third; other kinds have none (returns 0).
constexpr size_t slot_offset(size_t n, int kind)
{
    return (kind == 1 || kind == 2) ? n + 2 : kind == 0 ? n + 6 : kind == 3 ? n + 10 : 0;
}
static_assert(record_size(kShortNameField) == 274 && record_size(kLongNameField) == 534);
static_assert(slot_offset(kShortNameField, 1) == 262 && slot_offset(kShortNameField, 0) == 266 &&
              slot_offset(kShortNameField, 3) == 270);
static_assert(slot_offset(kLongNameField, 2) == 522 && slot_offset(kLongNameField, 0) == 526 &&
              slot_offset(kLongNameField, 3) == 530);
static_assert(record_size(kShortNameField) * kRecordCount == 137000);
static_assert(record_size(kLongNameField) * kRecordCount == 267000);

struct Table {
    const char* mapping_name;
    size_t name_field;
};
// The table for a name of that many characters.
constexpr Table table_for(size_t name_length)
{
    return name_length > kShortNameLimit ? Table { kLongMappingName, kLongNameField }
                                         : Table { kShortMappingName, kShortNameField };
}

// Lookup: the index of the record whose name equals name (ignoring letter
// case) among the first 500; -1 when the end marker comes first (*end_at
// receives its index), -2 when 500 records hold neither. Free records have an
// empty name and never match; a name that fills the whole field has no
// terminator.
inline int find_record(const uint8_t* table, size_t name_field, const char* name, int* end_at)
{
    const size_t size = record_size(name_field);
    const std::string_view wanted(name ? name : "");
    for (size_t i = 0; i < kRecordCount; ++i) {
        const uint8_t* record = table + i * size;
        if (record[0] == kEndMarker) {
            if (end_at)
                *end_at = int(i);
            return -1;
        }
        const char* stored = reinterpret_cast<const char*>(record);
        std::string_view have(stored, strnlen(stored, name_field));
        if (!have.empty() && equal_no_case(have, wanted))
            return int(i);
    }
    return -2;
}

} // namespace vl::window_table
