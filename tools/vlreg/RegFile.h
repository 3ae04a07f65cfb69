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

// Parses a whole file (its raw bytes: UTF-16LE with a byte-order mark, UTF-8
// with or without one, or CP932) into edits in file order. Nothing is applied
// here; on the first malformed line it returns false and fills `error`.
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
