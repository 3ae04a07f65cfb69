// vltag: looks at and edits a printer's tag files (manual settings, stamp
// marks, free paper sizes) through the tag store's exported operations.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TagFile.h"
#include "TagStore.h"
#include "vl/core.h"
#include "vl/program.h"
#include "vl/usage.h"

namespace {

const char kUsage[] = "usage: vltag list PRINTER [manual|stamp|paper]\n"
                      "       vltag show PRINTER ID [manual|stamp|paper]\n"
                      "       vltag insert PRINTER NAME FILE [manual|stamp|paper]\n"
                      "       vltag delete PRINTER ID [manual|stamp|paper]\n"
                      "       vltag version PRINTER [N] [manual|stamp|paper]\n"
                      "       vltag merge PRINTER [manual|stamp|paper]\n"
                      "The file defaults to stamp. Names are shown and taken in UTF-8.\n"
                      "An ID is a number from 0 to 255, a version one from 0 to 65535.\n";

int usage() { return vl::usage_error(kUsage); }

// A wrong argument: what is wrong, then the usage; exit code 2.
int wrong(const std::string& why)
{
    std::fprintf(stderr, "vltag: %s\n", why.c_str());
    return usage();
}

// What makes a substance: at least the two bytes of the identifier, at most
// what the store's 16-bit count can say.
constexpr size_t kMinSubstance = 2;
constexpr size_t kMaxSubstance = 0xFFFF;
constexpr long kMaxId = 0xFF;
constexpr long kMaxVersion = 0xFFFF;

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

// A number from 0 to max (decimal, or hex with 0x); false for anything else,
// a sign and digits past the range included.
bool parse_number(const std::string& text, long max, long& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno == ERANGE || *end != 0 || end == text.c_str() || n > static_cast<unsigned long long>(max))
        return false;
    value = long(n);
    return true;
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

// Reads a substance from a host file: never more than one byte past the
// largest substance, so that a device or a pipe that never ends is refused
// as too long. False with a message in `error` on failure.
bool read_substance(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    if (!vl::read_named_file(path, kMaxSubstance + 1, bytes, error))
        return false;
    if (bytes.size() < kMinSubstance || bytes.size() > kMaxSubstance) {
        error = "a substance has " + std::to_string(kMinSubstance) + " to " + std::to_string(kMaxSubstance)
            + " bytes (" + path + " has " + (bytes.size() > kMaxSubstance ? "more" : std::to_string(bytes.size()))
            + ")";
        return false;
    }
    return true;
}

// The open store, closed once: closing writes the saved copies of the files
// that hold user entries and leaves those of damaged files as they were.
class Store {
public:
    explicit Store(TagStoreHandle* handle) : m_handle(handle)
    {
        const char* paths[3] = { handle->manualPath, handle->stampPath, handle->paperPath };
        for (int i = 0; i < 3; ++i)
            m_paths[i] = paths[i];
    }
    ~Store() { close(); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    TagStoreHandle* get() const { return m_handle; }

    // 0, or 1 when the saved copies could not be written or a tag file looks
    // damaged; each says so on standard error.
    int close()
    {
        if (!m_handle)
            return 0;
        int status = 0;
        if (!VLTAGCloseTag(m_handle)) {
            std::fprintf(stderr, "vltag: the saved copies could not be written\n");
            status = 1;
        }
        m_handle = nullptr;
        static const uint32_t selectors[3] = { 2, 1, 3 };
        for (int i = 0; i < 3; ++i) {
            if (!m_paths[i].empty() && check_tag_file(m_paths[i].c_str()) == TagFileCheck::Damaged) {
                std::fprintf(stderr,
                    "vltag: the %s file %s looks damaged (its header and entries do not fit in it); its saved "
                    "copy was left as it was\n",
                    file_label(selectors[i]), vl::cp932_to_utf8(m_paths[i]).c_str());
                status = 1;
            }
        }
        return status;
    }

private:
    TagStoreHandle* m_handle;
    std::string m_paths[3];
};

int run(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    std::string command = argv[1];
    std::string printer = vl::utf8_to_cp932(argv[2]);
    std::vector<std::string> args(argv + 3, argv + argc);
    uint32_t selector = 1;
    if (!args.empty() && parse_selector(args.back(), selector))
        args.pop_back();

    // The command line is checked whole before the store is opened.
    long number = 0;
    const bool list = command == "list" && args.empty();
    const bool show = command == "show" && args.size() == 1;
    const bool insert = command == "insert" && args.size() == 2;
    const bool remove = command == "delete" && args.size() == 1;
    const bool version = command == "version" && args.size() <= 1;
    const bool merge = command == "merge" && args.empty();
    if (!(list || show || insert || remove || version || merge))
        return usage();
    if ((show || remove) && !parse_number(args[0], kMaxId, number))
        return wrong("an entry's ID is a number from 0 to " + std::to_string(kMaxId) + ", not " + args[0]);
    if (version && !args.empty() && !parse_number(args[0], kMaxVersion, number))
        return wrong("a version is a number from 0 to " + std::to_string(kMaxVersion) + ", not " + args[0]);
    std::vector<uint8_t> data;
    if (insert) {
        std::string error;
        if (!read_substance(args[1], data, error)) {
            std::fprintf(stderr, "vltag: %s\n", error.c_str());
            return 1;
        }
    }

    TagStoreHandle* handle = nullptr;
    if (!VLTAGOpenTag(&handle, printer.c_str(), 1)) {
        std::fprintf(stderr, "vltag: cannot open the tag store of printer \"%s\"\n", argv[2]);
        return 1;
    }
    Store store(handle);
    int status = 0;
    if (list) {
        uint32_t count = VLTAGGetSubID(handle, nullptr, selector);
        std::vector<uint16_t> ids(count);
        if (count)
            VLTAGGetSubID(handle, ids.data(), selector);
        uint16_t file_version = 0;
        VLTAGGetVersion(handle, 0, selector, &file_version);
        std::printf("%s of %s: %u entries, version %u\n", file_label(selector), argv[2], count, file_version);
        for (uint16_t id : ids) {
            char name[260];
            uint32_t kind = VLTAGGetSubName(handle, id, name, selector);
            std::printf("  %3u  %-9s %s\n", id, kind == 1 ? "built-in" : kind == 0 ? "user" : "?",
                        vl::cp932_to_utf8(name).c_str());
        }
    } else if (show) {
        char name[260];
        uint32_t kind = VLTAGGetSubName(handle, uint32_t(number), name, selector);
        if (kind == 0xFFFF) {
            std::fprintf(stderr, "vltag: no entry %ld in the %s\n", number, file_label(selector));
            status = 1;
        } else {
            std::printf("entry %ld (%s): %s\n", number, kind == 1 ? "built-in" : "user",
                        vl::cp932_to_utf8(name).c_str());
            std::vector<uint8_t> substance(512);
            // The size of a substance is not exposed; show what the caller of
            // the store would read with a generous count, stopping at the file's end.
            size_t n = substance.size();
            while (n >= 2 && !VLTAGGetSubstance(handle, uint32_t(number), substance.data(), uint32_t(n), selector))
                n /= 2;
            if (n >= 2) {
                substance.resize(n);
                print_hex(substance);
            }
        }
    } else if (insert) {
        std::string name = vl::utf8_to_cp932(args[0]);
        uint32_t id = VLTAGSubInsert(handle, data.data(), name.c_str(), uint32_t(data.size()), selector);
        if (id == 0) {
            std::fprintf(stderr, "vltag: insert into the %s failed\n", file_label(selector));
            status = 1;
        } else {
            std::printf("inserted \"%s\" as entry %u\n", args[0].c_str(), id);
        }
    } else if (remove) {
        if (!VLTAGSubDelete(handle, uint32_t(number), selector)) {
            std::fprintf(stderr, "vltag: no entry %ld deleted from the %s\n", number, file_label(selector));
            status = 1;
        } else {
            std::printf("deleted entry %ld\n", number);
        }
    } else if (version && args.empty()) {
        uint16_t file_version = 0;
        if (!VLTAGGetVersion(handle, 0, selector, &file_version)) {
            std::fprintf(stderr, "vltag: cannot read the %s\n", file_label(selector));
            status = 1;
        } else {
            std::printf("%u\n", file_version);
        }
    } else if (version) {
        if (!VLTAGSetVersion(handle, 0, selector, uint32_t(number))) {
            std::fprintf(stderr, "vltag: cannot write the %s\n", file_label(selector));
            status = 1;
        }
    } else if (merge) {
        if (!VLTAGMergeDat(handle, selector)) {
            std::fprintf(stderr, "vltag: the saved copy of the %s cannot be read\n", file_label(selector));
            status = 1;
        } else {
            std::printf("merged the saved copy into the %s\n", file_label(selector));
        }
    }
    std::fflush(stdout);
    return store.close() ? 1 : status;
}

} // namespace

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage(kUsage);
    // No exception leaves the program: whatever goes wrong ends it with a
    // message (the store is closed on the way out).
    return vl::run_without_exceptions("vltag", [&] { return run(argc, argv); });
}
