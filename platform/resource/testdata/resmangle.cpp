// Damages a .res for the tests of the resource readers:
//   resmangle in.res out.res truncate N     keeps the first N bytes
//   resmangle in.res out.res poke OFFSET V  writes the 32-bit V at OFFSET
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "vl/usage.h"

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage("usage: resmangle IN OUT truncate N | poke AT BYTE ...\n"
                              "  A test helper: writes IN to OUT with its bytes cut or changed.\n");
    if (argc < 5)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string op = argv[3];
    if (op == "truncate") {
        size_t n = std::strtoul(argv[4], nullptr, 0);
        if (n < bytes.size())
            bytes.resize(n);
    } else if (op == "poke" && argc >= 6) {
        size_t at = std::strtoul(argv[4], nullptr, 0);
        unsigned long v = std::strtoul(argv[5], nullptr, 0);
        if (at + 4 > bytes.size())
            return 1;
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    } else {
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return out ? 0 : 1;
}
