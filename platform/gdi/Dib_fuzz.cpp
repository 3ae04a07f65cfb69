// Fuzz target over the DIB reader: any bytes as a packed DIB (header, colour
// table, bits). Whatever decodes is also drawn through the DIB calls, which
// must stay inside the buffer the reader accepted.
#include <cstdint>
#include <cstring>
#include <vector>

#include "vl/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    vl::Surface decoded;
    if (!vl::decode_dib_pixels(bytes.data(), bytes.size(), decoded))
        return 0;
    HBITMAP bitmap = vl::decode_dib(bytes.data(), bytes.size());
    if (!bitmap)
        __builtin_trap(); // the two readers must agree
    vl::Surface screen(16, 16);
    HDC dc = vl::create_dc_for_surface(screen, { 0, 0 }, { 0, 0, 16, 16 });
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bitmap);
    BitBlt(dc, -3, -3, 20, 20, mem, 0, 0, SRCCOPY);
    StretchBlt(dc, 0, 0, 16, 16, mem, 0, 0, decoded.width(), decoded.height(), SRCINVERT);
    SelectObject(mem, old);
    DeleteDC(mem);
    vl::release_dc(dc);
    DeleteObject(bitmap);
    return 0;
}
