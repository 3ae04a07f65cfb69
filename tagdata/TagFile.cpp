// Whole-file reads of tag files, the check of a file against its own header
// and directory, and safe rewrites.
#include "TagFile.h"

#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "vl/core.h"
#include "vl/files.h"
#include "vl/owned.h"

namespace {

// Reads exactly size bytes; a short read counts as a failure, since every
// size it is asked for was checked against the file's length.
bool read_exact(HANDLE file, void* buffer, uint32_t size)
{
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        DWORD got = 0;
        if (!ReadFile(file, p, size, &got, nullptr) || got == 0)
            return false;
        p += got;
        size -= got;
    }
    return true;
}

bool write_all(HANDLE file, const uint8_t* data, size_t size)
{
    while (size > 0) {
        DWORD wrote = 0;
        DWORD piece = size > 0x7FFFFFFF ? 0x7FFFFFFF : DWORD(size);
        if (!WriteFile(file, data, piece, &wrote, nullptr) || wrote == 0)
            return false;
        data += wrote;
        size -= wrote;
    }
    return true;
}

// What identifies one state of a file: the platform's file calls do not
// tell change times, so the host file is asked directly.
struct FileStamp {
    dev_t device {};
    ino_t inode {};
    off_t size {};
    struct timespec modified {};
    struct timespec changed {};

    bool operator==(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

bool stamp_of(const std::string& host, FileStamp& stamp)
{
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0)
        return false;
    stamp = { st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim };
    return true;
}

// File systems stamp changes with a coarse clock (a few milliseconds), so a
// change made within that tick after a read may leave the stamps as they
// were. A copy is trusted only when the file's last change was longer ago
// than this when it was read.
constexpr int64_t kStampSettleNs = 100 * 1000 * 1000;

bool settled(const FileStamp& stamp)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto ns = [](const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return ns(now) - ns(stamp.changed) > kStampSettleNs && ns(now) - ns(stamp.modified) > kStampSettleNs;
}

struct CachedDirectory {
    FileStamp stamp;
    std::shared_ptr<const TagImage> image;
};

// A process uses a handful of tag files; past this many the copies start over.
constexpr size_t kMaxCachedFiles = 16;

std::mutex g_cache_lock;
std::unordered_map<std::string, CachedDirectory> g_cache; // by host path

} // namespace

std::string TagRecord::name(int32_t name_selector) const
{
    const uint8_t* field = bytes + (name_selector != 0 ? kRecordFirstName : kRecordSecondName);
    size_t n = 0;
    while (n < kNameField - 1 && field[n])
        ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

int TagImage::find(uint32_t id) const
{
    for (size_t i = 0; i < count(); ++i)
        if ((record(i).id() & 0xFF) == (id & 0xFF))
            return int(i);
    return -1;
}

uint64_t TagImage::substance_offset(size_t index) const
{
    uint64_t offset = kTagHeaderSize + uint64_t(count()) * kTagRecordSize;
    for (size_t i = 0; i < index; ++i)
        offset += record(i).size();
    return offset;
}

bool file_exists(const char* path)
{
    if (!path || !*path)
        return false;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// The reading steps, saying why a read failed: a file that cannot be opened
// or read is unreadable, one whose header, directory or substances (as far
// as what asks for them) claim more bytes than it holds is damaged.
TagFileCheck read_image(const char* path, TagRead what, TagImage& image)
{
    if (!path || !*path)
        return TagFileCheck::Unreadable;
    vl::OwnedHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return TagFileCheck::Unreadable;
    DWORD length = GetFileSize(file.get(), nullptr);
    if (length == INVALID_FILE_SIZE)
        return TagFileCheck::Unreadable;
    image.file_size = length;
    if (length < kTagHeaderSize)
        return TagFileCheck::Damaged;
    if (!read_exact(file.get(), image.header, kTagHeaderSize))
        return TagFileCheck::Unreadable;
    if (what == TagRead::HeaderOnly)
        return TagFileCheck::Whole;
    uint64_t directory_size = uint64_t(image.count()) * kTagRecordSize;
    if (kTagHeaderSize + directory_size > length)
        return TagFileCheck::Damaged;
    try {
        image.directory.assign(size_t(directory_size), 0);
    } catch (...) {
        return TagFileCheck::Unreadable;
    }
    if (directory_size && !read_exact(file.get(), image.directory.data(), uint32_t(directory_size)))
        return TagFileCheck::Unreadable;
    if (what == TagRead::Directory)
        return TagFileCheck::Whole;
    uint64_t total = 0;
    image.offsets.clear();
    for (size_t i = 0; i < image.count(); ++i) {
        image.offsets.push_back(uint32_t(total));
        total += image.record(i).size();
    }
    if (kTagHeaderSize + directory_size + total > length)
        return TagFileCheck::Damaged;
    try {
        image.substances.assign(size_t(total), 0);
    } catch (...) {
        return TagFileCheck::Unreadable;
    }
    if (total && !read_exact(file.get(), image.substances.data(), uint32_t(total)))
        return TagFileCheck::Unreadable;
    return TagFileCheck::Whole;
}

} // namespace

bool read_tag_file(const char* path, TagRead what, TagImage& image)
{
    return read_image(path, what, image) == TagFileCheck::Whole;
}

TagFileCheck check_tag_file(const char* path)
{
    TagImage image;
    const TagFileCheck read = read_image(path, TagRead::Directory, image);
    if (read != TagFileCheck::Whole)
        return read;
    return image.substance_offset(image.count()) <= image.file_size ? TagFileCheck::Whole : TagFileCheck::Damaged;
}

std::shared_ptr<const TagImage> read_tag_directory(const char* path)
{
    if (!path || !*path)
        return nullptr;
    const std::string host = vl::host_path(path);
    FileStamp before;
    const bool stamped = stamp_of(host, before);
    if (stamped) {
        std::lock_guard guard(g_cache_lock);
        auto it = g_cache.find(host);
        if (it != g_cache.end() && it->second.stamp == before)
            return it->second.image;
    }
    auto image = std::make_shared<TagImage>();
    if (!read_tag_file(path, TagRead::Directory, *image))
        return nullptr;
    // Kept only when the file stayed the same from before the read to after
    // it and is old enough for its stamps to show the next change.
    FileStamp after;
    if (stamped && stamp_of(host, after) && after == before && settled(after)) {
        std::lock_guard guard(g_cache_lock);
        if (g_cache.size() >= kMaxCachedFiles)
            g_cache.clear();
        g_cache[host] = { after, image };
    }
    return image;
}

bool rewrite_tag_file(const char* path, const std::vector<std::vector<uint8_t>>& pieces)
{
    std::string temporary = std::string(path) + ".new";
    bool written = false;
    {
        vl::OwnedHandle file(CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return false;
        written = true;
        for (const auto& piece : pieces)
            if (!write_all(file.get(), piece.data(), piece.size())) {
                written = false;
                break;
            }
        if (written && !FlushFileBuffers(file.get()))
            written = false;
    }
    if (!written || !MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}
