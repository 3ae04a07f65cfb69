// Fuzz target: arbitrary bytes played to PDF as a page metafile, over a small
// raster page for the records drawn from pixels.
#include <cstddef>
#include <cstdint>

#include "vl/emf_pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const vl::Surface raster(64, 64, 0x00808080);
    std::vector<uint8_t> bytes(data, data + size);
    std::vector<std::string> notes;
    vl::write_metafile_pdf(bytes, raster, 300, 300, "/dev/null", &notes);
    return 0;
}
