// The registry's SQL (see Sql.h) and the mapping of SQLite results to Win32
// codes.
#include "Sql.h"

#include <chrono>

#include "Store.h"

namespace vl::registry {

const char* const kStatementSql[kStatementCount] = {
    "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2",
    "SELECT written FROM keys WHERE id = ?1",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "INSERT INTO keys(parent, name, fold, written) VALUES(?1, ?2, ?3, ?4)",
    "DELETE FROM keys WHERE id = ?1",
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree t ON k.parent = t.id) "
    "DELETE FROM keys WHERE id IN (SELECT id FROM tree)",
    // Values come in index order; they are put in creation order (v.id) here
    // rather than by a sort in SQLite, which costs more.
    "SELECT id, name, fold, type, data FROM vals WHERE key = ?1",
    // A key's subkeys with all their values: enumerating a branch and reading
    // a value from each child then costs one query. The (parent, fold) index
    // gives the subkeys in name order.
    "SELECT k.id, k.name, k.fold, k.written, v.id, v.name, v.fold, v.type, v.data FROM keys k "
    "LEFT JOIN vals v ON v.key = k.id WHERE k.parent = ?1 ORDER BY k.fold",
    "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND fold = ?2",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

const char kSchema[] = "BEGIN IMMEDIATE;"
                       "CREATE TABLE IF NOT EXISTS keys("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " parent INTEGER,"
                       " name TEXT NOT NULL,"
                       " fold TEXT NOT NULL,"
                       " written INTEGER NOT NULL DEFAULT 0,"
                       " UNIQUE(parent, fold));"
                       "CREATE TABLE IF NOT EXISTS vals("
                       " id INTEGER PRIMARY KEY,"
                       " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
                       " name TEXT NOT NULL,"
                       " fold TEXT NOT NULL,"
                       " type INTEGER NOT NULL,"
                       " data BLOB NOT NULL,"
                       " UNIQUE(key, fold));"
                       "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
                       " (1, NULL, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),"
                       " (2, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
                       " (3, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE');"
                       "COMMIT;";


void owned_sqlite::Statement::free(sqlite3_stmt* s)
{
    sqlite3_finalize(s);
}

void owned_sqlite::Database::free(sqlite3* db)
{
    sqlite3_close(db);
}

int64_t filetime_now()
{
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return ns / 100 + 116444736000000000LL;
}

void bind_text(sqlite3_stmt* s, int index, std::string_view text)
{
    sqlite3_bind_text(s, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

std::string column_text(sqlite3_stmt* s, int column)
{
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? std::string(text, size_t(sqlite3_column_bytes(s, column))) : std::string();
}

LONG error_from_sqlite(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
        return ERROR_BADDB;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_FULL:
        return ERROR_CANTWRITE;
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    case SQLITE_CONSTRAINT:
        // The only constraint a write can break is the value's key reference.
        return ERROR_KEY_DELETED;
    default: // SQLITE_BUSY, SQLITE_LOCKED, SQLITE_IOERR, ...
        return ERROR_REGISTRY_IO_FAILED;
    }
}

} // namespace vl::registry
