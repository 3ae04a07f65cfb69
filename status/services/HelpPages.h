// The help page resource as stored: a 16-bit page count, 8-byte page records
// and the dialog's title, read in place from the resource's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vl/types.h"

struct HelpPageTable {
    // One page record: its text's string number, its frame count and first
    // bitmap, and its button flags.
    struct Page {
        uint16_t text;
        uint16_t frames;
        uint16_t first_bitmap;
        uint8_t flags;
    };
    static constexpr size_t kRecordSize = 8;

    const BYTE* records = nullptr; // in place, in the resource
    int page_count = 0;
    std::string title;

    // Reads the table from size bytes. Only the page records that the bytes
    // really hold are used, and the title ends at the end of the bytes when
    // no zero byte comes first. False (nothing read) for fewer than 2 bytes.
    bool read(const BYTE* data, size_t size);
    // Page index, 0 to page_count - 1.
    Page page_at(int index) const;
};
