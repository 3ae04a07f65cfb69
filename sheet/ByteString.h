// Byte-string routines shared by the status-sheet program and the tag store.
#pragma once

#include <cstdint>

// Number of bytes before the terminator.
int32_t VLStrlen(const char* text);
// Copies text with its terminator into dest; returns the bytes copied,
// terminator included.
int32_t VLStrcpy(char* dest, const char* text);
// 0 when both strings are byte-for-byte equal, 1 otherwise (no ordering).
int32_t VLStrcmp(const char* a, const char* b);
