// Version resources: GetFileVersionInfo* read a module file's version block
// from disk; VerQueryValueA walks it. The block handed to the caller is the
// resource as stored (UTF-16), followed by room where VerQueryValueA puts the
// CP932 copy of each text it is asked for, at the same offset as the text.
#include <algorithm>
#include <cstring>

#include "vl/bytes.h"
#include "vl/core.h"
#include "vl/resfile.h"

namespace vl {

namespace {

// Reads version blocks from module files and answers path queries on them. A block is a tree of
// nodes, each with a 6-byte header, a key, a value and children; read_node decodes one within its
// bounds, and version_find goes down the tree with it. A caller gets the size from
// GetFileVersionInfoSizeA, fills a buffer with GetFileVersionInfoA and then calls VerQueryValueA.
// That last call writes converted texts into the same buffer, so the buffer must be writable and
// must outlive the pointers returned.
bool read_node(const uint8_t* block, size_t limit, size_t offset, VersionNode& node)
{
    if (offset > limit || limit - offset < 6)
        return false;
    ByteReader in(block, limit);
    in.seek(offset);
    node.offset = offset;
    node.length = in.u16();
    node.value_length = in.u16();
    node.type = in.u16();
    // The length covers the whole node, children included, so one below the 6 header bytes cannot
    // be right.
    if (node.length < 6 || node.length > limit - offset)
        return false;
    // This reader ends where the node ends, so the key cannot run into a neighbour. It still
    // starts at the block, because alignment is counted from there.
    ByteReader inside(block, offset + node.length);
    inside.seek(offset + 6);
    if (!inside.text(node.key))
        return false;
    inside.align(4);
    if (!inside.ok())
        return false;
    node.value_offset = inside.offset();
    // Type 1 values are counted in UTF-16 units, others in bytes: a count of 5 means 10 bytes for
    // text.
    node.value_size = node.type == 1 ? size_t(node.value_length) * 2 : node.value_length;
    size_t end = offset + node.length;
    if (node.value_size > end - node.value_offset)
        return false;
    // The last value may lack padding. If value and node both end at 30, the aligned offset 32 is
    // pulled back to 30 and no child is looked for.
    node.children_offset = std::min(align4(node.value_offset + node.value_size), end);
    return true;
}

// The wanted name is CP932 and the key UTF-16, so it is converted first. Only the case of a to z
// is ignored.
bool same_key(const std::u16string& key, std::string_view wanted)
{
    std::u16string w = cp932_to_utf16(wanted);
    if (w.size() != key.size())
        return false;
    for (size_t i = 0; i < w.size(); ++i) {
        char16_t a = key[i], b = w[i];
        if (a >= u'a' && a <= u'z')
            a = char16_t(a - 32);
        if (b >= u'a' && b <= u'z')
            b = char16_t(b - 32);
        if (a != b)
            return false;
    }
    return true;
}

// Bytes the caller must provide for a version resource of `size` bytes.
size_t block_room(size_t size)
{
    // A resource of 101 bytes needs 104 * 2 + 4 = 212: the block padded to 104, then 108 for the
    // converted texts.
    return align4(size) * 2 + 4;
}

// The version resource (type 16) of a module file.
bool file_version_resource(LPCSTR file_name, std::vector<uint8_t>& section, const ResEntry*& found,
                           std::vector<ResEntry>& entries)
{
    if (!file_name || !*file_name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD error = 0;
    if (!read_file_resources(host_path(file_name), section, error)) {
        SetLastError(error);
        return false;
    }
    if (!parse_res(section.data(), section.size(), entries)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    // The result points into entries and its offset into section, so the caller has to keep both
    // vectors. The first entry of type 16 is taken, whatever its name or language.
    found = nullptr;
    for (const ResEntry& entry : entries)
        if (entry.type.is_ordinal() && entry.type.ordinal == 16) {
            found = &entry;
            break;
        }
    if (!found) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    // The root's own length must fit in the resource.
    VersionNode root;
    if (!read_node(section.data() + found->offset, found->size, 0, root)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    return true;
}

} // namespace

// Follows the path one component at a time from the root, so an empty path or a lone backslash
// gives the root itself. out is written only on success.
bool version_find(const uint8_t* block, size_t size, std::string_view path, VersionNode& out)
{
    VersionNode node;
    if (!read_node(block, size, 0, node))
        return false;
    size_t limit = node.offset + node.length;
    size_t pos = 0;
    while (pos < path.size()) {
        while (pos < path.size() && path[pos] == '\\')
            ++pos;
        if (pos >= path.size())
            break;
        size_t end = path.find('\\', pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view component = path.substr(pos, end - pos);
        pos = end;
        size_t child = node.children_offset;
        bool found = false;
        // Fewer than 6 bytes cannot hold a node header, so they end the list of children.
        while (child + 6 <= limit) {
            VersionNode candidate;
            // Without a sound length the next sibling cannot be located, so a damaged child ends
            // the search.
            if (!read_node(block, limit, child, candidate))
                return false;
            if (same_key(candidate.key, component)) {
                node = candidate;
                found = true;
                break;
            }
            // read_node refuses lengths under 6, so this always moves forward and the loop ends.
            child = align4(child + candidate.length);
        }
        if (!found)
            return false;
        // From here on, children are held within the node just found.
        limit = node.offset + node.length;
    }
    out = node;
    return true;
}

} // namespace vl

VL_API DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle)
{
    if (handle)
        *handle = 0;
    std::vector<uint8_t> section;
    std::vector<vl::ResEntry> entries;
    const vl::ResEntry* found = nullptr;
    if (!vl::file_version_resource(file_name, section, found, entries))
        return 0;
    return DWORD(vl::block_room(found->size));
}

VL_API BOOL WINAPI GetFileVersionInfoA(LPCSTR file_name, DWORD handle, DWORD size, LPVOID data)
{
    std::vector<uint8_t> section;
    std::vector<vl::ResEntry> entries;
    const vl::ResEntry* found = nullptr;
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!vl::file_version_resource(file_name, section, found, entries))
        return FALSE;
    // The block is only ever handed out whole, so that VerQueryValueA never
    // walks past the caller's buffer.
    size_t room = vl::block_room(found->size);
    if (size < room) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* out = static_cast<uint8_t*>(data);
    std::memset(out, 0, room);
    std::memcpy(out, section.data() + found->offset, found->size);
    return TRUE;
}

VL_API BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length)
{
    if (buffer)
        *buffer = nullptr;
    if (length)
        *length = 0;
    if (!block || !sub_block || !buffer || !length)
        return FALSE;
    auto* bytes = static_cast<const uint8_t*>(block);
    // The caller passes no size, so the root's own length, the block's first 16-bit word, bounds
    // the search. file_version_resource has already checked that it fits the resource.
    size_t size = vl::le16(bytes);
    vl::VersionNode node;
    if (!vl::version_find(bytes, size, sub_block, node))
        return FALSE;
    bool root = node.offset == 0;
    // The root's value and binary values are returned in place, with their length in bytes.
    if (root || node.type == 0) {
        if (root && node.value_size == 0)
            return FALSE;
        *buffer = const_cast<uint8_t*>(bytes + node.value_offset);
        *length = UINT(node.value_size);
        return TRUE;
    }
    std::u16string text;
    // Stops at the first zero, as the stored length may include a terminator.
    for (size_t i = 0; i + 1 < node.value_size; i += 2) {
        char16_t c = char16_t(vl::le16(bytes + node.value_offset + i));
        if (c == 0)
            break;
        text.push_back(c);
    }
    std::string converted = vl::utf16_to_cp932(text);
    // The copy sits at the text's own offset in the room after the block.
    auto* mirror = const_cast<uint8_t*>(bytes) + vl::align4(size);
    // A CP932 character takes at most two bytes and a UTF-16 one at least two, so a copy is no
    // longer than its text. The 4 spare bytes take the terminator when the text runs to the very
    // end.
    size_t room = vl::align4(size) + 4;
    if (node.value_offset + converted.size() + 1 > room)
        return FALSE;
    // Each text has its own place, so another query does not overwrite it. The reported length
    // counts the terminator.
    std::memcpy(mirror + node.value_offset, converted.c_str(), converted.size() + 1);
    *buffer = mirror + node.value_offset;
    *length = UINT(converted.size() + 1);
    return TRUE;
}
