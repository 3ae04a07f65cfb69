// The registry's SQL: the schema, the prepared statements and small helpers
// for binding and reading columns, shared by the store's files.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vl::registry {

enum StatementId {
    kFindChild,
    kKeyExists,
    kHasChildren,
    kInsertKey,
    kDeleteKey,
    kDeleteTree,
    kLoadValues,
    kLoadChildren,
    kUpsertValue,
    kDeleteValue,
    kBegin,
    kCommit,
    kRollback,
    kStatementCount
};

// The text of each statement, by StatementId.
extern const char* const kStatementSql[kStatementCount];
// Creates the tables and the hive roots in an empty database.
extern const char kSchema[];

// Now as FILETIME ticks (100 ns since 1601).
int64_t filetime_now();
void bind_text(sqlite3_stmt* s, int index, std::string_view text);
std::string column_text(sqlite3_stmt* s, int column);

// Resets a statement when the scope ends, so no read stays open.
struct Reset {
    sqlite3_stmt* s;
    ~Reset()
    {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

} // namespace vl::registry
