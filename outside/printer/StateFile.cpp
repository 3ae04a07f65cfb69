// The state file: "key value" lines (the control interface's set keys)
// applied at start and written back at stop.
#include "Server.h"

#include <fstream>

namespace vlprinter {

void Server::load_state()
{
    if (m_options.state_file.empty())
        return;
    std::ifstream in(m_options.state_file);
    std::string line;
    int number = 0;
    while (std::getline(in, line) && ++number <= 1000) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t space = line.find(' ');
        std::string key = line.substr(0, space);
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
    std::ofstream out(m_options.state_file, std::ios::trunc);
    for (const auto& [key, value] : m_state.settings()) {
        if (key != "printing")
            out << key << " " << value << "\n";
    }
}

} // namespace vlprinter
