/*
 * Checks how an index buffer stores, drops and keeps indices in its 16-bit and 32-bit formats.
 * Resize sets the count and puts a write cursor at the start, Add and AddTriangle write at that
 * cursor, and Get and Set address a slot directly. The tests therefore call Resize before they add
 * anything.
 */
#include "Foundation/Geometry/IndexBuffer.h"

#include <gtest/gtest.h>

using foundation::geometry::IndexBuffer;

TEST(IndexBuffer, SixteenBitBufferTruncatesAndNeverGrowsOnAdd)
{
    IndexBuffer buffer(IndexBuffer::Format::Uint16);
    EXPECT_EQ(buffer.IndexSize(), 2u);
    EXPECT_EQ(buffer.RawData(), nullptr);
    buffer.Resize(3);
    // 70000 needs more than 16 bits, so 70000 - 65536 = 4464 is stored. The triangle fills all
    // three slots, which leaves the next Add no room.
    buffer.AddTriangle(0, 1, 70000);
    buffer.Add(9);
    ASSERT_EQ(buffer.Count(), 3u);
    EXPECT_EQ(buffer.Get(0), 0u);
    EXPECT_EQ(buffer.Get(1), 1u);
    EXPECT_EQ(buffer.Get(2), 4464u);
    EXPECT_EQ(buffer.DataSize(), 6u);
    const uint8_t* bytes = buffer.RawData();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[4], 0x70); // 4464 = 0x1170, little-endian
    EXPECT_EQ(bytes[5], 0x11);
}

TEST(IndexBuffer, AccessPastTheCountIsIgnored)
{
    IndexBuffer buffer;
    buffer.Resize(3);
    buffer.AddTriangle(7, 8, 9);
    buffer.Set(5, 1);
    // 3 is the first slot past the count, the boundary case of the check.
    buffer.Set(3, 1);
    EXPECT_EQ(buffer.Get(5), 0u);
    EXPECT_EQ(buffer.Get(3), 0u);
    EXPECT_EQ(buffer.Get(2), 9u);
    // Resize puts the cursor back: Add overwrites from the start.
    buffer.Resize(3);
    buffer.Add(4);
    EXPECT_EQ(buffer.Get(0), 4u);
    EXPECT_EQ(buffer.Get(1), 8u);
}

TEST(IndexBuffer, ShrinkingKeepsTheBytesAndClearKeepsThemToo)
{
    IndexBuffer buffer(IndexBuffer::Format::Uint32);
    buffer.Resize(10);
    // Slot 9 is the last four of the 40 bytes. The marker shows later whether they survived.
    buffer.Set(9, 0xdeadbeef);
    const uint8_t* before = buffer.RawData();
    buffer.Resize(2);
    EXPECT_EQ(buffer.DataSize(), 8u);
    EXPECT_EQ(buffer.Count(), 2u);
    buffer.Clear();
    EXPECT_EQ(buffer.Count(), 0u);
    // The data pointer reads as null while the count is zero, although the storage is still held.
    EXPECT_EQ(buffer.RawData(), nullptr);
    // Growing back within the 40 bytes neither reallocates nor clears what was stored there.
    buffer.Resize(10);
    EXPECT_EQ(buffer.RawData(), before);
    EXPECT_EQ(buffer.Get(9), 0xdeadbeefu);
    // New bytes past the old allocation are zero.
    buffer.Resize(100);
    EXPECT_EQ(buffer.Get(99), 0u);
    EXPECT_EQ(buffer.Get(9), 0xdeadbeefu);
}

TEST(IndexBuffer, AnyNonZeroFormatIsThirtyTwoBitAndAssignFollowsTheFormat)
{
    // 7 names no enumerator. The width depends only on whether the value is zero.
    IndexBuffer odd(static_cast<IndexBuffer::Format>(7));
    EXPECT_EQ(odd.IndexSize(), 4u);
    const uint32_t values[] = {1, 70000, 0xffffffffu};
    odd.Assign(foundation::core::Span<const uint32_t>(values, 3));
    EXPECT_EQ(odd.Get(1), 70000u);
    EXPECT_EQ(odd.Get(2), 0xffffffffu);

    IndexBuffer narrow(IndexBuffer::Format::Uint16);
    // Assign sets the count itself, so no Resize is needed, and it cuts each value to its low 16
    // bits.
    narrow.Assign(foundation::core::Span<const uint32_t>(values, 3));
    ASSERT_EQ(narrow.Count(), 3u);
    EXPECT_EQ(narrow.Get(1), 4464u);
    EXPECT_EQ(narrow.Get(2), 0xffffu);
}
