// The classification table of status codes.
#include <gtest/gtest.h>

#include "core/StatusClass.h"

// Runs each listed code through ClassifyStatus and compares the category and item it writes with
// the row. The two differ in five rows: 3010, 3020 and the jams 4030 to 4032 have their own
// category but share item 12. Neighbours such as 3001, 6991 and 65535 pin the fallback to 12.
TEST(ClassifyStatus, Table)
{
    struct Case {
        int code;
        int category;
        int item;
    } cases[] = {
        { 0, 11, 11 }, { 7000, 11, 11 },
        { 6000, 999, 999 }, { 6010, 999, 999 },
        { 6020, 12, 12 }, { 6030, 12, 12 }, { 6990, 12, 12 },
        { 5000, 12, 12 }, { 5060, 12, 12 }, { 5999, 12, 12 },
        { 4030, 5, 12 }, { 4031, 5, 12 }, { 4032, 5, 12 },
        { 3010, 6, 12 }, { 3020, 3, 12 },
        { 2020, 101, 101 },
        { 3000, 100, 100 }, { 4010, 100, 100 },
        { 4000, 12, 12 }, { 3001, 12, 12 }, { 6991, 12, 12 }, { 65535, 12, 12 },
        { 1001, 999, 999 },
        { 2010, 7, 7 },
        { 1000, 1, 1 }, { 1010, 1, 1 }, { 1020, 1, 1 }, { 1999, 1, 1 },
        { 2000, 13, 13 }, { 2015, 13, 13 }, { 2040, 13, 13 }, { 2999, 13, 13 },
        { 1, 12, 12 }, { 11, 12, 12 }, { 999, 12, 12 }, { -1, 12, 12 },
    };
    for (const Case& c : cases) {
        // -5 appears in no row, so an output left unwritten fails the comparison.
        int32_t category = -5, item = -5;
        ClassifyStatus(c.code, &category, &item);
        EXPECT_EQ(category, c.category) << c.code;
        EXPECT_EQ(item, c.item) << c.code;
    }
}
