// Printer-key lookup and the per-printer status values.
#include "core/PrinterStore.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "core/Registry.h"
#include "vl/core.h"

PrinterChoice choose_printer(const char* local_name, const char* network_name)
{
    const char* local = local_name ? local_name : "";
    const char* network = network_name ? network_name : "";
    if (local[0] != 0 || network[0] == 0)
        return { local, PrinterLocal };
    return { network, PrinterNetwork };
}

namespace {

// The last lookups of this process, so that a poll does not open every
// printer key of the branch each time. A remembered key is used again only
// while the branch has the same number of subkeys, the same subkeys up to it
// in enumeration order, and the key still has the name; otherwise the branch
// is searched again. What a remembered lookup cannot see is a key before it
// whose Name value was changed to the same name since.
struct KeyMemo {
    std::string root;
    int kind;
    std::string name;
    DWORD count;
    std::vector<std::string> subkeys; // up to and including the match
};
constexpr size_t kMemoLimit = 32;
std::mutex memo_mutex;
std::vector<KeyMemo> memos;

DWORD subkey_count(const Registry& key)
{
    DWORD count = 0;
    if (RegQueryInfoKeyA(key.handle(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr)
        != ERROR_SUCCESS)
        return DWORD(-1);
    return count;
}

bool has_name(const std::string& path, const std::string& wanted)
{
    Registry printer(HKEY_CURRENT_USER, path.c_str(), false, KEY_READ);
    std::string printer_name = printer.ReadText("Name", "", 256);
    return !printer_name.empty() && vl::equal_no_case(printer_name, wanted);
}

} // namespace

int FindPrinterKey(const char* name, int kind, std::string& path)
{
    const char* branch_path;
    if (kind == PrinterLocal)
        branch_path = kLocalTargetBranch;
    else if (kind == PrinterNetwork)
        branch_path = kNetworkTargetBranch;
    else
        return 5;
    Registry branch(HKEY_CURRENT_USER, branch_path, false, KEY_READ);
    if (!branch.is_open())
        return 4;
    std::string wanted = name ? name : "";
    std::string root = vl::machine_root();
    std::string folded = vl::fold_case(wanted);
    DWORD count = subkey_count(branch);

    {
        std::lock_guard guard(memo_mutex);
        for (const KeyMemo& memo : memos) {
            if (memo.kind != kind || memo.count != count || memo.name != folded || memo.root != root)
                continue;
            bool same = true;
            for (size_t i = 0; i < memo.subkeys.size() && same; ++i)
                same = branch.enum_subkey(DWORD(i)) == memo.subkeys[i];
            std::string candidate = std::string(branch_path) + "\\" + memo.subkeys.back();
            if (same && has_name(candidate, wanted)) {
                path = candidate;
                return 0;
            }
            break;
        }
    }

    std::vector<std::string> seen;
    for (DWORD index = 0;; ++index) {
        std::string subkey = branch.enum_subkey(index);
        if (subkey.empty())
            break;
        seen.push_back(subkey);
        std::string candidate = std::string(branch_path) + "\\" + subkey;
        if (has_name(candidate, wanted)) {
            path = candidate;
            std::lock_guard guard(memo_mutex);
            std::erase_if(memos, [&](const KeyMemo& memo) {
                return memo.kind == kind && memo.name == folded && memo.root == root;
            });
            if (memos.size() >= kMemoLimit)
                memos.erase(memos.begin());
            memos.push_back({ root, kind, folded, count, std::move(seen) });
            return 0;
        }
    }
    return 1;
}

int FindPrinterKey(const char* name, int kind, char* path, size_t capacity)
{
    std::string found;
    int result = FindPrinterKey(name, kind, found);
    if (result != 0)
        return result;
    if (found.size() + 1 > capacity)
        return 1;
    std::memcpy(path, found.c_str(), found.size() + 1);
    return 0;
}

namespace {

// Finds the printer's key path; false when it has none.
bool printer_key(const char* local_name, const char* network_name, std::string& path)
{
    PrinterChoice choice = choose_printer(local_name, network_name);
    return FindPrinterKey(choice.name, choice.kind, path) == 0;
}

// A poll stores the same values again and again. A registry write is a
// transaction, and every write makes each process's cached registry reads
// start over, so values already in place are not written again and a key
// that exists is opened rather than created (a create is a write too).
Registry open_for_writing(const std::string& key_path)
{
    Registry key(HKEY_CURRENT_USER, key_path.c_str(), false, KEY_ALL_ACCESS);
    if (key.is_open())
        return key;
    return Registry(HKEY_CURRENT_USER, key_path.c_str(), true, KEY_ALL_ACCESS);
}

// True when the value holds exactly these bytes with this type.
bool holds(const Registry& key, const char* name, DWORD type, const void* bytes, DWORD length)
{
    uint8_t stored[512];
    if (!key.is_open() || length >= sizeof stored)
        return false;
    DWORD stored_type = REG_NONE;
    DWORD size = sizeof stored;
    return RegQueryValueExA(key.handle(), name, nullptr, &stored_type, stored, &size) == ERROR_SUCCESS
        && stored_type == type && size == length && std::memcmp(stored, bytes, length) == 0;
}

} // namespace

int store_status_at(const std::string& key_path, const uint8_t* bytes, uint32_t length)
{
    Registry key = open_for_writing(key_path);
    if (!key.is_open())
        return 2;
    if (!holds(key, "Status", REG_BINARY, bytes, length))
        key.WriteBinary("Status", bytes, length);
    return 0;
}

int StoreStatus(const char* local_name, const char* network_name, const uint8_t* bytes, uint32_t length)
{
    std::string path;
    if (!printer_key(local_name, network_name, path))
        return 1;
    return store_status_at(path, bytes, length);
}

int ReadStoredStatus(const char* local_name, const char* network_name, uint8_t* destination, uint32_t* capacity)
{
    std::string path;
    if (!printer_key(local_name, network_name, path))
        return -1;
    Registry key(HKEY_CURRENT_USER, path.c_str(), false, KEY_READ);
    if (!key.is_open())
        return -1;
    std::vector<uint8_t> value;
    if (!key.ReadBinary("Status", value)) {
        *capacity = 0;
        return 0;
    }
    if (!destination) {
        *capacity = uint32_t(value.size());
        return 1;
    }
    size_t copied = value.size() < *capacity ? value.size() : *capacity;
    std::memcpy(destination, value.data(), copied);
    return 1;
}

void write_com_status_at(const std::string& key_path, uint32_t value)
{
    Registry key = open_for_writing(key_path);
    const uint8_t data[4] = { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
    if (!holds(key, "ComStatus", REG_DWORD, data, 4))
        key.WriteDword("ComStatus", value);
}

void WriteComStatus(const char* local_name, const char* network_name, uint32_t value)
{
    std::string path;
    if (printer_key(local_name, network_name, path))
        write_com_status_at(path, value);
}

int32_t ReadComStatus(const char* local_name, const char* network_name)
{
    std::string path;
    if (!printer_key(local_name, network_name, path))
        return 2;
    Registry key(HKEY_CURRENT_USER, path.c_str(), true, KEY_ALL_ACCESS);
    return key.ReadDword("ComStatus", 2);
}
