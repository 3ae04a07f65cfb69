// Opening the registry's store: one per machine root and process, made
// again in a child after a fork, with the schema written into a new database.
#include "Store.h"

#include <pthread.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>

#include "Sql.h"
#include "vl/core.h"

namespace vl::registry {

namespace {

constexpr int kDefaultBusyMs = 5000;

} // namespace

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
    int rc = sqlite3_open_v2(path.c_str(), m_db.out(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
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
    sqlite3_busy_timeout(m_db.get(), busy_ms);
    sqlite3_extended_result_codes(m_db.get(), 1);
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
    Statement s;
    int rc = sqlite3_prepare_v2(m_db.get(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'", -1, s.out(),
                                nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW)
            tables = sqlite3_column_int(s.get(), 0);
    }
    return rc == SQLITE_ROW ? ERROR_SUCCESS : error_from_sqlite(rc);
}

int Store::prepare()
{
    m_statements.clear();
    m_statements.resize(kStatementCount);
    for (int i = 0; i < kStatementCount; ++i) {
        int rc = sqlite3_prepare_v3(m_db.get(), kStatementSql[i], -1, SQLITE_PREPARE_PERSISTENT,
                                    m_statements[size_t(i)].out(), nullptr);
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

LONG Store::exec(const char* sql)
{
    return error_from_sqlite(sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr));
}

sqlite3_stmt* Store::statement(int which)
{
    return m_statements[size_t(which)].get();
}

} // namespace vl::registry
