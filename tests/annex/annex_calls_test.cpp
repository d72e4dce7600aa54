// The engine's calls into Annex objects: the movie guard around each, the
// answers when the object is missing, the default rect of an asset that
// gives none, and the memory streams assets read and write through.
#include <cstring>
#include <gtest/gtest.h>

#include "core/base/context.h"
#include "core/movie.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"

#include "platform/memory.h"
#include "tests/annex/annex_fixture.h"

namespace {

// The registry is open for the body of each test and closed in TearDown, so whatever a test makes
// through the engine has to be released before its body ends.
class AnnexCalls : public ::testing::Test {
protected:
    void SetUp() override { OpenEngineRegistry(); }
    void TearDown() override { ZemClassRegistryClose(); }
};

// The chain from player to record to engine movie is filled in one link at a time, and a frame is
// expected only once the last link is there.
TEST_F(AnnexCalls, GuardPushesAFrameOnlyForAWholeMovie) {
    ContextFrame *top = ContextTop();
    ScorePlayer player{};
    MovieRecord record{};
    {
        // No record: nothing pushed.
        AnnexMovieGuard guard(&player);
        EXPECT_FALSE(guard.pushed);
        EXPECT_EQ(ContextTop(), top);
    }
    player.record = &record;
    {
        // A record without its engine movie: nothing pushed either.
        AnnexMovieGuard guard(&player);
        EXPECT_FALSE(guard.pushed);
        EXPECT_EQ(ContextTop(), top);
    }
    EngineMovie movie{};
    record.movie = &movie;
    {
        // The inner braces end the guard's life, which takes the frame off again; the comparison
        // with `top` therefore has to stand after them.
        AnnexMovieGuard guard(&player);
        EXPECT_TRUE(guard.pushed);
        ASSERT_NE(ContextTop(), top);
        EXPECT_EQ(ContextTop()->kind, kContextMovie);
        // The frame carries the address of the score player, not that of the engine movie.
        EXPECT_EQ(ContextTop()->value, reinterpret_cast<uintptr_t>(&player));
    }
    EXPECT_EQ(ContextTop(), top);
}

TEST_F(AnnexCalls, MissingObjectsAnswerWithoutACall) {
    // The odd starting values show that 0, 0, 32, 32 is written by the call itself, although it
    // answers that the object is missing.
    SnvRect rect{1, 2, 3, 4};
    EXPECT_EQ(AnnexAssetGetDefaultRect(nullptr, nullptr, &rect), kAnnexObjectMissing);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 32);
    EXPECT_EQ(rect.bottom, 32);
    // A non-null pointer that is not followed here: the call has to overwrite it with null.
    void *actor = reinterpret_cast<void *>(1);
    EXPECT_EQ(AnnexAssetNewSpriteActor(nullptr, nullptr, &actor), kAnnexObjectMissing);
    EXPECT_EQ(actor, nullptr);
    EXPECT_EQ(AnnexAssetRelease(nullptr, nullptr), kAnnexObjectMissing);
    EXPECT_EQ(AnnexAssetLoadProps(nullptr, nullptr, nullptr, 0), kAnnexObjectMissing);
    SnvSpriteCaps caps{1, 2, 3, 4};
    EXPECT_EQ(AnnexSpriteGetCaps(nullptr, nullptr, &caps), kAnnexObjectMissing);
    EXPECT_EQ(caps.interest, 0u);
    EXPECT_EQ(caps.modeA, 0u);
    int32_t inside = 5;
    EXPECT_EQ(AnnexSpriteHitTest(nullptr, nullptr, nullptr, nullptr, &inside), kAnnexObjectMissing);
    EXPECT_EQ(inside, 0);
}

// A stream object starts with a pointer to its method table, and each method takes the object
// again as its first argument.
const SnvStreamMethods *S(void *stream) { return *static_cast<const SnvStreamMethods *const *>(stream); }

// The order of the steps matters, as each starts where the last one left the stream: position 0,
// then 2, then 5 at the end, then back to 4 by the seek.
TEST_F(AnnexCalls, ReadStreamEnds) {
    const int32_t live = LiveInterfaceCount();
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    void *s = NewMemoryReadStream(bytes, sizeof bytes);
    ASSERT_NE(s, nullptr);
    uint8_t out[8] = {};
    uint32_t got = 9;
    EXPECT_EQ(S(s)->read(s, out, 2, &got), SNV_E_STREAM_NOT_OPEN);
    ASSERT_EQ(S(s)->open(s, SNV_STREAM_READ, 0), SNV_OK);
    EXPECT_EQ(S(s)->open(s, SNV_STREAM_READ, 0), SNV_E_STREAM_OPEN);
    EXPECT_EQ(S(s)->write(s, out, 1, &got), SNV_E_STREAM_MODE);
    ASSERT_EQ(S(s)->read(s, out, 2, &got), SNV_OK);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(out[1], 2);
    // Past the end without a count pointer: nothing read.
    EXPECT_EQ(S(s)->read(s, out, 4, nullptr), SNV_E_STREAM_END);
    // The refused read of 4 bytes, with 3 left, has not moved the position.
    uint32_t at = 0;
    ASSERT_EQ(S(s)->position(s, &at), SNV_OK);
    EXPECT_EQ(at, 2u);
    // With one: the rest.
    ASSERT_EQ(S(s)->peek(s, out, 4, &got), SNV_OK);
    EXPECT_EQ(got, 3u);
    // The peek left the position at 2, so this read gets the same three bytes, 3, 4 and 5.
    ASSERT_EQ(S(s)->read(s, out, 4, &got), SNV_OK);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(S(s)->read(s, out, 1, &got), SNV_E_STREAM_END);
    EXPECT_EQ(S(s)->seek(s, 6), SNV_E_STREAM_FAILED);
    ASSERT_EQ(S(s)->seek(s, 4), SNV_OK);
    ASSERT_EQ(S(s)->read(s, out, 1, &got), SNV_OK);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(S(s)->close(s), SNV_OK);
    EXPECT_EQ(S(s)->close(s), SNV_E_STREAM_NOT_OPEN);
    ReleaseAnnexObject(s);
    EXPECT_EQ(LiveInterfaceCount(), live);
}

TEST_F(AnnexCalls, WriteStreamGrowsItsHandle) {
    KvlHandle into = KvlNewHandle(3);
    ASSERT_NE(into, nullptr);
    void *s = NewMemoryWriteStream(into);
    ASSERT_NE(s, nullptr);
    // Making the stream empties the handle, so its first 3 bytes do not end up in front of the
    // written data.
    EXPECT_EQ(KvlGetHandleSize(into), 0u);
    EXPECT_EQ(S(s)->open(s, 1, 0), SNV_E_STREAM_MODE);
    EXPECT_EQ(S(s)->open(s, SNV_STREAM_READ, 0), SNV_E_STREAM_MODE);
    ASSERT_EQ(S(s)->open(s, SNV_STREAM_WRITE, 77), SNV_OK);
    const uint8_t a[] = {9, 8, 7};
    uint32_t written = 0;
    ASSERT_EQ(S(s)->write(s, a, 3, &written), SNV_OK);
    ASSERT_EQ(S(s)->write(s, a, 2, &written), SNV_OK);
    // The count is that of the last write alone, while the size adds up both: 3 + 2 = 5.
    EXPECT_EQ(written, 2u);
    uint32_t size = 0;
    ASSERT_EQ(S(s)->size(s, &size), SNV_OK);
    EXPECT_EQ(size, 5u);
    int32_t mode = -1;
    intptr_t word = 0;
    ASSERT_EQ(S(s)->mode(s, &mode, &word), SNV_OK);
    EXPECT_EQ(mode, SNV_STREAM_WRITE);
    EXPECT_EQ(word, 77);
    ASSERT_EQ(KvlGetHandleSize(into), 5u);
    const uint8_t want[] = {9, 8, 7, 9, 8};
    EXPECT_EQ(std::memcmp(KvlHandleData(into), want, 5), 0);
    // The handle stays the caller's: releasing the stream leaves it to be disposed here.
    ReleaseAnnexObject(s);
    KvlDisposeHandle(into);
    EXPECT_EQ(NewMemoryWriteStream(nullptr), nullptr);
}

} // namespace
