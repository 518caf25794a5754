#include <gtest/gtest.h>

#include "common/ByteCursor.h"

namespace {

TEST(ByteCursor, ReadsLittleAndBigEndianAndStopsAtTheEnd)
{
    const uint8_t bytes[] = {0x4D, 0x5A, 0x50, 0x45, 0x00, 0x00, 0x30, 0x82, 0x01};
    ByteCursor cursor(bytes, sizeof(bytes));
    uint16_t mz = 0;
    uint32_t pe = 0;
    ASSERT_TRUE(cursor.ReadU16LE(&mz));
    EXPECT_EQ(mz, 0x5A4D);
    ASSERT_TRUE(cursor.ReadU32LE(&pe));
    EXPECT_EQ(pe, 0x4550u);
    uint64_t length = 0;
    ASSERT_TRUE(cursor.Skip(1));
    ASSERT_TRUE(cursor.ReadUBE(2, &length));
    EXPECT_EQ(length, 0x8201u);
    EXPECT_TRUE(cursor.Empty());

    uint8_t byte = 0x77;
    EXPECT_FALSE(cursor.ReadU8(&byte));
    EXPECT_EQ(byte, 0x77);  // outputs untouched on failure
}

TEST(ByteCursor, FailedReadsLeaveCursorAndOutputsUntouched)
{
    const uint8_t bytes[] = {1, 2, 3};
    ByteCursor cursor(bytes, sizeof(bytes));
    uint32_t word = 0xDEADBEEF;
    EXPECT_FALSE(cursor.ReadU32LE(&word));
    EXPECT_EQ(word, 0xDEADBEEFu);
    EXPECT_EQ(cursor.Remaining(), 3u);

    ByteCursor sub;
    EXPECT_FALSE(cursor.ReadCursor(4, &sub));
    EXPECT_FALSE(cursor.SubAt(2, 2, &sub));
    EXPECT_FALSE(cursor.SubAt(SIZE_MAX, 2, &sub));  // offset + length would wrap
    EXPECT_FALSE(cursor.SubAt(1, SIZE_MAX, &sub));
    EXPECT_TRUE(cursor.SubAt(3, 0, &sub));
    EXPECT_TRUE(sub.Empty());
    EXPECT_EQ(cursor.Remaining(), 3u);

    uint16_t half = 0;
    EXPECT_TRUE(cursor.U16LEAt(1, &half));
    EXPECT_EQ(half, 0x0302);
    EXPECT_FALSE(cursor.U16LEAt(2, &half));

    size_t sum = 7;
    EXPECT_FALSE(CheckedAdd(SIZE_MAX, 1, &sum));
    EXPECT_EQ(sum, 7u);
    EXPECT_TRUE(CheckedAdd(SIZE_MAX - 1, 1, &sum));
    EXPECT_EQ(sum, SIZE_MAX);
}

}  // namespace
