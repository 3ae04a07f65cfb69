// vlreg, the registry tool: import, export, query, add and delete, with the
// command line and exit codes of the Windows reg tool. Text in the registry
// is CP932; arguments and output are converted at the terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "RegFile.h"
#include "vl/bytes.h"
#include "vl/core.h"
#include "vl/reg_key.h"
#include "vl/registry.h"
#include "vl/usage.h"

namespace {

const char kUsage[] = "usage:\n"
                      "  vlreg import FILE.reg\n"
                      "  vlreg export KEY FILE.reg [/y]\n"
                      "  vlreg query KEY [/v NAME | /ve] [/s]\n"
                      "  vlreg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
                      "  vlreg delete KEY [/v NAME | /ve | /va] [/f]\n"
                      "KEY starts with HKLM, HKCU, HKCR or their long names (HKEY_LOCAL_MACHINE, ...).\n";

// The command line split into positional arguments and switches.
struct Arguments {
    std::vector<std::string> positional; // CP932
    // An empty name stands for the default value, so has_value, not the name, tells whether a
    // value was asked for.
    std::string value_name;
    bool has_value { false }; // /v or /ve
    bool all_values { false }; // /va
    bool recursive { false }; // /s without argument (query)
    // Held in upper case: the parser folds what /t gives, and type_from_name compares exactly.
    std::string type { "REG_SZ" };
    std::string data;
    // Lets build_data tell a missing /d from an empty one: a number type without /d becomes 0,
    // while an empty /d is an invalid number.
    bool has_data { false };
    // Two characters, a backslash and the digit 0, not a NUL byte. They are searched for literally
    // in the /d text.
    std::string separator { "\\0" };
    // Set by /f for add and delete and by /y for export; it skips the confirm() question.
    bool force { false };
};

void say(const std::string& cp932)
{
    std::string text = vl::cp932_to_utf8(cp932);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Returns the exit code 1, so that a command can report and leave in one statement. The text comes
// in as CP932, like that of say().
int fail(const std::string& cp932)
{
    std::string text = "ERROR: " + vl::cp932_to_utf8(cp932) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
}

// A command line that does not say what to do: the problem and the usage,
// exit code 2.
int wrong_usage(const std::string& problem)
{
    std::string text = "ERROR: " + vl::cp932_to_utf8(problem) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return vl::usage_error(kUsage);
}

std::string error_text(LONG rc)
{
    switch (rc) {
    case ERROR_FILE_NOT_FOUND:
        return "The system was unable to find the specified registry key or value.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_BAD_PATHNAME:
        return "Invalid key name.";
    case ERROR_BADDB:
        return "The registry store is damaged (registry error 1009).";
    default:
        return "The registry call failed with error " + std::to_string(rc) + ".";
    }
}

// True when a word that looks like a switch ("/tmp") names a file or folder.
bool names_something(const std::string& cp932)
{
    struct stat st {};
    return ::stat(vl::host_path(cp932).c_str(), &st) == 0;
}

// Expects command already in upper case, because it decides which switches exist: /s takes a
// separator for ADD, is a plain flag for QUERY and is unknown to the rest. On false, problem holds
// the text for wrong_usage().
bool parse_arguments(const std::string& command, int argc, char** argv, Arguments& args, std::string& problem)
{
    for (int i = 2; i < argc; ++i) {
        std::string arg = vl::utf8_to_cp932(argv[i]);
        std::string sw = vl::fold_case(arg);
        // Takes the following word as the value by moving i past it, so that word is not examined
        // as a switch: "/d /f" stores the text "/f" and does not set force.
        auto next = [&](std::string& out) {
            if (i + 1 >= argc) {
                problem = "missing value after " + arg;
                return false;
            }
            out = vl::utf8_to_cp932(argv[++i]);
            return true;
        };
        if (sw == "/V") {
            args.has_value = true;
            if (!next(args.value_name))
                return false;
        } else if (sw == "/VE") {
            args.has_value = true;
            // Drops a name left by an earlier /v, so in "/v X /ve" the later switch wins.
            args.value_name.clear();
        } else if (sw == "/VA" && command == "DELETE") {
            args.all_values = true;
        } else if (sw == "/T" && command == "ADD") {
            if (!next(args.type))
                return false;
            args.type = vl::fold_case(args.type);
        } else if (sw == "/D" && command == "ADD") {
            args.has_data = true;
            if (!next(args.data))
                return false;
        } else if (sw == "/S" && command == "ADD") {
            if (!next(args.separator))
                return false;
        } else if (sw == "/S" && command == "QUERY") {
            args.recursive = true;
        } else if (sw == "/F" && (command == "ADD" || command == "DELETE")) {
            args.force = true;
        } else if (sw == "/Y" && command == "EXPORT") {
            args.force = true;
        } else if (arg.size() > 1 && arg[0] == '/' && arg.find('/', 1) == std::string::npos &&
                   arg.find('.') == std::string::npos && !names_something(arg)) {
            // Looks like a switch, not a host path such as /tmp/x.reg or /tmp.
            problem = "invalid switch " + arg;
            return false;
        } else {
            // Besides keys and plain file names, this takes words with a slash that the test above
            // lets through: "/tmp/x.reg" has a second slash, "/x.reg" has a dot, and "/tmp" passes
            // if it exists on the host.
            args.positional.push_back(arg);
        }
    }
    return true;
}

// Asks on the terminal; no answer (end of input) is "no".
bool confirm(const std::string& question)
{
    say(question + " (Yes/No)? ");
    // The question ends without a newline, so a line-buffered stdout could hold it back while
    // getline waits.
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        say("\n");
        return false;
    }
    // The first character decides: "y", "Yes" and "yellow" agree, while an empty line or a leading
    // space declines.
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Splits off the root with split_key, then trims trailing backslashes, so "HKCU\Software\" and
// "HKCU\Software" give the same path. An empty path is valid and means the root itself; callers
// have to handle it.
bool parse_key(const std::string& text, HKEY& root, std::string& path, std::string& root_name)
{
    if (!vlreg::split_key(text, root, path, root_name))
        return false;
    // The second byte of a two-byte CP932 character can be 0x5C, the code of the backslash, as in
    // 0x95 0x5C. A final backslash after a lead byte is therefore kept, since removing it would
    // cut the character in half.
    while (!path.empty() && path.back() == '\\' &&
           !(path.size() >= 2 && vl::is_lead_byte(static_cast<unsigned char>(path[path.size() - 2]))))
        path.pop_back();
    return true;
}

const char* type_name(DWORD type)
{
    // The index is the registry type number, from REG_NONE at 0 to REG_MULTI_SZ at 7, so the order
    // must not change.
    static const char* const names[] = { "REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD",
                                         "REG_DWORD_BIG_ENDIAN", "REG_LINK", "REG_MULTI_SZ" };
    if (type < sizeof names / sizeof names[0])
        return names[type];
    if (type == REG_QWORD)
        return "REG_QWORD";
    // Types 8 to 10 and those above REG_QWORD have no name here; callers must expect null.
    return nullptr;
}

bool type_from_name(const std::string& name, DWORD& type)
{
    // Tries the numbers up to REG_QWORD, the highest one type_name knows, so both directions share
    // one table. Numbers without a name are skipped.
    for (DWORD t = 0; t <= REG_QWORD; ++t)
        if (const char* n = type_name(t); n && name == n) {
            type = t;
            return true;
        }
    return false;
}

// Turns value data into the text shown by a query. A number whose size does not fit its type, and
// types without a form of their own, such as REG_DWORD_BIG_ENDIAN, end up as hex pairs at the
// bottom.
std::string format_data(DWORD type, const std::vector<BYTE>& data)
{
    char buffer[32];
    // Cuts the range at its first NUL. Without one, find gives npos and substr keeps the whole
    // range, so unterminated strings print too.
    auto text_of = [&](size_t from, size_t to) {
        std::string s(data.begin() + long(from), data.begin() + long(to));
        return s.substr(0, s.find('\0'));
    };
    if (type == REG_SZ || type == REG_EXPAND_SZ)
        return text_of(0, data.size());
    if (type == REG_MULTI_SZ) {
        std::string out;
        size_t start = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            // A NUL ends the item that began at start; a NUL right at start is an empty item,
            // which closes the list. For the bytes a 0 b 0 0, i=1 adds "a", i=3 adds the separator
            // and "b", and i=4 equals start and stops, giving a\0b.
            if (data[i] == 0) {
                if (i == start)
                    break;
                if (!out.empty())
                    out += "\\0";
                out += text_of(start, i);
                start = i + 1;
            }
        }
        return out;
    }
    // The size is tested before le32 reads the four bytes. The bytes 2A 00 00 00 print as 0x2a,
    // without leading zeros.
    if (type == REG_DWORD && data.size() == 4) {
        std::snprintf(buffer, sizeof buffer, "0x%x", unsigned(vl::le32(data.data())));
        return buffer;
    }
    if (type == REG_QWORD && data.size() == 8) {
        std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(vl::le64(data.data())));
        return buffer;
    }
    std::string out;
    for (BYTE b : data) {
        std::snprintf(buffer, sizeof buffer, "%02X", b);
        out += buffer;
    }
    return out;
}

void print_value(const std::string& name, DWORD type, const std::vector<BYTE>& data)
{
    const char* known = type_name(type);
    char unknown[16];
    // A type without a name is shown by its number, such as 0x8. The longest text, 0xffffffff with
    // its NUL, takes 11 bytes of the 16.
    std::snprintf(unknown, sizeof unknown, "0x%x", unsigned(type));
    say("    " + (name.empty() ? std::string("(Default)") : name) + "    " + (known ? known : unknown) + "    " +
        format_data(type, data) + "\n");
}

// A key that another process deleted while it was being listed: what it
// held is skipped, as if the listing had come a moment later.
bool vanished(LONG rc)
{
    return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_KEY_DELETED;
}

// Prints one key and, with `recursive`, everything under it. With a value
// name only that value is printed (and counted in `matches`). A subkey that
// vanishes while it is listed is skipped.
LONG query_key(HKEY key, const std::string& full_name, const Arguments& args, bool recursive, int& matches)
{
    vlreg::ValueReader values(key);
    std::string value_name;
    std::vector<BYTE> data;
    // The key name is held back until a value passes the filter, so a search by name does not list
    // keys without a match.
    bool header = false;
    for (DWORD i = 0;; ++i) {
        DWORD type = 0;
        LONG rc = values.read(i, value_name, type, data);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc)
            return rc;
        if (args.has_value && !vl::equal_no_case(value_name, args.value_name))
            continue;
        if (!header) {
            say(full_name + "\n");
            header = true;
        }
        print_value(value_name, type, data);
        ++matches;
    }
    // Without a name filter, a key that holds no values still gets its line.
    if (!args.has_value && !header)
        say(full_name + "\n");
    if (header || !args.has_value)
        say("\n");
    // The subkey names are collected before the loop opens or descends into them, so the listing
    // does not depend on an enumeration index that changes under it.
    std::vector<std::string> children;
    if (LONG rc = vlreg::list_subkeys(key, children))
        return rc;
    for (const std::string& c : children) {
        // Without /s the subkeys are just named, not opened, and a query for one value leaves them
        // out.
        if (!recursive) {
            if (!args.has_value)
                say(full_name + "\\" + c + "\n");
            continue;
        }
        vl::RegKey sub;
        if (LONG rc = RegOpenKeyExA(key, c.c_str(), 0, KEY_READ, sub.out())) {
            if (vanished(rc))
                continue;
            return rc;
        }
        // The recursive call may also find the subkey gone after it was opened; its siblings are
        // still listed. Other errors travel up and end the whole query. The key the user named
        // gets no such leniency: command_query reports it as an error.
        if (LONG rc = query_key(sub.get(), full_name + "\\" + c, args, true, matches); rc && !vanished(rc))
            return rc;
    }
    return ERROR_SUCCESS;
}

int command_query(const Arguments& args)
{
    if (args.positional.size() != 1)
        return wrong_usage("query needs one KEY.");
    HKEY root = nullptr;
    std::string path, root_name;
    if (!parse_key(args.positional[0], root, path, root_name))
        return fail("Invalid key name.");
    vl::RegKey key;
    if (LONG rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.out()))
        return fail(error_text(rc));
    say("\n");
    int matches = 0;
    if (LONG rc = query_key(key.get(), path.empty() ? root_name : root_name + "\\" + path, args, args.recursive,
                            matches))
        return fail(error_text(rc));
    // A recursive search reports its count and exits with 0 even when nothing matched. Without /s,
    // a missing value is an error with exit code 1.
    if (args.has_value && args.recursive) {
        say("End of search: " + std::to_string(matches) + " match(es) found.\n");
    } else if (args.has_value && matches == 0) {
        return fail(error_text(ERROR_FILE_NOT_FOUND));
    }
    return 0;
}

bool parse_number(const std::string& text, unsigned long long limit, unsigned long long& value)
{
    // strtoull accepts a sign and would turn "-1" into the largest 64-bit number.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would make
    // a good number fail.
    errno = 0;
    // Base 0 lets the prefix choose: "31" is decimal, "0x1F" is also 31, and "010" is octal, that
    // is 8. On failure value may already be overwritten, so callers must not use it.
    value = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == 0 && value <= limit;
}

// Builds the bytes to store from the /d text, without touching the registry. On false, problem
// holds the message and out may be partly filled.
bool build_data(DWORD type, const Arguments& args, std::vector<BYTE>& out, std::string& problem)
{
    const std::string& d = args.data;
    out.clear();
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        out.assign(d.begin(), d.end());
        // The terminating NUL is part of the stored data, so an empty /d gives one zero byte
        // rather than no data.
        out.push_back(0);
        return true;
    case REG_MULTI_SZ: {
        // An empty separator would match at every position and split nothing off.
        if (args.separator.empty()) {
            problem = "The separator may not be empty.";
            return false;
        }
        size_t start = 0;
        while (start < d.size()) {
            size_t at = d.find(args.separator, start);
            std::string item = d.substr(start, at == std::string::npos ? std::string::npos : at - start);
            // An empty item would be stored as a lone NUL, which readers take for the end of the
            // list. Leading and doubled separators are therefore refused.
            if (item.empty()) {
                problem = "REG_MULTI_SZ items may not be empty.";
                return false;
            }
            out.insert(out.end(), item.begin(), item.end());
            out.push_back(0);
            // A separator at the very end moves start to d.size() and ends the loop, so it is
            // accepted and adds no item. With the default separator, a\0b is stored as a 0 b 0 and
            // then the closing 0.
            start = at == std::string::npos ? d.size() : at + args.separator.size();
        }
        out.push_back(0);
        return true;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
    case REG_QWORD: {
        unsigned long long value = 0;
        unsigned long long limit = type == REG_QWORD ? ~0ull : 0xFFFFFFFFull;
        // Without /d the number is not parsed and stays 0. The limit refuses values too wide for
        // the type, such as 0x100000000 for a REG_DWORD.
        if (args.has_data && !parse_number(d, limit, value)) {
            problem = "Invalid number: " + d;
            return false;
        }
        int size = type == REG_QWORD ? 8 : 4;
        // The shift picks the byte order: 0x12345678 becomes 78 56 34 12 as REG_DWORD and 12 34 56
        // 78 as REG_DWORD_BIG_ENDIAN.
        for (int i = 0; i < size; ++i)
            out.push_back(BYTE(value >> (8 * (type == REG_DWORD_BIG_ENDIAN ? size - 1 - i : i))));
        return true;
    }
    default: // REG_BINARY, REG_NONE and the rest: hex digits
        if (d.size() % 2) {
            problem = "Binary data needs an even number of hex digits.";
            return false;
        }
        for (size_t i = 0; i < d.size(); i += 2) {
            char pair[3] = { d[i], d[i + 1], 0 };
            char* end = nullptr;
            unsigned long v = std::strtoul(pair, &end, 16);
            // *end catches a bad second character, as in "1g". The first is tested by itself
            // because strtoul skips a leading space and accepts a sign, so " 5" or "+5" would
            // otherwise pass as one digit.
            if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0]))) {
                problem = "Invalid hex data: " + d;
                return false;
            }
            out.push_back(BYTE(v));
        }
        return true;
    }
}

int command_add(const Arguments& args)
{
    if (args.positional.size() != 1)
        return wrong_usage("add needs one KEY.");
    HKEY root = nullptr;
    std::string path, root_name;
    if (!parse_key(args.positional[0], root, path, root_name))
        return fail("Invalid key name.");
    // Type and data are checked before the key is created, so a wrong command line does not leave
    // a new empty key behind.
    DWORD type = REG_SZ;
    if (!type_from_name(args.type, type))
        return fail("Invalid type " + args.type + ".");
    std::vector<BYTE> data;
    std::string problem;
    if (args.has_value && !build_data(type, args, data, problem))
        return fail(problem);
    vl::RegKey key;
    if (!path.empty()) {
        if (LONG rc = RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr))
            return fail(error_text(rc));
    }
    HKEY target = key ? key.get() : root; // an empty path names the root itself
    if (args.has_value) {
        DWORD size = 0;
        // The question comes up when the value already exists, which means its key did too. The
        // create call above then merely opened it, and a "no" leaves the registry unchanged.
        if (!args.force &&
            RegQueryValueExA(target, args.value_name.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS &&
            !confirm("Value " + (args.value_name.empty() ? std::string("(Default)") : args.value_name) +
                     " exists, overwrite")) {
            return fail("The operation was cancelled; nothing was changed.");
        }
        if (LONG rc = RegSetValueExA(target, args.value_name.c_str(), 0, type, data.data(), DWORD(data.size())))
            return fail(error_text(rc));
    }
    say("The operation completed successfully.\n");
    return 0;
}

int command_delete(const Arguments& args)
{
    if (args.positional.size() != 1)
        return wrong_usage("delete needs one KEY.");
    HKEY root = nullptr;
    std::string path, root_name;
    if (!parse_key(args.positional[0], root, path, root_name))
        return fail("Invalid key name.");
    std::string full = path.empty() ? root_name : root_name + "\\" + path;
    // With neither a value name nor /va, the key itself goes, together with its subtree. Otherwise
    // the key stays and its values are deleted below.
    if (!args.has_value && !args.all_values) {
        if (path.empty())
            return fail("A root key cannot be deleted.");
        // Opened before the question, so a missing or unreadable key is reported without asking
        // the user first.
        vl::RegKey probe;
        if (LONG rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, probe.out()))
            return fail(error_text(rc));
        if (!args.force && !confirm("Permanently delete the registry key " + full))
            return fail("The operation was cancelled; nothing was deleted.");
        if (LONG rc = vl::registry_delete_tree(root, path.c_str()))
            return fail(error_text(rc));
        say("The operation completed successfully.\n");
        return 0;
    }
    vl::RegKey key;
    // Reading is needed to list or look up the values, KEY_SET_VALUE to delete them. An empty path
    // opens the root, whose values may be deleted although the root itself may not.
    if (LONG rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | KEY_SET_VALUE, key.out()))
        return fail(error_text(rc));
    // The names are collected first and deleted later: deleting during the enumeration would shift
    // the indexes and skip values. It also lets the question come before any change.
    std::vector<std::string> names;
    if (args.all_values) {
        // Value names hold at most 16383 characters, so one more byte leaves room for the NUL.
        char name[16384];
        for (DWORD i = 0;; ++i) {
            // Set again on each pass, because the call replaces the buffer size with the length of
            // the name, without its NUL.
            DWORD size = sizeof name;
            LONG rc = RegEnumValueA(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            if (rc)
                return fail(error_text(rc));
            names.emplace_back(name, size);
        }
    } else {
        DWORD size = 0;
        // Looks the value up before asking, so that a wrong name fails at once.
        if (LONG rc = RegQueryValueExA(key.get(), args.value_name.c_str(), nullptr, nullptr, nullptr, &size))
            return fail(error_text(rc));
        names.push_back(args.value_name);
    }
    std::string question = args.all_values ? "Delete all values under the registry key " + full
                                           : "Delete the registry value " +
            (args.value_name.empty() ? std::string("(Default)") : args.value_name);
    if (!args.force && !confirm(question))
        return fail("The operation was cancelled; nothing was deleted.");
    for (const std::string& name : names)
        if (LONG rc = RegDeleteValueA(key.get(), name.c_str()))
            return fail(error_text(rc));
    say("The operation completed successfully.\n");
    return 0;
}

// A .reg file read through its descriptor, in pieces.
class FileSource final : public vlreg::ByteSource {
public:
    // Takes over the descriptor and closes it in the destructor. Copying is disabled because two
    // owners would close the same descriptor twice.
    explicit FileSource(int fd) : m_fd(fd) { }
    ~FileSource() override { ::close(m_fd); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    // Passes on the result of the system call: 0 at the end of the file, negative on an error, and
    // possibly fewer bytes than asked for.
    long read(char* buffer, size_t size) override { return long(::read(m_fd, buffer, size)); }
    // Fails for input that cannot seek, such as a pipe.
    bool rewind() override { return ::lseek(m_fd, 0, SEEK_SET) == 0; }

private:
    int m_fd;
};

int command_import(const Arguments& args)
{
    if (args.positional.size() != 1)
        return wrong_usage("import needs one FILE.");
    const std::string& file = args.positional[0];
    const int fd = ::open(vl::host_path(file).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail("Cannot read " + file + ": " + vl::utf8_to_cp932(std::strerror(errno)) + ".");
    // Owns fd from here on, so the returns below need no close of their own.
    FileSource source(fd);
    struct stat st {};
    // Opening a folder for reading succeeds on the host, so it has to be recognised here to get a
    // clear message.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        return fail(file + " is a folder, not a .reg file (nothing was imported).");
    // The file is read and applied a line at a time inside one transaction:
    // a malformed line anywhere leaves the registry as it was.
    vlreg::RegFileReader reader(source);
    // Each call of the lambda lets the reader fill in one edit. ERROR_CANCELLED is taken to mean
    // that the reader stopped at a malformed line, and its error() then gives the line number and
    // message.
    const LONG rc = vl::registry_apply_each([&](vl::RegistryEdit& edit) { return reader.next(edit); });
    if (rc == ERROR_CANCELLED) {
        const vlreg::ParseError& error = reader.error();
        return fail(file + ":" + std::to_string(error.line) + ": " + error.message + " (nothing was imported)");
    }
    if (rc)
        return fail(file + ": " + error_text(rc) + " (nothing was imported)");
    say("The operation completed successfully.\n");
    return 0;
}

int command_export(const Arguments& args)
{
    if (args.positional.size() != 2)
        return wrong_usage("export needs KEY and FILE.");
    const std::string& file = args.positional[1];
    std::string host = vl::host_path(file);
    std::string bytes;
    // The whole export is built in memory before the file is opened, so an invalid key or a
    // registry error leaves an existing file untouched.
    if (LONG rc = vlreg::export_reg_file(args.positional[0], bytes))
        return fail(rc == ERROR_BAD_PATHNAME ? "Invalid key name." : error_text(rc));
    // Asked before open_output_file, while a "no" can still keep the old contents.
    if (!args.force && std::ifstream(host).good() && !confirm("File " + file + " already exists. Overwrite"))
        return fail("The operation was cancelled; the file was not written.");
    // Opened by the platform, so that a file made in the machine root is private.
    std::FILE* out = vl::open_output_file(host);
    const bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose stands before the test of written, so the file is closed after a short write too. Its
    // result counts because buffered bytes may reach the disk, and fail, only at the close.
    if (!out || (std::fclose(out) != 0) || !written)
        return fail("Cannot write " + file + ".");
    say("The operation completed successfully.\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv) || (argc >= 2 && std::strcmp(argv[1], "/?") == 0))
        return vl::show_usage(kUsage);
    if (argc < 2)
        return vl::usage_error(kUsage);
    // Folded to upper case, so "query" and "Query" both work; the comparisons here and in
    // parse_arguments rely on it.
    std::string command = vl::fold_case(argv[1]);
    Arguments args;
    std::string problem;
    // Checked before the switches are parsed, because their meaning depends on the operation. It
    // also leaves EXPORT as the one remaining case at the end of main.
    if (command != "QUERY" && command != "ADD" && command != "DELETE" && command != "IMPORT" &&
        command != "EXPORT")
        return wrong_usage("unknown operation " + std::string(argv[1]) + ".");
    if (!parse_arguments(command, argc, argv, args, problem))
        return wrong_usage(problem);
    if (command == "QUERY")
        return command_query(args);
    if (command == "ADD")
        return command_add(args);
    if (command == "DELETE")
        return command_delete(args);
    if (command == "IMPORT")
        return command_import(args);
    return command_export(args);
}
