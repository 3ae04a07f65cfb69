// The profile reader's line matching over a file's text. Lines are taken as a
// line reader with a 310-byte buffer takes them: at most 309 characters, a
// longer line going on as the next one.
#include "core/Profile.h"

#include <cstdlib>

namespace {

// Calls visit(line) for each line; stops when it returns false.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit)
{
    size_t pos = 0;
    while (pos < text.size()) {
        // The limit is at least 1 while text remains, so every pass moves forward. A newline
        // counts towards the 309 characters and stays in its line: after exactly 309 other
        // characters it becomes a line of its own.
        size_t limit = text.size() - pos < kProfileLineMax ? text.size() - pos : kProfileLineMax;
        size_t end = text.find('\n', pos);
        size_t length = (end == std::string_view::npos || end - pos >= limit) ? limit : end - pos + 1;
        if (!visit(text.substr(pos, length)))
            return;
        pos += length;
    }
}

bool is_header_of(std::string_view line, std::string_view section)
{
    // The size test comes first and keeps both index reads in range. For section TN-500, the line
    // "[TN-500X]" has X at index 7 instead of the bracket and is refused. Text after the bracket
    // is ignored.
    return line.size() >= section.size() + 2 && line[0] == '[' && line.substr(1, section.size()) == section
        && line[section.size() + 1] == ']';
}

bool is_line_end(char c)
{
    return c == '\n' || c == '\r';
}

} // namespace

bool profile_has_section(std::string_view text, std::string_view section)
{
    bool found = false;
    for_each_line(text, [&](std::string_view line) {
        found = is_header_of(line, section);
        return !found;
    });
    return found;
}

int find_profile_entry(
    std::string_view text, std::string_view section, std::string_view key, ProfileEntry kind, std::string& value)
{
    enum { LookingForSection, InSection, Done } state = LookingForSection;
    int result = 1;
    for_each_line(text, [&](std::string_view line) {
        if (state == LookingForSection) {
            if (is_header_of(line, section)) {
                state = InSection;
                result = -1;
            }
            return true;
        }
        // Any line starting with "[" ends the search, even a second header of the same section, so
        // only the first one counts.
        if (!line.empty() && line[0] == '[')
            return false;
        if (key.empty() || line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=')
            return true;
        std::string_view rest = line.substr(key.size() + 1);
        if (kind == ProfileEntry::Integer) {
            size_t n = 0;
            // The cast keeps bytes from 0x80 up from comparing as negative and ending the value.
            // "3 ; x" gives "3", while " 5" gives an empty value that still counts as found.
            while (n < rest.size() && n<kProfileValueMax&& static_cast<unsigned char>(rest[n])> 0x20)
                ++n;
            value.assign(rest.substr(0, n));
            result = 0;
        } else {
            size_t open = 0;
            while (open < rest.size() && rest[open] != '"' && !is_line_end(rest[open]))
                ++open;
            size_t close = open + 1;
            while (close < rest.size() && rest[close] != '"' && !is_line_end(rest[close]))
                ++close;
            // Both quotes must lie in the same line. Without an opening quote, close lies past
            // open and both range tests guard the reads.
            if (open < rest.size() && rest[open] == '"' && close < rest.size() && rest[close] == '"') {
                size_t n = close - open - 1;
                value.assign(rest.substr(open + 1, n < kProfileValueMax ? n : kProfileValueMax));
                result = 0;
            } else {
                result = -1;
            }
        }
        // The first line with the key decides, even if its text is unreadable; later duplicates
        // are not tried.
        state = Done;
        return false;
    });
    return result;
}
