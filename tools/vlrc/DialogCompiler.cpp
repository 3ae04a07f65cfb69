// Dialog templates (DIALOG and DIALOGEX) and their controls, in the layout
// the dialog-template reader expects.
#include "ScriptCompiler.h"
#include "vl/winstyles.h"

namespace vlrc::script {

// Compares an upper-cased copy, so "button" and "Button" both become the predefined ordinal. A
// name outside the table is a custom window class and keeps the script's own spelling, since only
// the comparison uses the upper-cased form.
Id Compiler::class_by_name(const std::string& name)
{
    std::string u = upper(name);
    static const std::pair<const char*, uint16_t> known[] = {
        { "BUTTON", VL_CLASS_BUTTON },
        { "EDIT", VL_CLASS_EDIT },
        { "STATIC", VL_CLASS_STATIC },
        { "LISTBOX", VL_CLASS_LISTBOX },
        { "SCROLLBAR", VL_CLASS_SCROLLBAR },
        { "COMBOBOX", VL_CLASS_COMBOBOX },
    };
    for (auto& [n, ordinal] : known)
        if (u == n)
            return Id::number(ordinal);
    Id id;
    id.is_ordinal = false;
    id.text = to_u16(name);
    return id;
}

// Reads the text field of a control, which may be a quoted string, a bare name or a number. The
// lexer has already replaced defined macros by their bodies, so an identifier here is a name
// without a definition. Names in m_builtins are left to word() together with the numbers.
Id Compiler::control_text()
{
    const Token& t = m_lex.peek();
    if (t.kind == Token::String) {
        Id id;
        id.is_ordinal = false;
        id.text = wide_text(m_lex.next());
        return id;
    }
    if (t.kind == Token::Ident && !m_builtins.count(t.text)) {
        Id id;
        id.is_ordinal = false;
        id.text = to_u16(m_lex.next().text);
        return id;
    }
    return Id::number(word());
}

// Works in two passes: the whole statement is parsed into locals first and the template is written
// afterwards. The split is needed because the header holds the control count and the final style,
// which are known only once END is reached.
void Compiler::dialog(Id name, bool extended, const Location& where)
{
    Resource r = make(Id::number(RT_DIALOG_), name);
    int16_t x = coordinate();
    expect_comma();
    int16_t y = coordinate();
    expect_comma();
    int16_t cx = coordinate();
    expect_comma();
    int16_t cy = coordinate();
    uint32_t help_id = 0;
    // The help id is the optional fifth number of DIALOGEX. For a plain DIALOG the comma is left
    // unread, as its template has no field for the value.
    if (extended && skip_comma())
        help_id = number();
    // These defaults hold only while no STYLE statement appears, because STYLE assigns a new value
    // instead of adding to this one.
    uint32_t dialog_style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    uint32_t ex_style = 0;
    bool has_caption = false, has_font = false;
    std::u16string caption, face;
    uint16_t point_size = 0, weight = 0;
    // Charset 1 is DEFAULT_CHARSET; it stays in force when FONT gives no charset.
    uint8_t italic = 0, charset = 1;
    Id menu = Id::number(0), window_class = Id::number(0);
    bool menu_set = false, class_set = false;
    // The optional statements may come in any order and may repeat, in which case the later one
    // replaces the earlier. The first token that starts none of them ends the loop and is left for
    // expect_begin().
    while (true) {
        common_options(r);
        const Token& t = m_lex.peek();
        if (is_word(t, "STYLE")) {
            m_lex.next();
            dialog_style = style(0);
        } else if (is_word(t, "EXSTYLE")) {
            m_lex.next();
            ex_style = style(0);
        } else if (is_word(t, "CAPTION")) {
            m_lex.next();
            caption = wide_text(expect_string());
            has_caption = true;
        } else if (is_word(t, "FONT")) {
            m_lex.next();
            point_size = word();
            expect_comma();
            face = wide_text(expect_string());
            has_font = true;
            // Weight and italic come as a pair, while the charset after them is optional. They are
            // parsed for a plain DIALOG too, but written only for an extended one.
            if (skip_comma()) {
                weight = word();
                expect_comma();
                italic = uint8_t(number());
                if (skip_comma())
                    charset = uint8_t(number());
            }
        } else if (is_word(t, "CLASS")) {
            m_lex.next();
            if (m_lex.peek().kind == Token::String)
                window_class = class_by_name(narrow_text(m_lex.next()));
            else
                window_class = Id::number(word());
            class_set = true;
        } else if (is_word(t, "MENU")) {
            m_lex.next();
            menu = name_or_number();
            menu_set = true;
        } else {
            break;
        }
    }
    (void)menu_set;
    (void)class_set;
    // The caption and font bits are added after the loop so that a STYLE placed after CAPTION or
    // FONT cannot wipe them out.
    if (has_caption)
        dialog_style |= WS_CAPTION;
    // A template reader uses DS_SETFONT to decide whether font fields follow the caption. The bit
    // and the fields must therefore agree: a FONT statement sets the bit, and the bit without a
    // FONT is an error.
    if (has_font)
        dialog_style |= DS_SETFONT;
    else if (dialog_style & DS_SETFONT)
        fail(where, "DS_SETFONT needs a FONT statement");
    expect_begin();
    std::vector<Control> controls;
    while (!is_end(m_lex.peek())) {
        // The lexer repeats its End token for good, so end of input is tested here to report the
        // missing END rather than an unexpected control.
        if (m_lex.peek().kind == Token::End)
            fail(m_lex.where(), "DIALOG without END");
        controls.push_back(control(extended));
    }
    m_lex.next();
    // The header stores the count in 16 bits, so 65535 controls is the largest number it can
    // express.
    if (controls.size() > 0xFFFF)
        fail(where, "too many controls");

    Bytes out;
    if (extended) {
        // Version 1 followed by the signature 0xFFFF marks an extended template. Readers test
        // these two words to tell it from a plain one, which begins directly with its style.
        out.u16(1);
        out.u16(0xFFFF);
        out.u32(help_id);
        out.u32(ex_style);
        out.u32(dialog_style);
    } else {
        out.u32(dialog_style);
        out.u32(ex_style);
    }
    out.u16(uint32_t(controls.size()));
    // The casts keep the two's complement bits of negative coordinates: -1 is stored as 0xFFFF.
    out.u16(uint16_t(x));
    out.u16(uint16_t(y));
    out.u16(uint16_t(cx));
    out.u16(uint16_t(cy));
    // The header has a fixed sequence of menu, class, caption and then font, with no flags for the
    // first three. Each is therefore written even when the script leaves it out.
    write_field(out, menu, true);
    write_field(out, window_class, true);
    out.text(caption);
    if (has_font) {
        out.u16(point_size);
        if (extended) {
            out.u16(weight);
            out.u8(italic);
            out.u8(charset);
        }
        out.text(face);
    }
    for (const Control& c : controls) {
        // The template format starts each control on a 32-bit boundary, and the strings before it
        // can end anywhere.
        out.align4();
        // Besides the added help id, the extended layout swaps the two styles: extended style
        // first, then style.
        if (extended) {
            out.u32(c.help_id);
            out.u32(c.ex_style);
            out.u32(c.style);
        } else {
            out.u32(c.style);
            out.u32(c.ex_style);
        }
        out.u16(uint16_t(c.x));
        out.u16(uint16_t(c.y));
        out.u16(uint16_t(c.cx));
        out.u16(uint16_t(c.cy));
        // The id takes 32 bits in an extended item and 16 in a plain one, so the two widths cannot
        // be merged.
        if (extended)
            out.u32(c.id);
        else
            out.u16(c.id);
        write_field(out, c.window_class, false);
        // A control kind without text still needs its title field; a single zero word is an empty
        // string.
        if (c.text_absent)
            out.u16(0);
        else
            write_field(out, c.text, false);
        out.u16(0); // no creation data
    }
    r.data = out.data();
    add(std::move(r), where);
}

// Encodes a name-or-ordinal field. Ordinal 5 becomes the words 0xFFFF, 5, and a name is written as
// text. With zero_is_none, ordinal 0 becomes a single zero word, which means "no menu" or "default
// class" in the header; controls pass false, so there a 0 is written as 0xFFFF, 0.
void Compiler::write_field(Bytes& out, const Id& id, bool zero_is_none)
{
    if (id.is_ordinal) {
        if (zero_is_none && id.ordinal == 0) {
            out.u16(0);
            return;
        }
        out.u16(0xFFFF);
        out.u16(id.ordinal);
    } else {
        out.text(id.text);
    }
}

Compiler::Control Compiler::control(bool extended)
{
    Token t = m_lex.next();
    // Anything but an identifier gives an empty keyword, which matches no branch below and ends in
    // the error at the bottom.
    std::string keyword = t.kind == Token::Ident ? upper(t.text) : std::string();
    struct Kind {
        const char* name;
        uint16_t window_class;
        uint32_t style;
        bool has_text;
    };
    // Keywords sharing one argument order; CONTROL and ICON differ and are handled separately.
    // Names must be in upper case to match the keyword, and the style is combined with WS_CHILD |
    // WS_VISIBLE.
    static const Kind kinds[] = {
        { "LTEXT", VL_CLASS_STATIC, SS_LEFT | WS_GROUP, true },
        { "RTEXT", VL_CLASS_STATIC, SS_RIGHT | WS_GROUP, true },
        { "CTEXT", VL_CLASS_STATIC, SS_CENTER | WS_GROUP, true },
        { "PUSHBUTTON", VL_CLASS_BUTTON, BS_PUSHBUTTON | WS_TABSTOP, true },
        { "DEFPUSHBUTTON", VL_CLASS_BUTTON, BS_DEFPUSHBUTTON | WS_TABSTOP, true },
        { "PUSHBOX", VL_CLASS_BUTTON, 0x0A | WS_TABSTOP, true },
        { "CHECKBOX", VL_CLASS_BUTTON, BS_CHECKBOX | WS_TABSTOP, true },
        { "AUTOCHECKBOX", VL_CLASS_BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP, true },
        { "STATE3", VL_CLASS_BUTTON, BS_3STATE | WS_TABSTOP, true },
        { "AUTO3STATE", VL_CLASS_BUTTON, BS_AUTO3STATE | WS_TABSTOP, true },
        { "RADIOBUTTON", VL_CLASS_BUTTON, BS_RADIOBUTTON | WS_TABSTOP, true },
        { "AUTORADIOBUTTON", VL_CLASS_BUTTON, BS_AUTORADIOBUTTON | WS_TABSTOP, true },
        { "GROUPBOX", VL_CLASS_BUTTON, BS_GROUPBOX, true },
        { "EDITTEXT", VL_CLASS_EDIT, ES_LEFT | WS_BORDER | WS_TABSTOP, false },
        { "LISTBOX", VL_CLASS_LISTBOX, LBS_NOTIFY | WS_BORDER, false },
        { "COMBOBOX", VL_CLASS_COMBOBOX, CBS_SIMPLE | WS_TABSTOP, false },
        { "SCROLLBAR", VL_CLASS_SCROLLBAR, SBS_HORZ, false },
    };
    Control c;
    const uint32_t base = WS_CHILD | WS_VISIBLE;
    // CONTROL names its class itself and puts the style before the position, whereas the keywords
    // of the table take an optional style after it.
    if (keyword == "CONTROL") {
        c.text = control_text();
        expect_comma();
        note_name();
        c.id = number();
        expect_comma();
        // The class may be quoted, a bare name or a number. Both name forms go through
        // class_by_name(), so BUTTON and "button" give the same ordinal.
        const Token& cls = m_lex.peek();
        if (cls.kind == Token::String)
            c.window_class = class_by_name(narrow_text(m_lex.next()));
        else if (cls.kind == Token::Ident && !m_builtins.count(cls.text))
            c.window_class = class_by_name(m_lex.next().text);
        else
            c.window_class = Id::number(word());
        expect_comma();
        c.style = style(base);
        expect_comma();
        position(c);
        if (skip_comma()) {
            c.ex_style = style(0);
            if (extended && skip_comma())
                c.help_id = number();
        }
        return c;
    }
    if (keyword == "ICON") {
        c.text = control_text();
        expect_comma();
        note_name();
        c.id = number();
        expect_comma();
        c.x = coordinate();
        expect_comma();
        c.y = coordinate();
        c.window_class = Id::number(VL_CLASS_STATIC);
        c.style = base | SS_ICON;
        // An icon's size is optional, so position() cannot be used here. Without it, cx and cy
        // keep the initial values of Control.
        if (skip_comma()) {
            c.cx = coordinate();
            expect_comma();
            c.cy = coordinate();
            if (skip_comma()) {
                c.style = style(c.style);
                if (skip_comma())
                    c.ex_style = style(0);
            }
        }
        return c;
    }
    for (const Kind& k : kinds) {
        if (keyword != k.name)
            continue;
        if (k.has_text) {
            c.text = control_text();
            expect_comma();
        } else {
            c.text_absent = true;
        }
        note_name();
        c.id = number();
        expect_comma();
        position(c);
        c.window_class = Id::number(k.window_class);
        // Set before the optional style is read, so the defaults stand when the statement stops
        // after the position and otherwise serve as the value handed to style().
        c.style = base | k.style;
        if (skip_comma()) {
            c.style = style(c.style);
            if (skip_comma()) {
                c.ex_style = style(0);
                if (extended && skip_comma())
                    c.help_id = number();
            }
        }
        return c;
    }
    fail(t.where, "expected a control but found " + describe(t));
}

// Reads the four mandatory numbers x, y, cx, cy. The caller handles the commas before and after
// them.
void Compiler::position(Control& c)
{
    c.x = coordinate();
    expect_comma();
    c.y = coordinate();
    expect_comma();
    c.cx = coordinate();
    expect_comma();
    c.cy = coordinate();
}

} // namespace vlrc::script
