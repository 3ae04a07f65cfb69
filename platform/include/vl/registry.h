// The registry: hives HKLM, HKCU and HKCR stored in <root>/registry.db.
// Key and value names keep their case and compare without it; subkeys
// enumerate in name order (case-insensitive), values in creation order.
// Several processes may use it at once; a call waits up to
// VALTO_REGISTRY_BUSY_MS (default 5000) milliseconds for another process's
// write to finish before it fails with ERROR_REGISTRY_IO_FAILED.
#pragma once

#include "vl/records.h"
#include "vl/types.h"

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0
#define REG_OPTION_VOLATILE 1
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define KEY_ALL_ACCESS 0xF003F

typedef HKEY* PHKEY;

// All return ERROR_SUCCESS or a Win32 error code (ERROR_FILE_NOT_FOUND for a
// missing key or value, ERROR_MORE_DATA with the needed size written back,
// ERROR_ACCESS_DENIED when the handle lacks the right, ERROR_NO_MORE_ITEMS at
// the end of an enumeration, ERROR_REGISTRY_IO_FAILED / ERROR_BADDB when the
// store cannot be read or written).
VL_API LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access, PHKEY result);
VL_API LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
VL_API LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR class_name, DWORD options,
                                   REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
VL_API LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
VL_API LONG WINAPI RegCloseKey(HKEY key);
VL_API LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD data_size);
VL_API LONG WINAPI RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                                  DWORD data_size);
VL_API LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                                 LPSTR class_name, LPDWORD class_size, PFILETIME last_write);
VL_API LONG WINAPI RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD name_size);
VL_API LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR value_name, LPDWORD value_name_size, LPDWORD reserved,
                                 LPDWORD type, LPBYTE data, LPDWORD data_size);
VL_API LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR sub_key);
VL_API LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR value_name);
VL_API LONG WINAPI RegQueryInfoKeyA(HKEY key, LPSTR class_name, LPDWORD class_size, LPDWORD reserved,
                                    LPDWORD sub_keys, LPDWORD max_sub_key_len, LPDWORD max_class_len,
                                    LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
                                    LPDWORD security_descriptor, PFILETIME last_write);

// ---- The platform's own C++ interface (for vlreg) ----------------------------

#include <functional>
#include <string>
#include <vector>

namespace vl {

// Deletes sub_key of key with all its subkeys and values (RegDeleteKeyA
// refuses a key that has subkeys). ERROR_ACCESS_DENIED for a hive root.
VL_EXPORT LONG registry_delete_tree(HKEY key, LPCSTR sub_key);

// One change of a .reg import. SetValue creates its key when missing;
// deleting a key or value that does not exist is not an error.
struct RegistryEdit {
    enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind { Kind::CreateKey };
    HKEY root { nullptr }; // one of the predefined hive handles
    std::string path; // CP932, under root
    std::string name; // value name, "" for the default value
    DWORD type { REG_NONE };
    std::vector<BYTE> data;
};

// Applies all edits in one transaction: either every one takes effect or
// none does. Returns ERROR_SUCCESS or the Win32 code of the first failure.
VL_EXPORT LONG registry_apply(const std::vector<RegistryEdit>& edits);

// What the source of registry_apply_each hands out: an edit (filled in), the
// end, a restart (the edits given so far are to be forgotten: the source
// starts again from its beginning) or a stop (give up: nothing is applied).
enum class EditStep { Edit, End, Restart, Stop };
// Applies the edits of a source one at a time as it gives them, all in one
// transaction, so that a large import is never held in memory whole: either
// every edit takes effect or none does, however the process ends. `next` is
// called under the registry's lock and must make no registry call itself.
// Returns ERROR_SUCCESS, ERROR_CANCELLED after a stop, or the Win32 code of
// the first edit that failed.
VL_EXPORT LONG registry_apply_each(const std::function<EditStep(RegistryEdit&)>& next);

// Key handles of this process not yet closed (the predefined hives are not
// counted), for leak checks in tests.
VL_EXPORT size_t registry_open_key_count();

// Reads a value whole: its size, then its bytes, and again with the new size
// when another process made it longer in between (a bounded number of times).
// ERROR_SUCCESS with type and data, or the code of RegQueryValueExA
// (ERROR_MORE_DATA when the value kept growing through every retry).
inline LONG registry_read_value(HKEY key, LPCSTR name, DWORD& type, std::vector<BYTE>& data)
{
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    for (int attempt = 0; rc == ERROR_SUCCESS && attempt < 16; ++attempt) {
        data.resize(size ? size : 1);
        size = DWORD(data.size());
        rc = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
        if (rc == ERROR_SUCCESS) {
            data.resize(size);
            return ERROR_SUCCESS;
        }
        if (rc == ERROR_MORE_DATA)
            rc = ERROR_SUCCESS; // size now holds the new size
    }
    return rc == ERROR_SUCCESS ? ERROR_MORE_DATA : rc;
}

} // namespace vl
