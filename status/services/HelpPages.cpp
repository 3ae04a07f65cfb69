// Reading the help page resource in place.
#include "services/HelpPages.h"

#include "vl/bytes.h"

// Limits the stored page count to what the resource can hold and keeps a pointer into its bytes,
// so they must outlive the table, and page_at needs a successful read first.
bool HelpPageTable::read(const BYTE* data, size_t size)
{
    records = nullptr;
    page_count = 0;
    title.clear();
    if (!data || size < 2)
        return false;
    size_t count = vl::le16(data);
    const size_t fit = (size - 2) / kRecordSize;
    // With 20 bytes, 18 / 8 allows 2 records, so a stored count of 5 becomes 2.
    if (count > fit)
        count = fit;
    page_count = int(count);
    records = data + 2;
    const BYTE* first = records + count * kRecordSize;
    const BYTE* end = data + size;
    const BYTE* stop = first;
    while (stop < end && *stop)
        ++stop;
    title.assign(reinterpret_cast<const char*>(first), size_t(stop - first));
    return true;
}

HelpPageTable::Page HelpPageTable::page_at(int index) const
{
    const BYTE* r = records + size_t(index) * kRecordSize;
    return Page { vl::le16(r), vl::le16(r + 2), vl::le16(r + 4), r[6] };
}
