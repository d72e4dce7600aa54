// Rows of the movie and sprite property tables that need more than a
// stored word: the movie's font map (15, 16), the 3D renderer component
// (36-38, through a stand-in component), the chunk handle of 28, the cast
// contexts of 6, the sound switches, a text sprite's text rect (13), the
// Annex sprite property (27, through stand-in hooks), the member rect (12),
// the recorded change (32), the quad (33) and the score as film-loop data (8).
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "core/renderer3d.h"
#include "score/score_player.h"
#include "score/sprite_api_calls.h"
#include "score/sprite_channels.h"
#include "score/sprite_setup.h"
#include "zem/component/class_registry.h"

#include "api/host_movie.h"
#include "snvapi.h"
#include "support/chunk_stream_counter.h"
#include "support/movie_file_writer.h"
#include "support/testhost.h"

namespace {

template <typename T> T Export(uint32_t ordinal) {
    void *p = SnvProcByOrdinal(ordinal);
    EXPECT_NE(p, nullptr) << "export " << ordinal;
    return reinterpret_cast<T>(p);
}

constexpr uint32_t Tag(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

// The fixture movie (a bitmap, a field "Title" and a palette); channel 2
// shows the field, channel 3 a rectangle at (100, 100), 20 x 30.
struct Rows : ::testing::Test {
    TestHost host;
    HostMovie m;
    std::string path;
    ScorePlayer *player = nullptr;
    void SetUp() override {
        ASSERT_TRUE(m.Open(host.record.word));
        FixtureMovie fixture;
        FixtureSprite field{2, 1, 1 << 30, 1, 2, 60, 10, 20, 80, 0};
        field.type = 16;
        fixture.sprites.push_back(field);
        FixtureSprite shape{3, 1, 1 << 30, 0, 0, 100, 100, 30, 20, 0};
        shape.type = 2;
        shape.ink = 0x80;
        fixture.sprites.push_back(shape);
        path = ::testing::TempDir() + "movie_rows_" + std::to_string(getpid()) + ".dir";
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(fixture)));
        ASSERT_EQ(m.Load(path), "");
        player = GetMovieScorePlayer(m.movie);
        ASSERT_NE(player, nullptr);
    }
    void TearDown() override {
        SetAnnexSpriteHooks(nullptr);
        ZemRegistryRemoveClass(&kRenderer3dClass);
        m.Close();
        unlink(path.c_str());
    }
    int32_t Get(int32_t property, SnvWord *words) {
        return Export<decltype(&GetMovieProp)>(360)(m.movie, nullptr, property, words);
    }
    int32_t Set(int32_t property, SnvWord w0, SnvWord w1 = 0) {
        SnvWord w[2] = {w0, w1};
        return Export<decltype(&SetMovieProp)>(361)(m.movie, nullptr, property, w);
    }
    intptr_t Value(int32_t property, SnvWord w0 = 0) {
        SnvWord w[6] = {w0, 0, 0, 0, 0, 0};
        return Get(property, w) ? static_cast<intptr_t>(w[0]) : -999;
    }
    int32_t Sprite(int32_t channel, int32_t property, void *value) {
        std::memset(value, 0xAB, 64);
        return Export<decltype(&GetSpriteChannelProp)>(374)(m.movie, nullptr, channel, property, value);
    }
};

std::string HandleText(SnvHandle h) {
    return std::string(static_cast<const char *>(SnvHandleLock(h)), SnvHandleSize(h));
}

TEST_F(Rows, FontMapInAndOut) {
    SnvWord w[6] = {};
    ASSERT_EQ(Get(15, w), 1) << "the movie's map as text";
    auto empty = reinterpret_cast<SnvHandle>(w[0]);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SnvHandleSize(empty), 0u) << "the fixture's movie has no map of its own";
    SnvHandleDispose(empty);

    // A map read from a stream (15 and 16 alike) comes back as the same text.
    const std::string text = "Mac:Geneva => Win:Arial\rMac: => Win: 165=>149\r";
    for (int32_t property : {15, 16}) {
        KvlStream *s = KvlStreamOnBuffer(text.data(), text.size());
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(Set(14, 0), 1);
        ASSERT_EQ(Set(property, reinterpret_cast<SnvWord>(s), 0), 1) << property;
        KvlStreamClose(s);
        EXPECT_EQ(Value(14), property == 16 ? 0 : 1) << "16 does not mark the movie changed";
        SnvWord again[6] = {};
        ASSERT_EQ(Get(15, again), 1);
        auto h = reinterpret_cast<SnvHandle>(again[0]);
        EXPECT_EQ(HandleText(h), text) << property;
        SnvHandleUnlock(h);
        SnvHandleDispose(h);
    }
    // A stream shorter than the length asked for leaves the map as it was.
    KvlStream *s = KvlStreamOnBuffer(text.data(), 4);
    EXPECT_EQ(Set(16, reinterpret_cast<SnvWord>(s), 1000), 0);
    KvlStreamClose(s);
    SnvWord kept[6] = {};
    ASSERT_EQ(Get(15, kept), 1);
    auto h = reinterpret_cast<SnvHandle>(kept[0]);
    EXPECT_EQ(HandleText(h), text);
    SnvHandleUnlock(h);
    SnvHandleDispose(h);
    EXPECT_EQ(Set(15, 0), 0) << "no stream";
    SnvWord none[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(Get(16, none), 0) << "16 only sets";
    for (SnvWord word : none) EXPECT_EQ(word, 0u);
}

// Property 8: the score as a film loop's data out, and such data in as the
// score; a set that fails clears the caller's record (the layout and the
// round trip are tested with the film-loop data unit).
TEST_F(Rows, ScoreAsFilmLoopDataOutAndIn) {
    SnvWord w[6] = {};
    ASSERT_EQ(Get(8, w), 1);
    auto h = reinterpret_cast<SnvHandle>(w[0]);
    ASSERT_NE(h, nullptr);
    ASSERT_GT(SnvHandleSize(h), 40u);
    auto *bytes = static_cast<uint8_t *>(SnvHandleLock(h));
    EXPECT_EQ(bytes[31], 2) << "a film loop's data";
    SnvHandleUnlock(h);
    ASSERT_EQ(Set(14, 0), 1);
    EXPECT_EQ(Set(8, reinterpret_cast<SnvWord>(h)), 1);
    EXPECT_EQ(Value(14), 1) << "the movie is changed";
    bytes = static_cast<uint8_t *>(SnvHandleLock(h));
    bytes[31] = 1;
    SnvHandleUnlock(h);
    SnvWord refused[2] = {reinterpret_cast<SnvWord>(h), 7};
    EXPECT_EQ(Export<decltype(&SetMovieProp)>(361)(m.movie, nullptr, 8, refused), 0) << "not a film loop's";
    EXPECT_EQ(refused[0], 0u);
    EXPECT_EQ(refused[1], 0u);
    EXPECT_EQ(Set(8, 0), 0) << "no data";
    SnvHandleDispose(h);
}

// A stand-in renderer component: it reports what it was told and its texts.
struct StandInRenderer {
    static inline uint32_t preferred = 99, active = 2, textError = 0;
    static inline int32_t made = 0, released = 0;
    static inline const char *texts[3] = {"Stand-in renderer", "1.0", "a text longer than the caller's room"};
    static uint32_t Release(Renderer3d *) {
        ++released;
        return 0;
    }
    static uint32_t Ok(Renderer3d *) { return 0; }
    static uint32_t GetActive(Renderer3d *, uint32_t *v) {
        *v = active;
        return 0;
    }
    static uint32_t SetPreferred(Renderer3d *, uint32_t v) {
        preferred = v;
        return 0;
    }
    template <int N> static uint32_t Text(Renderer3d *, const char **text, int32_t *) {
        if (N == 1) {
            std::strcpy(const_cast<char *>(*text), texts[1]); // into the caller's buffer
        } else {
            *text = texts[N];
        }
        return N == 2 ? textError : 0;
    }
    static inline const Renderer3dMethods methods = {nullptr,
                                                     nullptr,
                                                     Release,
                                                     Ok,
                                                     nullptr,
                                                     GetActive,
                                                     SetPreferred,
                                                     nullptr,
                                                     nullptr,
                                                     nullptr,
                                                     nullptr,
                                                     nullptr,
                                                     {Text<0>, Text<1>, Text<2>}};
    static inline Renderer3d instance{&methods};
    static uint32_t Create(const ZemGuid *, void **out) {
        ++made;
        *out = &instance;
        return 0;
    }
};

TEST_F(Rows, RendererComponentSettings) {
    SnvWord w[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(Get(37, w), 0) << "no renderer component";
    for (SnvWord word : w) EXPECT_EQ(word, 0u);
    EXPECT_EQ(Set(36, 1322), 1) << "the choice is stored without a component";
    EXPECT_EQ(Value(36), 1322);

    ZemDictionary *entry = nullptr;
    ASSERT_EQ(ZemRegistryAddEntry(&kRenderer3dClass, &kRenderer3dInterface, StandInRenderer::Create, &entry), 0u);
    struct Active {
        uint32_t stored;
        intptr_t symbol;
    };
    for (const Active &row :
         {Active{1, 1320}, Active{2, 1323}, Active{3, 1322}, Active{4, 1327}, Active{0, 1326}, Active{17, 1326}}) {
        StandInRenderer::active = row.stored;
        EXPECT_EQ(Value(37), row.symbol) << row.stored;
    }
    ASSERT_EQ(Set(36, 1327), 1);
    EXPECT_EQ(StandInRenderer::preferred, 4u) << "the component is told the stored value";

    char name[64], version[64], note[8];
    SnvWord pairs[6] = {reinterpret_cast<SnvWord>(name),    sizeof name,
                        reinterpret_cast<SnvWord>(version), sizeof version,
                        reinterpret_cast<SnvWord>(note),    sizeof note};
    ASSERT_EQ(Get(38, pairs), 1);
    EXPECT_STREQ(name, "Stand-in renderer");
    EXPECT_EQ(pairs[1], std::strlen("Stand-in renderer"));
    EXPECT_STREQ(version, "1.0");
    EXPECT_STREQ(note, "a text ") << "cut to the room with its NUL";
    EXPECT_EQ(pairs[5], 7u);
    SnvWord some[6] = {0, 0, reinterpret_cast<SnvWord>(version), sizeof version, 0, 0};
    ASSERT_EQ(Get(38, some), 1) << "a null buffer is skipped";
    StandInRenderer::textError = 0x80040005u;
    SnvWord failing[6] = {0, 0, 0, 0, reinterpret_cast<SnvWord>(note), sizeof note};
    EXPECT_EQ(Get(38, failing), 0) << "a text slot's error fails the request";
    for (SnvWord word : failing) EXPECT_EQ(word, 0u);
    StandInRenderer::textError = 0;
    EXPECT_EQ(StandInRenderer::made, StandInRenderer::released) << "every instance is released";
}

TEST_F(Rows, MovieRowsBeyondStoredWords) {
    // 28 with any mode but 0 gives the chunk's bytes in a new handle.
    SnvWord size[6] = {Tag('Q', 'V', 'S', 'C'), 0, 0, 0, 0, 0};
    ASSERT_EQ(Get(28, size), 1);
    SnvWord bytes[6] = {Tag('Q', 'V', 'S', 'C'), 0, 1, 0, 0, 0};
    ASSERT_EQ(Get(28, bytes), 1);
    auto h = reinterpret_cast<SnvHandle>(bytes[3]);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(SnvHandleSize(h), size[3]);
    SnvHandleDispose(h);
    SnvWord missing[6] = {Tag('Q', 'V', 'S', 'C'), 7, 1, 0, 0, 0};
    EXPECT_EQ(Get(28, missing), 0) << "no chunk under that id";
    {
        // The bytes come through a stream on the chunk.
        ChunkStreamCounter counter;
        SnvWord again[6] = {Tag('Q', 'V', 'S', 'C'), 0, 1, 0, 0, 0};
        ASSERT_EQ(Get(28, again), 1);
        EXPECT_EQ(ChunkStreamCounter::reads, 1);
        SnvHandleDispose(reinterpret_cast<SnvHandle>(again[3]));
    }

    // 6: the script context of the cast at a movie index.
    EXPECT_EQ(Value(6, 1), Value(5));
    EXPECT_EQ(Value(6, 9), 0) << "no cast at index 9";
    // 20: the second sound channel switched off and on.
    ASSERT_EQ(Set(20, 1), 1);
    EXPECT_EQ(Value(20), 1);
    ASSERT_EQ(Set(20, 0), 1);
    EXPECT_EQ(Value(20), 0);
}

struct AnnexProps {
    static inline SnvWord stored[2] = {0, 0};
    static int32_t Access(ScorePlayer *, int32_t channel, int32_t set, SnvWord value[2]) {
        if (channel != 3) return 0;
        if (set) {
            stored[0] = value[0];
            stored[1] = value[1];
        } else {
            value[0] = stored[0];
            value[1] = stored[1];
        }
        return 1;
    }
};

TEST_F(Rows, SpriteRowsOfTextAnnexAndGeometry) {
    int32_t v[16];
    SpriteChannel *field = PlayerChannel(player, 1);
    ASSERT_EQ(field->drawKind, kDrawKindText);
    ASSERT_EQ(Sprite(2, 13, v), 1) << "a text sprite's text rect";
    EXPECT_LE(v[0], v[2]);
    EXPECT_LE(v[1], v[3]);
    EXPECT_GE(v[0], field->boundingRect.left);
    EXPECT_LE(v[2], field->boundingRect.right);
    EXPECT_EQ(Sprite(3, 13, v), 0) << "a shape shows no text";
    for (int k = 0; k < 16; ++k) ASSERT_EQ(v[k], 0);

    // 12: the member rect; 33: the quad of a plain rectangle is its corners.
    ASSERT_EQ(Sprite(3, 12, v), 1);
    double quad[8];
    ASSERT_EQ(Sprite(3, 33, quad), 1);
    const double corners[8] = {100, 100, 120, 100, 120, 130, 100, 130};
    for (int k = 0; k < 8; ++k) EXPECT_DOUBLE_EQ(quad[k], corners[k]) << k;
    // 32 records the channel's change and cannot be read.
    int32_t one[4] = {1, 0, 0, 0};
    EXPECT_EQ(Export<decltype(&SetSpriteChannelProp)>(373)(m.movie, nullptr, 3, 32, one, 0), 1);
    EXPECT_EQ(Sprite(3, 32, v), 0);

    // 27 reaches the Annex sprite unit only for an Annex sprite.
    SnvWord value[2] = {0x1234, 0x5678};
    auto set = Export<decltype(&SetSpriteChannelProp)>(373);
    EXPECT_EQ(set(m.movie, nullptr, 3, 27, value, 0), 0) << "no Annex unit";
    static const AnnexSpriteHooks hooks = {nullptr, nullptr, nullptr, AnnexProps::Access, nullptr};
    SetAnnexSpriteHooks(&hooks);
    EXPECT_EQ(set(m.movie, nullptr, 3, 27, value, 0), 0) << "not an Annex sprite";
    SpriteChannel *c = PlayerChannel(player, 2);
    const int32_t kind = c->drawKind;
    c->drawKind = kDrawKindAnnex;
    ASSERT_EQ(set(m.movie, nullptr, 3, 27, value, 0), 1);
    SnvWord back[8];
    ASSERT_EQ(Sprite(3, 27, back), 1);
    EXPECT_EQ(back[0], 0x1234u);
    EXPECT_EQ(back[1], 0x5678u);
    c->drawKind = kind;
}

// Sprite 17 of a field: the height the sprite shows it at once the field keeps
// its own frame (frame kind, member property 99, not 0).
TEST_F(Rows, FieldHeightFollowsItsFrameKind) {
    SpriteChannel *field = PlayerChannel(player, 1);
    ASSERT_EQ(field->drawKind, kDrawKindText);
    auto setMember = Export<decltype(&SetMemberProp)>(293);
    const uint32_t title =
        static_cast<uint32_t>(Export<decltype(&ApiGetMovieCastEntry)>(364)(m.movie, nullptr, 1)) | 2u << 16;
    int32_t v[16];
    ASSERT_EQ(Sprite(2, 17, v), 1);
    const int32_t asText = v[1];
    // The sprite shows the field at a height of its own.
    const int32_t shown = asText + 23;
    struct Row {
        intptr_t kind;
        int32_t height;
    };
    const Row rows[] = {{1, shown}, {2, shown}, {3, shown}, {0, asText}};
    for (const Row &row : rows) {
        SnvMemberValue kind{};
        kind.word[0] = static_cast<SnvWord>(row.kind);
        ASSERT_EQ(setMember(m.movie, nullptr, title, 99, &kind), 1) << row.kind;
        field->boundingRect.bottom = field->boundingRect.top + shown;
        ASSERT_EQ(Sprite(2, 17, v), 1) << row.kind;
        EXPECT_EQ(v[1], row.height) << "frame kind " << row.kind;
    }
    // A sprite of another member keeps its own height whatever its rect.
    SpriteChannel *shape = PlayerChannel(player, 2);
    shape->boundingRect.bottom = shape->boundingRect.top + 77;
    ASSERT_EQ(Sprite(3, 17, v), 1);
    EXPECT_EQ(v[1], 30);
}

} // namespace
