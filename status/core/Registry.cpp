// Registry-key wrapper over the platform's registry calls.
#include "core/Registry.h"

#include <cstring>
#include <utility>

#include "vl/bytes.h"

// Opens or creates one key and records whether that worked; the other methods test that state,
// directly or through a helper, before they touch the handle. Failures of the platform calls are
// turned into defaults, empty results or false, so callers cannot tell a closed key from a missing
// value unless they ask IsOpen. The type tests rest on ValueType, and binary reads on ValueSize.
Registry::Registry(HKEY root, const char* path, bool create, REGSAM access)
{
    m_access = access ? access : (create ? KEY_ALL_ACCESS : KEY_READ);
    LONG rc;
    if (create) {
        DWORD disposition = 0;
        rc = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, m_access, nullptr, m_key.out(),
                             &disposition);
        // The disposition means something only after a successful call, so both conditions are
        // needed.
        m_created_new = rc == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    } else {
        rc = RegOpenKeyExA(root, path, 0, m_access, m_key.out());
    }
    m_open = rc == ERROR_SUCCESS;
    if (!m_open)
        m_key.release();
}

// The source is marked as not open, so its later reads give defaults and its writes fail; its
// access mask and created flag stay readable.
Registry::Registry(Registry&& other) noexcept
    : m_key(std::move(other.m_key))
    , m_open(std::exchange(other.m_open, false))
    , m_created_new(other.m_created_new)
    , m_access(other.m_access)
{
}

Registry::~Registry() = default;

std::string Registry::enum_subkey(DWORD index) const
{
    if (!m_open)
        return {};
    char name[257] = {};
    DWORD size = sizeof name;
    if (RegEnumKeyExA(m_key.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return {};
    return std::string(name, strnlen(name, sizeof name));
}

std::string Registry::enum_value(DWORD index) const
{
    if (!m_open)
        return {};
    char name[257] = {};
    DWORD size = sizeof name;
    if (RegEnumValueA(m_key.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return {};
    return std::string(name, strnlen(name, sizeof name));
}

bool Registry::DeleteSubkey(const char* name)
{
    if (!m_open)
        return false;
    {
        Registry child(m_key.get(), name, false, KEY_ALL_ACCESS);
        if (!child.is_open())
            return false;
        // Delete from the end so that the enumeration indexes stay valid.
        for (;;) {
            std::string grandchild = child.enum_subkey(0);
            if (grandchild.empty() || !child.DeleteSubkey(grandchild.c_str()))
                break;
        }
    }
    return RegDeleteKeyA(m_key.get(), name) == ERROR_SUCCESS;
}

bool Registry::DeleteValue(const char* name)
{
    return m_open && RegDeleteValueA(m_key.get(), name) == ERROR_SUCCESS;
}

DWORD Registry::ValueType(const char* name) const
{
    DWORD type = REG_NONE;
    if (!m_open || RegQueryValueExA(m_key.get(), name, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
        return REG_NONE;
    return type;
}

bool Registry::is_text(const char* name) const
{
    DWORD type = ValueType(name);
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

bool Registry::is_dword(const char* name) const
{
    DWORD type = ValueType(name);
    return type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN;
}

bool Registry::is_binary(const char* name) const { return ValueType(name) == REG_BINARY; }

std::string Registry::ReadText(const char* name, const char* default_value, DWORD max_size) const
{
    std::string fallback = default_value ? default_value : "";
    if (!m_open || max_size == 0)
        return fallback;
    // Registry text need not be stored with a terminator, so the length is searched within the
    // bytes received. With max_size 256, a value of 256 bytes without a NUL is cut to 255, while a
    // larger one fails the query and gives the default. Of a REG_MULTI_SZ value only the first
    // string is returned.
    std::vector<char> buffer(max_size + 1, 0);
    DWORD size = max_size;
    DWORD type = REG_NONE;
    if (RegQueryValueExA(m_key.get(), name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size)
        != ERROR_SUCCESS)
        return fallback;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
        return fallback;
    size_t length = strnlen(buffer.data(), size < max_size ? size : max_size);
    if (length >= max_size)
        length = max_size - 1;
    return std::string(buffer.data(), length);
}

bool Registry::WriteText(const char* name, const char* text)
{
    if (!m_open)
        return false;
    // The stored size includes the terminator.
    return RegSetValueExA(
               m_key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(std::strlen(text) + 1))
        == ERROR_SUCCESS;
}

int32_t Registry::ReadDword(const char* name, int32_t default_value) const
{
    if (!m_open)
        return default_value;
    uint8_t data[4] = {};
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    if (RegQueryValueExA(m_key.get(), name, nullptr, &type, data, &size) != ERROR_SUCCESS || size != 4)
        return default_value;
    // The type decides the byte order: the bytes 01 00 00 00 are 1 as REG_DWORD but 16777216 as
    // REG_DWORD_BIG_ENDIAN.
    if (type == REG_DWORD)
        return int32_t(vl::le32(data));
    if (type == REG_DWORD_BIG_ENDIAN)
        return int32_t(vl::be32(data));
    return default_value;
}

bool Registry::WriteDword(const char* name, uint32_t value)
{
    if (!m_open)
        return false;
    // Laid out low byte first whatever the host's order, matching ReadDword: 0x0102 is stored as
    // 02 01 00 00.
    uint8_t data[4] = { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
    return RegSetValueExA(m_key.get(), name, 0, REG_DWORD, data, 4) == ERROR_SUCCESS;
}

DWORD Registry::ValueSize(const char* name) const
{
    DWORD size = 0;
    if (!m_open || RegQueryValueExA(m_key.get(), name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return 0;
    return size;
}

bool Registry::ReadBinary(const char* name, std::vector<uint8_t>& out) const
{
    out.clear();
    DWORD size = ValueSize(name);
    // Zero covers a closed key, a missing value and an empty one, so an empty value also reads as
    // false.
    if (size == 0)
        return false;
    out.resize(size);
    DWORD got = size;
    if (RegQueryValueExA(m_key.get(), name, nullptr, nullptr, out.data(), &got) != ERROR_SUCCESS) {
        out.clear();
        return false;
    }
    // The value may have shrunk between the two queries, so the size is taken from the second; one
    // that has grown fails above.
    out.resize(got);
    return true;
}

bool Registry::WriteBinary(const char* name, const void* bytes, DWORD length)
{
    if (!m_open)
        return false;
    return RegSetValueExA(m_key.get(), name, 0, REG_BINARY, static_cast<const BYTE*>(bytes), length) == ERROR_SUCCESS;
}
