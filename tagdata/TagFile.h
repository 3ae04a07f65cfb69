// Reading, checking and rewriting whole tag files through the platform's file
// calls, with every size checked against the bytes the file really holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TagStore.h"
#include "vl/bytes.h"

struct TagRecord {
    const uint8_t* bytes; // 528 bytes inside TagImage::directory

    uint16_t id() const { return vl::le16(bytes); }
    uint8_t flags() const { return bytes[kRecordFlags]; }
    bool built_in() const { return (flags() & 1) != 0; }
    uint32_t size() const { return vl::le32(bytes + kRecordSizeField); }
    // The chosen name, cut at its terminator or at the field's end.
    std::string name(int32_t name_selector) const;
};

struct TagImage {
    uint8_t header[kTagHeaderSize] = {};
    std::vector<uint8_t> directory; // count * 528 bytes
    std::vector<uint8_t> substances; // all substances (only with TagRead::Everything)
    std::vector<uint32_t> offsets; // start of each substance within substances
    uint32_t file_size = 0; // of the file the image was read from

    uint16_t version() const { return vl::le16(header); }
    uint16_t flags() const { return vl::le16(header + 4); }
    uint16_t count() const { return vl::le16(header + 6); }
    TagRecord record(size_t i) const { return TagRecord { directory.data() + i * kTagRecordSize }; }
    // Index of the first record whose identifier's low byte equals id's, or -1.
    int find(uint32_t id) const;
    // Where entry index's substance starts in the file, from the directory.
    uint64_t substance_offset(size_t index) const;
};

enum class TagRead {
    HeaderOnly,
    Directory,
    Everything,
};

// What a tag file's length says of it.
enum class TagFileCheck {
    Unreadable, // missing, or it cannot be opened or read
    Damaged,    // shorter than its header, or its directory or substances run past its end
    Whole,      // header, directory and every substance lie inside the file
};
// Checks a tag file against its own header and directory, as close does
// before it replaces a saved copy (a damaged file never does).
TagFileCheck check_tag_file(const char* path);

// Reads the file into image. False when the file cannot be opened or read, or
// when its header, directory or substances claim more bytes than it holds.
bool read_tag_file(const char* path, TagRead what, TagImage& image);
// The header and directory of the file, as read_tag_file(path, Directory)
// reads them, or nullptr where it fails. A copy is kept per file and given
// out again while the file's identity (device and inode), size and change
// times are what they were when it was read, which each call checks: a
// change by any process, in place or by replacing the file, is seen at the
// next call. A file changed so recently that a later change could keep its
// time stamps is read every time.
std::shared_ptr<const TagImage> read_tag_directory(const char* path);
// Replaces the file's content with bytes, written as the given pieces: the
// new content goes to a file beside it which then replaces it in one rename,
// so a failure at any point leaves the old file byte for byte. False on any
// failure.
bool rewrite_tag_file(const char* path, const std::vector<std::vector<uint8_t>>& pieces);
bool file_exists(const char* path);
