// The stage's rect lists, the draw pass with the host's stage-drawing
// callbacks, the window copy, the frame decode into sprite channels and the
// special-channel writers, and bitmap sprites drawn from a stand-in bitmap
// handler.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/cast_table.h"
#include "cast/member_types.h"
#include "cast/members.h"
#include "core/movie_fixture.h"
#include "score/draw_pass.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/sprite_decode.h"
#include "score/sprite_kinds.h"
#include "score/sprite_setup.h"

#include "platform/memory.h"
#include "platform/screen.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"

namespace {

// The cast is unchecked: the type given must match the function behind that ordinal, or the call
// would go through the wrong signature.
template <typename T> T Ordinal(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

bool Same(const StageRect &a, const StageRect &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Copies the rects out, so a result stays valid when the list later grows or is freed.
std::vector<StageRect> Rects(const StageRectList &l) { return std::vector<StageRect>(l.rects, l.rects + l.count); }

// Lists are compared as text so that a failure prints the rects themselves. The order counts: the
// same rects in another order do not match.
std::string Show(const std::vector<StageRect> &rects) {
    std::string out;
    for (const StageRect &r : rects)
        out += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom) + ")";
    return out;
}

// An update list over a bounds, as the stage buffer keeps one.
struct List {
    StageUpdateList list{};
    explicit List(StageRect bounds) { list.bounds = bounds; }
    // Frees both arrays the list may have grown. A copied List would share these pointers and free
    // them twice, so pass it by reference.
    ~List() {
        KvlDisposePtr(list.rects.rects);
        KvlDisposePtr(list.late.rects);
    }
};

TEST(UpdateList, AddingMergesClipsAndWaitsDuringAPass) {
    struct Case {
        const char *name;
        std::vector<StageRect> before;
        StageRect add;
        int32_t margin;
        // Non-zero stands for a pass that is under way; added rects then go to the late list and
        // leave the one being walked alone.
        int32_t depth;
        std::vector<StageRect> after;
        std::vector<StageRect> late;
    };
    // In the B and C case the new rect overlaps B, which grows to (20,20,45,30). That in turn
    // reaches C, so the merge has to go on until one rect (20,20,50,30) is left, with C's entry
    // removed. In the margin case the gap of 10 is within the margin of 15.
    const std::vector<Case> cases = {
        {"empty rect ignored", {}, {5, 5, 5, 9}, 0, 0, {}, {}},
        {"outside the bounds ignored", {}, {120, 0, 130, 10}, 0, 0, {}, {}},
        {"clipped to the bounds", {}, {-10, -10, 10, 10}, 0, 0, {{0, 0, 10, 10}}, {}},
        {"apart: appended", {{0, 0, 10, 10}}, {20, 0, 30, 10}, 0, 0, {{0, 0, 10, 10}, {20, 0, 30, 10}}, {}},
        {"touching edges do not overlap",
         {{0, 0, 10, 10}},
         {10, 0, 20, 10},
         0,
         0,
         {{0, 0, 10, 10}, {10, 0, 20, 10}},
         {}},
        {"the margin merges a near rect", {{0, 0, 10, 10}}, {20, 0, 30, 10}, 15, 0, {{0, 0, 30, 10}}, {}},
        {"B takes the rect and C",
         {{0, 0, 5, 5}, {20, 20, 30, 30}, {40, 20, 50, 30}},
         {25, 22, 45, 24},
         0,
         0,
         {{0, 0, 5, 5}, {20, 20, 50, 30}},
         {}},
        {"during a pass: kept for the next", {{0, 0, 10, 10}}, {2, 2, 8, 8}, 0, 1, {{0, 0, 10, 10}}, {{2, 2, 8, 8}}},
    };
    for (const Case &c : cases) {
        List l({0, 0, 100, 80});
        // The starting rects go in through the same function at margin 0, so they must lie apart
        // or they would merge before the case begins.
        for (const StageRect &r : c.before) AddUpdateRect(&l.list, r, 0);
        // Seeding has already marked the list pending; clearing it here lets the check below see
        // just the effect of the add under test. The depth is set after seeding for a similar
        // reason, since the starting rects would otherwise end up in the late list.
        l.list.pending = 0;
        l.list.depth = c.depth;
        AddUpdateRect(&l.list, c.add, c.margin);
        EXPECT_EQ(Show(Rects(l.list.rects)), Show(c.after)) << c.name;
        EXPECT_EQ(Show(Rects(l.list.late)), Show(c.late)) << c.name;
        // Whatever is kept marks the list pending; an ignored rect does not.
        EXPECT_EQ(l.list.pending, c.after.empty() && c.late.empty() ? 0 : 1) << c.name;
    }
}

TEST(UpdateList, GrowsPastItsFirstCapacityAndAFailedGrowthRedrawsEverything) {
    List l({0, 0, 2000, 10});
    // Rects 2 wide at a spacing of 6 leave gaps of 4, so none merge and the count has to reach
    // 300. The last one starts at 299 * 6 = 1794, still inside the bounds.
    for (int32_t i = 0; i < 300; ++i) AddUpdateRect(&l.list, {i * 6, 0, i * 6 + 2, 2}, 0);
    EXPECT_EQ(l.list.rects.count, 300);
    EXPECT_GE(l.list.rects.capacity, 300);
    EXPECT_EQ(l.list.wholeRedraw, 0);
    // Fill to the capacity, then let the growth fail: nothing is dropped
    // silently, the next pass redraws the bounds.
    while (l.list.rects.count < l.list.rects.capacity)
        AddUpdateRect(&l.list, {l.list.rects.count * 6 % 1990, 5, l.list.rects.count * 6 % 1990 + 1, 6}, 0);
    const int32_t count = l.list.rects.count;
    // Makes the next allocation fail until the call with 0 turns that off again. The rect added in
    // between lies to the right of all the others, so it cannot merge and needs a new entry in a
    // full list.
    KvlSetAllocFailAt(1);
    AddUpdateRect(&l.list, {1995, 8, 1999, 9}, 0);
    KvlSetAllocFailAt(0);
    EXPECT_EQ(l.list.rects.count, count);
    EXPECT_EQ(l.list.wholeRedraw, 1);
}

TEST(StageDirty, CornerNeighboursMergeAndNoRectsMeanTheWholeStage) {
    StageBuffer stage{};
    // The update list's bounds also serve as the stage area for the dirty rects: they clip them,
    // and they are the answer when there are none.
    stage.update.bounds = {0, 0, 100, 80};
    StageRect all;
    DirtyRectsBounds(&stage, &all);
    EXPECT_TRUE(Same(all, {0, 0, 100, 80}));
    // Unlike the update list, where touching edges stay apart, this list joins rects that merely
    // touch: (10,10,20,20) and (20,20,30,30) become (10,10,30,30).
    AddStageDirtyRect(&stage, {10, 10, 20, 20});
    AddStageDirtyRect(&stage, {20, 20, 30, 30}); // meets it at a corner only
    AddStageDirtyRect(&stage, {50, 50, 60, 60});
    AddStageDirtyRect(&stage, {-5, 70, 5, 90}); // clipped to the stage
    EXPECT_EQ(Show(Rects(stage.dirty)), Show({{10, 10, 30, 30}, {50, 50, 60, 60}, {0, 70, 5, 80}}));
    EXPECT_EQ(stage.update.drawn, 1);
    DirtyRectsBounds(&stage, &all);
    // The union of the three rects left: left 0 and bottom 80 come from the clipped one, top 10
    // from the merged one, right 60 from the middle one.
    EXPECT_TRUE(Same(all, {0, 10, 60, 80}));
    FreeStageLists(&stage);
}

// ---- a movie played in process, with the host's drawing callbacks recorded ----------

struct DrawCall {
    // The index of the host record word whose callback was called, which tells the kinds of call
    // apart.
    int word;
    StageRect rect;
    // Carries a value for HR_DRAW_RECT alone; the other callbacks record 0.
    int32_t phase;
};
// Shared by the tests and never emptied by the callbacks, so a test clears it right before the
// frame it wants to look at.
std::vector<DrawCall> g_calls;
StageUpdateList *g_addDuringPass = nullptr; // the background callback adds a rect once
StageRect g_lateRect{};

void Begin(MovieInstance *) { g_calls.push_back({HR_DRAW_BEGIN, {}, 0}); }
// Copies the four edges at once, so the record does not depend on the host's array after the
// callback returns.
void Rect(MovieInstance *, void *, const int32_t *r, int32_t phase) {
    g_calls.push_back({HR_DRAW_RECT, {r[0], r[1], r[2], r[3]}, phase});
}
int32_t Background(MovieInstance *, void *, const int32_t *r, int32_t *) {
    g_calls.push_back({HR_DRAW_BACKGROUND, {r[0], r[1], r[2], r[3]}, 0});
    if (g_addDuringPass != nullptr) {
        AddUpdateRect(g_addDuringPass, g_lateRect, 0);
        // Cleared after the first use, so one pass adds one rect and the pointer does not stay
        // behind to be used by a later movie's callbacks.
        g_addDuringPass = nullptr;
    }
    return 1;
}

std::string Folder() { return TempFolder("snv-drawpass"); }

struct PlayedFile : MovieSession {
    ScorePlayer *score = nullptr;
    StageBuffer *buffer = nullptr;

    // Writes the movie to disk and plays it from there. The callbacks go into the host record
    // before Open, and score and buffer are taken from the movie after a successful load. Both are
    // borrowed and hold just as long as this session's movie does. On false the two may still be
    // null, so callers assert on the result first.
    bool Load(const FixtureMovie &m, const std::string &name) {
        const std::string path = Folder() + "/" + name;
        if (!WriteFixtureFile(path, FixtureMovieBytes(m))) return false;
        host.record.word[HR_DRAW_BEGIN] = reinterpret_cast<SnvWord>(&Begin);
        host.record.word[HR_DRAW_RECT] = reinterpret_cast<SnvWord>(&Rect);
        host.record.word[HR_DRAW_BACKGROUND] = reinterpret_cast<SnvWord>(&Background);
        if (!Open()) return false;
        KvlTestClockOn(0);
        if (LoadFile(path) != 1) return false;
        score = movie->record->player;
        buffer = &movie->stage;
        // Starts playback through the exported entry point, as a host would; the tests then step
        // with NextFrame.
        Ordinal<decltype(&MovieInstancePlay)>(96)(&instance);
        return true;
    }
};

FixtureSprite Shape(int32_t channel, int16_t left, int16_t top, int16_t w, int16_t h, int16_t stepH, int16_t stepV,
                    uint8_t r, uint8_t g, uint8_t b) {
    FixtureSprite s = FixtureShapeSprite(channel, 1, 10, 1, left, top, w, h, stepH, r, g, b);
    // The fixture helper takes a horizontal step but no vertical one, so that is filled in
    // afterwards.
    s.stepV = stepV;
    return s;
}

// A blue 100 by 80 stage with a red 20 by 20 square moving 4 right per frame and a green 10 by 10
// square moving 2 down. They stay far enough apart that their changed areas are kept as two rects,
// which the expected lists below rely on.
FixtureMovie TwoShapes() {
    FixtureMovie m;
    m.frames = 10;
    m.stageBottom = 80;
    m.stageRight = 100;
    m.stageColor[0] = 0;
    m.stageColor[1] = 0;
    m.stageColor[2] = 255;
    m.stageColor[3] = 1;
    m.sprites = {Shape(1, 10, 10, 20, 20, 4, 0, 255, 0, 0), Shape(2, 60, 50, 10, 10, 0, 2, 0, 255, 0)};
    return m;
}

// The phase filters HR_DRAW_RECT calls alone and is ignored for other words, so the 0 passed for
// backgrounds has no effect.
std::vector<StageRect> CallRects(int word, int32_t phase) {
    std::vector<StageRect> out;
    for (const DrawCall &c : g_calls)
        if (c.word == word && (word != HR_DRAW_RECT || c.phase == phase)) out.push_back(c.rect);
    return out;
}

TEST(DrawPass, TheHostIsToldOfEachPassAndItsRects) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(TwoShapes(), "two.dir"));
    f.NextFrame();
    // Drops the calls of the first frame, which would otherwise stand in front of the pass under
    // test.
    g_calls.clear();
    f.NextFrame(); // sprite 1 moves 4 right, sprite 2 2 down
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.front().word, HR_DRAW_BEGIN);
    // Each sprite's old and new area, merged within the refresh margin; the
    // two sprites are too far apart to merge.
    const int32_t frame = GetPlayerFrame(f.score);
    // These are the positions before the move, hence frame - 2. At frame 3 the red square goes
    // from 14 to 18, so its old and new areas together span 14 to 38, which is h1 + 24. The green
    // one goes from 52 to 54 and spans 52 to 64.
    const int32_t h1 = 10 + 4 * (frame - 2), v2 = 50 + 2 * (frame - 2);
    const std::vector<StageRect> want = {{h1, 10, h1 + 24, 30}, {60, v2, 70, v2 + 12}};
    EXPECT_EQ(Show(CallRects(HR_DRAW_RECT, 1)), Show(want));
    EXPECT_EQ(Show(CallRects(HR_DRAW_RECT, 0)), Show(want));
    // No opaque sprite covers a rect, so each has its background asked for
    // before it is drawn.
    EXPECT_EQ(Show(CallRects(HR_DRAW_BACKGROUND, 0)), Show(want));
    std::vector<int> order;
    for (const DrawCall &c : g_calls) order.push_back(c.word * 10 + c.phase);
    // Word and phase are packed as word * 10 + phase. Each rect gets its background and then its
    // phase 1 call before the next rect begins; the phase 0 calls follow for both rects once the
    // walk is done.
    const std::vector<int> wantOrder = {HR_DRAW_BEGIN * 10,      HR_DRAW_BACKGROUND * 10, HR_DRAW_RECT * 10 + 1,
                                        HR_DRAW_BACKGROUND * 10, HR_DRAW_RECT * 10 + 1,   HR_DRAW_RECT * 10,
                                        HR_DRAW_RECT * 10};
    // Compares the leading calls alone, so anything recorded after this pass does not matter. The
    // min keeps the range inside a shorter list, which then fails the comparison instead of
    // reading past the end.
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + std::min(order.size(), wantOrder.size())), wantOrder);
    // The stage shows the sprites where the frame puts them.
    EXPECT_EQ(f.Pixel(h1 + 4, 15), 0xFF0000u);
    // One pixel left of the square's new edge, in the strip it has just left, where the blue stage
    // colour must be back.
    EXPECT_EQ(f.Pixel(h1 + 3, 15), 0x0000FFu);
    EXPECT_EQ(f.Pixel(65, v2 + 2 + 1), 0x00FF00u);
    EXPECT_EQ(f.Pixel(65, v2 + 1), 0x0000FFu);
}

TEST(DrawPass, ARectAddedDuringTheWalkIsDrawnByTheNextPass) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(TwoShapes(), "late.dir"));
    f.NextFrame();
    g_calls.clear();
    // Lies away from the paths of both sprites, so it cannot merge with their rects and the exact
    // comparison below can find it.
    g_lateRect = {90, 0, 95, 5};
    g_addDuringPass = &f.buffer->update;
    f.NextFrame();
    auto has = [](const std::vector<StageRect> &rects) {
        return std::any_of(rects.begin(), rects.end(), [](const StageRect &r) { return Same(r, g_lateRect); });
    };
    EXPECT_FALSE(has(CallRects(HR_DRAW_RECT, 1)));
    // The late rect has to leave the list pending after the pass, or the next pass could miss it.
    EXPECT_EQ(f.buffer->update.pending, 1);
    g_calls.clear();
    f.NextFrame();
    EXPECT_TRUE(has(CallRects(HR_DRAW_RECT, 1)));
}

TEST(DrawPass, ARectLostToAFailedGrowthMakesTheNextPassRedrawTheStage) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(TwoShapes(), "grow.dir"));
    f.NextFrame();
    // The grid below has 50 by 40 places on this stage. The fill ends only if the list's capacity
    // is reached within them, because rects beyond the bounds are ignored and do not raise the
    // count.
    StageUpdateList *list = &f.buffer->update;
    // Single pixels apart from each other until the list is full.
    for (int32_t i = 0; list->rects.count < list->rects.capacity; ++i)
        AddUpdateRect(list, {(i % 50) * 2, (i / 50) * 2, (i % 50) * 2 + 1, (i / 50) * 2 + 1}, 0);
    KvlSetAllocFailAt(1);
    // The bottom right pixel has odd coordinates while the grid uses even ones, so it overlaps
    // nothing and needs an entry that the full list cannot give.
    AddUpdateRect(list, {99, 79, 100, 80}, 0);
    KvlSetAllocFailAt(0);
    g_calls.clear();
    f.NextFrame();
    const std::vector<StageRect> drawn = CallRects(HR_DRAW_RECT, 1);
    ASSERT_FALSE(drawn.empty());
    EXPECT_TRUE(Same(drawn.front(), {0, 0, 100, 80})) << Show(drawn);
    // The pass takes the flag down again; if it stayed set, later passes would go on redrawing the
    // whole stage.
    EXPECT_EQ(list->wholeRedraw, 0);
}

TEST(DrawPass, OnlyTheDirtyRectsReachTheWindow) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(TwoShapes(), "window.dir"));
    KvlWindow *window = KvlWindowNew(0, 0, 100, 80);
    ASSERT_NE(window, nullptr);
    f.buffer->window = reinterpret_cast<SnvWord>(window);
    // Marks the whole stage as changed, so that the first copy fills the window and the comparison
    // over all parts of it is meaningful.
    InvalidateStage(f.buffer);
    f.NextFrame();
    // Reads a window pixel through its handle and row size. The memcpy avoids an aligned read
    // through a byte pointer, and the mask drops the top byte, which is not part of the colour.
    auto windowPixel = [&](int32_t x, int32_t y) {
        auto *row = static_cast<const uint8_t *>(KvlHandleData(window->frame->pixels)) +
                    static_cast<size_t>(y) * window->frame->rowBytes;
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return v & 0xFFFFFF;
    };
    // The whole stage went over.
    for (int32_t y = 0; y < 80; y += 7)
        for (int32_t x = 0; x < 100; x += 9) ASSERT_EQ(windowPixel(x, y), f.Pixel(x, y)) << x << "," << y;
    // Mark the window outside what the next frame changes; the mark stays.
    auto *frame = static_cast<uint8_t *>(KvlHandleData(window->frame->pixels));
    const uint32_t mark = 0x123456;
    // Pixel (2, 0) is above both sprites, whose areas start at rows 10 and 50. A copy of the whole
    // stage instead of the changed rects would wipe the mark out.
    std::memcpy(frame + 4 * 2, &mark, 4);
    f.NextFrame();
    EXPECT_EQ(windowPixel(2, 0), mark);
    const int32_t h1 = 10 + 4 * (GetPlayerFrame(f.score) - 2);
    EXPECT_EQ(windowPixel(h1 + 5, 20), 0xFF0000u);
    EXPECT_EQ(windowPixel(h1 + 2, 20), f.Pixel(h1 + 2, 20));
    // The word is cleared before the window is disposed of, because the movie is still alive until
    // the end of the test and would otherwise hold a dangling pointer.
    f.buffer->window = 0;
    KvlWindowDispose(window);
}

TEST(DrawPass, AWindowWordTheLayerDidNotMakeIsNeverDrawnInto) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(TwoShapes(), "fake.dir"));
    uint8_t bogus[64] = {0};
    // An address that is no window at all. The frame must still play, and the zero bytes behind
    // the address must stay as they are.
    f.buffer->window = reinterpret_cast<SnvWord>(bogus);
    f.NextFrame();
    for (uint8_t b : bogus) EXPECT_EQ(b, 0);
    f.buffer->window = 0;
}

// ---- the frame decode ------------------------------------------------------------------

TEST(FrameDecode, UnchangedRecordsCostNothingAndChangesSetTheChannelUp) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(TwoShapes(), "decode.dir"));
    f.NextFrame();
    ScorePlayer *p = f.score;
    // Channels count from 0 here while the fixture counts from 1, so this is the red square.
    SpriteChannel *c = PlayerChannel(p, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->drawKind, kDrawKindShape);
    uint8_t record[48], applied[48];
    const uint8_t *cur = p->frames->current + kFirstSpriteOffset;
    // Two copies of the same record: one plays the new frame's data, the other what the channel
    // was last set up from. Decoding compares them and brings the second up to date, so each step
    // below differs from the previous one by just the field it changes.
    std::memcpy(record, cur, 48);
    std::memcpy(applied, cur, 48);
    // Emptying the count keeps the allocated array; from here on the list shows what the decode
    // calls add.
    f.buffer->update.rects.count = 0;
    f.buffer->update.pending = 0;
    EXPECT_EQ(DecodeSpriteEntry(p, record, applied, 0, 0, 0), 0);
    EXPECT_EQ(f.buffer->update.rects.count, 0);
    // The span alone: a redraw is reported, nothing is set up again.
    record[kSpriteSpan + 3] = 7;
    EXPECT_EQ(DecodeSpriteEntry(p, record, applied, 0, 0, 0), 1);
    EXPECT_EQ(f.buffer->update.rects.count, 0);
    EXPECT_EQ(applied[kSpriteSpan + 3], 7);
    // A new location: the channel moves and its old and new areas are redrawn.
    const StageRect before = c->boundingRect;
    record[kSpriteLocH + 1] = static_cast<uint8_t>(record[kSpriteLocH + 1] + 30);
    EXPECT_EQ(DecodeSpriteEntry(p, record, applied, 0, 0, 0), 1);
    // Raising the low byte alone works because the square is still near the left edge: at 14 the
    // sum is 44, with no carry into the high byte.
    EXPECT_EQ(c->boundingRect.left, before.left + 30);
    EXPECT_GE(f.buffer->update.rects.count, 1);
    // A new ink: the ink results follow.
    record[kSpriteInk] = 33;
    EXPECT_EQ(DecodeSpriteEntry(p, record, applied, 0, 0, 0), 1);
    // Shows that the ink is translated when the record is decoded: ink 33 turns into the add-pin
    // transfer mode.
    EXPECT_EQ(c->transferMode, static_cast<uint32_t>(kKvlModeAddPin));
    // An empty record releases the channel.
    std::memset(record, 0, 48);
    DecodeSpriteEntry(p, record, applied, 0, 0, 0);
    EXPECT_EQ(c->drawKind, 0);
}

TEST(FrameDecode, ADraggedMoveableSpriteKeepsItsPlace) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(TwoShapes(), "drag.dir"));
    f.NextFrame();
    SpriteChannel *c = PlayerChannel(f.score, 0);
    uint8_t record[48], applied[48];
    std::memcpy(record, f.score->frames->current + kFirstSpriteOffset, 48);
    std::memcpy(applied, record, 48);
    record[kSpriteFlags] |= kSpriteScoreMoveable;
    // Sets up a sprite that has been dragged to (77, 33) while the record still holds the score's
    // place.
    c->eventFlags |= kSpriteMoved;
    c->movedLoc[0] = 77;
    c->movedLoc[1] = 33;
    DecodeSpriteEntry(f.score, record, applied, 0, 0, 1);
    // The moved location is written back into the record itself, high byte first, so the score's
    // place is replaced and the channel follows it.
    EXPECT_EQ((record[kSpriteLocH] << 8) | record[kSpriteLocH + 1], 77);
    EXPECT_EQ((record[kSpriteLocV] << 8) | record[kSpriteLocV + 1], 33);
    EXPECT_EQ(c->locH, 77);
    // Not yet moved: the record's place becomes the moved location.
    c->eventFlags &= ~kSpriteMoved;
    // The record still holds 77 with a high byte of 0, so changing the low byte gives 5. The copy
    // now runs the other way, from the record into the moved location.
    record[kSpriteLocH + 1] = 5;
    EXPECT_EQ(KeepMoveablePosition(c, record), 1);
    EXPECT_EQ(c->movedLoc[0], 5);
    record[kSpriteFlags] &= ~kSpriteScoreMoveable;
    EXPECT_EQ(KeepMoveablePosition(c, record), 0);
}

TEST(SpecialChannels, WritersPutTheirFieldsWhereTheScoreReadsThem) {
    // Ends where the first sprite begins, since these writers are meant to touch just the special
    // channels in front of it.
    std::vector<uint8_t> b(static_cast<size_t>(kFirstSpriteOffset), 0);
    // The arguments 4 and 2 come out as the low bytes of two big-endian words, each under a high
    // byte of 0x81.
    SetFrameBuiltinTransition(b.data(), 1, 4, 2, 0);
    EXPECT_EQ((b[96] << 8) | b[97], 0x8104);
    EXPECT_EQ((b[98] << 8) | b[99], 0x8102);
    // A tempo of 0 without a member is stored as the value 1 with the code -10. The code is a
    // signed byte, hence the cast in the check.
    SetFrameTempo(b.data(), nullptr, 0);
    EXPECT_EQ(static_cast<int8_t>(b[kTempoCode]), -10);
    EXPECT_EQ((b[kTempoValue] << 8) | b[kTempoValue + 1], 1);
    // Filled with ones first, so the 0 expected afterwards proves that the writer replaces old
    // flags rather than adding to them.
    b[kPaletteFlags] = 0xFF;
    SetFramePalette(b.data(), nullptr, 0x00050002u, 12, 1);
    EXPECT_EQ(b[kPaletteFlags], 0);
    EXPECT_EQ(b[kPaletteSpeed], 12);
    // The reference 0x00050002 carries the member number 5 in its high half and the cast number 2
    // in its low half, and the frame stores the two in separate fields.
    EXPECT_EQ((b[kPaletteCast] << 8) | b[kPaletteCast + 1], 2);
    EXPECT_EQ((b[kPaletteMember] << 8) | b[kPaletteMember + 1], 5);
    SetFramePalette(b.data(), nullptr, 0x00050002u, 12, 3);
    EXPECT_EQ(b[kPaletteFlags], 0x04);
    SetFramePaletteDefault(b.data(), nullptr, 0x00050002u);
    EXPECT_EQ(b[kPaletteSpeed], 30);
    EXPECT_EQ((b[kPaletteFrames] << 8) | b[kPaletteFrames + 1], 0);
    SetFrameSound1Member(b.data(), nullptr, 0x00090001u);
    SetFrameSound2Member(b.data(), nullptr, 0x000A0001u);
    SetFrameScriptMember(b.data(), nullptr, 0x000B0001u);
    EXPECT_EQ(b[kSound1Member + 1], 9);
    EXPECT_EQ(b[kSound2Member + 1], 10);
    EXPECT_EQ(b[kFrameScriptMember + 1], 11);
}

TEST(SpecialChannels, TransitionAndTempoPuppetsLastOneFrame) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(TwoShapes(), "puppet.dir"));
    ScoreFrameBuffer *fb = f.score->frames;
    PuppetTransitionChannel(fb, 1);
    PuppetTempoChannel(fb, 1);
    PuppetPaletteChannel(fb, 1);
    // Non-zero values are planted so that the zeros after the release come from the release
    // itself. The palette puppet is set as well, to show that it outlives the frame.
    fb->current[kTransitionLow] = 0x81;
    fb->current[kTempoCode] = static_cast<uint8_t>(-10);
    ReleaseOneFramePuppets(fb);
    EXPECT_EQ(fb->current[kTransitionLow], 0);
    EXPECT_EQ(fb->current[kTempoCode], 0);
    EXPECT_EQ(GetSpecialPuppetMask(fb), kPuppetPalette);
    // Sound puppets alone are left for the sound unit.
    PuppetPaletteChannel(fb, 0);
    PuppetSoundChannel(fb, f.score, 1, 0);
    fb->current[kTempoCode] = static_cast<uint8_t>(-10);
    ReleaseOneFramePuppets(fb);
    EXPECT_EQ(GetSpecialPuppetMask(fb), kPuppetSound1);
}

// ---- bitmap sprites from a stand-in bitmap handler ----------------------------------------

// Answers the bitmap ops the sprite uses with one known 8 x 6 image: white
// border, a red block inside with one white hole connected to nothing,
// registered at (4, 3); a bitmap sprite of it, with no drawing flags.
int32_t StandInBitmapSprite(MemberMessage *m) {
    if (m->op == kMemberOpSpriteType) {
        // The result goes through an address passed as an integer, and a caller that wants none
        // passes 0.
        if (m->arg[0] != 0) *reinterpret_cast<intptr_t *>(m->arg[0]) = 1;
        return 1;
    }
    if (m->op == kMemberOpGetProperty && m->arg[0] == kMemberPropBitmapFlags) {
        // A value of all zeros answers the flags request, so no drawing flag alters how the image
        // is drawn.
        std::memset(reinterpret_cast<SnvMemberValue *>(m->arg[1]), 0, sizeof(SnvMemberValue));
        return 1;
    }
    return StandInBitmap(m);
}

// Installs the handler for as long as the object lives. Declare it before the movie: objects are
// destroyed in reverse order, so the movie is gone before the handler and the image are.
struct StandIn {
    MemberProc old;
    StandIn() {
        g_standInImage = KvlImageNew(8, 6, 32);
        g_standInRegH = 4;
        g_standInRegV = 3;
        auto *px = static_cast<uint32_t *>(KvlHandleData(g_standInImage->pixels));
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                // The red block covers columns 1 to 6 and rows 1 to 4, which leaves a white border
                // one pixel wide. The hole at (3, 2) is enclosed by red.
                bool inside = x >= 1 && x < 7 && y >= 1 && y < 5;
                bool hole = x == 3 && y == 2;
                px[y * (g_standInImage->rowBytes / 4) + x] = inside && !hole ? 0xFF0000u : 0xFFFFFFu;
            }
        old = InstallMemberProc(kMemberTypeBitmap, StandInBitmapSprite);
    }
    ~StandIn() {
        InstallMemberProc(kMemberTypeBitmap, old);
        KvlImageDispose(g_standInImage);
        g_standInImage = nullptr;
    }
};

TEST(BitmapSprite, CopyAndMatteInksDrawTheMembersImage) {
    StandIn standIn;
    struct Case {
        uint8_t ink;
        bool borderDrawn; // the white border is drawn (copy) or left out (matte)
    };
    for (const Case &k : {Case{0, true}, Case{8, false}}) {
        FixtureMovie m;
        m.frames = 3;
        m.stageBottom = 40;
        m.stageRight = 40;
        m.stageColor[0] = 0;
        m.stageColor[1] = 0;
        m.stageColor[2] = 0;
        m.stageColor[3] = 1;
        // The vertical values come before the horizontal ones here: 20, 10 is loc (10, 20), and 6,
        // 8 is 6 high and 8 wide.
        FixtureSprite s{1, 1, 3, 1, 1, 20, 10, 6, 8, 0};
        s.ink = k.ink;
        m.sprites = {s};
        PlayedFile f;
        ASSERT_TRUE(f.Load(m, k.ink == 0 ? "copy.dir" : "matte.dir"));
        f.NextFrame();
        SpriteChannel *c = PlayerChannel(f.score, 0);
        ASSERT_EQ(c->drawKind, kDrawKindBitmap) << int(k.ink);
        // The registration point (4, 3) sits at loc (10, 20).
        EXPECT_TRUE(Same(c->boundingRect, {6, 17, 14, 23}));
        // Visits the 8 by 6 pixels of the bounding rect, which starts at 10 - 4 = 6 and 20 - 3 =
        // 17. Stage pixel (x, y) is thus image pixel (x - 6, y - 17); indexing with 8 per row
        // relies on the image rows having no padding.
        for (int32_t y = 17; y < 23; ++y)
            for (int32_t x = 6; x < 14; ++x) {
                const uint32_t src =
                    static_cast<uint32_t *>(KvlHandleData(g_standInImage->pixels))[(y - 17) * 8 + (x - 6)];
                const bool border = x == 6 || x == 13 || y == 17 || y == 22;
                uint32_t want = src;
                // Where matte leaves the border out, the black stage shows through, which a white
                // border could not be mistaken for.
                if (border && !k.borderDrawn) want = 0x000000;
                EXPECT_EQ(f.Pixel(x, y), want) << "ink " << int(k.ink) << " at " << x << "," << y;
            }
        // The hole is white in both: it does not touch the border.
        EXPECT_EQ(f.Pixel(6 + 3, 17 + 2), 0xFFFFFFu);
        // Hit test: matte ink misses the border, copy hits it.
        uint32_t hit = HitTestBitmapSprite(f.score, c, 6, 17, 0x80FF);
        EXPECT_EQ(hit != 0, k.borderDrawn) << int(k.ink);
        // Stage point (8, 19) is image pixel (2, 2), a red one next to the hole, and it must be
        // hit with both inks.
        EXPECT_NE(HitTestBitmapSprite(f.score, c, 8, 19, 0x80FF), 0u);
    }
}

TEST(BitmapSprite, AMaskInkSpriteNamesItsMaskMemberAndTilesTheirMembers) {
    StandIn standIn;
    for (uint8_t ink : {uint8_t{9}, uint8_t{0}}) {
        FixtureMovie m;
        m.frames = 2;
        m.stageBottom = 40;
        m.stageRight = 40;
        // The sprite shows the first member, and the one numbered right after it serves as its
        // mask; with ink 0 the same pair has to give no mask.
        m.members = {{1, 1, "picture", FixtureBytes(23, 0)}, {2, 1, "its mask", FixtureBytes(23, 0)}};
        FixtureSprite s{1, 1, 2, 1, 1, 20, 10, 6, 8, 0};
        s.ink = ink;
        m.sprites = {s};
        PlayedFile f;
        ASSERT_TRUE(f.Load(m, ink == 9 ? "mask.dir" : "nomask.dir"));
        f.NextFrame();
        SpriteChannel *c = PlayerChannel(f.score, 0);
        ASSERT_EQ(c->drawKind, kDrawKindBitmap);
        CastMember *mask = GetMemberByMovieRef(f.score->record, 0x00020001u);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(SpriteMaskMemberRef(f.score, c), ink == 9 ? mask->ref : 0u) << int(ink);
    }
    PlayedFile f;
    FixtureMovie m;
    ASSERT_TRUE(f.Load(m, "tiles.dir"));
    // Gives one tile a member by hand. A slot without a member and an index past the table both
    // answer 0, so a caller cannot tell these two apart by the result.
    f.score->record->tiles.entries[2].member = 0x00030001u;
    EXPECT_EQ(TileMemberRef(f.score, 2), 0x00030001u);
    EXPECT_EQ(TileMemberRef(f.score, 3), 0u) << "a built-in tile";
    EXPECT_EQ(TileMemberRef(f.score, 8), 0u) << "outside the table";
}

// ---- the host's geometry of a sprite record ----------------------------------------------

TEST(SpriteRecordGeometry, ShapesGiveTheirScoreRectAndUnknownMembersNothing) {
    PlayedFile f;
    ASSERT_TRUE(f.Load(TwoShapes(), "geometry.dir"));
    uint8_t record[104] = {0};
    // The host's record holds its 32-bit fields in the machine's own byte order, unlike the
    // big-endian score record of the decode tests. The memcpy also makes the offset's alignment
    // irrelevant.
    auto put32 = [&](int at, int32_t v) { std::memcpy(record + at, &v, 4); };
    put32(0, 2);   // filled rectangle
    record[6] = 1; // pattern 1
    put32(36, 30); // locH
    put32(40, 20); // locV
    put32(44, 16); // width
    put32(48, 10); // height
    int32_t size[2], rect[4];
    double quad[8];
    auto geometry = Ordinal<decltype(&SpriteRecordGeometry)>(470);
    ASSERT_EQ(geometry(f.movie, nullptr, record, size, rect, quad, 0), 1);
    EXPECT_EQ(size[0], 16);
    EXPECT_EQ(size[1], 10);
    EXPECT_EQ(rect[0], 30);
    EXPECT_EQ(rect[1], 20);
    EXPECT_EQ(rect[2], 46);
    EXPECT_EQ(rect[3], 30);
    // The quad lists four x, y pairs, so entries 4 and 5 are the third corner, the bottom right
    // one at 30 + 16 and 20 + 10.
    EXPECT_DOUBLE_EQ(quad[4], 46.0);
    EXPECT_DOUBLE_EQ(quad[5], 30.0);
    // A bitmap sprite of a member that does not exist has no geometry.
    put32(0, 1);
    record[6] = 200;
    EXPECT_EQ(geometry(f.movie, nullptr, record, size, rect, quad, 0), 0);
    // The right edge was 46 after the first call, so the 0 shows that a failed call clears the
    // rect instead of leaving the old values in it.
    EXPECT_EQ(rect[2], 0);
    // From a quad back to the record: an axis-aligned quad gives its rect.
    put32(0, 2);
    record[6] = 1;
    // Corners run from the top left through the top right to the bottom right and bottom left.
    // They span 5 to 25 and 6 to 16, so the record must come back with locH 5, width 20 and height
    // 10.
    const double target[8] = {5, 6, 25, 6, 25, 16, 5, 16};
    ASSERT_EQ(Ordinal<decltype(&SpriteRecordFromGeometry)>(471)(f.movie, nullptr, record, target), 1);
    int32_t v;
    std::memcpy(&v, record + 36, 4);
    EXPECT_EQ(v, 5);
    std::memcpy(&v, record + 44, 4);
    EXPECT_EQ(v, 20);
    std::memcpy(&v, record + 48, 4);
    EXPECT_EQ(v, 10);
}

} // namespace
