// FindResourceA and friends, and LoadStringA, over the .res a module carries.
#include "vl/resource.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "vl/core.h"
#include "vl/module.h"
#include "vl/resfile.h"

namespace {

// The parsed headers of one loaded module's resources. Kept for the life of
// the process, so that an HRSRC (a pointer to one of the entries) never
// points to freed memory, even after the module is gone.
struct Index {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool valid = false;
    std::vector<vl::ResEntry> entries;
};

std::mutex g_lock;
std::map<uint64_t, std::unique_ptr<Index>> g_indexes;

// The index of a module's resources, or null (no module, no resources, or
// a damaged section: SetLastError is then called).
const Index* index_of(HMODULE module)
{
    vl::ModuleResources section;
    if (!vl::module_resources(module, section)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard guard(g_lock);
    auto& slot = g_indexes[section.serial];
    if (!slot) {
        slot = std::make_unique<Index>();
        slot->data = section.data;
        slot->size = section.size;
        slot->valid = vl::parse_res(section.data, section.size, slot->entries);
    }
    if (!slot->valid) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return slot.get();
}

// The index holding the entry an HRSRC points to.
const Index* index_of_entry(HRSRC resource)
{
    auto* entry = reinterpret_cast<const vl::ResEntry*>(resource);
    std::lock_guard guard(g_lock);
    for (auto& [serial, index] : g_indexes) {
        if (index->entries.empty())
            continue;
        const vl::ResEntry* first = index->entries.data();
        if (entry >= first && entry < first + index->entries.size())
            return index.get();
    }
    return nullptr;
}

HRSRC find(HMODULE module, LPCSTR type, LPCSTR name, int language)
{
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const Index* index = index_of(module);
    if (!index)
        return nullptr;
    vl::ResName wanted_type = vl::res_name_from_arg(type);
    vl::ResName wanted_name = vl::res_name_from_arg(name);
    if (const vl::ResEntry* entry = vl::find_res(index->entries, wanted_type, wanted_name, language))
        return reinterpret_cast<HRSRC>(const_cast<vl::ResEntry*>(entry));
    bool type_found = false, name_found = false;
    for (const vl::ResEntry& entry : index->entries) {
        if (vl::res_name_matches(entry.type, wanted_type)) {
            type_found = true;
            if (vl::res_name_matches(entry.name, wanted_name))
                name_found = true;
        }
    }
    SetLastError(!type_found ? ERROR_RESOURCE_TYPE_NOT_FOUND
                             : !name_found ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
}

} // namespace

VL_API HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type)
{
    return find(module, type, name, -1);
}

VL_API HRSRC WINAPI FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language)
{
    // The neutral language asks for the usual choice, as on Windows.
    return find(module, type, name, language == 0 ? -1 : int(language));
}

VL_API HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource)
{
    const Index* index = resource ? index_of_entry(resource) : nullptr;
    if (!index) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* entry = reinterpret_cast<const vl::ResEntry*>(resource);
    return const_cast<uint8_t*>(index->data + entry->offset);
}

VL_API LPVOID WINAPI LockResource(HGLOBAL data)
{
    return data;
}

VL_API DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource)
{
    if (!resource || !index_of_entry(resource)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return DWORD(reinterpret_cast<const vl::ResEntry*>(resource)->size);
}

VL_API BOOL WINAPI FreeResource(HGLOBAL data)
{
    // Resources stay mapped with their module; there is nothing to free.
    return FALSE;
}

VL_API int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size)
{
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    buffer[0] = '\0';
    const Index* index = index_of(module);
    if (!index)
        return 0;
    std::u16string text;
    if (!vl::res_string(index->data, index->entries, id, text)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    std::string converted = vl::utf16_to_cp932(text);
    // Truncated to size - 1 bytes, never in the middle of a double-byte
    // character.
    size_t keep = 0;
    size_t limit = size_t(size) - 1;
    while (keep < converted.size()) {
        size_t step = vl::is_lead_byte((unsigned char)converted[keep]) && keep + 1 < converted.size() ? 2 : 1;
        if (keep + step > limit)
            break;
        keep += step;
    }
    std::memcpy(buffer, converted.data(), keep);
    buffer[keep] = '\0';
    return int(keep);
}
