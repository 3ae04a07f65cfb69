// Splitting of Windows command lines into argument words.
#include "vl/process.h"

namespace vl {

// Splits a command line into words by the Windows quoting rules, in one pass with a single index.
// The first word, the program name, is read by simpler rules than the rest. Later words are built
// character by character, with a flag that tells whether blanks are inside quotes. An empty or
// all-blank line gives no words.
std::vector<std::string> split_command_line(std::string_view line)
{
    std::vector<std::string> words;
    size_t i = 0;
    auto blank = [&](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    while (i < line.size() && blank(i))
        ++i;
    if (i >= line.size())
        return words;
    // The program name: quotes group, nothing is escaped.
    std::string program;
    if (line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"')
            program += line[i++];
        if (i < line.size())
            ++i;
    } else {
        while (i < line.size() && !blank(i))
            program += line[i++];
    }
    words.push_back(program);
    for (;;) {
        while (i < line.size() && blank(i))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        bool quoted = false;
        while (i < line.size() && (quoted || !blank(i))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // For a\\"b c" the two slashes give one, and the quote stays unread so that the
                // next round switches quoting on. Three slashes would give one slash and a literal
                // quote.
                if (i < line.size() && line[i] == '"') {
                    word.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        word += '"';
                        ++i;
                    }
                } else {
                    word.append(slashes, '\\');
                }
                continue;
            }
            if (line[i] == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    word += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            word += line[i++];
        }
        // Pushed even when empty, so "" still counts as an argument.
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace vl
