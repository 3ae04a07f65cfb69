// The value-to-pixel rule shared by LevelGauge and LevelBar: where a level
// bar's filled part ends inside its rectangle, for the four orientations.
#pragma once

#include "vl/types.h"

struct LevelSplit {
    RECT filled;
    RECT empty;
    int empty_flag; // 1 when nothing is to be filled
};

// orientation: 0 fills from left to right, 1 from top to bottom, 2 from right
// to left, 3 from bottom to top (others count as 0). The split is computed
// also when the level is empty; the caller decides what empty means for it.
LevelSplit compute_level_split(const RECT& r, int value, int minimum, int maximum, int orientation);
