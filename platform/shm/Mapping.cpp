// Named shared memory over POSIX shared memory objects, with the Windows
// lifetime: a mapping lives while some process holds a handle (or a view) to
// it. Each holder keeps a shared flock on the mapping's holder file under
// <root>/run/shm/ for as long as it holds the mapping; the kernel drops that
// lock however the process ends, so a mapping whose holders are all gone is
// found stale (an exclusive lock succeeds) and is removed. Creating, opening
// and closing run under one machine-wide lock file, so that no holder comes
// or goes between a check and what follows from it.
//
// The POSIX names are in one namespace for every user of the host: each name
// carries the user's id, and an object found under it that belongs to someone
// else (who made it first, to take the name) is reported and never used.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <mutex>
#include <string>

#include "vl/core.h"
#include "vl/shm.h"

namespace vl {

namespace {

constexpr DWORD kMappedAlignment = 1132; // ERROR_MAPPED_ALIGNMENT
constexpr uint64_t kGranularity = 65536;

uint64_t fnv1a(std::string_view text, uint64_t seed)
{
    uint64_t h = seed;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The start of every object name of this user and machine root:
// "vl<uid>-<root hashed>-".
std::string stem_prefix()
{
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "vl%u-%016llx-", unsigned(::geteuid()),
                  (unsigned long long)fnv1a(machine_root(), 0xcbf29ce484222325ULL));
    return prefix;
}

// The POSIX object and holder file of a name: the user, the root and the
// name hashed, so that any character may appear in the name and users and
// machine roots stay apart.
std::string object_stem(std::string_view name)
{
    char hashed[40];
    std::snprintf(hashed, sizeof hashed, "%016llx%016llx", (unsigned long long)fnv1a(name, 0xcbf29ce484222325ULL),
                  (unsigned long long)fnv1a(name, 0x84222325cbf29ce4ULL));
    return stem_prefix() + hashed;
}

// An object under one of our names that another user made: said on standard
// error with its owner, since the Win32 code alone (ERROR_ACCESS_DENIED)
// cannot tell who holds the name.
HANDLE refuse_foreign(std::string_view name, const std::string& stem, uid_t owner)
{
    std::fprintf(stderr,
                 "valto: the shared memory object /%s for the mapping \"%.*s\" belongs to another user (uid %u); "
                 "it is not used\n",
                 stem.c_str(), int(name.size()), name.data(), unsigned(owner));
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

// The owner of the object under stem, or -1 when there is none (or it cannot
// be seen).
long object_owner(const std::string& stem)
{
    struct stat st {};
    if (::stat(("/dev/shm/" + stem).c_str(), &st) != 0)
        return -1;
    return long(st.st_uid);
}

std::string holder_folder()
{
    return root_folder("run/shm");
}

// The machine-wide lock, held for the life of the object.
class MachineLock {
public:
    MachineLock()
    {
        std::string path = holder_folder() + "/.lock";
        m_fd = open_file(path, O_RDWR | O_CREAT);
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~MachineLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// True when some open file description holds a lock on the holder file.
// Call under the machine lock.
bool is_held(const std::string& holder_path)
{
    int fd = ::open(holder_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// Removes the object and holder file of a mapping nobody holds. Call under
// the machine lock.
void remove_mapping(const std::string& stem)
{
    // Another user's object under the name is theirs to remove, even for root.
    if (long owner = object_owner(stem); owner < 0 || uid_t(owner) == ::geteuid())
        ::shm_unlink(("/" + stem).c_str());
    ::unlink((holder_folder() + "/" + stem).c_str());
}

// Removes every mapping whose holders are all gone (killed processes leave
// them behind). Call under the machine lock.
void sweep_stale()
{
    std::string folder = holder_folder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const std::string prefix = stem_prefix();
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0 && !is_held(folder + "/" + name))
            remove_mapping(name);
    }
    ::closedir(dir);
}

class MappingObject final : public KernelObject {
public:
    MappingObject(int shm_fd, int holder_fd, uint64_t size, bool writable, std::string stem)
        : m_shm_fd(shm_fd), m_holder_fd(holder_fd), m_size(size), m_writable(writable), m_stem(std::move(stem))
    {
    }
    ~MappingObject() override
    {
        if (m_holder_fd >= 0) {
            MachineLock lock;
            ::close(m_holder_fd);
            if (!is_held(holder_folder() + "/" + m_stem))
                remove_mapping(m_stem);
        }
        ::close(m_shm_fd);
    }
    int shm_fd() const { return m_shm_fd; }
    uint64_t size() const { return m_size; }
    bool writable() const { return m_writable; }

private:
    int m_shm_fd;
    int m_holder_fd; // -1 for a mapping without a name
    uint64_t m_size;
    bool m_writable;
    std::string m_stem;
};

struct View {
    size_t length;
    std::shared_ptr<MappingObject> mapping; // a view keeps its mapping alive
};

struct Views {
    std::mutex lock;
    std::map<uintptr_t, View> views;
};

Views& views()
{
    static Views* instance = new Views;
    return *instance;
}

HANDLE fail(DWORD code)
{
    SetLastError(code);
    return nullptr;
}

DWORD error_from_errno(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOSPC:
    case EFBIG:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// Opens the holder file and takes a shared lock on it for this handle.
int hold(const std::string& stem)
{
    std::string path = holder_folder() + "/" + stem;
    int fd = open_file(path, O_RDONLY | O_CREAT);
    if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A mapping without a name has no name to take either: memory of its own.
HANDLE create_unnamed(uint64_t size, bool writable)
{
    int fd = ::memfd_create("valto-mapping", MFD_CLOEXEC);
    if (fd < 0)
        return fail(error_from_errno(errno));
    if (::ftruncate(fd, off_t(size)) != 0) {
        int error = errno;
        ::close(fd);
        return fail(error_from_errno(error));
    }
    SetLastError(ERROR_SUCCESS);
    return handle_insert(std::make_shared<MappingObject>(fd, -1, size, writable, std::string()));
}

} // namespace

} // namespace vl

VL_API HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD size_high,
                                        DWORD size_low, LPCSTR name)
{
    if (file != INVALID_HANDLE_VALUE)
        return vl::fail(ERROR_NOT_SUPPORTED); // only page-file backed mappings
    DWORD page = protect & 0xFF;
    if (page != PAGE_READONLY && page != PAGE_READWRITE)
        return vl::fail(ERROR_INVALID_PARAMETER);
    uint64_t size = (uint64_t(size_high) << 32) | size_low;
    if (size == 0 || size > uint64_t(SIZE_MAX / 2))
        return vl::fail(ERROR_INVALID_PARAMETER);
    bool writable = page == PAGE_READWRITE;
    if (!name || !*name)
        return vl::create_unnamed(size, writable);

    std::string stem = vl::object_stem(name);
    std::string object = "/" + stem;
    vl::MachineLock lock;
    if (!lock.ok())
        return vl::fail(ERROR_ACCESS_DENIED);
    vl::sweep_stale();
    bool exists = vl::is_held(vl::holder_folder() + "/" + stem);
    int shm_fd = -1;
    if (exists) {
        shm_fd = ::shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0600);
    } else {
        if (long owner = vl::object_owner(stem); owner >= 0 && uid_t(owner) != ::geteuid())
            return vl::refuse_foreign(name, stem, uid_t(owner));
        ::shm_unlink(object.c_str()); // left by holders that were killed
        shm_fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (shm_fd >= 0 && ::ftruncate(shm_fd, off_t(size)) != 0) {
            int error = errno;
            ::close(shm_fd);
            ::shm_unlink(object.c_str());
            return vl::fail(vl::error_from_errno(error));
        }
    }
    if (shm_fd < 0) {
        const int error = errno;
        if (long owner = vl::object_owner(stem); owner >= 0 && uid_t(owner) != ::geteuid())
            return vl::refuse_foreign(name, stem, uid_t(owner));
        return vl::fail(vl::error_from_errno(error));
    }
    struct stat st {};
    const bool seen = ::fstat(shm_fd, &st) == 0;
    if (seen && st.st_uid != ::geteuid()) {
        ::close(shm_fd);
        return vl::refuse_foreign(name, stem, st.st_uid);
    }
    if (exists && seen)
        size = uint64_t(st.st_size); // an existing mapping keeps its size
    int holder = vl::hold(stem);
    if (holder < 0) {
        ::close(shm_fd);
        if (!exists)
            vl::remove_mapping(stem);
        return vl::fail(ERROR_ACCESS_DENIED);
    }
    HANDLE handle = vl::handle_insert(std::make_shared<vl::MappingObject>(shm_fd, holder, size, writable, stem));
    SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

VL_API HANDLE WINAPI OpenFileMappingA(DWORD access, BOOL, LPCSTR name)
{
    if (!name || !*name)
        return vl::fail(ERROR_INVALID_PARAMETER);
    std::string stem = vl::object_stem(name);
    vl::MachineLock lock;
    if (!lock.ok())
        return vl::fail(ERROR_ACCESS_DENIED);
    if (!vl::is_held(vl::holder_folder() + "/" + stem)) {
        vl::remove_mapping(stem); // left behind by holders that were killed
        return vl::fail(ERROR_FILE_NOT_FOUND);
    }
    int shm_fd = ::shm_open(("/" + stem).c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (shm_fd < 0)
        return vl::fail(ERROR_FILE_NOT_FOUND);
    struct stat st;
    if (::fstat(shm_fd, &st) != 0) {
        ::close(shm_fd);
        return vl::fail(ERROR_FILE_NOT_FOUND);
    }
    if (st.st_uid != ::geteuid()) {
        ::close(shm_fd);
        return vl::refuse_foreign(name, stem, st.st_uid);
    }
    int holder = vl::hold(stem);
    if (holder < 0) {
        ::close(shm_fd);
        return vl::fail(ERROR_ACCESS_DENIED);
    }
    bool writable = (access & (FILE_MAP_WRITE | FILE_MAP_COPY)) != 0 || access == FILE_MAP_ALL_ACCESS;
    SetLastError(ERROR_SUCCESS);
    return vl::handle_insert(std::make_shared<vl::MappingObject>(shm_fd, holder, uint64_t(st.st_size), writable, stem));
}

VL_API LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes)
{
    auto object = vl::handle_get<vl::MappingObject>(mapping);
    if (!object)
        return vl::fail(ERROR_INVALID_HANDLE);
    uint64_t offset = (uint64_t(offset_high) << 32) | offset_low;
    if (offset % vl::kGranularity)
        return vl::fail(vl::kMappedAlignment);
    if (offset >= object->size() || bytes > object->size() - offset)
        return vl::fail(ERROR_ACCESS_DENIED);
    size_t length = bytes ? bytes : size_t(object->size() - offset);
    bool copy = (access & FILE_MAP_COPY) && access != FILE_MAP_ALL_ACCESS;
    bool write = (access & FILE_MAP_WRITE) || access == FILE_MAP_ALL_ACCESS;
    if (write && !copy && !object->writable())
        return vl::fail(ERROR_ACCESS_DENIED);
    int prot = (write || copy) ? PROT_READ | PROT_WRITE : PROT_READ;
    void* address = ::mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, object->shm_fd(), off_t(offset));
    if (address == MAP_FAILED)
        return vl::fail(vl::error_from_errno(errno));
    vl::Views& v = vl::views();
    std::lock_guard guard(v.lock);
    v.views[reinterpret_cast<uintptr_t>(address)] = vl::View { length, object };
    SetLastError(ERROR_SUCCESS);
    return address;
}

VL_API BOOL WINAPI UnmapViewOfFile(LPCVOID address)
{
    vl::View view;
    {
        vl::Views& v = vl::views();
        std::lock_guard guard(v.lock);
        auto it = v.views.find(reinterpret_cast<uintptr_t>(address));
        if (it == v.views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        view = std::move(it->second);
        v.views.erase(it);
    }
    ::munmap(const_cast<void*>(address), view.length);
    return TRUE; // the mapping itself goes when view drops the last reference
}
