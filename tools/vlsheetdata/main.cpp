// vlsheetdata: writes a status sheet data file, as the driver does before it
// starts VLSHEET1.EXE.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "vl/core.h"
#include "vl/program.h"
#include "vl/usage.h"

namespace {

// Appends v as four bytes, lowest first, whatever the host's byte order: 0x200 becomes 00 02 00
// 00. Both the id and the value or length of an item go through here.
void word(std::vector<unsigned char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((unsigned char)(v >> (8 * i)));
}

// Eight digits YYYYMMDD with a month 01-12 and a day 01-31.
bool parse_date(const char* text, uint32_t& date)
{
    // The fixed length bounds the loop below and keeps the value at 99999999 or less, which fits
    // 32 bits.
    if (std::strlen(text) != 8)
        return false;
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + uint32_t(text[i] - '0');
    }
    // For 20001331, dividing by 100 gives 200013 and the remainder 13 is the month, so the date is
    // refused.
    uint32_t month = value / 100 % 100, day = value % 100;
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    // Stored only on success. An accepted date is at least 101, since month and day are nonzero,
    // which lets main use 0 for "no date given".
    date = value;
    return true;
}

const char kUsage[] = "usage: vlsheetdata OUTPUT PRINTER DRIVER_DATA_FILE [--private FILE] [--date YYYYMMDD]\n"
                      "  OUTPUT and DRIVER_DATA_FILE are Windows paths (C:\\...) or host paths.\n"
                      "  Writes one item of every kind, two text items and, with --private, the\n"
                      "  driver-private device settings read from FILE.\n";

int usage() { return vl::usage_error(kUsage); }

// The largest private part the data file carries: a driver's private device
// settings are a few kilobytes.
constexpr size_t kMaxPrivate = 1 << 20;

// Appends the bytes of a host file; false with a message when it is a folder,
// cannot be read or is larger than kMaxPrivate.
bool append_file(const std::string& path, std::vector<unsigned char>& out, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!vl::read_named_file(path, kMaxPrivate + 1, bytes, error))
        return false;
    if (bytes.size() > kMaxPrivate) {
        error = path + " is larger than " + std::to_string(kMaxPrivate) + " bytes, too large for device settings";
        return false;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}

// Writes the data file private to the user (0600 whatever the umask), as
// the machine root's files are.
bool write_private(const std::string& path, const std::vector<unsigned char>& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    vl::make_file_private(fd);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    return ::close(fd) == 0;
}

int run(int argc, char** argv)
{
    if (argc < 4)
        return usage();
    std::string output = argv[1];
    std::string printer = vl::utf8_to_cp932(argv[2]);
    std::string driver_data = vl::utf8_to_cp932(argv[3]);
    std::string private_file;
    uint32_t date = 0;
    for (int i = 4; i < argc; ++i) {
        bool known = std::strcmp(argv[i], "--private") == 0 || std::strcmp(argv[i], "--date") == 0;
        if (!known || i + 1 >= argc) {
            std::fprintf(stderr, known ? "vlsheetdata: %s needs a value\n" : "vlsheetdata: unknown option %s\n",
                argv[i]);
            return usage();
        }
        if (std::strcmp(argv[i], "--private") == 0) {
            private_file = argv[++i];
        } else if (!parse_date(argv[++i], date)) {
            std::fprintf(stderr, "vlsheetdata: --date needs a date YYYYMMDD, not %s\n", argv[i]);
            return usage();
        }
    }
    if (printer.size() > 259 || driver_data.size() > 259) {
        std::fprintf(stderr, "vlsheetdata: printer name and data file path hold at most 259 bytes\n");
        return 2;
    }
    if (date == 0) {
        std::time_t now = std::time(nullptr);
        std::tm t {};
        localtime_r(&now, &t);
        date = uint32_t((t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday);
    }

    std::vector<unsigned char> out(524, 0);
    std::memcpy(out.data(), driver_data.data(), driver_data.size());
    std::memcpy(out.data() + 260, printer.data(), printer.size());
    struct Number {
        int32_t id;
        uint32_t value;
    };
    const Number numbers[] = {
        { 0x200, 514 },      // power save: 5 minutes
        { 0x300, 14 },       // paper: A4
        { 0x400, 85 },       // toner 85%
        { 0x500, 62 },       // drum 62%
        { 0x600, 12345 },    // pages printed
        { 0x700, 16 },       // memory: 16MB(Max)
        { 0x100, 259 },      // interface: USB
        { 0x800, 2049 },     // paper source: tray
        { 0x900, date },     // date code
    };
    uint32_t count = 0;
    for (const Number& n : numbers) {
        word(out, uint32_t(n.id));
        word(out, n.value);
        ++count;
    }
    for (std::string text : { std::string("VALTO TN-500"), std::string("Ver 1.00") }) {
        text = vl::utf8_to_cp932(text);
        word(out, uint32_t(-1));
        word(out, uint32_t(text.size() + 1));
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
        ++count;
    }
    std::memcpy(out.data() + 520, &count, 4);
    if (!private_file.empty()) {
        std::string error;
        if (!append_file(private_file, out, error)) {
            std::fprintf(stderr, "vlsheetdata: %s\n", error.c_str());
            return 1;
        }
    }
    std::string host = vl::host_path(vl::utf8_to_cp932(output));
    if (!write_private(host, out)) {
        std::fprintf(stderr, "vlsheetdata: cannot write %s (%s)\n", host.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("%s: %u items, %zu bytes\n", host.c_str(), count, out.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage(kUsage);
    // No exception leaves the program: whatever goes wrong ends it with a message.
    return vl::run_without_exceptions("vlsheetdata", [&] { return run(argc, argv); });
}
