// What every route reports the same way about paper and supplies: a level in
// percent from a level and a capacity, the reply's paper size code of a
// sheet's edges, and which cassette an out-of-paper condition empties.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Reply.h"

namespace lkapi {

// The stand-in level of a supply or tray that says "some remains, not known
// how much" (level -3 in the Printer MIB and in IPP's attributes).
constexpr int some_remains_percent = 50;
constexpr long some_remains_level = -3;

// A level in percent (at most 100) from a level and a capacity in the same
// unit; nullopt when either is unknown (negative, or no capacity), except
// "some remains", which is some_remains_percent.
std::optional<uint8_t> level_percent(long level, long capacity);

// The reply's paper size code of a sheet of `feed` x `cross_feed`
// hundredths of a millimetre (in either order, within 2 mm): A3 13, A4 14,
// A5 15, A6 16, B4 24, B5 25, Letter 30, Statement 31, Legal 32, Executive
// 33, Ledger 36, Monarch 80, Com-10 81, DL 90, C5 91; else unknown_size_code.
uint8_t paper_size_code(long feed, long cross_feed);
constexpr uint8_t unknown_size_code = 0xFE;

// Cassettes 1 and 2 are the first two trays found, in order; a cassette
// without a tray is absent.
void place_cassettes(vlprinter::Conditions& conditions, const std::vector<vlprinter::Cassette>& trays);

// Out of paper: the first present cassette whose level is 0, else cassette
// 1 (made present), is marked empty.
void mark_paper_out(vlprinter::Conditions& conditions);

} // namespace lkapi
