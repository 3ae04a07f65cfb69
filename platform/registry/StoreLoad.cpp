// Loading a key's values and subkeys from the database into the store's
// cache.
#include "Store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "Sql.h"
#include "vl/core.h"

namespace vl::registry {

namespace {

// A value row as read, before the rows of one key are put in creation order.
struct Row {
    int64_t id;
    Value value;
};

// Reads columns first..first+4 (v.id, name, fold, type, data) of a row whose
// v.id is not NULL.
Row read_row(sqlite3_stmt* s, int first)
{
    Row row;
    row.id = sqlite3_column_int64(s, first);
    row.value.name = column_text(s, first + 1);
    row.value.fold = column_text(s, first + 2);
    row.value.type = DWORD(sqlite3_column_int64(s, first + 3));
    const void* bytes = sqlite3_column_blob(s, first + 4);
    int size = sqlite3_column_bytes(s, first + 4);
    if (bytes && size > 0)
        row.value.data.assign(static_cast<const BYTE*>(bytes), static_cast<const BYTE*>(bytes) + size);
    return row;
}

void fill_values(KeyData& data, std::vector<Row>& rows)
{
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
    data.values.clear();
    data.value_index.clear();
    data.values.reserve(rows.size());
    for (Row& row : rows) {
        data.value_index.emplace(row.value.fold, data.values.size());
        data.values.push_back(std::move(row.value));
    }
    data.values_loaded = true;
}

} // namespace

LONG Store::load_values(int64_t key, KeyData*& out)
{
    if (KeyData* data = cached(key); data && data->values_loaded) {
        out = data;
        return ERROR_SUCCESS;
    }
    sqlite3_stmt* s = statement(kLoadValues);
    Reset reset { s };
    sqlite3_bind_int64(s, 1, key);
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        rows.push_back(read_row(s, 0));
    if (rc != SQLITE_DONE)
        return error_from_sqlite(rc);
    // A value belongs to an existing key (deleting a key deletes its values),
    // so the key's own row is read only when there are none: to tell an
    // empty key from a deleted one. Its creation time is read when asked for.
    int64_t written = kUnknownTime;
    if (rows.empty()) {
        bool exists = false;
        if (LONG error = key_written(key, exists, written))
            return error;
        if (!exists)
            return ERROR_KEY_DELETED;
    }
    KeyData& data = m_keys[key];
    data.written = written;
    fill_values(data, rows);
    out = &data;
    return ERROR_SUCCESS;
}

LONG Store::load_subkeys(int64_t key, KeyData*& out)
{
    if (KeyData* data = cached(key); data && data->subkeys_loaded) {
        out = data;
        return ERROR_SUCCESS;
    }
    sqlite3_stmt* s = statement(kLoadChildren);
    Reset reset { s };
    sqlite3_bind_int64(s, 1, key);
    std::vector<Subkey> subkeys;
    std::vector<std::vector<Row>> rows; // per subkey
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        int64_t id = sqlite3_column_int64(s, 0);
        if (subkeys.empty() || subkeys.back().id != id) {
            Subkey sub;
            sub.id = id;
            sub.name = column_text(s, 1);
            sub.fold = column_text(s, 2);
            sub.written = sqlite3_column_int64(s, 3);
            subkeys.push_back(std::move(sub));
            rows.emplace_back();
        }
        if (sqlite3_column_type(s, 4) != SQLITE_NULL)
            rows.back().push_back(read_row(s, 4));
    }
    if (rc != SQLITE_DONE)
        return error_from_sqlite(rc);
    KeyData* data = nullptr;
    if (LONG error = load_values(key, data))
        return error;
    for (size_t i = 0; i < subkeys.size(); ++i) {
        KeyData& slot = m_keys[subkeys[i].id];
        if (!slot.values_loaded) {
            slot.written = subkeys[i].written;
            fill_values(slot, rows[i]);
        }
        m_paths.emplace(path_key(key, subkeys[i].fold), subkeys[i].id);
    }
    data = &m_keys[key];
    data->subkeys = std::move(subkeys);
    data->subkeys_loaded = true;
    out = data;
    return ERROR_SUCCESS;
}

LONG Store::key_data(int64_t key, bool with_subkeys, const KeyData*& out)
{
    sync();
    KeyData* data = nullptr;
    LONG error = with_subkeys ? load_subkeys(key, data) : load_values(key, data);
    if (error == ERROR_SUCCESS && with_subkeys && data->written == kUnknownTime) {
        bool exists = false;
        if ((error = key_written(key, exists, data->written)) == ERROR_SUCCESS && !exists)
            error = ERROR_KEY_DELETED;
    }
    out = data;
    return error;
}

} // namespace vl::registry
