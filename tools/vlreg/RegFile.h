// .reg files: parsing the "Windows Registry Editor Version 5.00" and
// "REGEDIT4" formats into registry edits, and writing a key tree back out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vl/registry.h"

namespace vlreg {

struct ParseError {
    int line { 0 }; // 1-based; the first line of a continued line
    std::string message;
};

// Where a .reg file's bytes come from, piece by piece.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to size bytes into buffer: how many, 0 at the end, -1 on an error
    // (errno tells which).
    virtual long read(char* buffer, size_t size) = 0;
    // Goes back to the first byte; false when the source cannot.
    virtual bool rewind() = 0;
};

// The bytes of a string.
class StringSource final : public ByteSource {
public:
    explicit StringSource(std::string_view bytes) : m_bytes(bytes) { }
    long read(char* buffer, size_t size) override;
    bool rewind() override;

private:
    std::string_view m_bytes;
    size_t m_at { 0 };
};

// Reads a .reg file (UTF-16LE with a byte-order mark, UTF-8 with or without
// one, or CP932) as it comes, one logical line at a time, and hands out its
// edits in file order. It never holds more than one logical line of at most
// kMaxLineBytes bytes of the file, so a file of any size, or an endless
// stream, takes bounded memory.
class RegFileReader {
public:
    static constexpr size_t kMaxLineBytes = 8 << 20;

    explicit RegFileReader(ByteSource& source, size_t max_line_bytes = kMaxLineBytes);
    // Edit: the next edit is in `edit`. End: the file ended well. Restart:
    // the edits handed out so far are to be forgotten; a file without a
    // byte-order mark turned out not to be UTF-8 after lines that read as
    // UTF-8, and it is read again from its start as CP932. Stop: the file is
    // malformed or could not be read; error() says where and why, and no
    // edit of it is to be used.
    vl::EditStep next(vl::RegistryEdit& edit);
    const ParseError& error() const { return m_error; }

private:
    enum class Encoding { Utf16, Utf8, Cp932, Guess };
    bool fill();
    bool start();
    bool physical_line(std::string& raw, bool& got);
    bool decode(std::string& raw, std::string& text, bool& restart);
    bool fail(int line, std::string message);
    std::string too_long() const;
    void reset();

    ByteSource& m_source;
    size_t m_max_line;
    std::vector<char> m_buffer;
    size_t m_pos { 0 }, m_end { 0 };
    bool m_eof { false };
    bool m_started { false };
    bool m_done { false };
    Encoding m_encoding { Encoding::Guess };
    bool m_saw_utf8 { false }; // a guessed file had a line that only UTF-8 reads
    int m_number { 0 }; // physical lines read
    bool m_header_seen { false };
    bool m_version5 { true };
    bool m_have_key { false };
    HKEY m_root { nullptr };
    std::string m_path;
    ParseError m_error;
};

// Parses a whole file held in memory into edits in file order. Nothing is
// applied here; on the first malformed line it returns false and fills
// `error`.
bool parse_reg_file(std::string_view bytes, std::vector<vl::RegistryEdit>& edits, ParseError& error);

// "HKLM\Software\x" or "HKEY_LOCAL_MACHINE\Software\x" (CP932): the hive
// handle, the path under it and the long root name. false for an unknown root.
bool split_key(std::string_view key, HKEY& root, std::string& path, std::string& root_name);

// The key and everything under it as a version 5.00 .reg file: UTF-16LE with
// a byte-order mark and CRLF line ends. ERROR_SUCCESS or the code of the
// registry call that failed.
LONG export_reg_file(std::string_view key, std::string& bytes);

// The names of a key's subkeys in enumeration order; ERROR_SUCCESS or the
// code of the failing call.
LONG list_subkeys(HKEY key, std::vector<std::string>& names);

// Reads a key's values by index. The buffers are sized from the key's largest
// name and value, and sized again when a value grew after that (another
// process wrote it in between), so that every read answers a whole value.
class ValueReader {
public:
    explicit ValueReader(HKEY key)
        : m_key(key)
    {
    }
    // Value `index`: ERROR_SUCCESS with its name, type and data;
    // ERROR_NO_MORE_ITEMS past the last value; else the registry's code
    // (ERROR_MORE_DATA when the value kept growing through every retry).
    LONG read(DWORD index, std::string& name, DWORD& type, std::vector<BYTE>& data);

private:
    LONG size_buffers(DWORD needed_data);

    HKEY m_key;
    std::vector<char> m_name;
    std::vector<BYTE> m_data;
};

} // namespace vlreg
