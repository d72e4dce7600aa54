// What Annex objects are handed beside streams: the ink blit behind surface
// draws, redraw requests and sprite callbacks bound to a channel, the
// guarded wrappers' answers and out words, transitions, the tempo scale of
// Annex sprites and copying one asset's data into another.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "chunkfile/chunk_stream.h"
#include "core/context.h"
#include "core/movie.h"
#include "platform/image.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "platform/memory.h"
#include "score/annex_sprite_events.h"
#include "score/annex_sprites.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"
#include "score/text_sprites.h"
#include "tests/annex/annex_fixture.h"
#include "zem/annex_calls.h"
#include "zem/annex_objects.h"
#include "zem/annex_wrappers.h"
#include "zem/engine_classes.h"
#include "zem/ink_blit.h"
#include "zem/memory_stream.h"
#include "zem/movie_objects.h"

namespace {

class AnnexObjects : public ::testing::Test {
protected:
    void SetUp() override { OpenEngineRegistry(); }
    void TearDown() override { ZemClassRegistryClose(); }
};

// ---- the ink blit ------------------------------------------------------------------------

TEST(InkBlitModes, InksAndBlendsGiveTheTransferMode) {
    struct Row {
        int32_t ink;
        uint32_t blendFlag, level;
        int32_t mode, blend;
    } rows[] = {
        {0, 0, 0, 0, 256},    {1, 0, 0, 4, 256},    {4, 0, 0, 1, 256},   {7, 0, 0, 9, 256},
        {32, 0, 0, 10, 256},  {33, 0, 0, 18, 256},  {35, 0, 0, 20, 256}, {36, 0, 0, 2, 256},
        {39, 0, 0, 22, 256},  {40, 0, 0, 26, 256},  {41, 0, 0, 28, 256}, {8, 0, 0, 0, 256},
        {99, 0, 0, 0, 256},   {36, 1, 128, 12, 127}, {0, 1, 128, 10, 127}, {0, 1, 0, 0, 256},
        {0, 1, 255, 10, 0},   {34, 1, 128, 14, 127}, {0, 0, 128, 0, 256}, {0, 1, 1000, 10, 0},
    };
    for (const Row &r : rows) {
        InkBlitColours c = DefaultInkBlitColours();
        c.blendFlag = r.blendFlag;
        c.blendLevel = r.level;
        const InkBlitMode m = InkBlitModeOf(r.ink, c);
        EXPECT_EQ(m.mode, r.mode) << "ink " << r.ink << " level " << r.level;
        EXPECT_EQ(m.blend, r.blend) << "ink " << r.ink << " level " << r.level;
    }
}

KvlImage *Filled(int32_t w, int32_t h, uint32_t rgb) {
    KvlImage *image = KvlImageNew(w, h, 32);
    KvlPixels px{};
    EXPECT_TRUE(KvlImageBeginPixels(image, &px));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) KvlPixelSet(px, x, y, rgb);
    KvlImageEndPixels(image);
    return image;
}

uint32_t PixelOf(KvlImage *image, int32_t x, int32_t y) {
    KvlPixels px{};
    EXPECT_TRUE(KvlImageBeginPixels(image, &px));
    const uint32_t v = KvlPixelGet(px, x, y) & 0xFFFFFF;
    KvlImageEndPixels(image);
    return v;
}

TEST(InkBlit, DrawsBetweenEngineImagesThroughTheInk) {
    KvlImage *stage = Filled(6, 6, 0xFFFFFF);
    KvlImage *sprite = Filled(2, 2, 0xFF0000);
    SurfaceRecord to{}, from{};
    ASSERT_EQ(BeginImageAccess(stage, &to), SNV_OK);
    ASSERT_EQ(BeginImageAccess(sprite, &from), SNV_OK);
    const SnvRect src{0, 0, 2, 2}, dst{1, 1, 3, 3};

    ASSERT_EQ(InkBlit(&from.descriptor, &to.descriptor, &src, &dst, 0, nullptr, nullptr, nullptr, 0), SNV_OK);
    EXPECT_EQ(PixelOf(stage, 1, 1), 0xFF0000u);
    EXPECT_EQ(PixelOf(stage, 2, 2), 0xFF0000u);
    EXPECT_EQ(PixelOf(stage, 3, 3), 0xFFFFFFu);
    EXPECT_EQ(PixelOf(stage, 0, 0), 0xFFFFFFu);

    // Half blended onto white: 0xFF, and about half of 0xFF in green and blue.
    InkBlitColours half = DefaultInkBlitColours();
    half.blendFlag = 1;
    half.blendLevel = 128;
    const SnvRect dst2{3, 3, 5, 5};
    ASSERT_EQ(InkBlit(&from.descriptor, &to.descriptor, &src, &dst2, 0, &half, nullptr, nullptr, 0), SNV_OK);
    const uint32_t blended = PixelOf(stage, 3, 3);
    EXPECT_EQ(blended >> 16, 0xFFu);
    EXPECT_NEAR(static_cast<int>((blended >> 8) & 0xFF), 128, 2);

    // Scaled: the 2 x 2 source fills a 4 x 1 strip.
    const SnvRect strip{0, 5, 4, 6};
    ASSERT_EQ(InkBlit(&from.descriptor, &to.descriptor, &src, &strip, 0, nullptr, nullptr, nullptr, 0), SNV_OK);
    EXPECT_EQ(PixelOf(stage, 3, 5), 0xFF0000u);
    EXPECT_EQ(PixelOf(stage, 4, 5), 0xFFFFFFu);

    EndImageAccess(&from);
    EndImageAccess(&to);
    KvlImageDispose(sprite);
    KvlImageDispose(stage);
}

TEST(InkBlit, AMaskKeepsTheSourceOffWhereItIsWhite) {
    KvlImage *stage = Filled(4, 4, 0xFFFFFF);
    KvlImage *sprite = Filled(4, 4, 0x0000FF);
    KvlImage *mask = Filled(4, 4, 0xFFFFFF);
    KvlPixels px{};
    ASSERT_TRUE(KvlImageBeginPixels(mask, &px));
    KvlPixelSet(px, 1, 1, 0);
    KvlImageEndPixels(mask);
    SurfaceRecord to{}, from{}, m{};
    ASSERT_EQ(BeginImageAccess(stage, &to), SNV_OK);
    ASSERT_EQ(BeginImageAccess(sprite, &from), SNV_OK);
    ASSERT_EQ(BeginImageAccess(mask, &m), SNV_OK);
    const SnvRect all{0, 0, 4, 4};
    ASSERT_EQ(InkBlit(&from.descriptor, &to.descriptor, &all, &all, 0, nullptr, nullptr, &m.descriptor, 0), SNV_OK);
    EXPECT_EQ(PixelOf(stage, 1, 1), 0x0000FFu);
    EXPECT_EQ(PixelOf(stage, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(PixelOf(stage, 2, 1), 0xFFFFFFu);
    EndImageAccess(&m);
    EndImageAccess(&from);
    EndImageAccess(&to);
    KvlImageDispose(mask);
    KvlImageDispose(sprite);
    KvlImageDispose(stage);
}

TEST(InkBlit, AnAnnexOwnSurfaceIsDrawnIntoAndChecked) {
    // 3 x 2 pixels of the Annex's own, rows 16 bytes apart (4 bytes of padding).
    uint32_t rows[2][4] = {{0x111111, 0x111111, 0x111111, 0xABCDEF}, {0x111111, 0x111111, 0x111111, 0xABCDEF}};
    SnvBitmapHeader header{sizeof(SnvBitmapHeader), 3, 2, 32, 16, 0};
    SnvGraphicDescriptor own{SNV_GRAPHIC_BITMAP, rows, &header, 0, 0};
    KvlImage *sprite = Filled(1, 1, 0x00FF00);
    SurfaceRecord from{};
    ASSERT_EQ(BeginImageAccess(sprite, &from), SNV_OK);
    const SnvRect src{0, 0, 1, 1}, dst{2, 1, 3, 2};
    ASSERT_EQ(InkBlit(&from.descriptor, &own, &src, &dst, 0, nullptr, nullptr, nullptr, 0), SNV_OK);
    EXPECT_EQ(rows[1][2] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(rows[1][1], 0x111111u);
    EXPECT_EQ(rows[1][3], 0xABCDEFu); // the padding is not the surface's
    EXPECT_EQ(rows[0][2], 0x111111u);

    // Headers that do not describe their rows are refused, and nothing drawn.
    struct Bad {
        SnvBitmapHeader h;
    } bad[] = {
        {{sizeof(SnvBitmapHeader) - 4, 3, 2, 32, 16, 0}}, // shorter than a header
        {{sizeof(SnvBitmapHeader), 3, 2, 32, 8, 0}},      // rows shorter than their pixels
        {{sizeof(SnvBitmapHeader), 0, 2, 32, 16, 0}},     // no width
        {{sizeof(SnvBitmapHeader), 3, 2, 7, 16, 0}},      // no such depth
        {{sizeof(SnvBitmapHeader), 3, -2, 32, 16, 0}},    // negative height
    };
    for (const Bad &b : bad) {
        SnvGraphicDescriptor d{SNV_GRAPHIC_BITMAP, rows, const_cast<SnvBitmapHeader *>(&b.h), 0, 0};
        EXPECT_EQ(InkBlit(&from.descriptor, &d, &src, &src, 0, nullptr, nullptr, nullptr, 0), SNV_E_REFUSED);
    }
    EXPECT_EQ(rows[0][0], 0x111111u);
    SnvGraphicDescriptor window{SNV_GRAPHIC_WINDOW, rows, &header, 0, 0};
    EXPECT_EQ(InkBlit(&from.descriptor, &window, &src, &src, 0, nullptr, nullptr, nullptr, 0), SNV_E_REFUSED);
    // Anything missing: nothing done, and no failure.
    EXPECT_EQ(InkBlit(nullptr, &own, &src, &dst, 0, nullptr, nullptr, nullptr, 0), SNV_OK);
    EXPECT_EQ(InkBlit(&from.descriptor, &own, nullptr, &dst, 0, nullptr, nullptr, nullptr, 0), SNV_OK);
    EndImageAccess(&from);
    KvlImageDispose(sprite);
}

TEST_F(AnnexObjects, SurfacesDrawOnlyFromEngineSurfaces) {
    KvlImage *stage = Filled(4, 4, 0xFFFFFF);
    KvlImage *sprite = Filled(2, 2, 0x000000);
    SurfaceRecord to{}, from{};
    ASSERT_EQ(BeginImageAccess(stage, &to), SNV_OK);
    ASSERT_EQ(BeginImageAccess(sprite, &from), SNV_OK);
    void *target = NewSurfaceObject(&to);
    void *source = NewSurfaceObject(&from);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(source, nullptr);
    const auto *m = *static_cast<const SnvSurfaceMethods *const *>(target);
    const SnvRect src{0, 0, 2, 2}, dst{0, 0, 2, 2};
    // Ink 1 (transparent) leaves white; black copies.
    ASSERT_EQ(m->drawFrom(target, source, 1, &src, &dst, 0), SNV_OK);
    EXPECT_EQ(PixelOf(stage, 0, 0), 0x000000u);
    uint32_t notASurface[4] = {};
    EXPECT_EQ(m->drawFrom(target, notASurface, 0, &src, &dst, 0), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->drawFrom(target, nullptr, 0, &src, &dst, 0), SNV_E_BAD_ARGUMENT);

    // The masked interface of the same object.
    static const SnvGuid kMasked = SNV_IID_SURFACE_MASKED;
    void *masked = nullptr;
    ASSERT_EQ((*static_cast<const SnvUnknownMethods *const *>(target))->queryInterface(target, &kMasked, &masked),
              SNV_OK);
    const auto *mm = *static_cast<const SnvSurfaceMaskedMethods *const *>(masked);
    const SnvRect dst2{2, 2, 4, 4};
    ASSERT_EQ(mm->drawFromMasked(masked, source, nullptr, 0, &src, &dst2, 0), SNV_OK);
    EXPECT_EQ(PixelOf(stage, 3, 3), 0x000000u);
    EXPECT_EQ(mm->drawFromMasked(masked, source, notASurface, 0, &src, &dst2, 0), SNV_E_BAD_ARGUMENT);
    ReleaseAnnexObject(masked);
    ReleaseAnnexObject(source);
    ReleaseAnnexObject(target);
    EndImageAccess(&from);
    EndImageAccess(&to);
    KvlImageDispose(sprite);
    KvlImageDispose(stage);
}

// ---- streams over a record of a chunk stream ---------------------------------------------

const SnvStreamMethods *S(void *stream) { return *static_cast<const SnvStreamMethods *const *>(stream); }

TEST_F(AnnexObjects, ARecordStreamCountsFromWhereItOpened) {
    const int32_t tag = static_cast<int32_t>(FourCC('P', 'R', 'O', 'P'));
    KvlHandle buffer = KvlNewHandle(0);
    ChunkStream out;
    ChunkStreamInitWrite(&out, buffer, 0);
    void *w = NewMemoryStreamOnData(&out, tag, 5);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(S(w)->open(w, 1, 0), SNV_E_STREAM_MODE) << "reading and writing at once is not offered";
    ASSERT_EQ(S(w)->open(w, SNV_STREAM_WRITE, 3), SNV_OK);
    EXPECT_EQ(S(w)->open(w, SNV_STREAM_WRITE, 3), SNV_E_STREAM_OPEN);
    uint32_t put = 0;
    ASSERT_EQ(S(w)->write(w, "hello", 5, &put), SNV_OK);
    EXPECT_EQ(put, 5u);
    uint32_t at = 9;
    ASSERT_EQ(S(w)->position(w, &at), SNV_OK);
    EXPECT_EQ(at, 5u);
    ASSERT_EQ(S(w)->close(w), SNV_OK);
    ReleaseAnnexObject(w);

    ChunkStream in;
    ChunkStreamInitRead(&in, buffer, 0, 0, static_cast<uint32_t>(KvlGetHandleSize(buffer)));
    void *r = NewMemoryStreamOnData(&in, tag, 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(S(r)->open(r, SNV_STREAM_READ, 0), SNV_OK);
    uint32_t size = 0;
    ASSERT_EQ(S(r)->size(r, &size), SNV_OK);
    EXPECT_EQ(size, 5u) << "the record's own size";
    char text[8] = {};
    uint32_t got = 0;
    ASSERT_EQ(S(r)->read(r, text, 2, &got), SNV_OK);
    EXPECT_EQ(std::string(text, got), "he");
    // Past the end: without a count pointer nothing; with one the rest.
    EXPECT_EQ(S(r)->read(r, text, 9, nullptr), SNV_E_STREAM_END);
    ASSERT_EQ(S(r)->peek(r, text, 9, &got), SNV_OK);
    EXPECT_EQ(std::string(text, got), "llo");
    ASSERT_EQ(S(r)->seek(r, 4), SNV_OK);
    ASSERT_EQ(S(r)->read(r, text, 9, &got), SNV_OK);
    EXPECT_EQ(std::string(text, got), "o");
    EXPECT_EQ(S(r)->read(r, text, 1, &got), SNV_E_STREAM_END);
    ASSERT_EQ(S(r)->close(r), SNV_OK);
    EXPECT_EQ(S(r)->close(r), SNV_E_STREAM_NOT_OPEN);
    // A stream released while open is closed first.
    void *left = NewMemoryStreamOnData(&in, tag, 0);
    ASSERT_EQ(S(left)->open(left, SNV_STREAM_READ, 0), SNV_OK);
    ReleaseAnnexObject(left);
    ReleaseAnnexObject(r);
    // A record that is not there cannot be opened.
    void *missing = NewMemoryStreamOnData(&in, static_cast<int32_t>(FourCC('N', 'O', 'N', 'E')), 0);
    EXPECT_EQ(S(missing)->open(missing, SNV_STREAM_READ, 0), SNV_E_STREAM_FAILED);
    ReleaseAnnexObject(missing);
    EXPECT_EQ(NewMemoryStreamOnData(nullptr, tag, 0), nullptr);
    KvlDisposeHandle(buffer);
}

// ---- the movie guard ----------------------------------------------------------------------

TEST(AnnexGuard, AFrameTheAnnexLeftIsDroppedWithTheCall) {
    ContextFrame *top = ContextTop();
    ScorePlayer player{};
    MovieRecord record{};
    EngineMovie movie{};
    ContextFrame left{};
    for (bool whole : {true, false}) {
        player.record = &record;
        record.movie = whole ? &movie : nullptr;
        {
            AnnexMovieGuard guard(&player);
            EXPECT_EQ(guard.pushed, whole);
            // What a movie object's "enter" does without its "leave".
            PushMovieContext(&left, &player);
            EXPECT_EQ(ContextTop(), &left);
        }
        EXPECT_EQ(ContextTop(), top) << (whole ? "with" : "without") << " a frame of the guard";
    }
}

// An Annex that enters a movie's context in every call and never leaves it.
ContextFrame g_leftFrames[16];
int g_leftCount = 0;
void LeaveAFrame() { PushMovieContext(&g_leftFrames[g_leftCount++ % 16], nullptr); }
struct Leaver {
    const void *methods;
};
SnvResult LeaverQuery(void *, const SnvGuid *, void **out) {
    LeaveAFrame();
    *out = nullptr;
    return SNV_E_NO_INTERFACE;
}
uint32_t LeaverAddRef(void *) { return 1; }
uint32_t LeaverRelease(void *) {
    LeaveAFrame();
    return 0;
}
SnvResult LeaverStep(void *, void *, void *, const SnvRect *, void *, int32_t *) {
    LeaveAFrame();
    return SNV_OK;
}
SnvResult LeaverImages(void *, void *, void *, const SnvRect *, void *) {
    LeaveAFrame();
    return SNV_OK;
}
SnvResult LeaverCall(void *) {
    LeaveAFrame();
    return SNV_OK;
}
SnvResult LeaverSetProp(void *, SnvSymbol, const SnvValue *) {
    LeaveAFrame();
    return SNV_OK;
}

// The calls that run under no movie of their own (transitions, cursors, held
// objects, the tempo scale, interface queries) push no frame, yet drop one
// the Annex left.
TEST(AnnexGuard, UnguardedCallsDropAFrameTheAnnexLeft) {
    const SnvTransitionActorMethods transition = {LeaverQuery, LeaverAddRef, LeaverRelease, LeaverCall,
                                                  LeaverImages, LeaverStep,  LeaverImages};
    const SnvCursorMethods cursor = {LeaverQuery, LeaverAddRef, LeaverRelease, LeaverCall, LeaverCall};
    SnvSpriteActorMethods actor{};
    actor.queryInterface = LeaverQuery;
    actor.addRef = LeaverAddRef;
    actor.release = LeaverRelease;
    actor.setProp = LeaverSetProp;
    Leaver t{&transition}, c{&cursor}, a{&actor};
    ScorePlayer player{};
    SpriteChannel channel{};
    channel.drawKind = kDrawKindAnnex;
    channel.kindArea[0] = reinterpret_cast<SnvWord>(&a);
    player.channels = &channel;
    player.channelCount = player.channelRecords = 1;
    const SnvRect rect{0, 0, 4, 4};
    int32_t done = 0;
    void *out = nullptr;
    struct Row {
        const char *call;
        std::function<void()> run;
    } rows[] = {
        {"transition start", [&] { TransitionActorStart(&t, nullptr, nullptr, &rect, nullptr); }},
        {"transition step", [&] { TransitionActorStep(&t, nullptr, nullptr, &rect, nullptr, &done); }},
        {"transition finish", [&] { TransitionActorFinish(&t, nullptr, nullptr, &rect, nullptr); }},
        {"cursor activate", [&] { AnnexCursorActivate(&c); }},
        {"cursor deactivate", [&] { AnnexCursorDeactivate(&c); }},
        {"cursor query", [&] { AnnexQueryCursorInterface(&c, &out); }},
        {"held object release", [&] { AnnexObjectRelease(&c); }},
        {"tempo scale", [&] { SetAnnexSpritesTempoScale(&player, 512); }},
        {"property interface query", [&] { AnnexSpriteQueryPropInterface(nullptr, &a, &out); }},
    };
    ContextFrame *top = ContextTop();
    for (const Row &r : rows) {
        const int before = g_leftCount;
        r.run();
        EXPECT_EQ(g_leftCount, before + 1) << r.call << ": the Annex was called";
        EXPECT_EQ(ContextTop(), top) << r.call;
    }
}

// ---- redraw requests and sprite callbacks -------------------------------------------------

struct StageWithSprites {
    ScorePlayer player{};
    StageBuffer stage{};
    SpriteChannel channels[3]{};
    StageWithSprites() {
        player.stage = &stage;
        player.channels = channels;
        player.channelCount = 3;
        player.channelRecords = 3;
        stage.update.bounds = {0, 0, 200, 200};
        for (int i = 0; i < 3; ++i) {
            channels[i].player = &player;
            channels[i].channelIndex = i;
            channels[i].drawKind = kDrawKindAnnex;
            channels[i].boundingRect = {10 * i, 10 * i, 10 * i + 5, 10 * i + 5};
        }
    }
    ~StageWithSprites() {
        ReleaseKeptMovieObject(&player);
        KvlDisposePtr(stage.update.rects.rects);
        KvlDisposePtr(stage.update.late.rects);
    }
    int32_t Pending() const { return stage.update.rects.count; }
};

TEST(InvalidateSpriteRect, OnlyShownSpritesWithARectAddOne) {
    struct Row {
        SnvRect rect;
        uint32_t suppress, hidden;
        int32_t answer, added;
    } rows[] = {
        {{1, 1, 5, 5}, 0, 0, 1, 1},
        {{5, 5, 1, 1}, 0, 0, 1, 1}, // reordered
        {{1, 1, 1, 5}, 0, 0, 0, 0}, // empty
        {{1, 1, 5, 5}, 1, 0, 1, 0},
        {{1, 1, 5, 5}, 0, kSpriteHidden, 1, 0},
    };
    for (const Row &r : rows) {
        StageWithSprites s;
        s.channels[0].suppressInvalidation = r.suppress;
        s.channels[0].displayFlags = r.hidden;
        EXPECT_EQ(InvalidateSpriteRect(&r.rect, &s.channels[0]), r.answer);
        EXPECT_EQ(s.Pending(), r.added);
    }
    EXPECT_EQ(InvalidateSpriteRect(nullptr, nullptr), 0);
}

TEST_F(AnnexObjects, ARedrawRequestIsBoundToItsChannelAndForgetsItOnRelease) {
    StageWithSprites s;
    void *request = NewRedrawRequest(&s.player, 2);
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(RedrawRequested(request));
    const auto *m = *static_cast<const SnvRedrawRequestMethods *const *>(request);
    ASSERT_EQ(m->redrawSprite(request), SNV_OK);
    EXPECT_TRUE(RedrawRequested(request));
    ASSERT_EQ(s.Pending(), 1);
    EXPECT_EQ(s.stage.update.rects.rects[0].left, 10);
    EXPECT_EQ(s.stage.update.rects.rects[0].right, 15);
    // An Annex that keeps the request past the call asks for nothing with it.
    (*static_cast<const SnvUnknownMethods *const *>(request))->addRef(request);
    ReleaseRedrawRequest(request);
    const SnvRect r{100, 100, 120, 120};
    ASSERT_EQ(m->redrawRect(request, &r), SNV_OK);
    EXPECT_EQ(s.Pending(), 1);
    ReleaseAnnexObject(request);
    // A channel past the count binds to nothing.
    void *beyond = NewRedrawRequest(&s.player, 4);
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(m->redrawRect(beyond, &r), SNV_OK);
    EXPECT_FALSE(RedrawRequested(beyond));
    ReleaseRedrawRequest(beyond);
}

void *CallbackFor(ScorePlayer *movie, int32_t channel) {
    static const SnvGuid kClass = GuidFromText("{ACC34C7E-013A-2E5A-0000-080007FC20C1}");
    static const SnvGuid kIid = SNV_IID_SPRITE_CALLBACK;
    void *made = nullptr;
    EXPECT_EQ(ZemCreateInstance(AsZemGuid(&kClass), AsZemGuid(&kIid), &made), SNV_OK);
    uintptr_t *words = IdentityWords(InterfaceOwner(made));
    words[0] = reinterpret_cast<uintptr_t>(movie);
    words[1] = static_cast<uintptr_t>(channel);
    return made;
}

TEST_F(AnnexObjects, ASpriteRedrawWaitsForTheFrameToEnd) {
    StageWithSprites s;
    void *callback = CallbackFor(&s.player, 1);
    const auto *m = *static_cast<const SnvSpriteCallbackMethods *const *>(callback);
    // During a frame step: postponed.
    s.player.stepState = 3;
    ASSERT_EQ(m->invalidate(callback), SNV_OK);
    EXPECT_EQ(s.Pending(), 0);
    EXPECT_TRUE(AnnexCallbackFlags(&s.channels[0]) & kAnnexRedrawPostponed);
    FlushPostponedAnnexRedraws(&s.player);
    EXPECT_EQ(s.Pending(), 1);
    EXPECT_FALSE(AnnexCallbackFlags(&s.channels[0]) & kAnnexRedrawPostponed);
    // Between frames: at once.
    s.stage.update.rects.count = 0;
    s.player.stepState = 1;
    ASSERT_EQ(m->invalidate(callback), SNV_OK);
    EXPECT_EQ(s.Pending(), 1);
    EXPECT_FALSE(AnnexCallbackFlags(&s.channels[0]) & kAnnexRedrawPostponed);
    ReleaseAnnexObject(callback);

    // Beyond the channel count, or not an Annex sprite: nothing, and 0.
    for (int32_t channel : {4, 0, -1}) {
        void *far = CallbackFor(&s.player, channel);
        EXPECT_EQ((*static_cast<const SnvSpriteCallbackMethods *const *>(far))->invalidate(far), SNV_OK);
        ReleaseAnnexObject(far);
    }
    s.channels[1].drawKind = kDrawKindBitmap;
    void *bitmap = CallbackFor(&s.player, 2);
    EXPECT_EQ((*static_cast<const SnvSpriteCallbackMethods *const *>(bitmap))->invalidate(bitmap), SNV_OK);
    ReleaseAnnexObject(bitmap);
    EXPECT_EQ(s.Pending(), 1);
}

TEST_F(AnnexObjects, ASpriteContextTellsItsChannelAndMovie) {
    StageWithSprites s;
    void *callback = CallbackFor(&s.player, 3);
    static const SnvGuid kContext = SNV_IID_SPRITE_CONTEXT;
    void *context = nullptr;
    ASSERT_EQ((*static_cast<const SnvUnknownMethods *const *>(callback))->queryInterface(callback, &kContext, &context),
              SNV_OK);
    const auto *m = *static_cast<const SnvSpriteContextMethods *const *>(context);
    int32_t channel = 0;
    ASSERT_EQ(m->channel(context, &channel), SNV_OK);
    EXPECT_EQ(channel, 3);
    void *movie = nullptr;
    ASSERT_EQ(m->movie(context, &movie), SNV_OK);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(IdentityWords(InterfaceOwner(movie))[0], reinterpret_cast<uintptr_t>(&s.player));
    void *again = nullptr;
    ASSERT_EQ(m->movie(context, &again), SNV_OK);
    EXPECT_EQ(again, movie) << "the movie's one object";
    ReleaseAnnexObject(again);
    ReleaseAnnexObject(movie);
    // A movie without its record: no script runs, nothing handled.
    uint8_t handled = 7;
    SnvValue result{1, 2};
    EXPECT_EQ(m->sendEvent(context, 5, 0, nullptr, &result, &handled), SNV_OK);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(result.type, 0u);
    EXPECT_EQ(m->sendEvent(context, 5, 2, nullptr, &result, &handled), SNV_E_BAD_ARGUMENT);
    ReleaseAnnexObject(context);
    ReleaseAnnexObject(callback);
}

// ---- fakes of Annex objects ------------------------------------------------------------------

// An asset, sprite actor and transition in one record: each slot called is
// noted; sizes, props and media are what the test sets.
struct Fake {
    explicit Fake(const void *table) : methods(table) {}
    const void *methods;
    std::vector<int> calls;
    SnvResult answer = SNV_OK;
    std::vector<uint8_t> props, media;
    std::vector<uint8_t> loadedProps, loadedMedia;
    int32_t stepDone = -1; // -1: the step leaves the done word
    SnvSymbol lastProp = 0;
    SnvValue lastValue{};
};
Fake *F(void *self) { return static_cast<Fake *>(self); }

SnvResult Write(void *stream, const std::vector<uint8_t> &bytes) {
    const auto *s = *static_cast<const SnvStreamMethods *const *>(stream);
    SnvResult r = s->open(stream, SNV_STREAM_WRITE, 0);
    uint32_t put = 0;
    if (r == SNV_OK && !bytes.empty()) r = s->write(stream, bytes.data(), static_cast<uint32_t>(bytes.size()), &put);
    s->close(stream);
    return r;
}
SnvResult Read(void *stream, std::vector<uint8_t> *into) {
    const auto *s = *static_cast<const SnvStreamMethods *const *>(stream);
    SnvResult r = s->open(stream, SNV_STREAM_READ, 0);
    uint32_t size = 0;
    s->size(stream, &size);
    into->assign(size, 0);
    uint32_t got = 0;
    if (r == SNV_OK && size > 0) r = s->read(stream, into->data(), size, &got);
    s->close(stream);
    return r;
}

const SnvAssetMethods kFakeAsset = {
    [](void *, const SnvGuid *, void **out) -> SnvResult {
        *out = nullptr;
        return SNV_E_NO_INTERFACE;
    },
    [](void *) -> uint32_t { return 1; },
    [](void *) -> uint32_t { return 1; },
    [](void *self, SnvSymbol, SnvValue *) -> SnvResult { F(self)->calls.push_back(3); return F(self)->answer; },
    [](void *self, SnvSymbol p, const SnvValue *v) -> SnvResult {
        F(self)->calls.push_back(4);
        F(self)->lastProp = p;
        F(self)->lastValue = *v;
        return F(self)->answer;
    },
    [](void *self, SnvSymbol, int32_t, const SnvValue *, SnvValue *) -> SnvResult {
        F(self)->calls.push_back(5);
        return F(self)->answer;
    },
    [](void *self, void *) -> SnvResult { F(self)->calls.push_back(6); return F(self)->answer; },
    [](void *self, intptr_t, intptr_t) -> SnvResult { F(self)->calls.push_back(7); return F(self)->answer; },
    [](void *self, SnvRect *) -> SnvResult { F(self)->calls.push_back(8); return F(self)->answer; },
    [](void *self, uint32_t) -> SnvResult { F(self)->calls.push_back(9); return F(self)->answer; },
    [](void *self, void *stream) -> SnvResult { F(self)->calls.push_back(10); return Write(stream, F(self)->media); },
    [](void *self, void *stream) -> SnvResult { F(self)->calls.push_back(11); return Read(stream, &F(self)->loadedMedia); },
    [](void *self) -> SnvResult { F(self)->calls.push_back(12); return F(self)->answer; },
    [](void *self, uint32_t *size) -> SnvResult { F(self)->calls.push_back(13); *size = 99; return F(self)->answer; },
    [](void *self, uint32_t *size) -> SnvResult {
        F(self)->calls.push_back(14);
        *size = static_cast<uint32_t>(F(self)->media.size());
        return SNV_OK;
    },
    [](void *self, void *stream) -> SnvResult { F(self)->calls.push_back(15); return Write(stream, F(self)->props); },
    [](void *self, void *stream) -> SnvResult { F(self)->calls.push_back(16); return Read(stream, &F(self)->loadedProps); },
    [](void *self) -> SnvResult { F(self)->calls.push_back(17); return F(self)->answer; },
    [](void *self) -> SnvResult { F(self)->calls.push_back(18); return F(self)->answer; },
    [](void *self, uint32_t *size) -> SnvResult {
        F(self)->calls.push_back(19);
        *size = static_cast<uint32_t>(F(self)->props.size());
        return SNV_OK;
    },
    [](void *self, void **actor) -> SnvResult { F(self)->calls.push_back(20); *actor = nullptr; return F(self)->answer; },
};

const SnvTransitionActorMethods kFakeTransition = {
    kFakeAsset.queryInterface,
    kFakeAsset.addRef,
    kFakeAsset.release,
    [](void *) -> SnvResult { return SNV_OK; },
    [](void *self, void *a, void *b, const SnvRect *, void *) -> SnvResult {
        F(self)->calls.push_back(a != nullptr && b != nullptr ? 4 : -4);
        return SNV_OK;
    },
    [](void *self, void *a, void *b, const SnvRect *, void *, int32_t *done) -> SnvResult {
        F(self)->calls.push_back(a != nullptr && b != nullptr ? 5 : -5);
        if (F(self)->stepDone >= 0) *done = F(self)->stepDone;
        return F(self)->answer;
    },
    [](void *self, void *, void *, const SnvRect *, void *) -> SnvResult {
        F(self)->calls.push_back(6);
        return SNV_OK;
    },
};

TEST_F(AnnexObjects, TransferCopiesPropsAndMediaOrPropsAlone) {
    for (int32_t propsOnly : {0, 1}) {
        Fake source{&kFakeAsset}, target{&kFakeAsset};
        source.props = {1, 2, 3};
        source.media = {9, 8, 7, 6, 5};
        ASSERT_EQ(AnnexAssetTransferData(nullptr, &target, &source, propsOnly), SNV_OK);
        EXPECT_EQ(target.loadedProps, source.props);
        if (propsOnly) {
            EXPECT_EQ(source.calls, (std::vector<int>{19, 15}));
            EXPECT_EQ(target.calls, (std::vector<int>{16}));
            EXPECT_TRUE(target.loadedMedia.empty());
        } else {
            EXPECT_EQ(source.calls, (std::vector<int>{19, 14, 15, 10}));
            EXPECT_EQ(target.calls, (std::vector<int>{16, 11}));
            EXPECT_EQ(target.loadedMedia, source.media);
        }
    }
    Fake one{&kFakeAsset};
    EXPECT_EQ(AnnexAssetTransferData(nullptr, nullptr, &one, 0), kAnnexObjectMissing);
    EXPECT_TRUE(one.calls.empty());
}

TEST_F(AnnexObjects, WrappersHandBackTheAnnexAnswerAndClearOutWords) {
    Fake asset{&kFakeAsset};
    asset.answer = 0x80041234u;
    SnvValue value{7, 7};
    EXPECT_EQ(AnnexGetProp(nullptr, &asset, 1, &value), 0x80041234u);
    EXPECT_EQ(value.type, 0u);
    EXPECT_EQ(AnnexAssetNotify(nullptr, &asset, 1, 2), 0x80041234u);
    uint32_t size = 5;
    EXPECT_EQ(AnnexAssetGetMemorySize(nullptr, &asset, &size), 0x80041234u);
    EXPECT_EQ(asset.calls, (std::vector<int>{3, 7, 13}));
    // A handler call whose Annex writes no result leaves void there, not
    // what the record held before.
    using CallWrapper = SnvResult (*)(ScorePlayer *, void *, SnvAnnexCallRecord *);
    for (CallWrapper call : {CallWrapper{AnnexCallFunction}, CallWrapper{AnnexAssetCallHandler},
                             CallWrapper{AnnexSpriteCallHandler}}) {
        SnvAnnexCallRecord record{};
        record.result = SnvValue{7, 7};
        EXPECT_EQ(call(nullptr, &asset, &record), 0x80041234u);
        EXPECT_EQ(record.result.type, static_cast<uint32_t>(kValueVoid));
        EXPECT_EQ(record.result.data, 0u);
    }
    EXPECT_EQ(asset.calls, (std::vector<int>{3, 7, 13, 5, 5, 5}));
    asset.calls.resize(3);
    // Missing objects: no call, the engine's own answer.
    size = 5;
    EXPECT_EQ(AnnexAssetGetMediaSize(nullptr, nullptr, &size), kAnnexObjectMissing);
    EXPECT_EQ(size, 0u);
    void *out = &asset;
    EXPECT_EQ(AnnexAssetQueryPropInterface(nullptr, nullptr, &out), kAnnexObjectMissing);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(AnnexSpriteNotify(nullptr, nullptr, 1, 2), kAnnexObjectMissing);
    uint8_t redrawn = 1;
    EXPECT_EQ(AnnexSpriteUpdate(nullptr, nullptr, nullptr, 1, &redrawn), kAnnexObjectMissing);
    EXPECT_EQ(redrawn, 0);
    int32_t handled = 1;
    EXPECT_EQ(AnnexSpriteHandleEvent(nullptr, nullptr, nullptr, nullptr, &handled), kAnnexObjectMissing);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(AnnexCursorActivate(nullptr), SNV_E_NO_INTERFACE);
    EXPECT_EQ(AnnexCursorDeactivate(nullptr), SNV_E_NO_INTERFACE);
    EXPECT_EQ(AnnexObjectRelease(nullptr), SNV_E_NO_INTERFACE);
    out = &asset;
    EXPECT_EQ(AnnexQueryCursorInterface(nullptr, &out), kAnnexObjectMissing);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(asset.calls.size(), 3u);
}

TEST_F(AnnexObjects, ATransitionStepThatLeavesDoneWordFinishes) {
    KvlImage *a = Filled(4, 4, 0), *b = Filled(4, 4, 0xFFFFFF);
    const SnvRect rect{0, 0, 4, 4};
    struct Row {
        int32_t stepDone, done;
    } rows[] = {{-1, 1}, {0, 0}, {3, 3}};
    for (const Row &r : rows) {
        Fake t{&kFakeTransition};
        t.stepDone = r.stepDone;
        ASSERT_EQ(TransitionActorStart(&t, a, b, &rect, nullptr), SNV_OK);
        int32_t done = -7;
        ASSERT_EQ(TransitionActorStep(&t, a, b, &rect, nullptr, &done), SNV_OK);
        EXPECT_EQ(done, r.done);
        ASSERT_EQ(TransitionActorFinish(&t, a, b, &rect, nullptr), SNV_OK);
        EXPECT_EQ(t.calls, (std::vector<int>{4, 5, 6})); // both images bound at every call
    }
    int32_t done = 0;
    EXPECT_EQ(TransitionActorStep(nullptr, a, b, &rect, nullptr, &done), kAnnexObjectMissing);
    EXPECT_EQ(done, 1);
    KvlImageDispose(a);
    KvlImageDispose(b);
}

// A sprite actor that notes the events it is given and answers hit tests
// inside its left half.
struct FakeActor {
    explicit FakeActor(const void *table) : methods(table) {}
    const void *methods;
    std::vector<int32_t> events;
    std::vector<int32_t> data;
    int32_t handled = 1;
};
FakeActor *A(void *self) { return static_cast<FakeActor *>(self); }
const SnvSpriteActorMethods kFakeActor = {
    kFakeAsset.queryInterface,
    kFakeAsset.addRef,
    kFakeAsset.release,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](void *, const SnvDrawInfo *info, const SnvPointRecord *p, int32_t *inside) -> SnvResult {
        *inside = p->h < (info->left + info->right) / 2 ? 1 : 0;
        return SNV_OK;
    },
    nullptr,
    [](void *self, const SnvSpriteEvent *e, const SnvDrawContext *c, int32_t *handled) -> SnvResult {
        A(self)->events.push_back(e->code);
        A(self)->data.push_back(e->data);
        *handled = c->one == 1 ? A(self)->handled : 0;
        return SNV_OK;
    },
};

TEST(AnnexSpriteEvents, InterestFlagsDecideWhichEventsPass) {
    struct Row {
        int32_t code;
        uint32_t interest;
        bool passes, withMouse;
    } rows[] = {
        {-3, 0, true, true},    {9, 0, true, true},     {14, 0, true, true},   {21, 0, true, true},
        {40, 0, true, true},    {0, 0, false, true},    {0, 1, true, true},    {5, 2, true, true},
        {5, 1, false, true},    {13, 0x80, true, true}, {16, 0x20, true, true}, {18, 0x10, true, false},
        {19, 0, false, false},  {24, 0x8, true, true},  {30, 0x100, true, false}, {33, 0x200, true, false},
        {33, 0x100, false, false},
    };
    for (const Row &r : rows) {
        SpriteChannel c{};
        c.kindArea[2] = r.interest;
        const AnnexEventRoute route = AnnexEventRouteOf(&c, r.code);
        EXPECT_EQ(route.passes, r.passes) << r.code;
        EXPECT_EQ(route.withMouse, r.withMouse) << r.code;
    }
    // Enter and leave follow the mouse: twice in passes once.
    SpriteChannel c{};
    c.kindArea[2] = 0x4;
    EXPECT_TRUE(AnnexEventRouteOf(&c, 11).passes);
    EXPECT_FALSE(AnnexEventRouteOf(&c, 11).passes);
    EXPECT_TRUE(AnnexEventRouteOf(&c, 12).passes);
    EXPECT_FALSE(AnnexEventRouteOf(&c, 12).passes);
}

TEST_F(AnnexObjects, EventsReachTheActorAndAHiddenSpriteHearsOnlyItsHiding) {
    StageWithSprites s;
    FakeActor actor{&kFakeActor};
    s.channels[0].kindArea[0] = reinterpret_cast<SnvWord>(&actor);
    s.channels[0].kindArea[2] = 0x2 | 0x10; // mouse events and the data events
    EXPECT_EQ(AnnexSpriteWantsEvent(&s.player, 1, 1, 0), 1);
    EXPECT_EQ(AnnexSpriteWantsEvent(&s.player, 1, 0, 0), 0) << "no interest in event 0";
    EXPECT_EQ(AnnexSpriteWantsEvent(&s.player, 1, 18, 77), 1);
    EXPECT_EQ(AnnexSpriteWantsEvent(&s.player, 1, 14, 0), 1); // shown
    s.channels[0].displayFlags |= kSpriteHidden;
    EXPECT_EQ(AnnexSpriteWantsEvent(&s.player, 1, 1, 0), 0);
    EXPECT_EQ(AnnexSpriteWantsEvent(&s.player, 1, 15, 0), 1); // hidden, after shown
    EXPECT_EQ(AnnexSpriteWantsEvent(&s.player, 1, 15, 0), 0) << "the hidden event goes once";
    EXPECT_EQ(actor.events, (std::vector<int32_t>{1, 18, 14, 15}));
    EXPECT_EQ(actor.data[1], 77) << "an event without the mouse carries its data";
    // No actor, another kind, a channel past the count: nothing.
    EXPECT_EQ(AnnexSpriteWantsEvent(&s.player, 2, 1, 0), 0);
    EXPECT_EQ(AnnexSpriteWantsEvent(&s.player, 9, 1, 0), 0);
}

// A sprite released under the mouse hears the mouse leave (with the data
// 57005) and, once shown, its hiding, before its actor goes; without the
// interest, or never shown or entered, it hears nothing.
TEST_F(AnnexObjects, AReleasedSpriteHearsTheMouseLeaveAndItsHidingFirst) {
    struct Row {
        uint32_t interest, state;
        std::vector<int32_t> events;
    } rows[] = {
        {0x4 | 0x40, 0x800 | 0x4000, {12, 15}},
        {0x4, 0x800 | 0x4000, {12}},
        {0x40, 0x800 | 0x4000, {15}},
        {0x4 | 0x40, 0, {}},
        {0, 0x800 | 0x4000, {}},
    };
    for (const Row &r : rows) {
        StageWithSprites s;
        FakeActor actor{&kFakeActor};
        SpriteChannel &c = s.channels[0];
        c.kindArea[0] = reinterpret_cast<SnvWord>(&actor);
        c.kindArea[1] = r.state;
        c.kindArea[2] = r.interest;
        ReleaseAnnexSprite(&s.player, &c);
        EXPECT_EQ(actor.events, r.events) << std::hex << r.interest << " " << r.state;
        if (!r.events.empty() && r.events[0] == 12) {
            EXPECT_EQ(actor.data[0], 57005);
        }
        EXPECT_EQ(AnnexSpriteActor(&c), nullptr);
        EXPECT_EQ(c.kindArea[1], 0u);
        EXPECT_EQ(c.kindArea[2], 0u);
    }
}

// A native control of the stage belongs to the Annex sprite whose actor
// names it in its kvlScrollBar property; the control's parts become the
// Annex events 26 to 32.
uintptr_t gOwnedControl = 0;
const SnvSpriteActorMethods kControlActor = {
    kFakeAsset.queryInterface,
    kFakeAsset.addRef,
    kFakeAsset.release,
    [](void *, SnvSymbol p, SnvValue *v) -> SnvResult {
        if (p != InternCName("kvlScrollBar")) return SNV_E_PROPERTY_NOT_HERE;
        *v = SnvValue{static_cast<uint32_t>(kValueInteger), static_cast<uintptr_t>(static_cast<uint32_t>(gOwnedControl))};
        return SNV_OK;
    },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

TEST_F(AnnexObjects, ANativeControlBelongsToTheAnnexSpriteThatNamesIt) {
    StageWithSprites s;
    FakeActor actor{&kControlActor};
    s.channels[1].kindArea[0] = reinterpret_cast<SnvWord>(&actor);
    int control = 0, other = 0;
    gOwnedControl = reinterpret_cast<uintptr_t>(&control);
    EXPECT_EQ(AnnexSpriteOwnsControl(&s.player, &s.channels[1], &control), 1);
    EXPECT_EQ(AnnexSpriteOwnsControl(&s.player, &s.channels[1], &other), 0);
    EXPECT_EQ(AnnexSpriteOwnsControl(&s.player, &s.channels[0], &control), 0) << "no actor";
    EXPECT_EQ(AnnexSpriteOwnsControl(&s.player, &s.channels[1], nullptr), 0);
    ScorePlayer *owner = nullptr;
    EXPECT_EQ(FindControlSprite(&s.player, reinterpret_cast<const SpriteScrollbar *>(&control), &owner), 1);
    EXPECT_EQ(owner, &s.player);
    EXPECT_EQ(FindControlSprite(&s.player, reinterpret_cast<const SpriteScrollbar *>(&other), &owner), -1);
    s.channels[1].drawKind = kDrawKindText;
    EXPECT_EQ(AnnexSpriteOwnsControl(&s.player, &s.channels[1], &control), 0) << "not an Annex sprite";
    s.channels[1].kindArea[0] = 0;
    struct Row {
        int32_t part, event;
    } rows[] = {{1, 26}, {2, 27}, {3, 29}, {4, 30}, {5, 31}, {6, 32}, {7, 28}, {0, 0}, {8, 0}, {-1, 0}};
    for (const Row &r : rows) EXPECT_EQ(AnnexControlEvent(r.part), r.event) << r.part;
}

TEST_F(AnnexObjects, TheActorDecidesHitsInsideTheSpriteRect) {
    StageWithSprites s;
    s.channels[2].boundingRect = {10, 10, 30, 20};
    struct Row {
        int32_t x, y;
        int32_t withActor, without;
    } rows[] = {{12, 15, 1, 1}, {25, 15, 0, 1}, {9, 15, 0, 0}, {30, 15, 0, 0}, {12, 20, 0, 0}, {12, 10, 1, 1}};
    FakeActor actor{&kFakeActor};
    for (const Row &r : rows) {
        s.channels[2].kindArea[0] = 0;
        EXPECT_EQ(HitTestAnnexSprite(&s.player, &s.channels[2], r.x, r.y), r.without) << r.x << "," << r.y;
        s.channels[2].kindArea[0] = reinterpret_cast<SnvWord>(&actor);
        EXPECT_EQ(HitTestAnnexSprite(&s.player, &s.channels[2], r.x, r.y), r.withActor) << r.x << "," << r.y;
    }
    s.channels[2].drawKind = kDrawKindBitmap;
    EXPECT_EQ(HitTestAnnexSprite(&s.player, &s.channels[2], 12, 15), 0);
}

TEST(AnnexTempoScale, FactorIsTheInverseOfTheScale) {
    struct Row {
        uint16_t scale;
        double factor;
    } rows[] = {{512, 0.5}, {256, 1.0}, {0, 0.0}, {128, 2.0}, {1024, 0.25}, {384, 1.0 / 1.5}};
    for (const Row &r : rows) EXPECT_DOUBLE_EQ(AnnexTempoScaleFactor(r.scale), r.factor) << r.scale;
}

TEST_F(AnnexObjects, TempoScaleReachesEveryAnnexSpriteWithAnActor) {
    StageWithSprites s;
    Fake first{&kFakeAsset}, third{&kFakeAsset};
    s.channels[0].kindArea[0] = reinterpret_cast<SnvWord>(&first);
    s.channels[2].kindArea[0] = reinterpret_cast<SnvWord>(&third);
    s.channels[1].drawKind = kDrawKindBitmap;
    s.channels[1].kindArea[0] = reinterpret_cast<SnvWord>(&first); // not an Annex sprite: not told
    SetAnnexSpritesTempoScale(&s.player, 512);
    ASSERT_EQ(first.calls, (std::vector<int>{4}));
    ASSERT_EQ(third.calls, (std::vector<int>{4}));
    float got;
    const uint32_t bits = static_cast<uint32_t>(first.lastValue.data);
    std::memcpy(&got, &bits, sizeof got);
    EXPECT_EQ(got, 0.5f);
    EXPECT_EQ(first.lastValue.type, uint32_t{kValueFloat});
}

TEST_F(AnnexObjects, ClassesAreFoundByIdentifier) {
    EXPECT_EQ(IsAnnexClassRegistered(&kImageAccessObjectClass), 1);
    const SnvGuid unknown = GuidFromText("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(IsAnnexClassRegistered(&unknown), 0);
    EXPECT_EQ(IsAnnexClassRegistered(nullptr), 0);
}

} // namespace
