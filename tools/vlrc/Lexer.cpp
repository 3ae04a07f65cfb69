// Preprocessor and tokenizer of resource scripts.
#include "Lexer.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "vl/core.h"

namespace vlrc {

// Turns a resource script into one flat list of tokens, read with peek() and next(). open() goes
// through the main file line by line: a line that starts with # goes to the preprocessor, which
// keeps macros and conditions and reads included files on the spot, and other active text is split
// into tokens whose macros are expanded as they are appended. open() must run before peek() or
// next(), which rely on the end token it adds. String bodies stay undecoded until narrow_text() or
// wide_text() is called. Faults are thrown as Error, with the text starting "file:line:".
void fail(const Location& where, const std::string& message)
{
    throw Error(where.file + ":" + std::to_string(where.line) + ": " + message);
}

namespace {

bool is_ident_start(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_ident_char(char c)
{
    return is_ident_start(c) || (c >= '0' && c <= '9');
}

// Only regular files count, so a folder of the same name does not end a search.
bool file_exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// For a file in the root folder this gives an empty string, which still works because callers
// append "/" and the name.
std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Only text is lowered, so suffix must be given in lower case.
bool ends_with_no_case(const std::string& text, const std::string& suffix)
{
    if (text.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char a = text[text.size() - suffix.size() + i];
        if (a >= 'A' && a <= 'Z')
            a = char(a - 'A' + 'a');
        if (a != suffix[i])
            return false;
    }
    return true;
}

// Headers of the Windows SDK that scripts customarily include: their names
// are built into the compiler, so these includes are no-ops.
bool is_system_header(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    static const char* known[] = { "windows.h", "winres.h", "afxres.h", "winuser.h", "winver.h", "commctrl.h",
                                   "richedit.h", "dlgs.h", "winresrc.h", "ntverp.h" };
    for (const char* k : known)
        if (name == k)
            return true;
    return false;
}

// UTF-8 to UTF-16; false on a malformed sequence.
bool append_utf8(const std::string& text, size_t& i, std::u16string& out)
{
    // On success i moves past the sequence. On failure it stays put, so a caller that loops on i
    // has to stop there or it would never end.
    unsigned char c = (unsigned char)text[i];
    uint32_t cp;
    int extra;
    if (c < 0x80) {
        cp = c;
        extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        extra = 3;
    } else {
        return false;
    }
    // i + extra is the index of the last byte of the sequence, so it must lie below the size.
    if (extra > 0 && i + size_t(extra) >= text.size())
        return false;
    for (int k = 1; k <= extra; ++k) {
        unsigned char d = (unsigned char)text[i + k];
        if ((d & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (d & 0x3F);
    }
    i += size_t(extra) + 1;
    // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper bits
    // 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(char16_t(0xD800 + (cp >> 10)));
        out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(char16_t(cp));
    }
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Walks a string body, calling literal(text) for plain UTF-8 runs and
// unit(value) for escapes.
template <typename Literal, typename Unit>
void walk_string(const Token& token, int max_hex, Literal literal, Unit unit)
{
    // The body is as lex_line() stored it, with doubled quotes and backslashes still in place.
    // Plain text gathers in run, which is handed over before each escape so that the callbacks see
    // the pieces in script order.
    const std::string& s = token.text;
    std::string run;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
            run += '"';
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 >= s.size()) {
            run += c;
            continue;
        }
        char e = s[++i];
        uint32_t value;
        switch (e) {
        case 'n': value = '\n'; break;
        case 't': value = '\t'; break;
        case 'r': value = '\r'; break;
        case 'a': value = '\a'; break;
        case 'b': value = '\b'; break;
        // Takes a single digit, unlike C's octal escapes: \012 is a zero followed by the text
        // "12".
        case '0': value = 0; break;
        case '\\': value = '\\'; break;
        case '"': value = '"'; break;
        case '\'': value = '\''; break;
        case 'x':
        case 'X': {
            value = 0;
            int digits = 0;
            // max_hex decides where the number ends: \x41B is 'A' and then "B" in a narrow string,
            // but the single unit 0x041B in a wide one.
            while (digits < max_hex && i + 1 < s.size() && hex_digit(s[i + 1]) >= 0) {
                value = value * 16 + uint32_t(hex_digit(s[++i]));
                ++digits;
            }
            if (digits == 0)
                fail(token.where, "\\x needs hexadecimal digits");
            break;
        }
        default:
            fail(token.where, std::string("unknown escape \\") + e);
        }
        if (!run.empty()) {
            literal(run);
            run.clear();
        }
        unit(value);
    }
    if (!run.empty())
        literal(run);
}

} // namespace

// Gives the string as bytes of code page 932. Text is converted run by run and each escape adds
// one byte, so \x83\x41 puts in two bytes that wide_text() later decodes together as one
// character.
std::string narrow_text(const Token& token)
{
    std::string out;
    walk_string(
        token, 2,
        [&](const std::string& run) {
            // Decoded only to find malformed input, which is then reported at the string's place;
            // the converted units are dropped.
            std::u16string check;
            for (size_t i = 0; i < run.size();)
                if (!append_utf8(run, i, check))
                    fail(token.where, "the string is not valid UTF-8");
            out += vl::utf8_to_cp932(run);
        },
        [&](uint32_t value) { out += char(value & 0xFF); });
    return out;
}

std::u16string wide_text(const Token& token)
{
    std::u16string out;
    // In an L string an escape is a whole UTF-16 unit and text needs no code page, so characters
    // outside 932 survive.
    if (token.is_long) {
        walk_string(
            token, 4,
            [&](const std::string& run) {
                for (size_t i = 0; i < run.size();)
                    if (!append_utf8(run, i, out))
                        fail(token.where, "the string is not valid UTF-8");
            },
            [&](uint32_t value) { out.push_back(char16_t(value)); });
        return out;
    }
    // A narrow string's escapes are bytes of the ANSI code page.
    return vl::cp932_to_utf16(narrow_text(token));
}

Lexer::Lexer(std::vector<std::string> include_dirs) : m_include_dirs(std::move(include_dirs)) { }

// Affects only text read afterwards, so it belongs before open(). An empty value gives a macro
// that counts as defined and expands to nothing; a repeated name replaces the earlier macro.
void Lexer::define(const std::string& name, const std::string& value)
{
    std::vector<Token> body;
    size_t pos = 0;
    bool in_comment = false;
    lex_line(value, pos, Location { "<command line>", 0 }, body, in_comment);
    m_macros[name] = Macro { body };
}

void Lexer::open(const std::string& path)
{
    m_main_folder = folder_of(path);
    read_file(path, Location { path, 0 });
    Token end;
    end.kind = Token::End;
    end.where = m_tokens.empty() ? Location { path, 1 } : m_tokens.back().where;
    m_tokens.push_back(end);
}

// Tries the given folder first and then the include folders in order; the first hit wins. An
// absolute path is tried as it stands. An empty result means not found, and the caller decides
// whether that is a fault.
std::string Lexer::search(const std::string& name, const std::string& folder) const
{
    if (!name.empty() && name[0] == '/')
        return file_exists(name) ? name : std::string();
    std::string here = folder + "/" + name;
    if (file_exists(here))
        return here;
    for (const std::string& dir : m_include_dirs) {
        std::string candidate = dir + "/" + name;
        if (file_exists(candidate))
            return candidate;
    }
    return std::string();
}

// Starts from the main script's folder even if the name was written in an included file, whereas
// #include starts from the folder of the file it stands in. The folder is set by open().
std::string Lexer::find_file(const std::string& name, const Location& where) const
{
    std::string normal = name;
    for (char& c : normal)
        if (c == '\\')
            c = '/';
    std::string found = search(normal, m_main_folder);
    if (found.empty())
        fail(where, "cannot find the file \"" + name + "\"");
    return found;
}

// Appends the file's tokens to m_tokens and calls itself through directive() for each include. The
// place in from is blamed if the file cannot be read, since the fault lies with the line that
// asked for it.
void Lexer::read_file(const std::string& path, const Location& from)
{
    // Stops a file that includes itself without a guard before the recursion uses up the stack.
    if (++m_depth > 32)
        fail(from, "includes nest too deeply");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(from, "cannot open \"" + path + "\"");
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string content = buffer.str();
    // The lexer has no token for the bytes of a byte order mark.
    if (content.size() >= 3 && content.compare(0, 3, "\xEF\xBB\xBF") == 0)
        content.erase(0, 3);
    // A header (.h, .c) contributes only its directives, as for the
    // Windows resource compiler.
    bool header_only = ends_with_no_case(path, ".h") || ends_with_no_case(path, ".hpp") || ends_with_no_case(path, ".c");
    std::string folder = folder_of(path);

    // The last entry of active tells whether the current text counts, and that of taken whether a
    // branch of the innermost #if was already chosen. The first entry stands for the file and is
    // not popped, so back() is always valid. Both are local, so a condition must be closed in the
    // file that opened it.
    std::vector<bool> active { true };
    std::vector<bool> taken { true };
    bool in_comment = false;
    int line_number = 0;
    size_t start = 0;
    while (start <= content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        ++line_number;
        // Tokens of a joined line carry the number of its first physical line, while line_number
        // goes on counting the others.
        int first_line = line_number;
        // Backslash-newline joins lines.
        while (!line.empty() && (line.back() == '\\' || (line.back() == '\r' && line.size() >= 2 && line[line.size() - 2] == '\\'))
               && end < content.size()) {
            if (line.back() == '\r')
                line.pop_back();
            line.pop_back();
            size_t next_end = content.find('\n', end + 1);
            if (next_end == std::string::npos)
                next_end = content.size();
            line += content.substr(end + 1, next_end - end - 1);
            end = next_end;
            ++line_number;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Location where { path, first_line };
        size_t first = line.find_first_not_of(" \t");
        // Directives are read in false branches and headers as well, because nested conditions
        // must be paired with their #endif. Inside a block comment a # is ordinary text.
        if (!in_comment && first != std::string::npos && line[first] == '#') {
            directive(line.substr(first + 1), where, active, taken, folder);
        } else if (active.back() && !header_only) {
            size_t pos = 0;
            std::vector<Token> raw;
            lex_line(line, pos, where, raw, in_comment);
            // Expansion uses the macros defined at this point; a later #define or #undef does not
            // change tokens already appended.
            for (const Token& t : raw)
                expand(t, m_tokens, 0);
        } else {
            // Skipped text (a false branch, a header's code) only moves the
            // comment state.
            track_comments(line, in_comment);
        }
        if (end >= content.size())
            break;
        start = end + 1;
    }
    // m_if_lines is shared by the nested files, but each one removes what it added, so its last
    // entry is this file's innermost open #if.
    if (active.size() != 1)
        fail(Location { path, m_if_lines.back() }, "#if without #endif");
    --m_depth;
}

// Handles one line without its leading #. Conditions change the last entries of active and taken,
// and are followed in skipped text too; the other directives have an effect only where the text is
// active.
void Lexer::directive(const std::string& line, const Location& where, std::vector<bool>& active,
                      std::vector<bool>& taken, const std::string& folder)
{
    size_t pos = line.find_first_not_of(" \t");
    if (pos == std::string::npos)
        return;
    size_t end = pos;
    while (end < line.size() && is_ident_char(line[end]))
        ++end;
    std::string name = line.substr(pos, end - pos);
    std::string rest = end < line.size() ? line.substr(end) : std::string();
    // Comments at the end of a directive line.
    if (size_t c = rest.find("//"); c != std::string::npos)
        rest.erase(c);
    if (size_t c = rest.find("/*"); c != std::string::npos) {
        size_t e = rest.find("*/", c);
        rest.erase(c, e == std::string::npos ? std::string::npos : e + 2 - c);
    }
    auto trim = [](std::string s) {
        size_t a = s.find_first_not_of(" \t");
        size_t b = s.find_last_not_of(" \t");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    rest = trim(rest);
    bool on = active.back();

    if (name == "ifdef" || name == "ifndef") {
        bool defined = m_macros.count(rest) > 0;
        bool value = name == "ifdef" ? defined : !defined;
        // Pushed even when the surrounding text is skipped, so that the matching #endif has an
        // entry to remove.
        active.push_back(on && value);
        taken.push_back(value);
        m_if_lines.push_back(where.line);
        return;
    }
    if (name == "if") {
        // A condition in skipped text is not evaluated, so it cannot fail there.
        bool value = on && eval_condition(rest, where) != 0;
        active.push_back(on && value);
        taken.push_back(value);
        m_if_lines.push_back(where.line);
        return;
    }
    if (name == "elif") {
        if (active.size() < 2)
            fail(where, "#elif without #if");
        bool outer = active[active.size() - 2];
        // Evaluated only if no earlier branch was chosen and the surrounding text is active. After
        // #if 1, the condition of an #elif is never looked at.
        bool value = !taken.back() && outer && eval_condition(rest, where) != 0;
        active.back() = outer && value;
        if (value)
            taken.back() = true;
        return;
    }
    if (name == "else") {
        if (active.size() < 2)
            fail(where, "#else without #if");
        bool outer = active[active.size() - 2];
        active.back() = outer && !taken.back();
        // Marks the #if as used up, so a further #elif or #else under it stays off.
        taken.back() = true;
        return;
    }
    if (name == "endif") {
        if (active.size() < 2)
            fail(where, "#endif without #if");
        active.pop_back();
        taken.pop_back();
        m_if_lines.pop_back();
        return;
    }
    // From here on a false branch ignores the line, so an #error or an unknown directive in it
    // does no harm.
    if (!on)
        return;
    if (name == "define") {
        size_t n = 0;
        while (n < rest.size() && is_ident_char(rest[n]))
            ++n;
        if (n == 0 || !is_ident_start(rest[0]))
            fail(where, "#define needs a name");
        std::string macro = rest.substr(0, n);
        // Only a parenthesis right after the name makes a macro function-like: "#define NEXT (BASE
        // + 1)" is a plain macro with a body of five tokens.
        if (n < rest.size() && rest[n] == '(')
            return; // function-like macros play no part in resources
        std::vector<Token> body;
        size_t p = n;
        bool in_comment = false;
        // The body is stored unexpanded and its names are looked up at each use, so it may mention
        // macros that are defined later.
        lex_line(rest, p, where, body, in_comment);
        m_macros[macro] = Macro { body };
        return;
    }
    if (name == "undef") {
        m_macros.erase(rest);
        return;
    }
    if (name == "include") {
        if (rest.size() < 2 || !((rest.front() == '"' && rest.back() == '"') || (rest.front() == '<' && rest.back() == '>')))
            fail(where, "#include needs a \"file\" or <file>");
        std::string file = rest.substr(1, rest.size() - 2);
        for (char& c : file)
            if (c == '\\')
                c = '/';
        // Quotes and angle brackets are searched alike, starting from the folder of the including
        // file.
        std::string found = search(file, folder);
        if (found.empty()) {
            // Asked only after the search has failed, so a real file named windows.h in reach is
            // read in preference to the built-in names.
            if (is_system_header(file))
                return;
            fail(where, "cannot find the include file \"" + file + "\"");
        }
        // Reading at once puts the included tokens before those of the next line, and its macros
        // stay defined for the rest of the script.
        read_file(found, where);
        return;
    }
    if (name == "pragma" || name == "line" || name.empty())
        return;
    if (name == "error")
        fail(where, "#error " + rest);
    fail(where, "unknown directive #" + name);
}

// Follows comments through text that is not tokenized. Without it a # line inside a block comment
// of a skipped branch would be taken for a directive.
void Lexer::track_comments(const std::string& text, bool& in_comment)
{
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (in_comment) {
            if (c == '*' && next == '/') {
                in_comment = false;
                ++i;
            }
        } else if (quote) {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '/' && next == '/') {
            return;
        } else if (c == '/' && next == '*') {
            in_comment = true;
            ++i;
        }
    }
}

// Appends the tokens of one line to out, with macros not yet expanded. in_comment carries an open
// block comment on to the next call; callers with a single text to split pass a flag they then
// drop.
void Lexer::lex_line(const std::string& text, size_t& pos, const Location& where, std::vector<Token>& out,
                     bool& in_comment)
{
    while (pos < text.size()) {
        if (in_comment) {
            size_t end = text.find("*/", pos);
            if (end == std::string::npos) {
                pos = text.size();
                return;
            }
            pos = end + 2;
            in_comment = false;
            continue;
        }
        char c = text[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++pos;
            continue;
        }
        if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '/')
            return;
        if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
            in_comment = true;
            pos += 2;
            continue;
        }
        Token token;
        token.where = where;
        // Tested before identifiers, or the L of L"text" would become a name of its own.
        bool wide_string = (c == 'L' || c == 'l') && pos + 1 < text.size() && text[pos + 1] == '"';
        if (c == '"' || wide_string) {
            if (wide_string)
                ++pos;
            ++pos;
            std::string body;
            bool closed = false;
            while (pos < text.size()) {
                char d = text[pos];
                // A backslash keeps the next character with it, so an escaped quote does not close
                // the string. Decoding waits because the meaning of an escape depends on whether
                // the string is read as narrow or wide.
                if (d == '\\' && pos + 1 < text.size()) {
                    body += d;
                    body += text[pos + 1];
                    pos += 2;
                    continue;
                }
                if (d == '"') {
                    // Two quotes in a row stand for one inside the string and do not end it;
                    // walk_string() merges them.
                    if (pos + 1 < text.size() && text[pos + 1] == '"') {
                        body += "\"\"";
                        pos += 2;
                        continue;
                    }
                    closed = true;
                    ++pos;
                    break;
                }
                body += d;
                ++pos;
            }
            if (!closed)
                fail(where, "the string is not closed on its line");
            token.kind = Token::String;
            token.text = body;
            token.is_long = wide_string;
            out.push_back(token);
            continue;
        }
        if (c >= '0' && c <= '9') {
            size_t start = pos;
            // The 64-bit sum lets 4294967296, one past the largest 32-bit value, be refused
            // instead of turning into 0. A leading zero does not mean octal: 010 is ten.
            uint64_t value = 0;
            if (c == '0' && pos + 1 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
                pos += 2;
                size_t digits = pos;
                while (pos < text.size() && hex_digit(text[pos]) >= 0)
                    value = (value << 4) | uint64_t(hex_digit(text[pos++]));
                if (pos == digits)
                    fail(where, "a hexadecimal number needs digits");
            } else {
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
                    value = value * 10 + uint64_t(text[pos++] - '0');
            }
            if (value > 0xFFFFFFFFull)
                fail(where, "the number " + text.substr(start, pos - start) + " is too large");
            token.kind = Token::Number;
            token.value = uint32_t(value);
            // An L makes the number long, which for raw data means a DWORD instead of a word; U is
            // accepted and changes nothing.
            while (pos < text.size() && (text[pos] == 'L' || text[pos] == 'l' || text[pos] == 'U' || text[pos] == 'u')) {
                if (text[pos] == 'L' || text[pos] == 'l')
                    token.is_long = true;
                ++pos;
            }
            // Refuses 12abc as a whole instead of splitting it into a number and a name.
            if (pos < text.size() && is_ident_char(text[pos]))
                fail(where, "malformed number " + text.substr(start, pos - start + 1));
            token.text = text.substr(start, pos - start);
            out.push_back(token);
            continue;
        }
        if (is_ident_start(c)) {
            size_t start = pos;
            while (pos < text.size() && is_ident_char(text[pos]))
                ++pos;
            token.kind = Token::Ident;
            token.text = text.substr(start, pos - start);
            out.push_back(token);
            continue;
        }
        // Each token holds a single character, so || arrives as two tokens, which eval_condition()
        // pairs up again.
        static const std::string punctuation = ",|+-()~&*/{}";
        if (punctuation.find(c) != std::string::npos) {
            token.kind = Token::Punct;
            token.text = std::string(1, c);
            ++pos;
            out.push_back(token);
            continue;
        }
        fail(where, std::string("unexpected character '") + c + "'");
    }
}

// Appends token to out, or what it stands for if it names a macro. The body is expanded
// recursively with depth + 1. Outside callers pass depth 0, which starts a new count for the token
// limit and clears the list of macros in progress.
void Lexer::expand(const Token& token, std::vector<Token>& out, int depth)
{
    if (depth == 0) {
        m_expansion_start = out.size();
        m_expanding.clear();
    }
    // At depth 32 a name is no longer looked up and goes out as it is.
    if (token.kind == Token::Ident && depth < 32) {
        auto it = m_macros.find(token.text);
        // As in C, a macro is not expanded again inside its own expansion.
        if (it != m_macros.end()
            && std::find(m_expanding.begin(), m_expanding.end(), &it->first) == m_expanding.end()) {
            size_t first = out.size();
            // Macros in progress are remembered by the address of their key, which holds because
            // the table does not change during an expansion.
            m_expanding.push_back(&it->first);
            for (Token t : it->second.body) {
                // Tokens take the place where the macro is used, not where it was defined, so a
                // fault names the line of the use.
                t.where = token.where;
                expand(t, out, depth + 1);
            }
            m_expanding.pop_back();
            // Records the name behind a lone number. The outer call writes last, so with IDC_REF
            // defined as IDC_GO and that as 380, the token carries IDC_REF. A macro that gives
            // several tokens leaves no name of its own.
            if (out.size() == first + 1 && out.back().kind == Token::Number)
                out.back().macro = token.text;
            return;
        }
    }
    // Macros that each use others twice grow with every level; a script
    // that expands that far is refused before it takes all memory.
    if (out.size() - m_expansion_start >= kMaxExpansionTokens)
        fail(token.where, "a name expands to more than " + std::to_string(kMaxExpansionTokens) + " tokens");
    // A second bound for the whole list, since many uses that each stay within the first limit
    // still add up.
    if (out.size() >= kMaxScriptTokens)
        fail(token.where, "the script makes more than " + std::to_string(kMaxScriptTokens) + " tokens");
    out.push_back(token);
}

int64_t Lexer::eval_condition(const std::string& text, const Location& where)
{
    // defined(X) / defined X, numbers and macros, with ! && || == != and
    // the arithmetic of expressions.
    std::vector<Token> raw;
    size_t pos = 0;
    bool in_comment = false;
    std::string prepared;
    for (size_t i = 0; i < text.size(); ++i) {
        // Settled before expansion, which would otherwise replace the name in question by its
        // value. The checks on both sides keep a name such as xdefined from matching.
        if (text.compare(i, 7, "defined") == 0 && (i == 0 || !is_ident_char(text[i - 1]))
            && (i + 7 >= text.size() || !is_ident_char(text[i + 7]))) {
            size_t j = i + 7;
            while (j < text.size() && (text[j] == ' ' || text[j] == '('))
                ++j;
            size_t k = j;
            while (k < text.size() && is_ident_char(text[k]))
                ++k;
            std::string name = text.substr(j, k - j);
            while (k < text.size() && (text[k] == ' ' || text[k] == ')'))
                ++k;
            prepared += m_macros.count(name) ? " 1 " : " 0 ";
            // The loop's ++i then lands on the first character after the closing parentheses.
            i = k - 1;
            continue;
        }
        if (text[i] == '!' && !(i + 1 < text.size() && text[i + 1] == '=')) {
            // The lexer has no token for "!", so "~" carries it through to the loop over the
            // terms.
            prepared += " ~ ";
            continue;
        }
        prepared += text[i];
    }
    // The supported form: an expression of numbers and macros; "!" is read
    // as "== 0" of the following value.
    std::string simple;
    for (char c : prepared)
        simple += (c == '=' || c == '<' || c == '>') ? ' ' : c;
    try {
        // The lexer's own message would speak of one character; it is replaced by one that shows
        // the whole condition.
        lex_line(simple, pos, where, raw, in_comment);
    } catch (const Error&) {
        fail(where, "cannot evaluate #if " + text);
    }
    std::vector<Token> tokens;
    for (const Token& t : raw)
        expand(t, tokens, 0);
    // Terms joined by || and &&, evaluated left to right; each term is a
    // number or macro with any number of "!" before it.
    int64_t result = 0;
    char pending = 0; // '|' or '&' joining the next term
    bool negate = false;
    bool have = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == Token::Punct && t.text == "~") {
            // Signs cancel in pairs: two of them before a value leave it as it is.
            negate = !negate;
            continue;
        }
        if (t.kind == Token::Punct && (t.text == "|" || t.text == "&") && i + 1 < tokens.size()
            && tokens[i + 1].text == t.text) {
            if (!have)
                fail(where, "cannot evaluate #if " + text);
            pending = t.text[0];
            ++i;
            continue;
        }
        if (t.kind == Token::Punct && (t.text == "(" || t.text == ")"))
            continue;
        if (t.kind != Token::Number && t.kind != Token::Ident)
            fail(where, "cannot evaluate #if " + text);
        // A name still left after expansion counts as 0, as in C, so "!xdefined" is true when no
        // such macro exists.
        int64_t v = t.kind == Token::Number ? t.value : 0;
        if (negate)
            v = v == 0;
        negate = false;
        // The first term sets the result and each later one needs a join before it. For 1 && !0 &&
        // !xdefined the result stays 1 at every step. Two values side by side have no join and are
        // refused.
        if (!have)
            result = v;
        else if (pending == '|')
            result = result || v;
        else if (pending == '&')
            result = result && v;
        else
            fail(where, "cannot evaluate #if " + text);
        pending = 0;
        have = true;
    }
    // Catches a condition without any value and one that ends in && or ||.
    if (!have || pending)
        fail(where, "cannot evaluate #if " + text);
    return result;
}

// Looking past the end gives the end token, so a parser can look ahead without checking how much
// is left.
const Token& Lexer::peek(size_t ahead)
{
    size_t index = m_pos + ahead;
    if (index >= m_tokens.size())
        return m_tokens.back();
    return m_tokens[index];
}

Token Lexer::next()
{
    Token t = peek();
    // The position stops at the end token, so further calls keep returning it.
    if (m_pos < m_tokens.size() - 1)
        ++m_pos;
    return t;
}

} // namespace vlrc
