// The byte-order helpers: bytes with the top bit set (where a shift of a
// promoted int would sign-extend), and the bounded reader at its edges.
#include <gtest/gtest.h>

#include <vector>

#include "vl/bytes.h"

namespace {

TEST(Bytes, FieldsReadAndWriteByteByByte)
{
    const uint8_t b[8] = { 0xFE, 0x81, 0x7F, 0xC0, 0x01, 0x00, 0x00, 0x80 };
    EXPECT_EQ(vl::le16(b), 0x81FEu);
    EXPECT_EQ(vl::le32(b), 0xC07F81FEu);
    EXPECT_EQ(vl::be32(b), 0xFE817FC0u);
    EXPECT_EQ(vl::le64(b), 0x80000001C07F81FEull);

    uint8_t out[8] = {};
    vl::put_le16(out, 0x81FE);
    vl::put_le32(out + 2, 0xC07F81FE);
    EXPECT_EQ((std::vector<uint8_t>(out, out + 6)), (std::vector<uint8_t> { 0xFE, 0x81, 0xFE, 0x81, 0x7F, 0xC0 }));
    vl::put_le64(out, 0x80000001C07F81FEull);
    EXPECT_EQ((std::vector<uint8_t>(out, out + 8)), (std::vector<uint8_t>(b, b + 8)));

    std::vector<uint8_t> grown;
    vl::append_le16(grown, 0x81FE);
    vl::append_le32(grown, 0xC07F81FE);
    EXPECT_EQ(grown, (std::vector<uint8_t> { 0xFE, 0x81, 0xFE, 0x81, 0x7F, 0xC0 }));
}

TEST(Bytes, ReaderStopsAtTheEndAndStaysFailed)
{
    const uint8_t b[] = { 0x34, 0x12, 'A', 0, 'B', 0, 0, 0, 0xFF };
    vl::ByteReader in(b, sizeof b);
    EXPECT_EQ(in.u16(), 0x1234);
    std::u16string text;
    EXPECT_TRUE(in.text(text));
    EXPECT_EQ(text, u"AB");
    in.align(4);
    EXPECT_EQ(in.offset(), 8u);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.u16(), 0); // one byte left: nothing read
    EXPECT_FALSE(in.ok());
    EXPECT_EQ(in.offset(), 8u);
    EXPECT_EQ(in.u8(), 0xFF); // a read that fits still reads,
    EXPECT_FALSE(in.ok()); // but the failure sticks for the final check

    // A text without its terminator fails rather than running past the end.
    const uint8_t open[] = { 'A', 0, 'B' };
    vl::ByteReader unterminated(open, sizeof open);
    EXPECT_FALSE(unterminated.text(text));
    EXPECT_FALSE(unterminated.ok());

    vl::ByteReader skipping(b, sizeof b);
    EXPECT_FALSE(skipping.skip(10));
    vl::ByteReader seeking(b, sizeof b);
    seeking.seek(sizeof b + 1);
    EXPECT_FALSE(seeking.ok());
    EXPECT_EQ(vl::align4(5), 8u);
    EXPECT_EQ(vl::align4(8), 8u);
}

} // namespace
