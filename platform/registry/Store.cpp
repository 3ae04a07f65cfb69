// The registry's SQLite store and its per-process cache (see Store.h).
#include "Store.h"

#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "vl/core.h"

namespace vl::registry {

namespace {

constexpr int kDefaultBusyMs = 5000;
constexpr size_t kMaxCached = 200000;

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

// Now as FILETIME ticks (100 ns since 1601).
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

// Resets a statement when the scope ends, so no read stays open.
struct Reset {
    sqlite3_stmt* s;
    ~Reset()
    {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

std::string path_key(int64_t parent, std::string_view folded)
{
    std::string key = std::to_string(parent);
    key += '\\';
    key += folded;
    return key;
}

} // namespace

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

namespace {

// Counts forks on the child's side. A store made before a fork belongs to
// the parent: SQLite forbids using a connection in both processes.
std::atomic<unsigned> g_fork_epoch { 0 };

void after_fork_in_child()
{
    g_fork_epoch.fetch_add(1, std::memory_order_relaxed);
}

struct ForkWatch {
    ForkWatch() { ::pthread_atfork(nullptr, nullptr, after_fork_in_child); }
} g_fork_watch;

std::mutex& stores_lock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::shared_ptr<Store>& current_slot()
{
    static std::shared_ptr<Store>* slot = new std::shared_ptr<Store>;
    return *slot;
}

// A store inherited from the parent is neither used nor closed in the child:
// closing would release file locks SQLite believes it holds.
void keep_forever(std::shared_ptr<Store> store)
{
    static auto* kept = new std::vector<std::shared_ptr<Store>>;
    kept->push_back(std::move(store));
}

} // namespace

bool Store::stale() const
{
    return m_epoch != g_fork_epoch.load(std::memory_order_relaxed);
}

std::shared_ptr<Store> Store::make(std::string env, const std::string& root, LONG& error)
{
    std::shared_ptr<Store> fresh(new Store);
    fresh->m_env = std::move(env);
    fresh->m_root = root;
    fresh->m_epoch = g_fork_epoch.load(std::memory_order_relaxed);
    error = fresh->open(root);
    if (error != ERROR_SUCCESS)
        return nullptr;
    return fresh;
}

std::shared_ptr<Store> Store::current(LONG& error)
{
    const char* env = std::getenv("VALTO_ROOT");
    std::string_view env_view = env ? env : "";
    std::lock_guard guard(stores_lock());
    std::shared_ptr<Store>& store = current_slot();
    error = ERROR_SUCCESS;
    if (store && store->m_env == env_view && !store->stale())
        return store;
    if (store && store->stale())
        keep_forever(std::move(store));
    std::shared_ptr<Store> fresh = make(std::string(env_view), machine_root(), error);
    if (fresh)
        store = fresh;
    return fresh;
}

std::shared_ptr<Store> Store::reopen(const std::shared_ptr<Store>& old, LONG& error)
{
    std::lock_guard guard(stores_lock());
    std::shared_ptr<Store>& store = current_slot();
    error = ERROR_SUCCESS;
    keep_forever(old);
    if (store && !store->stale() && store->m_root == old->m_root)
        return store;
    std::shared_ptr<Store> fresh = make(old->m_env, old->m_root, error);
    if (fresh && (!store || store->stale())) {
        if (store)
            keep_forever(std::move(store));
        store = fresh;
    }
    return fresh;
}

LONG Store::open(const std::string& root)
{
    std::string path = root + "/registry.db";
    int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK)
        return error_from_sqlite(rc);
    // SQLite makes the file with the umask's rights, and its -wal and -shm
    // files with the rights of the database: private before anything is read.
    for (const char* suffix : { "", "-wal", "-shm" })
        make_path_private(path + suffix);
    int busy_ms = kDefaultBusyMs;
    if (const char* text = std::getenv("VALTO_REGISTRY_BUSY_MS"); text && *text)
        busy_ms = std::atoi(text);
    sqlite3_busy_timeout(m_db, busy_ms);
    sqlite3_extended_result_codes(m_db, 1);
    // A database that has tables but not the store's belongs to another
    // program: it is refused before anything (the journal mode included) is
    // changed in it. The schema below is written only into an empty one.
    int tables = 0;
    if (LONG error = count_tables(tables))
        return error;
    if (tables > 0) {
        const int rc = prepare();
        if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED)
            return error_from_sqlite(rc); // busy is not foreign
        if (rc != SQLITE_OK)
            return ERROR_BADDB;
    }
    if (LONG error = exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"))
        return error;
    // The schema is written only when missing, so that a process can start
    // reading while another holds the write lock.
    if (prepare() != SQLITE_OK) {
        if (LONG error = exec(kSchema)) {
            exec("ROLLBACK");
            return error;
        }
        if (int rc = prepare(); rc != SQLITE_OK)
            return error_from_sqlite(rc);
    }
    m_generation.open(root_folder("run"));
    m_seen = m_generation.load();
    return ERROR_SUCCESS;
}

LONG Store::count_tables(int& tables)
{
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'", -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW)
            tables = sqlite3_column_int(s, 0);
    }
    sqlite3_finalize(s);
    return rc == SQLITE_ROW ? ERROR_SUCCESS : error_from_sqlite(rc);
}

int Store::prepare()
{
    for (sqlite3_stmt* s : m_statements)
        sqlite3_finalize(s);
    m_statements.assign(kStatementCount, nullptr);
    for (int i = 0; i < kStatementCount; ++i) {
        int rc = sqlite3_prepare_v3(m_db, kStatementSql[i], -1, SQLITE_PREPARE_PERSISTENT, &m_statements[size_t(i)],
                                    nullptr);
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

Store::~Store()
{
    for (sqlite3_stmt* s : m_statements)
        sqlite3_finalize(s);
    if (m_db)
        sqlite3_close(m_db);
}

LONG Store::exec(const char* sql)
{
    return error_from_sqlite(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

sqlite3_stmt* Store::statement(int which)
{
    return m_statements[size_t(which)];
}

// Drops what the cache holds when another write was committed since it was
// filled: the values after any write, the key paths too after a key was made
// or deleted (key ids are never reused, so a path stays right until then).
// The counters are read before anything is loaded, so a write that lands
// during a load makes the next call reload.
void Store::sync()
{
    Generation::Counters now = m_generation.load();
    // A process that looks up many different names must not grow without
    // bound: past a limit the cache starts over.
    if (now.tree != m_seen.tree || m_paths.size() + m_keys.size() > kMaxCached) {
        m_keys.clear();
        m_paths.clear();
    } else if (now.writes != m_seen.writes) {
        m_keys.clear();
    }
    m_seen = now;
}

// After this process committed a write.
void Store::changed()
{
    m_generation.bump(m_tree_changed);
    m_keys.clear();
    if (m_tree_changed)
        m_paths.clear();
    m_tree_changed = false;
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
                child = sqlite3_last_insert_rowid(m_db);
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
        return sqlite3_changes(m_db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

} // namespace vl::registry
