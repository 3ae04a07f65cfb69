// Enhanced metafiles: the writer's files read back, played into rectangles,
// and damaged files played without reading outside them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "vl/core.h"
#include "vl/emf.h"
#include "vl/test_root.h"

namespace {

// A surface with a DC over the whole of it. surface is declared before dc because members are
// built in that order and the DC is made from it; the destructor body releases the DC while the
// surface still exists.
struct Canvas {
    vl::Surface surface;
    HDC dc;
    Canvas(int w, int h)
        : surface(w, h)
        , dc(vl::create_dc_for_surface(surface, { 0, 0 }, { 0, 0, w, h }))
    {
    }
    ~Canvas() { vl::release_dc(dc); }
};

// Collects the text events drawn during its lifetime. The hook captures this, so the log has to
// stay where it was built, and the destructor clears the hook before events goes away.
struct TextLog {
    std::vector<vl::TextDrawEvent> events;
    TextLog()
    {
        vl::set_text_draw_hook([this](const vl::TextDrawEvent& e) { events.push_back(e); });
    }
    ~TextLog() { vl::set_text_draw_hook(nullptr); }
};

// A 100 x 100 pixel picture (frame 0..1000 hundredths of a mm at 10 px/mm).
vl::EmfWriter small_writer() { return vl::EmfWriter({ 0, 0, 1000, 1000 }, { 100, 100 }, { 10, 10 }); }

// Owns the metafile handle made from bytes in memory. The handle is null when the bytes are
// refused, so a test that depends on it asserts that first; a copy would delete the same handle
// twice.
struct Played {
    HENHMETAFILE metafile;
    explicit Played(const std::vector<uint8_t>& bytes)
        : metafile(vl::enh_metafile_from_bytes(bytes.data(), bytes.size()))
    {
    }
    ~Played()
    {
        if (metafile)
            DeleteEnhMetaFile(metafile);
    }
};

// Overwrites four bytes at offset at, in the host's byte order, which matches the file's fields on
// a little-endian host. There is no bounds check: at + 4 must not pass the end of bytes.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

TEST(Emf, HeaderOfWrittenFileReadsBack)
{
    vl::testing::TempRoot root;
    vl::EmfWriter w({ 0, 0, 21000, 29700 }, { 2480, 3508 }, { 210, 297 });
    w.create_pen(1, PS_SOLID, 1, 0);
    w.rectangle(10, 10, 20, 20);
    std::string path = root.path() + "/t.emf";
    ASSERT_TRUE(w.save(path));
    HENHMETAFILE m = GetEnhMetaFileA(path.c_str());
    ASSERT_NE(m, nullptr);
    // Asking with size 0 and no buffer returns the size of the header, 108 bytes here; the later
    // tests use the same 108 as the offset of the first record after it.
    EXPECT_EQ(GetEnhMetaFileHeader(m, 0, nullptr), 108u);
    ENHMETAHEADER h {};
    EXPECT_EQ(GetEnhMetaFileHeader(m, sizeof h, &h), 108u);
    EXPECT_EQ(h.dSignature, ENHMETA_SIGNATURE);
    EXPECT_EQ(h.rclFrame.right, 21000);
    EXPECT_EQ(h.rclFrame.bottom, 29700);
    EXPECT_EQ(h.nRecords, 4u); // header, pen, rectangle, EOF
    // The count covers handle 1 for the pen and entry 0, which created objects do not use.
    EXPECT_EQ(h.nHandles, 2);
    EXPECT_EQ(h.szlDevice.cx, 2480);
    EXPECT_TRUE(DeleteEnhMetaFile(m));
    // A handle that has been deleted is refused from then on: a second delete fails and a header
    // query returns 0.
    EXPECT_FALSE(DeleteEnhMetaFile(m));
    EXPECT_EQ(GetEnhMetaFileHeader(m, sizeof h, &h), 0u);
}

TEST(Emf, MissingOrForeignFilesAreRefused)
{
    vl::testing::TempRoot root;
    EXPECT_EQ(GetEnhMetaFileA((root.path() + "/none.emf").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    std::vector<uint8_t> bytes = small_writer().finish();
    // Each copy gets one kind of damage, so a refusal can be traced to one check. The offsets are
    // the record type at 0, its size at 4 and the signature at 40.
    std::vector<std::vector<uint8_t>> bad(4, bytes);
    bad[0].resize(40);        // shorter than a header
    put32(bad[1], 40, 0);     // no signature
    put32(bad[2], 4, 4096);   // header longer than the file
    put32(bad[3], 0, 2);      // not a header record first
    for (auto& b : bad) {
        EXPECT_EQ(vl::enh_metafile_from_bytes(b.data(), b.size()), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
    }
}

TEST(Emf, FrameIsMappedOntoTheRectangle)
{
    vl::EmfWriter w = small_writer();
    w.create_brush(1, BS_SOLID, RGB(255, 0, 0));
    w.select_object(1);
    // Bit 31 marks a stock object instead of an index into the file's handles. Without an outline,
    // the pixels tested below come from the brush alone.
    w.select_object(0x80000000u | NULL_PEN);
    w.rectangle(10, 10, 51, 51);
    w.create_font(2, 10, FW_NORMAL, SHIFTJIS_CHARSET, vl::cp932_to_utf8("ＭＳ ゴシック"));
    w.select_object(2);
    w.text_out(50, 60, vl::cp932_to_utf8("あA")); // the writer takes UTF-8
    Played p(w.finish());
    ASSERT_NE(p.metafile, nullptr);
    Canvas c(300, 300);
    // Counted after the canvas and the metafile exist, so the comparison at the end sees just what
    // playback makes and frees.
    size_t objects = vl::gdi_object_count();
    TextLog log;
    RECT r { 100, 100, 300, 300 }; // twice the picture's size, moved by 100
    EXPECT_TRUE(PlayEnhMetaFile(c.dc, p.metafile, &r));
    // Scale 2 and offset 100 take the edges 10 and 51 to 120 and 202. So 125 and 195 lie inside,
    // while 115 and 205 lie just outside.
    EXPECT_EQ(c.surface.color(125, 125), RGB(255, 0, 0));
    EXPECT_EQ(c.surface.color(195, 195), RGB(255, 0, 0));
    EXPECT_EQ(c.surface.color(115, 115), RGB(255, 255, 255));
    EXPECT_EQ(c.surface.color(205, 205), RGB(255, 255, 255));
    ASSERT_EQ(log.events.size(), 1u);
    // 100 + 50 * 2 = 200 across and 100 + 60 * 2 = 220 down.
    EXPECT_EQ(log.events[0].device.x, 200);
    EXPECT_EQ(log.events[0].device.y, 220);
    // The event's text equals the unconverted literal, not the UTF-8 that was given to the writer.
    EXPECT_EQ(log.events[0].text, "あA");
    EXPECT_EQ(vl::gdi_object_count(), objects); // the records' objects are gone
}

TEST(Emf, PolylinesPolygonsAndBitmapsInBothWidths)
{
    vl::EmfWriter w = small_writer();
    w.create_pen(1, PS_SOLID, 1, RGB(0, 0, 255));
    w.select_object(1);
    w.polyline({ { 0, 5 }, { 99, 5 } }, true);
    w.polyline({ { 0, 15 }, { 99, 15 } }, false);
    // The blue pen is still selected and outlines the polygons, so the checks sample their
    // middles, (30, 30) and (70, 30), where the brush shows.
    w.select_object(0x80000000u | BLACK_BRUSH);
    w.polygon({ { 20, 20 }, { 40, 20 }, { 40, 40 }, { 20, 40 } }, true);
    w.polygon({ { 60, 20 }, { 80, 20 }, { 80, 40 }, { 60, 40 } }, false);
    vl::Surface green(2, 2, 0x00FF00);
    // The 2 x 2 source is stretched over x 10 to 29 and y 60 to 79, and (20, 70) is its middle.
    w.stretch_dib(10, 60, 20, 20, green);
    Played p(w.finish());
    Canvas c(100, 100);
    RECT r { 0, 0, 100, 100 };
    EXPECT_TRUE(PlayEnhMetaFile(c.dc, p.metafile, &r));
    EXPECT_EQ(c.surface.color(50, 5), RGB(0, 0, 255));
    EXPECT_EQ(c.surface.color(50, 15), RGB(0, 0, 255));
    EXPECT_EQ(c.surface.color(30, 30), RGB(0, 0, 0));
    EXPECT_EQ(c.surface.color(70, 30), RGB(0, 0, 0));
    EXPECT_EQ(c.surface.color(20, 70), RGB(0, 255, 0));
}

TEST(Emf, DamagedRecordsEndPlaybackCleanly)
{
    vl::EmfWriter w = small_writer();
    w.raw_record(0x7777, { 1, 2, 3, 4 }); // unknown: skipped
    w.create_brush(1, BS_SOLID, RGB(255, 0, 0));
    w.select_object(1);
    w.rectangle(0, 0, 50, 50);
    std::vector<uint8_t> good = w.finish();
    // The header takes 108 bytes and the unknown record 8 + 4 = 12, so the brush record starts at
    // 120 and its size field is at brush + 4.
    size_t unknown = 108, brush = unknown + 12;

    {
        Played p(good);
        Canvas c(100, 100);
        RECT r { 0, 0, 100, 100 };
        EXPECT_TRUE(PlayEnhMetaFile(c.dc, p.metafile, &r));
        EXPECT_EQ(c.surface.color(25, 25), RGB(255, 0, 0)); // drawn after the unknown record
    }
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // The first three sizes break the framing of records. The last, 12, is a multiple of 4 and at
    // least 8, so it passes as a size and fails on the brush's own fields.
    const Case cases[] = {
        { "record longer than the file", brush + 4, 0x10000 },
        { "record size not a multiple of 4", brush + 4, 23 },
        { "record size below 8", brush + 4, 4 },
        { "brush record too short for its fields", brush + 4, 12 },
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> bad = good;
        put32(bad, k.at, k.value);
        Played p(bad);
        // The header is intact, so the metafile opens; the damage shows when it is played.
        ASSERT_NE(p.metafile, nullptr) << k.what;
        Canvas c(100, 100);
        size_t objects = vl::gdi_object_count();
        RECT r { 0, 0, 100, 100 };
        EXPECT_FALSE(PlayEnhMetaFile(c.dc, p.metafile, &r)) << k.what;
        // The rectangle comes after the damaged brush record, so a white pixel proves that
        // playback stopped there.
        EXPECT_EQ(c.surface.color(25, 25), RGB(255, 255, 255)) << k.what;
        EXPECT_EQ(vl::gdi_object_count(), objects) << k.what;
    }
}

TEST(Emf, LyingCountsAndHugeExtentsStayInside)
{
    // A polyline that claims a million points.
    vl::EmfWriter w = small_writer();
    w.polyline({ { 0, 0 }, { 10, 10 } });
    std::vector<uint8_t> bytes = w.finish();
    // The point count follows the 8 bytes of type and size and the 16 bytes of bounds, hence
    // offset 24 in the record.
    put32(bytes, 108 + 24, 1000000);
    Played lying(bytes);
    Canvas c(100, 100);
    RECT r { 0, 0, 100, 100 };
    EXPECT_FALSE(PlayEnhMetaFile(c.dc, lying.metafile, &r));

    // Huge extents and coordinates: clamped, drawn without overflow.
    vl::EmfWriter h = small_writer();
    h.set_map_mode(MM_ANISOTROPIC);
    // The zero height would be a divisor when window units are mapped to the viewport.
    h.set_window_ext(1, 0);
    h.set_viewport_ext(0x7FFFFFFF, 0x7FFFFFFF);
    h.set_window_org(-0x7FFFFFFF, 0x7FFFFFFF);
    h.create_pen(1, PS_SOLID, 0x7FFFFFFF, RGB(0, 0, 0));
    h.select_object(1);
    h.rectangle(-0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF);
    h.line_to(0x7FFFFFFF, 0x7FFFFFFF);
    h.create_font(2, 0x7FFFFFFF, 0, 0, "x");
    h.select_object(2);
    h.text_out(0x7FFFFFFF, 0x7FFFFFFF, "x");
    std::vector<uint8_t> huge_bytes = h.finish();
    // The header's frame is empty and its handle count huge.
    put32(huge_bytes, 32, 0);
    // The frame's right and bottom are at 32 and 36; with left and top already 0 the frame has no
    // area. Bytes 56 and 57 then make the handle count 65535.
    put32(huge_bytes, 36, 0);
    huge_bytes[56] = 0xFF;
    huge_bytes[57] = 0xFF;
    Played huge(huge_bytes);
    ASSERT_NE(huge.metafile, nullptr);
    EXPECT_TRUE(PlayEnhMetaFile(c.dc, huge.metafile, &r));

    // A text record whose string lies outside the record.
    vl::EmfWriter t = small_writer();
    t.text_out(1, 1, "abc");
    std::vector<uint8_t> text = t.finish();
    // Offset 44 holds the character count. 0x40000000 characters need 0x80000000 bytes of text,
    // and four bytes for each would wrap to 0 in 32 bits.
    put32(text, 108 + 44, 0x40000000);
    Played bad_text(text);
    EXPECT_FALSE(PlayEnhMetaFile(c.dc, bad_text.metafile, &r));
}

} // namespace
