// A bitmap block handed out without its file header; blocks shorter than
// their headers are refused and left whole.
#include <gtest/gtest.h>
#include <vector>

#include "zem/annex/dib_media.h"

#include "platform/memory.h"

namespace {

KvlHandle Block(size_t size, uint32_t infoSize) {
    KvlHandle h = KvlNewHandleClear(size);
    auto *b = static_cast<uint8_t *>(KvlHandleData(h));
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i);
    if (size >= 18)
        for (int k = 0; k < 4; ++k) b[14 + k] = static_cast<uint8_t>(infoSize >> (8 * k));
    return h;
}

TEST(DibMedia, TheFileHeaderGoesAndShortBlocksAreRefused) {
    struct Row {
        size_t size;
        uint32_t infoSize;
        SnvResult answer;
    } rows[] = {
        {14 + 40 + 6, 40, SNV_OK},
        {14 + 40, 40, SNV_OK},
        {14 + 39, 40, SNV_E_REFUSED}, // shorter than its headers
        {14, 40, SNV_E_REFUSED},
        {1, 40, SNV_E_REFUSED},
        {14 + 40 + 6, 47, SNV_E_REFUSED},          // a bitmap header larger than the block
        {14 + 40 + 6, 0xFFFFFFF0u, SNV_E_REFUSED}, // one that would wrap
        {14 + 40 + 6, 12, SNV_E_REFUSED},          // a header too small to be one
    };
    for (const Row &r : rows) {
        KvlHandle h = Block(r.size, r.infoSize);
        std::vector<uint8_t> before(static_cast<uint8_t *>(KvlHandleData(h)),
                                    static_cast<uint8_t *>(KvlHandleData(h)) + r.size);
        EXPECT_EQ(StripDibFileHeader(h), r.answer) << r.size << " / " << r.infoSize;
        const auto *after = static_cast<const uint8_t *>(KvlHandleData(h));
        if (r.answer == SNV_OK) {
            ASSERT_EQ(KvlGetHandleSize(h), r.size - 14);
            for (size_t i = 0; i < r.size - 14; ++i) ASSERT_EQ(after[i], before[i + 14]) << i;
        } else {
            ASSERT_EQ(KvlGetHandleSize(h), r.size);
            for (size_t i = 0; i < r.size; ++i) ASSERT_EQ(after[i], before[i]) << i;
        }
        KvlDisposeHandle(h);
    }
    EXPECT_EQ(StripDibFileHeader(nullptr), SNV_E_BAD_ARGUMENT);
}

} // namespace
