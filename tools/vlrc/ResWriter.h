// Writer of the standard 32-bit .res layout and of little-endian data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vl/bytes.h"

namespace vlrc {

// Little-endian bytes, with DWORD alignment of the Windows layouts.
class Bytes {
public:
    void u8(uint8_t v) { m_data.push_back(v); }
    void u16(uint32_t v) { vl::append_le16(m_data, uint16_t(v)); }
    void u32(uint32_t v) { vl::append_le32(m_data, v); }
    void text(const std::u16string& s) // with terminator
    {
        for (char16_t c : s)
            u16(c);
        u16(0);
    }
    void raw(const std::string& s) { m_data.insert(m_data.end(), s.begin(), s.end()); }
    void raw(const std::vector<uint8_t>& b) { m_data.insert(m_data.end(), b.begin(), b.end()); }
    void align4()
    {
        while (m_data.size() % 4)
            m_data.push_back(0);
    }
    void put16(size_t at, uint32_t v) { vl::put_le16(m_data.data() + at, uint16_t(v)); }
    size_t size() const { return m_data.size(); }
    const std::vector<uint8_t>& data() const { return m_data; }
    std::vector<uint8_t>& data() { return m_data; }

private:
    std::vector<uint8_t> m_data;
};

// A type or name: an ordinal, or an upper-case text.
struct Id {
    bool is_ordinal = true;
    uint16_t ordinal = 0;
    std::u16string text;

    static Id number(uint16_t n)
    {
        Id id;
        id.ordinal = n;
        return id;
    }
    bool operator==(const Id& other) const = default;
};

struct Resource {
    Id type;
    Id name;
    uint16_t language = 0;
    uint16_t memory_flags = 0x1030; // MOVEABLE | PURE | DISCARDABLE
    uint32_t version = 0;
    uint32_t characteristics = 0;
    std::vector<uint8_t> data;
};

// The .res file: the empty first entry, then each resource.
std::vector<uint8_t> write_res(const std::vector<Resource>& resources);

} // namespace vlrc
