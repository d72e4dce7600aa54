// The host calls a player that shows the movie uses: the stage's pixels as
// the 32-bit words a window takes, the cursor shown and the alerts handed
// over.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/ui.h"
#include "snvapi.h"

namespace {

// Every depth gives the colours the RGB form gives, and a 32-bit image
// drops the byte above them.
TEST(PlayerCalls, ImageWordsAreTheColoursOfTheRgbForm) {
    for (int32_t depth : {1, 8, 16, 32}) {
        SCOPED_TRACE(depth);
        KvlImage *image = KvlImageNew(5, 3, depth);
        ASSERT_NE(image, nullptr);
        KvlPixels px{};
        ASSERT_TRUE(KvlImageBeginPixels(image, &px));
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x)
                KvlPixelSet(px, x, y,
                            depth == 32 ? 0xAB000000u | static_cast<uint32_t>(x * 0x30507 + y * 0x11)
                                        : static_cast<uint32_t>(x + 5 * y));
        KvlImageEndPixels(image);
        std::vector<uint8_t> rgb(5 * 3 * 3);
        std::vector<uint32_t> words(5 * 3, 0xDEADBEEFu);
        ASSERT_EQ(SnvImageToRGB(image, rgb.data(), rgb.size()), 1);
        ASSERT_EQ(SnvImageToXRGB(image, words.data(), words.size()), 1);
        for (size_t i = 0; i < words.size(); ++i)
            EXPECT_EQ(words[i], static_cast<uint32_t>(rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2])) << i;
        EXPECT_EQ(SnvImageToXRGB(image, words.data(), words.size() - 1), 0) << "a buffer too small";
        KvlImageDispose(image);
    }
    uint32_t word = 0;
    EXPECT_EQ(SnvImageToXRGB(nullptr, &word, 1), 0);
}

TEST(PlayerCalls, TheCursorShownIsABuiltInOneOrTheMoviesRecord) {
    KvlSetCursor(kKvlCursorCross);
    uint8_t record[kKvlCursorRecordBytes] = {};
    EXPECT_EQ(SnvCursorShown(record), kKvlCursorCross);
    uint8_t drawn[kKvlCursorRecordBytes];
    for (size_t i = 0; i < sizeof drawn; ++i) drawn[i] = static_cast<uint8_t>(i * 7);
    KvlSetCustomCursor(drawn);
    EXPECT_EQ(SnvCursorShown(record), kKvlCursorCustom);
    EXPECT_EQ(std::memcmp(record, drawn, sizeof drawn), 0);
    // Data the engine holds in a form of its own shows as the arrow.
    static const int kOpaque = 0;
    KvlSetCursorData(&kOpaque, 0);
    EXPECT_EQ(SnvCursorShown(nullptr), kKvlCursorArrow);
    KvlSetCursor(kKvlCursorArrow);
}

std::vector<std::string> g_alerts;

TEST(PlayerCalls, AlertsReachTheObserverUntilItIsTakenAway) {
    int context = 0;
    SnvAlertObserve(
        [](void *c, const char *title, const char *text) {
            ++*static_cast<int *>(c);
            g_alerts.push_back(std::string(title) + "|" + text);
        },
        &context);
    EXPECT_EQ(KvlAlert("    ", "first"), 1);
    SnvAlertObserve(nullptr, &context);
    KvlAlert("", "second");
    EXPECT_EQ(context, 1);
    EXPECT_EQ(g_alerts, (std::vector<std::string>{"    |first"}));
}

} // namespace
