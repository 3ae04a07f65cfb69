// The resource compiler: a script in the .rc language to .res bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Lexer.h"

namespace vlrc {

struct Options {
    std::vector<std::string> include_dirs;
    std::vector<std::pair<std::string, std::string>> defines;
};

// Compiles the script at `path` and everything it includes. Throws Error,
// whose text names the file and line, on the first fault.
std::vector<uint8_t> compile(const std::string& path, const Options& options);

} // namespace vlrc
