// vltag: looks at and edits a printer's tag files (manual settings, stamp
// marks, free paper sizes) through the tag store's exported operations.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TagStore.h"
#include "vl/core.h"
#include "vl/usage.h"

namespace {

const char kUsage[] = "usage: vltag list PRINTER [manual|stamp|paper]\n"
                      "       vltag show PRINTER ID [manual|stamp|paper]\n"
                      "       vltag insert PRINTER NAME FILE [manual|stamp|paper]\n"
                      "       vltag delete PRINTER ID [manual|stamp|paper]\n"
                      "       vltag version PRINTER [N] [manual|stamp|paper]\n"
                      "       vltag merge PRINTER [manual|stamp|paper]\n"
                      "The file defaults to stamp. Names are shown and taken in UTF-8.\n";

int usage() { return vl::usage_error(kUsage); }

// Leaves selector unchanged for an unknown word, so the caller's default survives a failed match.
bool parse_selector(const std::string& word, uint32_t& selector)
{
    if (word == "stamp")
        selector = 1;
    else if (word == "manual")
        selector = 2;
    else if (word == "paper")
        selector = 3;
    else
        return false;
    return true;
}

const char* file_label(uint32_t selector)
{
    // Anything but 2 and 3 is labelled as stamp marks, in line with the default selector 1.
    return selector == 2 ? "manual settings" : selector == 3 ? "free paper sizes" : "stamp marks";
}

// Accepts a number only if it uses up the whole text: "12x" stops at the x, and an empty text
// leaves end at its start. Base 0 also takes prefixes, so 0x10 is 16 and 010 is 8. value is
// overwritten even when the result is false.
bool parse_number(const char* text, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 0);
    return end && *end == 0 && end != text;
}

void print_hex(const std::vector<uint8_t>& bytes)
{
    // Sixteen bytes a row after a hex offset. Twenty bytes give row 0000 and a row 0010 with four
    // values.
    for (size_t i = 0; i < bytes.size(); i += 16) {
        std::printf("  %04zx ", i);
        for (size_t j = i; j < i + 16 && j < bytes.size(); ++j)
            std::printf(" %02x", bytes[j]);
        std::printf("\n");
    }
}

} // namespace

// Takes the file word off the end of the arguments, opens the store, runs the one command whose
// name and argument count both match, and closes the store at the end. status collects failures as
// 1, so a failed command still reaches that close.
int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage(kUsage);
    if (argc < 3)
        return usage();
    std::string command = argv[1];
    // The store gets the name in CP932, while messages print argv[2] in its original UTF-8.
    std::string printer = vl::utf8_to_cp932(argv[2]);
    std::vector<std::string> args(argv + 3, argv + argc);
    uint32_t selector = 1;
    // The file word is removed before the commands count their arguments, so "show P 5 paper" and
    // "show P 5" both arrive with one. A last argument spelled like a file word is always taken as
    // one, even where a name or path was meant.
    if (!args.empty() && parse_selector(args.back(), selector))
        args.pop_back();

    TagStoreHandle* handle = nullptr;
    if (!VLTAGOpenTag(&handle, printer.c_str(), 1)) {
        std::fprintf(stderr, "vltag: cannot open the tag store of printer \"%s\"\n", argv[2]);
        return 1;
    }
    int status = 0;
    if (command == "list" && args.empty()) {
        // Asked twice: the call without a buffer returns the number of ids, which sizes the
        // vector, and the second call fills it.
        uint32_t count = VLTAGGetSubID(handle, nullptr, selector);
        std::vector<uint16_t> ids(count);
        if (count)
            VLTAGGetSubID(handle, ids.data(), selector);
        // Starts at 0 because the result of the call is not checked here; that is what gets
        // printed if nothing is stored.
        uint16_t version = 0;
        VLTAGGetVersion(handle, 0, selector, &version);
        std::printf("%s of %s: %u entries, version %u\n", file_label(selector), argv[2], count, version);
        for (uint16_t id : ids) {
            char name[260];
            uint32_t kind = VLTAGGetSubName(handle, id, name, selector);
            // Kind 1 is a built-in entry and 0 a user entry; other values show as "?". Names come
            // back in CP932 and are converted for the terminal.
            std::printf("  %3u  %-9s %s\n", id, kind == 1 ? "built-in" : kind == 0 ? "user" : "?",
                        vl::cp932_to_utf8(name).c_str());
        }
    } else if (command == "show" && args.size() == 1) {
        long id;
        char name[260];
        if (!parse_number(args[0].c_str(), id))
            return usage();
        uint32_t kind = VLTAGGetSubName(handle, uint32_t(id), name, selector);
        // 0xFFFF is the answer for an id that has no entry, so name must not be used in that case.
        if (kind == 0xFFFF) {
            std::fprintf(stderr, "vltag: no entry %ld in the %s\n", id, file_label(selector));
            status = 1;
        } else {
            std::printf("entry %ld (%s): %s\n", id, kind == 1 ? "built-in" : "user", vl::cp932_to_utf8(name).c_str());
            std::vector<uint8_t> data(512);
            // The size of a substance is not exposed; show what the caller of
            // the store would read with a generous count, stopping at the file's end.
            size_t n = data.size();
            // Halves the count until the store accepts it: if 512 and 256 are refused and 128 is
            // taken, 128 bytes are shown. The dump length is thus a power of two, not the size of
            // the substance. Once 2 is refused n becomes 1, and only the entry line is printed.
            while (n >= 2 && !VLTAGGetSubstance(handle, uint32_t(id), data.data(), uint32_t(n), selector))
                n /= 2;
            if (n >= 2) {
                data.resize(n);
                print_hex(data);
            }
        }
    } else if (command == "insert" && args.size() == 2) {
        std::ifstream in(args[1], std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // These iterators read the stream buffer directly and do not set the stream's state, so
        // what this catches is a file that could not be opened.
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "vltag: cannot read %s\n", args[1].c_str());
            // Checked before the store is called, so an empty, one-byte or oversized file changes
            // nothing in it.
            status = 1;
        } else if (data.size() < 2 || data.size() > 0xFFFF) {
            std::fprintf(stderr, "vltag: a substance has 2 to 65535 bytes (%s has %zu)\n", args[1].c_str(),
                         data.size());
            status = 1;
        } else {
            std::string name = vl::utf8_to_cp932(args[0]);
            uint32_t id = VLTAGSubInsert(handle, data.data(), name.c_str(), uint32_t(data.size()), selector);
            // 0 means failure, so a new entry's id is nonzero.
            if (id == 0) {
                std::fprintf(stderr, "vltag: insert into the %s failed\n", file_label(selector));
                status = 1;
            } else {
                std::printf("inserted \"%s\" as entry %u\n", args[0].c_str(), id);
            }
        }
    } else if (command == "delete" && args.size() == 1) {
        long id;
        if (!parse_number(args[0].c_str(), id))
            return usage();
        if (!VLTAGSubDelete(handle, uint32_t(id), selector)) {
            std::fprintf(stderr, "vltag: no entry %ld deleted from the %s\n", id, file_label(selector));
            status = 1;
        } else {
            std::printf("deleted entry %ld\n", id);
        }
    } else if (command == "version" && args.size() <= 1) {
        // Without a number the version is read and printed; with one it is set, and success prints
        // nothing.
        if (args.empty()) {
            uint16_t version = 0;
            if (!VLTAGGetVersion(handle, 0, selector, &version)) {
                std::fprintf(stderr, "vltag: cannot read the %s\n", file_label(selector));
                status = 1;
            } else {
                std::printf("%u\n", version);
            }
        } else {
            long version;
            if (!parse_number(args[0].c_str(), version))
                return usage();
            if (!VLTAGSetVersion(handle, 0, selector, uint32_t(version))) {
                std::fprintf(stderr, "vltag: cannot write the %s\n", file_label(selector));
                status = 1;
            }
        }
    } else if (command == "merge" && args.empty()) {
        // A failure is reported as an unreadable saved copy, and the store is still closed below.
        if (!VLTAGMergeDat(handle, selector)) {
            std::fprintf(stderr, "vltag: the saved copy of the %s cannot be read\n", file_label(selector));
            status = 1;
        } else {
            std::printf("merged the saved copy into the %s\n", file_label(selector));
        }
    } else {
        // Reached for an unknown command and also for a known one with the wrong number of
        // arguments. The store is already open by then, so it is closed before the usage text is
        // shown.
        VLTAGCloseTag(handle);
        return usage();
    }
    // Closing writes the saved copies of files that hold user entries.
    if (!VLTAGCloseTag(handle)) {
        std::fprintf(stderr, "vltag: the saved copies could not be written\n");
        // A failed close turns the exit status to 1 even when the command itself succeeded and has
        // printed its result.
        status = 1;
    }
    return status;
}
