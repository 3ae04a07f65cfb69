// Printing through a drawing context: a printer DC draws each page with the
// same raster code as the screen and records it as a metafile; every
// finished page is written to the printer's spool folder as <job>-p<N>.png
// (the pixels) and <job>-p<N>.pdf (the metafile played as vector drawing and
// text).
// Test hook, read from the environment by CreateDCA: VALTO_PRINT_LOG=<file>
// appends one line per call on the printer DC ("CreateDC ...", "StartDoc",
// "text <x> <y> <UTF-8 text>", "pdf record <type> ..." for each record the
// PDF shows as pixels, "EndPage <png path>", "EndDoc").
#pragma once

#include <string>
#include <vector>

#include "vl/gdi.h"
#include "vl/spool.h"

struct DOCINFOA {
    int cbSize;
    LPCSTR lpszDocName;
    LPCSTR lpszOutput;
    LPCSTR lpszDatatype;
    DWORD fwType;
};
typedef DOCINFOA* LPDOCINFOA;

#define SP_ERROR (-1)
#ifndef ERROR_INVALID_PRINTER_NAME
#define ERROR_INVALID_PRINTER_NAME 1801L
#endif
#define DMPAPER_LETTER 1
#define DMPAPER_LEGAL 5
#define DMPAPER_A3 8
#define DMPAPER_A4 9
#define DMPAPER_A5 11
#define DMPAPER_B4 12
#define DMPAPER_B5 13

// A DC for the printer device (driver and port are recorded, not used). The
// page size and resolution come from devmode (paper size or length and width,
// print quality, vertical resolution), or 300 dpi A4 without one. Null with
// ERROR_INVALID_PRINTER_NAME when device is not a registered printer.
VL_API HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* devmode);
// The job number (> 0), or SP_ERROR when dc is no printer DC, a document is
// already open, or the printer's spool folder cannot be made.
VL_API int WINAPI StartDocA(HDC dc, const DOCINFOA* info);
// Clears the page to white. > 0 on success, SP_ERROR without a document.
VL_API int WINAPI StartPage(HDC dc);
// Writes the page as PNG and PDF. > 0 on success, SP_ERROR when no page is
// open or a file cannot be written.
VL_API int WINAPI EndPage(HDC dc);
VL_API int WINAPI EndDoc(HDC dc);
VL_API int WINAPI AbortDoc(HDC dc);

namespace vl {
// The pages written by the printer DCs of this process (host paths of the
// PNG files), oldest first.
VL_EXPORT std::vector<std::string> printed_pages();
} // namespace vl
