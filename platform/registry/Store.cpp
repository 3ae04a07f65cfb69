// The registry's store: the cache kept current through the shared change
// counters, transactions, and key lookups, creation and deletion; value
// writes (see Store.h).
#include "Store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "Sql.h"
#include "vl/core.h"

namespace vl::registry {

namespace {

// A process that looks up many different names must not grow without bound:
// past this many cached keys and paths the cache starts over.
constexpr size_t kMaxCached = 200000;

} // namespace

std::string path_key(int64_t parent, std::string_view folded)
{
    std::string key = std::to_string(parent);
    key += '\\';
    key += folded;
    return key;
}

LONG split_key_path(std::string_view path, std::vector<std::string_view>& parts)
{
    parts.clear();
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && is_lead_byte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
            ++i;
            continue;
        }
        if (i == path.size() || path[i] == '\\') {
            if (i == start) {
                // Only a single trailing separator (or an empty path) is allowed.
                if (i == path.size() && (i == 0 || parts.size() > 0))
                    break;
                return ERROR_BAD_PATHNAME;
            }
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return ERROR_SUCCESS;
}

// Drops what the cache holds of writes committed since it was filled: the
// values of each key written, or all of them when the counters cannot say
// which; the key paths too after a key was made or deleted (key ids are
// never reused, so a path stays right until then). The counters are read
// before anything is loaded, so a write that lands during a load makes the
// next call reload.
void Store::sync()
{
    Generation::Counters now = m_generation.load();
    // A process that looks up many different names must not grow without
    // bound: past a limit the cache starts over.
    if (now.tree != m_seen.tree || m_paths.size() + m_keys.size() > kMaxCached) {
        m_keys.clear();
        m_paths.clear();
    } else if (now.writes != m_seen.writes) {
        if (m_generation.written_keys(m_seen.writes, now.writes, m_written)) {
            for (int64_t key : m_written)
                m_keys.erase(key);
        } else {
            m_keys.clear();
        }
    }
    m_seen = now;
}

// Notes that the current write changed the values of key. A write that
// creates or deletes keys makes every cache drop everything anyway; so does
// one that touched more keys than the change counters can name, which then
// counts as such, so that a long import keeps no list of all it wrote.
void Store::touch(int64_t key)
{
    constexpr size_t kNamedKeys = 512; // the change counters' ring holds fewer
    if (m_tree_changed || (!m_touched.empty() && m_touched.back() == key))
        return;
    if (m_touched.size() >= kNamedKeys) {
        m_tree_changed = true;
        m_touched.clear();
        return;
    }
    m_touched.push_back(key);
}

// After this process committed a write.
void Store::changed()
{
    m_generation.bump(m_tree_changed, m_touched);
    if (m_tree_changed) {
        m_keys.clear();
        m_paths.clear();
    } else {
        for (int64_t key : m_touched)
            m_keys.erase(key);
    }
    m_tree_changed = false;
    m_touched.clear();
}

template <typename F>
LONG Store::write(F&& body)
{
    if (m_in_transaction)
        return body();
    sqlite3_stmt* begin = statement(kBegin);
    int rc = sqlite3_step(begin);
    sqlite3_reset(begin);
    if (rc != SQLITE_DONE)
        return error_from_sqlite(rc);
    // Inside the transaction every lookup goes to the database: the cache may
    // predate a write another process committed before this one began.
    m_in_transaction = true;
    LONG error = body();
    m_in_transaction = false;
    if (error == ERROR_SUCCESS) {
        sqlite3_stmt* commit = statement(kCommit);
        rc = sqlite3_step(commit);
        sqlite3_reset(commit);
        if (rc == SQLITE_DONE) {
            changed();
            return ERROR_SUCCESS;
        }
        error = error_from_sqlite(rc);
    }
    sqlite3_stmt* rollback = statement(kRollback);
    sqlite3_step(rollback);
    sqlite3_reset(rollback);
    m_tree_changed = false;
    m_touched.clear();
    return error;
}

LONG Store::begin()
{
    if (m_in_transaction)
        return ERROR_INVALID_FUNCTION;
    sqlite3_stmt* s = statement(kBegin);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        return error_from_sqlite(rc);
    m_in_transaction = true;
    return ERROR_SUCCESS;
}

LONG Store::commit()
{
    if (!m_in_transaction)
        return ERROR_INVALID_FUNCTION;
    sqlite3_stmt* s = statement(kCommit);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        rollback();
        return error_from_sqlite(rc);
    }
    m_in_transaction = false;
    changed();
    return ERROR_SUCCESS;
}

void Store::rollback()
{
    if (!m_in_transaction)
        return;
    sqlite3_stmt* s = statement(kRollback);
    sqlite3_step(s);
    sqlite3_reset(s);
    m_in_transaction = false;
    m_tree_changed = false;
    m_touched.clear();
    // Reads made inside the transaction may have cached what was rolled back.
    m_keys.clear();
    m_paths.clear();
}

LONG Store::key_written(int64_t key, bool& exists, int64_t& written)
{
    sqlite3_stmt* s = statement(kKeyExists);
    Reset reset { s };
    sqlite3_bind_int64(s, 1, key);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return error_from_sqlite(rc);
    exists = rc == SQLITE_ROW;
    written = exists ? sqlite3_column_int64(s, 0) : 0;
    return ERROR_SUCCESS;
}

LONG Store::key_exists(int64_t key, bool& exists)
{
    sqlite3_stmt* s = statement(kKeyExists);
    Reset reset { s };
    sqlite3_bind_int64(s, 1, key);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return error_from_sqlite(rc);
    exists = rc == SQLITE_ROW;
    return ERROR_SUCCESS;
}

KeyData* Store::cached(int64_t key)
{
    auto it = m_keys.find(key);
    return it == m_keys.end() ? nullptr : &it->second;
}

LONG Store::find_child(int64_t parent, const std::string& fold, int64_t& id)
{
    std::string cache_key = path_key(parent, fold);
    if (!m_in_transaction) {
        if (auto it = m_paths.find(cache_key); it != m_paths.end()) {
            id = it->second;
            return id ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        }
    }
    sqlite3_stmt* s = statement(kFindChild);
    Reset reset { s };
    sqlite3_bind_int64(s, 1, parent);
    bind_text(s, 2, fold);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return error_from_sqlite(rc);
    id = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    if (!m_in_transaction)
        m_paths.emplace(std::move(cache_key), id);
    return id ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG Store::open_key(int64_t parent, std::string_view path, int64_t& id)
{
    sync();
    std::string folded = fold_case(path);
    std::string cache_key = path_key(parent, folded);
    if (auto it = m_paths.find(cache_key); it != m_paths.end() && !m_in_transaction) {
        id = it->second;
        return id ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    std::vector<std::string_view> parts;
    if (LONG error = split_key_path(folded, parts))
        return error;
    int64_t at = parent;
    if (parts.empty()) {
        bool exists = false;
        if (LONG error = key_exists(parent, exists))
            return error;
        if (!exists)
            return ERROR_KEY_DELETED;
    }
    for (std::string_view part : parts) {
        LONG error = find_child(at, std::string(part), at);
        if (error == ERROR_FILE_NOT_FOUND && !m_in_transaction)
            m_paths.emplace(cache_key, 0);
        if (error)
            return error;
    }
    if (!m_in_transaction)
        m_paths.emplace(std::move(cache_key), at);
    id = at;
    return ERROR_SUCCESS;
}

LONG Store::create_key(int64_t parent, std::string_view path, int64_t& id, bool& created)
{
    sync();
    created = false;
    std::vector<std::string_view> parts;
    if (LONG error = split_key_path(path, parts))
        return error;
    return write([&]() -> LONG {
        bool exists = false;
        if (LONG error = key_exists(parent, exists))
            return error;
        if (!exists)
            return ERROR_KEY_DELETED;
        int64_t at = parent;
        bool made = false;
        for (std::string_view part : parts) {
            std::string fold = fold_case(part);
            int64_t child = 0;
            LONG error = find_child(at, fold, child);
            if (error == ERROR_FILE_NOT_FOUND) {
                sqlite3_stmt* s = statement(kInsertKey);
                Reset reset { s };
                sqlite3_bind_int64(s, 1, at);
                bind_text(s, 2, part);
                bind_text(s, 3, fold);
                sqlite3_bind_int64(s, 4, filetime_now());
                int rc = sqlite3_step(s);
                if (rc != SQLITE_DONE)
                    return error_from_sqlite(rc);
                child = sqlite3_last_insert_rowid(m_db.get());
                made = true;
                m_tree_changed = true;
            } else if (error) {
                return error;
            } else {
                made = false;
            }
            at = child;
        }
        id = at;
        created = made;
        return ERROR_SUCCESS;
    });
}

LONG Store::delete_key(int64_t parent, std::string_view path, bool tree)
{
    sync();
    std::vector<std::string_view> parts;
    if (LONG error = split_key_path(path, parts))
        return error;
    return write([&]() -> LONG {
        int64_t at = parent;
        bool exists = false;
        if (LONG error = key_exists(parent, exists))
            return error;
        if (!exists)
            return ERROR_KEY_DELETED;
        for (std::string_view part : parts)
            if (LONG error = find_child(at, fold_case(part), at))
                return error;
        if (at == kClassesRoot || at == kCurrentUser || at == kLocalMachine)
            return ERROR_ACCESS_DENIED;
        if (!tree) {
            sqlite3_stmt* s = statement(kHasChildren);
            Reset reset { s };
            sqlite3_bind_int64(s, 1, at);
            int rc = sqlite3_step(s);
            if (rc == SQLITE_ROW)
                return ERROR_ACCESS_DENIED;
            if (rc != SQLITE_DONE)
                return error_from_sqlite(rc);
        }
        sqlite3_stmt* s = statement(tree ? kDeleteTree : kDeleteKey);
        Reset reset { s };
        sqlite3_bind_int64(s, 1, at);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE)
            return error_from_sqlite(rc);
        m_tree_changed = true;
        return ERROR_SUCCESS;
    });
}

LONG Store::set_value(int64_t key, std::string_view name, DWORD type, const BYTE* data, size_t size)
{
    sync();
    std::string fold = fold_case(name);
    sqlite3_stmt* s = statement(kUpsertValue);
    int rc;
    {
        Reset reset { s };
        sqlite3_bind_int64(s, 1, key);
        bind_text(s, 2, name);
        bind_text(s, 3, fold);
        sqlite3_bind_int64(s, 4, type);
        // A zero-length value is an empty blob, never NULL.
        sqlite3_bind_blob(s, 5, size ? static_cast<const void*>(data) : "", int(size), SQLITE_STATIC);
        rc = sqlite3_step(s);
    }
    if (rc != SQLITE_DONE)
        return error_from_sqlite(rc);
    touch(key);
    if (!m_in_transaction)
        changed();
    return ERROR_SUCCESS;
}

LONG Store::delete_value(int64_t key, std::string_view name)
{
    sync();
    return write([&]() -> LONG {
        bool exists = false;
        if (LONG error = key_exists(key, exists))
            return error;
        if (!exists)
            return ERROR_KEY_DELETED;
        sqlite3_stmt* s = statement(kDeleteValue);
        Reset reset { s };
        sqlite3_bind_int64(s, 1, key);
        bind_text(s, 2, fold_case(name));
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE)
            return error_from_sqlite(rc);
        if (sqlite3_changes(m_db.get()) == 0)
            return ERROR_FILE_NOT_FOUND;
        touch(key);
        return ERROR_SUCCESS;
    });
}

} // namespace vl::registry
