// Splitting an LKSend into the status port's commands, and the routes' logs.
#include "CommandLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "Reply.h"
#include "vl/core.h"

namespace lkapi {

// Cuts the bytes of a send into command pieces and writes the log lines that tell what became of
// them. The pieces are views into the caller's buffer and own nothing, so that buffer must outlive
// them. Logging keeps no state between calls: the file is opened and closed for each line.
std::vector<std::span<const uint8_t>> split_commands(std::span<const uint8_t> bytes)
{
    std::vector<std::span<const uint8_t>> out;
    while (!bytes.empty()) {
        bool c1 = bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xC1;
        bool pair
            = bytes.size() >= 2 && ((bytes[0] == 0x20 && bytes[1] == 0x20) || (bytes[0] == 0x12 && bytes[1] == 0x08));
        // The length is never 0 here, so the loop ends. 20 20 FF FF C1 05 gives pieces of 2 and 4
        // bytes; FF FF C1 without its fourth byte goes out whole.
        size_t length = c1 ? 4 : pair ? 2 : bytes.size();
        out.push_back(bytes.first(length));
        bytes = bytes.subspan(length);
    }
    return out;
}

std::string not_sent_line(std::span<const uint8_t> command, std::string_view route)
{
    return "command " + vlprinter::hex_bytes(command.first(std::min<size_t>(command.size(), 16))) + ": no "
        + std::string(route) + " meaning, not sent";
}

void log_line(std::string_view file, std::string_view printer, std::string_view line)
{
    std::string folder = vl::root_folder("run/lkapi");
    ::mkdir(vl::root_folder("run").c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    int fd = ::open((folder + "/" + std::string(file)).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string text = std::string(printer) + ": " + std::string(line) + "\n";
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
}

} // namespace lkapi
