// The registry calls: key handles with their access rights over the shared
// store (Store.h). Every call returns a Win32 code and never throws.
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "Store.h"
#include "vl/core.h"
#include "vl/registry.h"

using vl::registry::KeyData;
using vl::registry::Store;
using vl::registry::Subkey;
using vl::registry::Value;

namespace {

// An open key: which store, which key, what the handle may do.
struct KeyRef {
    // The shared pointer keeps the store open for as long as a handle refers to it, and `id` has a
    // meaning in that store alone, so the two must travel together.
    std::shared_ptr<Store> store;
    int64_t id { 0 };
    // Holds key rights already passed through normalize_access for handles from the table, so
    // checks can compare bits directly. The rights are fixed when the handle is made.
    REGSAM access { 0 };
};

// Win32's generic and maximum-allowed request bits. They are accepted from callers but stripped by
// normalize_access, so no stored handle carries them.
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

// Generic and maximum rights become the key rights they stand for.
REGSAM normalize_access(REGSAM access)
{
    // The WOW64 view flags choose a registry view and grant nothing, so they are dropped first.
    // Specific rights pass through: kGenericRead | KEY_SET_VALUE ends as KEY_READ | KEY_SET_VALUE.
    // A request of 0 stays 0, and such a handle then fails each call that needs a right.
    REGSAM out = access & ~(REGSAM(KEY_WOW64_32KEY) | KEY_WOW64_64KEY);
    if (access & (kGenericAll | kMaximumAllowed))
        out |= KEY_ALL_ACCESS;
    if (access & kGenericRead)
        out |= KEY_READ;
    if (access & kGenericWrite)
        out |= KEY_WRITE;
    if (access & kGenericExecute)
        out |= KEY_EXECUTE;
    return out & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | kMaximumAllowed);
}

// Maps handle numbers to KeyRefs under a lock of its own, held just for the map operation. Callers
// work on copies, so store access happens without blocking other threads' handle lookups.
class HandleTable {
public:
    HKEY insert(KeyRef ref)
    {
        std::lock_guard guard(m_lock);
        uintptr_t value = m_next;
        // Values are never reused while the process runs, so a stale handle
        // fails cleanly instead of reaching another key.
        m_next += 4;
        m_keys.emplace(value, std::move(ref));
        return reinterpret_cast<HKEY>(value);
    }
    // Copies the entry out instead of returning a reference: another thread may close the handle
    // right after the lock is released, and the copy's shared pointer still keeps the store alive.
    bool find(HKEY key, KeyRef& out)
    {
        std::lock_guard guard(m_lock);
        auto it = m_keys.find(reinterpret_cast<uintptr_t>(key));
        if (it == m_keys.end())
            return false;
        out = it->second;
        return true;
    }
    // Swaps the connection behind a handle while its id and rights stay. If another thread closed
    // the handle in the meantime, nothing is changed and no entry is created.
    void set_store(HKEY key, const std::shared_ptr<Store>& store)
    {
        std::lock_guard guard(m_lock);
        auto it = m_keys.find(reinterpret_cast<uintptr_t>(key));
        if (it != m_keys.end())
            it->second.store = store;
    }
    bool remove(HKEY key)
    {
        // Declared before the guard so that it is destroyed after the guard has released the lock.
        // If this was the last reference to the store, closing it then doesn't hold up other
        // threads' handle calls.
        KeyRef doomed;
        std::lock_guard guard(m_lock);
        auto it = m_keys.find(reinterpret_cast<uintptr_t>(key));
        if (it == m_keys.end())
            return false;
        doomed = std::move(it->second);
        m_keys.erase(it);
        return true;
    }
    size_t size()
    {
        std::lock_guard guard(m_lock);
        return m_keys.size();
    }

private:
    std::mutex m_lock;
    std::unordered_map<uintptr_t, KeyRef> m_keys;
    // The first handle is 0x1000, the next 0x1004. Starting above zero means a valid handle
    // doesn't look like a null one.
    uintptr_t m_next { 0x1000 };
};

HandleTable& handles()
{
    // Allocated once and never freed, so registry calls made from static destructors or from
    // threads still running at exit find a live table.
    static HandleTable* table = new HandleTable;
    return *table;
}

// Returns the store id of a predefined hive, or 0 when the handle isn't one handled here. Callers
// use 0 as "not a hive", so the hive ids must stay nonzero.
int64_t hive_of(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT)
        return vl::registry::kClassesRoot;
    if (key == HKEY_CURRENT_USER)
        return vl::registry::kCurrentUser;
    if (key == HKEY_LOCAL_MACHINE)
        return vl::registry::kLocalMachine;
    return 0;
}

// The key behind a handle: a predefined hive (full access, the current
// machine root's store) or an open key of this process.
LONG resolve(HKEY key, KeyRef& out)
{
    // The store is looked up anew on each use of a hive, so a hive follows the current root,
    // whereas an opened key stays with the store it was opened in.
    if (int64_t hive = hive_of(key)) {
        LONG error = ERROR_SUCCESS;
        out.store = Store::current(error);
        if (!out.store)
            return error;
        out.id = hive;
        out.access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    if (!handles().find(key, out))
        return ERROR_INVALID_HANDLE;
    if (out.store->stale()) {
        // A handle inherited across fork: the child gets its own connection.
        LONG error = ERROR_SUCCESS;
        std::shared_ptr<Store> fresh = Store::reopen(out.store, error);
        if (!fresh)
            return error;
        // The table is updated while `out` still holds the old store, so the assignment there
        // can't drop its last reference under the table's lock. The old reference goes on the next
        // line, after that lock is released.
        handles().set_store(key, fresh);
        out.store = std::move(fresh);
    }
    return ERROR_SUCCESS;
}

LONG open_key(HKEY key, LPCSTR sub_key, REGSAM access, PHKEY result)
{
    KeyRef parent;
    if (LONG error = resolve(key, parent))
        return error;
    // The child shares the parent's store, and its rights come from the request alone; the
    // parent's rights are not consulted for opening.
    KeyRef child { parent.store, 0, normalize_access(access) };
    {
        // The store's lock covers just the lookup. It ends with this block, so the handle table's
        // lock is taken afterwards and the two are not nested.
        std::lock_guard guard(parent.store->mutex());
        if (LONG error = parent.store->open_key(parent.id, sub_key ? sub_key : "", child.id))
            return error;
    }
    *result = handles().insert(std::move(child));
    return ERROR_SUCCESS;
}

// The caller must have checked that `dest` has room for name.size() + 1 bytes, since the
// terminator is copied too.
void copy_name(LPSTR dest, const std::string& name)
{
    std::memcpy(dest, name.c_str(), name.size() + 1);
}

void write_filetime(PFILETIME out, int64_t ticks)
{
    if (!out)
        return;
    // Splits the 64-bit count into two halves: 0x100000002 becomes low 2 and high 1. The unsigned
    // cast keeps the shift free of sign extension.
    out->dwLowDateTime = DWORD(uint64_t(ticks) & 0xFFFFFFFFu);
    out->dwHighDateTime = DWORD(uint64_t(ticks) >> 32);
}

// Copies a value's data out: the size query (no buffer), ERROR_MORE_DATA with
// the needed size written back, or the bytes and their count.
LONG copy_data(const Value& value, LPDWORD type, LPBYTE data, LPDWORD data_size)
{
    // The type is reported before the size is checked, so a caller gets it with ERROR_MORE_DATA as
    // well.
    if (type)
        *type = value.type;
    DWORD needed = DWORD(value.data.size());
    if (!data_size)
        return ERROR_SUCCESS;
    if (data) {
        // For a value of 10 bytes and a buffer of 4, *data_size becomes 10 and the buffer stays
        // untouched, so the caller can retry with the right size.
        if (*data_size < needed) {
            *data_size = needed;
            return ERROR_MORE_DATA;
        }
        // An empty vector's data() may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (needed)
            std::memcpy(data, value.data.data(), needed);
    }
    *data_size = needed;
    return ERROR_SUCCESS;
}

// Each exception from `body` ends here as a return code, because the exported functions have
// C-style callers that can't handle a C++ exception. Running out of memory keeps its own code; the
// rest becomes an I/O failure.
template <typename F>
LONG guarded(F&& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    } catch (...) {
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// Runs body(store, key id) on the key behind a handle, under the store's lock,
// once the handle is known to carry the rights asked for (0: none needed).
template <typename F>
LONG with_key(HKEY key, REGSAM needed, F&& body)
{
    return guarded([&]() -> LONG {
        // A private copy of the entry: it keeps the store alive until `body` is done, even if the
        // handle is closed meanwhile. It must be resolved before locking, since resolve may
        // replace the store and with it the mutex.
        KeyRef ref;
        if (LONG error = resolve(key, ref))
            return error;
        // All requested bits must be present, not just one of them. With `needed` 0 the test
        // always passes.
        if ((ref.access & needed) != needed)
            return ERROR_ACCESS_DENIED;
        std::lock_guard guard(ref.store->mutex());
        return body(*ref.store, ref.id);
    });
}

// The same for callers that read the key's cached contents (with its
// subkey list when with_subkeys is set).
template <typename F>
LONG with_key_data(HKEY key, REGSAM needed, bool with_subkeys, F&& body)
{
    return with_key(key, needed, [&](Store& store, int64_t id) -> LONG {
        // Points at data the store owns, so it may be used just while with_key holds the store's
        // lock. Bodies copy out what they need and must not keep the pointer.
        const KeyData* info = nullptr;
        if (LONG error = store.key_data(id, with_subkeys, info))
            return error;
        return body(*info);
    });
}

} // namespace

VL_API LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD, REGSAM access, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // `*result` was cleared beforehand, so a failed open leaves null there and not an old handle.
    return guarded([&] { return open_key(key, sub_key, access, result); });
}

VL_API LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    // Because no new handle is made, closing the returned one closes the original too, unless it
    // is a hive. The resolve call still runs so that an invalid handle is reported.
    if (!sub_key || !*sub_key) {
        // The documented shortcut: the same handle comes back.
        KeyRef ref;
        if (LONG error = guarded([&] { return resolve(key, ref); }))
            return error;
        *result = key;
        return ERROR_SUCCESS;
    }
    return RegOpenKeyExA(key, sub_key, 0, kMaximumAllowed, result);
}

// Opens the key if it exists and creates it otherwise. The unnamed parameters (reserved, class,
// options, security) have no effect on the result.
VL_API LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM access,
                                   LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition)
{
    if (!result || !sub_key)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return guarded([&]() -> LONG {
        KeyRef parent;
        if (LONG error = resolve(key, parent))
            return error;
        KeyRef child { parent.store, 0, normalize_access(access) };
        bool created = false;
        {
            // One lock spans the open and the create, so no other thread using this store object
            // can slip in between them.
            std::lock_guard guard(parent.store->mutex());
            LONG error = parent.store->open_key(parent.id, sub_key, child.id);
            if (error == ERROR_FILE_NOT_FOUND) {
                // Only making a key needs the right to create subkeys.
                if (!(parent.access & KEY_CREATE_SUB_KEY))
                    return ERROR_ACCESS_DENIED;
                // `created` is filled by the store and decides the disposition below; it stays
                // false when the first open succeeded.
                error = parent.store->create_key(parent.id, sub_key, child.id, created);
            }
            if (error)
                return error;
        }
        if (disposition)
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *result = handles().insert(std::move(child));
        return ERROR_SUCCESS;
    });
}

VL_API LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    // As in RegOpenKeyA, an empty path hands back the caller's own handle after checking that it
    // resolves.
    if (!sub_key || !*sub_key) {
        KeyRef ref;
        if (LONG error = guarded([&] { return resolve(key, ref); }))
            return error;
        *result = key;
        return ERROR_SUCCESS;
    }
    return RegCreateKeyExA(key, sub_key, 0, nullptr, REG_OPTION_NON_VOLATILE, kMaximumAllowed, nullptr, result,
                           nullptr);
}

VL_API LONG WINAPI RegCloseKey(HKEY key)
{
    // Hives have no entry in the handle table, so there is nothing to release and closing one any
    // number of times succeeds.
    if (hive_of(key))
        return ERROR_SUCCESS;
    return handles().remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

VL_API LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD, LPDWORD type, LPBYTE data,
                                    LPDWORD data_size)
{
    // A buffer without a size can't be bounded. A size without a buffer is fine: that is the size
    // query.
    if (data && !data_size)
        return ERROR_INVALID_PARAMETER;
    return with_key_data(key, KEY_QUERY_VALUE, false, [&](const KeyData& info) -> LONG {
        // The index is keyed by case-folded names and gives a position in `values`, so "Path" and
        // "PATH" find the same entry. A null name is looked up as the empty name.
        auto it = info.value_index.find(vl::fold_case(value_name ? value_name : ""));
        if (it == info.value_index.end())
            return ERROR_FILE_NOT_FOUND;
        return copy_data(info.values[it->second], type, data, data_size);
    });
}

VL_API LONG WINAPI RegSetValueExA(HKEY key, LPCSTR value_name, DWORD, DWORD type, const BYTE* data, DWORD data_size)
{
    // Null data with size 0 is accepted and passed on as an empty value.
    if (!data && data_size)
        return ERROR_INVALID_PARAMETER;
    // Keeps the size within a signed 32-bit integer.
    if (data_size > 0x7FFFFFFFu)
        return ERROR_INVALID_PARAMETER;
    return with_key(key, KEY_SET_VALUE, [&](Store& store, int64_t id) {
        return store.set_value(id, value_name ? value_name : "", type, data, data_size);
    });
}

VL_API LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD, LPSTR class_name,
                                 LPDWORD class_size, PFILETIME last_write)
{
    if (!name || !name_size)
        return ERROR_INVALID_PARAMETER;
    return with_key_data(key, KEY_ENUMERATE_SUB_KEYS, true, [&](const KeyData& info) -> LONG {
        if (index >= info.subkeys.size())
            return ERROR_NO_MORE_ITEMS;
        const Subkey& sub = info.subkeys[index];
        // The given size must include the terminator, the returned one doesn't: "Run" needs 4 and
        // reports 3. On ERROR_MORE_DATA the size is left as the caller set it.
        if (sub.name.size() + 1 > *name_size)
            return ERROR_MORE_DATA;
        copy_name(name, sub.name);
        *name_size = DWORD(sub.name.size());
        // Key classes are not kept, so each key reports an empty class of length 0.
        if (class_size) {
            if (class_name && *class_size > 0)
                class_name[0] = 0;
            *class_size = 0;
        }
        write_filetime(last_write, sub.written);
        return ERROR_SUCCESS;
    });
}

VL_API LONG WINAPI RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD name_size)
{
    // `name_size` is this function's own copy, so the length written back is lost to the caller,
    // who relies on the terminator.
    return RegEnumKeyExA(key, index, name, &name_size, nullptr, nullptr, nullptr, nullptr);
}

VL_API LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR value_name, LPDWORD value_name_size, LPDWORD,
                                 LPDWORD type, LPBYTE data, LPDWORD data_size)
{
    if (!value_name || !value_name_size || (data && !data_size))
        return ERROR_INVALID_PARAMETER;
    return with_key_data(key, KEY_QUERY_VALUE, false, [&](const KeyData& info) -> LONG {
        if (index >= info.values.size())
            return ERROR_NO_MORE_ITEMS;
        const Value& value = info.values[index];
        if (value.name.size() + 1 > *value_name_size)
            return ERROR_MORE_DATA;
        // The name and its length are written before the data is tried, so they are already filled
        // in when copy_data answers ERROR_MORE_DATA for a short data buffer.
        copy_name(value_name, value.name);
        *value_name_size = DWORD(value.name.size());
        return copy_data(value, type, data, data_size);
    });
}

VL_API LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR sub_key)
{
    if (!sub_key)
        return ERROR_INVALID_PARAMETER;
    // No right is demanded of the handle, as in Win32, where the access of the parent handle
    // doesn't affect deletion. The last argument is what sets this apart from
    // registry_delete_tree, which passes true.
    return with_key(key, 0, [&](Store& store, int64_t id) { return store.delete_key(id, sub_key, false); });
}

VL_API LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR value_name)
{
    return with_key(key, KEY_SET_VALUE,
                    [&](Store& store, int64_t id) { return store.delete_value(id, value_name ? value_name : ""); });
}

VL_API LONG WINAPI RegQueryInfoKeyA(HKEY key, LPSTR class_name, LPDWORD class_size, LPDWORD, LPDWORD sub_keys,
                                    LPDWORD max_sub_key_len, LPDWORD max_class_len, LPDWORD values,
                                    LPDWORD max_value_name_len, LPDWORD max_value_len, LPDWORD security_descriptor,
                                    PFILETIME last_write)
{
    return with_key_data(key, KEY_QUERY_VALUE, true, [&](const KeyData& info) -> LONG {
        // Lengths are counted without a terminator: subkeys "Run" and "Software" give 8, so a
        // caller needs a buffer of 9 for RegEnumKeyExA. With no subkeys or values the maxima stay
        // 0.
        size_t longest_key = 0, longest_name = 0, largest = 0;
        for (const Subkey& sub : info.subkeys)
            longest_key = std::max(longest_key, sub.name.size());
        for (const Value& value : info.values) {
            longest_name = std::max(longest_name, value.name.size());
            largest = std::max(largest, value.data.size());
        }
        if (class_size) {
            if (class_name && *class_size > 0)
                class_name[0] = 0;
            *class_size = 0;
        }
        if (sub_keys)
            *sub_keys = DWORD(info.subkeys.size());
        if (max_sub_key_len)
            *max_sub_key_len = DWORD(longest_key);
        if (max_class_len)
            *max_class_len = 0;
        if (values)
            *values = DWORD(info.values.size());
        if (max_value_name_len)
            *max_value_name_len = DWORD(longest_name);
        if (max_value_len)
            *max_value_len = DWORD(largest);
        if (security_descriptor)
            *security_descriptor = 0;
        write_filetime(last_write, info.written);
        return ERROR_SUCCESS;
    });
}

namespace vl {

LONG registry_delete_tree(HKEY key, LPCSTR sub_key)
{
    if (!sub_key)
        return ERROR_INVALID_PARAMETER;
    return with_key(key, 0, [&](Store& store, int64_t id) { return store.delete_key(id, sub_key, true); });
}

namespace {

// One edit inside the open transaction: ERROR_SUCCESS or the store's code.
LONG apply_edit(Store& store, const RegistryEdit& edit)
{
    // Edits are rooted at a hive only; a handle from RegOpenKeyExA is refused here.
    int64_t root = hive_of(edit.root);
    if (!root)
        return ERROR_INVALID_HANDLE;
    int64_t id = 0;
    bool created = false;
    LONG error = ERROR_SUCCESS;
    switch (edit.kind) {
    case RegistryEdit::Kind::CreateKey:
        error = store.create_key(root, edit.path, id, created);
        break;
    case RegistryEdit::Kind::DeleteKey:
        error = store.delete_key(root, edit.path, true);
        // A key that is already gone counts as deleted, so it doesn't undo the rest of the batch.
        if (error == ERROR_FILE_NOT_FOUND)
            error = ERROR_SUCCESS;
        break;
    case RegistryEdit::Kind::SetValue:
        // Makes the key path first, so a value can be set without a separate CreateKey edit before
        // it.
        error = store.create_key(root, edit.path, id, created);
        if (!error)
            error = store.set_value(id, edit.name, edit.type, edit.data.data(), edit.data.size());
        break;
    case RegistryEdit::Kind::DeleteValue:
        error = store.open_key(root, edit.path, id);
        if (!error)
            error = store.delete_value(id, edit.name);
        // Covers both cases, a missing key and a missing value, since either code ends up in
        // `error`.
        if (error == ERROR_FILE_NOT_FOUND)
            error = ERROR_SUCCESS;
        break;
    }
    return error;
}

} // namespace

LONG registry_apply_each(const std::function<EditStep(RegistryEdit&)>& next)
{
    return guarded([&]() -> LONG {
        LONG error = ERROR_SUCCESS;
        std::shared_ptr<Store> store = Store::current(error);
        if (!store)
            return error;
        // Held until the whole batch is committed or rolled back. `next` therefore runs under this
        // lock and should not wait on another thread that needs the store.
        std::lock_guard guard(store->mutex());
        if (LONG begun = store->begin())
            return begun;
        // One object serves all steps and is not cleared between them, so `next` must set each
        // field its edit depends on.
        RegistryEdit edit;
        for (;;) {
            const EditStep step = next(edit);
            if (step == EditStep::End)
                return store->commit();
            if (step == EditStep::Stop) {
                store->rollback();
                return ERROR_CANCELLED;
            }
            // Drops all edits applied so far and opens a new transaction. `next` has to deliver
            // the edits from the beginning again, as none of the earlier ones remain.
            if (step == EditStep::Restart) {
                store->rollback();
                if (LONG begun = store->begin())
                    return begun;
                continue;
            }
            // The first failing edit undoes the whole batch: if the third of three edits has a bad
            // path, the keys made by the first two vanish as well.
            if (LONG failed = apply_edit(*store, edit)) {
                store->rollback();
                return failed;
            }
        }
    });
}

LONG registry_apply(const std::vector<RegistryEdit>& edits)
{
    size_t at = 0;
    return registry_apply_each([&](RegistryEdit& edit) {
        // Checked before indexing, so an empty list ends at once and commits a transaction without
        // edits.
        if (at == edits.size())
            return EditStep::End;
        edit = edits[at++];
        return EditStep::Edit;
    });
}

// Counts handles, not distinct keys: opening one key twice adds 2. Hives are not included.
size_t registry_open_key_count()
{
    return handles().size();
}

} // namespace vl
