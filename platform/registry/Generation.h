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

    // The current value; a fresh value (never equal to an earlier load) when
    // the counter is not mapped.
    uint64_t load() const;
    // Called after a write has been committed.
    void bump();
    bool mapped() const { return m_counter != nullptr; }

private:
    uint64_t* m_counter { nullptr };
    mutable uint64_t m_unmapped { 0 };
};

} // namespace vl::registry
