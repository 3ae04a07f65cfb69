// The resource compiler's driver: statements, expressions, names, and the
// string tables; the builders of the other resources are in
// DialogCompiler.cpp and ResourceCompilers.cpp.
#include <fstream>
#include <sstream>

#include "ScriptCompiler.h"
#include "vl/winstyles.h"

namespace vlrc::script {

// The names of vl/winstyles.h a script may use.
// clang-format off
struct Named {
    const char* name;
    uint32_t value;
};

#define N(x) { #x, uint32_t(x) }
static const Named k_builtins[] = {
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
// clang-format on

std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

std::u16string to_u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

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

Compiler::Compiler(const std::string& path, const Options& options)
    : m_lex(options.include_dirs)
{
    for (auto& [name, value] : options.defines)
        m_lex.define(name, value);
    m_lex.open(path);
    m_names = options.names;
    for (const Named& n : k_builtins)
        m_builtins[n.name] = n.value;
}

std::vector<uint8_t> Compiler::run()
{
    while (m_lex.peek().kind != Token::End)
        statement();
    for (auto& [key, strings] : m_strings)
        add_string_block(key.first, key.second, strings);
    return write_res(m_resources);
}

void Compiler::expect_comma()
{
    const Token& t = m_lex.peek();
    if (!is_punct(t, ","))
        fail(t.where, "expected ',' but found " + describe(t));
    m_lex.next();
}

bool Compiler::skip_comma()
{
    if (is_punct(m_lex.peek(), ",")) {
        m_lex.next();
        return true;
    }
    return false;
}

void Compiler::expect_begin()
{
    const Token& t = m_lex.peek();
    if (!is_begin(t))
        fail(t.where, "expected BEGIN but found " + describe(t));
    m_lex.next();
}

std::string Compiler::describe(const Token& t) const
{
    switch (t.kind) {
    case Token::End:
        return "the end of the file";
    case Token::String:
        return "a string";
    case Token::Number:
        return "'" + t.text + "'";
    default:
        return "'" + t.text + "'";
    }
}

Token Compiler::expect_string()
{
    const Token& t = m_lex.peek();
    if (t.kind != Token::String)
        fail(t.where, "expected a string but found " + describe(t));
    return m_lex.next();
}

bool Compiler::starts_value(const Token& t) const
{
    if (t.kind == Token::Number || is_punct(t, "(") || is_punct(t, "-") || is_punct(t, "~"))
        return true;
    return t.kind == Token::Ident && (m_builtins.count(t.text) || upper(t.text) == "NOT");
}

Value Compiler::primary()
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

Value Compiler::expression()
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
        case '|':
            v.value |= r.value;
            break;
        case '+':
            v.value += r.value;
            break;
        case '-':
            v.value -= r.value;
            break;
        case '&':
            v.value &= r.value;
            break;
        case '*':
            v.value *= r.value;
            break;
        case '/':
            if (r.value == 0)
                fail(t.where, "division by zero");
            v.value /= r.value;
            break;
        }
        v.is_long = v.is_long || r.is_long;
    }
}

int16_t Compiler::coordinate()
{
    Location where = m_lex.where();
    int32_t v = int32_t(number());
    if (v < -32768 || v > 32767)
        fail(where, "the coordinate " + std::to_string(v) + " does not fit in 16 bits");
    return int16_t(v);
}

uint16_t Compiler::word()
{
    Location where = m_lex.where();
    uint32_t v = number();
    if (v > 0xFFFF && v < 0xFFFF8000u)
        fail(where, "the value " + std::to_string(v) + " does not fit in 16 bits");
    return uint16_t(v);
}

uint32_t Compiler::style(uint32_t defaults)
{
    uint32_t value = defaults;
    bool first = true;
    while (true) {
        bool negate = false;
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

Id Compiler::name_or_number()
{
    const Token& t = m_lex.peek();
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
    note_name();
    return Id::number(word());
}

void Compiler::note_name()
{
    const Token& t = m_lex.peek();
    if (!m_names || t.kind != Token::Number || t.macro.empty())
        return;
    // Only a name standing alone names the id: "IDS_X + 1" does not.
    const Token& after = m_lex.peek(1);
    if (after.kind == Token::Punct && std::string("|+-&*/").find(after.text) != std::string::npos)
        return;
    (*m_names)[t.macro] = t.value;
}

void Compiler::statement()
{
    Token t = m_lex.peek();
    if (is_word(t, "LANGUAGE")) {
        m_lex.next();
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
        fail(kind.where, "the resource type " + keyword + " is not supported");
    } else if (kind.kind == Token::Number || kind.kind == Token::String || kind.kind == Token::Ident
        || is_punct(kind, "(")) {
        Id type = name_or_number();
        if (type.is_ordinal && type.ordinal == 0)
            fail(kind.where, "resource type 0 is reserved");
        data(type, name, where);
    } else {
        fail(kind.where, "expected a resource type but found " + describe(kind));
    }
}

uint16_t Compiler::language_value()
{
    uint32_t primary_id = number();
    expect_comma();
    uint32_t sub = number();
    return uint16_t((sub << 10) | (primary_id & 0x3FF));
}

void Compiler::common_options(Resource& r)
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
        } else if (is_word(t, "PRELOAD") || is_word(t, "LOADONCALL") || is_word(t, "MOVEABLE") || is_word(t, "FIXED")
            || is_word(t, "PURE") || is_word(t, "IMPURE") || is_word(t, "DISCARDABLE")) {
            m_lex.next();
        } else {
            return;
        }
    }
}

Resource Compiler::make(Id type, Id name)
{
    Resource r;
    r.type = type;
    r.name = name;
    r.language = m_language;
    return r;
}

void Compiler::add(Resource r, const Location& where)
{
    for (const Resource& other : m_resources)
        if (other.type == r.type && other.name == r.name && other.language == r.language)
            fail(where, "duplicate resource");
    m_resources.push_back(std::move(r));
}

void Compiler::stringtable()
{
    Resource options = make(Id::number(RT_STRING_), Id::number(0));
    common_options(options);
    expect_begin();
    while (!is_end(m_lex.peek())) {
        const Token& t = m_lex.peek();
        if (t.kind == Token::End)
            fail(t.where, "STRINGTABLE without END");
        Location where = t.where;
        note_name();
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
        auto& block = m_strings[{ options.language, uint16_t(id / 16 + 1) }];
        if (block.count(uint16_t(id)))
            fail(where, "string " + std::to_string(id) + " is defined twice");
        block[uint16_t(id)] = value;
    }
    m_lex.next();
}

void Compiler::add_string_block(uint16_t language, uint16_t block, const std::map<uint16_t, std::u16string>& strings)
{
    Resource r = make(Id::number(RT_STRING_), Id::number(block));
    r.language = language;
    Bytes out;
    uint32_t first = uint32_t(block - 1) * 16;
    for (uint32_t i = 0; i < 16; ++i) {
        auto it = strings.find(uint16_t(first + i));
        std::u16string s = it == strings.end() ? std::u16string() : it->second;
        out.u16(uint32_t(s.size()));
        for (char16_t c : s)
            out.u16(c);
    }
    r.data = out.data();
    m_resources.push_back(std::move(r));
}

} // namespace vlrc::script

namespace vlrc {

std::string names_header(
    const std::map<std::string, uint32_t>& names, const std::string& script, const std::string& name_space)
{
    std::string out = "// Generated by vlrc from " + script + ": the names of its ids.\n#pragma once\n\nnamespace "
        + name_space + " {\n\n";
    for (const auto& [name, value] : names)
        out += "constexpr unsigned " + name + " = " + std::to_string(value) + ";\n";
    return out + "\n} // namespace " + name_space + "\n";
}

std::vector<uint8_t> compile(const std::string& path, const Options& options)
{
    script::Compiler compiler(path, options);
    return compiler.run();
}

} // namespace vlrc
