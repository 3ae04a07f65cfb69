// Drawing: the platform's own raster device context over 32-bit surfaces in
// memory. Pens, brushes, system colours, fonts (FreeType and fontconfig),
// bitmaps and DIBs, palettes, paths, raster operations and the text calls,
// plus the C++ side that the window system and printing build on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vl/types.h"

// ---- Constants ---------------------------------------------------------------

#define CLR_INVALID 0xFFFFFFFFu
#define GDI_ERROR 0xFFFFFFFFu
#define HGDI_ERROR ((HGDIOBJ)(intptr_t)-1)
#define PALETTEINDEX(i) ((COLORREF)(0x01000000u | (DWORD)(WORD)(i)))
#define PALETTERGB(r, g, b) (0x02000000u | RGB(r, g, b))

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17

// Object types (GetObjectType, GetCurrentObject).
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

// System colours (GetSysColor, GetSysColorBrush); classic default scheme.
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_DESKTOP COLOR_BACKGROUND
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_BTNSHADOW 16
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_BTNHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_HOTLIGHT 26
#define COLOR_GRADIENTACTIVECAPTION 27
#define COLOR_GRADIENTINACTIVECAPTION 28

// Pens and brushes.
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL

// Background modes, mapping modes, fill modes.
#define TRANSPARENT 1
#define OPAQUE 2
#define MM_TEXT 1
#define MM_LOMETRIC 2
#define MM_HIMETRIC 3
#define MM_LOENGLISH 4
#define MM_HIENGLISH 5
#define MM_TWIPS 6
#define MM_ISOTROPIC 7
#define MM_ANISOTROPIC 8
#define ALTERNATE 1
#define WINDING 2

// Binary raster operations (SetROP2).
#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16

// Ternary raster operations (BitBlt, StretchBlt, PatBlt, StretchDIBits).
#define SRCCOPY 0x00CC0020u
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define SRCERASE 0x00440328u
#define NOTSRCCOPY 0x00330008u
#define NOTSRCERASE 0x001100A6u
#define MERGECOPY 0x00C000CAu
#define MERGEPAINT 0x00BB0226u
#define PATCOPY 0x00F00021u
#define PATPAINT 0x00FB0A09u
#define PATINVERT 0x005A0049u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// StretchBlt modes.
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_DELETESCANS COLORONCOLOR

// Text alignment and ExtTextOutA options.
#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004

// DrawTextA.
#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_TABSTOP 0x00000080
#define DT_NOCLIP 0x00000100
#define DT_EXTERNALLEADING 0x00000200
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_INTERNAL 0x00001000
#define DT_EDITCONTROL 0x00002000
#define DT_END_ELLIPSIS 0x00008000
#define DT_HIDEPREFIX 0x00100000
#define DT_PREFIXONLY 0x00200000

// Regions and clipping.
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

// GetDeviceCaps indices and values.
#define DRIVERVERSION 0
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMBRUSHES 16
#define NUMPENS 18
#define NUMFONTS 22
#define NUMCOLORS 24
#define CURVECAPS 28
#define LINECAPS 30
#define POLYGONALCAPS 32
#define TEXTCAPS 34
#define CLIPCAPS 36
#define RASTERCAPS 38
#define ASPECTX 40
#define ASPECTY 42
#define ASPECTXY 44
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113
#define SCALINGFACTORX 114
#define SCALINGFACTORY 115
#define DT_PLOTTER 0
#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2
#define RC_BITBLT 0x0001
#define RC_BANDING 0x0002
#define RC_SCALING 0x0004
#define RC_BITMAP64 0x0008
#define RC_GDI20_OUTPUT 0x0010
#define RC_DI_BITMAP 0x0080
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000

// Bitmaps and DIBs.
#define BI_RGB 0
#define BI_RLE8 1
#define BI_RLE4 2
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1
#define CBM_INIT 0x04

// Palettes.
#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04

// Fonts.
#define LF_FACESIZE 32
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_EXTRALIGHT 200
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_EXTRABOLD 800
#define FW_HEAVY 900
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define SHIFTJIS_CHARSET 128
#define OEM_CHARSET 255
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50
#define TMPF_FIXED_PITCH 0x01
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04

// ---- Records -------------------------------------------------------------------

struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
};
static_assert(sizeof(LOGPEN) == 16);
struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
};
typedef LOGBRUSH* LPLOGBRUSH;

struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};
typedef LOGFONTA* LPLOGFONTA;
static_assert(sizeof(LOGFONTA) == 60);

struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
typedef TEXTMETRICA* LPTEXTMETRICA;
static_assert(sizeof(TEXTMETRICA) == 56);

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};
typedef BITMAP* LPBITMAP;
static_assert(sizeof(void*) != 4 || sizeof(BITMAP) == 24);

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
typedef BITMAPINFOHEADER* LPBITMAPINFOHEADER;
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct BITMAPCOREHEADER {
    DWORD bcSize;
    WORD bcWidth;
    WORD bcHeight;
    WORD bcPlanes;
    WORD bcBitCount;
};
static_assert(sizeof(BITMAPCOREHEADER) == 12);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
struct RGBTRIPLE {
    BYTE rgbtBlue;
    BYTE rgbtGreen;
    BYTE rgbtRed;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
typedef BITMAPINFO* LPBITMAPINFO;
struct BITMAPCOREINFO {
    BITMAPCOREHEADER bmciHeader;
    RGBTRIPLE bmciColors[1];
};

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};
typedef PALETTEENTRY* LPPALETTEENTRY;
struct LOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
};
typedef LOGPALETTE* LPLOGPALETTE;
static_assert(sizeof(LOGPALETTE) == 8);

// ---- Objects -------------------------------------------------------------------

VL_API HPEN WINAPI CreatePen(int style, int width, COLORREF color);
VL_API HPEN WINAPI CreatePenIndirect(const LOGPEN* pen);
VL_API HBRUSH WINAPI CreateSolidBrush(COLORREF color);
VL_API HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* brush);
// A brush that paints with an 8 x 8 (or larger: its top-left 8 x 8) bitmap.
VL_API HBRUSH WINAPI CreatePatternBrush(HBITMAP bitmap);
VL_API HGDIOBJ WINAPI GetStockObject(int index);
VL_API DWORD WINAPI GetSysColor(int index);
// A shared brush of the system colour; DeleteObject on it does nothing.
VL_API HBRUSH WINAPI GetSysColorBrush(int index);
// Returns the object previously selected of the same kind; for a region, the
// region type. Null (HGDI_ERROR for a region) on a bad handle.
VL_API HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
// FALSE for an unknown handle or an object selected into a DC; stock objects
// and system-colour brushes are never deleted (TRUE).
VL_API BOOL WINAPI DeleteObject(HGDIOBJ object);
// Bytes copied (BITMAP, LOGFONTA, LOGPEN, LOGBRUSH, WORD entry count for a
// palette), the size needed when buffer is null, 0 on failure.
VL_API int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
VL_API DWORD WINAPI GetObjectType(HGDIOBJ object);
VL_API HGDIOBJ WINAPI GetCurrentObject(HDC dc, UINT type);

VL_API HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
    DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision, DWORD quality,
    DWORD pitch_and_family, LPCSTR face_name);
VL_API HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font);
VL_API int WINAPI GetTextFaceA(HDC dc, int size, LPSTR name);

VL_API HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom);
VL_API HRGN WINAPI CreateRectRgnIndirect(const RECT* rect);
VL_API BOOL WINAPI SetRectRgn(HRGN region, int left, int top, int right, int bottom);
VL_API int WINAPI GetRgnBox(HRGN region, LPRECT rect);

// ---- Device contexts -----------------------------------------------------------

// A memory DC compatible with dc (null: the display). It starts with a 1 x 1
// monochrome bitmap selected, as on Windows.
VL_API HDC WINAPI CreateCompatibleDC(HDC dc);
VL_API BOOL WINAPI DeleteDC(HDC dc);
VL_API int WINAPI SaveDC(HDC dc);
// level > 0: that saved state; level < 0: relative to the newest (-1 = last).
VL_API BOOL WINAPI RestoreDC(HDC dc, int level);
VL_API int WINAPI GetDeviceCaps(HDC dc, int index);

VL_API COLORREF WINAPI SetBkColor(HDC dc, COLORREF color);
VL_API COLORREF WINAPI GetBkColor(HDC dc);
VL_API COLORREF WINAPI SetTextColor(HDC dc, COLORREF color);
VL_API COLORREF WINAPI GetTextColor(HDC dc);
VL_API int WINAPI SetBkMode(HDC dc, int mode);
VL_API int WINAPI GetBkMode(HDC dc);
VL_API int WINAPI SetROP2(HDC dc, int mode);
VL_API int WINAPI GetROP2(HDC dc);
VL_API int WINAPI SetPolyFillMode(HDC dc, int mode);
VL_API int WINAPI GetPolyFillMode(HDC dc);
VL_API int WINAPI SetStretchBltMode(HDC dc, int mode);
VL_API UINT WINAPI SetTextAlign(HDC dc, UINT align);
VL_API UINT WINAPI GetTextAlign(HDC dc);

// Coordinate spaces. MM_TEXT maps one logical unit to one pixel; in
// MM_ISOTROPIC and MM_ANISOTROPIC the window and viewport extents scale.
VL_API int WINAPI SetMapMode(HDC dc, int mode);
VL_API int WINAPI GetMapMode(HDC dc);
VL_API BOOL WINAPI SetWindowOrgEx(HDC dc, int x, int y, LPPOINT previous);
VL_API BOOL WINAPI GetWindowOrgEx(HDC dc, LPPOINT origin);
VL_API BOOL WINAPI OffsetWindowOrgEx(HDC dc, int dx, int dy, LPPOINT previous);
VL_API BOOL WINAPI SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous);
VL_API BOOL WINAPI GetViewportOrgEx(HDC dc, LPPOINT origin);
VL_API BOOL WINAPI OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT previous);
VL_API BOOL WINAPI SetWindowExtEx(HDC dc, int x, int y, LPSIZE previous);
VL_API BOOL WINAPI GetWindowExtEx(HDC dc, LPSIZE extent);
VL_API BOOL WINAPI SetViewportExtEx(HDC dc, int x, int y, LPSIZE previous);
VL_API BOOL WINAPI GetViewportExtEx(HDC dc, LPSIZE extent);
VL_API BOOL WINAPI LPtoDP(HDC dc, LPPOINT points, int count);
VL_API BOOL WINAPI DPtoLP(HDC dc, LPPOINT points, int count);

// Clipping (rectangles; logical coordinates for IntersectClipRect, device
// coordinates for regions). Results are region types.
VL_API int WINAPI IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
VL_API int WINAPI SelectClipRgn(HDC dc, HRGN region);
VL_API int WINAPI GetClipBox(HDC dc, LPRECT rect);

// ---- Drawing ---------------------------------------------------------------------

// Rectangles in logical coordinates; right and bottom are exclusive.
VL_API int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush);
VL_API int WINAPI FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
VL_API BOOL WINAPI InvertRect(HDC dc, const RECT* rect);
// The dotted focus frame, drawn with exclusive-or: a second call removes it.
VL_API BOOL WINAPI DrawFocusRect(HDC dc, const RECT* rect);
VL_API BOOL WINAPI Rectangle(HDC dc, int left, int top, int right, int bottom);
VL_API BOOL WINAPI Ellipse(HDC dc, int left, int top, int right, int bottom);
VL_API BOOL WINAPI PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);

VL_API BOOL WINAPI MoveToEx(HDC dc, int x, int y, LPPOINT previous);
VL_API BOOL WINAPI GetCurrentPositionEx(HDC dc, LPPOINT position);
// Draws from the current position up to, not including, (x, y).
VL_API BOOL WINAPI LineTo(HDC dc, int x, int y);
VL_API BOOL WINAPI Polyline(HDC dc, const POINT* points, int count);
VL_API BOOL WINAPI Polygon(HDC dc, const POINT* points, int count);

VL_API BOOL WINAPI BeginPath(HDC dc);
VL_API BOOL WINAPI EndPath(HDC dc);
VL_API BOOL WINAPI AbortPath(HDC dc);
VL_API BOOL WINAPI CloseFigure(HDC dc);
VL_API BOOL WINAPI FillPath(HDC dc);
VL_API BOOL WINAPI StrokePath(HDC dc);
VL_API BOOL WINAPI StrokeAndFillPath(HDC dc);

VL_API COLORREF WINAPI SetPixel(HDC dc, int x, int y, COLORREF color);
// CLR_INVALID outside the surface or the clip.
VL_API COLORREF WINAPI GetPixel(HDC dc, int x, int y);

// ---- Text (CP932) ---------------------------------------------------------------

VL_API BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
VL_API BOOL WINAPI ExtTextOutA(
    HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length, const INT* dx);
// length -1: text is terminated. Returns the height of the text drawn (or
// measured with DT_CALCRECT, which also sets rect's right and bottom).
VL_API int WINAPI DrawTextA(HDC dc, LPCSTR text, int length, LPRECT rect, UINT format);
VL_API BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size);
VL_API BOOL WINAPI GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics);

// ---- Bitmaps ---------------------------------------------------------------------

// bits_per_pixel 1 gives a monochrome bitmap; other depths give a 32-bit one.
// bits: rows of WORD-aligned scan lines, top-down (may be null).
VL_API HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
// Same format as the bitmap selected in dc (a memory DC with its initial
// bitmap gives a monochrome bitmap, as on Windows).
VL_API HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height);
// header: a BITMAPINFOHEADER (40 bytes or longer) or a BITMAPCOREHEADER
// (12 bytes); info may be a BITMAPCOREINFO accordingly. With CBM_INIT the bits
// are decoded at 1, 4, 8, 24 or 32 bits per pixel, bottom-up or top-down.
// Headers whose size, colour count or dimensions lie fail with null and
// ERROR_INVALID_PARAMETER. The caller's buffers must hold what the header
// says: use vl::decode_dib for data of untrusted length.
VL_API HBITMAP WINAPI CreateDIBitmap(
    HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info, UINT usage);
VL_API int WINAPI SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int src_x, int src_y,
    UINT start_scan, UINT scan_lines, const void* bits, const BITMAPINFO* info, UINT usage);
VL_API int WINAPI StretchDIBits(HDC dc, int x, int y, int width, int height, int src_x, int src_y, int src_width,
    int src_height, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
// With bits null, fills info's header (40 bytes) with the bitmap's size and
// depth. Otherwise writes the scan lines at info's bit count (1, 4, 8, 24, 32)
// with a colour table for 8 bits or fewer. Returns the lines written.
VL_API int WINAPI GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage);
VL_API BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y, DWORD rop);
VL_API BOOL WINAPI StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
    int src_width, int src_height, DWORD rop);

// ---- Palettes --------------------------------------------------------------------

VL_API HPALETTE WINAPI CreatePalette(const LOGPALETTE* palette);
VL_API HPALETTE WINAPI SelectPalette(HDC dc, HPALETTE palette, BOOL force_background);
// Maps the DC's palette into the system palette; returns the entries mapped.
VL_API UINT WINAPI RealizePalette(HDC dc);
VL_API UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count, LPPALETTEENTRY entries);
VL_API UINT WINAPI GetNearestPaletteIndex(HPALETTE palette, COLORREF color);

// ---- The platform's own C++ interface ----------------------------------------

namespace vl {

// 32-bit pixels, 0x00RRGGBB in memory order B, G, R, X, rows top-down with no
// padding. Coordinates outside the surface are ignored on write and read 0.
class VL_EXPORT Surface {
public:
    Surface() = default;
    Surface(int width, int height, uint32_t fill_xrgb = 0x00FFFFFF);

    int width() const { return m_width; }
    int height() const { return m_height; }
    uint32_t* row(int y) { return m_pixels.data() + size_t(y) * size_t(m_width); }
    const uint32_t* row(int y) const { return m_pixels.data() + size_t(y) * size_t(m_width); }
    uint32_t* data() { return m_pixels.data(); }
    const uint32_t* data() const { return m_pixels.data(); }

    uint32_t xrgb(int x, int y) const;
    void set_xrgb(int x, int y, uint32_t value);
    // The same pixels as COLORREF (0x00BBGGRR).
    COLORREF color(int x, int y) const;
    void set_color(int x, int y, COLORREF color);
    void fill(uint32_t xrgb);
    // Keeps the overlapping top-left part; new pixels take fill_xrgb.
    void resize(int width, int height, uint32_t fill_xrgb = 0x00FFFFFF);

    bool operator==(const Surface&) const = default;

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<uint32_t> m_pixels;
};

VL_EXPORT uint32_t xrgb_from_colorref(COLORREF color);
VL_EXPORT COLORREF colorref_from_xrgb(uint32_t xrgb);

// What a DC over a caller's surface stands for: a window on the display (the
// window system), or a printer page (physical size and offsets in device
// pixels, resolution in dots per inch).
struct DeviceInfo {
    enum class Kind { Display, Printer };
    Kind kind = Kind::Display;
    int dpi_x = 96;
    int dpi_y = 96;
    int physical_width = 0;
    int physical_height = 0;
    int physical_offset_x = 0;
    int physical_offset_y = 0;
};

// A DC that draws on the caller's surface, which must outlive it. origin: the
// surface pixel of the DC's device point (0, 0) (a window's client origin);
// clip: the surface pixels it may touch. The DC starts in the default state
// (MM_TEXT, white background, black text, black pen, white brush, system font).
// A display DC quantises to the system palette while the display depth is 8
// bits or less.
VL_EXPORT HDC create_dc_for_surface(Surface& surface, POINT origin, RECT clip, const DeviceInfo& info = DeviceInfo());
// Same as DeleteDC for such a DC; false for an unknown one.
VL_EXPORT bool release_dc(HDC dc);
// Moves a surface DC's origin and clip (the window moved, or a new paint).
VL_EXPORT bool set_dc_surface_area(HDC dc, POINT origin, RECT clip);
// The surface a DC draws on (a memory DC: its selected bitmap's), or null.
VL_EXPORT Surface* dc_surface(HDC dc);
// A bitmap's pixels (monochrome bitmaps hold 0x000000 and 0xFFFFFF), or null.
VL_EXPORT const Surface* bitmap_surface(HBITMAP bitmap);
VL_EXPORT bool bitmap_is_monochrome(HBITMAP bitmap);

// PNG files (libpng), 8-bit RGB. false when the file cannot be written or
// read or is not a PNG.
VL_EXPORT bool write_png(const Surface& surface, const std::string& path);
VL_EXPORT bool read_png(const std::string& path, Surface& surface);

// The display: depth (1, 4, 8, 16, 24 or 32; default 32) and size in pixels
// (default 1024 x 768). At 8 bits or fewer the display has a palette
// (RC_PALETTE) and display DCs show only the colours of the system palette:
// the last palette realised, or the default 256-colour palette.
VL_EXPORT void set_display_bits_per_pixel(int bits);
VL_EXPORT int display_bits_per_pixel();
VL_EXPORT void set_display_size(int width, int height);
VL_EXPORT SIZE display_size();
// Back to the default system palette (tests).
VL_EXPORT void reset_system_palette();

// Where text was drawn: each TextOutA, ExtTextOutA and DrawTextA call that
// draws reports the DC, the device point of the text's top-left corner and
// the CP932 text (for DrawTextA each line drawn, prefixes removed).
struct TextDrawEvent {
    HDC dc;
    POINT device;
    std::string text;
};
using TextDrawHook = std::function<void(const TextDrawEvent&)>;
// Installs the hook for the whole process (null removes it).
VL_EXPORT void set_text_draw_hook(TextDrawHook hook);

// What a DC drew, call by call, for a page kept as a metafile beside its
// pixels (the printer DCs). Everything is in surface pixels, after the
// mapping mode, with the clip the call was drawn under; colours are resolved.
struct DrawnStyle {
    RECT clip = {}; // the surface pixels the call could touch
    UINT pen_style = PS_NULL;
    int pen_width = 1; // pixels
    COLORREF pen_color = 0;
    UINT brush_style = BS_NULL; // BS_SOLID or BS_NULL
    COLORREF brush_color = 0;
    int fill_mode = ALTERNATE;
    COLORREF text_color = 0;
    COLORREF bk_color = 0;
    int bk_mode = OPAQUE;
};
struct DrawnText {
    LOGFONTA font = {};
    int device_height = 0; // lfHeight after the DC's scaling, as realised
    POINT cell = {}; // the top-left corner of the first character's cell
    std::u16string text;
    std::vector<int> advances; // one per UTF-16 unit, pixels
    RECT background = {}; // the cells of the text
    bool has_background = false; // the cells are filled with bk_color first
};
class VL_EXPORT DrawingRecorder {
public:
    virtual ~DrawingRecorder() = default;
    // Pen lines through the points (the last point's pixel left out).
    virtual void lines(const DrawnStyle& style, const std::vector<POINT>& points, bool closed) = 0;
    // Filled with the brush, outlined with the pen.
    virtual void polygon(const DrawnStyle& style, const std::vector<POINT>& points) = 0;
    // Rectangle(): the pen's frame inside r, the brush within it.
    virtual void rectangle(const DrawnStyle& style, RECT r) = 0;
    // Exactly r filled with the brush (FillRect).
    virtual void fill(const DrawnStyle& style, RECT r) = 0;
    virtual void text(const DrawnStyle& style, const DrawnText& text) = 0;
    // source (a rectangle of pixels) copied onto dest, stretched by nearest
    // pixel; a negative dest width or height mirrors.
    virtual void image(const DrawnStyle& style, RECT dest, const Surface& pixels, RECT source) = 0;
    // A call drawn only as pixels (a raster operation, an ellipse, a path);
    // bounds: the surface pixels it may have changed.
    virtual void other(const DrawnStyle& style, const char* call, RECT bounds) = 0;
};
// Reports every later drawing call on dc to recorder (null: stops). False
// for an unknown DC.
VL_EXPORT bool set_dc_recorder(HDC dc, std::shared_ptr<DrawingRecorder> recorder);

// The font files the platform's font mapping chose for a LOGFONTA at a
// device height, and the size it renders them at: the face, the face that
// fills in for characters the first lacks, the pixels per em and the
// ascent (top of the cell to the baseline).
struct FontFiles {
    std::string path;
    int index = 0;
    std::string fallback_path;
    int fallback_index = 0;
    int pixels_per_em = 16;
    int ascent = 13;
    int cell_height = 16; // ascent and descent
    bool embolden = false; // bold asked for, the face is not
};
VL_EXPORT FontFiles font_files(const LOGFONTA& font, int device_height);

// Live objects for leak checks: pens, brushes, fonts, bitmaps, palettes and
// regions created and not deleted (stock objects not counted), and DCs.
VL_EXPORT size_t gdi_object_count();
VL_EXPORT size_t dc_count();

// A DIB held in memory (a bitmap resource, a .bmp file after its file
// header): header, colour table and bits, all checked against size. Returns
// a bitmap or null (ERROR_INVALID_DATA) when the data is not a DIB or lies
// about its sizes.
VL_EXPORT HBITMAP decode_dib(const void* data, size_t size);

// A DIB's header and colour table, the one reader of the format: everything
// is checked against the bytes given. Sizes past 32767 pixels a side or 2^26
// pixels, compressed (run-length) bits and bits shorter than the header's
// own image size are refused.
struct DibImage {
    int width = 0;
    int height = 0; // absolute value; top_down tells the row order
    bool top_down = false;
    int bits_per_pixel = 0;
    uint32_t compression = 0; // BI_RGB or BI_BITFIELDS
    uint32_t colors_used = 0; // as the header says (0: as many as the depth holds)
    size_t stride = 0; // bytes per row, DWORD aligned
    size_t header_size = 0;
    size_t table_size = 0; // bytes of masks and colour table after the header
    std::vector<uint32_t> colors; // xrgb
    uint32_t masks[3] = { 0, 0, 0 };
};
// Reads a packed DIB's header and colour table and checks that the bits of
// every row follow them; false when the data is not a DIB or lies about its
// sizes.
VL_EXPORT bool parse_dib(const void* data, size_t size, DibImage& out);
// Decoded pixels of a packed DIB without making a GDI object; false on bad data.
VL_EXPORT bool decode_dib_pixels(const void* data, size_t size, Surface& out);

} // namespace vl
