// The classification of status codes: their rows in the status table, where
// the first row that holds a code decides.
#include "core/StatusClass.h"

#include "core/StatusTable.h"

void ClassifyStatus(int code, int32_t* category, int32_t* notify_item)
{
    const StatusRow& row = status_row_of(code);
    *category = row.category;
    *notify_item = row.notify_item;
}
