/*
 * Checks how the handle calls report a memory failure, through both the return value and the
 * MemoryFailed flag. A refusal is staged with KvlSetAllocFailAt(1) just before the call under
 * test, and where a later HandleNew or HandleResize succeeds the flag must read 0 again. After a
 * refused resize the old size and bytes are compared as well.
 */
#include <cstring>
#include <gtest/gtest.h>

#include "core/base/handles.h"

namespace {

TEST(Handles, NewSetsTheFlagEitherWay) {
    KvlSetAllocFailAt(1);
    EXPECT_EQ(HandleNew(16, true), nullptr);
    EXPECT_EQ(MemoryFailed(), 1u);

    KvlHandle h = HandleNew(16, true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MemoryFailed(), 0u);
    EXPECT_EQ(KvlGetHandleSize(h), 16u);
    const uint8_t *p = static_cast<const uint8_t *>(KvlHandleData(h));
    for (int k = 0; k < 16; ++k) EXPECT_EQ(p[k], 0) << k;
    EXPECT_EQ(HandleDispose(h), nullptr);
}

TEST(Handles, RefusedResizeKeepsHandleSizeAndContents) {
    KvlHandle h = HandleNew(4, false);
    ASSERT_NE(h, nullptr);
    std::memcpy(KvlHandleData(h), "abcd", 4);
    KvlSetAllocFailAt(1);
    EXPECT_EQ(HandleResize(h, 4096, kResizeGenerous), nullptr);
    EXPECT_EQ(MemoryFailed(), 1u);
    EXPECT_EQ(KvlGetHandleSize(h), 4u);
    EXPECT_EQ(std::memcmp(KvlHandleData(h), "abcd", 4), 0);

    // The staged refusal covers one allocation, so the same growth now succeeds without disarming
    // anything.
    EXPECT_EQ(HandleResize(h, 4096, kResizeExact), h);
    EXPECT_EQ(MemoryFailed(), 0u);
    EXPECT_EQ(KvlGetHandleSize(h), 4096u);
    EXPECT_EQ(std::memcmp(KvlHandleData(h), "abcd", 4), 0);
    HandleDispose(h);
}

TEST(Handles, NullHandleIsRefusedAndDisposeIsHarmless) {
    EXPECT_EQ(HandleResize(nullptr, 8, kResizeExact), nullptr);
    EXPECT_EQ(MemoryFailed(), 1u);
    // Counted after the refused resize, so that only the dispose could change the number.
    size_t blocks = KvlBlocksInUse();
    EXPECT_EQ(HandleDispose(nullptr), nullptr);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
}

TEST(Handles, DisposeDoesNotTouchTheFlag) {
    KvlSetAllocFailAt(1);
    HandleNew(1, false);
    KvlHandle h = KvlNewHandle(1); // straight from the support layer: flag untouched
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MemoryFailed(), 1u);
    HandleDispose(h);
    EXPECT_EQ(MemoryFailed(), 1u);
}

} // namespace
