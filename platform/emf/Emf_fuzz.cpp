// Fuzz target: arbitrary bytes read as a metafile and played into a small DC.
#include <cstddef>
#include <cstdint>

#include "vl/emf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HENHMETAFILE m = vl::enh_metafile_from_bytes(data, size);
    if (!m)
        return 0;
    static vl::Surface surface(64, 64);
    HDC dc = vl::create_dc_for_surface(surface, { 0, 0 }, { 0, 0, 64, 64 });
    RECT r { 0, 0, 64, 64 };
    PlayEnhMetaFile(dc, m, &r);
    ENHMETAHEADER h;
    GetEnhMetaFileHeader(m, sizeof h, &h);
    vl::release_dc(dc);
    DeleteEnhMetaFile(m);
    return 0;
}
