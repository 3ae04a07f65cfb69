// BMP256Ctrl: frame list and timer, and a paint that looks the bitmap up,
// sizes the window to it, realises its palette where that applies and copies
// the draw area.
#include "services/BMP256Ctrl.h"

#include <new>
#include <utility>

#include "vl/bytes.h"
#include "vl/module.h"
#include "vl/owned.h"
#include "vl/resource.h"

// Shows one bitmap resource at a time and animates by changing a number: ShowBitmap stores it and
// asks for a repaint, and OnPaint looks the resource up afresh. SetFrames keeps its own copy of a
// list and starts the timer, and OnTimer walks that list through ShowBitmap. The timer starts only
// if the window already exists, so the control must be attached before SetFrames is called. The
// draw size begins at 0 by 0, so no pixels are copied until SetDrawSize has been called.
int BMP256Ctrl::SetDrawSize(int width, int height)
{
    m_draw_width = width;
    m_draw_height = height;
    return 1;
}

void BMP256Ctrl::SetBitmapLibrary(HMODULE library) { m_bitmap_library = library; }

int BMP256Ctrl::ShowBitmap(int number)
{
    m_current_bitmap = number;
    if (m_hwnd)
        Invalidate(TRUE);
    return 1;
}

void BMP256Ctrl::Stop()
{
    if (m_frame_timer && m_hwnd)
        KillTimer(m_frame_timer);
    // KillTimer leaves a WM_TIMER that is already queued. With the identifier at 0 and the list
    // gone, OnTimer passes such a message to Default instead of stepping a freed list.
    m_frame_timer = 0;
    m_frames.reset();
}

int BMP256Ctrl::SetFrames(int count, const int* numbers)
{
    if (count <= 0 || !numbers)
        return 0;
    // The old list and timer go first, so a single bitmap or a failed copy leaves no animation
    // running.
    Stop();
    if (count == 1) {
        ShowBitmap(numbers[0]);
        return 1;
    }
    std::unique_ptr<int[]> copy(new (std::nothrow) int[size_t(count)]);
    if (!copy) {
        ShowBitmap(numbers[count - 1]);
        return 0;
    }
    for (int i = 0; i < count; ++i)
        copy[i] = numbers[i];
    m_frames = std::move(copy);
    m_frame_index = 0;
    m_frame_count = count;
    ShowBitmap(m_frames[0]);
    if (m_hwnd)
        m_frame_timer = SetTimer(kFrameTimerId, kFramePeriodMs);
    return 1;
}

void BMP256Ctrl::OnTimer(UINT_PTR id)
{
    if (id != m_frame_timer || !m_frames || m_frame_count <= 0) {
        Default();
        return;
    }
    // Wraps to the start: with 3 frames the index runs 0, 1, 2, 0.
    m_frame_index = (m_frame_index + 1) % m_frame_count;
    ShowBitmap(m_frames[m_frame_index]);
}

void BMP256Ctrl::OnDestroy()
{
    m_frames.reset();
    m_frame_timer = 0;
    Default();
}

void BMP256Ctrl::free_palette_block() { m_palette_block.reset(); }

bool BMP256Ctrl::load_current_bitmap(HDC dc, int* width, int* height, size_t* bits_offset)
{
    HMODULE module = m_bitmap_library ? m_bitmap_library : vl::current_resource_handle();
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(m_current_bitmap & 0xFFFF), RT_BITMAP);
    if (!found)
        return false;
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    size_t size = SizeofResource(module, found);
    if (!data || size < 12)
        return false;
    m_bitmap_header = data;
    m_bitmap_size = size;

    // The header, the colour table and the bits must all lie inside the
    // resource; a header that lies about them draws nothing.
    uint32_t header_size = vl::le32(data);
    bool core = header_size == 12;
    if (!core && (header_size < 40 || header_size > size))
        return false;
    // Only the low 16 bits count, read as signed: a width of 40000 becomes -25536 and is refused
    // below, while a negative height marks a top-down bitmap and is made positive for the size.
    int w = core ? vl::le16(data + 4) : int(int16_t(vl::le32(data + 4) & 0xFFFF));
    int h = core ? vl::le16(data + 6) : int(int16_t(vl::le32(data + 8) & 0xFFFF));
    int bit_count = core ? vl::le16(data + 10) : vl::le16(data + 14);
    uint32_t colors_used = (!core && header_size >= 36) ? vl::le32(data + 32) : 0;
    if (w <= 0 || h == 0 || (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 24 && bit_count != 32))
        return false;
    if (!core && vl::le32(data + 16) != 0)
        return false; // compressed bitmaps are not shown
    // A stored count of 0 stands for the full table up to 8 bits (256 entries at 8 bits) and for
    // no table at 24 or 32 bits.
    uint64_t colors = colors_used ? colors_used : (bit_count <= 8 ? (1u << bit_count) : 0);
    if (bit_count <= 8 && colors > (1u << bit_count))
        return false;
    size_t entry = core ? 3 : 4;
    uint64_t table_end = uint64_t(header_size) + colors * entry;
    // Rows are padded to 4 bytes, and the sums are 64-bit so that large header values cannot wrap
    // past the size test. A 240 by 216 bitmap at 8 bits with a 40-byte header and 256 colours has
    // its bits at 40 + 1024 = 1064, a stride of 240 and its end at 1064 + 51840 = 52904.
    uint64_t stride = ((uint64_t(w) * uint64_t(bit_count) + 31) / 32) * 4;
    uint64_t bits_end = table_end + stride * uint64_t(h < 0 ? -h : h);
    if (bits_end > size)
        return false;
    *width = w;
    *height = h < 0 ? -h : h;
    *bits_offset = size_t(table_end);

    // The bitmap's own palette, on displays of 5 to 8 bits with palettes.
    int depth = GetDeviceCaps(dc, BITSPIXEL);
    if (colors == 256 && depth > 4 && depth <= 8 && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) {
        // LOGPALETTE already holds one entry, so 255 more make 256. If the allocation fails, the
        // bitmap is still painted, without its own palette.
        m_palette_block.reset(new (std::nothrow) uint8_t[sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY)]());
        if (m_palette_block) {
            auto* palette = reinterpret_cast<LOGPALETTE*>(m_palette_block.get());
            palette->palVersion = 0x300;
            palette->palNumEntries = 256;
            const BYTE* table = data + header_size;
            for (int i = 0; i < 256; ++i) {
                const BYTE* e = table + size_t(i) * entry; // blue, green, red
                palette->palPalEntry[i] = { e[2], e[1], e[0], 0 };
            }
        }
    }
    return true;
}

void BMP256Ctrl::OnPaint()
{
    vl::afx::PaintDc dc(m_hwnd);
    if (!dc.get())
        return;
    int width = 0, height = 0;
    size_t bits_offset = 0;
    if (!load_current_bitmap(dc, &width, &height, &bits_offset))
        return;

    RECT window, client;
    GetWindowRect(&window);
    GetClientRect(&client);
    // Window size less client size is the border. A window 246 wide with a client area of 240 and
    // a bitmap of 200 becomes 206 wide, so the client area fits the bitmap.
    int new_w = (window.right - window.left) - (client.right - client.left) + width;
    int new_h = (window.bottom - window.top) - (client.bottom - client.top) + height;
    SetWindowPos(nullptr, 0, 0, new_w, new_h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    vl::afx::GdiObject palette;
    HPALETTE previous_palette = nullptr;
    if (m_palette_block) {
        palette.reset(CreatePalette(reinterpret_cast<const LOGPALETTE*>(m_palette_block.get())));
        if (palette) {
            previous_palette = SelectPalette(dc, palette.as<HPALETTE>(), FALSE);
            RealizePalette(dc);
        }
    }
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(m_bitmap_header);
    // Created after the palette is selected, because on a palette display the DC's palette decides
    // how the bitmap's colours are matched.
    vl::afx::GdiObject bitmap(CreateDIBitmap(dc, header, CBM_INIT, m_bitmap_header + bits_offset,
        reinterpret_cast<const BITMAPINFO*>(m_bitmap_header), DIB_RGB_COLORS));
    if (bitmap) {
        vl::OwnedDc memory(CreateCompatibleDC(dc));
        vl::afx::SelectGuard selected(memory.get(), bitmap.get());
        BitBlt(dc, 0, 0, m_draw_width, m_draw_height, memory.get(), 0, 0, SRCCOPY);
    }
    // The window's DC gives the palette back before it is deleted.
    if (palette)
        SelectPalette(dc, previous_palette, FALSE);
    free_palette_block();
}
