// Little-endian fields of metafile records, shared by the player and the
// PDF player. The caller checks that the bytes exist.
#pragma once

#include <cstdint>

namespace vl::emf {

inline uint32_t u32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t i32(const uint8_t* p) { return int32_t(u32(p)); }
inline int16_t i16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
inline uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

} // namespace vl::emf
