// Little-endian byte order, the one way files, resources and wire records are
// read and written here: field reads and writes on raw bytes, and a reader
// that checks every read against the size it was given. Byte by byte, so the
// result is the same on every host and in the 32-bit build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vl {

constexpr uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
constexpr uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// The few big-endian fields (REG_DWORD_BIG_ENDIAN, a printer's counters).
constexpr uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
constexpr uint64_t le64(const uint8_t* p) { return le32(p) | (uint64_t(le32(p + 4)) << 32); }
inline uint16_t le16(const char* p) { return le16(reinterpret_cast<const uint8_t*>(p)); }
inline uint32_t le32(const char* p) { return le32(reinterpret_cast<const uint8_t*>(p)); }

inline void put_le16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void put_le64(uint8_t* p, uint64_t v)
{
    put_le32(p, uint32_t(v));
    put_le32(p + 4, uint32_t(v >> 32));
}
inline void append_le16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void append_le32(std::vector<uint8_t>& out, uint32_t v)
{
    append_le16(out, uint16_t(v));
    append_le16(out, uint16_t(v >> 16));
}

// Reads fields in order from a block of known size. A read past the end
// returns 0 and clears ok() for good, so a parser can read a whole record and
// check once at the end.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) { }

    size_t offset() const { return m_offset; }
    size_t size() const { return m_size; }
    bool ok() const { return m_ok; }
    bool at_end() const { return m_offset >= m_size; }
    size_t remaining() const { return m_offset < m_size ? m_size - m_offset : 0; }
    // Past the end clears ok() and leaves the offset.
    void seek(size_t offset)
    {
        if (offset > m_size)
            m_ok = false;
        else
            m_offset = offset;
    }
    void align(size_t to)
    {
        size_t rest = m_offset % to;
        if (rest)
            seek(m_offset + (to - rest));
    }
    bool skip(size_t n)
    {
        if (n > remaining()) {
            m_ok = false;
            return false;
        }
        m_offset += n;
        return true;
    }
    uint8_t u8()
    {
        if (remaining() < 1) {
            m_ok = false;
            return 0;
        }
        return m_data[m_offset++];
    }
    uint16_t u16()
    {
        if (remaining() < 2) {
            m_ok = false;
            return 0;
        }
        uint16_t v = le16(m_data + m_offset);
        m_offset += 2;
        return v;
    }
    uint32_t u32()
    {
        uint32_t lo = u16();
        uint32_t hi = u16();
        return lo | (hi << 16);
    }
    // A zero-terminated UTF-16 text; false when no terminator is found.
    bool text(std::u16string& out)
    {
        out.clear();
        while (true) {
            if (remaining() < 2) {
                m_ok = false;
                return false;
            }
            char16_t c = char16_t(u16());
            if (c == 0)
                return true;
            out.push_back(c);
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
    bool m_ok = true;
};

// The next multiple of four: resource layouts align their blocks to DWORDs.
constexpr size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

} // namespace vl
