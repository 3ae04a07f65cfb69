// Little-endian reads with bounds checks, shared by the resource readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vl::res {

// Steps through a caller's buffer, which must outlive the reader, and turns little-endian bytes
// into numbers and UTF-16 text. Each read checks the remaining length first; a failed one returns
// 0 or false and clears the ok flag, which nothing sets again. A parser can therefore read several
// fields in a row and test ok() once before trusting them.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) { }

    size_t offset() const { return m_offset; }
    size_t size() const { return m_size; }
    bool ok() const { return m_ok; }
    bool at_end() const { return m_offset >= m_size; }
    size_t remaining() const { return m_offset < m_size ? m_size - m_offset : 0; }
    void seek(size_t offset)
    {
        if (offset > m_size)
            m_ok = false;
        else
            m_offset = offset;
    }
    void align(size_t to)
    {
        // Counts from the start of the buffer: at offset 6 with to = 4 the rest is 2 and the
        // reader moves to 8. `to` must not be 0. Padding that would run past the end clears ok and
        // leaves the offset alone.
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
        uint16_t v = uint16_t(m_data[m_offset] | (m_data[m_offset + 1] << 8));
        m_offset += 2;
        return v;
    }
    uint32_t u32()
    {
        // Low half first; the two reads need separate statements because their order matters.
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

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
inline size_t align4(size_t n)
{
    return (n + 3) & ~size_t(3);
}

} // namespace vl::res
