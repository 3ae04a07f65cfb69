// The classification table of status codes; the first matching row decides.
#include "core/StatusClass.h"

// Exact codes are tested before the ranges that contain them, so the order must be kept: 3000
// gives 100 before the test for 3000 and above would give 12. Codes matching no row, such as
// negative ones, also give 12. Both pointers are written on every path and must not be null.
void ClassifyStatus(int code, int32_t* category, int32_t* notify_item)
{
    int value;
    if (code == 0 || code == 7000)
        value = 11;
    else if (code == 6000 || code == 6010)
        value = 999;
    else if (code == 6020 || code == 6030 || code == 6990 || (code >= 5000 && code <= 5999))
        value = 12;
    else if (code >= 4030 && code <= 4032) {
        *category = 5;
        *notify_item = 12;
        // Returns early because category and item differ here, while the shared ending stores one
        // value in both.
        return;
    } else if (code == 3010) {
        *category = 6;
        *notify_item = 12;
        return;
    } else if (code == 3020) {
        *category = 3;
        *notify_item = 12;
        return;
    } else if (code == 2020)
        value = 101;
    else if (code == 3000 || code == 4010)
        value = 100;
    else if (code >= 3000)
        value = 12;
    else if (code == 1001)
        value = 999;
    else if (code == 2010)
        value = 7;
    else if (code >= 1000 && code <= 1999)
        value = 1;
    else if (code >= 2000 && code <= 2999)
        value = 13;
    else
        value = 12;
    *category = value;
    *notify_item = value;
}
