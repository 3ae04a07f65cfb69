// vlpost: posts one message to a window, possibly of another process, as the
// recovery tool does. Usage: vlpost <window handle> <message> <wParam> <lParam>
// (numbers in C notation). Exit 0 when posted.
#include <cstdio>
#include <cstdlib>

#include "vl/window.h"
#include "vl/usage.h"

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage("usage: vlpost <window> <message> <wParam> <lParam>\n");
    if (argc != 5) {
        std::fprintf(stderr, "usage: vlpost <window> <message> <wParam> <lParam>\n");
        return 2;
    }
    auto number = [](const char* s) { return std::strtoull(s, nullptr, 0); };
    HWND hwnd = vl::hwnd_from_value(uint32_t(number(argv[1])));
    BOOL ok = PostMessageA(hwnd, UINT(number(argv[2])), WPARAM(number(argv[3])), LPARAM(number(argv[4])));
    return ok ? 0 : 1;
}
