// Fonts realised through fontconfig and FreeType: face choice for a LOGFONTA,
// metrics in the way GDI reports them, and cached glyph bitmaps.
#pragma once

#include <string>
#include <string_view>

#include "Objects.h"

namespace vl::gdi {

struct Glyph {
    int left = 0; // from the pen position to the bitmap's first column
    int top = 0; // from the baseline up to the bitmap's first row
    int width = 0;
    int rows = 0;
    int advance = 0; // pixels
    std::vector<uint8_t> coverage; // width x rows, 0..255
};

// One LOGFONTA at one device size.
class RealFont {
public:
    virtual ~RealFont() = default;
    virtual const Glyph& glyph(char32_t code) = 0;
    // GDI metrics in device pixels.
    TEXTMETRICA metrics = {};
    bool underline = false;
    bool strike_out = false;
    bool antialiased = false;
    std::string face_name; // CP932, as GetTextFaceA reports
    FontFiles files; // what a vector drawing of the same text needs
};

// The realised font for a LOGFONTA at a device height (lfHeight after the
// DC's scaling); never null: a face that cannot be loaded falls back to a
// font drawn as boxes with plausible metrics.
RealFont& realise_font(const LOGFONTA& font, int device_height);

// Width in device pixels of UTF-16 text; tab_width > 0 expands tabs to
// multiples of it.
int text_width(RealFont& font, std::u16string_view text, int tab_width = 0);

} // namespace vl::gdi
