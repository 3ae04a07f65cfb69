// Builds tag files byte by byte for tests and the fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TagStore.h"

struct FixtureEntry {
    uint16_t id;
    uint8_t flags; // bit 0: built-in
    std::string first;
    std::string second;
    std::vector<uint8_t> substance; // its first two bytes should repeat the id
};

std::vector<uint8_t> build_tag_file(const std::vector<FixtureEntry>& entries, uint16_t version = 1,
                                  uint16_t flags = 0, uint16_t reserved = 0);
// A substance of n bytes that starts with the 16-bit id, then filler.
std::vector<uint8_t> make_substance(uint16_t id, size_t n, uint8_t filler);
// A handle whose three paths name files in folder (a host or Windows path).
TagStoreHandle make_handle(const std::string& folder, int32_t name_selector);
