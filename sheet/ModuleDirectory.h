// The driver module directory: finds a driver module or data file by kind
// through the driver data file's "User Mode Printer Driver Information"
// section. The status-sheet program and the tag store each look kinds up in
// their own table (73 and 26 kinds); the lookup is the same.
#pragma once

#include <cstdint>

#include "vl/types.h"

extern const char szSectionName[];

// Which deliverable's table of kinds a lookup uses.
enum class ModuleTable {
    StatusSheet, // 73 kinds; kind 1 is "SplResourceModule", 22 "DrvMonoModule"
    TagStore, // 26 kinds; kind 1 is "ResourceModule", 22 "UIResourceModule"
};

// Writes the data file's folder followed by the file named under the key of
// `kind` (low 16 bits) in `table` into output and returns 1. The data file is
// dataFilePath when it is given (the status sheet's caller passes it and a
// printer of 0), else the printer's driver data file from the spooler.
// Returns 0 and leaves output untouched when output is null, the spooler has
// no data file, the kind is not in the table, the key is absent or "Error",
// or the path would not fit in MAX_PATH bytes.
int32_t VLGetModuleName(
    ModuleTable table, HANDLE printer, uint32_t kind, char* output, const char* dataFilePath = nullptr);

// The key for a kind in a table, or null.
const char* ModuleDirectoryKey(ModuleTable table, uint32_t kind);
