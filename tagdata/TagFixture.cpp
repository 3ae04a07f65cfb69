// Tag files, substances and handles built byte by byte for the tests.
#include "TagFixture.h"

#include <cstring>

// Lays out a tag file in memory as an 8-byte header, one 528-byte record per entry and then the
// substances, and makes matching substances and handles. The sizes in the records are the only
// link to the data behind them, so both loops must walk the entries in the same order.
std::vector<uint8_t> build_tag_file(const std::vector<FixtureEntry>& entries, uint16_t version, uint16_t flags,
                                  uint16_t reserved)
{
    std::vector<uint8_t> out;
    auto put16 = [&](uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    put16(version);
    put16(reserved);
    put16(flags);
    put16(uint16_t(entries.size()));
    for (const FixtureEntry& e : entries) {
        std::vector<uint8_t> record(528, 0);
        record[0] = uint8_t(e.id);
        record[1] = uint8_t(e.id >> 8);
        record[2] = e.flags;
        uint32_t size = uint32_t(e.substance.size());
        for (int i = 0; i < 4; ++i)
            record[4 + i] = uint8_t(size >> (8 * i));
        // A name of 260 bytes or more fills its field without a terminator; a shorter one is ended
        // by the zeros already in the record.
        std::memcpy(&record[8], e.first.data(), std::min<size_t>(e.first.size(), 260));
        std::memcpy(&record[268], e.second.data(), std::min<size_t>(e.second.size(), 260));
        out.insert(out.end(), record.begin(), record.end());
    }
    for (const FixtureEntry& e : entries)
        out.insert(out.end(), e.substance.begin(), e.substance.end());
    return out;
}

std::vector<uint8_t> make_substance(uint16_t id, size_t n, uint8_t filler)
{
    std::vector<uint8_t> s(n, filler);
    // A one-byte substance holds just the low byte of the id, and an empty one none of it.
    if (n > 0)
        s[0] = uint8_t(id);
    if (n > 1)
        s[1] = uint8_t(id >> 8);
    return s;
}

TagStoreHandle make_handle(const std::string& folder, int32_t name_selector)
{
    TagStoreHandle h {};
    // At most 259 characters go into the zeroed handle, so even a path that was cut keeps its
    // terminator.
    auto set = [](char* field, const std::string& value) { std::strncpy(field, value.c_str(), 259); };
    set(h.manualPath, folder + "/MANUAL.DAT");
    set(h.stampPath, folder + "/STAMP.DAT");
    set(h.paperPath, folder + "/PAPER.DAT");
    set(h.manualTodPath, folder + "/MANUAL.TOD");
    set(h.stampTodPath, folder + "/STAMP.TOD");
    set(h.paperTodPath, folder + "/PAPER.TOD");
    h.nameSelector = name_selector;
    return h;
}
