/*
 * Checks the clipboard as one shared state that must be opened before it is emptied, filled,
 * queried or read. Contents are kept by format number and outlast a close, and a change count
 * moves when they are emptied. Each test starts and ends with a reset, so nothing carries over.
 */
#include <gtest/gtest.h>

#include "platform/clipboard.h"

namespace {

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override { KvlClipboardReset(); }
    // Also closes up after an assertion that ends a test before its own KvlClipboardClose.
    void TearDown() override { KvlClipboardReset(); }
};

TEST_F(ClipboardTest, EveryOperationNeedsTheClipboardOpen) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(KvlClipboardEmpty());
    EXPECT_FALSE(KvlClipboardPut(kKvlClipText, "a", 1));
    EXPECT_FALSE(KvlClipboardHas(kKvlClipText));
    EXPECT_FALSE(KvlClipboardGet(kKvlClipText, &out));
}

TEST_F(ClipboardTest, FormatsKeepTheirBytesUntilEmptiedAndOpenDoesNotNest) {
    ASSERT_TRUE(KvlClipboardOpen());
    EXPECT_FALSE(KvlClipboardOpen());
    ASSERT_TRUE(KvlClipboardPut(kKvlClipText, "hello", 5));
    ASSERT_TRUE(KvlClipboardPut(1000, "\x01\x02", 2));
    ASSERT_TRUE(KvlClipboardPut(kKvlClipText, "bye", 3)); // replaces
    KvlClipboardClose();

    ASSERT_TRUE(KvlClipboardOpen());
    std::vector<uint8_t> out;
    ASSERT_TRUE(KvlClipboardGet(kKvlClipText, &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "bye");
    ASSERT_TRUE(KvlClipboardGet(1000, &out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));
    EXPECT_FALSE(KvlClipboardGet(kKvlClipSound, &out));
    EXPECT_TRUE(KvlClipboardPut(kKvlClipSound, nullptr, 0)); // an empty format is still a format
    EXPECT_TRUE(KvlClipboardHas(kKvlClipSound));
    // Null data passes with length 0 above, but not with a length that claims 4 bytes.
    EXPECT_FALSE(KvlClipboardPut(kKvlClipSound, nullptr, 4));

    uint32_t before = KvlClipboardChangeCount();
    ASSERT_TRUE(KvlClipboardEmpty());
    EXPECT_NE(KvlClipboardChangeCount(), before);
    EXPECT_FALSE(KvlClipboardHas(kKvlClipText));
    KvlClipboardClose();
}

TEST_F(ClipboardTest, OpensCanBeMadeToFail) {
    KvlClipboardFailOpens(true);
    EXPECT_FALSE(KvlClipboardOpen());
    // The forced failure lasts until it is switched off, and the refused open must not leave the
    // clipboard held.
    KvlClipboardFailOpens(false);
    EXPECT_TRUE(KvlClipboardOpen());
    KvlClipboardClose();
}

} // namespace
