// The standard 32-bit .res layout: per resource a header (data size, header
// size, type, name, DWORD alignment, data version, memory flags, language,
// version, characteristics), the data, and DWORD alignment.
#include "ResWriter.h"

namespace vlrc {

namespace {

void write_id(Bytes& out, const Id& id)
{
    if (id.is_ordinal) {
        out.u16(0xFFFF);
        out.u16(id.ordinal);
    } else {
        out.text(id.text);
    }
}

void write_entry(Bytes& out, const Resource& r)
{
    Bytes header;
    header.u32(uint32_t(r.data.size()));
    header.u32(0); // header size, filled below
    write_id(header, r.type);
    write_id(header, r.name);
    header.align4();
    header.u32(0); // data version
    header.u16(r.memory_flags);
    header.u16(r.language);
    header.u32(r.version);
    header.u32(r.characteristics);
    uint32_t size = uint32_t(header.size());
    header.data()[4] = uint8_t(size);
    header.data()[5] = uint8_t(size >> 8);
    header.data()[6] = uint8_t(size >> 16);
    header.data()[7] = uint8_t(size >> 24);
    out.raw(header.data());
    out.raw(r.data);
    out.align4();
}

} // namespace

std::vector<uint8_t> write_res(const std::vector<Resource>& resources)
{
    Bytes out;
    Resource empty;
    empty.memory_flags = 0;
    write_entry(out, empty);
    for (const Resource& r : resources)
        write_entry(out, r);
    return out.data();
}

} // namespace vlrc
