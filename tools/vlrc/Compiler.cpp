// Parser of resource statements and the builders of each resource layout:
// string blocks, dialog templates, bitmaps, icons, accelerator tables, raw
// data and version blocks.
#include "Compiler.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "ResWriter.h"
#include "vl/winstyles.h"

namespace vlrc {

namespace {

// Turns a resource script into the bytes of a .res file in one pass over the lexer's tokens. A
// resource is laid out as soon as its statement is parsed and goes to m_resources; strings alone
// are gathered first, because several tables can fill one block, and are laid out after the last
// statement. The parsers look at a token with peek and take it with next, so one that is not
// theirs stays for the caller. Errors go through fail, and the code counts on it not to return.
struct Named {
    const char* name;
    uint32_t value;
};

// #x takes the name as written, before the preprocessor replaces it, so each entry pairs the
// spelling used in scripts with the value it has in C++.
#define N(x) { #x, uint32_t(x) }
const Named k_builtins[] = {
    N(WS_OVERLAPPED), N(WS_POPUP), N(WS_CHILD), N(WS_MINIMIZE), N(WS_VISIBLE), N(WS_DISABLED),
    N(WS_CLIPSIBLINGS), N(WS_CLIPCHILDREN), N(WS_MAXIMIZE), N(WS_CAPTION), N(WS_BORDER), N(WS_DLGFRAME),
    N(WS_VSCROLL), N(WS_HSCROLL), N(WS_SYSMENU), N(WS_THICKFRAME), N(WS_GROUP), N(WS_TABSTOP),
    N(WS_MINIMIZEBOX), N(WS_MAXIMIZEBOX), N(WS_SIZEBOX), N(WS_OVERLAPPEDWINDOW), N(WS_POPUPWINDOW),
    N(WS_CHILDWINDOW), N(WS_EX_DLGMODALFRAME), N(WS_EX_NOPARENTNOTIFY), N(WS_EX_TOPMOST), N(WS_EX_ACCEPTFILES),
    N(WS_EX_TRANSPARENT), N(WS_EX_TOOLWINDOW), N(WS_EX_WINDOWEDGE), N(WS_EX_CLIENTEDGE), N(WS_EX_CONTEXTHELP),
    N(WS_EX_RIGHT), N(WS_EX_STATICEDGE), N(WS_EX_APPWINDOW), N(DS_ABSALIGN), N(DS_SYSMODAL), N(DS_LOCALEDIT),
    N(DS_SETFONT), N(DS_MODALFRAME), N(DS_NOIDLEMSG), N(DS_SETFOREGROUND), N(DS_3DLOOK), N(DS_FIXEDSYS),
    N(DS_NOFAILCREATE), N(DS_CONTROL), N(DS_CENTER), N(DS_CENTERMOUSE), N(DS_CONTEXTHELP), N(DS_SHELLFONT),
    N(BS_PUSHBUTTON), N(BS_DEFPUSHBUTTON), N(BS_CHECKBOX), N(BS_AUTOCHECKBOX), N(BS_RADIOBUTTON), N(BS_3STATE),
    N(BS_AUTO3STATE), N(BS_GROUPBOX), N(BS_USERBUTTON), N(BS_AUTORADIOBUTTON), N(BS_OWNERDRAW), N(BS_TYPEMASK),
    N(BS_LEFTTEXT), N(BS_TEXT), N(BS_ICON), N(BS_BITMAP), N(BS_LEFT), N(BS_RIGHT), N(BS_CENTER), N(BS_TOP),
    N(BS_BOTTOM), N(BS_VCENTER), N(BS_PUSHLIKE), N(BS_MULTILINE), N(BS_NOTIFY), N(BS_FLAT), N(SS_LEFT),
    N(SS_CENTER), N(SS_RIGHT), N(SS_ICON), N(SS_BLACKRECT), N(SS_GRAYRECT), N(SS_WHITERECT), N(SS_BLACKFRAME),
    N(SS_GRAYFRAME), N(SS_WHITEFRAME), N(SS_SIMPLE), N(SS_LEFTNOWORDWRAP), N(SS_OWNERDRAW), N(SS_BITMAP),
    N(SS_ETCHEDHORZ), N(SS_ETCHEDVERT), N(SS_ETCHEDFRAME), N(SS_TYPEMASK), N(SS_NOPREFIX), N(SS_NOTIFY),
    N(SS_CENTERIMAGE), N(SS_RIGHTJUST), N(SS_SUNKEN), N(SS_ENDELLIPSIS), N(ES_LEFT), N(ES_CENTER), N(ES_RIGHT),
    N(ES_MULTILINE), N(ES_UPPERCASE), N(ES_LOWERCASE), N(ES_PASSWORD), N(ES_AUTOVSCROLL), N(ES_AUTOHSCROLL),
    N(ES_NOHIDESEL), N(ES_OEMCONVERT), N(ES_READONLY), N(ES_WANTRETURN), N(ES_NUMBER), N(LBS_NOTIFY),
    N(LBS_SORT), N(LBS_NOINTEGRALHEIGHT), N(LBS_STANDARD), N(CBS_SIMPLE), N(CBS_DROPDOWN), N(CBS_DROPDOWNLIST),
    N(CBS_SORT), N(CBS_HASSTRINGS), N(SBS_HORZ), N(SBS_VERT), N(IDOK), N(IDCANCEL), N(IDABORT), N(IDRETRY),
    N(IDIGNORE), N(IDYES), N(IDNO), N(IDC_STATIC), N(VK_BACK), N(VK_TAB), N(VK_RETURN), N(VK_SHIFT),
    N(VK_CONTROL), N(VK_MENU), N(VK_ESCAPE), N(VK_SPACE), N(VK_PRIOR), N(VK_NEXT), N(VK_END), N(VK_HOME),
    N(VK_LEFT), N(VK_UP), N(VK_RIGHT), N(VK_DOWN), N(VK_INSERT), N(VK_DELETE), N(VK_F1), N(VK_F2), N(VK_F3),
    N(VK_F4), N(VK_F5), N(VK_F6), N(VK_F7), N(VK_F8), N(VK_F9), N(VK_F10), N(VK_F11), N(VK_F12),
    N(VS_VERSION_INFO), N(VS_FFI_FILEFLAGSMASK), N(VS_FF_DEBUG), N(VS_FF_PRERELEASE), N(VS_FF_PATCHED),
    N(VS_FF_PRIVATEBUILD), N(VS_FF_INFOINFERRED), N(VS_FF_SPECIALBUILD), N(VOS_UNKNOWN), N(VOS_NT),
    N(VOS__WINDOWS32), N(VOS_NT_WINDOWS32), N(VFT_UNKNOWN), N(VFT_APP), N(VFT_DLL), N(VFT_DRV),
    N(VFT2_UNKNOWN), N(VFT2_DRV_PRINTER), N(LANG_NEUTRAL), N(LANG_ENGLISH), N(LANG_JAPANESE),
    N(SUBLANG_NEUTRAL), N(SUBLANG_DEFAULT), N(SUBLANG_ENGLISH_US),
};
#undef N

// Ordinals of the predefined resource types. An ICON statement makes two kinds: one RT_ICON_ for
// each image and one RT_GROUP_ICON_ that lists them.
enum : uint16_t {
    RT_BITMAP_ = 2,
    RT_ICON_ = 3,
    RT_DIALOG_ = 5,
    RT_STRING_ = 6,
    RT_ACCELERATOR_ = 9,
    RT_RCDATA_ = 10,
    RT_GROUP_ICON_ = 14,
    RT_VERSION_ = 16,
};

// Changes a to z only, whatever the locale, so bytes of other characters pass through as they are.
// Keywords compare without case because both sides are in capitals.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// Widens each char to one UTF-16 unit without decoding, so the text has to be ASCII.
std::u16string to_u16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// where is the place in the script that named the file, so the error points there. An empty file
// gives an empty vector, which bitmap and icon then refuse by its size.
std::vector<uint8_t> read_binary(const std::string& path, const Location& where)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(where, "cannot read \"" + path + "\"");
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string s = buffer.str();
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A number with its width: is_long comes from the token (a number with L) and makes raw data and
// version values 32 bits wide in place of 16.
struct Value {
    uint32_t value = 0;
    bool is_long = false;
};

// One compilation of one script. The lexer's position, the current language, the gathered strings
// and the icon counter carry over from statement to statement, so an object serves for a single
// run.
class Compiler {
public:
    Compiler(const std::string& path, const Options& options) : m_lex(options.include_dirs)
    {
        // The definitions are handed over before the file is opened, so none of its text is read
        // without them.
        for (auto& [name, value] : options.defines)
            m_lex.define(name, value);
        m_lex.open(path);
        for (const Named& n : k_builtins)
            m_builtins[n.name] = n.value;
    }

    std::vector<uint8_t> run()
    {
        while (m_lex.peek().kind != Token::End)
            statement();
        // Only now is every block complete. The map is ordered, so the string blocks come out by
        // language and then by block number, after all other resources.
        for (auto& [key, strings] : m_strings)
            add_string_block(key.first, key.second, strings);
        return write_res(m_resources);
    }

private:
    // ---- tokens ----
    bool is_word(const Token& t, const char* word) const { return t.kind == Token::Ident && upper(t.text) == word; }
    bool is_punct(const Token& t, const char* p) const { return t.kind == Token::Punct && t.text == p; }
    // BEGIN and { mean the same here, as do END and }, and the two styles may even be mixed in one
    // pair.
    bool is_begin(const Token& t) const { return is_word(t, "BEGIN") || is_punct(t, "{"); }
    bool is_end(const Token& t) const { return is_word(t, "END") || is_punct(t, "}"); }

    void expect_comma()
    {
        const Token& t = m_lex.peek();
        if (!is_punct(t, ","))
            fail(t.where, "expected ',' but found " + describe(t));
        m_lex.next();
    }
    bool skip_comma()
    {
        if (is_punct(m_lex.peek(), ",")) {
            m_lex.next();
            return true;
        }
        return false;
    }
    void expect_begin()
    {
        const Token& t = m_lex.peek();
        if (!is_begin(t))
            fail(t.where, "expected BEGIN but found " + describe(t));
        m_lex.next();
    }
    std::string describe(const Token& t) const
    {
        switch (t.kind) {
        case Token::End: return "the end of the file";
        case Token::String: return "a string";
        case Token::Number: return "'" + t.text + "'";
        default: return "'" + t.text + "'";
        }
    }
    Token expect_string()
    {
        const Token& t = m_lex.peek();
        if (t.kind != Token::String)
            fail(t.where, "expected a string but found " + describe(t));
        return m_lex.next();
    }

    // ---- expressions ----
    bool starts_value(const Token& t) const
    {
        if (t.kind == Token::Number || is_punct(t, "(") || is_punct(t, "-") || is_punct(t, "~"))
            return true;
        return t.kind == Token::Ident && (m_builtins.count(t.text) || upper(t.text) == "NOT");
    }
    // Reads one operand: a number, a bracketed expression, a sign or complement before another
    // operand, or a built-in name. A sign binds to its operand alone, so -1+3 is 2. Arithmetic is
    // unsigned and wraps: -1 is 0xFFFFFFFF, which word and coordinate later take as a negative
    // number.
    Value primary()
    {
        Token t = m_lex.next();
        if (t.kind == Token::Number)
            return Value { t.value, t.is_long };
        if (is_punct(t, "(")) {
            Value v = expression();
            if (!is_punct(m_lex.peek(), ")"))
                fail(m_lex.where(), "expected ')'");
            m_lex.next();
            return v;
        }
        if (is_punct(t, "-")) {
            Value v = primary();
            return Value { uint32_t(0u - v.value), v.is_long };
        }
        if (is_punct(t, "~") || is_word(t, "NOT")) {
            Value v = primary();
            return Value { ~v.value, v.is_long };
        }
        if (t.kind == Token::Ident) {
            auto it = m_builtins.find(t.text);
            if (it != m_builtins.end())
                return Value { it->second, false };
            fail(t.where, "unknown name '" + t.text + "'");
        }
        fail(t.where, "expected a number but found " + describe(t));
    }
    // Operators have no ranks and apply from left to right: 2+3*4 gives 20, and 2+(3*4) gives 14.
    // The result is long as soon as one operand is.
    Value expression()
    {
        Value v = primary();
        while (true) {
            const Token& t = m_lex.peek();
            if (!(is_punct(t, "|") || is_punct(t, "+") || is_punct(t, "-") || is_punct(t, "&") || is_punct(t, "*")
                  || is_punct(t, "/")))
                return v;
            char op = m_lex.next().text[0];
            Value r = primary();
            switch (op) {
            case '|': v.value |= r.value; break;
            case '+': v.value += r.value; break;
            case '-': v.value -= r.value; break;
            case '&': v.value &= r.value; break;
            case '*': v.value *= r.value; break;
            case '/':
                if (r.value == 0)
                    fail(t.where, "division by zero");
                v.value /= r.value;
                break;
            }
            v.is_long = v.is_long || r.is_long;
        }
    }
    uint32_t number() { return expression().value; }
    // Reads the value as signed, so -5, held as 0xFFFFFFFB, becomes -5 again, while 40000 is
    // refused. The place is saved first because the lexer has moved past the number by the time of
    // the check.
    int16_t coordinate()
    {
        Location where = m_lex.where();
        int32_t v = int32_t(number());
        if (v < -32768 || v > 32767)
            fail(where, "the coordinate " + std::to_string(v) + " does not fit in 16 bits");
        return int16_t(v);
    }
    uint16_t word()
    {
        Location where = m_lex.where();
        uint32_t v = number();
        // Takes 0 to 65535 and also -32768 to -1, which lie at 0xFFFF8000 and above as 32-bit
        // values. So 65535 and -1 both give 0xFFFF, and 70000 fails.
        if (v > 0xFFFF && v < 0xFFFF8000u)
            fail(where, "the value " + std::to_string(v) + " does not fit in 16 bits");
        return uint16_t(v);
    }
    // A style: terms joined by |, where "NOT x" clears x from what the
    // defaults and the earlier terms set.
    uint32_t style(uint32_t defaults)
    {
        // An example with the control default WS_CHILD | WS_VISIBLE, 0x50000000: the style
        // WS_BORDER | NOT WS_VISIBLE first gives 0x50800000 and then 0x40800000. A term only sets
        // or clears its own bits, so a default stays unless it is named after NOT.
        uint32_t value = defaults;
        bool first = true;
        while (true) {
            bool negate = false;
            // NOT has to be taken here: primary would return the complement, and joining that with
            // | would set almost every bit.
            if (is_word(m_lex.peek(), "NOT")) {
                m_lex.next();
                negate = true;
            }
            uint32_t term = 0;
            // The operators inside one term are ordinary arithmetic.
            Value v = primary();
            term = v.value;
            while (is_punct(m_lex.peek(), "+") || is_punct(m_lex.peek(), "-") || is_punct(m_lex.peek(), "&")) {
                char op = m_lex.next().text[0];
                uint32_t r = primary().value;
                term = op == '+' ? term + r : op == '-' ? term - r : term & r;
            }
            if (negate)
                value &= ~term;
            else
                value |= term;
            first = false;
            if (!is_punct(m_lex.peek(), "|"))
                break;
            m_lex.next();
        }
        (void)first;
        return value;
    }

    // ---- names ----
    Id name_or_number()
    {
        const Token& t = m_lex.peek();
        // A built-in name counts as its number, so IDOK here is ordinal 1 and not the name "IDOK".
        // Other names, quoted or not, are put in capitals, so add sees two spellings of one name
        // as duplicates.
        if (t.kind == Token::Ident && !m_builtins.count(t.text)) {
            Id id;
            id.is_ordinal = false;
            id.text = to_u16(upper(m_lex.next().text));
            return id;
        }
        if (t.kind == Token::String) {
            Id id;
            id.is_ordinal = false;
            id.text = wide_text(m_lex.next());
            for (char16_t& c : id.text)
                if (c >= u'a' && c <= u'z')
                    c = char16_t(c - u'a' + u'A');
            if (id.text.empty())
                fail(t.where, "a name cannot be empty");
            return id;
        }
        return Id::number(word());
    }

    // ---- statements ----
    void statement()
    {
        // LANGUAGE and STRINGTABLE start with their keyword; other statements start with the
        // resource's name, and the type follows. Neither word can therefore be a resource name
        // without quotes.
        Token t = m_lex.peek();
        if (is_word(t, "LANGUAGE")) {
            m_lex.next();
            // Holds for the statements that follow; a LANGUAGE inside a resource's header changes
            // that resource alone.
            m_language = language_value();
            return;
        }
        if (is_word(t, "STRINGTABLE")) {
            m_lex.next();
            stringtable();
            return;
        }
        Location where = t.where;
        Id name = name_or_number();
        Token kind = m_lex.peek();
        std::string keyword = kind.kind == Token::Ident ? upper(kind.text) : std::string();
        if (keyword == "DIALOG" || keyword == "DIALOGEX") {
            m_lex.next();
            dialog(name, keyword == "DIALOGEX", where);
        } else if (keyword == "BITMAP") {
            m_lex.next();
            bitmap(name, where);
        } else if (keyword == "ICON") {
            m_lex.next();
            icon(name, where);
        } else if (keyword == "ACCELERATORS") {
            m_lex.next();
            accelerators(name, where);
        } else if (keyword == "RCDATA") {
            m_lex.next();
            data(Id::number(RT_RCDATA_), name, where);
        } else if (keyword == "VERSIONINFO") {
            m_lex.next();
            versioninfo(name, where);
        } else if (kind.kind == Token::End) {
            fail(kind.where, "a resource type must follow the name");
        } else if (keyword == "MENU" || keyword == "MENUEX" || keyword == "CURSOR" || keyword == "FONT"
                   || keyword == "MESSAGETABLE" || keyword == "HTML") {
            // These types have layouts of their own that no builder here makes. Without this test
            // the next branch would take the word as the name of a custom type and write raw data.
            fail(kind.where, "the resource type " + keyword + " is not supported");
        } else if (kind.kind == Token::Number || kind.kind == Token::String || kind.kind == Token::Ident
                   || is_punct(kind, "(")) {
            // A type of the script's own, by name or by number, with its contents laid out as raw
            // data. The number of a predefined type comes here too: 10 in place of RCDATA gives
            // the same resource.
            Id type = name_or_number();
            if (type.is_ordinal && type.ordinal == 0)
                fail(kind.where, "resource type 0 is reserved");
            data(type, name, where);
        } else {
            fail(kind.where, "expected a resource type but found " + describe(kind));
        }
    }

    uint16_t language_value()
    {
        uint32_t primary_id = number();
        expect_comma();
        uint32_t sub = number();
        // Sublanguage in the upper 6 bits, primary language in the lower 10: LANG_JAPANESE (0x11)
        // with SUBLANG_DEFAULT (1) gives 0x0411.
        return uint16_t((sub << 10) | (primary_id & 0x3FF));
    }

    // Optional statements between the header and BEGIN that every resource
    // may carry; memory flags are accepted and ignored.
    void common_options(Resource& r)
    {
        while (true) {
            const Token& t = m_lex.peek();
            if (is_word(t, "LANGUAGE")) {
                m_lex.next();
                r.language = language_value();
            } else if (is_word(t, "CHARACTERISTICS")) {
                m_lex.next();
                r.characteristics = number();
            } else if (is_word(t, "VERSION")) {
                m_lex.next();
                r.version = number();
            } else if (is_word(t, "PRELOAD") || is_word(t, "LOADONCALL") || is_word(t, "MOVEABLE")
                       || is_word(t, "FIXED") || is_word(t, "PURE") || is_word(t, "IMPURE")
                       || is_word(t, "DISCARDABLE")) {
                m_lex.next();
            } else {
                return;
            }
        }
    }

    Resource make(Id type, Id name)
    {
        Resource r;
        r.type = type;
        r.name = name;
        r.language = m_language;
        return r;
    }

    void add(Resource r, const Location& where)
    {
        // Type, name and language together identify a resource, so the same dialog may appear once
        // for each language.
        for (const Resource& other : m_resources)
            if (other.type == r.type && other.name == r.name && other.language == r.language)
                fail(where, "duplicate resource");
        m_resources.push_back(std::move(r));
    }

    void stringtable()
    {
        // Not stored as a resource: it only carries the language that the header's options may set
        // for this table.
        Resource options = make(Id::number(RT_STRING_), Id::number(0));
        common_options(options);
        expect_begin();
        while (!is_end(m_lex.peek())) {
            const Token& t = m_lex.peek();
            if (t.kind == Token::End)
                fail(t.where, "STRINGTABLE without END");
            Location where = t.where;
            uint32_t id = number();
            if (id > 0xFFFF)
                fail(where, "string id " + std::to_string(id) + " is out of range");
            skip_comma();
            Token text = expect_string();
            std::u16string value = wide_text(text);
            // Adjacent strings join.
            while (m_lex.peek().kind == Token::String)
                value += wide_text(m_lex.next());
            if (value.size() > 0xFFFF)
                fail(where, "the string is too long");
            // Strings are kept in blocks of 16, numbered from 1: id 100 goes to block 100 / 16 + 1
            // = 7. Tables of the same language share their blocks, so an id repeated in a later
            // table is found too.
            auto& block = m_strings[{ options.language, uint16_t(id / 16 + 1) }];
            if (block.count(uint16_t(id)))
                fail(where, "string " + std::to_string(id) + " is defined twice");
            block[uint16_t(id)] = value;
        }
        m_lex.next();
    }

    void add_string_block(uint16_t language, uint16_t block, const std::map<uint16_t, std::u16string>& strings)
    {
        Resource r = make(Id::number(RT_STRING_), Id::number(block));
        r.language = language;
        Bytes out;
        // The reverse of the numbering in stringtable: block 7 starts at id 96, so id 100 is its
        // entry 4.
        uint32_t first = uint32_t(block - 1) * 16;
        for (uint32_t i = 0; i < 16; ++i) {
            auto it = strings.find(uint16_t(first + i));
            std::u16string s = it == strings.end() ? std::u16string() : it->second;
            // A block holds 16 counted strings with no terminators. A missing id writes a zero
            // count, which keeps the entries after it in their places, because a reader finds a
            // string by counting.
            out.u16(uint32_t(s.size()));
            for (char16_t c : s)
                out.u16(c);
        }
        r.data = out.data();
        m_resources.push_back(std::move(r));
    }

    // ---- dialogs ----
    struct Control {
        uint32_t help_id = 0, ex_style = 0, style = 0;
        int16_t x = 0, y = 0, cx = 0, cy = 0;
        uint32_t id = 0;
        Id window_class;
        Id text;
        // Set for the kinds whose statement has no text field; an empty text is written for them.
        bool text_absent = false;
    };

    // The six standard classes become ordinals, whatever their case; another name stays as
    // written. Class names thus keep their case, unlike resource names.
    static Id class_by_name(const std::string& name)
    {
        std::string u = upper(name);
        static const std::pair<const char*, uint16_t> known[] = {
            { "BUTTON", VL_CLASS_BUTTON }, { "EDIT", VL_CLASS_EDIT }, { "STATIC", VL_CLASS_STATIC },
            { "LISTBOX", VL_CLASS_LISTBOX }, { "SCROLLBAR", VL_CLASS_SCROLLBAR }, { "COMBOBOX", VL_CLASS_COMBOBOX },
        };
        for (auto& [n, ordinal] : known)
            if (u == n)
                return Id::number(ordinal);
        Id id;
        id.is_ordinal = false;
        id.text = to_u16(name);
        return id;
    }

    // A control's text: a string, or a number (a resource ordinal).
    Id control_text()
    {
        const Token& t = m_lex.peek();
        if (t.kind == Token::String) {
            Id id;
            id.is_ordinal = false;
            id.text = wide_text(m_lex.next());
            return id;
        }
        // A bare word, such as the name of an icon resource, is text as it stands, but a built-in
        // name is read as its number.
        if (t.kind == Token::Ident && !m_builtins.count(t.text)) {
            Id id;
            id.is_ordinal = false;
            id.text = to_u16(m_lex.next().text);
            return id;
        }
        return Id::number(word());
    }

    // Parses the whole dialog before it writes a byte, since the header holds the number of
    // controls and the final style. A DIALOGEX differs in the order of its fields, in the width of
    // the control id and in its extra help ids and font details.
    void dialog(Id name, bool extended, const Location& where)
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
        // Only the extended form has room for a help id, so a comma after a plain DIALOG's four
        // numbers is not taken.
        if (extended && skip_comma())
            help_id = number();
        // Stands only when there is no STYLE statement; STYLE starts from 0 and replaces it.
        uint32_t dialog_style = WS_POPUP | WS_BORDER | WS_SYSMENU;
        uint32_t ex_style = 0;
        bool has_caption = false, has_font = false;
        std::u16string caption, face;
        uint16_t point_size = 0, weight = 0;
        uint8_t italic = 0, charset = 1;
        Id menu = Id::number(0), window_class = Id::number(0);
        bool menu_set = false, class_set = false;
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
        // Done after the loop, because a STYLE that follows CAPTION or FONT would overwrite these
        // bits.
        if (has_caption)
            dialog_style |= WS_CAPTION;
        // The reader of a template looks for the font fields only when this bit is set, so the bit
        // and the fields must go together. With the bit and no font, it would take the bytes of
        // the first control for a font.
        if (has_font)
            dialog_style |= DS_SETFONT;
        else if (dialog_style & DS_SETFONT)
            fail(where, "DS_SETFONT needs a FONT statement");
        expect_begin();
        std::vector<Control> controls;
        while (!is_end(m_lex.peek())) {
            if (m_lex.peek().kind == Token::End)
                fail(m_lex.where(), "DIALOG without END");
            controls.push_back(control(extended));
        }
        m_lex.next();
        if (controls.size() > 0xFFFF)
            fail(where, "too many controls");

        Bytes out;
        if (extended) {
            // The words 1 and 0xFFFF mark the extended template. In it the help id and the
            // extended style come before the style; the plain header has the style first.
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
        out.u16(uint16_t(x));
        out.u16(uint16_t(y));
        out.u16(uint16_t(cx));
        out.u16(uint16_t(cy));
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
            // Each control starts on a 4-byte boundary, counted from the start of the template;
            // the texts before it can end on any even offset.
            out.align4();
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
            if (extended)
                out.u32(c.id);
            else
                out.u16(c.id);
            write_field(out, c.window_class, false);
            if (c.text_absent)
                out.u16(0);
            else
                write_field(out, c.text, false);
            out.u16(0); // no creation data
        }
        r.data = out.data();
        add(std::move(r), where);
    }

    // Menu and class fields: ordinal 0 writes the single word 0 ("none").
    static void write_field(Bytes& out, const Id& id, bool zero_is_none)
    {
        if (id.is_ordinal) {
            if (zero_is_none && id.ordinal == 0) {
                out.u16(0);
                return;
            }
            // 0xFFFF says that an ordinal follows instead of text, so a button's class is two
            // words, 0xFFFF and the ordinal.
            out.u16(0xFFFF);
            out.u16(id.ordinal);
        } else {
            out.text(id.text);
        }
    }

    // Reads one control. CONTROL names its class and style in full and has the position after
    // them; ICON may leave out its size; the other keywords take their class and default style
    // from the table.
    Control control(bool extended)
    {
        Token t = m_lex.next();
        std::string keyword = t.kind == Token::Ident ? upper(t.text) : std::string();
        struct Kind {
            const char* name;
            uint16_t window_class;
            uint32_t style;
            bool has_text;
        };
        // The styles are defaults that the script's own style is joined to, so NOT WS_TABSTOP
        // after a PUSHBUTTON clears that bit. The last field says whether a text comes before the
        // id.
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
        if (keyword == "CONTROL") {
            c.text = control_text();
            expect_comma();
            c.id = number();
            expect_comma();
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
            c.id = number();
            expect_comma();
            c.x = coordinate();
            expect_comma();
            c.y = coordinate();
            c.window_class = Id::number(VL_CLASS_STATIC);
            c.style = base | SS_ICON;
            // The optional fields build on each other: a style can be given only after both sizes,
            // and an extended style only after the style. Without them the size is 0 by 0.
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
            c.id = number();
            expect_comma();
            position(c);
            c.window_class = Id::number(k.window_class);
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

    void position(Control& c)
    {
        c.x = coordinate();
        expect_comma();
        c.y = coordinate();
        expect_comma();
        c.cx = coordinate();
        expect_comma();
        c.cy = coordinate();
    }

    // ---- bitmaps and icons ----
    void bitmap(Id name, const Location& where)
    {
        Resource r = make(Id::number(RT_BITMAP_), name);
        common_options(r);
        Token file = expect_string();
        std::vector<uint8_t> bytes = read_binary(m_lex.find_file(narrow_text(file), file.where), file.where);
        // A .bmp file starts with a 14-byte file header, which the resource leaves out; 12 bytes
        // is the smallest information header that can follow. Everything after the file header is
        // kept as it is.
        if (bytes.size() < 14 + 12 || bytes[0] != 'B' || bytes[1] != 'M')
            fail(file.where, "\"" + narrow_text(file) + "\" is not a bitmap file");
        r.data.assign(bytes.begin() + 14, bytes.end());
        add(std::move(r), where);
    }

    // Splits an .ico file into one resource for each image and a group that lists them. A file
    // entry has 16 bytes and ends with the image's offset; a group entry has 14 and ends with the
    // number of the image's resource.
    void icon(Id name, const Location& where)
    {
        Resource group = make(Id::number(RT_GROUP_ICON_), name);
        common_options(group);
        Token file = expect_string();
        std::string path = m_lex.find_file(narrow_text(file), file.where);
        std::vector<uint8_t> bytes = read_binary(path, file.where);
        auto u16 = [&](size_t at) { return uint32_t(vl::le16(bytes.data() + at)); };
        auto u32 = [&](size_t at) { return vl::le32(bytes.data() + at); };
        if (bytes.size() < 6 || u16(0) != 0 || u16(2) != 1 || u16(4) == 0)
            fail(file.where, "\"" + narrow_text(file) + "\" is not an icon file");
        uint32_t count = u16(4);
        // The loop reads the entries without further tests, so all of them must lie in the file: 3
        // images need 6 + 48 = 54 bytes.
        if (bytes.size() < 6 + size_t(count) * 16)
            fail(file.where, "\"" + narrow_text(file) + "\" is truncated");
        Bytes dir;
        dir.u16(0);
        dir.u16(1);
        dir.u16(count);
        for (uint32_t i = 0; i < count; ++i) {
            size_t e = 6 + size_t(i) * 16;
            uint32_t size = u32(e + 8), offset = u32(e + 12);
            // The offset is tested first, so the subtraction cannot wrap: in a file of 100 bytes,
            // offset 90 leaves room for 10, and a size of 20 is refused.
            if (offset > bytes.size() || size > bytes.size() - offset)
                fail(file.where, "\"" + narrow_text(file) + "\" has an image outside the file");
            Resource image = make(Id::number(RT_ICON_), Id::number(m_next_icon));
            // A LANGUAGE option in the icon's header applies to its images too.
            image.language = group.language;
            image.data.assign(bytes.begin() + offset, bytes.begin() + offset + size);
            add(std::move(image), where);
            // Width, height, colour count and a reserved byte are the same in both layouts.
            for (int k = 0; k < 4; ++k)
                dir.u8(bytes[e + size_t(k)]);
            dir.u16(u16(e + 4));
            dir.u16(u16(e + 6));
            dir.u32(size);
            // The number the image was just stored under; the counter then moves on for the next
            // image, in this icon or a later one.
            dir.u16(m_next_icon++);
        }
        group.data = dir.data();
        add(std::move(group), where);
    }

    // ---- accelerators ----
    void accelerators(Id name, const Location& where)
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
            if (t.kind == Token::End)
                fail(t.where, "ACCELERATORS without END");
            Entry e {};
            bool from_string = false;
            Location at = t.where;
            if (t.kind == Token::String) {
                std::string key = narrow_text(m_lex.next());
                from_string = true;
                // ^C stands for a control character: 'C' (67) minus '@' (64) is 3. Small letters
                // are put in capitals first, and only @ to _ are accepted, which gives 0 to 31.
                if (key.size() == 2 && key[0] == '^') {
                    char c = key[1];
                    if (c >= 'a' && c <= 'z')
                        c = char(c - 'a' + 'A');
                    if (c < '@' || c > '_')
                        fail(at, "\"^" + std::string(1, key[1]) + "\" names no control character");
                    e.key = uint16_t(c - '@');
                } else if (key.size() == 1) {
                    // Without the cast a byte above 127 could be negative and widen to a value
                    // such as 0xFFB1.
                    e.key = (unsigned char)key[0];
                } else {
                    fail(at, "an accelerator key is one character or ^ and a letter");
                }
            } else {
                e.key = word();
            }
            expect_comma();
            e.id = word();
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
            // Virtual keys for letters have the codes of the capitals, so "a" with VIRTKEY must
            // become 0x41; 0x61 is another key. It waits until here because VIRTKEY is read after
            // the key. A key given as a number is left alone.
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
            // The table has no count; this bit marks its last entry, where a reader stops. A last
            // entry with VIRTKEY (1) and CONTROL (8) has the flags 0x89.
            if (i + 1 == entries.size())
                flags |= 0x80;
            out.u16(flags);
            out.u16(entries[i].key);
            out.u16(entries[i].id);
            out.u16(0);
        }
        r.data = out.data();
        add(std::move(r), where);
    }

    // ---- raw data ----
    void data(Id type, Id name, const Location& where)
    {
        Resource r = make(type, name);
        r.memory_flags = 0x0030;
        common_options(r);
        const Token& t = m_lex.peek();
        // A string right here, with no BEGIN before it, names a file whose bytes become the data
        // unchanged.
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
                // An L string is written as UTF-16 units, a plain one as bytes. No terminator is
                // added here, so a script that needs one has to write it.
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
                    // The same range as in word: -1 gives 0xFFFF, and 70000 needs an L to be
                    // written in 32 bits.
                    if (v.value > 0xFFFF && v.value < 0xFFFF8000u)
                        fail(at, "the value " + std::to_string(v.value) + " does not fit in 16 bits (add L)");
                    out.u16(v.value & 0xFFFF);
                }
            }
            // Commas between items are optional, and one before END is accepted.
            skip_comma();
        }
        m_lex.next();
        r.data = out.data();
        add(std::move(r), where);
    }

    // ---- version information ----
    void versioninfo(Id name, const Location& where)
    {
        Resource r = make(Id::number(RT_VERSION_), name);
        r.memory_flags = 0x0030;
        uint32_t file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0;
        uint32_t flags_mask = 0, flags = 0, os = 0, type = 0, subtype = 0;
        // Reads up to four parts, and those left out are 0: 5,1,2 gives ms 0x00050001 and ls
        // 0x00020000.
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
        // The fixed part is 13 values of 32 bits, 52 bytes in all; the two zeros at its end are
        // the file date.
        for (uint32_t v : { uint32_t(VS_FFI_SIGNATURE), uint32_t(VS_FFI_STRUCVERSION), file_ms, file_ls, product_ms,
                            product_ls, flags_mask, flags, os, type, subtype, 0u, 0u })
            fixed.u32(v);
        Bytes out;
        // This node is the root: the fixed part is its value, and the script's blocks are written
        // inside it, so its length covers them all.
        size_t start = begin_node(out, u"VS_VERSION_INFO", uint16_t(fixed.size()), 0);
        out.raw(fixed.data());
        version_children(out);
        end_node(out, start);
        r.data = out.data();
        add(std::move(r), where);
    }

    // Writes a node's head: its length, 0 until end_node fills it in, the length of its value, its
    // type (1 for text, 0 for binary) and its key. The padding before the node is not part of it;
    // the padding after the key puts the value on a 4-byte boundary.
    size_t begin_node(Bytes& out, const std::u16string& key, uint16_t value_length, uint16_t type)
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

    // Has to follow the value and all inner nodes, with the start that begin_node returned. The
    // padding before a following node is added by that node, so it counts in the parent's length
    // but not in this one.
    void end_node(Bytes& out, size_t start)
    {
        size_t length = out.size() - start;
        if (length > 0xFFFF)
            fail(m_lex.where(), "the version block is too large");
        out.put16(start, uint32_t(length));
    }

    // Reads from BEGIN to END and calls itself for each BLOCK, so blocks may nest. Nodes go to out
    // in the order of the script.
    void version_children(Bytes& out)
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
                // Collected apart, because the node's head needs the length and type before the
                // value.
                Bytes value;
                bool text = false;
                uint32_t count = 0;
                while (skip_comma()) {
                    const Token& v = m_lex.peek();
                    if (v.kind == Token::String) {
                        // Text and numbers have different types in the head, so one VALUE cannot
                        // hold both. Several strings run together, with a single terminator after
                        // the last.
                        if (count && !text)
                            fail(v.where, "a VALUE mixes numbers and text");
                        text = true;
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
                // Text counts in 16-bit units with the terminator, numbers in bytes: "abc" takes 8
                // bytes and has length 4, and two plain numbers take 4 bytes and also have length
                // 4.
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

    Lexer m_lex;
    std::map<std::string, uint32_t> m_builtins;
    std::vector<Resource> m_resources;
    std::map<std::pair<uint16_t, uint16_t>, std::map<uint16_t, std::u16string>> m_strings;
    uint16_t m_language = 0x0409;
    // Shared by all ICON statements, so that the images of different icons do not get the same
    // number.
    uint16_t m_next_icon = 1;
};

} // namespace

std::vector<uint8_t> compile(const std::string& path, const Options& options)
{
    Compiler compiler(path, options);
    return compiler.run();
}

} // namespace vlrc
