// The resource compiler's front end: reads a script and the files it
// includes, runs the preprocessor directives, and yields tokens with macros
// expanded, each with its file and line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vlrc {

// A compile error; what() is "file:line: message".
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Location {
    std::string file;
    int line = 0;
};

struct Token {
    enum Kind { End, Number, String, Ident, Punct };
    Kind kind = End;
    std::string text; // identifier, punctuation, or the raw body of a string
    uint32_t value = 0; // numbers
    bool is_long = false; // number with an L suffix, or L"..." string
    Location where;
    // The macro a number came from when the macro stands for that number
    // alone ("#define IDS_X 1613"): the name the script gives an id.
    std::string macro;
};

[[noreturn]] void fail(const Location& where, const std::string& message);

class Lexer {
public:
    explicit Lexer(std::vector<std::string> include_dirs);

    // Reads the script and everything it includes.
    void open(const std::string& path);
    void define(const std::string& name, const std::string& value);

    const Token& peek(size_t ahead = 0);
    Token next();
    const Location& where() { return peek().where; }

    // A file named by the script (bitmap, icon, data): looked up beside the
    // script, then in the include folders.
    std::string find_file(const std::string& name, const Location& where) const;

private:
    struct Macro {
        std::vector<Token> body;
    };
    void read_file(const std::string& path, const Location& from);
    void directive(const std::string& line, const Location& where, std::vector<bool>& active,
                   std::vector<bool>& taken, const std::string& folder);
    void lex_line(const std::string& text, size_t& pos, const Location& where, std::vector<Token>& out,
                  bool& in_comment);
    void track_comments(const std::string& text, bool& in_comment);
    void expand(const Token& token, std::vector<Token>& out, int depth);
    int64_t eval_condition(const std::string& text, const Location& where);
    std::string search(const std::string& name, const std::string& folder) const;

    std::vector<std::string> m_include_dirs;
    std::string m_main_folder;
    std::map<std::string, Macro> m_macros;
    std::vector<Token> m_tokens;
    size_t m_pos = 0;
    int m_depth = 0;
    std::vector<int> m_if_lines; // where each open #if began
    // The macros being expanded, innermost last, and where the outermost
    // expansion's tokens began.
    std::vector<const std::string*> m_expanding;
    size_t m_expansion_start = 0;
    // Limits on what one name may expand to and on a whole script's tokens
    // (the largest script of ours makes some thousands).
    static constexpr size_t kMaxExpansionTokens = size_t(1) << 16;
    static constexpr size_t kMaxScriptTokens = size_t(1) << 20;
};

// Decodes a string token: narrow strings to CP932 bytes, any string to UTF-16.
std::string narrow_text(const Token& token);
std::u16string wide_text(const Token& token);

} // namespace vlrc
