// A page's metafile played to a PDF page with cairo: text as text in the
// fonts the platform's font mapping chose, lines and fills as paths, bitmaps
// as images.
#pragma once

#include <string>
#include <vector>

#include "vl/gdi.h"

namespace vl {

// Plays a metafile recorded in page pixels (MM_TEXT, the page as the
// reference device, as the printer DCs record it) to a one-page PDF of
// raster's size at dpi_x x dpi_y. A drawing record without a vector form
// here is drawn as raster's pixels in its bounds and described in
// pixels_only (when given); other unknown records are described there too.
// False when the metafile is unreadable or the file cannot be written.
VL_EXPORT bool write_metafile_pdf(const std::vector<uint8_t>& metafile, const Surface& raster, int dpi_x, int dpi_y,
    const std::string& path, std::vector<std::string>* pixels_only = nullptr);

} // namespace vl
