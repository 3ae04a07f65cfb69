// The registry's change counter: one 64-bit integer in a small file under
// <root>/run that every process maps, bumped after each committed write, so a
// process can tell with one atomic load whether its cache is still current.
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

    // The current value. It differs from every earlier one after a write was
    // committed anywhere, after the file was replaced, and on every call while
    // no file is mapped.
    uint64_t load();
    // Called after a write has been committed.
    void bump();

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
