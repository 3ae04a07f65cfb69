// The value-to-pixel rule of the level displays.
#include "window/LevelRule.h"

#include <algorithm>
#include <cstdint>

LevelSplit compute_level_split(const RECT& r, int value, int minimum, int maximum, int orientation)
{
    LevelSplit out { r, r, 0 };
    int start, end;
    switch (orientation) {
    case 1: start = r.top; end = r.bottom - 1; break;
    case 2: start = r.right - 1; end = r.left; break;
    case 3: start = r.bottom - 1; end = r.top; break;
    default: start = r.left; end = r.right - 1; break;
    }
    out.empty_flag = minimum >= std::min(maximum, value) ? 1 : 0;
    // A range of zero width has no split point; the start stands for it
    // rather than dividing by zero. 64-bit products keep large values exact.
    int split = start;
    if (maximum != minimum)
        split = start + int(int64_t(value - minimum) * int64_t(end - start) / int64_t(maximum - minimum));
    switch (orientation) {
    case 1: out.filled.bottom = out.empty.top = split + 1; break;
    case 2: out.filled.left = out.empty.right = split; break;
    case 3: out.filled.top = out.empty.bottom = split; break;
    default: out.filled.right = out.empty.left = split + 1; break;
    }
    return out;
}
