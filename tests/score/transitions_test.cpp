// Transitions and palette effects of the stage: every built-in transition
// reaches the drawing layer with its family and variant, draws its chunks
// and leaves the window equal to the offscreen; numbers outside the table
// start nothing; transition members and their records; palette changes,
// fades and cycling run their step counts through the frame step.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/cast_table.h"
#include "cast/media_members.h"
#include "chunkfile/config_record.h"
#include "score/draw_pass.h"
#include "score/frame_buffer.h"
#include "score/frame_step.h"
#include "score/transitions.h"

#include "../cast/member_world.h"
#include "../core/play_fixture.h"
#include "platform/stream.h"

namespace {

// The stage window hooks are plain functions without a context argument for the test, so what they
// answer and count lives in globals. Stage resets the counters and the dirty flag each time one is
// built.
KvlWindow *g_window = nullptr;
int32_t g_updates = 0;
int32_t g_cleared = 0;
bool g_dirtyGiven = false;
KvlRect g_dirty{};

KvlWindow *TestWindow(StageBuffer *) { return g_window; }
// False leaves the rectangle untouched; a test that wants a dirty area sets both g_dirty and
// g_dirtyGiven.
bool TestDirty(StageBuffer *, KvlRect *out) {
    if (!g_dirtyGiven) return false;
    *out = g_dirty;
    return true;
}
void TestClear(StageBuffer *) { ++g_cleared; }
void TestUpdate(ScorePlayer *, StageBuffer *) { ++g_updates; }

// The first character is the highest byte: i = 0 shifts by 24, i = 3 by 0.
std::string FourCC(uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(code >> (24 - 8 * i));
    return s;
}

// Every pixel is turned into RGB, row by row, so an indexed offscreen can be compared with a
// window of another depth. Pixel x, y is at y * width + x.
std::vector<uint32_t> Words(KvlImage *image) {
    std::vector<uint32_t> out;
    KvlPixels px{};
    EXPECT_TRUE(KvlImageBeginPixels(image, &px));
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) out.push_back(KvlPixelToRgb(px, KvlPixelGet(px, x, y)));
    KvlImageEndPixels(image);
    return out;
}

// Fills an image with a pattern that depends only on the seed, so runs are repeatable and two
// seeds give pictures that can be told apart.
void Fill(KvlImage *image, uint32_t seed) {
    KvlPixels px{};
    ASSERT_TRUE(KvlImageBeginPixels(image, &px));
    uint32_t s = seed;
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) {
            s = s * 1103515245u + 12345u;
            // The lowest bits of such a generator repeat quickly, so the pixel is taken from
            // higher ones: an index of 0 to 255 up to depth 8, otherwise a 24-bit colour.
            KvlPixelSet(px, x, y, image->depth <= 8 ? (s >> 16) % 256 : (s >> 8) & 0xFFFFFF);
        }
    KvlImageEndPixels(image);
}

// A playing movie whose stage is W x H with a window of that size.
struct Stage {
    static constexpr int32_t W = 40, H = 30;
    PlayingMovie m;
    StageBuffer *stage = nullptr;
    // Starts a one-frame movie, then swaps its offscreen for one of W x H at the wanted depth and
    // puts a window of the same size behind the hooks. Depth 8 is for the tests that need a colour
    // table.
    explicit Stage(int32_t depth = 32) {
        EXPECT_TRUE(m.Start({FrameSpec{}}));
        stage = m.score->stage;
        EXPECT_NE(stage, nullptr);
        // Read before the old image is disposed, because the new one must carry the same table and
        // palette.
        KvlColorTable *table = stage->offscreen->colorTable;
        KvlPalette *palette = stage->offscreen->palette;
        KvlImageDispose(stage->offscreen);
        stage->offscreen = KvlImageNew(W, H, depth);
        KvlImageAttach(stage->offscreen, palette, table);
        // The draw pass draws into the new image.
        if (stage->update.port != nullptr) KvlPortSetImage(stage->update.port, stage->offscreen);
        g_window = KvlWindowNew(0, 0, W, H);
        g_updates = g_cleared = 0;
        g_dirtyGiven = false;
        StageWindowHooks hooks{TestWindow, TestDirty, TestClear, TestUpdate};
        SetStageWindowHooks(&hooks);
        // Puts the real transition and palette effect functions behind the frame step;
        // CountEffectSteps later wraps them.
        InstallTransitionHooks();
    }
    // The effects go first, while the window they may draw on still exists. The hooks are then
    // taken away so that the next test doesn't reach a disposed window. The movie itself is a
    // member and is destroyed after this body.
    ~Stage() {
        DisposeStageEffects(stage);
        KvlWindowDispose(g_window);
        g_window = nullptr;
        SetStageWindowHooks(nullptr);
        SetFrameStepHooks(nullptr);
    }
    std::vector<uint32_t> Window() { return Words(g_window->frame); }
    std::vector<uint32_t> Offscreen() { return Words(stage->offscreen); }
};

struct Expected {
    const char *family;
    int32_t variant;
};
// The table of built-in transitions, entry n - 1 for number n.
const Expected kTable[52] = {
    {"WIPE", 2},  {"WIPE", 1},    {"WIPE", 8},   {"WIPE", 4},   {"COUT", 3}, {"EDIN", 3}, {"COUT", 12},  {"EDIN", 12},
    {"COUT", 15}, {"EDIN", 15},   {"PUSH", 1},   {"PUSH", 2},   {"PUSH", 8}, {"PUSH", 4}, {"RVEL", 4},   {"RVEL", 6},
    {"RVEL", 2},  {"RVEL", 10},   {"RVEL", 8},   {"RVEL", 9},   {"RVEL", 1}, {"RVEL", 5}, {"DISS", 512}, {"BOXY", 128},
    {"BOXY", 64}, {"DISS", 1280}, {"RLIN", 3},   {"RLIN", 12},  {"COVR", 8}, {"COVR", 9}, {"COVR", 10},  {"COVR", 1},
    {"COVR", 2},  {"COVR", 4},    {"COVR", 5},   {"COVR", 6},   {"BLND", 3}, {"CHEK", 0}, {"BSTR", 7},   {"BSTR", 8},
    {"BSTR", 1},  {"BSTR", 2},    {"BSTR", 3},   {"BSTR", 4},   {"BSTR", 5}, {"BSTR", 6}, {"ZOOM", 16},  {"ZOOM", 32},
    {"BLND", 12}, {"DISS", 1024}, {"DISS", 256}, {"DISS", 768},
};

TEST(TransitionCodes, PackedFieldsAndTheirMeaning) {
    // The lower byte of each half holds a value: 4 for the duration in the low half and 2 for the
    // chunk size in the high half. The upper bytes are both 0x81, a marker bit of 0x80 plus a 1
    // from the number or the whole-stage flag.
    uint32_t code = PackTransitionCode(1, 4, 2, 1);
    EXPECT_EQ(code, 0x81028104u);
    EXPECT_TRUE(IsBuiltinTransition(code));
    EXPECT_EQ(TransitionNumber(nullptr, code), 1);
    EXPECT_EQ(TransitionChunkSize(nullptr, code), 2);
    EXPECT_EQ(TransitionDurationMs(nullptr, code), 1000u);
    EXPECT_TRUE(TransitionCoversStage(nullptr, code));
    EXPECT_FALSE(TransitionCoversStage(nullptr, PackTransitionCode(1, 4, 2, 0)));
    EXPECT_FALSE(IsBuiltinTransition(code & ~0x8000u)) << "both marker bits are needed";
    EXPECT_FALSE(IsBuiltinTransition(code & ~0x80000000u));
    // Neither marker bit is set, so the value is taken as a member reference, and without a record
    // no member can be found for it.
    EXPECT_FALSE(IsTransitionValue(nullptr, 0x00050001u)) << "a member reference needs a transition member";
}

TEST(BuiltinTransitions, EachDispatchesItsFamilyAndVariantAndEndsWithTheWindowEqualToTheOffscreen) {
    for (int32_t n = 1; n <= 52; ++n) {
        // A fresh movie and window for each number, so no state is carried from one transition to
        // the next.
        Stage s;
        Fill(s.stage->offscreen, static_cast<uint32_t>(n));
        // A different seed from the offscreen's: the old and new pictures must differ, or the
        // half-way checks would prove nothing.
        Fill(g_window->frame, 999u + static_cast<uint32_t>(n));
        const std::vector<uint32_t> before = s.Window(), after = s.Offscreen();
        int32_t chunks = StartTransition(s.m.score, PackTransitionCode(n, 4, 4, 1));
        ASSERT_GT(chunks, 1) << n;
        const KvlTransitionRequest &r = s.stage->effects->request;
        EXPECT_EQ(FourCC(r.family), kTable[n - 1].family) << n;
        EXPECT_EQ(r.variant, kTable[n - 1].variant) << n;
        EXPECT_EQ(r.chunkSize, 4) << n;
        EXPECT_EQ(r.durationMs, 1000u) << n;
        // Whole milliseconds, rounded down: 4 chunks would take 250 each, 3 would take 333.
        EXPECT_EQ(r.chunkMs, 1000u / static_cast<uint32_t>(chunks)) << n;
        EXPECT_EQ(g_cleared, 1) << "the transition brings the dirty rects to the window";
        EXPECT_EQ(s.Window(), before) << n << ": nothing drawn before the first chunk";
        int32_t steps = 0;
        // Each call that answers 1 has drawn one chunk; 0 means none is left. The limit inside
        // stops a transition that never finishes.
        while (StepTransition(s.stage) == 1) {
            ++steps;
            ASSERT_LE(steps, chunks) << n;
            // With 9 chunks this looks after the fifth. A transition of two chunks is left out of
            // the half-way check.
            if (steps == (chunks + 1) / 2 && chunks > 2) {
                std::vector<uint32_t> mid = s.Window();
                EXPECT_NE(mid, before) << n << ": half way the window has changed";
                EXPECT_NE(mid, after) << n << ": half way the window is not the new frame yet";
            }
        }
        EXPECT_EQ(steps, chunks) << n;
        EXPECT_EQ(s.Window(), after) << n;
        // Ending after the last chunk must change nothing, unlike ending early, which has to bring
        // the rest of the frame.
        EndTransition(s.stage);
        EXPECT_EQ(s.Window(), after) << n;
    }
}

TEST(BuiltinTransitions, NumbersOutsideTheTableStartNothing) {
    Stage s;
    Fill(s.stage->offscreen, 3);
    const std::vector<uint32_t> before = s.Window();
    // 0 and 53 lie just outside the table's 1 to 52, and 127 is far beyond it.
    for (int32_t n : {0, 53, 127}) {
        EXPECT_EQ(StartTransition(s.m.score, PackTransitionCode(n, 4, 2, 1)), 0) << n;
        EXPECT_EQ(StepTransition(s.stage), 0) << n;
    }
    EXPECT_EQ(s.Window(), before);
    // Without a window to draw on the layer refuses, and the frame is shown at once.
    KvlWindow *window = g_window;
    g_window = nullptr;
    EXPECT_EQ(StartTransition(s.m.score, PackTransitionCode(1, 4, 2, 1)), 0);
    // The counter started at 0 with this Stage, so the total of 1 also shows that the three
    // numbers above asked for no update; the update belongs to the start without a window.
    EXPECT_EQ(g_updates, 1);
    // Put back because the destructor disposes whatever g_window points to. Only EXPECT checks
    // stand in between, so a failure can't skip this.
    g_window = window;
}

TEST(BuiltinTransitions, WipeAndPushDrawTheirGeometryChunkByChunk) {
    Stage s;
    Fill(s.stage->offscreen, 11);
    const std::vector<uint32_t> before = s.Window(), after = s.Offscreen();
    const int32_t W = Stage::W, H = Stage::H;
    int32_t chunks = StartTransition(s.m.score, PackTransitionCode(1, 0, 8, 1)); // wipe right
    // The stage is 40 wide, and chunks of 8 pixels make 5 of them.
    ASSERT_EQ(chunks, 5);
    for (int32_t k = 1; k <= chunks; ++k) {
        ASSERT_EQ(StepTransition(s.stage), 1);
        std::vector<uint32_t> w = s.Window();
        for (int32_t y = 0; y < H; y += 7)
            for (int32_t x = 0; x < W; ++x) {
                size_t i = static_cast<size_t>(y) * W + x;
                // After chunk k the first k * 40 / 5 columns are new. For k = 2 that is columns 0
                // to 15, while column 16 still shows the old picture.
                EXPECT_EQ(w[i], x < k * W / chunks ? after[i] : before[i]) << k << " " << x;
            }
    }
    EndTransition(s.stage);

    // Push left: the old frame moves left by off pixels, the new one follows it in.
    Fill(g_window->frame, 5);
    // The wipe left the window equal to the offscreen, so it has just been filled with another
    // pattern; otherwise old and new columns couldn't be told apart.
    const std::vector<uint32_t> old = s.Window();
    chunks = StartTransition(s.m.score, PackTransitionCode(11, 0, 10, 1));
    ASSERT_EQ(chunks, 4);
    ASSERT_EQ(StepTransition(s.stage), 1);
    std::vector<uint32_t> w = s.Window();
    // 40 / 4 = 10 pixels. After one chunk, columns 0 to 29 show the old columns 10 to 39, and
    // columns 30 to 39 show the new columns 0 to 9.
    const int32_t off = W / chunks;
    for (int32_t y = 0; y < H; y += 5)
        for (int32_t x = 0; x < W; ++x) {
            size_t i = static_cast<size_t>(y) * W + x;
            uint32_t want = x < W - off ? old[static_cast<size_t>(y) * W + x + off]
                                        : after[static_cast<size_t>(y) * W + x - (W - off)];
            EXPECT_EQ(w[i], want) << x << "," << y;
        }
    EndTransition(s.stage);
}

TEST(BuiltinTransitions, EndingBeforeTheLastChunkShowsTheOffscreen) {
    Stage s;
    Fill(s.stage->offscreen, 21);
    // Chunks of one pixel give far more than one step, so the window is still a mixture when the
    // transition is ended after the first.
    ASSERT_GT(StartTransition(s.m.score, PackTransitionCode(23, 0, 1, 1)), 2);
    ASSERT_EQ(StepTransition(s.stage), 1);
    EXPECT_NE(s.Window(), s.Offscreen());
    EndTransition(s.stage);
    EXPECT_EQ(s.Window(), s.Offscreen());
    // Ending also drops the remaining chunks, so a late step finds nothing to draw.
    EXPECT_EQ(StepTransition(s.stage), 0);
}

TEST(BuiltinTransitions, AChangingAreaTransitionDrawsOnlyTheDirtyBounds) {
    Stage s;
    Fill(s.stage->offscreen, 31);
    const std::vector<uint32_t> before = s.Window(), after = s.Offscreen();
    g_dirtyGiven = true;
    // Left, top, right, bottom, with the right and bottom edges excluded: columns 5 to 24 and rows
    // 4 to 19.
    g_dirty = KvlRect{5, 4, 25, 20};
    ASSERT_GT(StartTransition(s.m.score, PackTransitionCode(9, 0, 2, 0)), 0);
    // Runs out of chunks before the window is read, and EndTransition comes after the check, so
    // the pixels compared are those the chunks drew.
    while (StepTransition(s.stage) == 1) {}
    std::vector<uint32_t> w = s.Window();
    for (int32_t y = 0; y < Stage::H; ++y)
        for (int32_t x = 0; x < Stage::W; ++x) {
            size_t i = static_cast<size_t>(y) * Stage::W + x;
            bool inside = x >= 5 && x < 25 && y >= 4 && y < 20;
            ASSERT_EQ(w[i], inside ? after[i] : before[i]) << x << "," << y;
        }
    EndTransition(s.stage);
    // A whole-stage transition ignores the dirty bounds.
    ASSERT_GT(StartTransition(s.m.score, PackTransitionCode(9, 0, 2, 1)), 0);
    // The dirty bounds are still given and end at column 25, so a right edge of 40 can only come
    // from the whole stage.
    EXPECT_EQ(s.stage->effects->request.rect.right, Stage::W);
    EndTransition(s.stage);
}

TEST(BuiltinTransitions, TheFrameStepRunsATransitionChunkByChunkWithItsTiming) {
    Stage s;
    Fill(s.stage->offscreen, 41);
    s.m.score->transition = PackTransitionCode(2, 4, 10, 1); // wipe left, 1 s, 4 chunks
    // No palette effect, so the frame step has just the transition to run from state 2.
    s.m.score->effect.kind = 0;
    s.m.score->stepState = 2;
    std::vector<uint32_t> states;
    uint32_t start = KvlMilliseconds();
    for (int32_t guard = 0; guard < 100 && s.m.score->stepState != 12; ++guard) {
        uint32_t now = 0, remaining = 0;
        states.push_back(static_cast<uint32_t>(s.m.score->stepState));
        FrameStep(s.m.score, &now, &remaining, 0);
        // The clock moves only by the wait the frame step asks for, so the time measured below is
        // exactly the sum of those waits. The guard ends the loop if state 12 is never reached.
        if (remaining > 0) KvlTestClockAdvance(remaining);
    }
    EXPECT_EQ(s.m.score->stepState, 12);
    EXPECT_EQ(s.Window(), s.Offscreen());
    EXPECT_EQ(KvlMilliseconds() - start, 1000u) << "four chunks of 250 ms";
    // Each wait between chunks stays once (its remaining time is given out), then draws the next.
    const std::vector<uint32_t> want = {2, 3, 4, 4, 3, 4, 4, 3, 4, 4, 3, 4, 4, 3, 5};
    // State 3 draws a chunk and 4 waits for it. Four chunks give four pairs of 4, with a wait of
    // 250 ms after the last one too; the fifth visit to 3 finds no chunk left and goes on to 5.
    EXPECT_EQ(states, want);
}

// ---- transition members -----------------------------------------------------------------

struct MemberStage : MemberWorld {
    KvlWindow *window = nullptr;
    // A lighter setting than Stage: no movie is played, and a 16 x 12 offscreen and window are
    // attached to the member world's score by hand. There are no hooks for the dirty area, so the
    // tests use whole-stage transitions.
    MemberStage() {
        movie.stage.offscreen = KvlImageNew(16, 12, 32);
        score.stage = &movie.stage;
        window = g_window = KvlWindowNew(0, 0, 16, 12);
        g_updates = 0;
        StageWindowHooks hooks{TestWindow, nullptr, nullptr, TestUpdate};
        SetStageWindowHooks(&hooks);
    }
    ~MemberStage() {
        DisposeStageEffects(&movie.stage);
        KvlImageDispose(movie.stage.offscreen);
        // The movie belongs to the base and outlives this body, so it must not keep a pointer to
        // the disposed image.
        movie.stage.offscreen = nullptr;
        KvlWindowDispose(window);
        g_window = nullptr;
        SetStageWindowHooks(nullptr);
    }
    // Turns a member number into the kind of reference a frame stores, which is what
    // StartTransition takes in place of a packed code.
    uint32_t MovieRef(int32_t member) { return MemberRefToMovieRef(&record, Ref(member)); }
    // Sends the value through the member's procedure and returns its answer: 1 when the property
    // was taken, 0 when it is refused.
    int32_t Set(int32_t member, int32_t property, intptr_t value) {
        SnvMemberValue v{};
        v.word[0] = static_cast<SnvWord>(value);
        MemberMessage m = MakeMemberMessage(Member(member), &score, kMemberOpSetProperty);
        m.arg[0] = property;
        m.arg[1] = reinterpret_cast<intptr_t>(&v);
        return CallMemberProc(&m);
    }
    intptr_t Get(int32_t member, int32_t property) {
        SnvMemberValue v{};
        MemberMessage m = MakeMemberMessage(Member(member), &score, kMemberOpGetProperty);
        m.arg[0] = property;
        m.arg[1] = reinterpret_cast<intptr_t>(&v);
        EXPECT_EQ(CallMemberProc(&m), 1) << property;
        return static_cast<intptr_t>(v.word[0]);
    }
};

TEST(TransitionMembers, NewMembersAreBuiltinAndTheirPropertiesClamp) {
    MemberStage w;
    ASSERT_EQ(w.Create(3, kMemberTypeTransition), 1);
    EXPECT_EQ(w.Get(3, 75), 1) << "number 1";
    EXPECT_EQ(w.Get(3, 78), 1) << "built-in";
    EXPECT_EQ(w.Get(3, 76), 0) << "whole stage";
    const struct {
        int32_t property;
        intptr_t set, got;
    } rows[] = {{46, 40000, 32000}, {46, -5, 0},  {46, 1500, 1500}, {77, 0, 1}, {77, 300, 128},
                {77, 8, 8},         {75, 23, 23}, {76, 1, 1},       {76, 0, 0}};
    // Property 46 is held to 0 to 32000 and 77 to 1 to 128: setting 40000 reads back as 32000, and
    // 0 as 1. Values within the range come back as they were set.
    for (const auto &row : rows) {
        // Emptied before each set, so an event found afterwards was caused by this one.
        w.ClearEvents();
        EXPECT_EQ(w.Set(3, row.property, row.set), 1) << row.property;
        EXPECT_EQ(w.Get(3, row.property), row.got) << row.property << " " << row.set;
        EXPECT_FALSE(w.Events().empty()) << "a set marks the member changed";
    }
    EXPECT_EQ(w.Set(3, 78, 0), 0) << "read only";
    EXPECT_EQ(w.Set(3, 99, 0), 0);
}

TEST(TransitionMembers, AMemberTransitionRunsWithItsSettingsAndHoldsAUseMeanwhile) {
    MemberStage w;
    ASSERT_EQ(w.Create(4, kMemberTypeTransition), 1);
    w.Set(4, 75, 50); // dissolve, pixels
    w.Set(4, 77, 16);
    w.Set(4, 46, 800);
    uint32_t value = w.MovieRef(4);
    EXPECT_TRUE(IsTransitionValue(&w.record, value));
    EXPECT_TRUE(IsEngineTransition(&w.record, value));
    // Noted before the start, because a running transition must hold one use more and give it back
    // when it ends.
    uint32_t uses = w.Member(4)->useCount;
    int32_t chunks = StartTransition(&w.score, value);
    ASSERT_GT(chunks, 0);
    const KvlTransitionRequest &r = w.movie.stage.effects->request;
    EXPECT_EQ(FourCC(r.family), "DISS");
    // Entry 50 of the table above: a member's number goes through the same table as a packed code.
    EXPECT_EQ(r.variant, 1024);
    EXPECT_EQ(r.chunkSize, 16);
    EXPECT_EQ(r.durationMs, 800u);
    EXPECT_EQ(w.Member(4)->useCount, uses + 1);
    EndTransition(&w.movie.stage);
    EXPECT_EQ(w.Member(4)->useCount, uses);

    // An Annex transition (the built-in flag clear) needs the component
    // layer's actor; without it the frame is shown without a transition.
    TransitionDataOf(w.Member(4))->flags &= static_cast<uint8_t>(~kTransitionBuiltin);
    EXPECT_FALSE(IsEngineTransition(&w.record, value));
    EXPECT_EQ(StartTransition(&w.score, value), 0);
    // Still the first update: the built-in transition that ran and was ended above asked for none.
    EXPECT_EQ(g_updates, 1);
    // A start that fails must not keep the use it would have held while running.
    EXPECT_EQ(w.Member(4)->useCount, uses);
    // A member of another type names no transition.
    ASSERT_EQ(w.Create(5, kMemberTypeScript), 1);
    EXPECT_FALSE(IsTransitionValue(&w.record, w.MovieRef(5)));
    EXPECT_EQ(StartTransition(&w.score, w.MovieRef(5)), 0);
}

// ---- palettes -----------------------------------------------------------------------------

uint32_t Builtin(int32_t number) { return MakeMemberRef(kBuiltinPaletteCast, number); }

TEST(Palettes, BuiltinColoursAtEachDepthAnd16ColourTablesRepeatOnDeepScreens) {
    Stage s;
    PaletteColors c;
    ASSERT_EQ(GetPaletteColors(s.m.score, Builtin(-1), &c, 1), 1);
    EXPECT_EQ(c.count, 256) << "2 entries repeated on a deep screen";
    EXPECT_EQ(c.entries[0].red, 65535);
    EXPECT_EQ(c.entries[1].red, 0);
    // Entry 16 repeats entry 0, since 16 % 2 = 0; the table alternates white and black all the
    // way.
    EXPECT_EQ(c.entries[16].red, 65535);
    ASSERT_EQ(GetPaletteColors(s.m.score, Builtin(-1), &c, 2), 1);
    // Four greys from white down to black in equal steps: entry 2 is a third of the full value,
    // 65535 / 3 = 21845.
    EXPECT_EQ(c.entries[2].green, 21845);
    PaletteColors sixteen, full;
    ASSERT_EQ(GetPaletteColors(s.m.score, Builtin(-1), &sixteen, 4), 1);
    ASSERT_EQ(sixteen.count, 256);
    // This call gives the 16 colours as they are stored, without the repetition, so entry i of the
    // repeated table must match entry i % 16 here.
    ASSERT_TRUE(BuiltinPaletteColors(-1, 4, &full));
    for (int32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(sixteen.entries[i].red, full.entries[i % 16].red) << i;
        ASSERT_EQ(sixteen.entries[i].blue, full.entries[i % 16].blue) << i;
    }
    ASSERT_EQ(GetPaletteColors(s.m.score, Builtin(-2), &c, 8), 1);
    ASSERT_TRUE(BuiltinPaletteColors(-2, 8, &full));
    EXPECT_EQ(std::memcmp(c.entries, full.entries, sizeof c.entries), 0);
    EXPECT_EQ(GetPaletteColors(s.m.score, Builtin(-77), &c, 8), 0) << "no such resource";
}

TEST(Palettes, ColourTablesAreCachedPerPaletteAndDepthAndFallBackToTheSystemPalette) {
    Stage s;
    MovieRecord *record = s.m.score->record;
    KvlColorTable *a = GetPaletteColorTable(s.m.score, Builtin(-2), 8);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, 256);
    EXPECT_EQ(GetPaletteColorTable(s.m.score, Builtin(-2), 8), a) << "cached";
    KvlColorTable *four = GetPaletteColorTable(s.m.score, Builtin(-2), 4);
    ASSERT_NE(four, nullptr);
    EXPECT_NE(four, a);
    EXPECT_EQ(four->count, 16);
    // At depths 1 and 2 the palette asked for doesn't matter: the record's own grey tables are
    // given.
    EXPECT_EQ(GetPaletteColorTable(s.m.score, Builtin(-2), 1), record->grey2);
    EXPECT_EQ(GetPaletteColorTable(s.m.score, Builtin(-2), 2), record->grey4);
    EXPECT_EQ(GetPaletteColorTable(s.m.score, Builtin(-2), 0), a) << "a depth outside 1..8 is 8";
    KvlColorTable *fallback = GetPaletteColorTable(s.m.score, Builtin(-77), 8);
    EXPECT_EQ(fallback, GetPaletteColorTable(s.m.score, Builtin(-102), 8));
    // Needed beside the comparison above, which would also hold if both tables were null.
    EXPECT_NE(fallback, nullptr);
}

TEST(Palettes, AChangePostsEvent17OnceAndTheWindowTakesTheColours) {
    Stage s(8);
    Fill(s.stage->offscreen, 51);
    s.m.host.Clear();
    // The tick must come first, because it passes the movie's waiting events on to the host, where
    // they are counted. The list is then emptied, so each call counts only what happened since the
    // one before.
    auto events17 = [&]() {
        Ordinal<decltype(&EngineServiceTick)>(107)(s.m.movie);
        int32_t n = 0;
        for (const HostCall &c : s.m.host.calls)
            if (c.word == HR_MOVIE_EVENT && c.args[2] == 17) ++n;
        s.m.host.Clear();
        return n;
    };
    EXPECT_EQ(ChangeStagePalette(s.m.score, s.stage, Builtin(-3)), 1);
    EXPECT_EQ(events17(), 1);
    EXPECT_EQ(s.stage->paletteShown, Builtin(-3));
    // paletteSet goes with the offscreen's colours and paletteShown with the window's. A direct
    // change moves both; a compose before a palette effect moves only the first.
    EXPECT_EQ(s.stage->paletteSet, Builtin(-3));
    EXPECT_EQ(s.Window(), s.Offscreen()) << "the indexed stage is shown through its new colours";
    PaletteColors grey;
    ASSERT_TRUE(BuiltinPaletteColors(-3, 8, &grey));
    EXPECT_EQ(s.stage->offscreen->colorTable->entries[100].red, grey.entries[100].red);
    EXPECT_EQ(ChangeStagePalette(s.m.score, s.stage, Builtin(-3)), 0) << "already shown";
    EXPECT_EQ(events17(), 0);
}

TEST(Palettes, EachComposeShowsThePaletteInForceUnlessAPaletteEffectBringsIt) {
    Stage s(8);
    Fill(s.stage->offscreen, 77);
    ASSERT_NE(s.m.score->frames, nullptr);
    auto events17 = [&]() {
        Ordinal<decltype(&EngineServiceTick)>(107)(s.m.movie);
        int32_t n = 0;
        for (const HostCall &c : s.m.host.calls)
            if (c.word == HR_MOVIE_EVENT && c.args[2] == 17) ++n;
        s.m.host.Clear();
        return n;
    };
    auto inForce = [&](int32_t number) {
        // The number is kept in 16 bits, so -3 is stored as 65533 and still has to name the same
        // built-in palette.
        SetScorePaletteRef(s.m.score->frames, ScoreMemberRef{kBuiltinPaletteCast, static_cast<uint16_t>(number)});
    };
    ComposeStage(s.m.score, s.stage);
    // Takes away any event of the first compose, so the counts below belong to the palettes set
    // here.
    events17();

    inForce(-3);
    s.m.score->effect = PaletteEffect{};
    EXPECT_EQ(MovieCurrentPaletteRef(s.m.record), Builtin(-3)) << "the frames' palette comes first";
    const std::vector<uint32_t> shown = s.Window();
    ComposeStage(s.m.score, s.stage);
    EXPECT_EQ(s.stage->paletteShown, Builtin(-3));
    EXPECT_EQ(s.stage->paletteSet, Builtin(-3));
    EXPECT_EQ(events17(), 1);
    EXPECT_NE(s.Window(), shown) << "the window shows the new colours at once";
    ComposeStage(s.m.score, s.stage);
    EXPECT_EQ(events17(), 0) << "a palette already shown is not shown again";

    // With an effect set for the frame only the offscreen takes the colours.
    inForce(-2);
    s.m.score->effect.kind = 1;
    const std::vector<uint32_t> before = s.Window();
    ComposeStage(s.m.score, s.stage);
    EXPECT_EQ(s.stage->paletteSet, Builtin(-2));
    // The window stays behind on purpose: the effect is what brings it from the old colours to the
    // new.
    EXPECT_EQ(s.stage->paletteShown, Builtin(-3));
    EXPECT_EQ(events17(), 0);
    EXPECT_EQ(s.Window(), before);
    PaletteColors colours;
    ASSERT_TRUE(BuiltinPaletteColors(-2, 8, &colours));
    EXPECT_EQ(s.stage->offscreen->colorTable->entries[9].green, colours.entries[9].green);

    // A palette in force that names no palette member counts as none.
    SetScorePaletteRef(s.m.score->frames, ScoreMemberRef{0, 0});
    const uint32_t none = MovieCurrentPaletteRef(s.m.record);
    SetScorePaletteRef(s.m.score->frames, ScoreMemberRef{1, 77});
    EXPECT_EQ(MovieCurrentPaletteRef(s.m.record), none);
    // Rules out that the unusable reference was simply handed back in both cases.
    EXPECT_NE(none, MakeMemberRef(1, 77));
}

// Steps of the palette effect counted while the frame step runs.
int32_t g_effectSteps = 0;
// -1 means the middle hasn't been reached yet; the first time it is, this takes the step count and
// g_middle the window's pixels.
int32_t g_stepsAtMiddle = -1;
std::vector<uint32_t> g_middle;
int32_t (*g_realStep)(ScorePlayer *) = nullptr;
int32_t (*g_realMiddle)(ScorePlayer *) = nullptr;
int32_t CountingStep(ScorePlayer *p) {
    ++g_effectSteps;
    return g_realStep(p);
}
int32_t WatchingMiddle(ScorePlayer *p) {
    int32_t at = g_realMiddle(p);
    // The frame step may ask more than once, so only the first yes is recorded. The real answer is
    // passed on unchanged, so watching doesn't alter the run.
    if (at && g_stepsAtMiddle < 0) {
        g_stepsAtMiddle = g_effectSteps;
        g_middle = Words(g_window->frame);
    }
    return at;
}

void CountEffectSteps() {
    // Starts from a copy of the installed hooks and replaces two of them, so it has to run after
    // Stage has installed the real ones. Calling it twice for the same Stage would save
    // CountingStep as the real step, which would then call itself without end.
    FrameStepHooks h = *GetFrameStepHooks();
    g_realStep = h.stepPaletteEffect;
    g_realMiddle = h.fadeAtMiddle;
    h.stepPaletteEffect = CountingStep;
    h.fadeAtMiddle = WatchingMiddle;
    SetFrameStepHooks(&h);
    g_effectSteps = 0;
    g_stepsAtMiddle = -1;
    g_middle.clear();
}

// Runs the frame step from `state` to the end of the frame under the test clock.
void RunFrame(ScorePlayer *p, int32_t state) {
    p->stepState = state;
    // Waits pass on the test clock, so even the longest fade takes no real time. The guard ends a
    // run that never gets back to state 1, and the assertion below reports it.
    for (int32_t guard = 0; guard < 100000 && p->stepState != 1; ++guard) {
        uint32_t now = 0, remaining = 0;
        FrameStep(p, &now, &remaining, 0);
        if (remaining > 0) KvlTestClockAdvance(remaining);
    }
    ASSERT_EQ(p->stepState, 1);
}

TEST(PaletteEffects, AFadeTakesItsStepsOutToTheColourAndAsManyBackIn) {
    // speed (byte 244) -> fade steps = min(301 - 10 * speed, 256), 1 raised to 2
    const struct { int32_t speed, steps; } rows[] = {{0, 256}, {5, 251}, {20, 101}, {29, 11}, {30, 2}};
    for (const auto &row : rows) {
        Stage s;
        Fill(s.stage->offscreen, 61);
        CountEffectSteps();
        PaletteEffect &e = s.m.score->effect;
        e = PaletteEffect{};
        e.kind = 2;
        e.palette = Builtin(-2);
        e.speed = row.speed;
        // Speed 0 gives 301, cut to 256; speed 20 gives 101; speed 30 gives 1, which the next line
        // raises to 2.
        e.fadeSteps = 301 - 10 * row.speed > 256 ? 256 : 301 - 10 * row.speed;
        if (e.fadeSteps == 1) e.fadeSteps = 2;
        ASSERT_EQ(e.fadeSteps, row.steps);
        e.fade = 0; // to black
        RunFrame(s.m.score, 6);
        EXPECT_EQ(g_stepsAtMiddle, row.steps) << row.speed;
        ASSERT_FALSE(g_middle.empty());
        for (uint32_t px : g_middle) ASSERT_EQ(px, 0u) << "fully faded to black at the middle";
        // The steps out and back are equal in number: at speed 20, 101 to black and 101 back, 202
        // in all.
        EXPECT_EQ(g_effectSteps, 2 * row.steps) << row.speed;
        EXPECT_EQ(s.Window(), s.Offscreen()) << "faded back in to the frame";
        EXPECT_EQ(s.stage->paletteShown, Builtin(-2));
    }
}

TEST(PaletteEffects, CyclingRunsTheCycleCountTimesTheRange) {
    const struct {
        int32_t first, last, cycles, backAndForth, steps;
    } rows[] = {
        {10, 13, 2, 0, 8},                    // 4 colours forward, twice
        {10, 13, 2, 1, 12},                   // forward 3 and back 3, twice
        {13, 10, 1, 0, 4},                    // the range in either order
        {0, 255, 1, 0, 256}, {7, 9, 0, 0, 3}, // no count: one cycle
    };
    for (const auto &row : rows) {
        Stage s(8);
        Fill(s.stage->offscreen, 71);
        // The palette of the effect is marked as shown already, so the run consists of cycling and
        // not of a change of palette.
        s.stage->paletteShown = s.stage->paletteSet = Builtin(-1);
        CountEffectSteps();
        PaletteEffect &e = s.m.score->effect;
        e = PaletteEffect{};
        e.kind = 3;
        e.palette = Builtin(-1);
        e.firstColor = static_cast<uint16_t>(row.first);
        e.lastColor = static_cast<uint16_t>(row.last);
        e.cycles = row.cycles;
        e.backAndForth = row.backAndForth;
        e.cycleMs = 17;
        uint32_t start = KvlMilliseconds();
        RunFrame(s.m.score, 6);
        // Forward only, a cycle takes as many steps as the range has colours: 4 * 2 = 8. Back and
        // forth it takes twice one less: 2 * 3 * 2 = 12. A cycle count of 0 runs once.
        EXPECT_EQ(g_effectSteps, row.steps) << row.first << "-" << row.last << " x" << row.cycles;
        // No interval follows the last step, so 8 steps take 7 * 17 = 119 ms.
        EXPECT_EQ(KvlMilliseconds() - start, static_cast<uint32_t>(17 * (row.steps - 1)))
            << "one cycle interval between steps";
    }
}

TEST(PaletteEffects, ACycleStepShowsTheRangeShiftedByOne) {
    Stage s(8);
    Fill(s.stage->offscreen, 81);
    ASSERT_EQ(ChangeStagePalette(s.m.score, s.stage, Builtin(-2)), 1);
    // A copy of the whole table, entries included, taken before the step so that both the shifted
    // colours and the untouched offscreen can be checked against it.
    KvlColorTable before = *s.stage->offscreen->colorTable;
    StartPaletteEffect(s.m.score, s.stage, 3, Builtin(-2), 0, 40, 43, 0, 1, 0, 0, 0);
    ASSERT_EQ(StepPaletteEffect(s.m.score, s.stage), 1);
    KvlPixels px{};
    ASSERT_TRUE(KvlImageBeginPixels(s.stage->offscreen, &px));
    std::vector<uint32_t> w = s.Window();
    for (int32_t y = 0; y < Stage::H; ++y)
        for (int32_t x = 0; x < Stage::W; ++x) {
            int32_t index = static_cast<int32_t>(KvlPixelGet(px, x, y));
            // Index 40 shows colour 41, and 43 wraps round to 40, since (3 + 1) % 4 = 0. Indexes
            // outside 40 to 43 keep their own colour.
            int32_t from = index >= 40 && index <= 43 ? 40 + (index - 40 + 1) % 4 : index;
            ASSERT_EQ(w[static_cast<size_t>(y) * Stage::W + x], KvlColorTableRgb(&before, from)) << index;
        }
    KvlImageEndPixels(s.stage->offscreen);
    EXPECT_EQ(std::memcmp(s.stage->offscreen->colorTable->entries, before.entries, sizeof before.entries), 0)
        << "the offscreen's own table is not cycled";
    // Shows the offscreen's colours in the window again, which undoes the shift because only the
    // window had it.
    ApplyStagePaletteToWindow(s.m.score, s.stage);
    EXPECT_EQ(s.Window(), s.Offscreen());
}

TEST(PaletteEffects, TheNoEffectsSettingChangesAtOnce) {
    Stage s;
    s.m.score->record->noPaletteEffects = 1;
    StartPaletteEffect(s.m.score, s.stage, 2, Builtin(-2), 20, 0, 0, 0, 0, 0, 0, 0);
    // With the setting on, the fade has no steps to give and its phase is 0, so the frame step has
    // nothing to wait for.
    EXPECT_EQ(StepPaletteEffect(s.m.score, s.stage), 0);
    EXPECT_EQ(PaletteEffectPhase(s.stage), 0);
}

} // namespace
