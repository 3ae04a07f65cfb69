// Resources carried inside modules in the standard 32-bit .res layout, read
// the way Windows reads them. Every lookup checks the data's bounds and fails
// cleanly on a truncated or corrupt resource section.
#pragma once

#include "vl/types.h"

#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_ACCELERATOR MAKEINTRESOURCEA(9)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)

// Module null: the program's own resources. Names and types are numbers
// (MAKEINTRESOURCEA) or strings ("#123" is a number too). Null with
// ERROR_RESOURCE_TYPE_NOT_FOUND / ERROR_RESOURCE_NAME_NOT_FOUND.
VL_API HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
VL_API HRSRC WINAPI FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
VL_API HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
VL_API LPVOID WINAPI LockResource(HGLOBAL data);
VL_API DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
VL_API BOOL WINAPI FreeResource(HGLOBAL data);
// Copies string id (UTF-16 in the module, CP932 out) truncated to size - 1
// bytes (never in the middle of a double-byte character), terminated;
// returns the bytes copied, 0 when the string is missing or empty. A null
// module means the program; size must be at least 1.
VL_API int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);

// Version resources of a module file, read without running it. The size
// includes room for the CP932 copies that VerQueryValueA makes of texts;
// GetFileVersionInfoA refuses (ERROR_INSUFFICIENT_BUFFER) a smaller buffer
// rather than hand out a cut block. No version resource: 0 with
// ERROR_RESOURCE_TYPE_NOT_FOUND; no resources or a damaged section:
// ERROR_RESOURCE_DATA_NOT_FOUND; not a module: ERROR_BAD_FORMAT.
VL_API DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle);
VL_API BOOL WINAPI GetFileVersionInfoA(LPCSTR file_name, DWORD handle, DWORD size, LPVOID data);
// The fixed part of a version block, as VerQueryValueA(block, "\") returns it.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature; // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO is 52 bytes");
static_assert(offsetof(VS_FIXEDFILEINFO, dwProductVersionMS) == 16, "VS_FIXEDFILEINFO layout");
// "\" (VS_FIXEDFILEINFO), "\VarFileInfo\Translation", "\StringFileInfo\<lang><cp>\<name>"
// (keys compare without case). Texts come back in CP932, their length
// counting the terminator; binary values with their length in bytes. FALSE,
// with a null pointer and length 0, when the path is not in the block.
VL_API BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length);

// ---- The platform's own C++ interface ----------------------------------------
// Readers of the standard binary layouts, for the window layer. Each checks
// every count and offset against the size it is given and returns false,
// rather than reading outside, on a truncated or corrupt resource.

#include <string>
#include <vector>

namespace vl {

// A name or class in a template: an ordinal (text empty) or a text.
struct ResName {
    uint16_t ordinal = 0;
    std::u16string text;
    bool is_ordinal() const { return text.empty(); }
};

struct DialogItem {
    uint32_t help_id = 0;
    uint32_t ex_style = 0;
    uint32_t style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0; // 16-bit in DIALOG templates, 32-bit in DIALOGEX
    ResName window_class; // ordinal 0x80 button ... 0x85 combo box, or a class name
    ResName text; // a caption, or an ordinal (an icon's resource number)
    std::vector<uint8_t> creation_data;
};

struct DialogTemplate {
    bool extended = false; // DIALOGEX layout
    uint32_t help_id = 0;
    uint32_t ex_style = 0;
    uint32_t style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    ResName menu; // ordinal 0: none
    ResName window_class; // ordinal 0: the dialog class
    std::u16string title;
    bool has_font = false; // DS_SETFONT
    uint16_t point_size = 0;
    uint16_t weight = 0;
    uint8_t italic = 0;
    uint8_t charset = 0;
    std::u16string font_face;
    std::vector<DialogItem> items;
};
// Reads a DIALOG or DIALOGEX template (RT_DIALOG data).
VL_EXPORT bool parse_dialog_template(const void* data, size_t size, DialogTemplate& out);


} // namespace vl
