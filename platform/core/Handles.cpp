// The process's table of kernel-object handles.
#include <mutex>
#include <unordered_map>

#include "vl/core.h"

namespace vl {

KernelObject::~KernelObject() = default;

namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Handle values are multiples of 4 from 0x100 up, like Windows', and never
    // reused while the process runs, so a stale handle fails cleanly.
    uintptr_t next = 0x100;
};

HandleTable& table()
{
    static HandleTable* instance = new HandleTable;
    return *instance;
}

} // namespace

HANDLE handle_insert(std::shared_ptr<KernelObject> object)
{
    HandleTable& t = table();
    std::lock_guard guard(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> handle_lookup(HANDLE handle)
{
    HandleTable& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool handle_remove(HANDLE handle)
{
    std::shared_ptr<KernelObject> doomed;
    HandleTable& t = table();
    {
        std::lock_guard guard(t.lock);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end())
            return false;
        doomed = std::move(it->second);
        t.objects.erase(it);
    }
    // The object is destroyed outside the lock: its destructor may close others.
    return true;
}

size_t handle_count()
{
    HandleTable& t = table();
    std::lock_guard guard(t.lock);
    return t.objects.size();
}

} // namespace vl

VL_API BOOL WINAPI CloseHandle(HANDLE handle)
{
    if (!vl::handle_remove(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
