// What the platform keeps count of for this process, sampled between soak
// rounds: a leak shows as a count that goes on growing.
#pragma once

#include <dirent.h>

#include <string>

#include "vl/core.h"
#include "vl/memory.h"
#include "vl/module.h"
#include "vl/registry.h"

namespace soak {

inline size_t open_descriptors()
{
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

struct ProcessCounts {
    size_t handles, memory_blocks, modules, registry_keys, descriptors;
};

inline ProcessCounts sample_process()
{
    return { vl::handle_count(), vl::memory_outstanding_blocks(), vl::loaded_module_count(),
             vl::registry_open_key_count(), open_descriptors() };
}

inline std::string describe(const ProcessCounts& c)
{
    return "handles " + std::to_string(c.handles) + ", memory blocks " + std::to_string(c.memory_blocks) + ", modules "
        + std::to_string(c.modules) + ", registry keys " + std::to_string(c.registry_keys) + ", descriptors "
        + std::to_string(c.descriptors);
}

} // namespace soak
