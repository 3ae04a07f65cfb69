// The registry's change counters: a small file under <root>/run that every
// process maps, bumped after each committed write, so a process can tell with
// two atomic loads whether its cache is still current. One counts the keys
// whose values were written, each with its id in a ring that follows, so a
// reader drops only those; the other counts writes that create or delete
// keys, after which the cached key paths are stale too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    // Called after a write has been committed: `keys` are the keys whose
    // values it wrote, `tree` tells that it created or deleted keys. Each key
    // takes one step of the write count and one place in the ring.
    void bump(bool tree, const std::vector<int64_t>& keys);
    // The keys whose values were written between two loads of `writes`
    // (`from` earlier than `to`). False when that cannot be told: more writes
    // than the ring holds, an entry not yet or no longer in place, or no file
    // mapped; the caller then drops everything.
    bool written_keys(uint64_t from, uint64_t to, std::vector<int64_t>& keys);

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
