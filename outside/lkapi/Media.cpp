// Levels, paper sizes and the empty cassette, as every route reports them.
#include "Media.h"

#include <algorithm>
#include <cstdlib>

namespace lkapi {

namespace {

    // The paper size codes by the paper's short and long edge in hundredths
    // of a millimetre.
    struct PaperSize {
        long short_edge;
        long long_edge;
        uint8_t code;
    };
    constexpr PaperSize paper_sizes[] = {
        { 29700, 42000, 13 }, // A3
        { 21000, 29700, 14 }, // A4
        { 14800, 21000, 15 }, // A5
        { 10500, 14800, 16 }, // A6
        { 25700, 36400, 24 }, // B4
        { 18200, 25700, 25 }, // B5
        { 21590, 27940, 30 }, // Letter
        { 13970, 21590, 31 }, // Statement
        { 21590, 35560, 32 }, // Legal
        { 18415, 26670, 33 }, // Executive
        { 27940, 43180, 36 }, // Ledger
        { 9843, 19050, 80 }, // Monarch
        { 10477, 24130, 81 }, // Com-10
        { 11000, 22000, 90 }, // DL
        { 16200, 22900, 91 }, // C5
    };
    constexpr long size_tolerance = 200; // 2 mm

} // namespace

std::optional<uint8_t> level_percent(long level, long capacity)
{
    if (level == some_remains_level)
        return uint8_t(some_remains_percent);
    if (level < 0 || capacity <= 0)
        return std::nullopt;
    return uint8_t(std::min<int64_t>(100, int64_t(level) * 100 / capacity));
}

uint8_t paper_size_code(long feed, long cross_feed)
{
    long short_edge = std::min(feed, cross_feed);
    long long_edge = std::max(feed, cross_feed);
    for (const PaperSize& size : paper_sizes) {
        if (std::labs(size.short_edge - short_edge) <= size_tolerance
            && std::labs(size.long_edge - long_edge) <= size_tolerance)
            return size.code;
    }
    return unknown_size_code;
}

void place_cassettes(vlprinter::Conditions& conditions, const std::vector<vlprinter::Cassette>& trays)
{
    for (size_t i = 0; i < conditions.cassettes.size(); ++i) {
        conditions.cassettes[i] = i < trays.size() ? trays[i] : vlprinter::Cassette {};
        conditions.cassettes[i].present = i < trays.size();
    }
}

void mark_paper_out(vlprinter::Conditions& conditions)
{
    auto empty = std::find_if(conditions.cassettes.begin(), conditions.cassettes.end(),
        [](const vlprinter::Cassette& cassette) { return cassette.present && cassette.level == 0; });
    vlprinter::Cassette& cassette = empty != conditions.cassettes.end() ? *empty : conditions.cassettes[0];
    cassette.present = true;
    cassette.empty = true;
}

} // namespace lkapi
