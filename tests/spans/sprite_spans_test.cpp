// Sprite spans: index order, keyframes, behaviours, the stored form and remapping.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "core/base/byte_order.h"
#include "core/base/record_list.h"
#include "score/score_data.h"
#include "score/sprite_spans.h"

namespace {

// Owns one score list for the length of a test and releases it on the way out, so a case can leave
// at a failed ASSERT without leaking it.
struct Score {
    ScoreData list = NewScore();
    ~Score() { HandleRelease(list); }
};

// Walks the index by position, which runs from 1 to the span count, not from 0.
std::vector<uint32_t> IndexOf(ScoreData list) {
    std::vector<uint32_t> out;
    for (int32_t p = 1; p <= SpanCount(list); ++p) out.push_back(SpanAtPosition(list, p));
    return out;
}

TEST(SpriteSpans, EqualStartsFollowChannelOrder) {
    Score s;
    // Given out of order on purpose: the starts have to sort first, and the four rows starting at
    // 5 have to fall back on their slots.
    struct {
        int32_t slot, start;
    } rows[] = {{6, 5}, {2, 5}, {5, 5}, {1, 5}, {0, 3}, {7, 9}};
    std::vector<uint32_t> made;
    // Kept in the order of creation, so made[4] is the span in slot 0 at frame 3 and made[0] the
    // one in slot 6.
    for (auto r : rows) made.push_back(SpanNew(s.list, r.slot, r.start));
    for (uint32_t span : made) EXPECT_GE(span, 3u);
    // frame script at 3; then tempo, palette, transition, sprite 1 at 5; sprite 2 at 9.
    EXPECT_EQ(IndexOf(s.list), (std::vector<uint32_t>{made[4], made[3], made[2], made[1], made[0], made[5]}));
    for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(FindSpanPosition(s.list, IndexOf(s.list)[i]), int32_t(i + 1));
    // A span has an open end until SetSpanEnd gives it one.
    EXPECT_EQ(SpanEnd(s.list, made[0]), kSpanOpenEnd);
    // Moving a span re-sorts only its own entry.
    ASSERT_EQ(SetSpanStart(s.list, made[4], 10, 0), 1);
    // Moved from 3 to 10, the span passes the one at 9 and becomes last; its number stays the
    // same.
    EXPECT_EQ(SpanAtPosition(s.list, SpanCount(s.list)), made[4]);
    // Slots count from 0, so kScoreChannelSlots is one past the last and is refused with 0, which
    // is no span number.
    EXPECT_EQ(SpanNew(s.list, kScoreChannelSlots, 1), 0u);
}

TEST(SpriteSpans, IndexGrowsPastItsFirstRoom) {
    Score s;
    // The starts run down from 600 to 1, so each new span belongs in front of all those already
    // indexed.
    for (int32_t i = 0; i < 600; ++i) ASSERT_NE(SpanNew(s.list, 6 + i % 50, 600 - i), 0u) << i;
    EXPECT_EQ(SpanCount(s.list), 600);
    int32_t last = -1000;
    for (int32_t p = 1; p <= 600; ++p) {
        int32_t start = SpanStart(s.list, SpanAtPosition(s.list, p));
        EXPECT_GE(start, last);
        last = start;
    }
}

TEST(SpriteSpans, EndAndKeyframes) {
    Score s;
    uint32_t span = SpanNew(s.list, 6, 10);
    // An end before the start, 9 against 10, is refused with 0.
    EXPECT_EQ(SetSpanEnd(s.list, span, 9), 0);
    ASSERT_EQ(SetSpanEnd(s.list, span, 30), 1);
    // Keyframes are offsets from the span's start. Offset 0 is there from the beginning, which is
    // why a fresh span counts one and adding it again gives 0.
    EXPECT_EQ(AddKeyframe(s.list, span, 0), 0);
    EXPECT_EQ(SpanKeyframeCount(s.list, span), 1);
    // The answer is the keyframe's index in offset order: 12 gets 1, then 4 gets 1 and pushes 12
    // to 2. Adding 12 again finds it at 2 and adds nothing, so 0, 4, 12 and 20 make four.
    EXPECT_EQ(AddKeyframe(s.list, span, 12), 1);
    EXPECT_EQ(AddKeyframe(s.list, span, 4), 1);
    EXPECT_EQ(AddKeyframe(s.list, span, 12), 2);
    EXPECT_EQ(AddKeyframe(s.list, span, 20), 3);
    EXPECT_EQ(SpanKeyframeCount(s.list, span), 4);
    // The end cuts keyframes beyond it.
    ASSERT_EQ(SetSpanEnd(s.list, span, 25), 1);
    // Offset 20 is frame 30, past the new end of 25; offset 12 is frame 22 and stays.
    EXPECT_EQ(SpanKeyframeCount(s.list, span), 3);
    EXPECT_EQ(GetKeyframe(s.list, span, 2), 12);
    // A later start keeps the absolute frame of keyframes after it.
    ASSERT_EQ(ShiftSpanStart(s.list, span, 5), 1);
    EXPECT_EQ(SpanStart(s.list, span), 15);
    // The start moved from 10 to 15. Offset 4 was frame 14, now before the start, and is dropped;
    // offset 12 was frame 22 and becomes 7.
    EXPECT_EQ(SpanKeyframeCount(s.list, span), 2);
    EXPECT_EQ(GetKeyframe(s.list, span, 1), 7);
    EXPECT_EQ(DeleteKeyframe(s.list, span, 5), 0);
    // Index -1 is answered with 1, yet keyframe 1 is still there for the moves below.
    EXPECT_EQ(DeleteKeyframe(s.list, span, -1), 1);
    // Keyframe 1 is at 7 already, so moving it there answers -1.
    EXPECT_EQ(MoveKeyframe(s.list, span, 1, 7), -1);
    EXPECT_EQ(MoveKeyframe(s.list, span, 1, 3), 1);
    EXPECT_EQ(GetKeyframe(s.list, span, 1), 3);
    EXPECT_EQ(ClearKeyframes(s.list, span), 1);
    // Clearing leaves the keyframe at the start.
    EXPECT_EQ(SpanKeyframeCount(s.list, span), 1);
}

TEST(SpriteSpans, BehavioursKeepTheirData) {
    Score s;
    uint32_t span = SpanNew(s.list, 8, 1);
    // A reference holds the member in its high half and the cast in its low half: this one is
    // member 0 of cast 2, and 0x00070001 below is member 7 of cast 1.
    EXPECT_EQ(AddSpanBehaviour(s.list, span, 0x00000002u, nullptr), 0) << "member 0 is refused";
    KvlHandle text = KvlNewHandle(5);
    std::memcpy(KvlHandleData(text), "[#a:1", 5);
    ASSERT_EQ(AddSpanBehaviour(s.list, span, 0x00070001u, text), 1);
    ASSERT_EQ(AddSpanBehaviour(s.list, span, 0x00090002u, nullptr), 1);
    // Disposed before the data is read back, so the span's data must not depend on the caller's
    // handle.
    KvlDisposeHandle(text);
    EXPECT_EQ(SpanBehaviourCount(s.list, span), 2);
    ASSERT_EQ(SwapSpanBehaviours(s.list, span, 0, 1), 1);
    uint32_t ref = 0;
    GetSpanBehaviourRef(s.list, span, 0, &ref);
    EXPECT_EQ(ref, 0x00090002u);
    // The data has moved to index 1 along with its behaviour. The handle returned is the caller's
    // to dispose of.
    KvlHandle copy = GetSpanBehaviourData(s.list, span, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(KvlHandleData(copy), "[#a:1", 5), 0);
    KvlDisposeHandle(copy);
    // The copy carries the settings and every behaviour with its own data.
    uint32_t other = SpanNew(s.list, 9, 1);
    SetSpanWordB(s.list, span, 77);
    ResetSpanTween(s.list, span);
    ASSERT_EQ(SpanCopy(s.list, span, s.list, other), 1);
    EXPECT_EQ(GetSpanWordB(s.list, other), 77);
    int32_t tween[5];
    GetSpanTween(s.list, other, tween);
    EXPECT_EQ(tween[1], kSpanDefaultTween);
    EXPECT_EQ(SpanBehaviourCount(s.list, other), 2);
    // Index 1 is the behaviour that has data, so this removes the source's data while the copy's
    // is still to be read.
    ASSERT_EQ(DeleteSpanBehaviour(s.list, span, 1), 1);
    copy = GetSpanBehaviourData(s.list, other, 1);
    ASSERT_NE(copy, nullptr) << "deleting the source's data leaves the copy's";
    KvlDisposeHandle(copy);
    ASSERT_EQ(SpanDelete(s.list, span), 1);
    EXPECT_EQ(FindSpanPosition(s.list, span), 0);
    EXPECT_EQ(SpanCount(s.list), 1);
}

TEST(SpriteSpans, StoredOrderRoundTripsAndIsBigEndian) {
    Score s;
    // Four different bytes in the start make a wrong byte order show: 1 has to come first in the
    // record and 4 last.
    uint32_t span = SpanNew(s.list, 6, 0x01020304);
    SetSpanEnd(s.list, span, 0x01020310);
    AddSpanBehaviour(s.list, span, 0x00030001u, nullptr);
    // The whole list as it is in memory, to compare with after the trip to stored order and back.
    std::vector<uint8_t> before(static_cast<uint8_t *>(KvlHandleData(s.list)),
                                static_cast<uint8_t *>(KvlHandleData(s.list)) + KvlGetHandleSize(s.list));
    PrepareSpanTableForWrite(s.list);
    auto *record = static_cast<uint8_t *>(RecordListItemPtr(s.list, static_cast<int32_t>(span)));
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[3], 4);
    // The behaviours are in the item after the span's record.
    auto *entry = static_cast<uint8_t *>(RecordListItemPtr(s.list, static_cast<int32_t>(span + 1)));
    EXPECT_EQ(entry[1], 1) << "cast index big-endian";
    EXPECT_EQ(entry[3], 3) << "member big-endian";
    // Item 1 is the index, and its first word is the count, here 1 in the lowest byte.
    auto *index = static_cast<uint8_t *>(RecordListItemPtr(s.list, 1));
    EXPECT_EQ(index[3], 1);
    ASSERT_EQ(SwapSpanTableFromFile(s.list), 1);
    EXPECT_EQ(std::memcmp(KvlHandleData(s.list), before.data(), before.size()), 0);
}

TEST(SpriteSpans, DamagedStoredIndexTouchesNothing) {
    // An index whose count passes its item, and one naming spans that are no records.
    struct {
        uint32_t words[4];
        int32_t size;
    } rows[] = {
        {{SwapU32(9), 0, 0, 0}, 8},
        {{SwapU32(3), SwapU32(1), SwapU32(2), SwapU32(400)}, 16},
    };
    for (auto &row : rows) {
        Score s;
        ASSERT_EQ(RecordListSet(s.list, 1, row.words, row.size), kRecordListOk);
        // The result is left unchecked: whether the index is refused or not, no position may lead
        // to something that passes for a span.
        SwapSpanTableFromFile(s.list);
        for (int32_t p = 1; p <= SpanCount(s.list); ++p) EXPECT_FALSE(IsSpan(s.list, SpanAtPosition(s.list, p)));
        // A new span may be refused, but if it is made it has to be counted.
        EXPECT_EQ(SpanNew(s.list, 6, 1) == 0 || SpanCount(s.list) >= 1, true);
    }
}

TEST(SpriteSpans, RemapChangesBehaviourCastsOnly) {
    Score s;
    uint32_t span = SpanNew(s.list, 6, 1);
    AddSpanBehaviour(s.list, span, 0x00050002u, nullptr);
    ScoreRemapTable table{};
    table.mapCast = [](void *, uint16_t cast) -> uint16_t { return static_cast<uint16_t>(cast + 10); };
    EXPECT_EQ(RemapSpanMembers(s.list, table, 0), 1);
    uint32_t ref = 0;
    GetSpanBehaviourRef(s.list, span, 0, &ref);
    // Cast 2 became 12, which is 0x0C, and member 5 is unchanged.
    EXPECT_EQ(ref, 0x0005000Cu);
    Score empty;
    // With no spans there is nothing to remap, and the answer is 0.
    EXPECT_EQ(RemapSpanMembers(empty.list, table, 0), 0);
}

TEST(SpriteSpans, RefusesNumbersThatAreNoSpan) {
    Score s;
    // The score has no spans, so low numbers, including the index's own item 1, have to be refused
    // as well as 1000.
    for (uint32_t bad : {0u, 1u, 2u, 3u, 1000u}) {
        EXPECT_EQ(SpanStart(s.list, bad), 0) << bad;
        EXPECT_EQ(SetSpanEnd(s.list, bad, 5), 0) << bad;
        // Here the refusal is -1, since 0 is the answer for the keyframe at the start.
        EXPECT_EQ(AddKeyframe(s.list, bad, 3), -1) << bad;
        EXPECT_EQ(SpanBehaviourCount(s.list, bad), 0) << bad;
        EXPECT_EQ(SpanDelete(s.list, bad), 0) << bad;
    }
}

} // namespace
