// The .res layout: headers, lookup by type, name and language, string blocks.
#include "vl/resfile.h"

#include <cstdlib>

#include "vl/bytes.h"
#include "vl/core.h"

namespace vl {

namespace {

// A type or name field: 0xFFFF then an ordinal, or a zero-terminated text.
bool read_name(ByteReader& in, ResName& out)
{
    out = ResName {};
    if (in.remaining() < 2)
        return false;
    uint16_t first = in.u16();
    if (first == 0xFFFF) {
        out.ordinal = in.u16();
        return in.ok();
    }
    // The unit just read was no marker but the first character of the text, so it is read again as
    // part of it.
    in.seek(in.offset() - 2);
    if (!in.text(out.text))
        return false;
    // An empty text is no valid name.
    return !out.text.empty();
}

// Folds only a to z; any other letter, accented or full-width, has to match exactly.
char16_t upper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
}

} // namespace

// Walks from entry to entry and returns either the whole list or, at the first damage, false and
// an empty list. Entries record offsets into data and not the bytes themselves, so a caller needs
// data for as long as it reads the contents.
bool parse_res(const uint8_t* data, size_t size, std::vector<ResEntry>& out)
{
    out.clear();
    if (!data && size)
        return false;
    ByteReader in(data, size);
    while (!in.at_end()) {
        size_t start = in.offset();
        if (in.remaining() < 32) {
            out.clear();
            return false;
        }
        uint32_t data_size = in.u32();
        uint32_t header_size = in.u32();
        // Comparing with what is left, instead of adding to start, keeps a huge stated size from
        // wrapping around.
        if (header_size < 32 || header_size > in.size() - start) {
            out.clear();
            return false;
        }
        // The fields of the header must lie inside its stated size.
        ByteReader header(data + start, header_size);
        header.seek(8);
        ResEntry entry;
        if (!read_name(header, entry.type) || !read_name(header, entry.name)) {
            out.clear();
            return false;
        }
        // The two names vary in length, so the fixed fields begin at the next 4-byte boundary
        // after them.
        header.align(4);
        entry.data_version = header.u32();
        entry.memory_flags = header.u16();
        entry.language = header.u16();
        entry.version = header.u32();
        entry.characteristics = header.u32();
        if (!header.ok()) {
            out.clear();
            return false;
        }
        size_t data_offset = start + header_size;
        if (data_size > size - data_offset) {
            out.clear();
            return false;
        }
        entry.offset = data_offset;
        entry.size = data_size;
        // An entry of type ordinal 0, like the empty one that opens a .res file, is checked like
        // the others but not listed.
        if (!(entry.type.is_ordinal() && entry.type.ordinal == 0))
            out.push_back(std::move(entry));
        // Data of 3 bytes at offset 72 ends at 75, so the next entry starts at 76. The last entry
        // may lack its padding, so a next offset past the end finishes the walk and is not damage.
        size_t next = align4(data_offset + data_size);
        if (next >= size)
            break;
        in.seek(next);
    }
    return true;
}

// Turns a Windows-style name argument into something to look up: a small integer passed as a
// pointer becomes an ordinal, "#3" becomes ordinal 3, and the rest is CP932 text.
ResName res_name_from_arg(const char* arg)
{
    ResName name;
    if (IS_INTRESOURCE(arg)) {
        name.ordinal = uint16_t(uintptr_t(arg));
        return name;
    }
    if (arg[0] == '#' && arg[1]) {
        char* end = nullptr;
        unsigned long value = std::strtoul(arg + 1, &end, 10);
        // The digits must run to the end and fit 16 bits, so "#x1" and "#70000" stay texts.
        if (end && *end == '\0' && value <= 0xFFFF) {
            name.ordinal = uint16_t(value);
            return name;
        }
    }
    name.text = cp932_to_utf16(arg);
    if (name.text.empty())
        name.text.assign(1, u'\uFFFF'); // matches nothing: an empty text names nothing
    return name;
}

// An ordinal never equals a text, even when the text spells the same number.
bool res_name_matches(const ResName& stored, const ResName& wanted)
{
    if (stored.is_ordinal() || wanted.is_ordinal())
        return stored.is_ordinal() && wanted.is_ordinal() && stored.ordinal == wanted.ordinal;
    if (stored.text.size() != wanted.text.size())
        return false;
    for (size_t i = 0; i < stored.text.size(); ++i)
        if (upper(stored.text[i]) != upper(wanted.text[i]))
            return false;
    return true;
}

// The result points into entries, so it is good only while that vector is left unchanged. A
// language of 0 or more must match exactly; a negative one asks for the best choice.
const ResEntry* find_res(const std::vector<ResEntry>& entries, const ResName& type, const ResName& name, int language)
{
    std::vector<const ResEntry*> matches;
    for (const ResEntry& entry : entries)
        if (res_name_matches(entry.type, type) && res_name_matches(entry.name, name))
            matches.push_back(&entry);
    if (matches.empty())
        return nullptr;
    if (language >= 0) {
        for (const ResEntry* entry : matches)
            if (entry->language == language)
                return entry;
        return nullptr;
    }
    // Each pass scans all matches, so preference beats file order: neutral, the user's language,
    // the same primary language, 0x0409, then whatever came first. For a user with 0x0411, an
    // entry in 0x0411 wins over an earlier one in 0x0409.
    LANGID user = GetUserDefaultLangID();
    auto find_if = [&](auto predicate) -> const ResEntry* {
        for (const ResEntry* entry : matches)
            if (predicate(entry->language))
                return entry;
        return nullptr;
    };
    if (auto* e = find_if([](LANGID l) { return l == 0; }))
        return e;
    if (auto* e = find_if([&](LANGID l) { return l == user; }))
        return e;
    if (auto* e = find_if([&](LANGID l) { return PRIMARYLANGID(l) == PRIMARYLANGID(user); }))
        return e;
    if (auto* e = find_if([](LANGID l) { return l == 0x0409; }))
        return e;
    return matches.front();
}

bool res_string(const uint8_t* data, const std::vector<ResEntry>& entries, uint32_t id, std::u16string& out)
{
    out.clear();
    if (id > 0xFFFF)
        return false;
    ResName type;
    type.ordinal = 6;
    ResName name;
    // Strings are stored under type 6 in blocks of 16, numbered from 1: id 10020 is in block 10020
    // / 16 + 1 = 627, at position 10020 % 16 = 4.
    name.ordinal = uint16_t(id / 16 + 1);
    const ResEntry* block = find_res(entries, type, name);
    if (!block)
        return false;
    ByteReader in(data + block->offset, block->size);
    // Each string is a 16-bit count and that many UTF-16 units, so a position is reached only by
    // skipping those before it. A hole is a bare count of 0.
    for (uint32_t i = 0; i < id % 16; ++i) {
        uint16_t length = in.u16();
        if (!in.ok() || !in.skip(size_t(length) * 2))
            return false;
    }
    uint16_t length = in.u16();
    // A hole is reported like a missing string. The length is checked before copying, so out stays
    // empty on failure.
    if (!in.ok() || length == 0 || in.remaining() < size_t(length) * 2)
        return false;
    out.reserve(length);
    for (uint16_t i = 0; i < length; ++i)
        out.push_back(char16_t(in.u16()));
    return true;
}

} // namespace vl
