// vlrc: compiles a resource script (.rc, UTF-8) into the standard 32-bit .res
// layout. Usage: vlrc [-I folder]... [-D NAME[=VALUE]]... [-H out.h [-N namespace]]
// -o out.res script.rc. -H also writes a C++ header with the names the script
// gives its string ids, control ids and resource names (namespace -N, by
// default "resource_id").
// On an error it prints "file:line: message", leaves no output file and
// exits with 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "Compiler.h"
#include "vl/usage.h"

namespace {

const char kUsage[] = "usage: vlrc [-I folder]... [-D NAME[=VALUE]]... [-H out.h [-N namespace]] -o out.res script.rc\n";

int usage() { return vl::usage_error(kUsage); }

bool write_file(const std::string& path, const std::string& bytes)
{
    // Written beside the target and renamed, so that a failed write never
    // leaves a partial .res behind.
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage(kUsage);
    vlrc::Options options;
    std::string output, input, header, name_space = "resource_id";
    std::map<std::string, uint32_t> names;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* flag) -> std::string {
            size_t n = std::strlen(flag);
            if (arg.size() > n)
                return arg.substr(n);
            if (i + 1 < argc)
                return argv[++i];
            return std::string();
        };
        if (arg.rfind("-I", 0) == 0) {
            options.include_dirs.push_back(value("-I"));
        } else if (arg.rfind("-D", 0) == 0) {
            std::string d = value("-D");
            size_t eq = d.find('=');
            options.defines.emplace_back(d.substr(0, eq), eq == std::string::npos ? "1" : d.substr(eq + 1));
        } else if (arg.rfind("-o", 0) == 0) {
            output = value("-o");
        } else if (arg.rfind("-H", 0) == 0) {
            header = value("-H");
            options.names = &names;
        } else if (arg.rfind("-N", 0) == 0) {
            name_space = value("-N");
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else if (input.empty()) {
            input = arg;
        } else {
            return usage();
        }
    }
    if (input.empty() || output.empty())
        return usage();
    std::vector<uint8_t> bytes;
    try {
        bytes = vlrc::compile(input, options);
    } catch (const vlrc::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        // A stale result of an earlier run must not pass for this one.
        std::remove(output.c_str());
        if (!header.empty())
            std::remove(header.c_str());
        return 1;
    }
    if (!write_file(output, std::string(bytes.begin(), bytes.end()))) {
        std::fprintf(stderr, "vlrc: cannot write %s\n", output.c_str());
        std::remove(output.c_str());
        return 1;
    }
    if (!header.empty()
        && !write_file(header, vlrc::names_header(names, input.substr(input.find_last_of('/') + 1), name_space))) {
        std::fprintf(stderr, "vlrc: cannot write %s\n", header.c_str());
        std::remove(header.c_str());
        return 1;
    }
    return 0;
}
