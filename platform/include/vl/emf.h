// Enhanced metafiles: reading, playing into a rectangle of a DC, and a small
// writer that records the drawing calls a page template needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vl/gdi.h"

struct RECTL {
    LONG left, top, right, bottom;
};
struct SIZEL {
    LONG cx, cy;
};

// The header record of an enhanced metafile (the 108-byte form; older files
// carry only the first 88 or 100 bytes and the rest reads as 0).
struct ENHMETAHEADER {
    DWORD iType;
    DWORD nSize;
    RECTL rclBounds;
    RECTL rclFrame; // hundredths of a millimetre
    DWORD dSignature;
    DWORD nVersion;
    DWORD nBytes;
    DWORD nRecords;
    WORD nHandles;
    WORD sReserved;
    DWORD nDescription;
    DWORD offDescription;
    DWORD nPalEntries;
    SIZEL szlDevice;
    SIZEL szlMillimeters;
    DWORD cbPixelFormat;
    DWORD offPixelFormat;
    DWORD bOpenGL;
    SIZEL szlMicrometers;
};
static_assert(sizeof(ENHMETAHEADER) == 108);

#define ENHMETA_SIGNATURE 0x464D4520u

#define EMR_HEADER 1
#define EMR_POLYGON 3
#define EMR_POLYLINE 4
#define EMR_SETWINDOWEXTEX 9
#define EMR_SETWINDOWORGEX 10
#define EMR_SETVIEWPORTEXTEX 11
#define EMR_SETVIEWPORTORGEX 12
#define EMR_EOF 14
#define EMR_SETMAPMODE 17
#define EMR_SETBKMODE 18
#define EMR_SETTEXTALIGN 22
#define EMR_SETTEXTCOLOR 24
#define EMR_SETBKCOLOR 25
#define EMR_MOVETOEX 27
#define EMR_SELECTOBJECT 37
#define EMR_CREATEPEN 38
#define EMR_CREATEBRUSHINDIRECT 39
#define EMR_DELETEOBJECT 40
#define EMR_RECTANGLE 43
#define EMR_LINETO 54
#define EMR_STRETCHDIBITS 81
#define EMR_EXTCREATEFONTINDIRECTW 82
#define EMR_EXTTEXTOUTA 83
#define EMR_EXTTEXTOUTW 84
#define EMR_SETPOLYFILLMODE 19
#define EMR_ELLIPSE 42
#define EMR_STROKEANDFILLPATH 63
#define EMR_EXTSELECTCLIPRGN 75
#define EMR_BITBLT 76
#define EMR_POLYGON16 86
#define EMR_POLYLINE16 87

// Reads a metafile (a Windows path). Null with ERROR_FILE_NOT_FOUND, or
// ERROR_INVALID_DATA when the file does not start with a valid header.
VL_API HENHMETAFILE WINAPI GetEnhMetaFileA(LPCSTR file_name);
// Copies min(size, header size) bytes of the header; buffer null: the size
// of the header. 0 on a bad handle.
VL_API UINT WINAPI GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER* buffer);
// Plays the records into rect (logical units of dc): the metafile's frame is
// mapped onto the rectangle. Records of an unknown type are skipped; a record
// whose size or counts do not fit its data ends playback (FALSE). The DC's
// state is restored afterwards and the objects the records made are deleted.
VL_API BOOL WINAPI PlayEnhMetaFile(HDC dc, HENHMETAFILE metafile, const RECT* rect);
VL_API BOOL WINAPI DeleteEnhMetaFile(HENHMETAFILE metafile);

namespace vl {

// Parses metafile bytes held in memory (the fuzz target's way in).
VL_EXPORT HENHMETAFILE enh_metafile_from_bytes(const void* data, size_t size);

// Records an enhanced metafile. Coordinates are the logical units of the
// metafile (MM_TEXT device units of the reference device unless a mapping
// record says otherwise). Object indexes start at 1.
class VL_EXPORT EmfWriter {
public:
    // frame: hundredths of a millimetre; device: the reference device in
    // pixels and millimetres.
    EmfWriter(RECTL frame, SIZEL device_pixels, SIZEL device_millimetres);

    void set_map_mode(int mode);
    void set_window_ext(int cx, int cy);
    void set_window_org(int x, int y);
    void set_viewport_ext(int cx, int cy);
    void set_viewport_org(int x, int y);
    void set_bk_mode(int mode);
    void set_text_align(UINT align);
    void set_text_color(COLORREF color);
    void set_bk_color(COLORREF color);
    void create_pen(DWORD index, UINT style, int width, COLORREF color);
    void create_brush(DWORD index, UINT style, COLORREF color);
    // face: UTF-8.
    void create_font(DWORD index, int height, int weight, BYTE charset, std::string_view face);
    void select_object(DWORD index); // 0x80000000 | stock number for a stock object
    void delete_object(DWORD index);
    void move_to(int x, int y);
    void line_to(int x, int y);
    void rectangle(int left, int top, int right, int bottom);
    void polyline(const std::vector<POINT>& points, bool sixteen_bit = false);
    void polygon(const std::vector<POINT>& points, bool sixteen_bit = false);
    // text: UTF-8, written as UTF-16.
    void text_out(int x, int y, std::string_view text);
    // A 24-bit bottom-up DIB of width x height pixels (xrgb, top-down rows).
    void stretch_dib(int x, int y, int width, int height, const Surface& pixels);
    void set_poly_fill_mode(int mode);
    // The clip as one rectangle of device pixels; null: no clip.
    void select_clip_rect(const RECT* clip);
    void create_font(DWORD index, const LOGFONTA& font);
    // UTF-16 text at (x, y) with ETO_ options, their rectangle, and the
    // advance of each character (none: the font's own).
    void text_out(int x, int y, UINT options, const RECT& rect, std::u16string_view text,
        const std::vector<int>& advances);
    // The source rectangle of pixels as a 32-bit DIB stretched onto dest (a
    // negative width or height mirrors).
    void stretch_dib(const RECT& dest, const Surface& pixels, const RECT& source);
    // A drawing record known only by its bounds (EMR_BITBLT without a source,
    // EMR_ELLIPSE, EMR_STROKEANDFILLPATH): what a call drew that has no vector
    // form here.
    void pixels_only(DWORD type, const RECT& bounds);
    // Any record (tests).
    void raw_record(DWORD type, const std::vector<uint8_t>& payload);

    // The finished file: the header completed and EOF appended.
    std::vector<uint8_t> finish();
    bool save(const std::string& host_path);

private:
    void record(DWORD type, const std::vector<uint8_t>& payload);
    std::vector<uint8_t> m_bytes;
    DWORD m_records = 0;
    WORD m_handles = 1;
};

} // namespace vl
