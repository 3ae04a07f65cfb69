// The registry's store: the key tree and values of all hives in
// <root>/registry.db (SQLite, WAL), shared by every process of the machine,
// with a per-process cache kept current through the shared change counters.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Generation.h"
#include "vl/owned.h"
#include "vl/registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vl::registry {

// Owners of the store's SQLite objects, of the platform's one owner kind:
// a prepared statement is finalized and a connection closed when its owner
// goes, so no error branch releases one by hand.
namespace owned_sqlite {
    struct Statement {
        using Value = sqlite3_stmt*;
        static constexpr sqlite3_stmt* kNone = nullptr;
        static bool is_none(sqlite3_stmt* s) { return s == nullptr; }
        static void free(sqlite3_stmt* s); // sqlite3_finalize
    };
    struct Database {
        using Value = sqlite3*;
        static constexpr sqlite3* kNone = nullptr;
        static bool is_none(sqlite3* db) { return db == nullptr; }
        static void free(sqlite3* db); // sqlite3_close, after every statement of it is finalized
    };
} // namespace owned_sqlite
using Statement = Owned<owned_sqlite::Statement>;
using Database = Owned<owned_sqlite::Database>;

// Row ids of the hive roots; every other key has a parent.
constexpr int64_t kClassesRoot = 1;
constexpr int64_t kCurrentUser = 2;
constexpr int64_t kLocalMachine = 3;

struct Value {
    std::string name;
    std::string fold;
    DWORD type { REG_NONE };
    std::vector<BYTE> data;
};

struct Subkey {
    std::string name;
    std::string fold;
    int64_t id { 0 };
    int64_t written { 0 };
};

constexpr int64_t kUnknownTime = -1;

// What the cache knows about one key. A list is used only when its flag says
// it was loaded completely.
struct KeyData {
    bool values_loaded { false };
    bool subkeys_loaded { false };
    int64_t written { kUnknownTime }; // FILETIME ticks of the key's creation
    std::vector<Value> values; // creation order
    std::unordered_map<std::string, size_t> value_index; // fold -> position
    std::vector<Subkey> subkeys; // case-insensitive name order
};

// Splits a CP932 key path at '\' (stepping over double-byte characters whose
// second byte is 0x5C). One trailing separator is allowed; a leading one or an
// empty component gives ERROR_BAD_PATHNAME.
LONG split_key_path(std::string_view path, std::vector<std::string_view>& parts);
// The cache's name for the key at `folded` (a path in folded case) below
// `parent`.
std::string path_key(int64_t parent, std::string_view folded);

class Store {
public:
    // The store of the current machine root, opened on first use and shared by
    // every handle made while that root is current. nullptr with error set
    // when registry.db cannot be opened or is not a registry.
    static std::shared_ptr<Store> current(LONG& error);
    // After a fork, the child's store for the root of `old` (a store the
    // child inherited through an open key handle).
    static std::shared_ptr<Store> reopen(const std::shared_ptr<Store>& old, LONG& error);
    // True in a forked child for a store its parent made.
    bool stale() const;

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Every call below expects this held.
    std::mutex& mutex() { return m_mutex; }

    // Each returns ERROR_SUCCESS or a Win32 code: ERROR_FILE_NOT_FOUND for a
    // missing key or value, ERROR_KEY_DELETED when `key` no longer exists,
    // ERROR_BAD_PATHNAME for a malformed path, ERROR_BADDB /
    // ERROR_REGISTRY_IO_FAILED / ERROR_CANTWRITE when the database fails.
    LONG open_key(int64_t parent, std::string_view path, int64_t& id);
    LONG create_key(int64_t parent, std::string_view path, int64_t& id, bool& created);
    // Deletes parent\path. Without `tree`, a key that has subkeys is kept and
    // ERROR_ACCESS_DENIED returned; a hive root is never deleted.
    LONG delete_key(int64_t parent, std::string_view path, bool tree);
    // The pointers stay valid while the mutex is held and nothing else is called.
    LONG key_data(int64_t key, bool with_subkeys, const KeyData*& data);
    LONG set_value(int64_t key, std::string_view name, DWORD type, const BYTE* data, size_t size);
    LONG delete_value(int64_t key, std::string_view name);

    // Groups the writes that follow into one transaction (vlreg import).
    LONG begin();
    LONG commit();
    void rollback();

private:
    Store() = default;
    static std::shared_ptr<Store> make(std::string env, const std::string& root, LONG& error);
    LONG open(const std::string& root);
    LONG count_tables(int& tables);
    int prepare();
    void sync();
    void touch(int64_t key);
    void changed();
    KeyData* cached(int64_t key);
    LONG load_values(int64_t key, KeyData*& data);
    LONG load_subkeys(int64_t key, KeyData*& data);
    LONG find_child(int64_t parent, const std::string& fold, int64_t& id);
    LONG key_exists(int64_t key, bool& exists);
    LONG key_written(int64_t key, bool& exists, int64_t& written);
    LONG exec(const char* sql);
    sqlite3_stmt* statement(int which);
    template <typename F>
    LONG write(F&& body);

    std::mutex m_mutex;
    // Declared before the statements, so that they are finalized first.
    Database m_db;
    std::vector<Statement> m_statements;
    Generation m_generation;
    Generation::Counters m_seen;
    // Set when the current write created or deleted keys.
    bool m_tree_changed { false };
    // The keys whose values the current write changed.
    std::vector<int64_t> m_touched;
    std::vector<int64_t> m_written; // scratch of sync()
    bool m_in_transaction { false };
    std::unordered_map<int64_t, KeyData> m_keys;
    // "<parent id>\<folded path>" -> key id, 0 when the key does not exist.
    std::unordered_map<std::string, int64_t> m_paths;
    std::string m_env; // VALTO_ROOT when this store was opened
    std::string m_root;
    unsigned m_epoch { 0 }; // forks seen when it was opened
};

// Win32 code for an SQLite result code.
LONG error_from_sqlite(int rc);

} // namespace vl::registry
