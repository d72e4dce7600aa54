// The cursors of sprite channels and of the whole stage: script cursor
// numbers to built-in and resource cursors, the own-cursor flags, cursors
// made from 1-bit bitmap members, and what is ignored.
#include <cstring>
#include <gtest/gtest.h>

#include "cast/bitmap_member.h"
#include "core/stage_context.h"
#include "score/sprite_cursor.h"

#include "../cast/member_world.h"
#include "platform/image.h"
#include "platform/memory.h"
#include "platform/ui.h"

namespace {

// Sets cursors on the channels of one bare stage context and reads back what was stored and what
// the platform shows. A CursorSpec passed to SetSpriteCursor becomes the channel's cursor record,
// which holds a built-in cursor, a resource number or a cursor made from bitmap members. Alongside
// it the own-cursor flags and the word that sums them up are kept. Channel 0 stands for the whole
// stage and shows its cursor at once, so the tests for it also look at the platform's current
// cursor. The movie and its members come from MemberWorld.
class SpriteCursors : public ::testing::Test, public MemberWorld {
protected:
    // The memory is cleared, so a channel that was never set has cursor kind 0 and no own-cursor
    // flag.
    StageContext *stage = static_cast<StageContext *>(KvlNewPtrClear(sizeof(StageContext)));
    void SetUp() override {
        stage->movie = &movie;
        record.stage = stage;
        // The shown cursor belongs to the platform, not the stage, so each test starts it from the
        // arrow.
        KvlSetCursor(kKvlCursorArrow);
    }
    void TearDown() override {
        // A cursor made from members lives in a handle kept in the slot's record, so the slots are
        // released before the stage that holds them.
        for (int32_t i = 0; i < kStageChannels; ++i) ReleaseCursorRecord(&stage->slots[i].cursor);
        KvlDisposePtr(stage);
        record.stage = nullptr;
    }
    void Set(int32_t channel, int32_t number, uint16_t member = 0, uint16_t mask = 0) {
        // The word before the mask is 1 only if there is a mask. Set(0, 0, 1, 2) gives the words
        // 1, 1, 1, 2, which is why the tests find the member in words[1] and the mask in words[3].
        const CursorSpec spec{number, 1, member, static_cast<uint16_t>(mask ? 1 : 0), mask};
        SetSpriteCursor(stage, channel, &spec);
    }
    // A bitmap member of the depth whose pixel rows are the given words.
    CastMember *Bitmap(int32_t number, int32_t depth, const uint16_t rows[16], int32_t regX, int32_t regY) {
        EXPECT_EQ(Create(number, kMemberTypeBitmap), 1);
        CastMember *m = Member(number);
        BitmapTypeData *d = BitmapDataOf(m);
        d->image = KvlImageNew(16, 16, depth);
        d->depth = static_cast<uint8_t>(depth);
        d->right = d->bottom = 16;
        d->regX = regX;
        d->regY = regY;
        // The image was put in place by hand, so the member is marked as already loaded.
        m->flags |= kMemberLoaded;
        KvlPixels p{};
        EXPECT_TRUE(KvlImageBeginPixels(d->image, &p));
        // The highest bit is the leftmost pixel: a row of 0xF000 sets x = 0 to 3.
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                if (rows[y] & (0x8000u >> x)) KvlPixelSet(p, x, y, 1);
        KvlImageEndPixels(d->image);
        return m;
    }
};

TEST_F(SpriteCursors, ScriptNumbersPickBuiltInAndResourceCursors) {
    // Kind 1 stores the platform's cursor and kind 3 the script number itself. Both -1 and 0 give
    // the arrow, and neither counts as a cursor of the channel's own.
    struct Case {
        int32_t number;
        int32_t kind, shown;
        bool own;
    } cases[] = {
        {-1, 1, kKvlCursorArrow, false},
        {0, 1, kKvlCursorArrow, false},
        {1, 1, kKvlCursorText, true},
        {2, 1, kKvlCursorCross, true},
        {3, 1, kKvlCursorThickCross, true},
        {4, 1, kKvlCursorBusy, true},
        {200, 1, kKvlCursorNone, true},
        {5, 3, 5, true},
        {-7, 3, -7, true},
    };
    for (const Case &c : cases) {
        Set(3, c.number);
        const CursorRecord &r = stage->slots[3].cursor;
        EXPECT_EQ(r.kind, c.kind) << c.number;
        EXPECT_EQ(r.data, c.shown) << c.number;
        EXPECT_EQ(r.number, c.number);
        EXPECT_EQ(stage->ownCursor[3], c.own ? 1 : 0) << c.number;
        EXPECT_EQ(stage->cursorWords[0], c.own ? 1 : 0) << "some channel has a cursor of its own";

        // The whole stage's cursor shows at once.
        Set(0, c.number);
        if (c.kind == 1) EXPECT_EQ(KvlGetCursor(), c.shown) << c.number;
        else EXPECT_EQ(KvlResourceCursor(), c.shown) << c.number;
        EXPECT_EQ(stage->ownCursor[0], 0) << "channel 0 has no own-cursor flag";
    }
}

TEST_F(SpriteCursors, TheSomeChannelWordFollowsEveryChannel) {
    Set(2, 1);
    Set(9, 4);
    // Channel 2 gives up its cursor last, so the word has to be worked out from all channels and
    // not from the latest change.
    Set(2, -1);
    EXPECT_EQ(stage->cursorWords[0], 1) << "channel 9 still has its own";
    Set(9, 0);
    EXPECT_EQ(stage->cursorWords[0], 0);
}

TEST_F(SpriteCursors, ChannelsOutsideTheScoreAreIgnored) {
    // The limit is inclusive: 49 is ignored, 48 still works. The other tests leave this field at
    // 0, and their channels take cursors all the same.
    stage->lastChannel = 48;
    Set(49, 1);
    Set(-1, 1);
    EXPECT_EQ(stage->ownCursor[49], 0);
    EXPECT_EQ(stage->slots[49].cursor.kind, 0);
    Set(48, 1);
    EXPECT_EQ(stage->ownCursor[48], 1);
    SetSpriteCursor(nullptr, 1, nullptr);
}

TEST_F(SpriteCursors, AOneBitBitmapMemberBecomesTheCursor) {
    uint16_t rows[16] = {};
    rows[0] = 0xF000;
    rows[15] = 0x0001;
    uint16_t maskRows[16];
    for (uint16_t &r : maskRows) r = 0xFFFF;
    Bitmap(1, 1, rows, 3, 4);
    Bitmap(2, 1, maskRows, 0, 0);
    // With a member given, the number 0 does not select the arrow; the record's number becomes
    // kCursorSpecMember.
    Set(0, 0, 1, 2);
    const CursorRecord &r = stage->slots[0].cursor;
    ASSERT_EQ(r.kind, 2);
    EXPECT_EQ(r.number, kCursorSpecMember);
    EXPECT_EQ(r.words[1], 1);
    EXPECT_EQ(r.words[3], 2);
    const auto *made = static_cast<const uint8_t *>(KvlHandleData(reinterpret_cast<KvlHandle>(r.data)));
    // The made record holds 16 rows of two bytes for the image, the same for the mask from byte
    // 32, then the hot spot as two big-endian words, vertical at 64 and horizontal at 66.
    EXPECT_EQ(made[0], 0xF0);
    EXPECT_EQ(made[31], 0x01) << "the last row's last pixel";
    EXPECT_EQ(made[32], 0xFF) << "the mask member's pixels";
    EXPECT_EQ(made[64] << 8 | made[65], 4) << "hot spot: the registration point";
    EXPECT_EQ(made[66] << 8 | made[67], 3);
    ASSERT_NE(KvlCustomCursor(), nullptr);
    EXPECT_EQ(std::memcmp(KvlCustomCursor(), made, kKvlCursorRecordBytes), 0) << "shown at once";

    // The same member again keeps the cursor made; a number lets it go.
    const intptr_t first = r.data;
    Set(0, 0, 1, 2);
    // An unchanged handle shows that the cursor was not built a second time.
    EXPECT_EQ(stage->slots[0].cursor.data, first);
    Set(0, 2);
    EXPECT_EQ(stage->slots[0].cursor.kind, 1);
    EXPECT_EQ(KvlGetCursor(), kKvlCursorCross);

    // A registration point outside the cursor puts the hot spot in the middle.
    Bitmap(3, 1, rows, 20, 2);
    Set(5, 0, 3);
    const auto *middle =
        static_cast<const uint8_t *>(KvlHandleData(reinterpret_cast<KvlHandle>(stage->slots[5].cursor.data)));
    // Only the horizontal 20 lies outside the 16 pixels, yet both coordinates become 8; the
    // vertical 2 is not kept.
    EXPECT_EQ(middle[65], 8);
    EXPECT_EQ(middle[67], 8);
    EXPECT_EQ(middle[32], 0xF0) << "without a mask member the image is its own mask";
    EXPECT_EQ(stage->ownCursor[5], 1);
}

TEST_F(SpriteCursors, AMemberThatCannotBeACursorGivesTheDefault) {
    uint16_t rows[16] = {};
    // At 8 bits per pixel the member cannot be used, and the channel ends up as if the script had
    // set -1.
    Bitmap(1, 8, rows, 0, 0);
    Set(4, 0, 1);
    const CursorRecord &r = stage->slots[4].cursor;
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.data, kKvlCursorArrow);
    EXPECT_EQ(r.number, -1);
    EXPECT_EQ(r.words[1], 0) << "the member is not kept";
    EXPECT_EQ(stage->ownCursor[4], 0);
    Set(4, 0, 77); // no such member
    EXPECT_EQ(stage->slots[4].cursor.number, -1);
}

} // namespace
