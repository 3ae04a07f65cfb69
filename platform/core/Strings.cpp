// The ANSI string calls: lengths, copies and comparisons on CP932 text.
#include <cstring>

#include "vl/core.h"

VL_API int WINAPI lstrlenA(LPCSTR text)
{
    return text ? int(std::strlen(text)) : 0;
}

// Ordering for lstrcmpA: bytes compared as unsigned, which orders ASCII and
// CP932 text consistently; equality (all the system relies on) is exact.
VL_API int WINAPI lstrcmpA(LPCSTR a, LPCSTR b)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    int r = std::strcmp(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

VL_API int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    int r = std::strcmp(vl::fold_case(a).c_str(), vl::fold_case(b).c_str());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

VL_API LPSTR WINAPI lstrcpyA(LPSTR dest, LPCSTR src)
{
    if (!dest || !src)
        return nullptr;
    return std::strcpy(dest, src);
}

// Copies at most max - 1 bytes and always terminates; never splits a
// double-byte character.
VL_API LPSTR WINAPI lstrcpynA(LPSTR dest, LPCSTR src, int max)
{
    if (!dest || !src || max <= 0)
        return dest;
    int i = 0;
    while (i < max - 1 && src[i]) {
        if (vl::is_lead_byte((unsigned char)src[i])) {
            if (i + 1 >= max - 1 || !src[i + 1])
                break;
            dest[i] = src[i];
            dest[i + 1] = src[i + 1];
            i += 2;
            continue;
        }
        dest[i] = src[i];
        ++i;
    }
    dest[i] = 0;
    return dest;
}

VL_API LPSTR WINAPI lstrcatA(LPSTR dest, LPCSTR src)
{
    if (!dest || !src)
        return nullptr;
    return std::strcat(dest, src);
}

VL_API LPSTR WINAPI CharNextA(LPCSTR p)
{
    if (!p || !*p)
        return const_cast<LPSTR>(p);
    if (vl::is_lead_byte((unsigned char)*p) && p[1])
        return const_cast<LPSTR>(p + 2);
    return const_cast<LPSTR>(p + 1);
}

VL_API LPSTR WINAPI CharPrevA(LPCSTR start, LPCSTR p)
{
    if (!start || !p || p <= start)
        return const_cast<LPSTR>(start);
    LPCSTR q = start;
    LPCSTR prev = start;
    while (q < p) {
        prev = q;
        q = CharNextA(q);
        if (q == prev)
            break;
    }
    return const_cast<LPSTR>(prev);
}

VL_API BOOL WINAPI IsDBCSLeadByte(BYTE c)
{
    return vl::is_lead_byte(c) ? TRUE : FALSE;
}
