// The machine root: the one folder that holds everything Windows would keep
// machine-wide (registry, drives, spool, rendezvous of running processes).
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "vl/core.h"

namespace vl {

std::string machine_root()
{
    std::string root;
    if (const char* env = std::getenv("VALTO_ROOT"); env && *env) {
        root = env;
    } else {
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
            root = xdg;
        else if (const char* home = std::getenv("HOME"); home && *home)
            root = std::string(home) + "/.local/share";
        else
            root = "/tmp";
        root += "/valto";
    }
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    return root;
}

std::string root_folder(std::string_view relative)
{
    std::string path = machine_root() + "/" + std::string(relative);
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return path;
}

} // namespace vl
