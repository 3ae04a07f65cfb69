// Block transfers between surfaces through ternary raster operations, with
// the colour/monochrome conversions, and the DIB reader. Internal to vlgdi.
#pragma once

#include <cstddef>

#include "Dc.h"

namespace vl::gdi {

// Where a transfer reads: pixels of a surface in its own coordinates, and
// how they convert to the destination (a monochrome source's 1 bits take the
// destination's background colour, its 0 bits the text colour; a colour
// source going to a monochrome destination gives 1 where it equals the
// source's background colour).
struct BlitSource {
    const Surface* pixels = nullptr;
    bool mono = false;
    uint32_t bk_xrgb = 0xFFFFFF; // the source DC's background colour
};

// Copies source rectangle (sx, sy, sw, sh) onto device rectangle
// (dx, dy, dw, dh) of the destination DC, stretching by nearest pixel and
// mirroring for negative sizes. source null: pattern-only operations.
void transfer(
    Dc& dest, int dx, int dy, int dw, int dh, const BlitSource* source, int sx, int sy, int sw, int sh, DWORD rop);

using vl::DibImage;

// Reads the header at info (header_bytes available there, the colour table
// included); usage DIB_PAL_COLORS maps 16-bit indices through palette.
// false when the header or its colour table lie about the data.
bool parse_dib_header(const uint8_t* info, size_t header_bytes, UINT usage, const Palette* palette, DibImage& out,
    bool with_table = true);
// Decodes rows from bits (bits_bytes available) into out (width x rows).
// rows: how many scan lines the bits hold (normally the image height).
bool decode_dib_rows(const DibImage& image, const uint8_t* bits, size_t bits_bytes, int rows, Surface& out);

} // namespace vl::gdi
