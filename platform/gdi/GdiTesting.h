// Small fixtures for the drawing tests: a surface with a display DC over it,
// released at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vl/gdi.h"

namespace vl::testing {

struct Canvas {
    Surface surface;
    HDC dc;
    explicit Canvas(int width, int height, uint32_t fill = 0xFFFFFF, POINT origin = { 0, 0 })
        : surface(width, height, fill)
        , dc(create_dc_for_surface(surface, origin, { 0, 0, width, height }))
    {
    }
    ~Canvas() { release_dc(dc); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    COLORREF at(int x, int y) const { return surface.color(x, y); }
};

// One character per pixel: '#' where the pixel has colour `on`, '.' where it
// has `off`, '?' otherwise; rows separated by '\n'.
inline std::string picture(const Surface& s, COLORREF on, COLORREF off)
{
    std::string out;
    for (int y = 0; y < s.height(); ++y) {
        for (int x = 0; x < s.width(); ++x) {
            COLORREF c = s.color(x, y);
            out += c == on ? '#' : c == off ? '.' : '?';
        }
        out += '\n';
    }
    return out;
}

// Sets the display depth for one test and puts the default back.
struct DisplayDepth {
    explicit DisplayDepth(int bits) { set_display_bits_per_pixel(bits); }
    ~DisplayDepth()
    {
        set_display_bits_per_pixel(32);
        reset_system_palette();
    }
};

} // namespace vl::testing
