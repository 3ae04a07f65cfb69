// The shared change counter of the registry (see Generation.h).
#include "Generation.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::registry {

namespace {
constexpr size_t kMapSize = 4096;
}

Generation::~Generation()
{
    if (m_counter)
        ::munmap(m_counter, kMapSize);
}

bool Generation::open(const std::string& folder)
{
    std::string path = folder + "/registry.gen";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat st {};
    // Two processes may create the file at once; growing it is idempotent and
    // the new bytes read as zero, a valid counter.
    if (::fstat(fd, &st) != 0 || (st.st_size < off_t(kMapSize) && ::ftruncate(fd, kMapSize) != 0)) {
        ::close(fd);
        return false;
    }
    void* map = ::mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return false;
    m_counter = static_cast<uint64_t*>(map);
    return true;
}

uint64_t Generation::load() const
{
    if (!m_counter)
        return ++m_unmapped | (uint64_t(1) << 63);
    return __atomic_load_n(m_counter, __ATOMIC_ACQUIRE);
}

void Generation::bump()
{
    if (m_counter)
        __atomic_fetch_add(m_counter, 1, __ATOMIC_ACQ_REL);
}

} // namespace vl::registry
