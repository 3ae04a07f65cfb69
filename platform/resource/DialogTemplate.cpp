// Reader of dialog templates in the DIALOG and DIALOGEX layouts.
#include "vl/bytes.h"
#include "vl/resource.h"

namespace vl {

namespace {

// Turns a dialog template in memory into a DialogTemplate with its items. One forward pass reads
// the header, the menu, class and title fields, the optional font and then the counted items, so
// each field's position depends on the ones before it. The two layouts differ in field order and
// widths, and the choice made from the first two words steers the rest. A false return can leave
// the output partly filled.
constexpr uint32_t k_set_font = 0x40; // DS_SETFONT

// A menu, class or title field: 0x0000 none, 0xFFFF then an ordinal, or a
// zero-terminated text.
bool read_field(ByteReader& in, ResName& out)
{
    out = ResName {};
    uint16_t first = in.u16();
    if (!in.ok())
        return false;
    if (first == 0)
        return true;
    if (first == 0xFFFF) {
        out.ordinal = in.u16();
        return in.ok();
    }
    // The word just read was the first character of a text, so step back and let text() read it
    // whole.
    in.seek(in.offset() - 2);
    return in.text(out.text);
}

} // namespace

bool parse_dialog_template(const void* data, size_t size, DialogTemplate& out)
{
    out = DialogTemplate {};
    if (!data)
        return false;
    ByteReader in(static_cast<const uint8_t*>(data), size);
    uint16_t version = in.u16();
    uint16_t signature = in.u16();
    // Read as a DIALOG style, these two words would be 0xFFFF0001; that pattern marks the extended
    // layout.
    out.extended = version == 1 && signature == 0xFFFF;
    uint16_t count = 0;
    if (out.extended) {
        out.help_id = in.u32();
        out.ex_style = in.u32();
        out.style = in.u32();
    } else {
        // In the DIALOG layout the four bytes already read are the style itself, so start over.
        in.seek(0);
        out.style = in.u32();
        out.ex_style = in.u32();
    }
    count = in.u16();
    out.x = int16_t(in.u16());
    out.y = int16_t(in.u16());
    out.cx = int16_t(in.u16());
    out.cy = int16_t(in.u16());
    ResName title;
    if (!read_field(in, out.menu) || !read_field(in, out.window_class) || !read_field(in, title))
        return false;
    // A title given as an ordinal is dropped here and leaves the title empty.
    out.title = title.text;
    // The font fields exist only when this style bit is set; reading them regardless would shift
    // every item after them.
    if (out.style & k_set_font) {
        out.has_font = true;
        out.point_size = in.u16();
        if (out.extended) {
            out.weight = in.u16();
            out.italic = in.u8();
            out.charset = in.u8();
        }
        if (!in.text(out.font_face))
            return false;
    }
    for (uint16_t i = 0; i < count; ++i) {
        // Each item starts on a DWORD boundary, while the texts before it can end on any even
        // offset.
        in.align(4);
        DialogItem item;
        if (out.extended) {
            item.help_id = in.u32();
            item.ex_style = in.u32();
            item.style = in.u32();
        } else {
            item.style = in.u32();
            item.ex_style = in.u32();
        }
        item.x = int16_t(in.u16());
        item.y = int16_t(in.u16());
        item.cx = int16_t(in.u16());
        item.cy = int16_t(in.u16());
        // The id is a DWORD in DIALOGEX and a word in DIALOG.
        item.id = out.extended ? in.u32() : in.u16();
        if (!read_field(in, item.window_class) || !read_field(in, item.text))
            return false;
        uint16_t extra = in.u16();
        if (!in.ok())
            return false;
        // In the DIALOG layout a non-zero count includes its own word.
        size_t bytes = extra;
        // A DIALOG count of 6 means 4 bytes of data follow; a count of 0 means none.
        if (!out.extended && extra >= 2)
            bytes = extra - 2;
        // Remember the start before skipping: skip() confirms the range lies inside the template,
        // and only then is it copied.
        size_t start = in.offset();
        if (!in.skip(bytes))
            return false;
        const uint8_t* base = static_cast<const uint8_t*>(data);
        item.creation_data.assign(base + start, base + start + bytes);
        out.items.push_back(std::move(item));
    }
    return in.ok();
}

} // namespace vl
