// Font realisation: a LOGFONTA becomes a fontconfig pattern (a Japanese face
// for the Shift-JIS charset or a face named in Japanese, a sans face
// otherwise), FreeType renders its glyphs, and a Japanese face fills in for
// glyphs the chosen face lacks.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "Fonts.h"
#include "vl/core.h"

namespace vl::gdi {

namespace {

    FT_Library library()
    {
        static FT_Library lib = [] {
            FT_Library l = nullptr;
            if (FT_Init_FreeType(&l) != 0)
                l = nullptr;
            return l;
        }();
        return lib;
    }

    // One fontconfig configuration for the process, loaded on first use.
    FcConfig* font_config()
    {
        static FcConfig* config = FcInitLoadConfigAndFonts();
        return config;
    }

    struct FaceFile {
        std::string path;
        int index = 0;
        bool bold = false; // the file is a bold face
        bool operator<(const FaceFile& o) const { return std::tie(path, index) < std::tie(o.path, o.index); }
    };

    // Asks fontconfig for a family (with a language for Japanese faces).
    FaceFile match(const std::string& family, bool japanese, int weight, bool italic, bool mono)
    {
        static std::map<std::string, FaceFile> cache;
        std::string key = family + (japanese ? "|ja" : "") + "|" + std::to_string(weight) + (italic ? "|i" : "")
            + (mono ? "|m" : "");
        auto it = cache.find(key);
        if (it != cache.end())
            return it->second;
        FaceFile out;
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        if (japanese)
            FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
        if (mono)
            FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
        FcPatternAddInteger(pattern, FC_WEIGHT, weight >= FW_SEMIBOLD ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcConfigSubstitute(font_config(), pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* found = FcFontMatch(font_config(), pattern, &result);
        if (found) {
            FcChar8* file = nullptr;
            int index = 0, w = 0;
            if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch)
                out.path = reinterpret_cast<const char*>(file);
            if (FcPatternGetInteger(found, FC_INDEX, 0, &index) == FcResultMatch)
                out.index = index;
            if (FcPatternGetInteger(found, FC_WEIGHT, 0, &w) == FcResultMatch)
                out.bold = w >= FC_WEIGHT_DEMIBOLD;
            FcPatternDestroy(found);
        }
        FcPatternDestroy(pattern);
        cache.emplace(key, out);
        return out;
    }

    bool contains(const std::string& haystack, const char* needle)
    {
        return haystack.find(needle) != std::string::npos;
    }

    std::string lower(std::string s)
    {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return s;
    }

    struct FaceChoice {
        std::string family;
        bool japanese = false;
        bool mono = false;
    };

    FaceChoice choose_face(const LOGFONTA& lf)
    {
        std::string name(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
        std::string utf8 = lower(cp932_to_utf8(name));
        bool named_in_japanese = false;
        for (unsigned char c : name)
            named_in_japanese |= c >= 0x80;
        bool fixed = (lf.lfPitchAndFamily & 3) == FIXED_PITCH || (lf.lfPitchAndFamily & 0xF0) == FF_MODERN
            || contains(utf8, "courier") || contains(utf8, "terminal") || contains(utf8, "fixedsys");
        bool japanese = lf.lfCharSet == SHIFTJIS_CHARSET || named_in_japanese || contains(utf8, "gothic")
            || contains(utf8, "mincho");
        FaceChoice c;
        c.japanese = japanese;
        if (japanese) {
            bool mincho = contains(utf8, "明朝") || contains(utf8, "mincho");
            // "P" faces and the UI face are proportional; the others fixed.
            bool proportional
                = contains(utf8, "Ｐ") || contains(utf8, "ｐ") || contains(utf8, " p") || contains(utf8, "ui ");
            c.family = std::string(proportional ? "IPAP" : "IPA") + (mincho ? "Mincho" : "Gothic");
        } else {
            c.family = fixed ? "DejaVu Sans Mono" : "DejaVu Sans";
            c.mono = fixed;
        }
        return c;
    }

    class FreeTypeFont final : public RealFont {
    public:
        FreeTypeFont(const LOGFONTA& lf, int device_height)
        {
            FaceChoice choice = choose_face(lf);
            bool bold = lf.lfWeight >= FW_SEMIBOLD;
            FaceFile primary = match(choice.family, choice.japanese, lf.lfWeight, lf.lfItalic, choice.mono);
            FaceFile fallback = match("IPAPGothic", true, FW_NORMAL, false, false);
            m_face = open(primary);
            if (fallback.path != primary.path)
                m_fallback = open(fallback);
            m_embolden = bold && !primary.bold;
            antialiased = lf.lfQuality == ANTIALIASED_QUALITY;
            underline = lf.lfUnderline != 0;
            strike_out = lf.lfStrikeOut != 0;
            face_name = std::string(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));

            // Ascent and descent from the faces' Windows metrics.
            double up = 0.8, down = 0.2;
            if (m_face) {
                auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
                double em = m_face->units_per_EM ? m_face->units_per_EM : 1000;
                if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
                    up = os2->usWinAscent / em;
                    down = os2->usWinDescent / em;
                } else {
                    up = m_face->ascender / em;
                    down = -m_face->descender / em;
                }
            }
            // Negative heights are the character (em) height, positive ones the
            // cell height, 0 the default cell. Any 32-bit height may come from
            // a page's records, so the size is worked out in doubles.
            const double cell = up + down > 0 ? up + down : 1.0;
            const double wanted = device_height < 0 ? -double(device_height)
                                                    : (device_height ? device_height : 16) / cell;
            const int ppem = int(std::clamp(std::round(wanted), 1.0, 2048.0));
            int ascent = int(std::lround(up * ppem));
            int descent = int(std::lround(down * ppem));
            if (device_height > 0)
                descent = std::max(0, device_height - ascent);
            for (FT_Face f : { m_face, m_fallback })
                if (f)
                    FT_Set_Pixel_Sizes(f, 0, FT_UInt(ppem));
            files.path = m_face ? primary.path : std::string();
            files.index = primary.index;
            files.fallback_path = m_fallback ? fallback.path : std::string();
            files.fallback_index = fallback.index;
            files.pixels_per_em = ppem;
            files.ascent = ascent;
            files.cell_height = ascent + descent;
            files.embolden = m_embolden;
            TEXTMETRICA& tm = metrics;
            tm.tmAscent = ascent;
            tm.tmDescent = descent;
            tm.tmHeight = ascent + descent;
            tm.tmInternalLeading = std::max(0, tm.tmHeight - ppem);
            tm.tmExternalLeading = 0;
            tm.tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
            tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
            tm.tmFirstChar = 0x20;
            tm.tmLastChar = 0xFC;
            tm.tmDefaultChar = 0x1F;
            tm.tmBreakChar = 0x20;
            tm.tmItalic = lf.lfItalic;
            tm.tmUnderlined = lf.lfUnderline;
            tm.tmStruckOut = lf.lfStrikeOut;
            tm.tmCharSet = choice.japanese ? SHIFTJIS_CHARSET : ANSI_CHARSET;
            tm.tmPitchAndFamily = BYTE((choice.mono ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE
                | (choice.mono ? FF_MODERN : FF_SWISS));
            // The average width is that of the lower-case letters, as the
            // proportional faces of Windows report it; the widest glyph of the
            // printable ASCII range gives the maximum.
            int sum = 0, widest = 0;
            for (char32_t c = 'a'; c <= 'z'; ++c)
                sum += advance(c);
            for (char32_t c = 0x20; c < 0x7F; ++c)
                widest = std::max(widest, advance(c));
            tm.tmAveCharWidth = std::max(1, (sum + 13) / 26);
            tm.tmMaxCharWidth = std::max(widest, advance(U'あ'));
        }

        ~FreeTypeFont() override
        {
            if (m_face)
                FT_Done_Face(m_face);
            if (m_fallback)
                FT_Done_Face(m_fallback);
        }

        const Glyph& glyph(char32_t code) override
        {
            auto it = m_glyphs.find(code);
            if (it != m_glyphs.end())
                return it->second;
            Glyph g = render(code);
            return m_glyphs.emplace(code, std::move(g)).first->second;
        }

    private:
        static FT_Face open(const FaceFile& f)
        {
            FT_Face face = nullptr;
            if (f.path.empty() || !library() || FT_New_Face(library(), f.path.c_str(), f.index, &face) != 0)
                return nullptr;
            return face;
        }

        // The face that draws code and the glyph's index in it: the primary
        // face, else the fallback when only it has the character.
        std::pair<FT_Face, FT_UInt> face_for(char32_t code) const
        {
            FT_Face face = m_face;
            FT_UInt index = face ? FT_Get_Char_Index(face, code) : 0;
            if (index == 0 && m_fallback) {
                FT_UInt alt = FT_Get_Char_Index(m_fallback, code);
                if (alt)
                    return { m_fallback, alt };
            }
            return { face, index };
        }

        // Loads a glyph's outline into its face's slot, emboldened where the
        // font asks for it (which widens the advance too).
        bool load(FT_Face face, FT_UInt index) const
        {
            FT_Int32 flags = antialiased ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO;
            if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | flags) != 0)
                return false;
            if (m_embolden)
                FT_GlyphSlot_Embolden(face->glyph);
            return true;
        }

        // A character's advance from its outline alone: measuring the font
        // needs no bitmaps, which at the largest sizes cost megabytes each.
        int advance(char32_t code)
        {
            auto it = m_glyphs.find(code);
            if (it != m_glyphs.end())
                return it->second.advance;
            auto [face, index] = face_for(code);
            if (!face)
                return no_face_advance();
            if (!load(face, index))
                return 0;
            return int((face->glyph->advance.x + 32) >> 6);
        }

        // No face at all: a box the size of a digit.
        int no_face_advance() const
        {
            return std::max(1, metrics.tmHeight / 2);
        }

        Glyph render(char32_t code)
        {
            Glyph g;
            auto [face, index] = face_for(code);
            if (!face) {
                g.advance = no_face_advance();
                return g;
            }
            if (!load(face, index))
                return g;
            if (FT_Render_Glyph(face->glyph, antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
                return g;
            FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap& bm = slot->bitmap;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.width = int(bm.width);
            g.rows = int(bm.rows);
            g.advance = int((slot->advance.x + 32) >> 6);
            g.coverage.resize(size_t(g.width) * size_t(g.rows));
            for (int y = 0; y < g.rows; ++y) {
                const unsigned char* line = bm.buffer + int64_t(y) * bm.pitch;
                for (int x = 0; x < g.width; ++x) {
                    uint8_t v = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((line[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0)
                                                                    : line[x];
                    g.coverage[size_t(y) * size_t(g.width) + size_t(x)] = v;
                }
            }
            return g;
        }

        FT_Face m_face = nullptr;
        FT_Face m_fallback = nullptr;
        bool m_embolden = false;
        std::unordered_map<char32_t, Glyph> m_glyphs;
    };

} // namespace

RealFont& realise_font(const LOGFONTA& font, int device_height)
{
    static std::map<std::string, std::unique_ptr<RealFont>> cache;
    std::string key(reinterpret_cast<const char*>(&font), sizeof font);
    key.append(reinterpret_cast<const char*>(&device_height), sizeof device_height);
    auto it = cache.find(key);
    if (it != cache.end())
        return *it->second;
    // A small cache: programs make a handful of fonts.
    if (cache.size() > 256)
        cache.clear();
    auto real = std::make_unique<FreeTypeFont>(font, device_height);
    return *cache.emplace(key, std::move(real)).first->second;
}

} // namespace vl::gdi

namespace vl {

FontFiles font_files(const LOGFONTA& font, int device_height)
{
    VL_GDI_LOCK;
    return gdi::realise_font(font, device_height).files;
}

} // namespace vl

namespace vl::gdi {

int text_width(RealFont& font, std::u16string_view text, int tab_width)
{
    int w = 0;
    for (char16_t c : text) {
        if (c == u'\t' && tab_width > 0)
            w = (w / tab_width + 1) * tab_width;
        else
            w += font.glyph(c).advance;
    }
    return w;
}

} // namespace vl::gdi

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig loses a block while it parses its configuration files, once
// per process; the leak checker of sanitised builds is told so, so that it
// keeps reporting ours. Every program that draws text links this library.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif
