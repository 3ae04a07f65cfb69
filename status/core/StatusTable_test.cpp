// The status table as a whole: no row is hidden behind another one, so a row
// added for a new state is what the decoder and the classification find.
#include <gtest/gtest.h>

#include <vector>

#include "core/StatusReply.h"
#include "core/StatusTable.h"

namespace {

std::vector<uint8_t> valid_reply()
{
    std::vector<uint8_t> reply(status_reply::size, 0);
    reply[status_reply::marker] = status_reply::marker_value;
    reply[status_reply::signature1] = status_reply::signature1_value;
    reply[status_reply::signature2] = status_reply::signature2_value;
    return reply;
}

uint16_t code_of(const std::vector<uint8_t>& reply)
{
    return ComputeStatusCode(StatusReply { reply.data(), reply.size() });
}

} // namespace

TEST(StatusTable, EveryRowCanBeReached)
{
    for (const StatusRow& row : status_rows()) {
        SCOPED_TRACE(row.first);
        ASSERT_LE(row.first, row.last);
        if (row.first == row.last) {
            EXPECT_EQ(&status_row_of(row.first), &row) << "an earlier row takes its code";
        } else {
            // A range holds some code that no earlier row takes.
            bool reached = false;
            for (int code = row.first; code - row.first < 2000 && code <= row.last && !reached; ++code)
                reached = &status_row_of(code) == &row;
            EXPECT_TRUE(reached) << "earlier rows take the whole range";
        }
        for (uint16_t detail : row.decoding.detail_codes) {
            if (!detail)
                continue;
            std::vector<uint8_t> reply = valid_reply();
            reply[status_reply::detail_code] = uint8_t(detail);
            reply[status_reply::detail_code + 1] = uint8_t(detail >> 8);
            EXPECT_EQ(code_of(reply), row.first) << "detail code " << detail << " decodes to another row";
        }
        if (row.decoding.flag_bits) {
            std::vector<uint8_t> reply = valid_reply();
            // The lowest of its bits alone.
            reply[row.decoding.flag_byte] = uint8_t(row.decoding.flag_bits & -row.decoding.flag_bits);
            EXPECT_EQ(code_of(reply), row.first) << "its flag bit decodes to another row";
        }
        if (row.first != row.last) {
            EXPECT_FALSE(row.decoding.detail_codes[0] || row.decoding.flag_bits) << "a range is never decoded";
        }
    }
}
