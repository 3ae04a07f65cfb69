// BMP256Ctrl: the animation control of the status window. Shows one bitmap
// resource at a time, steps through a frame list on its own timer, and
// realises the bitmap's 256-colour palette on palette displays.
#pragma once

#include <memory>

#include "vl/afx.h"

class BMP256Ctrl : public vl::afx::Wnd {
public:
    static constexpr UINT_PTR kFrameTimerId = 20;
    static constexpr UINT kFramePeriodMs = 500;

    BMP256Ctrl() = default;

    int SetDrawSize(int width, int height);
    void SetBitmapLibrary(HMODULE library);
    // 1 on success; 0 when count is 0 or numbers is null (nothing changes),
    // or when the frame list cannot be copied (the last number is shown).
    int SetFrames(int count, const int* numbers);
    int ShowBitmap(int number);
    void Stop();

    void OnPaint() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

    int m_draw_width = 0;
    int m_draw_height = 0;
    int m_current_bitmap = 0;
    const BYTE* m_bitmap_header = nullptr;
    // The logical palette of the bitmap being painted (a LOGPALETTE with 256
    // entries), kept only during a paint.
    std::unique_ptr<uint8_t[]> m_palette_block;
    std::unique_ptr<int[]> m_frames;
    int m_frame_index = 0;
    int m_frame_count = 0;
    UINT_PTR m_frame_timer = 0;
    HMODULE m_bitmap_library = nullptr;

private:
    // Finds and checks the current bitmap and builds the palette block when
    // it applies; false when there is nothing to draw.
    bool load_current_bitmap(HDC dc, int* width, int* height, size_t* bits_offset);
    void free_palette_block();
    size_t m_bitmap_size = 0;
};
