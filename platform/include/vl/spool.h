// The spooler: printers and drivers registered in the registry as on Windows
// (HKLM SYSTEM\CurrentControlSet\Control\Print\...), job files under
// <root>/spool/<printer>/<job>.prn, RAW:<host>:<port> ports that also get the
// bytes over TCP, and NUL: ports that discard them (no job file).
// Test hooks, read from the environment when a handle is opened:
// VALTO_SPOOL_LOG=<file> appends "WritePrinter n" (or WriteFile,
// EngWritePrinter) per write call; VALTO_SPOOL_FAIL_AFTER=<n> fails the
// handle's writes once n bytes were accepted (the write that crosses n takes
// only the bytes up to it); VALTO_SPOOL_CHUNK=<n> takes at most n bytes per
// call (0: takes nothing and reports success); VALTO_SPOOL_RAW_TIMEOUT=<ms>
// replaces both time limits of RAW ports below.
// A RAW port's job has time limits: the printer must accept the connection
// within 10 s, and a printer that takes no byte of a write for 300 s (one
// that stopped reading) fails the job. Either failure is said by
// job_error_text ("the printer at HOST port PORT took no byte for 300 s; job
// N failed"), the call fails with ERROR_WRITE_FAULT, the connection is closed
// and every later write of the job fails at once; the job still ends with
// EndDocPrinter (FALSE, ERROR_WRITE_FAULT) or ClosePrinter, which never wait
// for the printer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
// Level 1. Opens a new job file <root>/spool/<printer>/<job>.prn (and, for a
// RAW:<host>:<port> port, the connection) and returns the job number; 0 with
// ERROR_INVALID_PRINTER_STATE when a job is already open on the handle,
// ERROR_WRITE_FAULT when the file or the connection cannot be opened (a RAW
// port that refuses, or does not accept within its time limit).
VL_API DWORD WINAPI StartDocPrinterA(HANDLE printer, DWORD level, LPBYTE doc_info);
// Closes the job; FALSE with ERROR_SPL_NO_STARTDOC when none is open, and
// FALSE with ERROR_WRITE_FAULT (the job closed all the same) when the port's
// printer refused or aborted it, or a RAW port failed one of its writes.
VL_API BOOL WINAPI EndDocPrinter(HANDLE printer);
VL_API BOOL WINAPI StartPagePrinter(HANDLE printer);
VL_API BOOL WINAPI EndPagePrinter(HANDLE printer);
// Appends to the current job file (and sends to a RAW port). written: the
// bytes accepted (see the VALTO_SPOOL_* test hooks of the design).
VL_API BOOL WINAPI WritePrinter(HANDLE printer, LPVOID buffer, DWORD count, LPDWORD written);

#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124L
#endif
#ifndef ERROR_INVALID_ENVIRONMENT
#define ERROR_INVALID_ENVIRONMENT 1805L
#endif
#ifndef ERROR_SPL_NO_STARTDOC
#define ERROR_SPL_NO_STARTDOC 3004L
#endif
#define IDOK 1

namespace vl {

// True when handle is a printer handle (WriteFile hands such writes here).
VL_EXPORT bool is_printer_handle(HANDLE handle);
VL_EXPORT BOOL spool_write_file(HANDLE printer, const void* buffer, DWORD count, LPDWORD written);

// Which call a write came through: it names the line of the VALTO_SPOOL_LOG
// hook ("WritePrinter 4096", "WriteFile 17", "EngWritePrinter 2048").
enum class SpoolCall { WritePrinter, WriteFile, EngWritePrinter };
// The one write path of every printer handle: appends the accepted bytes to
// the job file (starting a job when none is open) and sends them to a RAW
// port. FALSE with ERROR_INVALID_HANDLE (not a printer handle),
// ERROR_INVALID_PARAMETER (no buffer or no written count), ERROR_WRITE_FAULT
// (the job file, the port or the VALTO_SPOOL_FAIL_AFTER hook refused).
VL_EXPORT BOOL spool_write(HANDLE printer, const void* buffer, DWORD count, LPDWORD written, SpoolCall call);

// Setting a printer up, as a person does with the printer wizard: the
// printer key, its driver key, and the driver's files copied into the
// driver folder. Empty file paths leave the value empty.
struct PrinterSetup {
    std::string name;        // CP932
    std::string driver;      // driver name
    std::string port;        // "RAW:127.0.0.1:9100", "NUL:", "LPT1:", ...
    std::string driver_file; // host paths of files to copy (optional)
    std::string data_file;
    std::string config_file;
    std::vector<BYTE> devmode; // empty: the default settings of default_devmode()
    std::string document_format; // ipp:// ports: the jobs' MIME type (empty: application/octet-stream)
};
// ERROR_SUCCESS or the Win32 code of the registry or file call that failed
// (ERROR_INVALID_PARAMETER for an empty name, driver or port).
VL_EXPORT LONG add_printer(const PrinterSetup& setup);
// ERROR_SUCCESS, or ERROR_INVALID_PRINTER_NAME when there is no such printer.
// The driver stays registered (other printers may use it).
VL_EXPORT LONG remove_printer(std::string_view name);
VL_EXPORT std::vector<std::string> list_printers();
// The same, or the registry's error code (ERROR_BADDB for a damaged
// registry); a machine without printers gives ERROR_SUCCESS and no names.
VL_EXPORT LONG list_printers(std::vector<std::string>& names);
// The drivers registered on the machine, or the registry's error code.
VL_EXPORT LONG list_drivers(std::vector<std::string>& names);
// Whether add_printer takes the name (not empty, shorter than MAX_PATH, no
// "\\", "," or control character) and the port (RAW: ports need a host and a
// port number from 1 to 65535).
VL_EXPORT bool is_valid_printer_name(std::string_view name);
VL_EXPORT bool is_valid_port(std::string_view port);
// The settings a printer gets when none are given: portrait A4, one copy,
// the device name truncated to 31 bytes, 156 bytes and no private part.
VL_EXPORT std::vector<BYTE> default_devmode(std::string_view printer_name);
// The job file (host path) of the handle's open job, or of its last one when
// none is open; empty when the handle has had no job.
VL_EXPORT std::string job_file_path(HANDLE printer);
// Why the handle's last job could not start, or what the printer said when
// it refused or aborted it (its message and the job's state reasons, and
// whether the job was cancelled on the printer), or which time limit of a RAW
// port failed it, in words (UTF-8); empty when
// the last job went through or the handle is not a printer handle.
VL_EXPORT std::string job_error_text(HANDLE printer);
// The folder (host path) of a printer's job files, created when missing.
VL_EXPORT std::string spool_folder(std::string_view printer_name);
// The driver folder as a Windows path, with its trailing separator.
inline constexpr const char* kDriverFolder = "C:\\Windows\\System32\\spool\\DRIVERS\\W32X86\\3\\";
} // namespace vl
