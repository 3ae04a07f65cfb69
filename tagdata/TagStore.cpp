// The tag store's operations: lookups, edits, versions, saved copies and the
// merge of user entries from a saved copy.
#include "TagStore.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "ByteString.h"
#include "ModuleDirectory.h"
#include "vl/bytes.h"
#include "TagFile.h"
#include "vl/core.h"
#include "vl/files.h"
#include "vl/memory.h"
#include "vl/owned.h"
#include "vl/spool.h"

namespace {

// Each operation takes a path from the handle by selector and works on the tag file behind it, so
// the files hold the state that calls share. Lookups go through the directory copy of
// read_tag_directory, while insert and delete load the whole file and have it replaced in one
// step; a changed substance or version is written in place. Open works out the tag paths and their
// saved-copy paths, and close copies files with user entries to the saved copies and frees the
// handle. Merge then brings back from a saved copy the user entries whose names the tag file
// lacks.
HMODULE hInst = nullptr;
// Created on process attach and deleted on detach; no operation enters it.
std::mutex* g_criticalSection = nullptr;

// Failure value of the two name lookups. It cannot be mistaken for a result, as those are 0 or 1
// for a flag and 0 to 255 for an identifier.
constexpr uint32_t kFailure16 = 0xFFFF;


// Only the low 16 bits choose a file: 0x10002 selects the same paths as 2.
uint32_t selector16(uint32_t selector)
{
    return selector & 0xFFFF;
}

// Copies the old header so that the version and the two bytes after it are carried over. The count
// passed in must match the directory that the caller writes behind this header.
std::vector<uint8_t> header_bytes(const TagImage& image, uint16_t flags, uint16_t count)
{
    std::vector<uint8_t> header(image.header, image.header + kTagHeaderSize);
    vl::put_le16(header.data() + 4, flags);
    vl::put_le16(header.data() + 6, count);
    return header;
}

} // namespace

// The pointer leads into the handle itself, so it is good only until close frees the handle.
// Callers check handle for null first.
char* VLTAGGetTagFullPath(TagStoreHandle* handle, uint32_t selector)
{
    switch (selector16(selector)) {
    case 2:
        return handle->manualPath;
    case 3:
        return handle->paperPath;
    default:
        return handle->stampPath;
    }
}

// An empty string here means that open left this file without a saved copy, and close then skips
// it.
char* VLTAGGetTodFullPath(TagStoreHandle* handle, uint32_t selector)
{
    switch (selector16(selector)) {
    case 2:
        return handle->manualTodPath;
    case 3:
        return handle->paperTodPath;
    default:
        return handle->stampTodPath;
    }
}

// Call it with ids null for the count, then with an array that has room for every entry; the
// capacity is not passed in.
VL_API uint32_t VLTAGGetSubID(TagStoreHandle* handle, uint16_t* ids, uint32_t selector)
{
    if (!handle)
        return 0;
    if (!ids) {
        // The count alone comes from the header, even of a file whose
        // directory is cut short.
        TagImage header;
        return read_tag_file(VLTAGGetTagFullPath(handle, selector), TagRead::HeaderOnly, header) ? header.count() : 0;
    }
    auto image = read_tag_directory(VLTAGGetTagFullPath(handle, selector));
    if (!image)
        return 0;
    // Identifiers are given out as their low byte, the part that find compares: a stored 0x0134
    // comes back as 0x34.
    for (size_t i = 0; i < image->count(); ++i)
        ids[i] = uint16_t(image->record(i).id() & 0xFF);
    return image->count();
}

uint32_t VLTAGGetMinID(TagStoreHandle* handle, uint32_t selector)
{
    uint32_t count = VLTAGGetSubID(handle, nullptr, selector);
    if (count == 0)
        return 50;
    std::vector<uint16_t> ids;
    try {
        ids.assign(count, 0);
    } catch (...) {
        return 0;
    }
    // A different count means that the directory could not be read or that the file changed since
    // the first call, so no identifier is given out.
    if (VLTAGGetSubID(handle, ids.data(), selector) != count)
        return 0;
    uint32_t largest = 0;
    for (uint16_t id : ids)
        largest = std::max<uint32_t>(largest, id);
    // With identifiers 1, 50, 51 and 53 this returns 52. With 50 and 51 it finds no gap and the
    // result below is 52; with 1 and 2 it does not run at all and the result is 50.
    for (uint32_t candidate = 50; candidate < largest; ++candidate) {
        bool used = false;
        for (uint16_t id : ids)
            used = used || id == candidate;
        if (!used)
            return candidate;
    }
    if (largest < 50)
        return 50;
    // Identifiers are compared as 8-bit values: 256 would alias 0.
    return largest + 1 <= 0xFF ? largest + 1 : 0;
}

VL_API uint32_t VLTAGGetSubName(TagStoreHandle* handle, uint32_t id, char* name, uint32_t selector)
{
    if (!handle || !name)
        return kFailure16;
    // Cleared before the file is read, so that a failed lookup leaves an empty string and not the
    // caller's old text.
    name[0] = 0;
    auto image = read_tag_directory(VLTAGGetTagFullPath(handle, selector));
    if (!image)
        return kFailure16;
    int index = image->find(id);
    if (index < 0)
        return kFailure16;
    TagRecord record = image->record(size_t(index));
    std::string chosen = record.name(handle->nameSelector);
    std::memcpy(name, chosen.c_str(), chosen.size() + 1);
    // An entry that exists but has an empty chosen name is reported like a missing one.
    if (chosen.empty())
        return kFailure16;
    return record.flags() & 1;
}

// Compares the names that nameSelector picks, in directory order and with regard to case; the
// first match wins when a name occurs twice.
VL_API uint32_t VLTAGGetIDFromName(TagStoreHandle* handle, const char* name, uint32_t selector)
{
    if (!handle || !name)
        return kFailure16;
    auto image = read_tag_directory(VLTAGGetTagFullPath(handle, selector));
    if (!image)
        return kFailure16;
    for (size_t i = 0; i < image->count(); ++i) {
        TagRecord record = image->record(i);
        if (lstrcmpA(record.name(handle->nameSelector).c_str(), name) == 0)
            return record.id() & 0xFF;
    }
    return kFailure16;
}

VL_API uint32_t VLTAGGetSubstance(TagStoreHandle* handle, uint32_t id, void* buffer, uint32_t count,
                                  uint32_t selector)
{
    if (!handle || !buffer)
        return 0;
    // Counts are 16 bits wide, so 0x10004 asks for 4 bytes. A count of 0 succeeds for an existing
    // entry and copies nothing.
    count &= 0xFFFF;
    const char* path = VLTAGGetTagFullPath(handle, selector);
    auto image = read_tag_directory(path);
    if (!image)
        return 0;
    int index = image->find(id);
    if (index < 0)
        return 0;
    uint64_t offset = image->substance_offset(size_t(index));
    vl::OwnedHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return 0;
    // The count may run on into the following substances, but never past the
    // end of the file: such a read fails and leaves the buffer alone.
    DWORD length = GetFileSize(file.get(), nullptr);
    // The sum is taken in 64 bits, as offset is, so a large offset cannot wrap round and pass the
    // check.
    if (length == INVALID_FILE_SIZE || offset + count > length)
        return 0;
    // The read goes to a buffer of its own, so that a short or failed read does not reach the
    // caller's bytes.
    std::vector<uint8_t> data(count);
    if (SetFilePointer(file.get(), LONG(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return 0;
    DWORD got = 0;
    if (count > 0 && (!ReadFile(file.get(), data.data(), count, &got, nullptr) || got != count))
        return 0;
    std::memcpy(buffer, data.data(), count);
    // A change stores the identifier's high byte here; the caller gets 0 instead, in line with the
    // 8-bit identifiers of the other lookups.
    if (count >= 2)
        static_cast<uint8_t*>(buffer)[1] = 0;
    return 1;
}

VL_API int32_t VLTAGSubChange(TagStoreHandle* handle, uint32_t id, void* data, uint32_t count, uint32_t selector)
{
    if (!handle || !data)
        return 0;
    count &= 0xFFFF;
    const char* path = VLTAGGetTagFullPath(handle, selector);
    TagImage image;
    if (!read_tag_file(path, TagRead::Everything, image))
        return 0;
    int index = image.find(id);
    if (index < 0)
        return 0;
    TagRecord record = image.record(size_t(index));
    // The size must stay the same, because later substances are found by adding up the sizes of
    // the records ahead of them. This is also what makes writing in place possible.
    if (record.size() != count)
        return 0;
    uint8_t* bytes = static_cast<uint8_t*>(data);
    uint8_t id_bytes[2];
    vl::put_le16(id_bytes, record.id());
    // The record's own 16-bit identifier replaces the first bytes of the caller's buffer, which is
    // therefore altered even if the write fails. A one-byte substance takes just the low byte.
    std::memcpy(bytes, id_bytes, std::min<uint32_t>(2, count));
    uint64_t offset = image.substance_offset(size_t(index));
    // Share mode 0 keeps others from opening the file while its bytes are being replaced.
    vl::OwnedHandle file(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return 0;
    bool ok = SetFilePointer(file.get(), LONG(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
    DWORD wrote = 0;
    if (ok && count > 0)
        ok = WriteFile(file.get(), bytes, count, &wrote, nullptr) && wrote == count;
    if (!ok && wrote > 0) {
        // Put the old substance back so that a failed change leaves the file
        // as it was.
        SetFilePointer(file.get(), LONG(offset), nullptr, FILE_BEGIN);
        DWORD undo = 0;
        WriteFile(file.get(), image.substances.data() + image.offsets[size_t(index)], count, &undo, nullptr);
    }
    return ok ? 1 : 0;
}

VL_API int32_t VLTAGSubDelete(TagStoreHandle* handle, uint32_t id, uint32_t selector)
{
    if (!handle)
        return 0;
    const char* path = VLTAGGetTagFullPath(handle, selector);
    TagImage image;
    if (!read_tag_file(path, TagRead::Everything, image))
        return 0;
    int index = image.find(id);
    if (index < 0)
        return 0;
    // Close makes a saved copy only when the header's user bit is set, so the bit is worked out
    // again without the entry that goes.
    bool user_entry_left = false;
    for (size_t i = 0; i < image.count(); ++i) {
        TagRecord record = image.record(i);
        if (int(i) != index && !record.built_in() && (record.id() & 0xFF) != (id & 0xFF))
            user_entry_left = true;
    }
    uint16_t flags = uint16_t((image.flags() & ~kHeaderUserEntries) | (user_entry_left ? kHeaderUserEntries : 0));
    std::vector<std::vector<uint8_t>> pieces;
    pieces.push_back(header_bytes(image, flags, uint16_t(image.count() - 1)));
    std::vector<uint8_t> directory;
    // The remaining records keep their order, which must stay the order of the substances behind
    // them.
    for (size_t i = 0; i < image.count(); ++i)
        if (int(i) != index)
            directory.insert(directory.end(), image.record(i).bytes, image.record(i).bytes + kTagRecordSize);
    pieces.push_back(std::move(directory));
    // Cuts one substance out of the block: with sizes 4, 6 and 5, deleting the second gives start
    // 4 and end 10, so bytes 0 to 3 and 10 to 14 remain.
    uint32_t start = image.offsets[size_t(index)];
    uint32_t end = start + image.record(size_t(index)).size();
    pieces.emplace_back(image.substances.begin(), image.substances.begin() + start);
    pieces.emplace_back(image.substances.begin() + end, image.substances.end());
    return rewrite_tag_file(path, pieces) ? 1 : 0;
}

VL_API uint32_t VLTAGSubInsert(TagStoreHandle* handle, void* data, const char* name, uint32_t count,
                               uint32_t selector)
{
    // A name of 259 characters still leaves room for the terminator in its 260-byte field.
    if (!handle || !data || !name || VLStrlen(name) > 259)
        return 0;
    count &= 0xFFFF;
    const char* path = VLTAGGetTagFullPath(handle, selector);
    TagImage image;
    if (!read_tag_file(path, TagRead::Everything, image))
        return 0;
    uint32_t id = VLTAGGetMinID(handle, selector);
    // 65535 entries is the most that the 16-bit header count can hold; one more would turn it into
    // 0.
    if (id == 0 || image.count() == 0xFFFF)
        return 0;
    uint8_t* bytes = static_cast<uint8_t*>(data);
    // The new identifier is written into the caller's own buffer, and stays there even if the
    // rewrite then fails.
    if (count >= 1)
        bytes[0] = uint8_t(id);
    // The flags byte stays 0, which marks a user entry that a later merge may carry over.
    std::vector<uint8_t> record(kTagRecordSize, 0);
    vl::put_le16(record.data() + kRecordId, uint16_t(id));
    vl::put_le32(record.data() + kRecordSizeField, count);
    // Both fields get the same name, so the entry is found whatever nameSelector the handle has.
    std::memcpy(record.data() + kRecordFirstName, name, size_t(VLStrlen(name)));
    std::memcpy(record.data() + kRecordSecondName, name, size_t(VLStrlen(name)));
    std::vector<std::vector<uint8_t>> pieces;
    // Record and substance each go to the end of their block, so existing entries keep their
    // order. The user bit makes close save this file.
    pieces.push_back(header_bytes(image, uint16_t(image.flags() | kHeaderUserEntries), uint16_t(image.count() + 1)));
    pieces.push_back(image.directory);
    pieces.push_back(std::move(record));
    pieces.push_back(image.substances);
    pieces.emplace_back(bytes, bytes + count);
    return rewrite_tag_file(path, pieces) ? id : 0;
}

// The version comes from the header alone, and *version is not touched on failure.
VL_API int32_t VLTAGGetVersion(TagStoreHandle* handle, uint32_t, uint32_t selector, uint16_t* version)
{
    if (!handle || !version)
        return 0;
    TagImage image;
    if (!read_tag_file(VLTAGGetTagFullPath(handle, selector), TagRead::HeaderOnly, image))
        return 0;
    *version = image.version();
    return 1;
}

VL_API int32_t VLTAGSetVersion(TagStoreHandle* handle, uint32_t, uint32_t selector, uint32_t version)
{
    if (!handle)
        return 0;
    vl::OwnedHandle file(CreateFileA(VLTAGGetTagFullPath(handle, selector), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return 0;
    uint8_t header[kTagHeaderSize];
    DWORD got = 0;
    if (!ReadFile(file.get(), header, kTagHeaderSize, &got, nullptr) || got != kTagHeaderSize)
        return 0;
    // Only the low 16 bits of version are stored; the other six header bytes go back as they were
    // read.
    vl::put_le16(header, uint16_t(version));
    DWORD wrote = 0;
    // Reading the header moved the file position to 8. Without going back to 0 the header would
    // land on the first record.
    return SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) == 0
            && WriteFile(file.get(), header, kTagHeaderSize, &wrote, nullptr) && wrote == kTagHeaderSize
        ? 1
        : 0;
}

VL_API int32_t VLTAGOpenTag(TagStoreHandle** out, const char* printerName, int32_t nameSelector)
{
    if (!out)
        return 0;
    // GPTR memory is zeroed, so a saved-copy path that is never filled in reads as an empty
    // string, which close tests for. The owners free every block on an early return.
    vl::OwnedGlobal block(GlobalAlloc(GPTR, sizeof(TagStoreHandle)));
    vl::OwnedGlobal scratch_blocks[4];
    char* scratch[4] = {};
    bool allocated = bool(block);
    for (int i = 0; i < 4; ++i) {
        scratch_blocks[i].reset(GlobalAlloc(GPTR, 260));
        scratch[i] = static_cast<char*>(scratch_blocks[i].get());
        allocated = allocated && scratch[i];
    }
    if (!allocated)
        return 0;
    auto* handle = static_cast<TagStoreHandle*>(block.get());
    vl::OwnedPrinter printer;
    PRINTER_DEFAULTSA defaults = { nullptr, nullptr, PRINTER_ACCESS_USE };
    if (!printerName || !OpenPrinterA(const_cast<LPSTR>(printerName), printer.out(), &defaults))
        return 0;
    VLGetModuleName(ModuleTable::TagStore, printer.get(), 51, handle->manualPath);
    VLGetModuleName(ModuleTable::TagStore, printer.get(), 52, handle->stampPath);
    VLGetModuleName(ModuleTable::TagStore, printer.get(), 80, handle->paperPath);
    printer.reset();
    const char* paths[3] = { handle->manualPath, handle->stampPath, handle->paperPath };
    char* tods[3] = { handle->manualTodPath, handle->stampTodPath, handle->paperTodPath };
    // A tag path ending in STAMP.DAT gives the same folder and name with STAMP.TOD; a file without
    // a path keeps an empty saved-copy path.
    for (int i = 0; i < 3; ++i) {
        if (!*paths[i])
            continue;
        _splitpath(paths[i], scratch[0], scratch[1], scratch[2], scratch[3]);
        _makepath(tods[i], scratch[0], scratch[1], scratch[2], "TOD");
    }
    // A saved-copy name is not used when it is a tag file itself (a tag file
    // named *.TOD, in any letter case): close deletes saved copies before it
    // writes them and would destroy that tag file. Nor when two different
    // tag files would share it: one's copy would replace the other's, and a
    // merge would carry one file's entries into the other.
    bool unusable[3] = {};
    // This pass only marks, and the names are cleared afterwards: if A.DAT and A.BIN share A.TOD,
    // clearing the first at once would hide the clash from the second. Two equal tag paths may
    // share a saved copy.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3 && *tods[i]; ++j)
            unusable[i] = unusable[i] || (*paths[j] && lstrcmpiA(tods[i], paths[j]) == 0)
                || (j != i && lstrcmpiA(tods[i], tods[j]) == 0 && lstrcmpiA(paths[i], paths[j]) != 0);
    for (int i = 0; i < 3; ++i)
        if (unusable[i])
            *tods[i] = 0;
    handle->nameSelector = nameSelector;
    *out = static_cast<TagStoreHandle*>(block.release());
    return 1;
}

// The handle must not be used after this call, whatever it returns. The result is 0 when the work
// buffer or a saved copy could not be made.
VL_API int32_t VLTAGCloseTag(TagStoreHandle* handle)
{
    if (!handle)
        return 0;
    // The caller hands the handle back: it is released on every path.
    vl::OwnedGlobal block(handle);
    // Allocated before anything is deleted, so running out of memory here leaves the saved copies
    // in place.
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(2048, 0);
    } catch (...) {
        return 0;
    }
    const char* tods[3] = { handle->manualTodPath, handle->stampTodPath, handle->paperTodPath };
    const char* paths[3] = { handle->manualPath, handle->stampPath, handle->paperPath };
    // A damaged tag file leaves its saved copy as it was: copied, it would
    // replace the user's entries with a file that cannot be merged back, and
    // with its flag bit clear the copy would simply be gone.
    bool keep[3] = {};
    for (int i = 0; i < 3; ++i)
        keep[i] = *paths[i] && *tods[i] && check_tag_file(paths[i]) == TagFileCheck::Damaged;
    // Old copies go first, so a tag file with no user entries left ends up without a saved copy
    // and merge cannot bring deleted entries back.
    for (int i = 0; i < 3; ++i)
        if (*tods[i] && !keep[i])
            DeleteFileA(tods[i]);
    int32_t result = 1;
    for (int i = 0; i < 3 && result; ++i) {
        if (!*paths[i] || !*tods[i] || keep[i])
            continue;
        vl::OwnedHandle source(CreateFileA(paths[i], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!source)
            continue;
        uint8_t header[kTagHeaderSize];
        DWORD got = 0;
        // The flags are stored low byte first at offset 4, so the user bit is in header[4].
        if (!ReadFile(source.get(), header, kTagHeaderSize, &got, nullptr) || got != kTagHeaderSize
            || !(header[4] & kHeaderUserEntries))
            continue;
        vl::OwnedHandle copy(
            CreateFileA(tods[i], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!copy) {
            result = 0;
            break;
        }
        // The header check moved the position to 8, and the copy has to start with the header.
        SetFilePointer(source.get(), 0, nullptr, FILE_BEGIN);
        // A 5000-byte file goes over in pieces of 2048, 2048 and 904 bytes; the next read gives 0
        // bytes and ends the loop.
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(source.get(), buffer.data(), DWORD(buffer.size()), &read, nullptr) || read == 0)
                break;
            DWORD wrote = 0;
            if (!WriteFile(copy.get(), buffer.data(), read, &wrote, nullptr) || wrote != read) {
                // A partial saved copy would merge back garbage: drop it.
                result = 0;
                break;
            }
        }
        // Closed before the deletion below, which would fail while this handle holds the file with
        // share mode 0.
        copy.reset();
        if (!result)
            DeleteFileA(tods[i]);
    }
    return result;
}

// A missing saved copy counts as success, since there is nothing to merge. Entries already in the
// tag file are skipped by name, so a repeated merge does not double them.
VL_API int32_t VLTAGMergeDat(TagStoreHandle* handle, uint32_t selector)
{
    if (!handle)
        return 0;
    const char* tod = VLTAGGetTodFullPath(handle, selector);
    if (!file_exists(tod))
        return 1;
    TagImage saved;
    // The header alone settles whether there are entries; a saved copy with none gives 0.
    if (!read_tag_file(tod, TagRead::HeaderOnly, saved) || saved.count() == 0)
        return 0;
    if (!read_tag_file(tod, TagRead::Everything, saved))
        return 0;
    for (size_t i = 0; i < saved.count(); ++i) {
        TagRecord record = saved.record(i);
        if (record.built_in())
            continue;
        std::string name = record.name(handle->nameSelector);
        // The lookup checks the tag file again for each entry and so sees those just inserted: of
        // two saved entries with one name, only the first is added.
        if (VLTAGGetIDFromName(handle, name.c_str(), selector) != kFailure16)
            continue;
        // One byte to spare, so that an empty substance has a buffer too.
        std::vector<uint8_t> substance(size_t(record.size()) + 1);
        std::copy_n(saved.substances.begin() + saved.offsets[i], record.size(), substance.begin());
        // Insert gives the entry a new identifier and puts the chosen name in both fields, so the
        // saved identifier and the other name are not carried over.
        VLTAGSubInsert(handle, substance.data(), name.c_str(), record.size() & 0xFFFF, selector);
    }
    return 1;
}

// Reason 1 is process attach and 0 process detach; thread notifications change nothing and also
// return 1.
VL_API int32_t DllEntryPoint(HMODULE module, uint32_t reason, void*)
{
    if (reason == 1) {
        hInst = module;
        if (!g_criticalSection)
            g_criticalSection = new std::mutex;
    } else if (reason == 0) {
        // The pointer is cleared as well, so that another attach creates a new mutex and another
        // detach deletes nothing.
        delete g_criticalSection;
        g_criticalSection = nullptr;
    }
    return 1;
}
