// Fuzz target: key paths, value names, value data and buffer sizes as a
// caller hands them to the registry calls, on a real store. Nothing may crash
// or write past a buffer, and what a call accepted must read back: a key made
// opens again under its own name and under its name in upper case, and a
// binary value comes back byte for byte (or ERROR_MORE_DATA with its size).
//
// Input: key path, 0, value name, 0, value data; the first byte also picks
// the value type and the size of the read buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vl/core.h"
#include "vl/registry.h"
#include "vl/test_root.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

HKEY run_key()
{
    static vl::testing::TempRoot root;
    static unsigned runs = 0;
    HKEY key = nullptr;
    std::string path = "Fuzz\\" + std::to_string(runs++);
    check(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
        == ERROR_SUCCESS);
    return key;
}

// Reads every value and subkey name of `key` through buffers of `room` bytes.
void enumerate(HKEY key, DWORD room)
{
    for (DWORD i = 0; i < 64; ++i) {
        std::vector<char> name(room ? room : 1);
        DWORD size = room;
        LONG rc = RegEnumKeyExA(key, i, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc == ERROR_SUCCESS)
            check(size < room && name[size] == 0);
    }
    for (DWORD i = 0; i < 64; ++i) {
        std::vector<char> name(room ? room : 1);
        std::vector<BYTE> data(room ? room : 1);
        DWORD name_size = room, data_size = room, type = 0;
        LONG rc = RegEnumValueA(key, i, name.data(), &name_size, nullptr, &type, data.data(), &data_size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc == ERROR_SUCCESS)
            check(name_size < room && name[name_size] == 0 && data_size <= room);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t control = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t first = text.find('\0');
    std::string path = text.substr(0, first);
    std::string name, bytes;
    if (first != std::string::npos) {
        size_t second = text.find('\0', first + 1);
        name = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos)
            bytes = text.substr(second + 1);
    }
    DWORD room = DWORD(control >> 3); // read buffers of 0..31 bytes
    static const DWORD types[] = { REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD,
                                   0x12345678 };
    DWORD type = types[control & 7];

    HKEY parent = run_key();
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExA(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
    if (rc == ERROR_SUCCESS) {
        HKEY again = nullptr;
        check(RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &again) == ERROR_SUCCESS);
        HKEY upper = nullptr;
        check(RegOpenKeyExA(parent, vl::fold_case(path).c_str(), 0, KEY_ALL_ACCESS, &upper) == ERROR_SUCCESS);

        // A binary value written through one handle reads back through the others.
        LONG set = RegSetValueExA(upper, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                                  DWORD(bytes.size()));
        if (set == ERROR_SUCCESS) {
            for (HKEY reader : { key, again }) {
                std::vector<BYTE> out(room ? room : 1);
                DWORD out_size = room, out_type = 0;
                LONG got = RegQueryValueExA(reader, vl::fold_case(name).c_str(), nullptr, &out_type, out.data(),
                                            &out_size);
                check(out_type == REG_BINARY && out_size == bytes.size());
                if (bytes.size() <= room)
                    check(got == ERROR_SUCCESS && std::memcmp(out.data(), bytes.data(), bytes.size()) == 0);
                else
                    check(got == ERROR_MORE_DATA);
            }
        }
        // Any type, any data: accepted or refused, never a fault.
        RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()));
        enumerate(parent, room);
        enumerate(key, room);
        if (RegDeleteValueA(key, name.c_str()) == ERROR_SUCCESS) {
            DWORD probe = 0;
            check(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, &probe) == ERROR_FILE_NOT_FOUND);
        }
        RegCloseKey(upper);
        RegCloseKey(again);
        RegCloseKey(key);
    } else {
        check(key == nullptr);
    }
    // Reading and deleting with the same path never faults either.
    HKEY opened = nullptr;
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS)
        RegCloseKey(opened);
    DWORD probe = 0;
    RegQueryValueExA(parent, name.c_str(), nullptr, nullptr, nullptr, &probe);
    RegDeleteKeyA(parent, path.c_str());
    RegCloseKey(parent);
    return 0;
}
