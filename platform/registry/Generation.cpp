// The shared change counter of the registry (see Generation.h).
#include "Generation.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vl/core.h"

namespace vl::registry {

namespace {

constexpr size_t kMapSize = 4096;
// The file's 64-bit words: the write count, the tree count, then the ring.
// Ring entry n % kRingSize holds key id and the low bits of n, so a reader
// can tell an entry of step n from an older one or one not yet written.
constexpr size_t kWrites = 0;
constexpr size_t kTree = 1;
constexpr size_t kRingStart = 8;
constexpr uint64_t kRingSize = kMapSize / sizeof(uint64_t) - kRingStart;
constexpr int kIdBits = 40;
constexpr uint64_t kIdMask = (uint64_t(1) << kIdBits) - 1;

uint64_t ring_entry(uint64_t step, int64_t key)
{
    return (step << kIdBits) | (uint64_t(key) & kIdMask);
}
// How often a reader checks that the file it maps is still the one under
// <root>/run (someone may clear that folder while processes run).
constexpr int64_t kCheckEveryMs = 100;
constexpr uint64_t kRemapStep = uint64_t(1) << 40;

int64_t coarse_ms()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

Generation::~Generation()
{
    unmap();
}

void Generation::unmap()
{
    if (m_counter)
        ::munmap(m_counter, kMapSize);
    if (m_fd >= 0)
        ::close(m_fd);
    m_counter = nullptr;
    m_fd = -1;
}

bool Generation::open(const std::string& folder)
{
    m_path = folder + "/registry.gen";
    return map_file();
}

bool Generation::map_file()
{
    unmap();
    int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    vl::make_file_private(fd);
    struct stat st {};
    // Two processes may create the file at once; growing it is idempotent and
    // the new bytes read as zero, a valid counter.
    if (::fstat(fd, &st) != 0 || (st.st_size < off_t(kMapSize) && ::ftruncate(fd, kMapSize) != 0)) {
        ::close(fd);
        return false;
    }
    void* map = ::mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_counter = static_cast<uint64_t*>(map);
    m_checked_ms = coarse_ms();
    return true;
}

// True (and the new file mapped) when the mapped file was unlinked.
bool Generation::replaced()
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_nlink > 0)
        return false;
    m_offset += kRemapStep;
    map_file();
    return true;
}

Generation::Counters Generation::load()
{
    if (m_counter) {
        int64_t now = coarse_ms();
        if (now - m_checked_ms >= kCheckEveryMs) {
            m_checked_ms = now;
            replaced();
        }
    }
    if (!m_counter) {
        uint64_t fresh = ++m_unmapped | (uint64_t(1) << 63);
        return { fresh, fresh };
    }
    // The writer bumps the tree counter first: a reader that sees the new
    // write count also sees the tree change that came with it.
    Counters c;
    c.writes = m_offset + __atomic_load_n(&m_counter[kWrites], __ATOMIC_ACQUIRE);
    c.tree = m_offset + __atomic_load_n(&m_counter[kTree], __ATOMIC_ACQUIRE);
    return c;
}

void Generation::bump(bool tree, const std::vector<int64_t>& keys)
{
    // A writer checks every time: a bump into a file nobody else maps any
    // more would leave the other processes' caches stale.
    replaced();
    if (!m_counter && !m_path.empty())
        map_file();
    if (!m_counter)
        return;
    if (tree)
        __atomic_fetch_add(&m_counter[kTree], 1, __ATOMIC_ACQ_REL);
    // A write of no value still takes a step (key 0, which no key has), so
    // that every commit changes the count.
    static const std::vector<int64_t> kNoKey { 0 };
    for (int64_t key : keys.empty() ? kNoKey : keys) {
        const uint64_t step = __atomic_add_fetch(&m_counter[kWrites], 1, __ATOMIC_ACQ_REL);
        __atomic_store_n(&m_counter[kRingStart + step % kRingSize], ring_entry(step, key), __ATOMIC_RELEASE);
    }
}

bool Generation::written_keys(uint64_t from, uint64_t to, std::vector<int64_t>& keys)
{
    keys.clear();
    if (!m_counter || to - from > kRingSize || from < m_offset || to < from)
        return false;
    for (uint64_t n = from + 1 - m_offset; n <= to - m_offset; ++n) {
        const uint64_t entry = __atomic_load_n(&m_counter[kRingStart + n % kRingSize], __ATOMIC_ACQUIRE);
        if (entry >> kIdBits != (n & (~uint64_t(0) >> kIdBits)))
            return false;
        keys.push_back(int64_t(entry & kIdMask));
    }
    return true;
}

} // namespace vl::registry
