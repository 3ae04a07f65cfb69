// The tag store: three small files of named entries (manual settings, stamp
// marks, free paper sizes) with identifiers, names, flags and substances.
#pragma once

#include <cstdint>

#include "vl/types.h"

// The handle the caller holds between open and close.
struct TagStoreHandle {
    char manualPath[260]; // "ManualSetData"
    char stampPath[260]; // "StampMarkData"
    char paperPath[260]; // "FreePaperData"
    char manualTodPath[260]; // the same paths with the extension "TOD"
    char stampTodPath[260];
    char paperTodPath[260];
    int32_t nameSelector; // not 0: first names; 0: second names
};
static_assert(sizeof(TagStoreHandle) == 6 * 260 + 4);

// Tag file layout.
constexpr uint32_t kTagHeaderSize = 8;
constexpr uint32_t kTagRecordSize = 528;
constexpr uint32_t kRecordId = 0; // 16-bit identifier
constexpr uint32_t kRecordFlags = 2; // bit 0: built-in entry
constexpr uint32_t kRecordSizeField = 4; // 32-bit substance size
constexpr uint32_t kRecordFirstName = 8;
constexpr uint32_t kRecordSecondName = 268;
constexpr uint32_t kNameField = 260;
constexpr uint16_t kHeaderUserEntries = 0x0001;

// The tag file and saved-copy paths of a file selector (1 stamp marks, 2
// manual settings, 3 free paper, anything else stamp marks).
char* VLTAGGetTagFullPath(TagStoreHandle* handle, uint32_t selector);
char* VLTAGGetTodFullPath(TagStoreHandle* handle, uint32_t selector);
// The identifier for a new entry: the smallest unused value from 50 below the
// largest one, else 50 or the largest + 1. 0 when the file cannot be read or
// no 8-bit identifier is left.
uint32_t VLTAGGetMinID(TagStoreHandle* handle, uint32_t selector);

extern "C" {
VL_API uint32_t VLTAGGetSubID(TagStoreHandle* handle, uint16_t* ids, uint32_t selector);
VL_API uint32_t VLTAGGetSubName(TagStoreHandle* handle, uint32_t id, char* name, uint32_t selector);
VL_API uint32_t VLTAGGetSubstance(TagStoreHandle* handle, uint32_t id, void* buffer, uint32_t count,
                                  uint32_t selector);
VL_API int32_t VLTAGSubChange(TagStoreHandle* handle, uint32_t id, void* data, uint32_t count, uint32_t selector);
VL_API int32_t VLTAGSubDelete(TagStoreHandle* handle, uint32_t id, uint32_t selector);
VL_API uint32_t VLTAGSubInsert(TagStoreHandle* handle, void* data, const char* name, uint32_t count,
                               uint32_t selector);
VL_API uint32_t VLTAGGetIDFromName(TagStoreHandle* handle, const char* name, uint32_t selector);
VL_API int32_t VLTAGOpenTag(TagStoreHandle** handle, const char* printerName, int32_t nameSelector);
VL_API int32_t VLTAGCloseTag(TagStoreHandle* handle);
VL_API int32_t VLTAGGetVersion(TagStoreHandle* handle, uint32_t unused, uint32_t selector, uint16_t* version);
VL_API int32_t VLTAGSetVersion(TagStoreHandle* handle, uint32_t unused, uint32_t selector, uint32_t version);
VL_API int32_t VLTAGMergeDat(TagStoreHandle* handle, uint32_t selector);
VL_API int32_t DllEntryPoint(HMODULE module, uint32_t reason, void* reserved);
}
