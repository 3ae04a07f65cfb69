// The driver module directory: finds a driver module or data file by kind
// through the driver data file's "User Mode Printer Driver Information"
// section. Compiled into the status-sheet program (VL_MODULE_DIRECTORY_SHEET:
// 73 kinds, started from a data file path) and into the tag store (26 kinds,
// started from a printer handle).
#pragma once

#include <cstdint>

#include "vl/types.h"

extern const char szSectionName[];

#ifdef VL_MODULE_DIRECTORY_SHEET
// Writes the data file's folder followed by the file named under the key of
// `kind` (low 16 bits) into output and returns 1; returns 0 and leaves output
// untouched when the kind is not in the table, the key is absent or "Error",
// or the path would not fit in MAX_PATH bytes.
int32_t VLGetModuleName(uint32_t ignored, uint32_t kind, char* output, const char* dataFilePath);
#else
// As above, with the data file taken from the printer's driver information.
int32_t VLGetModuleName(HANDLE printer, uint32_t kind, char* output);
#endif

// The key for a kind in this deliverable's table, or null.
const char* ModuleDirectoryKey(uint32_t kind);
