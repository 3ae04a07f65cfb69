// The state file: "key value" lines (the control interface's set keys)
// applied at start and written back at stop.
#include "Server.h"

#include <fstream>
#include <unistd.h>

#include "ServerSupport.h"

namespace vlprinter {

// A line that m_state refuses is logged with its number and the rest still apply; a file that
// cannot be opened reads as empty.
void Server::load_state()
{
    if (m_options.state_file.empty())
        return;
    std::ifstream in(m_options.state_file);
    std::string line;
    int number = 0;
    // Blank and comment lines count towards the 1000 too.
    while (std::getline(in, line) && ++number <= 1000) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t space = line.find(' ');
        std::string key = line.substr(0, space);
        // Only the first space splits: "a b c" gives key "a" and value "b c", and a line without a
        // space is all key.
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        std::string error = m_state.set(key, value);
        if (!error.empty())
            log(m_options.state_file + ":" + std::to_string(number) + ": " + error);
    }
}

void Server::save_state() const
{
    if (m_options.state_file.empty())
        return;
    std::string text;
    for (const auto& [key, value] : m_state.settings()) {
        if (key != "printing")
            text += key + " " + value + "\n";
    }
    int fd = server_support::open_private(m_options.state_file, O_WRONLY | O_TRUNC);
    if (fd < 0)
        return;
    // write may take fewer bytes than asked: after 10 of 25, the next call sends 15 from offset
    // 10.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
}

} // namespace vlprinter
