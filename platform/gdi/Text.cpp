// Text calls: fonts as objects, TextOutA, ExtTextOutA, DrawTextA and the
// measuring calls. Text comes in CP932 and is converted to UTF-16 for the
// glyphs; the draw hook reports what was drawn where.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "Dc.h"
#include "Fonts.h"
#include "vl/core.h"

namespace vl::gdi {

namespace {

    TextDrawHook& hook()
    {
        // Created at first use and not destroyed, so the hook stays usable while other static
        // objects are torn down at exit.
        static auto* h = new TextDrawHook;
        return *h;
    }

    struct TextContext {
        Dc* dc;
        RealFont* font;
    };

    // The height scales with the mapping but keeps its sign, which says
    // whether it is a character or a cell height (a y axis pointing up must
    // not turn one into the other).
    int realised_height(const Dc& dc)
    {
        const Font* f = dc.state.font.get();
        LONG height = f ? f->log.lfHeight : default_font()->log.lfHeight;
        int h = std::abs(scale_y(dc, height));
        // A font scaled down to nothing keeps one pixel, because a height of 0 would ask for the
        // default size instead.
        if (height != 0 && h == 0)
            h = 1;
        // With a y scale of -2, a height of -12 scales to 24 and returns as -24, still a character
        // height.
        return height < 0 ? -h : h;
    }

    // Asks for the font at its device height, so its metrics and glyphs are in device pixels. The
    // measuring calls convert back; drawing uses them as they are.
    RealFont& font_of(const Dc& dc)
    {
        const Font* f = dc.state.font.get();
        return realise_font(f ? f->log : default_font()->log, realised_height(dc));
    }

    // Device lengths back to logical ones (for the measuring calls).
    int logical_x(const Dc& dc, int v)
    {
        const DcState& s = dc.state;
        if (s.map_mode == MM_TEXT || s.viewport_ext.cx == 0)
            return v;
        // Truncates where mul_div rounds: 7 pixels at a scale of 2 are 3 units. The absolute value
        // keeps lengths positive on a mirrored axis.
        return int(std::abs(int64_t(v) * s.window_ext.cx / s.viewport_ext.cx));
    }
    int logical_y(const Dc& dc, int v)
    {
        const DcState& s = dc.state;
        if (s.map_mode == MM_TEXT || s.viewport_ext.cy == 0)
            return v;
        return int(std::abs(int64_t(v) * s.window_ext.cy / s.viewport_ext.cy));
    }

    // The event carries the position in device units, without the surface origin, and its own copy
    // of the text bytes.
    void report(HDC dc, POINT device, std::string_view text)
    {
        if (hook())
            hook()(TextDrawEvent { dc, device, std::string(text) });
    }

    // Draws UTF-16 text with its cell's top-left corner at device (x, y) and
    // returns the width drawn. advances: optional per-character widths.
    int draw_run(const Target& t, const Dc& dc, RealFont& font, int x, int y, std::u16string_view text,
        const std::vector<int>* advances, int tab_width, bool opaque)
    {
        const Palette* pal = dc.state.palette.get();
        uint32_t fg = t.store(resolve_color(dc.state.text_color, pal));
        const TEXTMETRICA& tm = font.metrics;
        int width = 0;
        // The width is needed before the first glyph, since the background has to be painted under
        // the whole run.
        if (advances) {
            for (int a : *advances)
                width += a;
        } else {
            width = text_width(font, text, tab_width);
        }
        if (opaque) {
            BrushPaint bg;
            Brush solid;
            solid.color = dc.state.bk_color;
            bg = brush_paint(dc, t, &solid);
            fill_surface_rect(t, bg,
                { x + t.origin.x, y + t.origin.y, x + width + t.origin.x, y + tm.tmHeight + t.origin.y }, R2_COPYPEN);
        }
        int pen = x;
        int baseline = y + tm.tmAscent;
        std::vector<int> drawn_advances;
        for (size_t i = 0; i < text.size(); ++i) {
            char16_t c = text[i];
            int advance;
            if (c == u'\t' && tab_width > 0) {
                // Tab stops are counted from the start of the run, not from the DC. With stops
                // every 40 pixels, a pen at 50 advances by (1 + 1) * 40 - 50 = 30, and a pen
                // exactly on a stop goes on to the next.
                int rel = pen - x;
                advance = (rel / tab_width + 1) * tab_width - rel;
            } else {
                const Glyph& g = font.glyph(c);
                advance = g.advance;
                // The glyph's left bearing and its height above the baseline place its bitmap, and
                // the origin turns that into surface pixels.
                int gx = pen + g.left + t.origin.x, gy = baseline - g.top + t.origin.y;
                // The glyph's rows and columns inside the clip.
                const int row_begin = std::max(0, int(t.clip.top) - gy);
                const int row_end = std::min(g.rows, int(t.clip.bottom) - gy);
                // With the clip starting at 10 and the glyph at 7, the first column drawn is 3. A
                // glyph wholly outside gets an end at or before its start, so the loops do not run
                // and the pixel writes need no test.
                const int col_begin = std::max(0, int(t.clip.left) - gx);
                const int col_end = std::min(g.width, int(t.clip.right) - gx);
                for (int row = row_begin; row < row_end; ++row) {
                    uint32_t* line = t.surface->row(gy + row);
                    const uint8_t* cov = g.coverage.data() + size_t(row) * size_t(g.width);
                    for (int col = col_begin; col < col_end; ++col) {
                        int sx = gx + col;
                        uint8_t a = cov[col];
                        if (!a)
                            continue;
                        if (a == 255) {
                            line[sx] = fg;
                            continue;
                        }
                        uint32_t d = line[sx], v = 0;
                        // Mixes each channel by coverage, and the 127 rounds to nearest. White
                        // over black at coverage 128 gives (255 * 128 + 127) / 255 = 128.
                        for (int shift = 0; shift <= 16; shift += 8) {
                            uint32_t fc = (fg >> shift) & 0xFF, dc_ = (d >> shift) & 0xFF;
                            v |= ((fc * a + dc_ * (255 - a) + 127) / 255) << shift;
                        }
                        line[sx] = t.store(v);
                    }
                }
            }
            // A width from the caller replaces the glyph's own step; the shape drawn is the same.
            if (advances && i < advances->size())
                advance = (*advances)[i];
            if (dc.recorder)
                drawn_advances.push_back(advance);
            pen += advance;
        }
        // The recorder gets the run after it is drawn, with one advance for each UTF-16 unit and
        // positions in surface pixels. The background is the same rectangle that was filled above.
        if (dc.recorder) {
            DrawnText run;
            run.font = dc.state.font ? dc.state.font->log : default_font()->log;
            run.device_height = realised_height(dc);
            run.cell = { x + t.origin.x, y + t.origin.y };
            run.text = std::u16string(text);
            run.advances = std::move(drawn_advances);
            run.has_background = opaque;
            run.background = { run.cell.x, run.cell.y, run.cell.x + width, run.cell.y + tm.tmHeight };
            dc.recorder->text(drawn_style(dc, t), run);
        }
        // Underline and strike-out lines, one pixel thick.
        auto rule = [&](int ry) { t.span(ry + t.origin.y, x + t.origin.x, pen + t.origin.x, fg, R2_COPYPEN); };
        // With a descent of 9 the underline lies 3 pixels below the baseline; a small descent
        // still leaves it one pixel below.
        if (font.underline)
            rule(baseline + std::max(1, tm.tmDescent / 3));
        if (font.strike_out)
            rule(baseline - tm.tmAscent / 3);
        return width;
    }

    // One CP932 character (one byte, or a lead byte and its trail) as UTF-16.
    // Each character converts the same way wherever it stands, so the answers
    // are kept: every paint draws the same captions again, and a conversion
    // through iconv costs far more than the drawing of the glyph.
    const std::u16string& character_to_utf16(std::string_view character)
    {
        // Each thread has its own tables, so a lookup needs no lock of its own. The returned
        // references stay valid, because growing an unordered_map does not move its elements.
        thread_local std::u16string singles[256];
        // A separate flag marks what has been converted, so an empty result is remembered as well.
        thread_local bool single_known[256] = {};
        thread_local std::unordered_map<uint16_t, std::u16string> pairs;
        const auto first = static_cast<unsigned char>(character[0]);
        if (character.size() == 1) {
            if (!single_known[first]) {
                singles[first] = cp932_to_utf16(character);
                single_known[first] = true;
            }
            return singles[first];
        }
        // Lead and trail byte form the key: 0x81 followed by 0x41 is stored under 0x8141.
        const auto key = uint16_t((first << 8) | static_cast<unsigned char>(character[1]));
        auto it = pairs.find(key);
        if (it == pairs.end())
            it = pairs.emplace(key, cp932_to_utf16(character)).first;
        return it->second;
    }

    // CP932 text to UTF-16, with the byte offset where each character starts.
    std::u16string to_utf16(std::string_view text, std::vector<size_t>* starts = nullptr)
    {
        std::u16string out;
        out.reserve(text.size());
        for (size_t i = 0; i < text.size();) {
            // A lead byte at the very end has no trail and is converted as a single byte.
            size_t n = is_lead_byte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
            const std::u16string& one = character_to_utf16(text.substr(i, n));
            // A character may give more than one UTF-16 unit, and each of them gets the same byte
            // offset. That keeps starts the same length as the result.
            for (char16_t c : one) {
                out.push_back(c);
                if (starts)
                    starts->push_back(i);
            }
            i += n;
        }
        return out;
    }

} // namespace

} // namespace vl::gdi

namespace vl {

// An empty hook turns the reports off, since report tests it before calling.
void set_text_draw_hook(TextDrawHook h)
{
    VL_GDI_LOCK;
    gdi::hook() = std::move(h);
}

} // namespace vl

using namespace vl::gdi;
using vl::is_lead_byte;

VL_API HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font)
{
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto f = std::make_shared<Font>();
    f->log = *font;
    // The face name is kept up to its terminator only.
    size_t n = strnlen(font->lfFaceName, LF_FACESIZE - 1);
    // The bytes after the terminator are cleared, so whatever the caller left there is not kept.
    // The length limit of LF_FACESIZE - 1 leaves room for the final zero.
    std::memset(f->log.lfFaceName, 0, LF_FACESIZE);
    std::memcpy(f->log.lfFaceName, font->lfFaceName, n);
    return make_handle<HFONT>(f);
}

VL_API HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
    DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision, DWORD quality,
    DWORD pitch_and_family, LPCSTR face_name)
{
    // The zeroed struct also ends the face name: strncpy writes no terminator when it fills its
    // limit, and the last byte is not touched.
    LOGFONTA lf = {};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = BYTE(italic);
    lf.lfUnderline = BYTE(underline);
    lf.lfStrikeOut = BYTE(strike_out);
    lf.lfCharSet = BYTE(char_set);
    lf.lfOutPrecision = BYTE(out_precision);
    lf.lfClipPrecision = BYTE(clip_precision);
    lf.lfQuality = BYTE(quality);
    lf.lfPitchAndFamily = BYTE(pitch_and_family);
    if (face_name)
        std::strncpy(lf.lfFaceName, face_name, LF_FACESIZE - 1);
    return CreateFontIndirectA(&lf);
}

VL_API int WINAPI GetTextFaceA(HDC dc, int size, LPSTR name)
{
    DC_OR(0);
    RealFont& f = font_of(*d);
    int len = int(f.face_name.size());
    // A null buffer asks for the size needed, which includes the terminator; the count returned
    // after a copy does not.
    if (!name)
        return len + 1;
    if (size <= 0)
        return 0;
    // Room for the terminator comes first: "Arial" in a buffer of 4 becomes "Ari" and returns 3.
    int n = std::min(len, size - 1);
    std::memcpy(name, f.face_name.data(), size_t(n));
    name[n] = '\0';
    return n;
}

VL_API BOOL WINAPI GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics)
{
    DC_OR(FALSE);
    if (!metrics)
        return FALSE;
    // Works on a copy, because the original belongs to the realised font and has to stay in device
    // pixels.
    TEXTMETRICA tm = font_of(*d).metrics;
    tm.tmHeight = logical_y(*d, tm.tmHeight);
    tm.tmAscent = logical_y(*d, tm.tmAscent);
    tm.tmDescent = logical_y(*d, tm.tmDescent);
    tm.tmInternalLeading = logical_y(*d, tm.tmInternalLeading);
    tm.tmAveCharWidth = logical_x(*d, tm.tmAveCharWidth);
    tm.tmMaxCharWidth = logical_x(*d, tm.tmMaxCharWidth);
    *metrics = tm;
    return TRUE;
}

// Empty text is valid, even with a null pointer: its width is 0 and its height that of the font.
VL_API BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size)
{
    DC_OR(FALSE);
    if (!size || length < 0 || (!text && length > 0))
        return FALSE;
    RealFont& f = font_of(*d);
    std::u16string u = to_utf16(std::string_view(text ? text : "", size_t(length)));
    size->cx = logical_x(*d, text_width(f, u));
    size->cy = logical_y(*d, f.metrics.tmHeight);
    return TRUE;
}

namespace {

// Serves TextOutA and ExtTextOutA. Text is measured and aligned in device pixels, then the current
// position moves, the rectangle is filled, and the glyphs are drawn over it. The hook is called
// last, with the original CP932 bytes.
BOOL text_out(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, int length, const INT* dx)
{
    DC_OR(FALSE);
    if (length < 0 || (!text && length > 0))
        return FALSE;
    Target t = target_of(*d);
    std::string_view bytes(text ? text : "", size_t(length));
    RealFont& f = font_of(*d);
    std::vector<size_t> starts;
    std::u16string u = to_utf16(bytes, &starts);
    std::vector<int> advances;
    if (dx) {
        // One width per byte: a double-byte character takes both of its own.
        for (size_t i = 0; i < u.size(); ++i) {
            // Adds up the widths of the bytes from this unit's start to the next one's. With dx of
            // 8, 8, 8 for a double-byte character and a letter, starts is 0, 2 and the advances
            // are 16 and 8. When one character gives two units, the first gets 0 and the second
            // the full width.
            size_t b = starts[i];
            size_t end = i + 1 < u.size() ? starts[i + 1] : bytes.size();
            int a = 0;
            for (size_t k = b; k < end; ++k)
                a += dx[k];
            advances.push_back(scale_x(*d, a));
        }
    }
    const DcState& s = d->state;
    // With TA_UPDATECP the text starts at the current position and x and y are ignored.
    POINT logical = (s.text_align & TA_UPDATECP) ? s.position : POINT { x, y };
    POINT p = to_device(*d, logical);
    int width = 0;
    if (dx)
        for (int a : advances)
            width += a;
    else
        width = text_width(f, u);
    // The alignment flags share bits: TA_CENTER includes the bit of TA_RIGHT, so the field is
    // masked and compared as a whole. The vertical flags work the same way, with TA_BASELINE
    // including TA_BOTTOM.
    UINT h = s.text_align & TA_CENTER;
    if (h == TA_CENTER)
        p.x -= width / 2;
    else if (h == TA_RIGHT)
        p.x -= width;
    UINT v = s.text_align & TA_BASELINE;
    if (v == TA_BASELINE)
        p.y -= f.metrics.tmAscent;
    else if (v == TA_BOTTOM)
        p.y -= f.metrics.tmHeight;
    // Done before the test for a surface, so the position also advances on a DC that has nothing
    // to draw on. Centred text leaves it where it was.
    if (s.text_align & TA_UPDATECP) {
        // The current position moves past the text (left-aligned text).
        if (h == TA_LEFT)
            d->state.position.x += logical_x(*d, width);
        else if (h == TA_RIGHT)
            d->state.position.x -= logical_x(*d, width);
    }
    if (!t.valid())
        return TRUE;
    // Two targets are needed: the rectangle is filled under the DC's own clip, and only the glyphs
    // may be limited further by ETO_CLIPPED.
    Target clipped = t;
    if (rect) {
        RECT r = to_device_rect(*d, *rect);
        RECT sr = { r.left + t.origin.x, r.top + t.origin.y, r.right + t.origin.x, r.bottom + t.origin.y };
        if (options & ETO_OPAQUE) {
            Brush solid;
            solid.color = s.bk_color;
            fill_surface_rect(t, brush_paint(*d, t, &solid), sr, R2_COPYPEN);
            record_fill(*d, t, solid, r);
        }
        if (options & ETO_CLIPPED)
            clipped.clip = { std::max(t.clip.left, sr.left), std::max(t.clip.top, sr.top),
                std::min(t.clip.right, sr.right), std::min(t.clip.bottom, sr.bottom) };
    }
    // Empty text is tested after the fill, so ExtTextOutA with ETO_OPAQUE and no text still paints
    // the rectangle.
    if (u.empty())
        return TRUE;
    // Once the opaque rectangle is painted, the run gets no background of its own; otherwise it
    // would also colour any part of the cell outside that rectangle.
    bool opaque = s.bk_mode == OPAQUE && !(rect && (options & ETO_OPAQUE));
    draw_run(clipped, *d, f, p.x, p.y, u, dx ? &advances : nullptr, 0, opaque);
    report(dc, p, bytes);
    return TRUE;
}

// One line of DrawTextA: its bytes after prefix processing and the byte
// positions of the characters to underline.
struct Line {
    std::string text;
    // Offsets into text, after the prefixes are removed, not into the caller's string.
    std::vector<size_t> underline;
};

// "&File && Edit" becomes "File & Edit" with an underline at offset 0. A single "&" at the end is
// dropped and marks nothing.
Line strip_prefixes(std::string_view raw, UINT format)
{
    Line line;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '&' && !(format & DT_NOPREFIX)) {
            if (i + 1 < raw.size() && raw[i + 1] == '&') {
                line.text += '&';
                ++i;
                continue;
            }
            if (i + 1 < raw.size() && !(format & DT_HIDEPREFIX))
                line.underline.push_back(line.text.size());
            continue;
        }
        line.text += c;
        // A trail byte can have the value of a lead byte, so both bytes are copied together; taken
        // alone it could pair with the next character.
        if (is_lead_byte(static_cast<unsigned char>(c)) && i + 1 < raw.size())
            line.text += raw[++i];
    }
    return line;
}

int line_width(RealFont& f, std::string_view text, int tab) { return text_width(f, to_utf16(text), tab); }

// Double-byte punctuation that closes a phrase or a bracket, and the long
// vowel mark: Japanese text never starts a line with one of them.
bool closes(std::string_view token)
{
    if (token.size() != 2 || static_cast<unsigned char>(token[0]) != 0x81)
        return false;
    switch (static_cast<unsigned char>(token[1])) {
    case 0x41: // 、
    case 0x42: // 。
    case 0x43: // ，
    case 0x44: // ．
    case 0x46: // ：
    case 0x47: // ；
    case 0x48: // ？
    case 0x49: // ！
    case 0x5B: // ー
    case 0x6A: // ）
    case 0x6C: // 〕
    case 0x6E: // ］
    case 0x70: // ｝
    case 0x72: // 〉
    case 0x74: // 》
    case 0x76: // 」
    case 0x78: // 』
    case 0x7A: // 】
        return true;
    default:
        return false;
    }
}

// Breaks the text into lines: at line ends, and (with DT_WORDBREAK) where a
// word or a double-byte character would pass the width.
std::vector<std::string> break_lines(RealFont& f, std::string_view text, UINT format, int width, int tab)
{
    std::vector<std::string> out;
    // The text stays one line here, with any line ends still in it.
    if (format & DT_SINGLELINE) {
        out.emplace_back(text);
        return out;
    }
    std::vector<std::string> paragraphs;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            paragraphs.push_back(current);
            current.clear();
            // "\r\n" is one break, while "\n\n" is two with an empty line between them.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        current += c;
        if (is_lead_byte(static_cast<unsigned char>(c)) && i + 1 < text.size())
            current += text[++i];
    }
    // The last paragraph is added even when empty, so empty text still counts as one line and gets
    // a line's height.
    paragraphs.push_back(current);
    for (const std::string& para : paragraphs) {
        if (!(format & DT_WORDBREAK)) {
            out.push_back(para);
            continue;
        }
        // Tokens: a run of spaces, a single-byte word, or one double-byte character.
        std::vector<std::string> tokens;
        for (size_t i = 0; i < para.size();) {
            unsigned char c = static_cast<unsigned char>(para[i]);
            size_t j = i;
            if (is_lead_byte(c) && i + 1 < para.size())
                j = i + 2;
            else if (c == ' ')
                while (j < para.size() && para[j] == ' ')
                    ++j;
            else
                while (j < para.size() && para[j] != ' ' && !is_lead_byte(static_cast<unsigned char>(para[j])))
                    ++j;
            std::string token = para.substr(i, j - i);
            i = j;
            // A line never starts with closing punctuation: it stays with
            // what it closes.
            if (closes(token) && !tokens.empty() && tokens.back()[0] != ' ')
                tokens.back() += token;
            else
                tokens.push_back(std::move(token));
        }
        std::string line;
        for (const std::string& tok : tokens) {
            std::string candidate = line + tok;
            // Spaces at the end do not count towards the width, so a word that just fits is not
            // pushed down by the space after it.
            std::string visible = candidate;
            while (!visible.empty() && visible.back() == ' ')
                visible.pop_back();
            // A word wider than the whole width stays on a line of its own, since a break needs
            // something on the line already. With letters and spaces of 10 pixels and a width of
            // 50, "aaa bbb" measures 70 and breaks into "aaa" and "bbb"; the space between is
            // dropped.
            if (!line.empty() && tok[0] != ' ' && line_width(f, visible, tab) > width) {
                while (!line.empty() && line.back() == ' ')
                    line.pop_back();
                out.push_back(line);
                line = tok;
            } else {
                line = candidate;
            }
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

} // namespace

VL_API BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int length)
{
    return text_out(dc, x, y, 0, nullptr, text, length, nullptr);
}

VL_API BOOL WINAPI ExtTextOutA(
    HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length, const INT* dx)
{
    // A length above INT_MAX turns negative in the cast, and text_out refuses it.
    return text_out(dc, x, y, options, rect, text, int(length), dx);
}

// Prefixes are removed, the text is broken into lines and shortened if asked, and only then is it
// measured or drawn. Layout runs in device pixels; the returned height, and the rectangle under
// DT_CALCRECT, are turned back into logical units.
VL_API int WINAPI DrawTextA(HDC dc, LPCSTR text, int length, LPRECT rect, UINT format)
{
    DC_OR(0);
    if (!rect || (!text && length != 0))
        return 0;
    // A negative length means that the text ends at its terminator.
    std::string_view raw = length < 0 ? std::string_view(text) : std::string_view(text ? text : "", size_t(length));
    RealFont& f = font_of(*d);
    RECT r = to_device_rect(*d, *rect);
    // Tab stops lie eight average characters apart. Zero turns tab handling off in the measuring
    // and the drawing alike.
    int tab = (format & DT_EXPANDTABS) ? 8 * f.metrics.tmAveCharWidth : 0;
    int line_height = f.metrics.tmHeight + ((format & DT_EXTERNALLEADING) ? f.metrics.tmExternalLeading : 0);
    // Prefixes come out before breaking so that "&" takes no width.
    Line stripped = (format & DT_PREFIXONLY) ? Line {} : strip_prefixes(raw, format);
    std::vector<std::string> lines = break_lines(f, stripped.text, format, r.right - r.left, tab);
    if (format & DT_END_ELLIPSIS) {
        // A line wider than the rectangle loses characters from its end,
        // whole double-byte characters at a time, until it fits with "...".
        for (std::string& l : lines) {
            if (line_width(f, l, tab) <= r.right - r.left)
                continue;
            while (!l.empty() && line_width(f, l + "...", tab) > r.right - r.left) {
                // The start of the last character is found by walking from the front, because a
                // byte at the end does not show whether it is a trail. If nothing fits, the line
                // ends up as "..." alone, even when that is too wide.
                size_t last = 0;
                for (size_t i = 0; i < l.size(); i += is_lead_byte(static_cast<unsigned char>(l[i])) ? 2 : 1)
                    last = i;
                l.erase(last);
            }
            l += "...";
        }
    }
    int widest = 0;
    for (const std::string& l : lines)
        widest = std::max(widest, line_width(f, l, tab));
    int total = line_height * int(lines.size());
    // Only measures: the right and bottom edges move to fit the text, the left and top stay, and
    // nothing is drawn or reported.
    if (format & DT_CALCRECT) {
        if (lines.size() == 1 && stripped.text.empty())
            widest = 0;
        POINT br = to_logical(*d, { r.left + widest, r.top + total });
        rect->right = br.x;
        rect->bottom = br.y;
        return logical_y(*d, total);
    }
    Target t = target_of(*d);
    int top = r.top;
    // Vertical alignment applies to single-line text only. In a rectangle 40 high, a line of 20
    // starts at 10 when centred.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            top = r.top + (r.bottom - r.top - line_height) / 2;
        else if (format & DT_BOTTOM)
            top = r.bottom - line_height;
    }
    // The layout is complete by now, so a DC without a surface still gets the height.
    if (!t.valid())
        return logical_y(*d, total);
    Target clipped = t;
    if (!(format & DT_NOCLIP)) {
        RECT sr = { r.left + t.origin.x, r.top + t.origin.y, r.right + t.origin.x, r.bottom + t.origin.y };
        clipped.clip = { std::max(t.clip.left, sr.left), std::max(t.clip.top, sr.top), std::min(t.clip.right, sr.right),
            std::min(t.clip.bottom, sr.bottom) };
    }
    const Palette* pal = d->state.palette.get();
    // The prefix underlines are drawn in this function, since draw_run knows only those of the
    // font, and so they need the text colour here too.
    uint32_t fg = t.store(resolve_color(d->state.text_color, pal));
    size_t consumed = 0; // bytes of stripped text before this line
    int y = top;
    for (const std::string& l : lines) {
        int w = line_width(f, l, tab);
        int x = r.left;
        if (format & DT_CENTER)
            x = r.left + (r.right - r.left - w) / 2;
        else if (format & DT_RIGHT)
            x = r.right - w;
        draw_run(clipped, *d, f, x, y, to_utf16(l), nullptr, tab, d->state.bk_mode == OPAQUE);
        // Prefix underlines of the characters on this line.
        size_t at = stripped.text.find(l, consumed);
        if (at != std::string::npos) {
            for (size_t u : stripped.underline) {
                if (u < at || u >= at + l.size())
                    continue;
                size_t off = u - at;
                size_t n = is_lead_byte(static_cast<unsigned char>(l[off])) && off + 1 < l.size() ? 2 : 1;
                // The text before the character is measured from the start of the line, so tabs in
                // it count just as they do in draw_run.
                int ux = x + line_width(f, std::string_view(l).substr(0, off), tab);
                int uw = line_width(f, std::string_view(l).substr(off, n), tab);
                int uy = y + f.metrics.tmAscent + 1;
                clipped.span(uy + t.origin.y, ux + t.origin.x, ux + uw + t.origin.x, fg, R2_COPYPEN);
            }
            consumed = at + l.size();
        }
        // The hook gets the line as drawn, without prefixes and with any ellipsis, at its device
        // position.
        report(dc, { x, y }, l);
        y += line_height;
    }
    // For centred or bottom text the height counts from the top of the rectangle to the end of the
    // line: starting at 10 with a height of 20, the result is 30.
    if ((format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)))
        return logical_y(*d, top - r.top + line_height);
    return logical_y(*d, total);
}
