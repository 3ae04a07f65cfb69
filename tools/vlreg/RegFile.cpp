// Parsing and writing .reg files (see RegFile.h). All text inside is CP932;
// the file's own encoding is converted on the way in and out.
#include "RegFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vl/bytes.h"
#include "vl/core.h"

namespace vlreg {

namespace {

// Compared byte for byte with the first line that is neither blank nor a comment, after trimming.
// The export also starts its output with kHeader5, so what it writes has to stay readable by the
// UTF-16 rules tied to that header.
const char kHeader5[] = "Windows Registry Editor Version 5.00";
const char kHeader4[] = "REGEDIT4";

// The cast matters: where char is signed, a byte such as 0x83 is negative and would reach the test
// as a different number.
bool is_lead(char c)
{
    return vl::is_lead_byte(static_cast<unsigned char>(c));
}

// Walks the text one sequence at a time, with n the number of continuation bytes that must follow
// the first byte. For E3 81 82 the first byte gives n = 2, both later bytes match 10xxxxxx, and i
// moves on by 3. An empty text passes.
bool valid_utf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
        // n == 4 marks a byte that cannot start a sequence, such as a stray 0x80. C0 and C1 could
        // only begin overlong forms. The last test refuses a sequence cut off by the end of the
        // text, and so keeps s[i + k] below in range.
        if (n == 4 || (n == 1 && c < 0xC2) || (n > 0 && i + n >= s.size()))
            return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

// Works on single bytes, which cannot split a character here: the second byte of a CP932 character
// is 0x40 or higher, above space, tab and CR. Dropping CR at the end is what makes CRLF files
// work, since physical_line removes only the line feed.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// True when the last character is a single-byte '\' (not the second byte of
// a double-byte character).
char last_char(std::string_view s);

bool ends_with_backslash(std::string_view s)
{
    return last_char(s) == '\\';
}

// Reads a quoted string starting at s[pos] == '"'; \\ and \" are the escapes.
bool parse_quoted(std::string_view s, size_t& pos, std::string& out, std::string& message)
{
    out.clear();
    for (size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        // A double-byte character is copied whole before the tests below, because its second byte
        // may be 0x5C, the same value as '\', and would otherwise be taken for an escape.
        if (is_lead(c) && i + 1 < s.size()) {
            out += c;
            out += s[++i];
        } else if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
                message = "a backslash in a quoted text must be written \\\\ (or \\\" for a quote)";
                return false;
            }
            out += s[++i];
        } else if (c == '"') {
            // pos is left just after the closing quote so the caller can go on from there. It is
            // not moved on failure, when out may hold part of the text.
            pos = i + 1;
            return true;
        } else {
            out += c;
        }
    }
    message = "missing closing quote";
    return false;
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

// Eight digits fill 32 bits exactly, so the length limit is also the overflow check. Both letter
// cases are accepted, and "1f" gives 1 * 16 + 15 = 31.
bool parse_hex_number(std::string_view s, uint32_t& value)
{
    if (s.empty() || s.size() > 8)
        return false;
    value = 0;
    for (char c : s) {
        int d = hex_digit(c);
        if (d < 0)
            return false;
        value = value * 16 + uint32_t(d);
    }
    return true;
}

// "01,02, ab" (whitespace allowed around items, a trailing comma allowed).
bool parse_hex_bytes(std::string_view s, std::vector<BYTE>& out, std::string& message)
{
    // Each turn of the loop takes one item and the comma after it. Since the end of the text is
    // tested before an item is required, empty data gives no bytes and succeeds, and "01," gives
    // one byte. "01,,02" fails, because an item with no digits is refused.
    out.clear();
    size_t i = 0;
    while (true) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        if (i >= s.size())
            return true;
        size_t start = i;
        while (i < s.size() && hex_digit(s[i]) >= 0)
            ++i;
        // One digit is enough, so "a" reads as 0x0A, while "0102" is refused rather than split in
        // two. The check also ensures that parse_hex_number below cannot fail, which is why its
        // result is not looked at.
        if (i == start || i - start > 2) {
            message = "hex data must be two-digit byte values separated by commas";
            return false;
        }
        uint32_t value = 0;
        parse_hex_number(s.substr(start, i - start), value);
        out.push_back(BYTE(value));
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        if (i < s.size()) {
            if (s[i] != ',') {
                message = "hex data must be two-digit byte values separated by commas";
                return false;
            }
            ++i;
        }
    }
}

// The types whose data is characters. In version 5.00 hex data these are UTF-16LE, so both
// value_line and write_value ask this to decide whether to convert.
bool is_text_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Gives the low byte of each unit first: U+3042 becomes 42 30. No byte-order mark and no
// terminator is added; a NUL belongs in the input if one is wanted.
std::vector<BYTE> utf16_bytes(std::string_view cp932)
{
    std::u16string wide = vl::cp932_to_utf16(cp932);
    std::vector<BYTE> out;
    out.reserve(wide.size() * 2);
    for (char16_t c : wide) {
        out.push_back(BYTE(c & 0xFF));
        out.push_back(BYTE(c >> 8));
    }
    return out;
}

// Checks that a key path has no empty component (one trailing '\' is fine).
bool valid_path(std::string_view path)
{
    size_t start = 0;
    // The loop runs one step past the last byte so that the final component is checked like the
    // others. start is where the current component begins: for "a\\\\b" with two backslashes in a
    // row, the second is met at i == start and the path is refused.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && is_lead(path[i]) && i + 1 < path.size()) {
            ++i;
            continue;
        }
        if (i == path.size() || path[i] == '\\') {
            if (i == start)
                return i == path.size(); // the end of an empty path or after a trailing '\'
            start = i + 1;
        }
    }
    return true;
}

// The last character of s, or 0 when it is the second byte of a double-byte one.
char last_char(std::string_view s)
{
    // Has to scan from the front: whether a byte is the second half of a character depends on the
    // bytes before it, so looking at s.back() alone cannot tell. An empty text gives 0.
    char last = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (is_lead(s[i]) && i + 1 < s.size()) {
            ++i;
            last = 0;
            continue;
        }
        last = s[i];
    }
    return last;
}

// Reads key and value lines into edits; the state that carries from line to
// line (format, current key) belongs to the caller.
struct Parser {
    // These refer to the reader's own members, so what a key line stores here is still there for
    // the value lines of later calls to next(). Only edits is local to one call.
    bool& version5;
    bool& have_key;
    HKEY& root;
    std::string& path;
    std::vector<vl::RegistryEdit>& edits;

    // Turns "[path]" into a CreateKey edit and "[-path]" into a DeleteKey edit. root and path are
    // overwritten as soon as split_key succeeds, before the later checks; that does no harm
    // because a failed line ends the whole read.
    bool key_line(std::string_view line, std::string& message)
    {
        // last_char is used instead of line.back() because the second byte of a double-byte
        // character can be 0x5D, the value of ']'.
        if (line.size() < 2 || last_char(line) != ']') {
            message = "a key line must end with ']'";
            return false;
        }
        std::string_view inner = line.substr(1, line.size() - 2);
        bool remove = !inner.empty() && inner.front() == '-';
        if (remove)
            inner.remove_prefix(1);
        std::string root_name;
        if (!split_key(inner, root, path, root_name)) {
            message = "unknown root key (use HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_CLASSES_ROOT)";
            return false;
        }
        if (!valid_path(path)) {
            message = "empty key name in the path";
            return false;
        }
        vl::RegistryEdit edit;
        edit.kind = remove ? vl::RegistryEdit::Kind::DeleteKey : vl::RegistryEdit::Kind::CreateKey;
        edit.root = root;
        edit.path = path;
        // Covers both "[-HKCU]" and "[-HKCU\]", since split_key gives an empty path for either.
        // Creating an edit for a bare root is allowed, so values can be set directly under it.
        if (remove && path.empty()) {
            message = "a root key cannot be deleted";
            return false;
        }
        edits.push_back(std::move(edit));
        // Values after a key deletion have no key to go to.
        have_key = !remove;
        return true;
    }

    // Expects a line that starts with '"' or '@', as next() ensures, so line[0] exists. The edit
    // is pushed only when the whole line has been accepted.
    bool value_line(std::string_view line, std::string& message)
    {
        if (!have_key) {
            message = "a value line must follow a [key] line";
            return false;
        }
        vl::RegistryEdit edit;
        edit.root = root;
        edit.path = path;
        size_t pos = 0;
        // '@' leaves edit.name empty, which is how the default value is named; write_value turns
        // an empty name back into '@'.
        if (line[0] == '@') {
            pos = 1;
        } else if (!parse_quoted(line, pos, edit.name, message)) {
            return false;
        }
        std::string_view rest = trim(line.substr(pos));
        if (rest.empty() || rest[0] != '=') {
            message = "expected '=' after the value name";
            return false;
        }
        std::string_view data = trim(rest.substr(1));
        // A bare '-' deletes the value. The quoted text "-" still has its quotes at this point and
        // is stored as a string.
        if (data == "-") {
            edit.kind = vl::RegistryEdit::Kind::DeleteValue;
            edits.push_back(std::move(edit));
            return true;
        }
        edit.kind = vl::RegistryEdit::Kind::SetValue;
        if (!data.empty() && data[0] == '"') {
            std::string text;
            size_t end = 0;
            if (!parse_quoted(data, end, text, message))
                return false;
            // Nothing may follow the closing quote, not even a comment starting with ';'.
            if (!trim(data.substr(end)).empty()) {
                message = "unexpected text after the closing quote";
                return false;
            }
            edit.type = REG_SZ;
            edit.data.assign(text.begin(), text.end());
            // The terminating NUL is part of the stored data, so an empty text gives one byte.
            // plain_string looks for this same NUL when exporting.
            edit.data.push_back(0);
        } else if (data.substr(0, 6) == "dword:") {
            uint32_t value = 0;
            if (!parse_hex_number(data.substr(6), value)) {
                message = "dword: needs one to eight hex digits";
                return false;
            }
            // Stored low byte first whatever the host's byte order: dword:12345678 becomes 78 56
            // 34 12.
            edit.type = REG_DWORD;
            for (int i = 0; i < 4; ++i)
                edit.data.push_back(BYTE(value >> (8 * i)));
        } else if (data.substr(0, 4) == "hex:" || data.substr(0, 4) == "hex(") {
            // Both forms end at the first colon. For "hex(2):41,00" close is 5 and colon is 6, so
            // the digits between the brackets give type 2. Requiring close + 1 == colon refuses
            // "hex(2)x:" and also a missing colon, so colon is a real position when the data is
            // cut below.
            size_t colon = data.find(':');
            uint32_t type = REG_BINARY;
            if (data[3] == '(') {
                size_t close = data.find(')');
                if (close == std::string_view::npos || close + 1 != colon ||
                    !parse_hex_number(data.substr(4, close - 4), type)) {
                    message = "hex(TYPE): needs the type as a hex number";
                    return false;
                }
            }
            if (!parse_hex_bytes(data.substr(colon + 1), edit.data, message))
                return false;
            edit.type = type;
            // Version 5.00 files carry the text types as UTF-16LE.
            if (version5 && is_text_type(type)) {
                // The loop below reads two bytes at a time, so an odd count would read past the
                // end of the data. In REGEDIT4 files this branch is skipped and the bytes are kept
                // as written.
                if (edit.data.size() % 2) {
                    message = "text data in hex must have an even number of bytes (UTF-16LE)";
                    return false;
                }
                std::u16string wide;
                for (size_t i = 0; i < edit.data.size(); i += 2)
                    wide.push_back(char16_t(vl::le16(edit.data.data() + i)));
                // Edits carry text as CP932 whichever form the file used, so hex(1):41,00,00,00 is
                // converted from the two units 0x0041 and 0x0000 instead of being stored as four
                // bytes.
                std::string narrow = vl::utf16_to_cp932(wide);
                edit.data.assign(narrow.begin(), narrow.end());
            }
        } else {
            message = "unrecognised value data (expected \"text\", dword:, hex:, hex(TYPE): or -)";
            return false;
        }
        edits.push_back(std::move(edit));
        return true;
    }
};

} // namespace

// The first component is folded before it is compared with both the short and the long names. The
// outputs are written only on a match. "HKLM\Software\x" gives the path "Software\x"; a bare
// "HKLM" or "HKLM\" gives an empty one.
bool split_key(std::string_view key, HKEY& root, std::string& path, std::string& root_name)
{
    static const struct {
        const char* short_name;
        const char* long_name;
        HKEY root;
    } roots[] = {
        { "HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE },
        { "HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER },
        { "HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT },
    };
    size_t slash = key.find('\\'); // the root names are ASCII: no double-byte characters before it
    std::string first = vl::fold_case(key.substr(0, slash));
    for (const auto& r : roots) {
        if (first == r.short_name || first == r.long_name) {
            root = r.root;
            root_name = r.long_name;
            path = slash == std::string_view::npos ? std::string() : std::string(key.substr(slash + 1));
            return true;
        }
    }
    return false;
}

// At the end of the string n is 0, which is the value that tells the reader the source is
// finished. There is no error case.
long StringSource::read(char* buffer, size_t size)
{
    const size_t n = std::min(size, m_bytes.size() - m_at);
    std::memcpy(buffer, m_bytes.data() + m_at, n);
    m_at += n;
    return long(n);
}

bool StringSource::rewind()
{
    m_at = 0;
    return true;
}

// Keeps a reference to the source, which must outlive the reader. The buffer has a fixed size and
// does not limit line length, because physical_line gathers a line across refills.
RegFileReader::RegFileReader(ByteSource& source, size_t max_line_bytes)
    : m_source(source)
    , m_max_line(max_line_bytes)
    , m_buffer(65536)
{
}

std::string RegFileReader::too_long() const
{
    return "the line is longer than " + std::to_string(m_max_line >> 20) + " MiB; nothing past it was read";
}

// Every failure of the reader comes through here. Setting m_done makes it final, and returning
// false lets callers write "return fail(...)". Code that gets false from fill() checks m_done to
// tell an error from a normal end.
bool RegFileReader::fail(int line, std::string message)
{
    m_error = { line, std::move(message) };
    m_done = true;
    return false;
}

// Keeps the bytes not yet used and reads more after them. False at the end
// of the source or on an error (then with m_error set).
bool RegFileReader::fill()
{
    // m_eof is remembered so that a source which has ended or failed is not read again.
    if (m_eof)
        return false;
    // Moving the unused bytes to the front keeps a UTF-16 unit or byte-order mark that was split
    // between two reads in one piece. Callers refill only when fewer than three bytes are left, so
    // there is always room; a full buffer would ask for 0 bytes and look like the end of the file.
    std::memmove(m_buffer.data(), m_buffer.data() + m_pos, m_end - m_pos);
    m_end -= m_pos;
    m_pos = 0;
    for (;;) {
        const long got = m_source.read(m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (got > 0) {
            m_end += size_t(got);
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        m_eof = true;
        if (got < 0)
            fail(m_number + 1, std::string("the file cannot be read: ") + std::strerror(errno));
        return false;
    }
}

// Reads the byte-order mark, which decides the encoding.
bool RegFileReader::start()
{
    m_started = true;
    // A source may hand over a single byte at a time, so this repeats until three bytes are there
    // or the source ends. A shorter file is fine, since the comparisons below work on whatever
    // arrived.
    while (m_end - m_pos < 3 && fill()) {
    }
    if (m_done)
        return false;
    const std::string_view head(m_buffer.data() + m_pos, m_end - m_pos);
    if (head.substr(0, 2) == "\xFF\xFE") {
        m_encoding = Encoding::Utf16;
        m_pos += 2;
    } else if (head.substr(0, 2) == "\xFE\xFF") {
        return fail(1, "big-endian UTF-16 is not supported; save the file as UTF-16LE or UTF-8");
    } else if (head.substr(0, 3) == "\xEF\xBB\xBF") {
        m_encoding = Encoding::Utf8;
        m_pos += 3;
    } else if (m_encoding != Encoding::Cp932) {
        // Skipped after reset(), which has already settled on CP932; guessing again would meet the
        // same line and restart without end.
        m_encoding = Encoding::Guess;
    }
    return true;
}

// One physical line of the file's bytes, without its line feed (UTF-16
// code units stay pairs of bytes). got: false at the end of the file. False
// on a NUL character, a line past the limit or a read error.
bool RegFileReader::physical_line(std::string& raw, bool& got)
{
    raw.clear();
    got = false;
    // The line feed and NUL tests look at whole units. In UTF-16 a plain 'A' is 41 00, so testing
    // single bytes would find a NUL in ordinary text.
    const bool wide = m_encoding == Encoding::Utf16;
    const size_t unit = wide ? 2 : 1;
    for (;;) {
        while (m_end - m_pos >= unit) {
            const char* at = m_buffer.data() + m_pos;
            const unsigned code = wide ? vl::le16(at) : static_cast<unsigned char>(*at);
            m_pos += unit;
            if (code == '\n') {
                got = true;
                return true;
            }
            if (code == 0)
                return fail(m_number + 1, "NUL character in the text");
            raw.append(at, unit);
            // Checked for each unit, so input without line feeds stops at the limit instead of
            // filling memory. The line is reported as m_number + 1 because next() counts a line
            // only after it has been read.
            if (raw.size() > m_max_line)
                return fail(m_number + 1, too_long());
        }
        if (!fill()) {
            if (m_done)
                return false;
            // Bytes can be left over only in UTF-16, where a single one is too short to make a
            // unit.
            if (m_end > m_pos)
                return fail(m_number + 1, "the file ends in the middle of a UTF-16 character (its length is odd)");
            // A last line without a line feed still counts as a line, but a file that ends right
            // after a line feed does not gain an empty one.
            got = !raw.empty();
            return true;
        }
    }
}

// The text of one physical line as CP932. restart: a guessed file that had
// read as UTF-8 has a line that does not, and is to be read again as CP932.
bool RegFileReader::decode(std::string& raw, std::string& text, bool& restart)
{
    restart = false;
    switch (m_encoding) {
    case Encoding::Utf16: {
        std::u16string wide;
        wide.reserve(raw.size() / 2);
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            wide.push_back(char16_t(vl::le16(raw.data() + i)));
        text = vl::utf16_to_cp932(wide);
        return true;
    }
    case Encoding::Utf8:
        text = vl::utf8_to_cp932(raw);
        return true;
    case Encoding::Cp932:
        text = std::move(raw);
        return true;
    case Encoding::Guess:
        break;
    }
    // Without a byte-order mark the file is UTF-8 when all of it reads as
    // UTF-8, else CP932: decided line by line, and from the start again in
    // the rare file whose first lines that are not ASCII read as UTF-8 and a
    // later one does not.
    const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // ASCII reads the same in UTF-8 and CP932, so such a line says nothing about the encoding and
    // leaves the guess open.
    if (ascii) {
        text = std::move(raw);
        return true;
    }
    // From here on a line that is not UTF-8 contradicts text already converted and perhaps handed
    // out, which m_saw_utf8 records.
    if (valid_utf8(raw)) {
        m_saw_utf8 = true;
        text = vl::utf8_to_cp932(raw);
        return true;
    }
    if (m_saw_utf8) {
        // The source is moved back here, while the reader's own state is cleared by reset() in
        // next(). The line number is m_number without adding one, since this line has already been
        // counted.
        if (!m_source.rewind())
            return fail(m_number, "this line is not UTF-8 but earlier lines were; save the file in one encoding");
        restart = true;
        return true;
    }
    // Earlier lines were all ASCII and so were read correctly either way; the encoding can be
    // switched in place with no restart.
    m_encoding = Encoding::Cp932;
    text = std::move(raw);
    return true;
}

// Back to the start of the file, to read it as CP932.
void RegFileReader::reset()
{
    // Undoes everything learned from the file, buffered bytes and current key included, and makes
    // start() run again. A new member that carries state from line to line has to be cleared here
    // too, or the second reading would begin with leftovers of the first.
    m_pos = m_end = 0;
    m_eof = false;
    m_started = false;
    m_encoding = Encoding::Cp932;
    m_saw_utf8 = false;
    m_number = 0;
    m_header_seen = false;
    m_version5 = true;
    m_have_key = false;
    m_root = nullptr;
    m_path.clear();
}

vl::EditStep RegFileReader::next(vl::RegistryEdit& edit)
{
    // After End as well as after a failure, further calls answer Stop. Only a failure fills
    // m_error, so the result of the first final call is the one to act on.
    if (m_done)
        return vl::EditStep::Stop;
    if (!m_started && !start())
        return vl::EditStep::Stop;
    std::string raw, text;
    std::vector<vl::RegistryEdit> out;
    for (;;) {
        // One logical line: physical lines joined while they end with '\'.
        const int first = m_number + 1;
        std::string logical;
        size_t logical_bytes = 0; // of the file, line ends included
        bool more = true;
        bool any = false;
        while (more) {
            bool got = false;
            if (!physical_line(raw, got))
                return vl::EditStep::Stop;
            if (!got)
                break;
            any = true;
            ++m_number;
            logical_bytes += raw.size() + 1;
            // physical_line limits one line; this limits the sum, so that many short lines joined
            // by '\' cannot grow without bound either. The error names the first of the joined
            // lines.
            if (logical_bytes > m_max_line) {
                fail(first, too_long());
                return vl::EditStep::Stop;
            }
            bool restart = false;
            if (!decode(raw, text, restart))
                return vl::EditStep::Stop;
            // Must come before text is used, because decode leaves it unset when it asks for a
            // restart.
            if (restart) {
                reset();
                return vl::EditStep::Restart;
            }
            std::string_view piece = trim(text);
            // A comment ending in '\' does not swallow the next line. The test applies only while
            // nothing has been gathered, so a ';' inside a continued value is treated as data.
            const bool comment = logical.empty() && !piece.empty() && piece[0] == ';';
            more = !comment && ends_with_backslash(piece);
            if (more)
                piece.remove_suffix(1);
            // Pieces are joined after trimming, so "hex:01,\" followed by "  02" becomes
            // "hex:01,02". If the file ends after a '\', the text gathered so far is parsed as it
            // stands.
            logical += piece;
        }
        // No physical line was left, so the file is over. A file of only blank lines and comments
        // also gets here without a header and is an error, not an empty success.
        if (!any) {
            if (!m_header_seen) {
                fail(1, "empty file: no \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\" line");
                return vl::EditStep::Stop;
            }
            m_done = true;
            return vl::EditStep::End;
        }
        std::string_view line = trim(logical);
        // Comes before the header check, so blank lines and comments may stand above the header.
        if (line.empty() || line[0] == ';')
            continue;
        std::string message;
        bool ok = true;
        out.clear();
        Parser parser { m_version5, m_have_key, m_root, m_path, out };
        if (!m_header_seen) {
            m_header_seen = true;
            if (line == kHeader5) {
                m_version5 = true;
            } else if (line == kHeader4) {
                m_version5 = false;
            } else {
                message = std::string("not a registry file: the first line must be \"") + kHeader5 + "\" or \"" +
                    kHeader4 + "\"";
                ok = false;
            }
        } else if (line[0] == '[') {
            ok = parser.key_line(line, message);
        } else if (line[0] == '"' || line[0] == '@') {
            ok = parser.value_line(line, message);
        } else {
            message = "unrecognised line";
            ok = false;
        }
        if (!ok) {
            fail(first, message);
            return vl::EditStep::Stop;
        }
        // A parsed line yields at most one edit, so taking the front loses nothing. The header
        // yields none and the loop moves on to the next line.
        if (!out.empty()) {
            edit = std::move(out.front());
            return vl::EditStep::Edit;
        }
    }
}

// Collects what next() hands out. Restart throws away the edits so far because the same lines will
// be delivered again, decoded as CP932; keeping them would apply them twice. Stop clears them too,
// so a caller never sees part of a malformed file.
bool parse_reg_file(std::string_view bytes, std::vector<vl::RegistryEdit>& edits, ParseError& error)
{
    edits.clear();
    StringSource source(bytes);
    RegFileReader reader(source);
    vl::RegistryEdit edit;
    for (;;) {
        switch (reader.next(edit)) {
        case vl::EditStep::Edit:
            edits.push_back(std::move(edit));
            break;
        case vl::EditStep::Restart:
            edits.clear();
            break;
        case vl::EditStep::End:
            return true;
        case vl::EditStep::Stop:
            edits.clear();
            error = reader.error();
            return false;
        }
    }
}

// Appends to names without clearing it. On an error the names found before it stay in the vector.
LONG list_subkeys(HKEY key, std::vector<std::string>& names)
{
    char child[256];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof child;
        LONG rc = RegEnumKeyExA(key, i, child, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (rc)
            return rc;
        names.emplace_back(child, size);
    }
}

namespace {

// The counterpart of parse_quoted: puts '\' before each '\' and '"', and copies double-byte
// characters whole so that a second byte of 0x5C is not doubled.
std::string escape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (is_lead(c) && i + 1 < text.size()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// A REG_SZ that a quoted text gives back exactly: one terminator at the end,
// no other NUL, no line break.
bool plain_string(const std::vector<BYTE>& data)
{
    // Data with no bytes at all is not the same as an empty string, which has its NUL. It goes out
    // as "hex(1):" so that reading it back gives no bytes again.
    if (data.empty() || data.back() != 0)
        return false;
    for (size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0 || data[i] == '\r' || data[i] == '\n')
            return false;
    return true;
}

// Picks the readable form only when it gives back the same bytes, and falls back to hex otherwise.
// A REG_DWORD of three bytes, for example, is written as hex(4): with its three bytes, since
// dword: always stands for four.
void write_value(const std::string& name, DWORD type, const std::vector<BYTE>& data, std::string& out)
{
    std::string line = name.empty() ? "@=" : "\"" + escape(name) + "\"=";
    char number[32];
    if (type == REG_SZ && plain_string(data)) {
        line += "\"" + escape(std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1)) + "\"";
        out += line + "\r\n";
        return;
    }
    if (type == REG_DWORD && data.size() == 4) {
        std::snprintf(number, sizeof number, "dword:%08x", unsigned(vl::le32(data.data())));
        out += line + number + "\r\n";
        return;
    }
    if (type == REG_BINARY) {
        line += "hex:";
    } else {
        std::snprintf(number, sizeof number, "hex(%x):", unsigned(type));
        line += number;
    }
    std::vector<BYTE> bytes = data;
    // The counterpart of the conversion in value_line: the registry's ANSI calls deliver CP932,
    // while a version 5.00 file holds these types as UTF-16LE.
    if (is_text_type(type))
        bytes = utf16_bytes(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    // Lines are wrapped as the registry editor wraps them: at most 80 columns,
    // continued with '\' and two spaces.
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(number, sizeof number, "%02x", bytes[i]);
        line += number;
        // The comma and the possible line break come only between bytes, so the last line never
        // ends in a '\' that would pull in the next value. A continuation line starts with 2
        // columns and grows by 3 a byte, so it breaks after 25 bytes, at 77 columns plus the '\'.
        if (i + 1 < bytes.size()) {
            line += ',';
            if (line.size() > 76) {
                out += line + "\\\r\n";
                line = "  ";
            }
        }
    }
    out += line + "\r\n";
}

// Writes the key's own line, its values, a blank line, and then each subkey by calling itself with
// the longer name. Values have to come before the subkeys, because a value line belongs to the
// latest key line above it. On failure out holds a partial text.
LONG write_key(HKEY key, const std::string& name, std::string& out)
{
    out += "[" + name + "]\r\n";
    ValueReader values(key);
    std::string value_name;
    std::vector<BYTE> data;
    for (DWORD i = 0;; ++i) {
        DWORD type = 0;
        LONG rc = values.read(i, value_name, type, data);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc)
            return rc;
        write_value(value_name, type, data, out);
    }
    out += "\r\n";
    std::vector<std::string> children;
    if (LONG rc = list_subkeys(key, children))
        return rc;
    for (const std::string& c : children) {
        HKEY sub = nullptr;
        if (LONG rc = RegOpenKeyExA(key, c.c_str(), 0, KEY_READ, &sub))
            return rc;
        LONG rc = write_key(sub, name + "\\" + c, out);
        // Closed before rc is looked at, so the handle is released on the failing path too.
        RegCloseKey(sub);
        if (rc)
            return rc;
    }
    return ERROR_SUCCESS;
}

} // namespace

// Buffers only ever grow. The extra byte makes room for the name's terminator and keeps both
// buffers from being empty, which read() relies on: an empty m_name means they have not been sized
// yet.
LONG ValueReader::size_buffers(DWORD needed_data)
{
    DWORD max_name = 0, max_data = 0;
    if (LONG rc = RegQueryInfoKeyA(m_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name,
                                   &max_data, nullptr, nullptr))
        return rc;
    m_name.resize(std::max<size_t>(m_name.size(), size_t(max_name) + 1));
    m_data.resize(std::max<size_t>(m_data.size(), std::max(max_data, needed_data) + size_t(1)));
    return ERROR_SUCCESS;
}

LONG ValueReader::read(DWORD index, std::string& name, DWORD& type, std::vector<BYTE>& data)
{
    // Each retry follows a write by another process that made the value
    // longer; a handful is plenty, and the bound keeps a reader from chasing
    // a writer for ever.
    constexpr int kAttempts = 16;
    DWORD needed = 0;
    if (m_name.empty())
        if (LONG rc = size_buffers(0))
            return rc;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Set again on each attempt, because the call overwrites both sizes with what it found.
        DWORD name_size = DWORD(m_name.size()), data_size = DWORD(m_data.size());
        LONG rc = RegEnumValueA(m_key, index, m_name.data(), &name_size, nullptr, &type, m_data.data(), &data_size);
        if (rc == ERROR_SUCCESS) {
            name.assign(m_name.data(), name_size);
            // The buffer is usually larger than the value, so only the data_size bytes reported by
            // the call are copied.
            data.assign(m_data.begin(), m_data.begin() + data_size);
            return ERROR_SUCCESS;
        }
        if (rc != ERROR_MORE_DATA)
            return rc;
        // The data's size is written back when the data did not fit; a name
        // that did not fit leaves it as it was.
        needed = std::max(needed, data_size);
        if (LONG sized = size_buffers(needed))
            return sized;
    }
    return ERROR_MORE_DATA;
}

// Builds the whole text in CP932 and converts it once at the end. bytes is assigned only after
// every registry call has succeeded, so it is unchanged on failure.
LONG export_reg_file(std::string_view key, std::string& bytes)
{
    HKEY root = nullptr;
    std::string path, root_name;
    if (!split_key(key, root, path, root_name))
        return ERROR_BAD_PATHNAME;
    // Without this, "HKCU\Software\" would put two backslashes before each subkey's name, a path
    // that valid_path refuses when the file is read back.
    while (!path.empty() && ends_with_backslash(path))
        path.pop_back();
    HKEY opened = nullptr;
    if (LONG rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &opened))
        return rc;
    std::string text = std::string(kHeader5) + "\r\n\r\n";
    LONG rc = write_key(opened, path.empty() ? root_name : root_name + "\\" + path, text);
    RegCloseKey(opened);
    if (rc)
        return rc;
    std::vector<BYTE> wide = utf16_bytes(text);
    bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(wide.data()), wide.size());
    return ERROR_SUCCESS;
}

} // namespace vlreg
