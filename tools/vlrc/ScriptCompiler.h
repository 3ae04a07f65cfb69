// The resource compiler's parser, shared by the files that build each kind
// of resource: Compiler.cpp (statements, expressions, string tables),
// DialogCompiler.cpp (dialog templates) and ResourceCompilers.cpp (bitmaps,
// icons, accelerators, raw data, version blocks). Internal to vlrc.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Compiler.h"
#include "ResWriter.h"

namespace vlrc::script {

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

// ASCII upper case (names are compared without case).
std::string upper(std::string s);
// An ASCII text as UTF-16.
std::u16string to_u16(const std::string& ascii);
// The bytes of a file the script names; fails at where when it cannot be read.
std::vector<uint8_t> read_binary(const std::string& path, const Location& where);

struct Value {
    uint32_t value = 0;
    bool is_long = false;
};

class Compiler {
public:
    Compiler(const std::string& path, const Options& options);

    std::vector<uint8_t> run();

private:
    // ---- tokens ----
    bool is_word(const Token& t, const char* word) const { return t.kind == Token::Ident && upper(t.text) == word; }
    bool is_punct(const Token& t, const char* p) const { return t.kind == Token::Punct && t.text == p; }
    bool is_begin(const Token& t) const { return is_word(t, "BEGIN") || is_punct(t, "{"); }
    bool is_end(const Token& t) const { return is_word(t, "END") || is_punct(t, "}"); }

    void expect_comma();
    bool skip_comma();
    void expect_begin();
    std::string describe(const Token& t) const;
    Token expect_string();

    // ---- expressions ----
    bool starts_value(const Token& t) const;
    Value primary();
    Value expression();
    uint32_t number() { return expression().value; }
    int16_t coordinate();
    uint16_t word();
    // Keeps the name of the id about to be read, when a macro names it.
    void note_name();
    // A style: terms joined by |, where "NOT x" clears x from what the
    // defaults and the earlier terms set.
    uint32_t style(uint32_t defaults);

    // ---- names ----
    Id name_or_number();

    // ---- statements ----
    void statement();

    uint16_t language_value();

    // Optional statements between the header and BEGIN that every resource
    // may carry; memory flags are accepted and ignored.
    void common_options(Resource& r);

    Resource make(Id type, Id name);

    void add(Resource r, const Location& where);

    void stringtable();

    void add_string_block(uint16_t language, uint16_t block, const std::map<uint16_t, std::u16string>& strings);

    // ---- dialogs ----
    struct Control {
        uint32_t help_id = 0, ex_style = 0, style = 0;
        int16_t x = 0, y = 0, cx = 0, cy = 0;
        uint32_t id = 0;
        Id window_class;
        Id text;
        bool text_absent = false;
    };

    static Id class_by_name(const std::string& name);

    // A control's text: a string, or a number (a resource ordinal).
    Id control_text();

    void dialog(Id name, bool extended, const Location& where);

    // Menu and class fields: ordinal 0 writes the single word 0 ("none").
    static void write_field(Bytes& out, const Id& id, bool zero_is_none);

    Control control(bool extended);

    void position(Control& c);

    // ---- bitmaps and icons ----
    void bitmap(Id name, const Location& where);

    void icon(Id name, const Location& where);

    // ---- accelerators ----
    void accelerators(Id name, const Location& where);

    // ---- raw data ----
    void data(Id type, Id name, const Location& where);

    // ---- version information ----
    void versioninfo(Id name, const Location& where);

    size_t begin_node(Bytes& out, const std::u16string& key, uint16_t value_length, uint16_t type);

    void end_node(Bytes& out, size_t start);

    void version_children(Bytes& out);

    Lexer m_lex;
    std::map<std::string, uint32_t> m_builtins;
    std::vector<Resource> m_resources;
    std::map<std::pair<uint16_t, uint16_t>, std::map<uint16_t, std::u16string>> m_strings;
    uint16_t m_language = 0x0409;
    uint16_t m_next_icon = 1;
    std::map<std::string, uint32_t>* m_names = nullptr;
};

} // namespace vlrc::script
