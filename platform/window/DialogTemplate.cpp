// Reads RT_DIALOG templates in both layouts (DIALOG and DIALOGEX), checking
// every field against the resource's size.
#include "WindowSystem.h"
#include "vl/core.h"

namespace vl::win {

namespace {

// Decodes a dialog resource into a DlgTemplate: the header first, then its items. Reader walks the
// bytes once, front to back, as little-endian words, and its reads give zero or empty once one of
// them has run past the end. That failure sticks, so parse_template can read a whole group of
// fields in order and test ok() afterwards. The order of the reads is the format itself; the two
// layouts differ in field order and width, as out.extended selects.
class Reader {
public:
    Reader(const void* data, size_t size) : m_data(static_cast<const uint8_t*>(data)), m_size(size) { }

    bool ok() const { return m_ok; }
    size_t pos() const { return m_pos; }

    uint16_t word()
    {
        if (!need(2))
            return 0;
        uint16_t v = uint16_t(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return v;
    }
    uint32_t dword()
    {
        // The low half comes first and needs a statement of its own: the operands of | have no
        // fixed order of evaluation.
        uint32_t lo = word();
        return lo | (uint32_t(word()) << 16);
    }
    int16_t sword() { return int16_t(word()); }
    uint8_t byte()
    {
        if (!need(1))
            return 0;
        return m_data[m_pos++];
    }
    // A terminated UTF-16 string, as CP932.
    std::string wstring()
    {
        std::u16string text;
        for (;;) {
            if (!need(2))
                return {};
            uint16_t c = word();
            if (c == 0)
                break;
            text.push_back(char16_t(c));
        }
        return utf16_to_cp932(text);
    }
    // sz_Or_Ord: 0 = none, 0xFFFF + ordinal, or a string.
    std::string name_or_ordinal(int* ordinal)
    {
        *ordinal = -1;
        if (!need(2))
            return {};
        // Looks at the first word without moving on, because in a string it is already the first
        // character; wstring() reads it again.
        uint16_t first = uint16_t(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        if (first == 0) {
            m_pos += 2;
            return {};
        }
        if (first == 0xFFFF) {
            m_pos += 2;
            *ordinal = word();
            return {};
        }
        return wstring();
    }
    void align4()
    {
        // Rounds up to a multiple of four counted from the start of the resource: 13 gives 16, 16
        // stays 16.
        size_t aligned = (m_pos + 3) & ~size_t(3);
        // Padding after the last item may be missing.
        m_pos = aligned <= m_size ? aligned : m_size;
    }
    void skip(size_t n)
    {
        if (need(n))
            m_pos += n;
    }

private:
    bool need(size_t n)
    {
        // m_pos never passes m_size, so the subtraction cannot wrap, while m_pos + n could. With
        // 10 bytes and m_pos at 8, need(4) fails as 4 > 2.
        if (!m_ok || n > m_size - m_pos) {
            m_ok = false;
            return false;
        }
        return true;
    }
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

std::string class_for_ordinal(int ordinal)
{
    switch (ordinal) {
    case 0x80: return "BUTTON";
    case 0x81: return "EDIT";
    case 0x82: return "STATIC";
    case 0x83: return "LISTBOX";
    case 0x84: return "SCROLLBAR";
    case 0x85: return "COMBOBOX";
    }
    return "#" + std::to_string(ordinal);
}

} // namespace

bool parse_template(const void* data, size_t size, DlgTemplate& out)
{
    // On failure out holds whatever was read up to then, so only a true result makes it usable.
    out = DlgTemplate {};
    if (!data)
        return false;
    Reader r(data, size);
    uint16_t first = r.word();
    uint16_t second = r.word();
    // Read as a DIALOG, these two words would be the style 0xFFFF0001; that value is taken as the
    // mark of a DIALOGEX.
    out.extended = first == 1 && second == 0xFFFF;
    int count;
    if (out.extended) {
        r.dword(); // help id
        out.ex_style = r.dword();
        out.style = r.dword();
    } else {
        out.style = first | (uint32_t(second) << 16);
        out.ex_style = r.dword();
    }
    count = r.word();
    out.x = r.sword();
    out.y = r.sword();
    out.cx = r.sword();
    out.cy = r.sword();
    int ordinal;
    r.name_or_ordinal(&ordinal); // menu: dialogs of the system have none
    out.class_name = r.name_or_ordinal(&ordinal);
    if (ordinal >= 0)
        out.class_name = "#" + std::to_string(ordinal);
    out.title = r.wstring();
    if (out.style & DS_SETFONT) {
        out.point_size = r.word();
        if (out.extended) {
            r.word(); // weight
            r.byte(); // italic
            r.byte(); // charset
        }
        out.font = r.wstring();
    }
    if (!r.ok() || count > 1024)
        return false;
    for (int i = 0; i < count; ++i) {
        r.align4();
        DlgItem item;
        if (out.extended) {
            r.dword(); // help id
            item.ex_style = r.dword();
            item.style = r.dword();
        } else {
            item.style = r.dword();
            item.ex_style = r.dword();
        }
        item.x = r.sword();
        item.y = r.sword();
        item.cx = r.sword();
        item.cy = r.sword();
        item.id = out.extended ? r.dword() : r.word();
        item.class_name = r.name_or_ordinal(&ordinal);
        if (ordinal >= 0)
            item.class_name = class_for_ordinal(ordinal);
        // Class names given as strings get the upper-case form that class_for_ordinal returns:
        // "Button" becomes "BUTTON".
        for (char& c : item.class_name)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        item.text = r.name_or_ordinal(&item.text_ordinal);
        uint16_t extra = r.word();
        // Creation data is stepped over, not kept; the next align4() starts from its end.
        r.skip(extra);
        if (!r.ok())
            return false;
        out.items.push_back(std::move(item));
    }
    return r.ok();
}

} // namespace vl::win
