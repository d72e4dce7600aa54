// Editing handles over a player's score (through the ordinals, with a test
// player and the player lookup), span behaviours with default parameters,
// the member map on span behaviours, and cast links of span behaviours.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/base/record_list.h"
#include "core/movie.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/score_recording.h"
#include "score/sprite_spans.h"

#include "snvapi.h"

namespace {

template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

// A player playing a score: the edits reach its frame buffer.
struct TestPlayer {
    MovieRecord record{};
    ScorePlayer player{};
    ScoreFrameBuffer *fb = nullptr;
    TestPlayer() {
        player.record = &record;
        record.player = &player;
        fb = CreateScoreFrameBuffer(nullptr, 0, &player);
        AttachScoreData(fb, NewScore(), 0, false);
        player.frames = fb;
        player.flags |= kPlayerHasScore;
    }
    ~TestPlayer() { ReleaseScoreFrameBuffer(fb); }
};

uint8_t *SpriteRecordFor(uint16_t member) {
    static uint8_t rec[104];
    std::memset(rec, 0, sizeof rec);
    rec[0] = 1;
    uint16_t cast = 1;
    std::memcpy(rec + 4, &cast, 2);
    std::memcpy(rec + 6, &member, 2);
    return rec;
}

uint16_t MemberAt(ScoreFrameBuffer *fb, int32_t frame) {
    uint8_t out[104];
    if (!Export<decltype(&ScoreGetSpriteChannel)>(404)(fb, frame, 1, out)) return 0xFFFF;
    uint16_t member;
    std::memcpy(&member, out + 6, 2);
    return member;
}

TEST(ScoreEditing, HandlesOverAPlayersScore) {
    TestPlayer t;
    EXPECT_EQ(Export<decltype(&GetMovieScoreBuffer)>(482)(nullptr, &t.player), t.fb);
    EXPECT_EQ(Export<decltype(&GetMovieScoreBuffer)>(482)(nullptr, nullptr), nullptr);

    // The player's own buffer: a reference taken, given back at the end.
    ScoreFrameBuffer *own = Export<decltype(&ScoreOpenEditing)>(410)(nullptr, &t.player);
    ASSERT_EQ(own, t.fb);
    EXPECT_EQ(t.fb->refCount, 2);
    ASSERT_EQ(Export<decltype(&ScoreSetSpriteChannel)>(405)(own, 1, 1, SpriteRecordFor(4), 1), 1);
    Export<decltype(&ScoreEndEditing)>(409)(&own);
    EXPECT_EQ(own, nullptr);
    EXPECT_EQ(t.fb->refCount, 1);
    EXPECT_EQ(GetScoreFrameCount(t.fb), 1) << "edits went straight into the playing score";
    EXPECT_EQ(MemberAt(t.fb, 1), 4);

    // A copy: edits reach the player only on commit.
    ScoreFrameBuffer *copy = Export<decltype(&OpenScoreEditingCopy)>(400)(nullptr, &t.player);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, t.fb);
    EXPECT_NE(GetScoreDataList(copy), GetScoreDataList(t.fb));
    ASSERT_EQ(Export<decltype(&ScoreSetSpriteChannel)>(405)(copy, 2, 1, SpriteRecordFor(9), 1), 1);
    EXPECT_EQ(GetScoreFrameCount(t.fb), 1);
    t.record.modified = 0;
    ASSERT_EQ(Export<decltype(&CommitScoreEditing)>(408)(copy, 0), 1);
    EXPECT_EQ(GetScoreFrameCount(t.fb), 2);
    EXPECT_EQ(MemberAt(t.fb, 2), 9);
    EXPECT_EQ(t.record.modified, 1);
    EXPECT_NE(GetScoreDataList(copy), GetScoreDataList(t.fb)) << "the player got a copy";

    // Reload is refused while recording, and takes the player's score back otherwise.
    ASSERT_EQ(Export<decltype(&ScoreGoToFrame)>(425)(copy, 1, 1), 1);
    ASSERT_EQ(Export<decltype(&ScoreClearFrame)>(413)(copy), 1);
    EXPECT_EQ(Export<decltype(&ReloadEditingScore)>(424)(copy), 0);
    EXPECT_EQ(Export<decltype(&ReplaceEditingScore)>(423)(copy, nullptr), 0);
    Export<decltype(&ScoreCancelRecording)>(414)(copy);
    EXPECT_EQ(Export<decltype(&ReloadEditingScore)>(424)(copy), 1);
    EXPECT_EQ(MemberAt(copy, 1), 4);

    // Replacing the score replaces the player's too.
    SnvHandle empty = Export<decltype(&ApiNewScore)>(419)();
    t.record.modified = 0;
    EXPECT_EQ(Export<decltype(&ReplaceEditingScore)>(423)(copy, empty), 1);
    EXPECT_EQ(GetScoreFrameCount(copy), 0);
    EXPECT_EQ(GetScoreFrameCount(t.fb), 0);
    EXPECT_EQ(t.record.modified, 1);
    Export<decltype(&FreeScore)>(421)(&empty);

    // A handle that is no copy has nothing to reload from.
    ScoreFrameBuffer *plain = Export<decltype(&NewScoreEditing)>(418)(nullptr);
    EXPECT_EQ(Export<decltype(&ReloadEditingScore)>(424)(plain), 0);
    Export<decltype(&ScoreEndEditing)>(409)(&plain);
    Export<decltype(&ScoreEndEditing)>(409)(&copy);
    EXPECT_EQ(copy, nullptr);
}

TEST(ScoreEditing, SpanEditsMarkTheSourceMovie) {
    TestPlayer t;
    ScoreFrameBuffer *copy = Export<decltype(&OpenScoreEditingCopy)>(400)(nullptr, &t.player);
    ASSERT_NE(copy, nullptr);
    t.record.modified = 0;
    EXPECT_EQ(Export<decltype(&ScoreSpanCount)>(435)(copy), 0);
    EXPECT_EQ(t.record.modified, 0) << "a read changes nothing";
    int32_t span = Export<decltype(&ScoreSpanNew)>(416)(copy, 1, 1);
    ASSERT_GE(span, 3);
    EXPECT_EQ(t.record.modified, 1);
    Export<decltype(&ScoreEndEditing)>(409)(&copy);
}

// The behaviour unit's default parameters, as a test stand-in: the text
// names the member and the channel.
KvlHandle TestDefaults(EngineMovie *, ScorePlayer *, uint32_t ref, int32_t channel) {
    if ((ref >> 16) == 99) return nullptr; // a script that builds no list
    char text[32];
    int n = std::snprintf(text, sizeof text, "m%u c%d", ref >> 16, channel);
    KvlHandle h = KvlNewHandle(static_cast<size_t>(n));
    std::memcpy(KvlHandleData(h), text, static_cast<size_t>(n));
    return h;
}

std::string DataText(ScoreFrameBuffer *fb, int32_t span, int32_t n) {
    SnvHandle h = Export<decltype(&ScoreSpanBehaviourData)>(432)(fb, span, n);
    std::string s = h != nullptr ? std::string(static_cast<char *>(KvlHandleData(h)), KvlGetHandleSize(h)) : "";
    KvlDisposeHandle(h);
    // Items are kept padded to 4 bytes: the text ends at its first NUL.
    return s.substr(0, s.find('\0'));
}

TEST(ScoreEditing, BehavioursWithDefaultParameters) {
    ScoreFrameBuffer *fb = Export<decltype(&NewScoreEditing)>(418)(nullptr);
    const int32_t span = Export<decltype(&ScoreSpanNew)>(416)(fb, 7, 1);
    ASSERT_GE(span, 3);
    // Without a maker the behaviour comes with no parameters.
    ASSERT_EQ(Export<decltype(&ScoreAddSpanBehaviourDefault)>(448)(fb, span, nullptr, 0x00050001u), 1);
    EXPECT_EQ(DataText(fb, span, 0), "");
    SetSpanBehaviourDefaults(TestDefaults);
    ASSERT_EQ(Export<decltype(&ScoreAddSpanBehaviourDefault)>(448)(fb, span, nullptr, 0x00060001u), 1);
    EXPECT_EQ(DataText(fb, span, 1), "m6 c7") << "built for the span's channel";
    struct {
        int32_t position;
        uint32_t ref;
        int32_t answer;
    } inserts[] = {
        {0, 0x00070001u, 1}, {3, 0x00080001u, 1}, {5, 0x00090001u, 0}, {-1, 0x00090001u, 0}, {0, 0x00000001u, 0}};
    for (auto r : inserts)
        EXPECT_EQ(Export<decltype(&ScoreInsertSpanBehaviour)>(459)(fb, span, r.position, nullptr, r.ref), r.answer)
            << r.position;
    EXPECT_EQ(Export<decltype(&ScoreSpanBehaviourCount)>(430)(fb, span), 4);
    const uint32_t order[] = {0x00070001u, 0x00050001u, 0x00060001u, 0x00080001u};
    for (int32_t n = 0; n < 4; ++n) EXPECT_EQ(Export<decltype(&ScoreSpanBehaviourRef)>(446)(fb, span, n), order[n]);
    // A new member rebuilds the parameters; one without a list empties them; the same one changes nothing.
    ASSERT_EQ(Export<decltype(&ScoreSpanSetMember)>(457)(fb, span, 0, nullptr, nullptr, 0x000A0001u), 1);
    EXPECT_EQ(DataText(fb, span, 0), "m10 c7");
    ASSERT_EQ(Export<decltype(&ScoreSetSpanBehaviourData)>(458)(fb, span, 0, nullptr), 1);
    EXPECT_EQ(DataText(fb, span, 0), "");
    KvlHandle given = KvlNewHandle(3);
    std::memcpy(KvlHandleData(given), "xyz", 3);
    ASSERT_EQ(Export<decltype(&ScoreSetSpanBehaviourData)>(458)(fb, span, 0, given), 1);
    EXPECT_EQ(DataText(fb, span, 0), "xyz");
    EXPECT_EQ(Export<decltype(&ScoreSpanSetMember)>(457)(fb, span, 0, nullptr, nullptr, 0x000A0001u), 1);
    EXPECT_EQ(DataText(fb, span, 0), "xyz");
    ASSERT_EQ(Export<decltype(&ScoreSpanSetMember)>(457)(fb, span, 0, nullptr, nullptr, 0x00630001u), 1);
    EXPECT_EQ(DataText(fb, span, 0), "");
    EXPECT_EQ(Export<decltype(&ScoreSpanSetMember)>(457)(fb, span, 9, nullptr, nullptr, 0x00630001u), 0);
    EXPECT_EQ(Export<decltype(&ScoreSetSpanBehaviourData)>(458)(fb, span, 9, given), 0);
    KvlDisposeHandle(given);
    SetSpanBehaviourDefaults(nullptr);

    // Behaviour n with its reference and parameter item.
    SnvSpanBehaviour b{};
    EXPECT_EQ(Export<decltype(&ScoreSpanBehaviour)>(431)(fb, span, 1, &b), 1);
    EXPECT_EQ(b.ref, 0x00050001u);
    EXPECT_EQ(b.dataItem, 0u);
    EXPECT_EQ(Export<decltype(&ScoreSpanBehaviour)>(431)(fb, span, 4, &b), 0);
    EXPECT_EQ(b.ref, 0u);
    EXPECT_EQ(Export<decltype(&ScoreSpanBehaviour)>(431)(nullptr, span, 0, &b), 0);
    Export<decltype(&ScoreEndEditing)>(409)(&fb);
}

// A remap table that maps cast c to c + 10, with cast 3 mapping to the default.
uint16_t MapCast(void *, uint16_t cast) { return cast == 3 ? 0 : static_cast<uint16_t>(cast + 10); }
std::vector<uint16_t> g_resolved, g_linked;
void Resolve(void *, uint16_t cast) { g_resolved.push_back(cast); }
bool GetTable(EngineSession *, MovieRecord *, int32_t, int32_t, ScoreRemapTable *out) {
    *out = ScoreRemapTable{nullptr, 0, MapCast, Resolve};
    return true;
}
int32_t Link(CastLib *, uint16_t cast) {
    g_linked.push_back(cast);
    return cast != 66;
}

TEST(ScoreEditing, SpanBehaviourReferencesThroughRemapTables) {
    const ScoreRemapProvider provider{GetTable, nullptr, Link};
    const ScoreRemapProvider *installed = GetScoreRemapProvider();
    SetScoreRemapProvider(&provider);
    ScoreFrameBuffer *fb = Export<decltype(&NewScoreEditing)>(418)(nullptr);
    const int32_t span = Export<decltype(&ScoreSpanNew)>(416)(fb, 1, 1);
    ASSERT_EQ(AddSpanBehaviour(fb->score, span, 0x00050002u, nullptr), 1);
    ASSERT_EQ(AddSpanBehaviour(fb->score, span, 0x00060003u, nullptr), 1);

    // Read through the handle's member map.
    SnvSpanBehaviour b{};
    ASSERT_EQ(Export<decltype(&ScoreSpanBehaviour)>(431)(fb, span, 0, &b), 1);
    EXPECT_EQ(b.ref, 0x00050002u) << "no member map: as stored";
    SetScoreMemberMap(fb, 4, 1);
    ASSERT_EQ(Export<decltype(&ScoreSpanBehaviour)>(431)(fb, span, 0, &b), 1);
    EXPECT_EQ(b.ref, 0x0005000Cu);
    ASSERT_EQ(Export<decltype(&ScoreSpanBehaviour)>(431)(fb, span, 1, &b), 1);
    EXPECT_EQ(b.ref, 0u) << "a cast the table cannot express clears the member";
    EXPECT_EQ(Export<decltype(&ScoreSpanBehaviourRef)>(446)(fb, span, 0), 0x00050002u)
        << "the stored entry is untouched";

    // Links: every behaviour's cast is entered; one that cannot be linked fails the whole.
    g_linked.clear();
    EXPECT_EQ(RegisterScoreCastLinks(fb->score, nullptr), 1);
    EXPECT_EQ(g_linked, (std::vector<uint16_t>{2, 3}));
    ASSERT_EQ(AddSpanBehaviour(fb->score, span, 0x00070042u, nullptr), 1);
    EXPECT_EQ(RegisterScoreCastLinks(fb->score, nullptr), 0);

    // After a load the casts are resolved first, then mapped.
    g_resolved.clear();
    EXPECT_EQ(RemapLoadedScore(fb->score, nullptr, nullptr, 1), 1);
    EXPECT_EQ(g_resolved, (std::vector<uint16_t>{2, 3, 0x42}));
    EXPECT_EQ(Export<decltype(&ScoreSpanBehaviourRef)>(446)(fb, span, 0), 0x0005000Cu);
    SetScoreRemapProvider(installed);
    Export<decltype(&ScoreEndEditing)>(409)(&fb);
}

} // namespace
