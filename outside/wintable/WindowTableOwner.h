// The framework side of the shared monitor window table: creates the tables
// and adds, fills and frees records. One process owns a table and serialises
// its changes; readers in other processes only store single slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vl/types.h"

namespace wintable {

// Creates (or opens) the table for names of that length under mapping_name,
// 500 records of the matching size, with the end marker at offset 0 when it
// is new. The caller keeps the returned mapping handle open for as long as
// the table must live (CloseHandle ends it); null on failure.
HANDLE create_table(size_t name_length, const char* mapping_name);

enum class RegisterResult {
    Registered, // the value was stored in the kind's slot
    AlreadyRegistered, // the slot was in use and kept; *existing holds it unless it is -1
    NoTable, // the table does not exist or cannot be mapped
    Full, // no free record and no room after the end marker
    BadArgument, // a kind outside 0..3, or a name longer than the name field
};

// Looks the name up in the table its length selects and stores value in the
// slot of kind; a new record is made when the name is not there yet.
RegisterResult register_window(const char* name, int kind, int32_t value, int32_t* existing);

// Frees the record when the other two slots are 0, and empties the kind's
// slot. false when the table or the record does not exist.
bool release_window(const char* name, int kind);

// The value in a slot (tests and tools); false when there is no such record.
bool read_slot(const char* name, int kind, int32_t* value);

} // namespace wintable
