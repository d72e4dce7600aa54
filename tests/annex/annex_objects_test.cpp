// What Annex objects are handed beside streams: the ink blit behind surface
// draws, redraw requests and sprite callbacks bound to a channel, the
// guarded wrappers' answers and out words, transitions, the tempo scale of
// Annex sprites and copying one asset's data into another.
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "cast/members.h"
#include "chunkfile/chunk_stream.h"
#include "core/base/context.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/stage_context.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "score/annex_sprite_events.h"
#include "score/annex_sprites.h"
#include "score/field_editing.h"
#include "score/inks.h"
#include "score/score_player.h"
#include "score/sprite_api_calls.h"
#include "score/sprite_channels.h"
#include "score/sprite_setup.h"
#include "score/text_sprites.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_objects.h"
#include "zem/annex/annex_wrappers.h"
#include "zem/annex/ink_blit.h"
#include "zem/component/engine_classes.h"
#include "zem/component/memory_stream.h"
#include "zem/services/movie_objects.h"

#include "platform/image.h"
#include "platform/memory.h"
#include "platform/pointer.h"
#include "platform/screen.h"
#include "snvapi.h"
#include "tests/annex/annex_fixture.h"

namespace {

// Tests that make engine objects by class id, such as surface objects, record streams and sprite
// callbacks, use this fixture so that the class registry is open while they run. The plain TEST
// cases work on structs and free functions and do without it. TearDown closes the registry but
// leaves the two sets of hooks installed, so a test that changes the sprite hooks puts back what
// it found.
class AnnexObjects : public ::testing::Test {
protected:
    void SetUp() override {
        OpenEngineRegistry();
        InstallAnnexSpriteCalls();  // as the player's start-up does: the score's Annex sprites reach their actors
        InstallStageContextHooks(); // and the score reads the mouse in a movie's stage window
    }
    void TearDown() override { ZemClassRegistryClose(); }
};

// ---- the ink blit ------------------------------------------------------------------------

TEST(InkBlitModes, InksAndBlendsGiveTheTransferMode) {
    // Each row gives an ink and blend setting and the transfer mode and blend weight they must
    // yield. Without the flag the level is ignored and the weight is 256. With it the weight is
    // 255 minus the level: 128 gives 127, 255 gives 0, and 1000 is held at 0 instead of going
    // negative. A flag with level 0 counts as no blending, as ink 0 then keeps mode 0 and weight
    // 256. Inks without a mode of their own, here 8 and 99, fall back to mode 0.
    struct Row {
        int32_t ink;
        uint32_t blendFlag, level;
        int32_t mode, blend;
    } rows[] = {
        {0, 0, 0, 0, 256},   {1, 0, 0, 4, 256},   {4, 0, 0, 1, 256},     {7, 0, 0, 9, 256},     {32, 0, 0, 10, 256},
        {33, 0, 0, 18, 256}, {35, 0, 0, 20, 256}, {36, 0, 0, 2, 256},    {39, 0, 0, 22, 256},   {40, 0, 0, 26, 256},
        {41, 0, 0, 28, 256}, {8, 0, 0, 0, 256},   {99, 0, 0, 0, 256},    {36, 1, 128, 12, 127}, {0, 1, 128, 10, 127},
        {0, 1, 0, 0, 256},   {0, 1, 255, 10, 0},  {34, 1, 128, 14, 127}, {0, 0, 128, 0, 256},   {0, 1, 1000, 10, 0},
    };
    for (const Row &r : rows) {
        // Starting from the defaults keeps the other colour fields valid, so a wrong mode can come
        // from nothing but the ink, the flag or the level of the row.
        InkBlitColours c = DefaultInkBlitColours();
        c.blendFlag = r.blendFlag;
        c.blendLevel = r.level;
        const InkBlitMode m = InkBlitModeOf(r.ink, c);
        EXPECT_EQ(m.mode, r.mode) << "ink " << r.ink << " level " << r.level;
        EXPECT_EQ(m.blend, r.blend) << "ink " << r.ink << " level " << r.level;
    }
}

// Makes a 32-bit image with one colour in all its pixels. The caller owns the image and must
// dispose of it. The check on the pixel access is an EXPECT because an ASSERT returns without a
// value and so cannot stand in a function that returns one.
KvlImage *Filled(int32_t w, int32_t h, uint32_t rgb) {
    KvlImage *image = KvlImageNew(w, h, 32);
    KvlPixels px{};
    EXPECT_TRUE(KvlImageBeginPixels(image, &px));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) KvlPixelSet(px, x, y, rgb);
    KvlImageEndPixels(image);
    return image;
}

// Reads one pixel and drops its top byte, so results compare with plain 0xRRGGBB values whatever
// the fourth byte holds. It opens and ends a pixel access of its own, and the tests call it while
// a surface record still holds an access to the same image, so such accesses must be able to nest.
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
    // The records start zeroed and are filled by BeginImageAccess. The blits below take the
    // addresses of their descriptors, so both records must stay in place until EndImageAccess.
    SurfaceRecord to{}, from{};
    ASSERT_EQ(BeginImageAccess(stage, &to), SNV_OK);
    ASSERT_EQ(BeginImageAccess(sprite, &from), SNV_OK);
    // Right and bottom edges are exclusive: the destination 1,1 to 3,3 covers the pixels 1 and 2
    // in both directions. That is why the pixel at 2,2 turns red below while those at 3,3 and 0,0
    // stay white.
    const SnvRect src{0, 0, 2, 2}, dst{1, 1, 3, 3};

    ASSERT_EQ(InkBlit(&from.descriptor, &to.descriptor, &src, &dst, 0, nullptr, nullptr, nullptr, 0), SNV_OK);
    EXPECT_EQ(PixelOf(stage, 1, 1), 0xFF0000u);
    EXPECT_EQ(PixelOf(stage, 2, 2), 0xFF0000u);
    EXPECT_EQ(PixelOf(stage, 3, 3), 0xFFFFFFu);
    EXPECT_EQ(PixelOf(stage, 0, 0), 0xFFFFFFu);

    // Half blended onto white: 0xFF, and about half of 0xFF in green and blue.
    InkBlitColours half = DefaultInkBlitColours();
    // Level 128 gives a weight of 127, so about half of the white remains in green and blue, where
    // the red source has 0. Red is 0xFF in both images and must come out exactly so. The tolerance
    // of 2 leaves room for how the blend rounds.
    half.blendFlag = 1;
    half.blendLevel = 128;
    const SnvRect dst2{3, 3, 5, 5};
    // The destination begins at 3,3, a pixel just shown to be still white, so the blend has a
    // known background.
    ASSERT_EQ(InkBlit(&from.descriptor, &to.descriptor, &src, &dst2, 0, &half, nullptr, nullptr, 0), SNV_OK);
    const uint32_t blended = PixelOf(stage, 3, 3);
    EXPECT_EQ(blended >> 16, 0xFFu);
    EXPECT_NEAR(static_cast<int>((blended >> 8) & 0xFF), 128, 2);

    // Scaled: the 2 x 2 source fills a 4 x 1 strip.
    const SnvRect strip{0, 5, 4, 6};
    // Source and destination sizes differ here, 2 x 2 against 4 x 1, and the blit stretches to
    // fit. Column 3 is the last one covered and column 4 the first one left alone; the blended
    // square ended at row 4, so row 5 was still white.
    ASSERT_EQ(InkBlit(&from.descriptor, &to.descriptor, &src, &strip, 0, nullptr, nullptr, nullptr, 0), SNV_OK);
    EXPECT_EQ(PixelOf(stage, 3, 5), 0xFF0000u);
    EXPECT_EQ(PixelOf(stage, 4, 5), 0xFFFFFFu);

    // The accesses end before the images are disposed of, since the records describe the pixels of
    // those images.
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
    // One black pixel in an otherwise white mask lets exactly one source pixel through. The
    // neighbour at 2,1 is checked as well, so a mask read with shifted columns would fail.
    KvlPixelSet(px, 1, 1, 0);
    KvlImageEndPixels(mask);
    SurfaceRecord to{}, from{}, m{};
    ASSERT_EQ(BeginImageAccess(stage, &to), SNV_OK);
    ASSERT_EQ(BeginImageAccess(sprite, &from), SNV_OK);
    ASSERT_EQ(BeginImageAccess(mask, &m), SNV_OK);
    const SnvRect all{0, 0, 4, 4};
    // Source, destination and mask all have the size 4 x 4 and the same rectangle serves for
    // source and destination, so mask pixel 1,1 governs stage pixel 1,1 with no scaling in
    // between.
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
    // The header states its own size, then 3 pixels across, 2 down, 32 bits each and 16 bytes from
    // row to row. Three pixels need 12 bytes, so the fourth word of each row lies outside the
    // surface and holds a marker that a stray write would destroy.
    SnvBitmapHeader header{sizeof(SnvBitmapHeader), 3, 2, 32, 16, 0};
    SnvGraphicDescriptor own{SNV_GRAPHIC_BITMAP, rows, &header, 0, 0};
    KvlImage *sprite = Filled(1, 1, 0x00FF00);
    SurfaceRecord from{};
    ASSERT_EQ(BeginImageAccess(sprite, &from), SNV_OK);
    // The destination is the single pixel at column 2 of row 1, the last one before the padding.
    // It must land in rows[1][2], which shows that row 0 is the first in memory and that the blit
    // moves by the stated 16 bytes and not by the 12 bytes in use.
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
        // Each header is paired with the same valid memory, so the header alone is the reason for
        // the refusal. In the second row, for example, 8 bytes cannot hold the 12 bytes of three
        // 32-bit pixels. The cast is there because the descriptor takes a pointer to a header that
        // is not const.
        SnvGraphicDescriptor d{SNV_GRAPHIC_BITMAP, rows, const_cast<SnvBitmapHeader *>(&b.h), 0, 0};
        EXPECT_EQ(InkBlit(&from.descriptor, &d, &src, &src, 0, nullptr, nullptr, nullptr, 0), SNV_E_REFUSED);
    }
    // The refused blits aimed at pixel 0,0, because they pass the source rectangle as the
    // destination too. A green pixel here would mean that one of them drew before it checked the
    // header.
    EXPECT_EQ(rows[0][0], 0x111111u);
    // The same good header and rows under the window kind are refused, so the kind of the
    // descriptor is checked and not just the header. This differs from a missing descriptor or
    // rectangle, which is a quiet SNV_OK.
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
    // Each surface object is built on a record whose image access is open, so the objects are
    // released below before the accesses end.
    void *target = NewSurfaceObject(&to);
    void *source = NewSurfaceObject(&from);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(source, nullptr);
    // An interface pointer points to an object whose first word is the address of its method
    // table. The double dereference reads that table; the object itself is then passed as the
    // first argument of each call.
    const auto *m = *static_cast<const SnvSurfaceMethods *const *>(target);
    const SnvRect src{0, 0, 2, 2}, dst{0, 0, 2, 2};
    // Ink 1 (transparent) leaves white; black copies.
    ASSERT_EQ(m->drawFrom(target, source, 1, &src, &dst, 0), SNV_OK);
    EXPECT_EQ(PixelOf(stage, 0, 0), 0x000000u);
    // Sixteen zero bytes stand for a pointer that is no engine surface. Its first word, where a
    // method table would be, is zero, so a draw that called through it would crash instead of
    // answering SNV_E_BAD_ARGUMENT.
    uint32_t notASurface[4] = {};
    EXPECT_EQ(m->drawFrom(target, notASurface, 0, &src, &dst, 0), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->drawFrom(target, nullptr, 0, &src, &dst, 0), SNV_E_BAD_ARGUMENT);

    // The masked interface of the same object.
    static const SnvGuid kMasked = SNV_IID_SURFACE_MASKED;
    void *masked = nullptr;
    ASSERT_EQ((*static_cast<const SnvUnknownMethods *const *>(target))->queryInterface(target, &kMasked, &masked),
              SNV_OK);
    // The masked interface has a method table of its own, so the table must be read from the
    // pointer that the query handed out, and that pointer is the one to pass as the object.
    const auto *mm = *static_cast<const SnvSurfaceMaskedMethods *const *>(masked);
    const SnvRect dst2{2, 2, 4, 4};
    // A null mask is allowed and draws the whole source. A mask that is given but is not an engine
    // surface is an error, as the call after this one shows, so the two cases must not be folded
    // together.
    ASSERT_EQ(mm->drawFromMasked(masked, source, nullptr, 0, &src, &dst2, 0), SNV_OK);
    EXPECT_EQ(PixelOf(stage, 3, 3), 0x000000u);
    EXPECT_EQ(mm->drawFromMasked(masked, source, notASurface, 0, &src, &dst2, 0), SNV_E_BAD_ARGUMENT);
    // The query handed out a reference besides the one from creation, so the target object is
    // released twice, once through each interface pointer.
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

// Writes a five-byte record into an empty handle, then reads it back through a second chunk stream
// over the same handle. Positions and sizes are counted within the record and not from the start
// of the buffer. The open state is checked both ways: opening twice and closing twice each have
// their own error.
TEST_F(AnnexObjects, ARecordStreamCountsFromWhereItOpened) {
    const int32_t tag = static_cast<int32_t>(FourCC('P', 'R', 'O', 'P'));
    KvlHandle buffer = KvlNewHandle(0);
    ChunkStream out;
    ChunkStreamInitWrite(&out, buffer, 0);
    // The length given here is that of the text written below. The reading streams pass 0 instead
    // and learn the size from the record itself.
    void *w = NewMemoryStreamOnData(&out, tag, 5);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(S(w)->open(w, 1, 0), SNV_E_STREAM_MODE) << "reading and writing at once is not offered";
    ASSERT_EQ(S(w)->open(w, SNV_STREAM_WRITE, 3), SNV_OK);
    EXPECT_EQ(S(w)->open(w, SNV_STREAM_WRITE, 3), SNV_E_STREAM_OPEN);
    uint32_t put = 0;
    ASSERT_EQ(S(w)->write(w, "hello", 5, &put), SNV_OK);
    EXPECT_EQ(put, 5u);
    // The starting value is neither 0 nor 5, so a position call that leaves the word alone is
    // noticed.
    uint32_t at = 9;
    ASSERT_EQ(S(w)->position(w, &at), SNV_OK);
    EXPECT_EQ(at, 5u);
    ASSERT_EQ(S(w)->close(w), SNV_OK);
    ReleaseAnnexObject(w);

    ChunkStream in;
    // The limit for reading is the size of the handle after writing. It has to be taken after the
    // writing stream is closed, when the record is complete.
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
    // The string is built with the returned count because the read adds no terminator and the
    // buffer is used again by later reads.
    EXPECT_EQ(std::string(text, got), "he");
    // Past the end: without a count pointer nothing; with one the rest.
    EXPECT_EQ(S(r)->read(r, text, 9, nullptr), SNV_E_STREAM_END);
    // The position is still 2 here, as the refused read took nothing, so the peek finds the
    // remaining three bytes, "llo". It answers SNV_OK although nine were asked for, because the
    // count pointer can report the shortfall.
    ASSERT_EQ(S(r)->peek(r, text, 9, &got), SNV_OK);
    EXPECT_EQ(std::string(text, got), "llo");
    ASSERT_EQ(S(r)->seek(r, 4), SNV_OK);
    ASSERT_EQ(S(r)->read(r, text, 9, &got), SNV_OK);
    EXPECT_EQ(std::string(text, got), "o");
    // The seek to 4 and the read of "o" have left the position at 5, the end. With no bytes left
    // even a read with a count pointer fails; a short answer needs at least one byte.
    EXPECT_EQ(S(r)->read(r, text, 1, &got), SNV_E_STREAM_END);
    ASSERT_EQ(S(r)->close(r), SNV_OK);
    EXPECT_EQ(S(r)->close(r), SNV_E_STREAM_NOT_OPEN);
    // A stream released while open is closed first.
    void *left = NewMemoryStreamOnData(&in, tag, 0);
    // The stream is left open on purpose, and its release has to do the closing.
    ASSERT_EQ(S(left)->open(left, SNV_STREAM_READ, 0), SNV_OK);
    ReleaseAnnexObject(left);
    ReleaseAnnexObject(r);
    // A record that is not there cannot be opened.
    void *missing = NewMemoryStreamOnData(&in, static_cast<int32_t>(FourCC('N', 'O', 'N', 'E')), 0);
    // A stream object can be made for a tag that does not exist; the lookup happens in open, which
    // is where the failure shows. A null chunk stream, in contrast, yields no object at all.
    EXPECT_EQ(S(missing)->open(missing, SNV_STREAM_READ, 0), SNV_E_STREAM_FAILED);
    ReleaseAnnexObject(missing);
    EXPECT_EQ(NewMemoryStreamOnData(nullptr, tag, 0), nullptr);
    // The handle goes last, because the chunk streams and the stream objects made on them work on
    // its data.
    KvlDisposeHandle(buffer);
}

// ---- the movie guard ----------------------------------------------------------------------

TEST(AnnexGuard, AFrameTheAnnexLeftIsDroppedWithTheCall) {
    // The frame on top before the test is what must be on top again after each guard ends,
    // whatever was pushed in between.
    ContextFrame *top = ContextTop();
    ScorePlayer player{};
    MovieRecord record{};
    EngineMovie movie{};
    ContextFrame left{};
    // The guard pushes a frame of its own just when the player's record leads to a movie. Both
    // cases have to restore the context, so the restoring cannot depend on whether the guard
    // pushed.
    for (bool whole : {true, false}) {
        player.record = &record;
        record.movie = whole ? &movie : nullptr;
        {
            // The inner block ends the guard's life before the last check. Taking off just the
            // guard's own frame would not do, since the frame pushed after it lies on top.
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
// Counts the calls that reach the fake Annex and also picks the frame for the next push. A pushed
// frame is linked into the context after the function returns, so the frames are globals. The test
// makes nine calls, which fit into the 16 frames without using one twice.
int g_leftCount = 0;
void LeaveAFrame() { PushMovieContext(&g_leftFrames[g_leftCount++ % 16], nullptr); }
// An Annex object reduced to what a caller needs, a method table pointer in the first word. It
// holds no state, as the fakes count in a global.
struct Leaver {
    const void *methods;
};
SnvResult LeaverQuery(void *, const SnvGuid *, void **out) {
    LeaveAFrame();
    *out = nullptr;
    return SNV_E_NO_INTERFACE;
}
uint32_t LeaverAddRef(void *) { return 1; }
// The release leaves a frame like the other calls, since an Annex may run code of its own there.
// It answers 0 but frees nothing: the objects live on the test's stack.
uint32_t LeaverRelease(void *) {
    LeaveAFrame();
    return 0;
}
// The done word is left as it was, since this test looks at the context frames and not at how a
// transition ends.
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
    // The entries must follow the order of the method table. The wrappers for start, step and
    // finish reach the last three, and the reference count call is the one fake that leaves no
    // frame.
    const SnvTransitionActorMethods transition = {LeaverQuery,  LeaverAddRef, LeaverRelease, LeaverCall,
                                                  LeaverImages, LeaverStep,   LeaverImages};
    const SnvCursorMethods cursor = {LeaverQuery, LeaverAddRef, LeaverRelease, LeaverCall, LeaverCall};
    // Just the slots that the tested calls use are filled and the rest stay null, so a call to
    // another slot would crash the test at once.
    SnvSpriteActorMethods actor{};
    actor.queryInterface = LeaverQuery;
    actor.addRef = LeaverAddRef;
    actor.release = LeaverRelease;
    actor.setProp = LeaverSetProp;
    Leaver t{&transition}, c{&cursor}, a{&actor};
    ScorePlayer player{};
    SpriteChannel channel{};
    channel.drawKind = kDrawKindAnnex;
    // The first word of a channel's kind area holds its actor. With the draw kind set to Annex,
    // this one-channel player is enough for the tempo scale call to find the actor by walking the
    // channels.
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
        // Exactly one more frame shows that the Annex was reached, and reached once. Without this
        // check a wrapper that returned early would pass the context check below for the wrong
        // reason.
        EXPECT_EQ(g_leftCount, before + 1) << r.call << ": the Annex was called";
        EXPECT_EQ(ContextTop(), top) << r.call;
    }
}

// ---- redraw requests and sprite callbacks -------------------------------------------------

struct StageWithSprites {
    // A player with a 200 x 200 stage and three Annex sprites, joined by pointers into this same
    // struct, so an instance must not be copied or moved. The sprites have no actors at first;
    // tests put one into kindArea[0].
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
            // Gives each sprite a square of its own: index 0 has 0 to 5, index 1 has 10 to 15 and
            // index 2 has 20 to 25. Calls that take a channel number count from 1, so channel 2 is
            // channels[1] with the square from 10 to 15.
            channels[i].boundingRect = {10 * i, 10 * i, 10 * i + 5, 10 * i + 5};
        }
    }
    // Releases what the calls under test attach to the player and stage: the movie object kept for
    // a sprite context, and the two rectangle lists that redraw requests fill.
    ~StageWithSprites() {
        ReleaseKeptMovieObject(&player);
        KvlDisposePtr(stage.update.rects.rects);
        KvlDisposePtr(stage.update.late.rects);
    }
    // Counts the rectangles waiting to be redrawn. Tests compare it before and after a call to see
    // whether a request reached the stage.
    int32_t Pending() const { return stage.update.rects.count; }
};

// What an actor is told of its sprite, from the channel as its set-up's
// ink preparation (for a deep image) left it: the score flags, the ink
// (blend ink only to an actor that blends itself; darken and lighten with
// their ink's colours), the colours in RGB (index colours through the
// stage image's colour table), the stored blend byte and the sprite's
// rotation, skew and flips.
TEST(AnnexDrawInfo, TheRecordDescribesTheSprite) {
    const uint8_t fore[3] = {200, 10, 20}, back[3] = {5, 6, 7};
    struct Row {
        const char *name;
        uint8_t ink, scoreFlags, lineByte, blend;
        uint32_t state;
        int32_t changed, rotation, skew;
        // expected
        int32_t ink2;
        uint32_t flags;
        const uint8_t *fore2, *back2;
        uint8_t blendActive, flipH, flipV;
    };
    // The bit 0x20 is expected in every row, and the changed argument with the two score flags
    // adds 0x04, 0x08 and 0x40. The two blend ink rows differ just in state bit 0x100: without it
    // the actor is told ink 0, with it ink 32. Rotation and skew are given in hundredths, so 4500
    // must arrive as 45 and -1250 as -12.5.
    const Row rows[] = {
        {"copy", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, fore, back, 0, 0, 0},
        {"changed, moveable and editable", 0, kSpriteScoreMoveable | kSpriteScoreEditable, 0, 0, 0, 1, 0, 0, 0,
         0x20 | 0x04 | 0x08 | 0x40, fore, back, 0, 0, 0},
        {"blend ink: the engine blends", 32, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, fore, back, 0, 0, 0},
        {"blend ink: the actor blends", 32, 0, 0, 0, 0x100, 0, 0, 0, 32, 0x20, fore, back, 0, 0, 0},
        // The ink preparation draws these black on white; the actor is told the tint.
        {"darken", 41, 0, 0, 0, 0, 0, 0, 0, 41, 0x20, fore, back, 0, 0, 0},
        {"lighten", 40, 0, 0, 0, 0, 0, 0, 0, 40, 0x20, fore, back, 0, 0, 0},
        {"reverse", 2, 0, 0, 0, 0, 0, 0, 0, 2, 0x20, fore, back, 0, 0, 0},
        {"blend byte and flag, flips", 0, 0, kSpriteLineBlendActive | kSpriteLineFlipH | kSpriteLineFlipV, 100, 0, 0,
         4500, -1250, 0, 0x20, fore, back, 1, 1, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        StageWithSprites s;
        SpriteChannel &c = s.channels[1];
        c.boundingRect = {20, 10, 60, 50};
        c.ink = r.ink;
        // The two RGB flags make the three colour bytes count as red, green and blue. Without them
        // the first byte would be an index into the stage image's colour table, and this stage has
        // no image.
        c.scoreFlags = static_cast<uint8_t>(r.scoreFlags | kSpriteScoreForeRgb | kSpriteScoreBackRgb);
        std::memcpy(c.foreColor, fore, 3);
        std::memcpy(c.backColor, back, 3);
        c.lineByte = r.lineByte;
        c.blend = r.blend;
        c.rotation = r.rotation;
        c.skew = r.skew;
        c.kindArea[1] = r.state;
        // The ink has to be prepared first, because the record is filled from the channel as that
        // step leaves it. For darken and lighten the colours must still come out as the sprite's
        // own.
        PrepareSpriteInk(&c, 1, InkContext{});
        SnvDrawInfo info;
        // The record starts as 0xEE bytes so that a field the call fails to write shows up, above
        // all the two reserved ones, which are expected to be 0.
        std::memset(&info, 0xEE, sizeof info);
        FillAnnexDrawInfo(&c, r.changed, &info);
        EXPECT_EQ((std::vector<int32_t>{info.left, info.top, info.right, info.bottom}),
                  (std::vector<int32_t>{20, 10, 60, 50}));
        EXPECT_EQ(info.target, 1);
        EXPECT_EQ(info.flags, r.flags);
        EXPECT_EQ(info.ink, r.ink2);
        // Three colour bytes are compared here. The fourth is checked apart and must be 1 for both
        // colours.
        EXPECT_EQ(std::memcmp(info.foreColor, r.fore2, 3), 0) << int(info.foreColor[0]);
        EXPECT_EQ(std::memcmp(info.backColor, r.back2, 3), 0) << int(info.backColor[0]);
        EXPECT_EQ(info.foreColor[3], 1);
        EXPECT_EQ(info.backColor[3], 1);
        // The blend byte is passed on as stored, and whether it is active goes into a separate
        // field. A value of 100 therefore stays 100 and is not turned into a weight.
        EXPECT_EQ(info.blend, r.blend);
        EXPECT_EQ(info.blendActive, r.blendActive);
        EXPECT_EQ(info.reserved41, 0) << "cleared";
        EXPECT_FLOAT_EQ(info.rotation, static_cast<float>(r.rotation) / 100);
        EXPECT_FLOAT_EQ(info.skew, static_cast<float>(r.skew) / 100);
        EXPECT_EQ(info.flipH, r.flipH);
        EXPECT_EQ(info.flipV, r.flipV);
        EXPECT_EQ(info.reserved88, 0) << "cleared";
    }

    // Index colours are the stage image's colours.
    StageWithSprites s;
    KvlImage *offscreen = KvlImageNew(4, 4, 8);
    KvlColorTable *table = KvlColorTableNew(4);
    ASSERT_NE(offscreen, nullptr);
    ASSERT_NE(table, nullptr);
    // Table entries have 16 bits for each component while the record has 8. The expected bytes are
    // the upper halves, so 0x2222 becomes 0x22. The four entries all differ, so a wrong index
    // would show.
    const KvlColour entries[4] = {
        {0xFFFF, 0xFFFF, 0xFFFF}, {0x1111, 0x2222, 0x3333}, {0xAAAA, 0xBBBB, 0xCCCC}, {0, 0, 0}};
    ASSERT_TRUE(KvlColorTableSetEntries(table, entries, 4));
    offscreen->colorTable = table;
    s.stage.offscreen = offscreen;
    SpriteChannel &c = s.channels[1];
    // The RGB score flags are not set on this fresh channel, so 1 and 2 are indexes and must pick
    // the second and third table entries.
    c.foreColor[0] = 1;
    c.backColor[0] = 2;
    PrepareSpriteInk(&c, 1, InkContext{});
    SnvDrawInfo info;
    FillAnnexDrawInfo(&c, 0, &info);
    EXPECT_EQ((std::vector<int>{info.foreColor[0], info.foreColor[1], info.foreColor[2]}),
              (std::vector<int>{0x11, 0x22, 0x33}));
    EXPECT_EQ((std::vector<int>{info.backColor[0], info.backColor[1], info.backColor[2]}),
              (std::vector<int>{0xAA, 0xBB, 0xCC}));
    // The stage lets go of the image and the image of its table before the two are disposed of
    // separately, so neither disposal is reached through a pointer left behind. The stage itself
    // lives on until the end of the test.
    s.stage.offscreen = nullptr;
    offscreen->colorTable = nullptr;
    KvlImageDispose(offscreen);
    KvlColorTableDispose(table);
}

TEST(InvalidateSpriteRect, OnlyShownSpritesWithARectAddOne) {
    struct Row {
        SnvRect rect;
        uint32_t suppress, hidden;
        int32_t answer, added;
    } rows[] = {
        {{1, 1, 5, 5}, 0, 0, 1, 1}, {{5, 5, 1, 1}, 0, 0, 1, 1}, // reordered
        {{1, 1, 1, 5}, 0, 0, 0, 0},                             // empty
        {{1, 1, 5, 5}, 1, 0, 1, 0}, {{1, 1, 5, 5}, 0, kSpriteHidden, 1, 0},
    };
    for (const Row &r : rows) {
        StageWithSprites s;
        s.channels[0].suppressInvalidation = r.suppress;
        s.channels[0].displayFlags = r.hidden;
        // The answer tells whether the rectangle holds an area, not whether it was added. The
        // suppressed and the hidden sprite both answer 1 and add nothing, while the empty
        // rectangle, with left equal to right, answers 0. A caller cannot take 1 as proof of a
        // pending redraw.
        EXPECT_EQ(InvalidateSpriteRect(&r.rect, &s.channels[0]), r.answer);
        EXPECT_EQ(s.Pending(), r.added);
    }
    EXPECT_EQ(InvalidateSpriteRect(nullptr, nullptr), 0);
}

TEST_F(AnnexObjects, ARedrawRequestIsBoundToItsChannelAndForgetsItOnRelease) {
    StageWithSprites s;
    // Channel 2 is the sprite at index 1, so the redraw asked for below must add its square, 10 to
    // 15.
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
    // The extra reference keeps the object alive past this call, which cuts its tie to the
    // channel. A later request through the object still answers SNV_OK, yet the pending count
    // stays at 1. The last reference is let go by ReleaseAnnexObject.
    ReleaseRedrawRequest(request);
    const SnvRect r{100, 100, 120, 120};
    ASSERT_EQ(m->redrawRect(request, &r), SNV_OK);
    EXPECT_EQ(s.Pending(), 1);
    ReleaseAnnexObject(request);
    // A channel past the count binds to nothing.
    void *beyond = NewRedrawRequest(&s.player, 4);
    // Channel 4 of three still yields an object, so an Annex can be handed one without a special
    // case. Its calls answer SNV_OK, and it does not report a redraw as requested.
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(m->redrawRect(beyond, &r), SNV_OK);
    EXPECT_FALSE(RedrawRequested(beyond));
    ReleaseRedrawRequest(beyond);
}

// Makes a sprite callback through the class registry and binds it by writing the movie and the
// channel number into the identity words of its owner. The channel is not checked here, so tests
// can bind 0, -1 or a number past the count. The caller must release the result.
void *CallbackFor(ScorePlayer *movie, int32_t channel) {
    static const SnvGuid kClass = GuidFromText("{ACC34C7E-013A-2E5A-0000-080007FC20C1}");
    static const SnvGuid kIid = SNV_IID_SPRITE_CALLBACK;
    void *made = nullptr;
    EXPECT_EQ(ZemCreateInstance(AsZemGuid(&kClass), AsZemGuid(&kIid), &made), SNV_OK);
    // The identity words belong to the object behind the interface, not to the interface pointer,
    // so the owner is looked up first.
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
    // With step state 1 the same call adds the rectangle straight away and leaves no flag. The
    // count was set back to 0 first so that this request is counted alone.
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
    // Channel 2 has a valid number but is now a bitmap, so the kind is checked as well as the
    // range. The count of 1 at the end is still the one from the request between frames.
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
    // The sprite context is another interface of the callback object, so it shares the identity
    // words and with them the channel and movie that were bound above.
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
    // Both calls handed out the same pointer, and each gave a reference that has to be released.
    // The player keeps one of its own, which the destructor of the stage struct lets go.
    ReleaseAnnexObject(again);
    ReleaseAnnexObject(movie);
    // A movie without its record: no script runs, nothing handled.
    uint8_t handled = 7;
    SnvValue result{1, 2};
    // The result and the handled word start with values that are not zero, which shows that the
    // call clears both even though no script runs. SNV_OK here means no failure, not that the
    // event was handled.
    EXPECT_EQ(m->sendEvent(context, 5, 0, nullptr, &result, &handled), SNV_OK);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(result.type, 0u);
    // Two arguments are announced but the argument pointer is null. This is refused, whereas a
    // null pointer with a count of 0 was accepted above.
    EXPECT_EQ(m->sendEvent(context, 5, 2, nullptr, &result, &handled), SNV_E_BAD_ARGUMENT);
    ReleaseAnnexObject(context);
    ReleaseAnnexObject(callback);
}

// ---- fakes of Annex objects ------------------------------------------------------------------

// An asset, sprite actor and transition in one record: each slot called is
// noted; sizes, props and media are what the test sets.
struct Fake {
    explicit Fake(const void *table) : methods(table) {}
    // This must stay the first member, because the engine reads the first word of an object as its
    // method table pointer.
    const void *methods;
    std::vector<int> calls;
    SnvResult answer = SNV_OK;
    std::vector<uint8_t> props, media;
    std::vector<uint8_t> loadedProps, loadedMedia;
    int32_t stepDone = -1; // -1: the step leaves the done word
    SnvSymbol lastProp = 0;
    SnvValue lastValue{};
};
// Turns the untyped object pointer that the engine passes back into the fake. This works because
// the tests hand the address of the Fake itself to the engine.
Fake *F(void *self) { return static_cast<Fake *>(self); }

// Saves bytes the way an asset does, by opening the stream it is given, writing and closing. With
// no bytes the write is skipped, but the record is still opened and closed. The first failure is
// the answer, and the result of the close is not looked at.
SnvResult Write(void *stream, const std::vector<uint8_t> &bytes) {
    const auto *s = *static_cast<const SnvStreamMethods *const *>(stream);
    SnvResult r = s->open(stream, SNV_STREAM_WRITE, 0);
    uint32_t put = 0;
    if (r == SNV_OK && !bytes.empty()) r = s->write(stream, bytes.data(), static_cast<uint32_t>(bytes.size()), &put);
    s->close(stream);
    return r;
}
// Loads a whole stream into a vector. The size can be asked for once the stream is open and it
// sets the buffer's length, so an empty record gives an empty vector without a read.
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

// A full asset method table whose functions stand in the order of the slots. Each function past
// the first three notes its own slot number, counted from 0, so a test can check which methods ran
// and in what order: 19, 15 means that the size of the props was asked for and then the props were
// saved. The fake belongs to the test, so the reference calls keep no count.
const SnvAssetMethods kFakeAsset = {
    [](void *, const SnvGuid *, void **out) -> SnvResult {
        *out = nullptr;
        return SNV_E_NO_INTERFACE;
    },
    [](void *) -> uint32_t { return 1; },
    [](void *) -> uint32_t { return 1; },
    [](void *self, SnvSymbol, SnvValue *) -> SnvResult {
        F(self)->calls.push_back(3);
        return F(self)->answer;
    },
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
    [](void *self, void *) -> SnvResult {
        F(self)->calls.push_back(6);
        return F(self)->answer;
    },
    [](void *self, intptr_t, intptr_t) -> SnvResult {
        F(self)->calls.push_back(7);
        return F(self)->answer;
    },
    [](void *self, SnvRect *) -> SnvResult {
        F(self)->calls.push_back(8);
        return F(self)->answer;
    },
    [](void *self, uint32_t) -> SnvResult {
        F(self)->calls.push_back(9);
        return F(self)->answer;
    },
    [](void *self, void *stream) -> SnvResult {
        F(self)->calls.push_back(10);
        return Write(stream, F(self)->media);
    },
    [](void *self, void *stream) -> SnvResult {
        F(self)->calls.push_back(11);
        return Read(stream, &F(self)->loadedMedia);
    },
    [](void *self) -> SnvResult {
        F(self)->calls.push_back(12);
        return F(self)->answer;
    },
    [](void *self, uint32_t *size) -> SnvResult {
        F(self)->calls.push_back(13);
        *size = 99;
        return F(self)->answer;
    },
    [](void *self, uint32_t *size) -> SnvResult {
        F(self)->calls.push_back(14);
        *size = static_cast<uint32_t>(F(self)->media.size());
        return SNV_OK;
    },
    [](void *self, void *stream) -> SnvResult {
        F(self)->calls.push_back(15);
        return Write(stream, F(self)->props);
    },
    [](void *self, void *stream) -> SnvResult {
        F(self)->calls.push_back(16);
        return Read(stream, &F(self)->loadedProps);
    },
    [](void *self) -> SnvResult {
        F(self)->calls.push_back(17);
        return F(self)->answer;
    },
    [](void *self) -> SnvResult {
        F(self)->calls.push_back(18);
        return F(self)->answer;
    },
    [](void *self, uint32_t *size) -> SnvResult {
        F(self)->calls.push_back(19);
        *size = static_cast<uint32_t>(F(self)->props.size());
        return SNV_OK;
    },
    [](void *self, void **actor) -> SnvResult {
        F(self)->calls.push_back(20);
        *actor = nullptr;
        return F(self)->answer;
    },
};

// The first three slots are borrowed from the asset table. Start and step note 4 and 5 when both
// images arrive and the negative number when one is missing, so a single list of calls checks the
// order and the images together. Finish notes 6 in either case.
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
        // A step that is to leave the done word alone must not touch it at all, so that the test
        // sees what the wrapper makes of an unwritten word.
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
            // Both sizes, 19 and 14, are asked for before anything is saved. Then the props
            // travel, 15 on the source and 16 on the target, and the media, 10 and 11. With props
            // alone the media methods are not called on either side, not even the one for the
            // size.
            EXPECT_EQ(source.calls, (std::vector<int>{19, 14, 15, 10}));
            EXPECT_EQ(target.calls, (std::vector<int>{16, 11}));
            EXPECT_EQ(target.loadedMedia, source.media);
        }
    }
    Fake one{&kFakeAsset};
    // With no target the answer is the engine's own and the source is not asked to save anything,
    // so the check comes before the first call.
    EXPECT_EQ(AnnexAssetTransferData(nullptr, nullptr, &one, 0), kAnnexObjectMissing);
    EXPECT_TRUE(one.calls.empty());
}

TEST_F(AnnexObjects, WrappersHandBackTheAnnexAnswerAndClearOutWords) {
    Fake asset{&kFakeAsset};
    // A failure code of no special meaning to the engine. The wrappers must pass it through
    // unchanged, which shows that they do not turn an Annex's failure into one of their own.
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
    // The three wrappers differ in the kind of object they serve, but all of them call slot 5, so
    // one fake asset can stand in for each. The record's result starts as 7, 7 and must be void
    // afterwards, since the fake writes none.
    for (CallWrapper call :
         {CallWrapper{AnnexCallFunction}, CallWrapper{AnnexAssetCallHandler}, CallWrapper{AnnexSpriteCallHandler}}) {
        SnvAnnexCallRecord record{};
        record.result = SnvValue{7, 7};
        EXPECT_EQ(call(nullptr, &asset, &record), 0x80041234u);
        EXPECT_EQ(record.result.type, static_cast<uint32_t>(kValueVoid));
        EXPECT_EQ(record.result.data, 0u);
    }
    EXPECT_EQ(asset.calls, (std::vector<int>{3, 7, 13, 5, 5, 5}));
    // Cuts the list back to the three calls made before the loop. The size of 3 at the end then
    // shows that none of the calls with a missing object reached the fake.
    asset.calls.resize(3);
    // Missing objects: no call, the engine's own answer.
    size = 5;
    EXPECT_EQ(AnnexAssetGetMediaSize(nullptr, nullptr, &size), kAnnexObjectMissing);
    EXPECT_EQ(size, 0u);
    // The out pointer starts as a real address, so the null afterwards proves that the wrapper
    // cleared it. A caller that overlooks the error is then left with null and not with a stale
    // object.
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
    // The cursor calls and the plain release answer SNV_E_NO_INTERFACE for a missing object,
    // unlike the wrappers above, while the cursor query keeps to kAnnexObjectMissing. A caller
    // that tells the cases apart has to know both codes.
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
        // The starting value is none of the expected ones. When the fake leaves the word alone the
        // wrapper must supply 1, so a transition that reports nothing ends after one step. A 0
        // goes through as not done, and a 3 stays 3.
        int32_t done = -7;
        ASSERT_EQ(TransitionActorStep(&t, a, b, &rect, nullptr, &done), SNV_OK);
        EXPECT_EQ(done, r.done);
        ASSERT_EQ(TransitionActorFinish(&t, a, b, &rect, nullptr), SNV_OK);
        EXPECT_EQ(t.calls, (std::vector<int>{4, 5, 6})); // both images bound at every call
    }
    int32_t done = 0;
    // A missing transition reports itself as done along with the error, so code that steps until
    // the word is set comes to an end.
    EXPECT_EQ(TransitionActorStep(nullptr, a, b, &rect, nullptr, &done), kAnnexObjectMissing);
    EXPECT_EQ(done, 1);
    KvlImageDispose(a);
    KvlImageDispose(b);
}

// A sprite actor that notes the events it is given and answers hit tests
// inside its left half.
struct FakeActor {
    explicit FakeActor(const void *table) : methods(table) {}
    // The method table pointer comes first, as in the other fakes, because the engine finds the
    // methods through the first word of the object.
    const void *methods;
    std::vector<int32_t> events;
    std::vector<int32_t> data;
    SnvSpriteEvent last{};
    int32_t handled = 1;
};
FakeActor *A(void *self) { return static_cast<FakeActor *>(self); }
// Hit tests and events are the two calls answered here, and the other slots past the first three
// are null. A hit lies left of the middle of the rectangle in the draw record, so with the edges
// 10 and 30 the point at 12 is inside and the one at 25 is not.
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
        // The event is copied, since the record is lent just for the call. The answer in handled
        // is nonzero only if the draw context came with its word set to 1, so a test that gets a 1
        // back also knows that the context was filled in.
        A(self)->events.push_back(e->code);
        A(self)->data.push_back(e->data);
        A(self)->last = *e;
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
        {-3, 0, true, true},       {9, 0, true, true},     {14, 0, true, true},      {21, 0, true, true},
        {40, 0, true, true},       {0, 0, false, true},    {0, 1, true, true},       {5, 2, true, true},
        {5, 1, false, true},       {13, 0x80, true, true}, {16, 0x20, true, true},   {18, 0x10, true, false},
        {19, 0, false, false},     {24, 0x8, true, true},  {30, 0x100, true, false}, {33, 0x200, true, false},
        {33, 0x100, false, false},
    };
    for (const Row &r : rows) {
        SpriteChannel c{};
        // The third word of the kind area holds the actor's interest flags. The first rows pass
        // with no flags at all, while event 33 passes with 0x200 and is stopped with 0x100.
        // Whether the mouse goes along depends on the code and not on whether the event passes:
        // event 0 has it even when it is stopped.
        c.kindArea[2] = r.interest;
        const AnnexEventRoute route = AnnexEventRouteOf(&c, r.code);
        EXPECT_EQ(route.passes, r.passes) << r.code;
        EXPECT_EQ(route.withMouse, r.withMouse) << r.code;
    }
    // Enter and leave follow the mouse: twice in passes once.
    SpriteChannel c{};
    // The channel is kept across these four calls on purpose, because the route remembers whether
    // the mouse is inside. A second enter (11) or a second leave (12) in a row is dropped, so
    // asking for a route is not free of effects.
    c.kindArea[2] = 0x4;
    EXPECT_TRUE(AnnexEventRouteOf(&c, 11).passes);
    EXPECT_FALSE(AnnexEventRouteOf(&c, 11).passes);
    EXPECT_TRUE(AnnexEventRouteOf(&c, 12).passes);
    EXPECT_FALSE(AnnexEventRouteOf(&c, 12).passes);
}

// A message the player routes to an Annex sprite with its host event: the
// record carries the event's time and its modifiers in the kit's order
// (shift 1, command 2, option 4, secondary button 8), and a key's
// character and key code bytes; a message without the mouse carries none
// of them, and without a host event the words stay 0. The interest flags
// still decide.
TEST_F(AnnexObjects, AHostEventFillsTheSpriteEventRecord) {
    struct Row {
        const char *name;
        int32_t code;
        uint32_t interest, modifiers;
        bool withHost;
        // expected
        bool delivered;
        int32_t time, kitModifiers, data, keyCode;
    };
    constexpr int32_t kTime = 123456, kKey = 36, kChar = 'a';
    // The host's modifier bits are not in the kit's order: 0x01 becomes 1, 0x10 becomes 2, 0x08
    // becomes 4 and 0x04 becomes 8. The single rows pin down each pair, as the first row, where
    // all four add up to 15, would not notice two of them swapped.
    const Row rows[] = {
        {"key down, every modifier", 9, 0, 0x01 | 0x04 | 0x08 | 0x10, true, true, kTime, 1 | 2 | 4 | 8, kChar, kKey},
        {"key up, shift", 10, 0, 0x01, true, true, kTime, 1, kChar, kKey},
        {"key down, command", 9, 0, 0x10, true, true, kTime, 2, kChar, kKey},
        {"key down, option", 9, 0, 0x08, true, true, kTime, 4, kChar, kKey},
        {"key down, secondary button", 9, 0, 0x04, true, true, kTime, 8, kChar, kKey},
        {"mouse down: no key fields", 1, 0x2, 0x01, true, true, kTime, 1, 0, 0},
        {"mouse down, not of interest", 1, 0, 0x01, true, false, 0, 0, 0, 0},
        {"text input: no mouse, no host fields", 33, 0x200, 0x01, true, true, 0, 0, 0, 0},
        {"key down without a host event", 9, 0, 0, false, true, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        StageWithSprites s;
        FakeActor actor{&kFakeActor};
        s.channels[0].kindArea[0] = reinterpret_cast<SnvWord>(&actor);
        s.channels[0].kindArea[2] = r.interest;
        HostEvent host{};
        host.word[HE_TIME] = kTime;
        host.word[HE_MODIFIERS] = r.modifiers;
        // The extra high bits here and in the character word must not reach the actor: 0x100 | 36
        // has to arrive as 36, and 0x200 | 'a' as 'a'.
        host.word[HE_KEY_CODE] = 0x100 | kKey; // only the byte counts
        host.word[HE_CHARACTER] = 0x200 | kChar;
        EXPECT_EQ(AnnexSpriteHostEvent(&s.player, 1, r.code, r.withHost ? &host : nullptr), r.delivered ? 1 : 0);
        ASSERT_EQ(actor.events.size(), r.delivered ? 1u : 0u);
        // An event that was stopped leaves the actor's copy empty, so there is nothing more to
        // compare in that row.
        if (!r.delivered) continue;
        EXPECT_EQ(actor.last.code, r.code);
        EXPECT_EQ(actor.last.zero, 0);
        EXPECT_EQ(actor.last.hostWord, r.time);
        EXPECT_EQ(actor.last.modifiers, r.kitModifiers);
        EXPECT_EQ(actor.last.data, r.data);
        EXPECT_EQ(actor.last.keyCode, r.keyCode);
        EXPECT_EQ(actor.last.reserved, 0);
    }
    // Capability bit 0x200: the actor takes the player's messages after the scripts.
    StageWithSprites s;
    FakeActor actor{&kFakeActor};
    s.channels[0].kindArea[0] = reinterpret_cast<SnvWord>(&actor);
    EXPECT_FALSE(AnnexSpriteTakesMessagesLast(&s.player, 1));
    s.channels[0].kindArea[1] = 0x200;
    EXPECT_TRUE(AnnexSpriteTakesMessagesLast(&s.player, 1));
    // The capability bits are still set here, so the answer depends on the actor being there and
    // not on the bits alone.
    s.channels[0].kindArea[0] = 0;
    EXPECT_FALSE(AnnexSpriteTakesMessagesLast(&s.player, 1)) << "no actor";
}

// An Annex sprite takes the keyboard focus when its actor is interested in
// the focus events (interest bit 2); the focus bit tells whether it takes
// the keyboard (capability bit 1). The player's keyboard test names such a
// sprite an Annex focus.
TEST_F(AnnexObjects, AnAnnexSpriteTakesTheFocusByItsInterest) {
    // Taking the focus and the focus bit are separate answers. The first row refuses the focus but
    // still reports the bit, and the second takes the focus with the bit at 0. Without an actor
    // both are 0, whatever the flags say.
    struct Row {
        const char *name;
        bool actor;
        uint32_t interest, state;
        int32_t takes, focusBit;
    } rows[] = {
        {"no interest", true, 0, 0x2, 0, 1},
        {"focus events", true, 0x4, 0, 1, 0},
        {"focus events and the keyboard", true, 0x4, 0x2, 1, 1},
        {"no actor", false, 0x4, 0x2, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        StageWithSprites s;
        FakeActor actor{&kFakeActor};
        s.channels[0].kindArea[0] = r.actor ? reinterpret_cast<SnvWord>(&actor) : 0;
        s.channels[0].kindArea[1] = r.state;
        s.channels[0].kindArea[2] = r.interest;
        int32_t bit = -1;
        EXPECT_EQ(AnnexSpriteTakesFocus(&s.channels[0], &bit), r.takes);
        EXPECT_EQ(bit, r.focusBit);
        // The player's own keyboard test must agree with the sprite's answer, including the row
        // that takes the focus without the keyboard bit.
        EXPECT_EQ(SpriteTakesKeyboard(nullptr, &s.player, 1, nullptr), r.takes ? kFieldFocusAnnex : 0);
    }
    StageWithSprites s;
    FakeActor actor{&kFakeActor};
    s.channels[0].kindArea[0] = reinterpret_cast<SnvWord>(&actor);
    s.channels[0].kindArea[2] = 0x4;
    s.channels[0].drawKind = kDrawKindShape;
    // The pointer for the focus bit may be null. The actor and the interest are still set, so the
    // draw kind alone makes the answer 0.
    EXPECT_EQ(AnnexSpriteTakesFocus(&s.channels[0], nullptr), 0) << "not an Annex sprite";
}

// Engine-sent events with data: the sound state (21: 1 on, 0 off) and a
// member's redraw (22: 1 the media changed, plus 2 the attributes) reach
// only a shown sprite whose actor is interested in them (interest bit 4),
// with their data and without the mouse.
TEST_F(AnnexObjects, SoundStateAndRedrawEventsCarryTheirData) {
    // The hooks are shared by all tests of the program. Their state is noted here and put back at
    // the end, so tests that run later find what they expect.
    const bool hooked = GetAnnexSpriteHooks() != nullptr; // as the test found them, after
    InstallAnnexSpriteHooks(true);
    struct Row {
        const char *name;
        uint32_t interest;
        bool hidden;
        int which; // 0 sound off, 1 sound on, 2 a redraw
        uint32_t redrawFlags;
        // expected: the event code, or 0 for none, and its data
        int32_t code, data;
    } rows[] = {
        {"sound on", 0x10, false, 1, 0, 21, 1},
        {"sound off", 0x10, false, 0, 0, 21, 0},
        {"sound, not of interest", 0x2, false, 1, 0, 0, 0},
        {"sound, hidden", 0x10, true, 1, 0, 0, 0},
        {"media redrawn", 0x10, false, 2, kRedrawMediaChanged, 22, 1},
        {"attributes redrawn", 0x10, false, 2, kRedrawAttributesChanged, 22, 2},
        {"both redrawn", 0x10, false, 2, kRedrawMediaChanged | kRedrawAttributesChanged, 22, 3},
        {"a redraw of neither", 0x10, false, 2, 0, 0, 0},
        {"a redraw, not of interest", 0x2, false, 2, kRedrawMediaChanged, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        StageWithSprites s;
        FakeActor actor{&kFakeActor};
        SpriteChannel &c = s.channels[0];
        c.kindArea[0] = reinterpret_cast<SnvWord>(&actor);
        c.kindArea[2] = r.interest;
        if (r.hidden) c.displayFlags |= kSpriteHidden;
        // The sound state as the sprite layer sends it to an Annex sprite
        // (past the check that the player is ready, which this one is not).
        if (r.which == 2) RedrawSpriteByFlags(&s.player, &c, kRedrawNoSetup | r.redrawFlags);
        else GetAnnexSpriteHooks()->message(&s.player, 1, 21, r.which);
        // A code of 0 marks a row in which nothing may arrive. The actor's last event is then
        // empty, so the checks after this are skipped.
        if (r.code == 0) {
            EXPECT_TRUE(actor.events.empty());
            continue;
        }
        ASSERT_EQ(actor.events, (std::vector<int32_t>{r.code}));
        EXPECT_EQ(actor.last.data, r.data);
        // The modifiers and both mouse words must stay 0, since these events carry their data in
        // place of the mouse.
        EXPECT_EQ(actor.last.mouseV, 0);
        EXPECT_EQ(actor.last.mouseH, 0);
        EXPECT_EQ(actor.last.modifiers, 0);
    }
    InstallAnnexSpriteHooks(hooked);
}

// An Annex sprite's interface by its id is its actor's answer for it, with
// a reference the caller lets go; no actor, or one without the interface,
// gives none.
TEST_F(AnnexObjects, ASpritesInterfaceIsItsActors) {
    static const SnvGuid kAsked = GuidFromText("{52514F40-1755-11D2-912B-00A0C90587DB}");
    static int32_t refs = 0;
    // Works on a copy of the table, so replacing the query leaves the shared one as it is. The
    // function put in has no captures, which is why the id and the reference count it uses are
    // static.
    SnvSpriteActorMethods table = kFakeActor;
    table.queryInterface = [](void *self, const SnvGuid *iid, void **out) -> SnvResult {
        *out = std::memcmp(iid, &kAsked, sizeof kAsked) == 0 ? self : nullptr;
        if (*out != nullptr) ++refs;
        return *out != nullptr ? SNV_OK : SNV_E_NO_INTERFACE;
    };
    const bool hooked = GetAnnexSpriteHooks() != nullptr; // as the test found them, after
    InstallAnnexSpriteHooks(true);
    StageWithSprites s;
    FakeActor actor{&table};
    s.channels[0].kindArea[0] = reinterpret_cast<SnvWord>(&actor);
    const AnnexSpriteHooks *hooks = GetAnnexSpriteHooks();
    ASSERT_NE(hooks->queryInterface, nullptr);
    EXPECT_EQ(hooks->queryInterface(&s.player, 1, &kAsked), &actor);
    EXPECT_EQ(refs, 1) << "the answer holds a reference";
    const SnvGuid other = GuidFromText("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(hooks->queryInterface(&s.player, 1, &other), nullptr);
    EXPECT_EQ(hooks->queryInterface(&s.player, 1, nullptr), nullptr);
    EXPECT_EQ(hooks->queryInterface(&s.player, 2, &kAsked), nullptr) << "no actor";
    // The count is still 1 after the unknown id, the null id and the channel without an actor, so
    // none of the answers without an interface took a reference.
    EXPECT_EQ(refs, 1);
    InstallAnnexSpriteHooks(hooked);
}

// An event with the mouse gives the mouse in the stage window's
// coordinates: a position the host gave in another window is moved through
// the screen. A movie without a window gives the position as it is.
TEST_F(AnnexObjects, TheMouseIsGivenInTheStageWindowsCoordinates) {
    KvlWindow *stageWindow = KvlWindowNew(100, 50, 64, 48), *other = KvlWindowNew(10, 20, 64, 48);
    ASSERT_NE(stageWindow, nullptr);
    ASSERT_NE(other, nullptr);
    StageWithSprites s;
    MovieRecord record{};
    EngineMovie movie{};
    record.movie = &movie;
    s.player.record = &record;
    FakeActor actor{&kFakeActor};
    s.channels[0].kindArea[0] = reinterpret_cast<SnvWord>(&actor);
    s.channels[0].kindArea[2] = 0x2; // the mouse events
    KvlSetMouseWindow(reinterpret_cast<intptr_t>(other));
    KvlSetMousePosition(30, 40);
    movie.stage.window = reinterpret_cast<SnvWord>(stageWindow);
    ASSERT_EQ(AnnexSpriteWantsEvent(&s.player, 1, 1, 0), 1);
    // The point goes from the other window to the screen by adding that window's origin, and then
    // into the stage window by subtracting the stage's. With origins 10, 20 and 100, 50 the
    // position 30, 40 becomes -60, 10, so a mouse outside the stage window can give negative
    // values.
    EXPECT_EQ(actor.last.mouseH, 30 + other->left - stageWindow->left);
    EXPECT_EQ(actor.last.mouseV, 40 + other->top - stageWindow->top);
    movie.stage.window = 0;
    ASSERT_EQ(AnnexSpriteWantsEvent(&s.player, 1, 1, 0), 1);
    EXPECT_EQ(actor.last.mouseH, 30);
    EXPECT_EQ(actor.last.mouseV, 40);
    // The record is declared after the stage struct and so is destroyed before it. The player must
    // not point to it any longer when the struct's destructor hands the player to
    // ReleaseKeptMovieObject.
    s.player.record = nullptr;
    // The mouse window and position are global. They are reset before the windows go, so that the
    // pointer state does not name a window that has been disposed of.
    KvlPointerReset();
    KvlWindowDispose(other);
    KvlWindowDispose(stageWindow);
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
    // From here on the mouse event that passed before is refused, though the interest flags are
    // unchanged. Event 15 still goes through, since it is the one that tells the actor of the
    // hiding, and it follows the shown event 14 sent above.
    s.channels[0].displayFlags |= kSpriteHidden;
    EXPECT_EQ(AnnexSpriteWantsEvent(&s.player, 1, 1, 0), 0);
    EXPECT_EQ(AnnexSpriteWantsEvent(&s.player, 1, 15, 0), 1); // hidden, after shown
    EXPECT_EQ(AnnexSpriteWantsEvent(&s.player, 1, 15, 0), 0) << "the hidden event goes once";
    // The list holds just the events that were answered with 1, in the order they were sent. The
    // refused ones were stopped before the actor and were not merely left unhandled by it.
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
        // Both events are sent while the actor is still in the channel, the mouse leaving first
        // and the hiding second. Each needs its own interest bit, 0x4 and 0x40, and also the state
        // from an earlier enter and show, so the row with both bits and no state hears nothing.
        ReleaseAnnexSpriteInstance(&s.player, &c);
        EXPECT_EQ(actor.events, r.events) << std::hex << r.interest << " " << r.state;
        if (!r.events.empty() && r.events[0] == 12) {
            EXPECT_EQ(actor.data[0], 57005);
        }
        // After the release the actor, the state and the interest flags are all cleared, so a new
        // actor in this channel would not inherit the old one's flags. The fake can still be
        // examined because it lives on the test's stack.
        EXPECT_EQ(AnnexSpriteActor(&c), nullptr);
        EXPECT_EQ(c.kindArea[1], 0u);
        EXPECT_EQ(c.kindArea[2], 0u);
    }
}

// A native control of the stage belongs to the Annex sprite whose actor
// names it in its kvlScrollBar property; the control's parts become the
// Annex events 26 to 32.
uintptr_t gOwnedControl = 0;
// An actor that answers just the question for a property; the slots that these tests do not reach
// are null.
const SnvSpriteActorMethods kControlActor = {
    kFakeAsset.queryInterface,
    kFakeAsset.addRef,
    kFakeAsset.release,
    [](void *, SnvSymbol p, SnvValue *v) -> SnvResult {
        // A property other than the scroll bar one is answered as not here, as an actor without it
        // would do. For the right name the value is an integer with the low 32 bits of the
        // control's address.
        if (p != InternCName("kvlScrollBar")) return SNV_E_PROPERTY_NOT_HERE;
        *v = SnvValue{static_cast<uint32_t>(kValueInteger),
                      static_cast<uintptr_t>(static_cast<uint32_t>(gOwnedControl))};
        return SNV_OK;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

TEST_F(AnnexObjects, ANativeControlBelongsToTheAnnexSpriteThatNamesIt) {
    StageWithSprites s;
    FakeActor actor{&kControlActor};
    s.channels[1].kindArea[0] = reinterpret_cast<SnvWord>(&actor);
    int control = 0, other = 0;
    // The addresses of two local integers stand for controls. They are compared but not used as
    // controls, so distinct addresses are all that is needed.
    gOwnedControl = reinterpret_cast<uintptr_t>(&control);
    EXPECT_EQ(AnnexSpriteOwnsControl(&s.player, &s.channels[1], &control), 1);
    EXPECT_EQ(AnnexSpriteOwnsControl(&s.player, &s.channels[1], &other), 0);
    EXPECT_EQ(AnnexSpriteOwnsControl(&s.player, &s.channels[0], &control), 0) << "no actor";
    EXPECT_EQ(AnnexSpriteOwnsControl(&s.player, &s.channels[1], nullptr), 0);
    ScorePlayer *owner = nullptr;
    EXPECT_EQ(FindControlSprite(&s.player, reinterpret_cast<const SpriteScrollbar *>(&control), &owner), 1);
    EXPECT_EQ(owner, &s.player);
    // The second control is named by no sprite, and the search answers -1. The channels without an
    // actor are passed over in both searches.
    EXPECT_EQ(FindControlSprite(&s.player, reinterpret_cast<const SpriteScrollbar *>(&other), &owner), -1);
    s.channels[1].drawKind = kDrawKindText;
    EXPECT_EQ(AnnexSpriteOwnsControl(&s.player, &s.channels[1], &control), 0) << "not an Annex sprite";
    s.channels[1].kindArea[0] = 0;
    struct Row {
        int32_t part, event;
    } rows[] = {{1, 26}, {2, 27}, {3, 29}, {4, 30}, {5, 31}, {6, 32}, {7, 28}, {0, 0}, {8, 0}, {-1, 0}};
    // The parts do not map in plain order: 3 to 6 give 29 to 32, while 7 gives 28, so the event
    // cannot be worked out by adding a constant. Parts outside 1 to 7 give 0, which stands for no
    // event.
    for (const Row &r : rows) EXPECT_EQ(AnnexControlEvent(r.part), r.event) << r.part;
}

// A hit needs the sprite's member at hand (a loaded one here).
TEST_F(AnnexObjects, TheActorDecidesHitsInsideTheSpriteRect) {
    StageWithSprites s;
    CastMember member{};
    member.type = kMemberTypeAnnex;
    member.flags = kMemberLoaded;
    member.ref = 5u << 16;
    s.channels[2].memberRef = member.ref;
    s.channels[2].boundingRect = {10, 10, 30, 20};
    // The rectangle runs from 10 to 30 across and from 10 to 20 down, with the right and bottom
    // edges outside. Without an actor a point inside it is a hit. With one the left half remains,
    // so x 25 is refused and x 12 accepted. Points outside the rectangle miss in both cases.
    struct Row {
        int32_t x, y;
        int32_t withActor, without;
    } rows[] = {{12, 15, 1, 1}, {25, 15, 0, 1}, {9, 15, 0, 0}, {30, 15, 0, 0}, {12, 20, 0, 0}, {12, 10, 1, 1}};
    FakeActor actor{&kFakeActor};
    for (const Row &r : rows) {
        s.channels[2].member = &member;
        s.channels[2].kindArea[0] = 0;
        EXPECT_EQ(HitTestAnnexSprite(&s.player, &s.channels[2], r.x, r.y), r.without) << r.x << "," << r.y;
        s.channels[2].kindArea[0] = reinterpret_cast<SnvWord>(&actor);
        EXPECT_EQ(HitTestAnnexSprite(&s.player, &s.channels[2], r.x, r.y), r.withActor) << r.x << "," << r.y;
    }
    // A hit test takes hold of the member for its duration. The count must be back at 0 for hits
    // and misses alike, or the member would stay in use after the test.
    EXPECT_EQ(member.useCount, 0u) << "the member is let go after every test";
    s.channels[2].member = nullptr;
    s.channels[2].memberRef = 0;
    EXPECT_EQ(HitTestAnnexSprite(&s.player, &s.channels[2], 12, 15), 0) << "no member";
    s.channels[2].drawKind = kDrawKindBitmap;
    EXPECT_EQ(HitTestAnnexSprite(&s.player, &s.channels[2], 12, 15), 0);
}

// A sprite whose member is not loaded is not hit, and the hit test does
// not load it.
TEST_F(AnnexObjects, AnAnnexSpriteWhoseMemberIsNotLoadedIsNotHit) {
    StageWithSprites s;
    EngineSession session{};
    CastMember member{};
    member.type = kMemberTypeAnnex;
    member.session = &session;
    member.ref = 5u << 16;
    s.channels[2].memberRef = member.ref;
    s.channels[2].member = &member;
    s.channels[2].boundingRect = {10, 10, 30, 20};
    // The point lies inside the rectangle and the sprite has no actor, which is a hit when the
    // member is loaded. The missing flag is therefore the reason for the 0, and the checks below
    // show that no load was tried and no error was left in the session.
    EXPECT_EQ(HitTestAnnexSprite(&s.player, &s.channels[2], 12, 15), 0);
    EXPECT_EQ(member.flags & kMemberLoaded, 0u);
    EXPECT_EQ(member.useCount, 0u);
    EXPECT_EQ(GetSessionError(&session), 0);
}

TEST(AnnexTempoScale, FactorIsTheInverseOfTheScale) {
    struct Row {
        uint16_t scale;
        double factor;
    } rows[] = {{512, 0.5}, {256, 1.0}, {0, 0.0}, {128, 2.0}, {1024, 0.25}, {384, 1.0 / 1.5}};
    // The factor is 256 divided by the scale: 512 gives 0.5 and 384 gives two thirds. A scale of 0
    // gives 0 and not a division by zero.
    for (const Row &r : rows) EXPECT_DOUBLE_EQ(AnnexTempoScaleFactor(r.scale), r.factor) << r.scale;
}

TEST_F(AnnexObjects, TempoScaleReachesEveryAnnexSpriteWithAnActor) {
    StageWithSprites s;
    Fake first{&kFakeAsset}, third{&kFakeAsset};
    s.channels[0].kindArea[0] = reinterpret_cast<SnvWord>(&first);
    s.channels[2].kindArea[0] = reinterpret_cast<SnvWord>(&third);
    s.channels[1].drawKind = kDrawKindBitmap;
    s.channels[1].kindArea[0] = reinterpret_cast<SnvWord>(&first); // not an Annex sprite: not told
    // One call walks the channels and sets a property on each actor found, which the fakes note as
    // slot 4. The first fake also sits in the bitmap channel, so being told twice would show as a
    // second 4 in its list.
    SetAnnexSpritesTempoScale(&s.player, 512);
    ASSERT_EQ(first.calls, (std::vector<int>{4}));
    ASSERT_EQ(third.calls, (std::vector<int>{4}));
    float got;
    // The float travels as its bits in the low 32 bits of the value's data word. They are narrowed
    // first and then copied, because a plain conversion would treat the bits as a whole number.
    const uint32_t bits = static_cast<uint32_t>(first.lastValue.data);
    std::memcpy(&got, &bits, sizeof got);
    EXPECT_EQ(got, 0.5f);
    EXPECT_EQ(first.lastValue.type, uint32_t{kValueFloat});
}

TEST_F(AnnexObjects, ClassesAreFoundByIdentifier) {
    // The image access class stands for the classes registered by the fixture. An id that nobody
    // registered and a null id both answer 0, so a caller may ask without checking the pointer
    // first.
    EXPECT_EQ(IsAnnexClassRegistered(&kImageAccessObjectClass), 1);
    const SnvGuid unknown = GuidFromText("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(IsAnnexClassRegistered(&unknown), 0);
    EXPECT_EQ(IsAnnexClassRegistered(nullptr), 0);
}

} // namespace
