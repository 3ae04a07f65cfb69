// Draws the pictures of the language resource libraries with the platform's
// drawing calls and writes them as 256-colour bitmap files (and, with --png,
// as PNG files for the documentation): the printer animation frames, the help
// page frames, the light-unit cells and the printer icon.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vl/bytes.h"
#include "vl/gdi.h"
#include "vl/usage.h"

namespace {

// Logical drawing space of every printer picture; help frames map it larger.
constexpr int kLogicalWidth = 100;
constexpr int kLogicalHeight = 85;

COLORREF rgb(int r, int g, int b) { return RGB(r, g, b); }

const COLORREF kWhite = rgb(255, 255, 255);
const COLORREF kInk = rgb(51, 51, 51);
const COLORREF kBody = rgb(204, 204, 204);
const COLORREF kBodyDark = rgb(153, 153, 153);
const COLORREF kShadow = rgb(102, 102, 102);
const COLORREF kPanel = rgb(153, 204, 153);
const COLORREF kGreen = rgb(0, 204, 0);
const COLORREF kOrange = rgb(255, 153, 0);
const COLORREF kRed = rgb(255, 0, 0);
const COLORREF kYellow = rgb(255, 255, 0);
const COLORREF kBlue = rgb(51, 102, 204);
const COLORREF kPaper = rgb(255, 255, 255);
const COLORREF kToner = rgb(0, 0, 0);
const COLORREF kMagenta = rgb(255, 0, 255);

// The palette of every bitmap: the 6 x 6 x 6 colour cube, then 40 greys.
// All drawing colours are cube colours, so the conversion loses nothing.
std::vector<RGBQUAD> make_palette()
{
    std::vector<RGBQUAD> palette;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette.push_back(RGBQUAD{BYTE(b * 51), BYTE(g * 51), BYTE(r * 51), 0});
    for (int i = 0; i < 40; ++i) {
        BYTE v = BYTE(8 + i * 6);
        palette.push_back(RGBQUAD{v, v, v, 0});
    }
    return palette;
}

BYTE nearest(const std::vector<RGBQUAD>& palette, uint32_t xrgb)
{
    int r = int((xrgb >> 16) & 0xFF), g = int((xrgb >> 8) & 0xFF), b = int(xrgb & 0xFF);
    int best = 0;
    long best_distance = 1L << 30;
    for (size_t i = 0; i < palette.size(); ++i) {
        long dr = r - palette[i].rgbRed, dg = g - palette[i].rgbGreen, db = b - palette[i].rgbBlue;
        long d = dr * dr + dg * dg + db * db;
        if (d < best_distance) {
            best_distance = d;
            best = int(i);
            if (d == 0)
                break;
        }
    }
    return BYTE(best);
}

void put16(std::vector<uint8_t>& out, uint32_t v) { vl::append_le16(out, uint16_t(v)); }
void put32(std::vector<uint8_t>& out, uint32_t v) { vl::append_le32(out, v); }

// An 8-bit bitmap: 40-byte information header, 256 colours, bottom-up rows.
// The surface is replaced by its palette-converted pixels.
std::vector<uint8_t> dib8(vl::Surface& surface, bool with_file_header)
{
    const auto palette = make_palette();
    const int w = surface.width(), h = surface.height();
    const int stride = (w + 3) & ~3;
    std::vector<uint8_t> out;
    const uint32_t bits_offset = 14 + 40 + 256 * 4;
    const uint32_t image_size = uint32_t(stride * h);
    if (with_file_header) {
        out.push_back('B');
        out.push_back('M');
        put32(out, bits_offset + image_size);
        put32(out, 0);
        put32(out, bits_offset);
    }
    put32(out, 40);
    put32(out, uint32_t(w));
    put32(out, uint32_t(h));
    put16(out, 1);
    put16(out, 8);
    put32(out, 0);
    put32(out, image_size);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 256);
    put32(out, 0);
    for (const auto& c : palette) {
        out.push_back(c.rgbBlue);
        out.push_back(c.rgbGreen);
        out.push_back(c.rgbRed);
        out.push_back(0);
    }
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            BYTE index = nearest(palette, surface.xrgb(x, y));
            out.push_back(index);
            const auto& c = palette[index];
            surface.set_xrgb(x, y, (uint32_t(c.rgbRed) << 16) | (uint32_t(c.rgbGreen) << 8) | c.rgbBlue);
        }
        for (int x = w; x < stride; ++x)
            out.push_back(0);
    }
    return out;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A drawing context over a surface, with helpers in the 100 x 85 space.
class Canvas {
public:
    Canvas(vl::Surface& surface)
        : m_dc(vl::create_dc_for_surface(surface, POINT{0, 0}, RECT{0, 0, surface.width(), surface.height()}))
    {
        SetMapMode(m_dc, MM_ANISOTROPIC);
        SetWindowExtEx(m_dc, kLogicalWidth, kLogicalHeight, nullptr);
        SetViewportExtEx(m_dc, surface.width(), surface.height(), nullptr);
    }
    ~Canvas() { vl::release_dc(m_dc); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void box(int l, int t, int r, int b, COLORREF fill, COLORREF line = kInk)
    {
        with(fill, line, [&] { Rectangle(m_dc, l, t, r, b); });
    }
    void oval(int l, int t, int r, int b, COLORREF fill, COLORREF line = kInk)
    {
        with(fill, line, [&] { Ellipse(m_dc, l, t, r, b); });
    }
    void poly(std::vector<POINT> points, COLORREF fill, COLORREF line = kInk)
    {
        with(fill, line, [&] { Polygon(m_dc, points.data(), int(points.size())); });
    }
    void line(int x1, int y1, int x2, int y2, COLORREF color, int width = 1)
    {
        HPEN pen = CreatePen(PS_SOLID, width, color);
        HGDIOBJ old = SelectObject(m_dc, pen);
        MoveToEx(m_dc, x1, y1, nullptr);
        LineTo(m_dc, x2, y2);
        SelectObject(m_dc, old);
        DeleteObject(pen);
    }

private:
    void with(COLORREF fill, COLORREF line, const std::function<void()>& draw)
    {
        HBRUSH brush = CreateSolidBrush(fill);
        HPEN pen = CreatePen(PS_SOLID, 1, line);
        HGDIOBJ old_brush = SelectObject(m_dc, brush);
        HGDIOBJ old_pen = SelectObject(m_dc, pen);
        draw();
        SelectObject(m_dc, old_brush);
        SelectObject(m_dc, old_pen);
        DeleteObject(brush);
        DeleteObject(pen);
    }
    HDC m_dc;
};

// What the printer picture shows; each frame sets a few of these.
struct Scene {
    COLORREF lamp = kGreen;          // status lamp on the front panel
    int sheet_out = 0;               // 0 none, 1 leaving the slot, 2 half out
    bool stack = false;              // printed sheets on the top tray
    bool cover_open = false;
    int cover_lift = 0;              // how far the top cover stands open
    bool cassette_out = false;       // cassette pulled out and empty
    bool cassette_alert = false;
    int jam_place = 0;               // 1 feed, 2 inside, 3 output
    int jam_phase = 0;
    int toner_level = -1;            // 0..3 when the toner cartridge is shown
    bool attention = false;          // a hand-raised sign: waits for the user
    int attention_phase = 0;
    bool unplugged = false;          // cable drawn apart
    int plug_phase = 0;
    bool service = false;            // red cross: service call
    int service_phase = 0;
    bool dim = false;                // printer switched off look
    int mark = 0;                    // help frames: an arrow at a place
};

void draw_warning(Canvas& c, int x, int y, COLORREF fill)
{
    c.poly({{x, y - 9}, {x + 9, y + 7}, {x - 9, y + 7}}, fill);
    c.line(x, y - 4, x, y + 2, kInk, 2);
    c.box(x - 1, y + 4, x + 1, y + 6, kInk, kInk);
}

void draw_printer(Canvas& c, const Scene& s)
{
    const COLORREF body = s.dim ? kBodyDark : kBody;
    // Shadow and feet.
    c.box(14, 74, 90, 77, kShadow, kShadow);
    c.box(18, 70, 24, 75, kInk);
    c.box(80, 70, 86, 75, kInk);
    // Main body.
    c.box(12, 34, 88, 72, body);
    // Top cover: lifted open or closed with the output slot.
    if (s.cover_open) {
        c.poly({{14, 34}, {86, 34}, {80, 34 - s.cover_lift}, {20, 34 - s.cover_lift - 6}}, kBodyDark);
        c.box(20, 30, 80, 35, kShadow, kInk);     // the opening
        c.box(34, 28, 66, 33, kToner, kInk);       // the cartridge inside
    } else {
        c.poly({{12, 34}, {88, 34}, {82, 24}, {18, 24}}, kBodyDark);
        c.box(26, 26, 74, 29, kShadow, kInk);      // output slot
        if (s.stack)
            c.poly({{30, 27}, {70, 27}, {66, 22}, {34, 22}}, kPaper);
    }
    // Sheet coming out of the slot.
    if (s.sheet_out == 1) {
        c.poly({{30, 27}, {70, 27}, {68, 16}, {32, 16}}, kPaper);
        c.line(36, 20, 62, 20, kShadow);
    } else if (s.sheet_out == 2) {
        c.poly({{30, 27}, {70, 27}, {66, 6}, {34, 6}}, kPaper);
        c.line(38, 10, 62, 10, kShadow);
        c.line(38, 14, 58, 14, kShadow);
        c.line(38, 18, 62, 18, kShadow);
    }
    // Front panel: display and lamp.
    c.box(60, 38, 82, 46, s.dim ? kShadow : kPanel);
    c.oval(64, 49, 70, 55, s.dim ? kShadow : s.lamp);
    c.box(73, 49, 81, 53, kBodyDark);
    // Paper cassette.
    if (s.cassette_out) {
        c.box(16, 58, 84, 70, kShadow);            // the empty bay
        c.box(10, 62, 78, 76, s.cassette_alert ? kYellow : body);
        c.box(14, 64, 74, 72, kWhite);              // nothing inside
        c.box(38, 72, 50, 75, kInk);
    } else {
        c.box(16, 58, 84, 70, body);
        c.box(42, 62, 58, 66, kBodyDark);           // handle
        c.line(18, 60, 40, 60, kPaper);
    }
    // Paper jam: a crumpled sheet at its place, and a warning sign.
    if (s.jam_place) {
        int x = s.jam_place == 1 ? 30 : s.jam_place == 2 ? 44 : 56;
        int y = s.jam_place == 1 ? 58 : s.jam_place == 2 ? 44 : 24;
        int shake = (s.jam_phase % 2) ? 2 : -2;
        c.poly({{x - 10, y}, {x - 3, y - 7 + shake}, {x + 2, y - 2}, {x + 8, y - 9 - shake}, {x + 12, y + 1},
                   {x + 2, y + 5}},
            kPaper);
        if (s.jam_phase != 1)
            draw_warning(c, 88, 14, kYellow);
        c.line(x - 6, y - 1, x + 8, y - 4, kRed);
    }
    // Toner cartridge beside the printer, with its level.
    if (s.toner_level >= 0) {
        c.box(4, 8, 30, 20, kToner, kInk);
        c.box(6, 10, 28, 18, kWhite, kInk);
        int filled = 6 + s.toner_level * 7;
        if (s.toner_level > 0)
            c.box(6, 10, filled, 18, kToner, kToner);
        else
            c.box(6, 10, 9, 18, kRed, kRed);
        c.poly({{30, 12}, {36, 14}, {30, 16}}, kInk);
    }
    if (s.attention) {
        int y = s.attention_phase ? 4 : 8;
        c.oval(74, y, 96, y + 22, kBlue);
        c.line(85, y + 5, 85, y + 13, kWhite, 3);
        c.box(84, y + 15, 87, y + 18, kWhite, kWhite);
    }
    if (s.unplugged) {
        int gap = s.plug_phase ? 10 : 4;
        c.line(2, 50, 12, 50, kInk, 2);             // cable into the printer
        c.box(2, 46, 6, 54, kInk);                  // printer-side plug
        c.line(2, 50, 2, 82, kInk, 2);
        c.box(2 - 4 + 40 + gap, 78, 52 + gap, 84, kInk);  // loose plug
        draw_warning(c, 88, 14, s.plug_phase ? kOrange : kYellow);
    }
    if (s.service) {
        int r = s.service_phase ? 10 : 8;
        c.oval(85 - r, 14 - r, 85 + r, 14 + r, kRed);
        c.line(80, 9, 90, 19, kWhite, 3);
        c.line(90, 9, 80, 19, kWhite, 3);
    }
    if (s.mark) {
        // A pointer arrow from the upper left to the place to look at.
        int tx = s.mark == 1 ? 50 : s.mark == 2 ? 30 : s.mark == 3 ? 44 : 60;
        int ty = s.mark == 1 ? 30 : s.mark == 2 ? 60 : s.mark == 3 ? 42 : 24;
        c.line(tx - 18, ty - 16, tx - 3, ty - 3, kRed, 3);
        c.poly({{tx, ty}, {tx - 9, ty - 3}, {tx - 3, ty - 9}}, kRed, kRed);
    }
}

struct Frame {
    int number;
    int width;
    int height;
    Scene scene;
};

std::vector<Frame> frames()
{
    auto s = [](auto setup) {
        Scene scene;
        setup(scene);
        return scene;
    };
    std::vector<Frame> list;
    auto add = [&](int number, Scene scene) { list.push_back(Frame{number, 100, 85, scene}); };
    auto help = [&](int number, Scene scene) { list.push_back(Frame{number, 240, 216, scene}); };

    add(510, s([](Scene& x) { x.stack = true; }));
    // Cover open (two frames, the lamp blinking).
    add(511, s([](Scene& x) { x.cover_open = true; x.cover_lift = 14; x.lamp = kOrange; }));
    add(512, s([](Scene& x) { x.cover_open = true; x.cover_lift = 14; x.lamp = kBodyDark; }));
    // Paper out (two frames).
    add(513, s([](Scene& x) { x.cassette_out = true; x.lamp = kOrange; }));
    add(514, s([](Scene& x) { x.cassette_out = true; x.cassette_alert = true; x.lamp = kBodyDark; }));
    // Printing, a sheet coming out (two frames).
    add(515, s([](Scene& x) { x.sheet_out = 1; }));
    add(516, s([](Scene& x) { x.sheet_out = 2; }));
    // Jam in the feed area or inside (three frames), jam at the output (two).
    for (int i = 0; i < 3; ++i)
        add(517 + i, s([i](Scene& x) { x.jam_place = i == 2 ? 1 : 2; x.jam_phase = i; x.lamp = kRed; }));
    for (int i = 0; i < 2; ++i)
        add(520 + i, s([i](Scene& x) { x.jam_place = 3; x.jam_phase = i; x.lamp = kRed; }));
    // Toner low (three frames: the level running down).
    for (int i = 0; i < 3; ++i)
        add(522 + i, s([i](Scene& x) { x.toner_level = 2 - i; x.lamp = kOrange; }));
    // Waiting for the user (two frames).
    for (int i = 0; i < 2; ++i)
        add(525 + i, s([i](Scene& x) { x.attention = true; x.attention_phase = i; x.lamp = kOrange; }));
    // No connection (two frames).
    for (int i = 0; i < 2; ++i)
        add(527 + i, s([i](Scene& x) { x.unplugged = true; x.plug_phase = i; x.dim = true; }));
    // Error or service call (two frames).
    for (int i = 0; i < 2; ++i)
        add(529 + i, s([i](Scene& x) { x.service = true; x.service_phase = i; x.lamp = i ? kRed : kBodyDark; }));

    // Help pages. 500..503: the printer and its parts (topic 0).
    help(500, s([](Scene& x) { x.stack = true; }));
    help(501, s([](Scene& x) { x.stack = true; x.mark = 4; }));
    help(502, s([](Scene& x) { x.cassette_out = true; x.mark = 2; }));
    help(503, s([](Scene& x) { x.cover_open = true; x.cover_lift = 14; x.mark = 1; }));
    // 504..506: replacing the toner cartridge (topic 1).
    help(504, s([](Scene& x) { x.toner_level = 0; x.lamp = kOrange; }));
    help(505, s([](Scene& x) { x.cover_open = true; x.cover_lift = 14; x.mark = 1; }));
    help(506, s([](Scene& x) { x.toner_level = 3; }));
    // 507..509: clearing a jam in the feed area and inside (topic 2).
    help(507, s([](Scene& x) { x.cassette_out = true; x.mark = 2; }));
    help(508, s([](Scene& x) { x.cover_open = true; x.cover_lift = 14; x.jam_place = 2; x.jam_phase = 1; x.mark = 3; }));
    help(509, s([](Scene& x) { x.stack = true; }));
    // 531..532: clearing a jam at the output (topic 3).
    help(531, s([](Scene& x) { x.jam_place = 3; x.jam_phase = 1; x.mark = 4; }));
    help(532, s([](Scene& x) { x.cover_open = true; x.cover_lift = 14; x.mark = 1; }));
    return list;
}

// Bitmap 585: a light-unit outline with the level window in magenta, where
// the status window's bar shows through (left 6, top 5, right 58, bottom 9).
void draw_light_unit(vl::Surface& surface)
{
    surface.fill(vl::xrgb_from_colorref(kBody));
    HDC dc = vl::create_dc_for_surface(surface, POINT{0, 0}, RECT{0, 0, 60, 15});
    HBRUSH frame = CreateSolidBrush(kInk);
    HBRUSH window = CreateSolidBrush(kMagenta);
    RECT outline{0, 0, 60, 15};
    FrameRect(dc, &outline, frame);
    RECT inner{5, 4, 59, 10};
    FrameRect(dc, &inner, frame);
    RECT bar{6, 5, 58, 9};
    FillRect(dc, &bar, window);
    for (int x = 2; x < 4; ++x)
        SetPixel(dc, x, 11, kInk);
    DeleteObject(frame);
    DeleteObject(window);
    vl::release_dc(dc);
}

// The icon: a printer at 32 x 32 and 16 x 16, 8-bit colour with an AND mask.
std::vector<uint8_t> icon_image(int size)
{
    vl::Surface surface(size, size, vl::xrgb_from_colorref(kMagenta));
    {
        HDC dc = vl::create_dc_for_surface(surface, POINT{0, 0}, RECT{0, 0, size, size});
        SetMapMode(dc, MM_ANISOTROPIC);
        SetWindowExtEx(dc, 32, 32, nullptr);
        SetViewportExtEx(dc, size, size, nullptr);
        auto box = [&](int l, int t, int r, int b, COLORREF fill) {
            HBRUSH brush = CreateSolidBrush(fill);
            HPEN pen = CreatePen(PS_SOLID, 1, kInk);
            HGDIOBJ ob = SelectObject(dc, brush), op = SelectObject(dc, pen);
            Rectangle(dc, l, t, r, b);
            SelectObject(dc, ob);
            SelectObject(dc, op);
            DeleteObject(brush);
            DeleteObject(pen);
        };
        box(8, 2, 24, 12, kPaper);
        box(2, 10, 30, 26, kBody);
        box(6, 20, 26, 28, kBodyDark);
        box(21, 13, 27, 17, kGreen);
        vl::release_dc(dc);
    }
    std::vector<uint8_t> dib = dib8(surface, false);
    // Icon images carry the height of colour and mask together.
    uint32_t doubled = uint32_t(size * 2);
    std::memcpy(&dib[8], &doubled, 4);  // little-endian host
    int mask_stride = ((size + 31) / 32) * 4;
    for (int y = size - 1; y >= 0; --y) {
        std::vector<uint8_t> row(size_t(mask_stride), 0);
        for (int x = 0; x < size; ++x)
            if (surface.xrgb(x, y) == 0xFF00FF)
                row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        dib.insert(dib.end(), row.begin(), row.end());
    }
    // Transparent pixels are black in the colour part, as icons expect.
    const size_t bits = 40 + 256 * 4;
    const int stride = (size + 3) & ~3;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (surface.xrgb(x, size - 1 - y) == 0xFF00FF)
                dib[bits + size_t(y * stride + x)] = 0;
    return dib;
}

std::vector<uint8_t> icon_file()
{
    std::vector<std::vector<uint8_t>> images{icon_image(32), icon_image(16)};
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, uint16_t(images.size()));
    uint32_t offset = 6 + 16 * uint32_t(images.size());
    int sizes[] = {32, 16};
    for (size_t i = 0; i < images.size(); ++i) {
        out.push_back(uint8_t(sizes[i]));
        out.push_back(uint8_t(sizes[i]));
        out.push_back(0);  // 256 colours
        out.push_back(0);
        put16(out, 1);
        put16(out, 8);
        put32(out, uint32_t(images[i].size()));
        put32(out, offset);
        offset += uint32_t(images[i].size());
    }
    for (const auto& image : images)
        out.insert(out.end(), image.begin(), image.end());
    return out;
}

} // namespace

// vlbmpgen OUT_DIR [--png PNG_DIR]: writes frame<N>.bmp, light585.bmp and
// printer.ico to OUT_DIR. Exits with 1 when a file cannot be written.
int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage("usage: vlbmpgen OUT_DIR [--png PNG_DIR]\n"
                              "  Draws the status window's pictures into OUT_DIR (the build runs it).\n");
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--png") == 0)) {
        std::fprintf(stderr, "usage: %s OUT_DIR [--png PNG_DIR]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const std::string png = argc == 4 ? argv[3] : "";
    bool ok = true;
    for (const auto& frame : frames()) {
        vl::Surface surface(frame.width, frame.height, 0xFFFFFF);
        {
            Canvas canvas(surface);
            draw_printer(canvas, frame.scene);
        }
        auto bytes = dib8(surface, true);
        std::string name = "frame" + std::to_string(frame.number);
        ok = write_file(out + "/" + name + ".bmp", bytes) && ok;
        if (!png.empty())
            ok = vl::write_png(surface, png + "/" + name + ".png") && ok;
    }
    vl::Surface light(60, 15);
    draw_light_unit(light);
    ok = write_file(out + "/light585.bmp", dib8(light, true)) && ok;
    if (!png.empty())
        ok = vl::write_png(light, png + "/light585.png") && ok;
    ok = write_file(out + "/printer.ico", icon_file()) && ok;
    if (!ok) {
        std::fprintf(stderr, "vlbmpgen: cannot write the pictures\n");
        return 1;
    }
    return 0;
}
