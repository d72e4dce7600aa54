// Score editing handles, channel members and sprite spans through the ordinals.
#include <gtest/gtest.h>

#include <cstring>

#include "snvapi.h"

namespace {

template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

struct Editing {
    ScoreFrameBuffer *fb = Export<decltype(&NewScoreEditing)>(418)(nullptr);
    ~Editing() { Export<decltype(&ScoreEndEditing)>(409)(&fb); }
};

TEST(ScoreApi, ListsAndHandles) {
    SnvHandle list = Export<decltype(&ApiNewScore)>(419)();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Export<decltype(&IsScoreEmpty)>(420)(list), 1);
    EXPECT_EQ(Export<decltype(&IsScoreEmpty)>(420)(nullptr), 1);
    ScoreFrameBuffer *fb = Export<decltype(&NewScoreEditing)>(418)(list);
    ASSERT_NE(fb, nullptr);
    EXPECT_NE(Export<decltype(&ApiGetScoreDataList)>(422)(fb), list) << "the handle edits a copy";
    EXPECT_EQ(Export<decltype(&ScoreEditingFrameCount)>(401)(fb), 0);
    Export<decltype(&ScoreEndEditing)>(409)(&fb);
    EXPECT_EQ(fb, nullptr);
    Export<decltype(&FreeScore)>(421)(&list);
    EXPECT_EQ(list, nullptr);
}

// Span calls take the handle first: a span made through one handle is not
// seen through another, and a null handle answers 0.
TEST(ScoreApi, SpanCallsTakeTheHandleFirst) {
    Editing a, b;
    ASSERT_NE(a.fb, nullptr);
    int32_t span = Export<decltype(&ScoreSpanNew)>(416)(a.fb, 3, 10);
    ASSERT_GE(span, 3);
    EXPECT_EQ(Export<decltype(&ScoreSpanCount)>(435)(a.fb), 1);
    EXPECT_EQ(Export<decltype(&ScoreSpanCount)>(435)(b.fb), 0);
    EXPECT_EQ(Export<decltype(&ScoreSpanStart)>(433)(a.fb, span), 10);
    EXPECT_EQ(Export<decltype(&ScoreSpanStart)>(433)(nullptr, span), 0);
    EXPECT_EQ(Export<decltype(&ScoreSetSpanEnd)>(444)(a.fb, span, 20), 1);
    int32_t start = 0, end = 0, channel = 0;
    EXPECT_EQ(Export<decltype(&ScoreGetSpanInfo)>(437)(a.fb, span, &start, &end, &channel), 1);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 20);
    EXPECT_EQ(channel, 3) << "API channels come back as given";
    EXPECT_EQ(Export<decltype(&ScoreSpanChannel)>(440)(a.fb, span), 3);
    // Channel order on equal starts: tempo (-4) before palette (0) before transition (-3).
    int32_t transition = Export<decltype(&ScoreSpanNew)>(416)(a.fb, -3, 10);
    int32_t palette = Export<decltype(&ScoreSpanNew)>(416)(a.fb, 0, 10);
    int32_t tempo = Export<decltype(&ScoreSpanNew)>(416)(a.fb, -4, 10);
    int32_t order[] = {tempo, palette, transition, span};
    for (int32_t p = 1; p <= 4; ++p) EXPECT_EQ(Export<decltype(&ScoreSpanAtPosition)>(436)(a.fb, p), order[p - 1]);
    EXPECT_EQ(Export<decltype(&ScoreSpanNew)>(416)(a.fb, -6, 1), 0);
    EXPECT_EQ(Export<decltype(&ScoreSpanNew)>(416)(a.fb, 1001, 1), 0);
    EXPECT_EQ(Export<decltype(&ScoreAddKeyframe)>(445)(a.fb, span, 4), 1);
    EXPECT_EQ(Export<decltype(&ScoreSpanKeyframeCount)>(441)(a.fb, span), 2);
    EXPECT_EQ(Export<decltype(&ScoreSpanCopy)>(461)(a.fb, span, b.fb, span), 0) << "no such span in b";
    EXPECT_EQ(Export<decltype(&ScoreSpanDelete)>(417)(a.fb, span), 1);
    EXPECT_EQ(Export<decltype(&ScoreFindSpanPosition)>(439)(a.fb, span), 0);
}

TEST(ScoreApi, ChannelMembersStayInsideTheChannels) {
    Editing e;
    ASSERT_NE(e.fb, nullptr);
    const int32_t channels = Export<decltype(&ScoreEditingChannelCount)>(480)(e.fb);
    ASSERT_GT(channels, 0);
    struct { int32_t channel; int32_t answer; } rows[] = {
        {-6, 0}, {-5, 1}, {-4, 1}, {-3, 1}, {0, 1}, {1, 1}, {channels, 1}, {channels + 1, 0}, {5000, 0}};
    for (auto r : rows)
        EXPECT_EQ(Export<decltype(&SetChannelMember)>(487)(e.fb, r.channel, 0x00020001u), r.answer) << r.channel;
    uint32_t ref = 0;
    EXPECT_EQ(Export<decltype(&FirstChannelWithMember)>(486)(e.fb, -10, 5, &ref), -5);
    EXPECT_EQ(ref, 0x00020001u);
    EXPECT_EQ(Export<decltype(&FirstChannelWithMember)>(486)(e.fb, -4, -4, &ref), -3) << "tempo counts as empty";
    EXPECT_EQ(Export<decltype(&FirstChannelWithMember)>(486)(e.fb, 2, channels + 50, &ref), channels);
    EXPECT_EQ(Export<decltype(&FirstChannelWithMember)>(486)(e.fb, channels + 1, channels + 9, &ref), channels + 10);
    EXPECT_EQ(Export<decltype(&SetChannelMember)>(487)(e.fb, 1, 0x00000001u), 1);
    EXPECT_EQ(Export<decltype(&FirstChannelWithMember)>(486)(e.fb, 1, 1, &ref), 2) << "member 0 is empty";
}

} // namespace
