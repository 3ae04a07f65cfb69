// The registry's change counters: two 64-bit integers in a small file under
// <root>/run that every process maps, bumped after each committed write, so a
// process can tell with two atomic loads whether its cache is still current.
// One counts every write; the other only writes that create or delete keys,
// after which the cached key paths are stale too.
#pragma once

#include <cstdint>
#include <string>

namespace vl::registry {

class Generation {
public:
    Generation() = default;
    ~Generation();
    Generation(const Generation&) = delete;
    Generation& operator=(const Generation&) = delete;

    // Maps <folder>/registry.gen, creating it when missing. Returns false when
    // the file cannot be made or mapped; the counter then always reads as
    // "changed", which turns caching off but keeps every answer right.
    bool open(const std::string& folder);

    struct Counters {
        uint64_t writes { 0 };
        uint64_t tree { 0 };
    };
    // The current values. `writes` differs from every earlier value after a
    // write was committed anywhere, `tree` after a key was created or deleted;
    // both change after the file was replaced, and on every call while no file
    // is mapped.
    Counters load();
    // Called after a write has been committed; `tree` when it created or
    // deleted keys.
    void bump(bool tree);

private:
    bool map_file();
    void unmap();
    bool replaced();

    std::string m_path;
    int m_fd { -1 };
    uint64_t* m_counter { nullptr };
    // Added to the counter so that values stay unique across a remap.
    uint64_t m_offset { 0 };
    uint64_t m_unmapped { 0 };
    int64_t m_checked_ms { 0 };
};

} // namespace vl::registry
