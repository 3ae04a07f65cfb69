// Registry values the benchmarks that run our programs set up: each key is
// made when missing; a failure shows later as the program's own error.
#pragma once

#include <cstdint>
#include <string>

#include "vl/registry.h"

inline void set_text(HKEY root, const char* path, const char* name, const std::string& text)
{
    HKEY key;
    if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
    RegCloseKey(key);
}

inline void set_dword(HKEY root, const char* path, const char* name, uint32_t value)
{
    HKEY key;
    if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    const uint8_t data[4] = { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
    RegSetValueExA(key, name, 0, REG_DWORD, data, 4);
    RegCloseKey(key);
}
