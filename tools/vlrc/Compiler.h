// The resource compiler: a script in the .rc language to .res bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Lexer.h"

namespace vlrc {

struct Options {
    std::vector<std::string> include_dirs;
    std::vector<std::pair<std::string, std::string>> defines;
    // When set, receives the names the script gives its ids: a macro that
    // stands for a number alone, used as a string id, a control id or a
    // resource name.
    std::map<std::string, uint32_t>* names = nullptr;
};

// A C++ header of those names, as constants in the namespace: what a
// module's code includes to name the ids of its resource script.
std::string names_header(const std::map<std::string, uint32_t>& names, const std::string& script,
    const std::string& name_space);

// Compiles the script at `path` and everything it includes. Throws Error,
// whose text names the file and line, on the first fault.
std::vector<uint8_t> compile(const std::string& path, const Options& options);

} // namespace vlrc
