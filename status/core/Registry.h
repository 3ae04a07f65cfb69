// The registry-key wrapper used throughout the status module: one object per
// open key, closed when the object goes away. Every read has a default, so a
// missing key or value is never an error at this level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vl/reg_key.h"
#include "vl/registry.h"

class Registry {
public:
    // Opens (or, with create, creates or opens) root\path. An access of 0
    // means full access for create and read access otherwise.
    Registry(HKEY root, const char* path, bool create, REGSAM access = 0);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    Registry(Registry&& other) noexcept;
    Registry& operator=(Registry&&) = delete;

    bool is_open() const { return m_open; }
    // True only when the create made a key that did not exist before.
    bool created_new() const { return m_created_new; }
    HKEY handle() const { return m_key.get(); }
    REGSAM access() const { return m_access; }

    // The name at the index, or empty at the end or when the key is not open.
    std::string enum_subkey(DWORD index) const;
    std::string enum_value(DWORD index) const;
    // Deletes the subkey with all its subkeys; true on success.
    bool DeleteSubkey(const char* name);
    bool DeleteValue(const char* name);

    // REG_NONE when missing.
    DWORD ValueType(const char* name) const;
    bool is_text(const char* name) const;
    bool is_dword(const char* name) const;
    bool is_binary(const char* name) const;

    // The value (at most max_size - 1 bytes) or the default.
    std::string ReadText(const char* name, const char* default_value, DWORD max_size) const;
    bool WriteText(const char* name, const char* text);
    int32_t ReadDword(const char* name, int32_t default_value) const;
    bool WriteDword(const char* name, uint32_t value);
    // Bytes of data, 0 when missing.
    DWORD ValueSize(const char* name) const;
    // The whole value; false (and out empty) when missing.
    bool ReadBinary(const char* name, std::vector<uint8_t>& out) const;
    bool WriteBinary(const char* name, const void* bytes, DWORD length);

private:
    vl::RegKey m_key;
    bool m_open { false };
    bool m_created_new { false };
    REGSAM m_access { 0 };
};
