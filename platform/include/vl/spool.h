// The spooler: printers and drivers registered in the registry as on Windows
// (HKLM SYSTEM\CurrentControlSet\Control\Print\...), job files under
// <root>/spool/<printer>/, and RAW:<host>:<port> ports sent over TCP.
#pragma once

#include "vl/types.h"

#define PRINTER_ACCESS_ADMINISTER 0x4
#define PRINTER_ACCESS_USE 0x8
#define PRINTER_ALL_ACCESS 0xF000C

#define CCHDEVICENAME 32
#define CCHFORMNAME 32

// The ANSI device settings, 156 bytes with the panning fields (the model's
// default settings use the 148-byte size without them).
struct DEVMODEA {
    BYTE dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    short dmOrientation;
    short dmPaperSize;
    short dmPaperLength;
    short dmPaperWidth;
    short dmScale;
    short dmCopies;
    short dmDefaultSource;
    short dmPrintQuality;
    short dmColor;
    short dmDuplex;
    short dmYResolution;
    short dmTTOption;
    short dmCollate;
    BYTE dmFormName[CCHFORMNAME];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
typedef DEVMODEA* LPDEVMODEA;
typedef DEVMODEA* PDEVMODEA;
static_assert(sizeof(DEVMODEA) == 156);

#define DM_ORIENTATION 0x00000001
#define DM_PAPERSIZE 0x00000002
#define DM_PAPERLENGTH 0x00000004
#define DM_PAPERWIDTH 0x00000008
#define DM_SCALE 0x00000010
#define DM_COPIES 0x00000100
#define DM_DEFAULTSOURCE 0x00000200
#define DM_PRINTQUALITY 0x00000400
#define DM_COLOR 0x00000800
#define DM_DUPLEX 0x00001000
#define DM_YRESOLUTION 0x00002000
#define DMORIENT_PORTRAIT 1
#define DMORIENT_LANDSCAPE 2

#define DM_OUT_BUFFER 2
#define DM_IN_BUFFER 8
#define DM_IN_PROMPT 4

struct PRINTER_DEFAULTSA {
    LPSTR pDatatype;
    LPDEVMODEA pDevMode;
    ACCESS_MASK DesiredAccess;
};
typedef PRINTER_DEFAULTSA* LPPRINTER_DEFAULTSA;

struct PRINTER_INFO_2A {
    LPSTR pServerName;
    LPSTR pPrinterName;
    LPSTR pShareName;
    LPSTR pPortName;
    LPSTR pDriverName;
    LPSTR pComment;
    LPSTR pLocation;
    LPDEVMODEA pDevMode;
    LPSTR pSepFile;
    LPSTR pPrintProcessor;
    LPSTR pDatatype;
    LPSTR pParameters;
    LPVOID pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};
typedef PRINTER_INFO_2A* LPPRINTER_INFO_2A;

struct DRIVER_INFO_2A {
    DWORD cVersion;
    LPSTR pName;
    LPSTR pEnvironment;
    LPSTR pDriverPath;
    LPSTR pDataFile;
    LPSTR pConfigFile;
};
typedef DRIVER_INFO_2A* LPDRIVER_INFO_2A;

struct DOC_INFO_1A {
    LPSTR pDocName;
    LPSTR pOutputFile;
    LPSTR pDatatype;
};

// FALSE with ERROR_INVALID_PRINTER_NAME for an unknown printer.
VL_API BOOL WINAPI OpenPrinterA(LPSTR printer_name, HANDLE* printer, LPPRINTER_DEFAULTSA defaults);
VL_API BOOL WINAPI ClosePrinter(HANDLE printer);
// Level 2 only. A buffer too small (or none) fails with
// ERROR_INSUFFICIENT_BUFFER and writes the size needed to needed.
VL_API BOOL WINAPI GetPrinterA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
// Level 2; environment null or "Windows NT x86".
VL_API BOOL WINAPI GetPrinterDriverA(HANDLE printer, LPSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                                     LPDWORD needed);
// mode 0: the size of the full device settings (public and private parts).
// DM_OUT_BUFFER: the printer's current settings into output.
// DM_IN_BUFFER|DM_OUT_BUFFER: input merged into the current settings (the
// fields named in input's dmFields, and input's private part) into output.
// Returns IDOK (1) or a negative value on failure.
VL_API LONG WINAPI DocumentPropertiesA(HWND window, HANDLE printer, LPSTR device_name, PDEVMODEA output,
                                       PDEVMODEA input, DWORD mode);
VL_API DWORD WINAPI StartDocPrinterA(HANDLE printer, DWORD level, LPBYTE doc_info);
VL_API BOOL WINAPI EndDocPrinter(HANDLE printer);
VL_API BOOL WINAPI StartPagePrinter(HANDLE printer);
VL_API BOOL WINAPI EndPagePrinter(HANDLE printer);
// Appends to the current job file (and sends to a RAW port). written: the
// bytes accepted (see the VALTO_SPOOL_* test hooks of the design).
VL_API BOOL WINAPI WritePrinter(HANDLE printer, LPVOID buffer, DWORD count, LPDWORD written);

namespace vl {
// True when handle is a printer handle (WriteFile hands such writes here).
VL_EXPORT bool is_printer_handle(HANDLE handle);
VL_EXPORT BOOL spool_write_file(HANDLE printer, const void* buffer, DWORD count, LPDWORD written);
}
