// Plays page metafiles to PDF through cairo. User space is the page's
// pixels, so every coordinate of a record is used as it stands; pens are
// stroked on pixel centres the way the raster DC sets their pixels.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "Records.h"
#include "vl/core.h"
#include "vl/emf.h"
#include "vl/emf_pdf.h"

namespace vl {

namespace {

    using emf::i32;
    using emf::u16;
    using emf::u32;

    // Drawing records whose first field is their bounds: what the raster
    // page drew there stands in for the ones this player does not draw.
    bool has_bounds(uint32_t type)
    {
        // Ranges of record type numbers. play asks here for types it has no case of its own for; a
        // type outside the list, or a record too short for bounds, is noted as not played and
        // leaves no mark on the page.
        switch (type) {
        case 2 ... 8: // poly Bézier, polygon, polyline and their "to" and poly-poly forms
        case 42 ... 47: // ellipse, rectangle, rounded rectangle, arc, chord, pie
        case 55 ... 56: // arc to, poly draw
        case 62 ... 64: // fill, stroke, stroke and fill path
        case 71 ... 74: // fill, frame, invert, paint region
        case 76 ... 81: // bit block transfers, DIBs to the device
        case 83 ... 92: // text and the 16-bit poly records
        case 96 ... 97: // poly text out
        case 114 ... 118: // alpha blend, transparent blit, gradient fill
            return true;
        default:
            return false;
        }
    }

    // One character as UTF-8 for the PDF's text. What is no character (a
    // lone surrogate, a noncharacter, NUL) becomes U+FFFD: cairo refuses the
    // whole page for it.
    std::string utf8_of(char32_t c)
    {
        // The last test catches the final two code points of every plane, such as U+1FFFF, as well
        // as U+FFFE and U+FFFF.
        if (c == 0 || c >= 0x110000 || (c >= 0xD800 && c < 0xE000) || (c >= 0xFDD0 && c <= 0xFDEF)
            || (c & 0xFFFE) == 0xFFFE)
            c = 0xFFFD;
        std::string out;
        // The size of the code point chooses one to four bytes. U+3042 takes three: E3 81 82.
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
        return out;
    }

    FT_Library ft_library()
    {
        // Initialised once, on first use, even with several threads. A failure is remembered as
        // null and makes open_face fail from then on.
        static FT_Library library = [] {
            FT_Library l = nullptr;
            return FT_Init_FreeType(&l) == 0 ? l : nullptr;
        }();
        return library;
    }

    // FreeType faces of one library are made and freed one at a time.
    std::mutex& ft_mutex()
    {
        static std::mutex m;
        return m;
    }

    // cairo tells user data apart by the address of the key; its content does not matter.
    const cairo_user_data_key_t kFaceKey {};

    // A cairo font face over a FreeType face of a font file; the FreeType
    // face lives as long as cairo keeps the font face.
    struct FaceRef {
        // ft is borrowed: it is freed when cairo lets go of the font face. cairo is one counted
        // reference. Both are null if the file could not be opened.
        FT_Face ft = nullptr;
        cairo_font_face_t* cairo = nullptr;
    };

    // Returns an empty FaceRef for an empty path, a missing library or a file that FreeType cannot
    // open, so that the caller can draw in another way.
    FaceRef open_face(const std::string& path, int index, bool embolden)
    {
        FaceRef out;
        {
            // The lock ends with this block because done takes the same mutex, and on the error
            // path below it is called from this very function.
            std::lock_guard lock(ft_mutex());
            if (path.empty() || !ft_library() || FT_New_Face(ft_library(), path.c_str(), index, &out.ft) != 0)
                return {};
        }
        auto done = [](void* face) {
            std::lock_guard lock(ft_mutex());
            FT_Done_Face(static_cast<FT_Face>(face));
        };
        out.cairo = cairo_ft_font_face_create_for_ft_face(out.ft, FT_LOAD_NO_HINTING);
        // From here on cairo calls done when the last reference to the font face goes, which may
        // be after the player is gone. If the link cannot be made, both faces are released by
        // hand, the cairo one first because it uses the other.
        if (cairo_font_face_set_user_data(out.cairo, &kFaceKey, out.ft, done) != CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(out.cairo);
            done(out.ft);
            return {};
        }
        if (embolden)
            cairo_ft_font_face_set_synthesize(out.cairo, CAIRO_FT_SYNTHESIZE_BOLD);
        return out;
    }

    // The pen in force before any is selected: solid, black, one pixel wide.
    struct Pen {
        UINT style = PS_SOLID;
        int width = 1;
        COLORREF color = 0;
    };
    struct Brush {
        UINT style = BS_SOLID;
        COLORREF color = 0;
    };
    // What a recorded font turns into: the request, the files found for it and the opened faces.
    // It may be shared by several object slots and the current selection.
    struct Font {
        LOGFONTA log {};
        FontFiles files;
        // fallback supplies characters that face has no glyph for; it may be empty.
        FaceRef face, fallback; // owned by the player's table of faces
    };
    // A slot of the object table. kind says which of the members counts; None marks a slot that is
    // free or was deleted.
    struct Object {
        enum class Kind { None, Pen, Brush, Font } kind = Kind::None;
        Pen pen;
        Brush brush;
        std::shared_ptr<Font> font;
    };

    class Player {
    public:
        // The cairo context and the raster page are not owned and must outlive the player. notes
        // may be null, and then nothing is reported.
        Player(cairo_t* cr, const Surface& raster, std::vector<std::string>* notes)
            : m_cr(cr)
            , m_raster(raster)
            , m_notes(notes)
        {
        }
        // Gives up the player's own references. cairo may keep a font face, and through its user
        // data the FreeType face, for as long as it still needs it.
        ~Player()
        {
            for (auto& [key, face] : m_faces)
                if (face.cairo)
                    cairo_font_face_destroy(face.cairo);
        }

        bool play(const std::vector<uint8_t>& bytes);

    private:
        void note(uint32_t type, const char* what, const RECT* bounds = nullptr)
        {
            if (!m_notes)
                return;
            // Longer text is cut off by snprintf at the size of the buffer.
            char line[160];
            if (bounds)
                std::snprintf(line, sizeof line, "record %u %s at %ld,%ld-%ld,%ld", type, what, long(bounds->left),
                    long(bounds->top), long(bounds->right), long(bounds->bottom));
            else
                std::snprintf(line, sizeof line, "record %u %s", type, what);
            m_notes->push_back(line);
        }

        void colour(COLORREF c)
        {
            cairo_set_source_rgb(m_cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
        }

        // The pen's line through points, on the centres of the pixels the
        // raster DC sets (odd widths) or between them (even widths).
        void stroke(const std::vector<POINT>& points, bool closed)
        {
            // Styles other than PS_NULL are drawn as solid lines.
            if (m_pen.style == PS_NULL || points.size() < 2)
                return;
            // Width 1 shifts by half a pixel, so a line from 10 to 20 runs from 10.5 to 20.5;
            // width 2 is not shifted.
            double o = (m_pen.width % 2) * 0.5;
            cairo_new_path(m_cr);
            cairo_move_to(m_cr, points[0].x + o, points[0].y + o);
            for (size_t i = 1; i < points.size(); ++i)
                cairo_line_to(m_cr, points[i].x + o, points[i].y + o);
            if (closed)
                cairo_close_path(m_cr);
            cairo_set_line_width(m_cr, m_pen.width);
            // Square caps extend a wide line by half its width at both ends. A one-pixel line ends
            // at the centres of its end pixels.
            cairo_set_line_cap(m_cr, m_pen.width > 1 ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_MITER);
            colour(m_pen.color);
            cairo_stroke(m_cr);
        }

        void fill_rect(double l, double t, double r, double b, COLORREF c)
        {
            // Empty and reversed rectangles draw nothing, which lets callers shrink a rectangle
            // without checking what is left.
            if (r <= l || b <= t)
                return;
            cairo_rectangle(m_cr, l, t, r - l, b - t);
            colour(c);
            cairo_fill(m_cr);
        }

        // In doubles: a record's corners may lie anywhere in the 32-bit plane,
        // and their differences need not fit in one.
        void rectangle(RECT rc)
        {
            // Corners may come in either order. Right and bottom are exclusive, so the outline
            // lies inside them.
            double l = std::min(rc.left, rc.right), r = std::max(rc.left, rc.right);
            double t = std::min(rc.top, rc.bottom), b = std::max(rc.top, rc.bottom);
            bool pen = m_pen.style != PS_NULL;
            if (m_brush.style != BS_NULL) {
                // With a pen, the fill leaves out the outermost pixel that the outline covers: a
                // rectangle from 0 to 10 is filled from 1 to 9. Without one, the shape is a pixel
                // smaller at the right and bottom, as Rectangle draws it with a null pen.
                if (pen)
                    fill_rect(l + 1, t + 1, r - 1, b - 1, m_brush.color);
                else
                    fill_rect(l, t, r - 1, b - 1, m_brush.color);
            }
            if (!pen)
                return;
            double w = m_pen.width;
            // Once the two sides of the outline meet, the whole area has the pen's colour. Going
            // on would give the stroked rectangle below a size too small or negative.
            if (2 * w >= r - l || 2 * w >= b - t) {
                fill_rect(l, t, r, b, m_pen.color);
                return;
            }
            // The path runs along the middle of the outline: for 0 to 10 and width 1 it goes from
            // 0.5 to 9.5, and the stroke covers 0 to 1 and 9 to 10.
            cairo_rectangle(m_cr, l + w / 2, t + w / 2, r - l - w, b - t - w);
            cairo_set_line_width(m_cr, w);
            cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_MITER);
            colour(m_pen.color);
            cairo_stroke(m_cr);
        }

        void polygon(const std::vector<POINT>& points)
        {
            // Two points enclose no area, but stroke still draws the line between them. The
            // outline comes after the fill so that it lies on top.
            if (points.size() >= 3 && m_brush.style != BS_NULL) {
                cairo_new_path(m_cr);
                cairo_move_to(m_cr, points[0].x, points[0].y);
                for (size_t i = 1; i < points.size(); ++i)
                    cairo_line_to(m_cr, points[i].x, points[i].y);
                cairo_close_path(m_cr);
                cairo_set_fill_rule(
                    m_cr, m_fill_mode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
                colour(m_brush.color);
                cairo_fill(m_cr);
            }
            stroke(points, true);
        }

        // What the raster page shows inside bounds, as an image in place.
        void raster_pixels(RECT b)
        {
            // Limiting the bounds to the page keeps the row copies in draw_pixels inside the
            // raster. Bounds off the page or reversed, such as the 0, 0, -1, -1 that the simple
            // text_out writes, end up empty and draw nothing.
            b.left = std::max<LONG>(b.left, 0);
            b.top = std::max<LONG>(b.top, 0);
            b.right = std::min<LONG>(b.right, m_raster.width());
            b.bottom = std::min<LONG>(b.bottom, m_raster.height());
            if (b.left >= b.right || b.top >= b.bottom)
                return;
            draw_pixels(m_raster, b, b.left, b.top, b.right - b.left, b.bottom - b.top);
        }

        // Pixels of source rectangle src onto (x, y, w, h), by nearest pixel.
        void draw_pixels(const Surface& pixels, RECT src, double x, double y, double w, double h)
        {
            // src must lie inside pixels and must not be empty: rows are copied without further
            // checks, and sw and sh are divisors below. Both callers see to this.
            int sw = src.right - src.left, sh = src.bottom - src.top;
            cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, sw, sh);
            if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
                cairo_surface_destroy(image);
                return;
            }
            // cairo asks for a flush before its pixels are touched directly and for mark_dirty
            // afterwards, so that it does not work from older content.
            cairo_surface_flush(image);
            unsigned char* data = cairo_image_surface_get_data(image);
            int stride = cairo_image_surface_get_stride(image);
            // Both hold 0x00RRGGBB words.
            for (int row = 0; row < sh; ++row)
                std::memcpy(data + size_t(row) * size_t(stride), pixels.row(src.top + row) + src.left, size_t(sw) * 4);
            cairo_surface_mark_dirty(image);
            // save and restore confine the translation, the scale and the image source to this one
            // drawing.
            cairo_save(m_cr);
            cairo_translate(m_cr, x, y);
            // A negative w or h mirrors the image about x or y. Zero must be kept out by the
            // caller, since cairo cannot invert such a scale and would put the whole context into
            // an error state.
            cairo_scale(m_cr, w / sw, h / sh);
            cairo_set_source_surface(m_cr, image, 0, 0);
            // Without this filter cairo would blend neighbouring pixels when the image is
            // enlarged.
            cairo_pattern_set_filter(cairo_get_source(m_cr), CAIRO_FILTER_NEAREST);
            cairo_rectangle(m_cr, 0, 0, sw, sh);
            cairo_fill(m_cr);
            cairo_restore(m_cr);
            cairo_surface_destroy(image);
        }

        std::shared_ptr<Font> font_for(const LOGFONTA& lf)
        {
            // The key is the structure's raw bytes, so the file search runs once for each distinct
            // LOGFONTA.
            std::string key(reinterpret_cast<const char*>(&lf), sizeof lf);
            auto it = m_fonts.find(key);
            if (it != m_fonts.end())
                return it->second;
            auto f = std::make_shared<Font>();
            f->log = lf;
            f->files = font_files(lf, lf.lfHeight);
            f->face = face(f->files.path, f->files.index, f->files.embolden);
            // The fallback face is opened without emboldening, whatever the request was.
            f->fallback = face(f->files.fallback_path, f->files.fallback_index, false);
            m_fonts.emplace(key, f);
            return f;
        }

        // One face per font file, whatever the sizes, so that the PDF holds
        // one subset of each.
        FaceRef face(const std::string& path, int index, bool embolden)
        {
            // Weight is part of the key because synthesised bold is set on the font face itself
            // and would otherwise spread to normal text from the same file.
            std::string key = path + "|" + std::to_string(index) + (embolden ? "|bold" : "");
            auto it = m_faces.find(key);
            if (it == m_faces.end())
                it = m_faces.emplace(key, open_face(path, index, embolden)).first;
            return it->second;
        }

        bool text(const uint8_t* r, uint32_t size);
        bool stretch_dib(const uint8_t* r, uint32_t size);
        void select_clip(const uint8_t* r, uint32_t size);

        cairo_t* m_cr;
        const Surface& m_raster;
        std::vector<std::string>* m_notes;
        // Indexed by object number and sized once from the header in play.
        std::vector<Object> m_objects;
        std::map<std::string, std::shared_ptr<Font>> m_fonts;
        // Holds the references that the destructor releases; the copies of FaceRef inside a Font
        // add none.
        std::map<std::string, FaceRef> m_faces;
        Pen m_pen;
        Brush m_brush { BS_SOLID, RGB(255, 255, 255) };
        // Null until a font record is selected; text is then taken from the raster page.
        std::shared_ptr<Font> m_font;
        COLORREF m_text_color = 0;
        int m_fill_mode = ALTERNATE;
        // The current position, which is where the next line record starts.
        POINT m_position { 0, 0 };
    };

    bool Player::text(const uint8_t* r, uint32_t size)
    {
        if (size < 76)
            return false;
        int32_t x = i32(r + 36), y = i32(r + 40);
        uint32_t chars = u32(r + 44), offset = u32(r + 48), options = u32(r + 52), dx_at = u32(r + 72);
        // The string must fit in the record. Dividing the remaining size avoids an overflow in
        // chars * 2; the next test does the same for four-byte advances, which are optional.
        if (offset > size || chars > (size - offset) / 2)
            return false;
        if (dx_at && (dx_at > size || chars > (size - dx_at) / 4))
            return false;
        RECT bounds { i32(r + 8), i32(r + 12), i32(r + 16), i32(r + 20) };
        if (!m_font || !m_font->face.cairo || (options & ~UINT(ETO_CLIPPED))) {
            // No face to draw with, or options this player leaves to the raster.
            note(EMR_EXTTEXTOUTW, "text drawn as pixels", &bounds);
            raster_pixels(bounds);
            return true;
        }
        const FontFiles& files = m_font->files;
        FT_Face primary = m_font->face.ft;
        // The reference point is the top left of the text cell, while cairo places glyphs on the
        // baseline, so the ascent is added.
        double pen = x, baseline = double(y) + files.ascent;
        // Runs of consecutive characters that one face draws.
        struct Run {
            // Points at face or fallback inside the current Font, which m_font keeps alive
            // throughout this method. Comparing the pointers is enough to tell runs apart.
            FaceRef* face;
            std::string utf8;
            std::vector<cairo_glyph_t> glyphs;
            std::vector<cairo_text_cluster_t> clusters;
        };
        std::vector<Run> runs;
        for (uint32_t i = 0; i < chars; ++i) {
            char32_t c = u16(r + offset + i * 2);
            double advance = dx_at ? i32(r + dx_at + i * 4) : 0;
            uint32_t units = 1;
            // A high surrogate is joined with the next unit if that is a low one: D842 DFB7
            // becomes U+20BB7. The advances of both halves are added. A lone surrogate goes on
            // unchanged, and utf8_of replaces it.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars) {
                char32_t low = u16(r + offset + (i + 1) * 2);
                if (low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    if (dx_at)
                        advance += i32(r + dx_at + (i + 1) * 4);
                    units = 2;
                }
            }
            if (c == U'\t') {
                // Tabs move the pen and draw nothing.
                pen += advance;
                continue;
            }
            FaceRef* face = &m_font->face;
            FT_UInt index = FT_Get_Char_Index(primary, c);
            // Index 0 means that the face lacks the character. The fallback is taken if it has
            // one; when neither does, the missing-glyph shape of the main face is drawn.
            if (!index && m_font->fallback.ft && FT_Get_Char_Index(m_font->fallback.ft, c)) {
                face = &m_font->fallback;
                index = FT_Get_Char_Index(face->ft, c);
            }
            // A change of face starts a new run, because cairo draws with one font face at a time.
            // Returning to the earlier face opens another run, which keeps the characters in
            // order.
            if (runs.empty() || runs.back().face != face)
                runs.push_back({ face, {}, {}, {} });
            Run& run = runs.back();
            std::string bytes = utf8_of(c);
            run.utf8 += bytes;
            run.glyphs.push_back({ index, pen, baseline });
            // Ties the bytes of one character to one glyph, so that text can be copied out of the
            // PDF. Over a run, the clusters must add up to its bytes and glyphs exactly, or cairo
            // reports an error.
            run.clusters.push_back({ int(bytes.size()), 1 });
            if (!dx_at) {
                FT_Load_Glyph(face->ft, index, FT_LOAD_DEFAULT);
                advance = double(face->ft->glyph->advance.x) / 64.0;
            }
            pen += advance;
            // Skips the second half of a surrogate pair.
            i += units - 1;
        }
        colour(m_text_color);
        for (Run& run : runs) {
            cairo_set_font_face(m_cr, run.face->cairo);
            cairo_set_font_size(m_cr, files.pixels_per_em);
            cairo_show_text_glyphs(m_cr, run.utf8.data(), int(run.utf8.size()), run.glyphs.data(),
                int(run.glyphs.size()), run.clusters.data(), int(run.clusters.size()), cairo_text_cluster_flags_t(0));
        }
        // Underline and strike-out rules, one pixel thick, as the raster DC
        // draws them.
        int descent = files.cell_height - files.ascent;
        if (m_font->log.lfUnderline) {
            // The rule lies a third of the descent below the baseline, at least one pixel: with a
            // cell of 16 and an ascent of 12 the descent is 4, and 4 / 3 gives 1. It runs from x
            // to the final pen position, tabs included.
            double ry = baseline + std::max(1, descent / 3);
            fill_rect(x, ry, pen, ry + 1, m_text_color);
        }
        if (m_font->log.lfStrikeOut) {
            // With an ascent of 12 the rule lies 4 pixels above the baseline.
            double ry = baseline - files.ascent / 3;
            fill_rect(x, ry, pen, ry + 1, m_text_color);
        }
        return true;
    }

    bool Player::stretch_dib(const uint8_t* r, uint32_t size)
    {
        emf::StretchDib dib;
        if (!emf::read_stretch_dib(r, size, dib))
            return false;
        // The source's edges in 64 bits: the record's numbers are anyone's.
        int64_t height = dib.pixels.height();
        // In a bottom-up bitmap the source rectangle counts from the lower edge, while the decoded
        // rows count from the top. With a height of 100, src_y 10 and src_h 20, the first row is
        // 70.
        int64_t top = dib.bottom_up ? height - dib.src_y - dib.src_h : dib.src_y;
        // Anything but a plain copy from inside a decoded picture is taken from the raster page.
        // The same tests give draw_pixels the non-empty source it relies on.
        if (dib.rop != SRCCOPY || !dib.decoded || dib.src_w <= 0 || dib.src_h <= 0 || dib.src_x < 0 || top < 0
            || int64_t(dib.src_x) + dib.src_w > dib.pixels.width() || top + dib.src_h > height) {
            note(EMR_STRETCHDIBITS, "image drawn from the page's pixels", &dib.bounds);
            raster_pixels(dib.bounds);
            return true;
        }
        // The sums fit in 32 bits, since the tests above hold them to the size of the picture.
        RECT src { dib.src_x, LONG(top), dib.src_x + dib.src_w, LONG(top + dib.src_h) };
        // An empty destination draws nothing; negative sizes are passed on and mirror the picture.
        if (dib.dest_w != 0 && dib.dest_h != 0)
            draw_pixels(dib.pixels, src, dib.x, dib.y, dib.dest_w, dib.dest_h);
        return true;
    }

    void Player::select_clip(const uint8_t* r, uint32_t size)
    {
        uint32_t bytes = u32(r + 8), mode = u32(r + 12);
        // cairo_clip can only narrow the current clip, so the old one is dropped first. A record
        // without usable region data returns below and leaves the page unclipped; that is also how
        // select_clip_rect(nullptr) takes effect.
        cairo_reset_clip(m_cr);
        // The region's data starts with its 32-byte header.
        if (bytes < 32 || mode != RGN_COPY || size < 16 + 32 || bytes > size - 16)
            return;
        const uint8_t* data = r + 16;
        // The count is checked against the bytes present: 48 bytes of region data have room for
        // (48 - 32) / 16 = 1 rectangle.
        uint32_t count = u32(data + 8);
        if (count > (bytes - 32) / 16)
            return;
        cairo_new_path(m_cr);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* q = data + 32 + i * 16;
            int32_t l = i32(q), t = i32(q + 4), rr = i32(q + 8), b = i32(q + 12);
            // The sizes are formed in doubles because the difference of two 32-bit edges may not
            // fit in one.
            if (l < rr && t < b)
                cairo_rectangle(m_cr, l, t, double(rr) - l, double(b) - t);
        }
        // A region without rectangles hides everything that follows until the clip changes again.
        if (count == 0)
            cairo_rectangle(m_cr, 0, 0, 0, 0);
        cairo_clip(m_cr);
    }

    bool Player::play(const std::vector<uint8_t>& bytes)
    {
        // Makes sure of the fields up to byte 88 before the handle count at 56 is read.
        if (bytes.size() < 88 || u32(bytes.data()) != EMR_HEADER)
            return false;
        // At least one slot, the reserved slot 0. The count is a 16-bit field, which limits the
        // table.
        m_objects.resize(std::max<size_t>(u16(bytes.data() + 56), 1));
        std::vector<POINT> pts;
        return emf::walk_records(bytes, [&](uint32_t type, const uint8_t* r, uint32_t size) {
            auto need = [&](uint32_t n) { return size >= n; };
            switch (type) {
            case EMR_HEADER:
                break;
            case EMR_SETMAPMODE:
            case EMR_SETTEXTALIGN:
                // Page metafiles are in MM_TEXT with text at its cell's top left.
                if (!need(12))
                    return false;
                // Coordinates are used as they stand, so another mapping mode or alignment would
                // shift the drawing. The setting is reported and playing goes on.
                if (u32(r + 8) != (type == EMR_SETMAPMODE ? MM_TEXT : TA_LEFT | TA_TOP))
                    note(type, "setting not followed");
                break;
            case EMR_SETBKMODE:
            case EMR_SETBKCOLOR:
                // Backgrounds come as fills of their own.
                break;
            case EMR_SETTEXTCOLOR:
                if (!need(12))
                    return false;
                m_text_color = u32(r + 8);
                break;
            case EMR_SETPOLYFILLMODE:
                if (!need(12))
                    return false;
                m_fill_mode = int(u32(r + 8));
                break;
            case EMR_CREATEPEN:
            case EMR_CREATEBRUSHINDIRECT:
            case EMR_EXTCREATEFONTINDIRECTW: {
                if (!need(type == EMR_EXTCREATEFONTINDIRECTW ? emf::kFontRecordSize : 24))
                    return false;
                uint32_t index = u32(r + 8);
                // An object that has no place in the table is left out, but the records after it
                // are still played.
                if (index == 0 || index >= m_objects.size())
                    break;
                Object o;
                if (type == EMR_CREATEPEN) {
                    o.kind = Object::Kind::Pen;
                    o.pen = { u32(r + 12), std::max(1, i32(r + 16)), u32(r + 24) };
                } else if (type == EMR_CREATEBRUSHINDIRECT) {
                    o.kind = Object::Kind::Brush;
                    // A brush that is not null is filled solid with its recorded colour.
                    o.brush = { u32(r + 12) == BS_NULL ? UINT(BS_NULL) : UINT(BS_SOLID), u32(r + 16) };
                } else {
                    LOGFONTA lf = emf::read_logfont(r);
                    o.kind = Object::Kind::Font;
                    // Records that ask for the same font share one Font through the cache.
                    o.font = font_for(lf);
                }
                m_objects[index] = o;
                break;
            }
            case EMR_SELECTOBJECT: {
                if (!need(12))
                    return false;
                uint32_t index = u32(r + 8);
                if (index & 0x80000000u) {
                    // These stock pens and brushes have no table slot and are set directly as
                    // values.
                    switch (index & 0x7FFFFFFF) {
                    case WHITE_BRUSH:
                        m_brush = { BS_SOLID, RGB(255, 255, 255) };
                        break;
                    case BLACK_BRUSH:
                        m_brush = { BS_SOLID, RGB(0, 0, 0) };
                        break;
                    case NULL_BRUSH:
                        m_brush = { BS_NULL, 0 };
                        break;
                    case WHITE_PEN:
                        m_pen = { PS_SOLID, 1, RGB(255, 255, 255) };
                        break;
                    case BLACK_PEN:
                        m_pen = { PS_SOLID, 1, RGB(0, 0, 0) };
                        break;
                    case NULL_PEN:
                        m_pen = { PS_NULL, 1, 0 };
                        break;
                    default:
                        m_font = nullptr;
                        break;
                    }
                } else if (index < m_objects.size()) {
                    // Selecting copies the pen or brush and shares the font, so a later delete or
                    // replacement of the slot does not affect what is in force. An empty slot
                    // selects nothing.
                    const Object& o = m_objects[index];
                    if (o.kind == Object::Kind::Pen)
                        m_pen = o.pen;
                    else if (o.kind == Object::Kind::Brush)
                        m_brush = o.brush;
                    else if (o.kind == Object::Kind::Font)
                        m_font = o.font;
                }
                break;
            }
            case EMR_DELETEOBJECT:
                if (!need(12))
                    return false;
                if (u32(r + 8) < m_objects.size())
                    m_objects[u32(r + 8)] = Object();
                break;
            case EMR_EXTSELECTCLIPRGN:
                if (!need(16))
                    return false;
                select_clip(r, size);
                break;
            case EMR_MOVETOEX:
            case EMR_LINETO: {
                if (!need(16))
                    return false;
                POINT p { i32(r + 8), i32(r + 12) };
                // The stroke needs the old position, so m_position is moved afterwards, for both
                // record types.
                if (type == EMR_LINETO)
                    stroke({ m_position, p }, false);
                m_position = p;
                break;
            }
            case EMR_RECTANGLE:
                if (!need(24))
                    return false;
                rectangle({ i32(r + 8), i32(r + 12), i32(r + 16), i32(r + 20) });
                break;
            case EMR_POLYLINE:
            case EMR_POLYGON:
            case EMR_POLYLINE16:
            case EMR_POLYGON16: {
                if (!emf::read_points(r, size, type == EMR_POLYLINE16 || type == EMR_POLYGON16, pts))
                    return false;
                // Polylines stay open and are not filled; polygons are closed and take the brush
                // too.
                if (type == EMR_POLYLINE || type == EMR_POLYLINE16)
                    stroke(pts, false);
                else
                    polygon(pts);
                break;
            }
            case EMR_EXTTEXTOUTW:
                if (!text(r, size))
                    return false;
                break;
            case EMR_STRETCHDIBITS:
                if (!stretch_dib(r, size))
                    return false;
                break;
            default:
                // Both conditions are needed before the four bounds fields may be read and trusted
                // to be bounds.
                if (has_bounds(type) && need(24)) {
                    RECT b { i32(r + 8), i32(r + 12), i32(r + 16), i32(r + 20) };
                    note(type, "drawn from the page's pixels", &b);
                    raster_pixels(b);
                } else {
                    note(type, "not played");
                }
                break;
            }
            return true;
        });
    }

} // namespace

// Writes a one-page PDF the size of the raster page. raster supplies the areas that cannot be
// drawn as vectors, and pixels_only, if given, receives a note about each such record. True means
// that playing, cairo and the file all succeeded.
bool write_metafile_pdf(const std::vector<uint8_t>& metafile, const Surface& raster, int dpi_x, int dpi_y,
    const std::string& path, std::vector<std::string>* pixels_only)
{
    if (raster.width() <= 0 || raster.height() <= 0 || dpi_x <= 0 || dpi_y <= 0)
        return false;
    // The file is opened here rather than by cairo, so that a page made in
    // the machine root is private whatever the umask.
    FILE* file = open_output_file(path);
    if (!file)
        return false;
    // cairo calls this whenever it has data, up to and including cairo_surface_finish; closure is
    // the open file. A short write turns into an error status of the surface.
    auto write = [](void* closure, const unsigned char* data, unsigned int length) {
        return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                    : CAIRO_STATUS_WRITE_ERROR;
    };
    // PDF sizes are in points of 1/72 inch: 4960 pixels at 600 dpi make 595.2 points. The scale
    // set on cr makes one user unit one pixel again.
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        write, file, raster.width() * 72.0 / dpi_x, raster.height() * 72.0 / dpi_y);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 72.0 / dpi_x, 72.0 / dpi_y);
    bool ok;
    {
        // The block ends the player, and with it the references to its faces, before the surface
        // is finished. cairo keeps the faces it still needs for embedding.
        Player player(cr, raster, pixels_only);
        ok = player.play(metafile);
        cairo_show_page(cr);
        // The status has to be read before cr is destroyed. It also holds any drawing error from
        // earlier, since cairo keeps the first one.
        ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS && ok;
        cairo_destroy(cr);
    }
    // Finishing writes the rest of the document through the callback, so it must come before the
    // status check and before the file is closed.
    cairo_surface_finish(surface);
    ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && ok;
    cairo_surface_destroy(surface);
    // The file is closed whatever ok says, and a failure to write out its last data counts as a
    // failure of the page.
    return std::fclose(file) == 0 && ok;
}

} // namespace vl
