// For tests: writing and reading registry values in one call each.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vl/registry.h"

namespace vl::testing {

// Creates the key when needed and stores the value; a failure fails the test.
inline void set_value(HKEY root, const std::string& path, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void set_text(HKEY root, const std::string& path, const char* name, const std::string& text)
{
    set_value(root, path, name, REG_SZ, text.c_str(), DWORD(text.size() + 1));
}

inline void set_dword(HKEY root, const std::string& path, const char* name, uint32_t value)
{
    const uint8_t data[4] = { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
    set_value(root, path, name, REG_DWORD, data, 4);
}

inline void set_binary(HKEY root, const std::string& path, const char* name, const std::vector<uint8_t>& value)
{
    set_value(root, path, name, REG_BINARY, value.data(), DWORD(value.size()));
}

// A value's bytes, or nothing when the key or the value is missing.
inline std::optional<std::vector<uint8_t>> read_value(HKEY root, const std::string& path, const char* name)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::vector<uint8_t>> value;
    DWORD type = 0;
    std::vector<uint8_t> data;
    if (vl::registry_read_value(key, name, type, data) == ERROR_SUCCESS)
        value = std::move(data);
    RegCloseKey(key);
    return value;
}

} // namespace vl::testing
