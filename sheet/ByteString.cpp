// Byte-string routines: no locale, no ordering, just bytes.
#include "ByteString.h"

// Plain loops over zero-terminated bytes: pointers must not be null, and a copy's destination
// needs room for the terminator too.
int32_t VLStrlen(const char* text)
{
    int32_t n = 0;
    while (text[n])
        ++n;
    return n;
}

int32_t VLStrcpy(char* dest, const char* text)
{
    int32_t i = 0;
    do {
        dest[i] = text[i];
    } while (text[i++]);
    // i already counts the terminator: "ab" gives 3.
    return i;
}

int32_t VLStrcmp(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (*a != *b)
            return 1;
        if (!*a)
            return 0;
    }
}
