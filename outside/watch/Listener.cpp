// VLLISTN3.EXE: the background receiver stand-in; it listens for data on the
// printer's channel through the status module ("listen PRINTER ...").
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" int VlWatchMain(int argc, char** argv);

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs("usage: VLLISTN3.EXE PRINTER [--count N] [--interval MS]\n"
                   "  The background receiver: listens for the printer's data through the status module.\n",
            stdout);
        return 0;
    }
    std::vector<std::string> words { "VLLISTN3", "listen" };
    for (int i = 1; i < argc; ++i)
        words.push_back(argv[i]);
    std::vector<char*> args;
    for (std::string& word : words)
        args.push_back(word.data());
    return VlWatchMain(int(args.size()), args.data());
}
