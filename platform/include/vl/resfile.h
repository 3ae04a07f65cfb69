// The compiled resource layout (.res) and the version-resource block, read
// from plain bytes. The Windows calls of vl/resource.h are built on these;
// the resource compiler's tests and the fuzz target use them directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vl/resource.h"

namespace vl {

// One resource of a .res: where its data lies in the bytes it was read from.
struct ResEntry {
    ResName type;
    ResName name; // texts as stored (the compiler upper-cases them)
    uint16_t language = 0;
    uint16_t memory_flags = 0;
    uint32_t data_version = 0;
    uint32_t version = 0;
    uint32_t characteristics = 0;
    size_t offset = 0; // of the data, from the start of the .res
    size_t size = 0;
};

// Reads every header of a .res. False, with `out` empty, when any header is
// malformed or any data runs past the end: a damaged file yields nothing.
// The empty first entry (type 0) is skipped.
VL_EXPORT bool parse_res(const uint8_t* data, size_t size, std::vector<ResEntry>& out);

// A type or name as FindResourceA takes it: MAKEINTRESOURCE, "#123" or a
// CP932 text (compared without regard to case).
VL_EXPORT ResName res_name_from_arg(const char* arg);
VL_EXPORT bool res_name_matches(const ResName& stored, const ResName& wanted);

// The resource of that type and name. language < 0: the usual choice
// (neutral, the user's language, its primary language, US English, then the
// first); otherwise exactly that language. Null when there is none.
VL_EXPORT const ResEntry* find_res(const std::vector<ResEntry>& entries, const ResName& type, const ResName& name,
                                   int language = -1);

// String `id` of a .res (blocks of 16 counted UTF-16 strings, block
// id / 16 + 1). False when the block is missing, the string is empty, or the
// block is shorter than its counts say.
VL_EXPORT bool res_string(const uint8_t* data, const std::vector<ResEntry>& entries, uint32_t id, std::u16string& out);

// A node of a version block (VS_VERSIONINFO and its children).
struct VersionNode {
    size_t offset = 0;
    size_t length = 0;
    uint16_t value_length = 0;
    uint16_t type = 0; // 1: text, 0: binary
    std::u16string key;
    size_t value_offset = 0;
    size_t value_size = 0; // bytes
    size_t children_offset = 0;
};
// Finds the node at `path` ("\StringFileInfo\040904B0\ProductVersion", "\"
// is the root) inside a version block of `size` bytes.
VL_EXPORT bool version_find(const uint8_t* block, size_t size, std::string_view path, VersionNode& out);

// The .rsrc section of a module file on disk (ELF, 32 or 64 bits, little
// endian), read without loading it. False when the file cannot be read, is
// no ELF object, or carries no resources; `error` then holds the Win32 code.
VL_EXPORT bool read_file_resources(const std::string& host_path, std::vector<uint8_t>& out, DWORD& error);

} // namespace vl
