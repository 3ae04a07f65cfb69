// The builders of bitmaps, icons, accelerator tables, raw data and version
// blocks.
#include "ScriptCompiler.h"
#include "vl/bytes.h"
#include "vl/winstyles.h"

namespace vlrc::script {

// Checks and copies the named file without converting it; only the first 14 bytes are dropped,
// because a bitmap resource starts at the info header that follows the BMP file header.
void Compiler::bitmap(Id name, const Location& where)
{
    Resource r = make(Id::number(RT_BITMAP_), name);
    common_options(r);
    Token file = expect_string();
    std::vector<uint8_t> bytes = read_binary(m_lex.find_file(narrow_text(file), file.where), file.where);
    if (bytes.size() < 14 + 12 || bytes[0] != 'B' || bytes[1] != 'M')
        fail(file.where, "\"" + narrow_text(file) + "\" is not a bitmap file");
    r.data.assign(bytes.begin() + 14, bytes.end());
    add(std::move(r), where);
}

// Splits one icon file into an RT_ICON_ resource per image plus an RT_GROUP_ICON_ directory that
// refers to them by number. The images are added during the loop, so they come before their group.
void Compiler::icon(Id name, const Location& where)
{
    Resource group = make(Id::number(RT_GROUP_ICON_), name);
    common_options(group);
    Token file = expect_string();
    std::string path = m_lex.find_file(narrow_text(file), file.where);
    std::vector<uint8_t> bytes = read_binary(path, file.where);
    auto u16 = [&](size_t at) { return uint32_t(vl::le16(bytes.data() + at)); };
    auto u32 = [&](size_t at) { return vl::le32(bytes.data() + at); };
    // The size test must come first: the u16 and u32 readers do no bounds check of their own.
    if (bytes.size() < 6 || u16(0) != 0 || u16(2) != 1 || u16(4) == 0)
        fail(file.where, "\"" + narrow_text(file) + "\" is not an icon file");
    uint32_t count = u16(4);
    if (bytes.size() < 6 + size_t(count) * 16)
        fail(file.where, "\"" + narrow_text(file) + "\" is truncated");
    Bytes dir;
    dir.u16(0);
    dir.u16(1);
    dir.u16(count);
    for (uint32_t i = 0; i < count; ++i) {
        size_t e = 6 + size_t(i) * 16;
        uint32_t size = u32(e + 8), offset = u32(e + 12);
        // Subtracting the offset avoids a 32-bit sum that could wrap. In a 1000-byte file, offset
        // 900 with size 200 fails because 200 > 100.
        if (offset > bytes.size() || size > bytes.size() - offset)
            fail(file.where, "\"" + narrow_text(file) + "\" has an image outside the file");
        Resource image = make(Id::number(RT_ICON_), Id::number(m_next_icon));
        // Read after common_options, so the images carry the same language as the group.
        image.language = group.language;
        image.data.assign(bytes.begin() + offset, bytes.begin() + offset + size);
        add(std::move(image), where);
        for (int k = 0; k < 4; ++k)
            dir.u8(bytes[e + size_t(k)]);
        dir.u16(u16(e + 4));
        dir.u16(u16(e + 6));
        dir.u32(size);
        // The directory entry ends in the image's resource number where the file has a 32-bit
        // offset, so it takes 14 bytes, not 16. The increment must follow the naming of the image
        // above; the counter is a member, so numbering runs on across icons.
        dir.u16(m_next_icon++);
    }
    group.data = dir.data();
    add(std::move(group), where);
}

// Collects the entries first and writes them afterwards, since the last one needs an extra flag.
// An empty table yields no data.
void Compiler::accelerators(Id name, const Location& where)
{
    Resource r = make(Id::number(RT_ACCELERATOR_), name);
    common_options(r);
    expect_begin();
    struct Entry {
        uint16_t flags, key, id;
    };
    std::vector<Entry> entries;
    while (!is_end(m_lex.peek())) {
        const Token& t = m_lex.peek();
        // End of input does not satisfy is_end, so each loop over a body has to test for it.
        if (t.kind == Token::End)
            fail(t.where, "ACCELERATORS without END");
        Entry e {};
        bool from_string = false;
        Location at = t.where;
        if (t.kind == Token::String) {
            std::string key = narrow_text(m_lex.next());
            from_string = true;
            if (key.size() == 2 && key[0] == '^') {
                char c = key[1];
                // Lower case folds first, so "^c" and "^C" both give 'C' - '@' = 3. The accepted
                // range '@' to '_' maps to 0 through 31.
                if (c >= 'a' && c <= 'z')
                    c = char(c - 'a' + 'A');
                if (c < '@' || c > '_')
                    fail(at, "\"^" + std::string(1, key[1]) + "\" names no control character");
                e.key = uint16_t(c - '@');
            } else if (key.size() == 1) {
                // The cast keeps a byte above 0x7F from being sign-extended: 0xB1 becomes 0x00B1,
                // not 0xFFB1.
                e.key = (unsigned char)key[0];
            } else {
                fail(at, "an accelerator key is one character or ^ and a letter");
            }
        } else {
            e.key = word();
        }
        expect_comma();
        // Must run before word() consumes the token, while the macro name is still there to see.
        note_name();
        e.id = word();
        // Options come in any order; between VIRTKEY and ASCII the later one wins.
        while (skip_comma()) {
            Token o = m_lex.next();
            std::string w = o.kind == Token::Ident ? upper(o.text) : std::string();
            if (w == "VIRTKEY")
                e.flags |= FVIRTKEY;
            else if (w == "ASCII")
                e.flags &= uint16_t(~FVIRTKEY);
            else if (w == "NOINVERT")
                e.flags |= FNOINVERT;
            else if (w == "SHIFT")
                e.flags |= FSHIFT;
            else if (w == "CONTROL")
                e.flags |= FCONTROL;
            else if (w == "ALT")
                e.flags |= FALT;
            else
                fail(o.where, "unknown accelerator option " + describe(o));
        }
        // Waits until the options are read, because VIRTKEY follows the key. Virtual-key codes for
        // letters equal their capitals, so "a" becomes 0x41; a key given as a number is left
        // alone.
        if ((e.flags & FVIRTKEY) && from_string && e.key >= 'a' && e.key <= 'z')
            e.key = uint16_t(e.key - 'a' + 'A');
        if (!(e.flags & FVIRTKEY) && (e.flags & (FSHIFT | FCONTROL)))
            fail(at, "SHIFT and CONTROL need VIRTKEY");
        entries.push_back(e);
    }
    m_lex.next();
    Bytes out;
    for (size_t i = 0; i < entries.size(); ++i) {
        uint16_t flags = entries[i].flags;
        // 0x80 marks the last entry, which is how a reader finds the end of the table.
        if (i + 1 == entries.size())
            flags |= 0x80;
        out.u16(flags);
        out.u16(entries[i].key);
        out.u16(entries[i].id);
        // Pads each entry to 8 bytes.
        out.u16(0);
    }
    r.data = out.data();
    add(std::move(r), where);
}

// Takes its content either from a file, when a string directly follows the options, or from a
// BEGIN block of strings and numbers packed without padding.
void Compiler::data(Id type, Id name, const Location& where)
{
    Resource r = make(type, name);
    r.memory_flags = 0x0030;
    common_options(r);
    const Token& t = m_lex.peek();
    if (t.kind == Token::String) {
        Token file = m_lex.next();
        r.data = read_binary(m_lex.find_file(narrow_text(file), file.where), file.where);
        add(std::move(r), where);
        return;
    }
    expect_begin();
    Bytes out;
    while (!is_end(m_lex.peek())) {
        const Token& item = m_lex.peek();
        if (item.kind == Token::End)
            fail(item.where, "data without END");
        if (item.kind == Token::String) {
            Token s = m_lex.next();
            // Neither kind of string gets a terminator; a script that needs one must write it out.
            if (s.is_long) {
                for (char16_t c : wide_text(s))
                    out.u16(c);
            } else {
                out.raw(narrow_text(s));
            }
        } else {
            Location at = item.where;
            Value v = expression();
            if (v.is_long) {
                out.u32(v.value);
            } else {
                // Accepts 0 to 65535 and, as wrapped unsigned values, -32768 to -1. So -1
                // (0xFFFFFFFF) is stored as 0xFFFF, while 70000 is an error.
                if (v.value > 0xFFFF && v.value < 0xFFFF8000u)
                    fail(at, "the value " + std::to_string(v.value) + " does not fit in 16 bits (add L)");
                out.u16(v.value & 0xFFFF);
            }
        }
        // The comma is optional, so items may also just follow one another.
        skip_comma();
    }
    m_lex.next();
    r.data = out.data();
    add(std::move(r), where);
}

// Reads the fixed statements in any order, a repeated one replacing the earlier value, then writes
// the root node with the fixed block as its value and the BLOCK and VALUE tree as its children.
void Compiler::versioninfo(Id name, const Location& where)
{
    Resource r = make(Id::number(RT_VERSION_), name);
    r.memory_flags = 0x0030;
    uint32_t file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0;
    uint32_t flags_mask = 0, flags = 0, os = 0, type = 0, subtype = 0;
    // Missing parts stay 0: "1,2,3,4" gives ms 0x00010002 and ls 0x00030004, and "1,2" gives ls 0.
    auto version = [&](uint32_t& ms, uint32_t& ls) {
        uint32_t parts[4] = { 0, 0, 0, 0 };
        for (int i = 0; i < 4; ++i) {
            parts[i] = word();
            if (!skip_comma())
                break;
        }
        ms = (parts[0] << 16) | parts[1];
        ls = (parts[2] << 16) | parts[3];
    };
    while (true) {
        // Called on every pass, so common options may stand between the fixed statements. The
        // first other word ends the loop and is left for version_children.
        common_options(r);
        const Token& t = m_lex.peek();
        std::string w = t.kind == Token::Ident ? upper(t.text) : std::string();
        if (w == "FILEVERSION") {
            m_lex.next();
            version(file_ms, file_ls);
        } else if (w == "PRODUCTVERSION") {
            m_lex.next();
            version(product_ms, product_ls);
        } else if (w == "FILEFLAGSMASK") {
            m_lex.next();
            flags_mask = number();
        } else if (w == "FILEFLAGS") {
            m_lex.next();
            flags = number();
        } else if (w == "FILEOS") {
            m_lex.next();
            os = number();
        } else if (w == "FILETYPE") {
            m_lex.next();
            type = number();
        } else if (w == "FILESUBTYPE") {
            m_lex.next();
            subtype = number();
        } else {
            break;
        }
    }
    Bytes fixed;
    // The order is that of VS_FIXEDFILEINFO: 13 DWORDs, 52 bytes, with the file date left at zero.
    for (uint32_t v : { uint32_t(VS_FFI_SIGNATURE), uint32_t(VS_FFI_STRUCVERSION), file_ms, file_ls, product_ms,
             product_ls, flags_mask, flags, os, type, subtype, 0u, 0u })
        fixed.u32(v);
    Bytes out;
    size_t start = begin_node(out, u"VS_VERSION_INFO", uint16_t(fixed.size()), 0);
    out.raw(fixed.data());
    version_children(out);
    end_node(out, start);
    r.data = out.data();
    add(std::move(r), where);
}

// Writes a node header with a length of 0 and returns its offset for end_node to fill in.
// Alignment counts from the start of out, so the whole tree must be built in one buffer. For the
// root, 6 bytes plus a 32-byte key make 38, padded to 40.
size_t Compiler::begin_node(Bytes& out, const std::u16string& key, uint16_t value_length, uint16_t type)
{
    out.align4();
    size_t start = out.size();
    out.u16(0);
    out.u16(value_length);
    out.u16(type);
    out.text(key);
    out.align4();
    return start;
}

// Call once the node's value and children are written. Padding before the next sibling is added
// later by begin_node, so it counts towards the parent's length, not this node's.
void Compiler::end_node(Bytes& out, size_t start)
{
    size_t length = out.size() - start;
    if (length > 0xFFFF)
        fail(m_lex.where(), "the version block is too large");
    out.put16(start, uint32_t(length));
}

// Reads one BEGIN...END body, including its END, and calls itself for each nested BLOCK.
void Compiler::version_children(Bytes& out)
{
    expect_begin();
    while (!is_end(m_lex.peek())) {
        Token t = m_lex.next();
        if (t.kind == Token::End)
            fail(t.where, "VERSIONINFO without END");
        if (is_word(t, "BLOCK")) {
            std::u16string key = wide_text(expect_string());
            size_t start = begin_node(out, key, 0, 1);
            version_children(out);
            end_node(out, start);
        } else if (is_word(t, "VALUE")) {
            std::u16string key = wide_text(expect_string());
            // The value is built apart because the node header, written before it, needs its
            // length and type.
            Bytes value;
            bool text = false;
            uint32_t count = 0;
            while (skip_comma()) {
                const Token& v = m_lex.peek();
                if (v.kind == Token::String) {
                    if (count && !text)
                        fail(v.where, "a VALUE mixes numbers and text");
                    text = true;
                    // Several strings are joined without a separator and share the one terminator
                    // added after the loop.
                    for (char16_t c : wide_text(m_lex.next()))
                        value.u16(c);
                } else {
                    if (text)
                        fail(v.where, "a VALUE mixes numbers and text");
                    Value n = expression();
                    if (n.is_long)
                        value.u32(n.value);
                    else
                        value.u16(n.value & 0xFFFF);
                }
                ++count;
            }
            if (text)
                value.u16(0);
            // Text length counts 16-bit units with the terminator, numeric length counts bytes:
            // "1.0" gives 4, and two plain numbers also give 4. A VALUE with nothing after its key
            // gets length 0 and type 0.
            uint16_t value_length = uint16_t(text ? value.size() / 2 : value.size());
            size_t start = begin_node(out, key, value_length, text ? 1 : 0);
            out.raw(value.data());
            end_node(out, start);
        } else {
            fail(t.where, "expected BLOCK or VALUE but found " + describe(t));
        }
    }
    m_lex.next();
}

} // namespace vlrc::script
