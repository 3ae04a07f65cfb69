// The ".rsrc" section of a module file on disk, found through its ELF
// section headers (32 or 64 bits) without loading the file.
#include <cstring>
#include <fstream>

#include "vl/bytes.h"
#include "vl/resfile.h"

namespace vl {

namespace {

// No resource section of ours comes near this; a larger one is damage.
constexpr uint64_t k_max_section = 64u << 20;

// A field of 1, 2, 4 or 8 bytes; the ELF class decides the widths.
uint64_t get(const uint8_t* p, int width)
{
    switch (width) {
    case 8: return le64(p);
    case 4: return le32(p);
    case 2: return le16(p);
    default: return p[0];
    }
}

bool read_at(std::ifstream& file, uint64_t file_size, uint64_t offset, size_t size, std::vector<uint8_t>& out)
{
    // Compared by subtraction because offset + size could wrap for values taken from a damaged
    // file. The check also comes before the resize, so a false size can't cause a huge allocation.
    if (offset > file_size || size > file_size - offset)
        return false;
    out.resize(size);
    file.seekg(std::streamoff(offset));
    file.read(reinterpret_cast<char*>(out.data()), std::streamsize(size));
    return bool(file);
}

} // namespace

bool read_file_resources(const std::string& host_path, std::vector<uint8_t>& out, DWORD& error)
{
    out.clear();
    std::ifstream file(host_path, std::ios::binary);
    if (!file) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    file.seekg(0, std::ios::end);
    uint64_t file_size = uint64_t(file.tellg());
    // Set in advance, so the early returns below all report a bad format; only the two outcomes at
    // the end replace it.
    error = ERROR_BAD_FORMAT;
    std::vector<uint8_t> ident;
    if (!read_at(file, file_size, 0, 64, ident) && !read_at(file, file_size, 0, 52, ident))
        return false;
    // Byte 5 of the ELF identification is the byte order; 1 is little-endian, the only order the
    // field reads here handle.
    if (std::memcmp(ident.data(), "\x7F" "ELF", 4) != 0 || ident[5] != 1)
        return false;
    // Byte 4 is the ELF class: 2 for 64 bits, 1 for 32 bits.
    bool wide = ident[4] == 2;
    if (!wide && ident[4] != 1)
        return false;
    const uint8_t* h = ident.data();
    uint64_t shoff = wide ? get(h + 0x28, 8) : get(h + 0x20, 4);
    uint64_t shentsize = get(h + (wide ? 0x3A : 0x2E), 2);
    uint64_t shnum = get(h + (wide ? 0x3C : 0x30), 2);
    uint64_t shstrndx = get(h + (wide ? 0x3E : 0x32), 2);
    // Section headers take 64 bytes in ELF64 and 40 in ELF32. Larger entries are accepted, because
    // the walk below steps by the file's own entry size.
    uint64_t min_entry = wide ? 64 : 40;
    if (shoff == 0 || shnum == 0 || shentsize < min_entry || shstrndx >= shnum)
        return false;
    std::vector<uint8_t> headers;
    // Both factors are 16-bit fields, so the product stays below 4 GiB.
    if (!read_at(file, file_size, shoff, size_t(shnum * shentsize), headers))
        return false;
    struct Section {
        uint32_t name, type;
        uint64_t offset, size;
    };
    // Decodes entry i of the header table; i must be below shnum. Name and type sit at the same
    // place in both classes, offset and size do not.
    auto section = [&](uint64_t i) {
        const uint8_t* s = headers.data() + i * shentsize;
        Section out;
        out.name = uint32_t(get(s, 4));
        out.type = uint32_t(get(s + 4, 4));
        out.offset = wide ? get(s + 0x18, 8) : get(s + 0x10, 4);
        out.size = wide ? get(s + 0x20, 8) : get(s + 0x14, 4);
        return out;
    };
    // This section holds the names; a section's name field is an offset into it.
    Section strings = section(shstrndx);
    if (strings.size > k_max_section)
        return false;
    std::vector<uint8_t> names;
    if (!read_at(file, file_size, strings.offset, size_t(strings.size), names))
        return false;
    static const char wanted[] = ".rsrc";
    for (uint64_t i = 0; i < shnum; ++i) {
        Section s = section(i);
        // The comparison includes the terminating zero, 6 bytes in all, so ".rsrc2" does not
        // match. The first test keeps the subtraction after it from wrapping.
        if (s.name >= names.size() || names.size() - s.name < sizeof wanted
            || std::memcmp(names.data() + s.name, wanted, sizeof wanted) != 0)
            continue;
        const uint32_t k_nobits = 8;
        // A NOBITS section occupies no bytes in the file, so there is nothing to read.
        if (s.type == k_nobits || s.size > k_max_section)
            return false;
        if (!read_at(file, file_size, s.offset, size_t(s.size), out)) {
            // read_at() resizes the buffer before reading, so a failed read would otherwise leave
            // filler bytes in it.
            out.clear();
            return false;
        }
        error = ERROR_SUCCESS;
        return true;
    }
    // The file is well-formed ELF but has no such section, which callers can tell apart from a bad
    // format.
    error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return false;
}

} // namespace vl
