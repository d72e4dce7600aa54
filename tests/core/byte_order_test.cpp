/*
 * Checks the byte-order helpers on small fixed buffers whose expected bytes are written out by
 * hand. Plain reads, writes, swaps and the reversing copy come first. A table of formats then
 * drives the record swapper over bytes numbered by position. The last two tests cover the readers
 * and writers that take a size and an offset, where a call that does not fit must return false and
 * leave its target as it was.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "core/base/byte_order.h"

namespace {

// Each byte holds its own index, so an expected list in the swap table reads as the source
// position of each byte. Values wrap at 256.
std::vector<uint8_t> Iota(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = static_cast<uint8_t>(k);
    return v;
}

TEST(ByteOrder, BigEndianReadWriteAndSwaps) {
    const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(ReadBigU16(bytes), 0x1234);
    EXPECT_EQ(ReadBigU32(bytes), 0x12345678u);
    uint8_t out[4] = {};
    WriteBigU32(out, 0xA1B2C3D4u);
    EXPECT_EQ(std::memcmp(out, "\xA1\xB2\xC3\xD4", 4), 0);
    // Overwrites only the first two bytes: C3 D4 must survive from the 32-bit write, so this check
    // depends on that write coming first.
    WriteBigU16(out, 0xBEEF);
    EXPECT_EQ(std::memcmp(out, "\xBE\xEF\xC3\xD4", 4), 0);
    EXPECT_EQ(SwapU16(0x1234), 0x3412);
    EXPECT_EQ(SwapU32(0x12345678u), 0x78563412u);
}

TEST(ByteOrder, CopyReversed) {
    const uint8_t src[5] = {1, 2, 3, 4, 5};
    uint8_t dst[5] = {9, 9, 9, 9, 9};
    // A count of 0 must leave the 9s untouched.
    CopyReversed(dst, src, 0);
    EXPECT_EQ(std::memcmp(dst, "\x09\x09\x09\x09\x09", 5), 0);
    CopyReversed(dst, src, 5);
    EXPECT_EQ(std::memcmp(dst, "\x05\x04\x03\x02\x01", 5), 0);
}

// The length passed is kept apart from the buffer size so that a case can pass less than is there,
// as the zero total does with 8 bytes behind it.
struct SwapCase {
    const char *format;
    int32_t recordSize;
    int32_t total; // length passed
    size_t buffer; // bytes in the buffer
    std::vector<uint8_t> expected;
};

TEST(ByteOrder, SwapByFormat) {
    const SwapCase cases[] = {
        // Two key-table headers of 12 bytes.
        {"2244", 12, 24, 24, {1, 0, 3, 2, 7, 6, 5, 4, 11, 10, 9, 8, 13, 12, 15, 14, 19, 18, 17, 16, 23, 22, 21, 20}},
        {"44", 8, 8, 8, {3, 2, 1, 0, 7, 6, 5, 4}},
        // '1' steps over a byte; unknown characters do nothing.
        {"1x2", 3, 6, 6, {0, 2, 1, 3, 5, 4}},
        // A total below 1 does nothing.
        {"44", 8, 0, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
        // A partial last record: the word that would pass the end is left alone.
        {"44", 8, 12, 12, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8}},
        {"444", 12, 6, 6, {3, 2, 1, 0, 4, 5}},
        // A record size of 0 would never finish: it does nothing.
        {"4", 0, 4, 4, {0, 1, 2, 3}},
    };
    for (const SwapCase &c : cases) {
        std::vector<uint8_t> b = Iota(c.buffer);
        SwapByFormat(b.data(), c.format, c.recordSize, c.total);
        EXPECT_EQ(b, c.expected) << c.format << " " << c.recordSize << " " << c.total;
    }
}

TEST(ByteOrder, SpanReadersStayInside) {
    const uint8_t d[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    // At offset 3 of 6 the widths part: two bytes end at 5, four would end at 7. SIZE_MAX - 1
    // catches a bounds check that adds first, since adding 2 wraps to 0 and would seem to fit.
    struct Row {
        size_t size, offset;
        bool ok16, ok32;
    } rows[] = {
        {6, 0, true, true},
        {6, 2, true, true},
        {6, 3, true, false},
        {6, 4, true, false},
        {6, 5, false, false},
        {6, 6, false, false},
        {6, SIZE_MAX - 1, false, false},
        {0, 0, false, false},
    };
    for (const Row &r : rows) {
        uint16_t v16 = 0xAAAA, l16 = 0xAAAA;
        uint32_t v32 = 0xAAAAAAAA, l32 = 0xAAAAAAAA;
        EXPECT_EQ(ReadBE16(d, r.size, r.offset, &v16), r.ok16) << r.offset;
        EXPECT_EQ(ReadLE16(d, r.size, r.offset, &l16), r.ok16) << r.offset;
        EXPECT_EQ(ReadBE32(d, r.size, r.offset, &v32), r.ok32) << r.offset;
        EXPECT_EQ(ReadLE32(d, r.size, r.offset, &l32), r.ok32) << r.offset;
        if (!r.ok16) {
            EXPECT_EQ(v16, 0xAAAA);
        }
        if (!r.ok32) {
            EXPECT_EQ(v32, 0xAAAAAAAAu);
        }
    }
    uint32_t v = 0;
    ASSERT_TRUE(ReadBE32(d, 6, 1, &v));
    EXPECT_EQ(v, 0x02030405u);
    ASSERT_TRUE(ReadLE32(d, 6, 1, &v));
    EXPECT_EQ(v, 0x05040302u);
    uint16_t w = 0;
    ASSERT_TRUE(ReadLE16(d, 6, 4, &w));
    EXPECT_EQ(w, 0x0605);
    uint8_t b = 0;
    EXPECT_FALSE(ReadU8(d, 6, 6, &b));
    EXPECT_FALSE(ReadBE32(nullptr, 6, 0, &v));
}

TEST(ByteOrder, SpanWritersStayInside) {
    uint8_t d[6] = {};
    EXPECT_TRUE(WriteBE32(d, 6, 2, 0x11223344u));
    // Four bytes from offset 3 would need byte 6. The FF fill would show in the compare below if
    // even part of it were written.
    EXPECT_FALSE(WriteBE32(d, 6, 3, 0xFFFFFFFFu));
    EXPECT_TRUE(WriteLE16(d, 6, 0, 0xAABB));
    EXPECT_FALSE(WriteLE16(d, 6, 5, 0xFFFF));
    EXPECT_FALSE(WriteU8(d, 6, 6, 0xFF));
    const uint8_t expected[6] = {0xBB, 0xAA, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(std::memcmp(d, expected, 6), 0);
    EXPECT_TRUE(WriteLE32(d, 6, 2, 0x01020304u));
    EXPECT_TRUE(WriteBE16(d, 6, 0, 0x0A0B));
    const uint8_t expected2[6] = {0x0A, 0x0B, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(d, expected2, 6), 0);
}

} // namespace
