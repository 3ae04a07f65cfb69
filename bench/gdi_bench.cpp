// One repaint of a 400 x 300 status-window-like surface (background, group
// frames, a level gauge, a 60 x 15 masked image composition and a 100 x 85
// 8-bit DIB frame) beside a bare memset of the same surface.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "vl/gdi.h"

namespace {

// Measures what a full repaint costs in units of clearing the same memory. A scene prepares its
// drawing contexts, bitmaps and brushes once, and its repaint then draws through them into an
// offscreen surface, so only drawing and per-frame conversion fall inside the timed loop. The
// repaint benchmark takes its own memset figure just before its loop and reports the quotient as a
// counter, so it does not depend on the separate baseline benchmark having run.
constexpr int kWidth = 400, kHeight = 300;

// A 100 x 85 8-bit bottom-up DIB with a 256-colour table, as an animation frame.
std::vector<uint8_t> animation_frame()
{
    const int w = 100, h = 85, stride = 100;
    // Header, colour table (256 x 4) and pixels: 40 + 1024 + 8500 = 9564 bytes. DIB rows are
    // padded to four bytes; a width of 100 needs no padding. Header fields not written below stay
    // zero, which means uncompressed with a full table.
    std::vector<uint8_t> dib(40 + 1024 + size_t(stride) * h);
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            dib[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(0, 40, 4);
    put(4, w, 4);
    put(8, h, 4);
    put(12, 1, 2);
    put(14, 8, 2);
    // Entry 1 is stored as blue 7, green 3, red 1. From entry 254 or so the product outgrows 24
    // bits, and the mask keeps the reserved byte zero.
    for (int i = 0; i < 256; ++i)
        put(40 + size_t(i) * 4, uint32_t(i * 0x010307) & 0xFFFFFF, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            dib[40 + 1024 + size_t(y) * stride + size_t(x)] = uint8_t(x + y);
    return dib;
}

struct Scene {
    vl::Surface surface { kWidth, kHeight };
    HDC dc;
    HDC mem, mask_dc, src_dc;
    HBITMAP source, mask, composition;
    // What each memory context held at first, put back before anything is deleted.
    HGDIOBJ mem_old, mask_old, src_old;
    HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    HBRUSH shadow = GetSysColorBrush(COLOR_BTNSHADOW);
    HBRUSH bar = CreateSolidBrush(RGB(0, 0, 128));
    HBRUSH window = GetSysColorBrush(COLOR_WINDOW);
    std::vector<uint8_t> frame = animation_frame();

    Scene()
    {
        dc = vl::create_dc_for_surface(surface, { 0, 0 }, { 0, 0, kWidth, kHeight });
        // The image: magenta-keyed 60 x 15, its mask and the composition.
        source = CreateCompatibleBitmap(dc, 60, 15);
        src_dc = CreateCompatibleDC(dc);
        src_old = SelectObject(src_dc, source);
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 60; ++x)
                SetPixel(src_dc, x, y, (x / 6 + y / 5) % 2 ? RGB(255, 0, 255) : RGB(40, 40, 40));
        // Blitting colour to monochrome turns pixels of the source's background colour into 1 and
        // all others into 0, so this must precede the blit that fills the mask.
        SetBkColor(src_dc, RGB(255, 0, 255));
        mask = CreateBitmap(60, 15, 1, 1, nullptr);
        mask_dc = CreateCompatibleDC(dc);
        mask_old = SelectObject(mask_dc, mask);
        BitBlt(mask_dc, 0, 0, 60, 15, src_dc, 0, 0, SRCCOPY);
        composition = CreateCompatibleBitmap(dc, 60, 15);
        mem = CreateCompatibleDC(dc);
        mem_old = SelectObject(mem, composition);
    }
    ~Scene()
    {
        // A bitmap cannot be deleted while selected into a context, hence this order: deselect,
        // delete contexts, delete objects.
        SelectObject(mem, mem_old);
        SelectObject(mask_dc, mask_old);
        SelectObject(src_dc, src_old);
        DeleteDC(mem);
        DeleteDC(mask_dc);
        DeleteDC(src_dc);
        // The system colour brushes are not ours to delete; only the bar brush was created here.
        for (HGDIOBJ o : { HGDIOBJ(source), HGDIOBJ(mask), HGDIOBJ(composition), HGDIOBJ(bar) })
            DeleteObject(o);
        vl::release_dc(dc);
    }

    void repaint()
    {
        RECT all = { 0, 0, kWidth, kHeight };
        FillRect(dc, &all, face);
        for (int i = 0; i < 4; ++i) {
            RECT group = { 10 + i * 95, 120, 95 + i * 95, 280 };
            FrameRect(dc, &group, shadow);
        }
        // The gauge: 60 % of 200 pixels.
        RECT filled = { 120, 20, 240, 34 }, empty = { 240, 20, 320, 34 };
        FillRect(dc, &filled, bar);
        FillRect(dc, &empty, window);
        // The image control: bars, then XOR / AND / XOR, then to the window.
        SetBkColor(mem, RGB(255, 255, 255));
        SetTextColor(mem, RGB(0, 0, 0));
        RECT b1 = { 6, 5, 33, 10 }, b2 = { 33, 5, 59, 10 };
        FillRect(mem, &b1, bar);
        FillRect(mem, &b2, window);
        // Over the navy bar, a magenta pixel gives (255, 0, 127), passes the AND with mask 1, and
        // the second XOR restores (0, 0, 128). A grey pixel has mask 0, is cleared, and ends as
        // (40, 40, 40).
        BitBlt(mem, 0, 0, 60, 15, src_dc, 0, 0, SRCINVERT);
        BitBlt(mem, 0, 0, 60, 15, mask_dc, 0, 0, SRCAND);
        BitBlt(mem, 0, 0, 60, 15, src_dc, 0, 0, SRCINVERT);
        BitBlt(dc, 120, 60, 60, 15, mem, 0, 0, SRCCOPY);
        // The animation frame, converted at every paint.
        const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(frame.data());
        HBITMAP ddb = CreateDIBitmap(dc, header, CBM_INIT, frame.data() + 40 + 1024,
            reinterpret_cast<const BITMAPINFO*>(frame.data()), DIB_RGB_COLORS);
        HDC frame_dc = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(frame_dc, ddb);
        BitBlt(dc, 10, 10, 100, 85, frame_dc, 0, 0, SRCCOPY);
        // Deselected first so that the bitmap can be deleted; otherwise every iteration would
        // leave one behind.
        SelectObject(frame_dc, old);
        DeleteDC(frame_dc);
        DeleteObject(ddb);
    }
};

void BM_SurfaceMemset_Baseline(benchmark::State& state)
{
    vl::Surface surface(kWidth, kHeight);
    for (auto _ : state) {
        std::memset(surface.data(), 0xC0, size_t(kWidth) * kHeight * 4);
        // Keeps the compiler from dropping a fill whose result is never read.
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SurfaceMemset_Baseline);

// Nanoseconds per memset of the surface, measured now (for the ratio).
double memset_ns()
{
    vl::Surface surface(kWidth, kHeight);
    const int rounds = 2000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memset(surface.data(), i & 0xFF, size_t(kWidth) * kHeight * 4);
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

void BM_StatusWindowRepaint(benchmark::State& state)
{
    Scene scene;
    // Taken before the clock starts, so neither it nor the scene's set-up counts towards the
    // repaint.
    double baseline = memset_ns();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        scene.repaint();
        benchmark::ClobberMemory();
    }
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    // How many memsets one repaint costs (the target is within 20).
    state.counters["x_memset"] = spent.count() / double(state.iterations()) / baseline;
}
BENCHMARK(BM_StatusWindowRepaint);

} // namespace

BENCHMARK_MAIN();
