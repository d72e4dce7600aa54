// A movie's score as film-loop data (movie property 8, read and set through
// the ordinals): the block's layout, its score decoding to the same frames,
// a set followed by a get giving the same bytes, a film loop made from the
// block playing what the score played, the cut of empty trailing frames,
// and blocks that are damaged or no film loop's.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/film_loop_member.h"
#include "chunkfile/movie_load.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/movie_fixture.h"
#include "score/film_loop_data.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/score_recording.h"

#include "support/movie_file_writer.h"

namespace {

template <typename T> T Ordinal(uint32_t ordinal) {
    void *p = SnvProcByOrdinal(ordinal);
    EXPECT_NE(p, nullptr) << "export " << ordinal;
    return reinterpret_cast<T>(p);
}

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSCQV = FixtureTag('S', 'C', 'Q', 'V');
constexpr int32_t kWidth = 100, kHeight = 80;

uint32_t Be32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void PutBe32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

FixtureSprite Shape(int32_t channel, int32_t first, int32_t last, int16_t left, int16_t top, int16_t w, int16_t h,
                    int16_t stepH, uint8_t r, uint8_t g, uint8_t b) {
    return FixtureShapeSprite(channel, first, last, 0xFFFF, left, top, w, h, stepH, r, g, b);
}

// A blue 100 x 80 stage; a red square moving right and a green bar moving
// down, over `frames` frames, the bar's span ending at frame `barEnd`. The
// shapes' member references name no cast, so a film loop reads them as the
// movie does.
FixtureMovie Squares(int32_t frames = 4, int32_t barEnd = 4) {
    FixtureMovie m;
    m.stageBottom = kHeight;
    m.stageRight = kWidth;
    m.stageColor[0] = 0;
    m.stageColor[1] = 0;
    m.stageColor[2] = 255;
    m.stageColor[3] = 1;
    m.frames = frames;
    m.channels = 4;
    m.sprites = {Shape(1, 1, frames < 3 ? frames : 3, 5, 5, 10, 10, 7, 255, 0, 0),
                 Shape(2, 2, barEnd, 60, 10, 8, 30, 0, 0, 255, 0)};
    m.sprites[1].stepV = 4;
    return m;
}

std::string Folder() {
    static std::string folder;
    if (folder.empty()) {
        char path[] = "/tmp/snv-filmdata-XXXXXX";
        folder = mkdtemp(path);
    }
    return folder;
}

struct Played : MovieSession {
    std::string path;
    bool Load(const FixtureMovie &m, const std::string &name) {
        path = Folder() + "/" + name;
        if (!WriteFixtureFile(path, FixtureMovieBytes(m)) || !Open()) return false;
        FileSpec spec{};
        SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, path.c_str());
        int32_t code = 0;
        char text[256] = {0};
        KvlTestClockOn(0);
        if (Ordinal<decltype(&MovieInstanceLoad)>(88)(&instance, &spec, 0, &code, text, sizeof text, 0, 0) != 1)
            return false;
        Ordinal<decltype(&MovieInstancePlay)>(96)(&instance);
        return true;
    }
    ScorePlayer *Player() { return movie->record->player; }
    void Tick() {
        uint32_t wait = 0;
        int32_t code = 0;
        char text[256] = {0};
        Ordinal<decltype(&MovieInstanceTick)>(97)(&instance, 0, &wait, &code, text, sizeof text);
        KvlTestClockAdvance(wait);
    }
    // Ticks until the next frame is shown, and its pass.
    void NextFrame() {
        const int32_t from = GetPlayerFrame(Player());
        for (int32_t i = 0; i < 1000 && GetPlayerFrame(Player()) == from; ++i) Tick();
        Tick();
    }
    std::vector<uint32_t> Stage() const {
        const KvlImage *img = movie->stage.offscreen;
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                uint32_t v;
                std::memcpy(
                    &v, static_cast<const uint8_t *>(KvlHandleData(img->pixels)) + size_t(y) * img->rowBytes + 4 * x,
                    4);
                out.push_back(v & 0xFFFFFF);
            }
        return out;
    }
    // Property 8 through export 360: the packed bytes (the handle is disposed).
    Bytes Packed() {
        SnvWord w[6] = {};
        if (Ordinal<decltype(&GetMovieProp)>(360)(movie, nullptr, 8, w) != 1) return {};
        auto h = reinterpret_cast<KvlHandle>(w[0]);
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
        Bytes out(p, p + KvlGetHandleSize(h));
        KvlDisposeHandle(h);
        return out;
    }
    int32_t SetPacked(const Bytes &bytes) {
        KvlHandle h = KvlNewHandle(bytes.size());
        if (!bytes.empty()) std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
        SnvWord w[2] = {reinterpret_cast<SnvWord>(h), 0};
        const int32_t ok = Ordinal<decltype(&SetMovieProp)>(361)(movie, nullptr, 8, w);
        KvlDisposeHandle(h);
        return ok;
    }
    ScoreData Score() { return GetScoreDataList(MovieScoreFrames(movie->record)); }
};

// The codes of the movie events the host was given, in order.
std::vector<intptr_t> Delivered(const TestHost &host) {
    std::vector<intptr_t> out;
    for (const HostCall &c : host.calls)
        if (c.word == HR_MOVIE_EVENT) out.push_back(c.args[2]);
    return out;
}

// Every frame's channel slots decoded from the frame data.
std::vector<Bytes> DecodedFrames(ScoreData score) {
    std::vector<Bytes> frames;
    uint32_t length = 0;
    const uint8_t *data = ScoreFrameData(score, &length);
    if (data == nullptr) return frames;
    Bytes buffer(size_t(kScoreChannelSlots) * kScoreRecordSize, 0);
    uint32_t pos = kScoreHeaderSize;
    while (pos < length) {
        uint32_t next = pos;
        if (ApplyFrameDelta(data, pos, length, buffer.data(), static_cast<uint32_t>(buffer.size()), &next) !=
                kFrameDeltaOk ||
            next <= pos)
            break;
        frames.push_back(buffer);
        pos = next;
    }
    return frames;
}

// Where the block's parts are: the type record's bytes (a film loop's
// record has one length, with nothing in front of it), the score's size
// word and the score's bytes.
struct Parts {
    Bytes record;
    size_t sizeAt = 0;
    Bytes score;
};
Parts Split(const Bytes &b) {
    Parts p;
    size_t at = kFilmLoopDataHeader + 8 + Be32(b, kFilmLoopDataHeader + 4);
    const size_t n = kFilmLoopRecordBytes;
    p.record.assign(b.begin() + at, b.begin() + at + n);
    at += n;
    p.sizeAt = at + 8;
    p.score.assign(b.begin() + at + 12, b.end());
    return p;
}

// ---- the block ------------------------------------------------------------------------------

TEST(FilmLoopData, TheBlockHoldsAStageSizedRecordAndTheScoreThatDecodesToTheSameFrames) {
    Played f;
    ASSERT_TRUE(f.Load(Squares(), "layout.dir"));
    const Bytes b = f.Packed();
    ASSERT_GT(b.size(), kFilmLoopDataHeader + 40u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + kFilmLoopDataHeader), Bytes(kFilmLoopDataHeader, 0));
    EXPECT_EQ(Be32(b, 28), 2u) << "a film loop";
    EXPECT_EQ(Be32(b, 32), 0u) << "no name";
    NestedTypeData d{};
    ASSERT_TRUE(ReadNestedRecord(b.data() + 36, kFilmLoopRecordBytes, &d));
    EXPECT_EQ(d.rect[0], 0);
    EXPECT_EQ(d.rect[1], 0);
    EXPECT_EQ(d.rect[2], kWidth);
    EXPECT_EQ(d.rect[3], kHeight);
    EXPECT_EQ(d.flags, uint32_t(kFilmLoopNewFlags));
    const size_t trailer = 36 + kFilmLoopRecordBytes;
    EXPECT_EQ(Be32(b, trailer), 1u) << "one media chunk";
    EXPECT_EQ(Be32(b, trailer + 4), kSCQV);
    EXPECT_EQ(Be32(b, trailer + 8), b.size() - trailer - 12) << "the score's size";

    // Unpacked, the score decodes to the movie's own frames.
    KvlHandle h = KvlNewHandle(b.size());
    std::memcpy(KvlHandleData(h), b.data(), b.size());
    CastMember member{};
    member.session = f.Engine();
    ScoreData score = UnpackFilmLoopData(h, &member, f.Engine(), f.movie->record);
    KvlDisposeHandle(h);
    ASSERT_NE(score, nullptr);
    EXPECT_EQ(member.type, int32_t(kMemberTypeFilmLoop));
    EXPECT_EQ(NestedDataOf(&member)->rect[2], kWidth);
    const std::vector<Bytes> want = DecodedFrames(f.Score()), got = DecodedFrames(score);
    EXPECT_EQ(want.size(), 4u);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << i + 1;
    KvlDisposeHandle(score);
}

TEST(FilmLoopData, SettingTheBlockOfAnotherMovieGivesItsScoreAndTheSameBytesBack) {
    Played a, b;
    ASSERT_TRUE(a.Load(Squares(), "a.dir"));
    FixtureMovie other = Squares(6, 6);
    other.sprites = {Shape(1, 1, 6, 40, 40, 20, 20, -3, 255, 255, 0)};
    ASSERT_TRUE(b.Load(other, "b.dir"));
    const Bytes packed = a.Packed();
    ASSERT_FALSE(packed.empty());
    for (int i = 0; i < 2; ++i) b.NextFrame();
    ASSERT_EQ(GetPlayerFrame(b.Player()), 3);

    // The host hears of the new score when the movie is its session's main instance.
    b.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&b.instance);
    Ordinal<decltype(&EngineServiceTick)>(107)(b.movie);
    b.host.Clear();
    ASSERT_EQ(b.SetPacked(packed), 1);
    Ordinal<decltype(&EngineServiceTick)>(107)(b.movie);
    auto count = [&](intptr_t code) {
        const std::vector<intptr_t> codes = Delivered(b.host);
        return std::count(codes.begin(), codes.end(), code);
    };
    EXPECT_EQ(count(15), 1) << "the score notice";
    EXPECT_EQ(count(5), 1) << "the property's change";
    b.session.word[PS_MAIN_INSTANCE] = 0;
    b.host.Clear();
    ASSERT_EQ(b.SetPacked(packed), 1);
    Ordinal<decltype(&EngineServiceTick)>(107)(b.movie);
    EXPECT_EQ(count(15), 0) << "no score notice for another instance";
    EXPECT_EQ(count(5), 1);
    EXPECT_EQ(b.Packed(), packed) << "the same stage size, so the same bytes";
    EXPECT_EQ(a.Packed(), packed) << "a get changes nothing it has not cut";
    EXPECT_EQ(GetPlayerFrameCount(b.Player()), 4);
    EXPECT_EQ(GetPlayerFrame(b.Player()), 3) << "back on the frame it was on";
    const std::vector<Bytes> want = DecodedFrames(a.Score()), got = DecodedFrames(b.Score());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << i + 1;
    SnvWord modified[6] = {};
    ASSERT_EQ(Ordinal<decltype(&GetMovieProp)>(360)(b.movie, nullptr, 14, modified), 1);
    EXPECT_EQ(modified[0], 1u);

    // Both show the same next frame.
    a.Tick();
    a.NextFrame();
    a.NextFrame();
    ASSERT_EQ(GetPlayerFrame(a.Player()), 3);
    a.NextFrame();
    b.NextFrame();
    ASSERT_EQ(GetPlayerFrame(b.Player()), 4);
    ASSERT_EQ(GetPlayerFrame(a.Player()), 4);
    EXPECT_TRUE(a.Stage() == b.Stage());
}

TEST(FilmLoopData, AFilmLoopMadeFromTheBlockPlaysTheSpritesTheScorePlayed) {
    Played source;
    ASSERT_TRUE(source.Load(Squares(), "source.dir"));
    const Bytes packed = source.Packed();
    ASSERT_FALSE(packed.empty());
    const Parts parts = Split(packed);

    // A movie of the same stage whose one sprite is a stage-sized film loop
    // of the block's record and score.
    FixtureMovie loop = Squares();
    loop.members.push_back({4, 2, "Loop", parts.record, 0, {{kSCQV, parts.score}}});
    FixtureSprite sprite{1, 1, 4, 1, 4, kHeight / 2, kWidth / 2, kHeight, kWidth, 0};
    sprite.type = 17;
    loop.sprites = {sprite};
    Played played;
    ASSERT_TRUE(played.Load(loop, "played.dir"));
    source.Tick();
    played.Tick();
    for (int32_t frame = 1; frame <= 4; ++frame) {
        if (frame > 1) {
            source.NextFrame();
            played.NextFrame();
        }
        ASSERT_EQ(GetPlayerFrame(source.Player()), frame);
        ASSERT_EQ(GetPlayerFrame(played.Player()), frame);
        const std::vector<uint32_t> want = source.Stage(), got = played.Stage();
        int32_t differ = 0, sprites = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            differ += want[i] != got[i];
            sprites += want[i] != 0x0000FF;
        }
        EXPECT_EQ(differ, 0) << "frame " << frame;
        EXPECT_GE(sprites, 100) << "the score's squares are drawn in frame " << frame;
    }
}

// The player's channel tables are made again for the new score's channel
// count (and the old ones freed for the count they were made for).
TEST(FilmLoopData, AScoreOfMoreChannelsThanTheMovieHadPlaysInTheMovie) {
    Played wide, narrow;
    FixtureMovie w = Squares();
    w.channels = 48;
    w.sprites = {Shape(40, 1, 4, 30, 30, 12, 12, 2, 255, 0, 0)};
    ASSERT_TRUE(wide.Load(w, "wide.dir"));
    ASSERT_TRUE(narrow.Load(Squares(), "narrow.dir"));
    narrow.Tick();
    ASSERT_EQ(narrow.Player()->channelCount, 4);
    ASSERT_EQ(narrow.SetPacked(wide.Packed()), 1);
    EXPECT_EQ(narrow.Player()->channelCount, 48);
    wide.Tick();
    narrow.NextFrame();
    wide.NextFrame();
    ASSERT_EQ(GetPlayerFrame(narrow.Player()), GetPlayerFrame(wide.Player()));
    EXPECT_TRUE(narrow.Stage() == wide.Stage());
}

// ---- the cut ---------------------------------------------------------------------------------

TEST(FilmLoopData, EmptyTrailingFramesAreCutFromTheBlockAndTheMovie) {
    Played f;
    // Ten frames, the last span ending at frame 6 (a sprite's span is kept
    // in the score when it has a behaviour).
    FixtureMovie m = Squares(10, 6);
    FixtureMember script{5, 11, "Behaviour", FixtureBytes{0, 1}};
    script.text = "property spriteNum\r";
    m.members.push_back(script);
    for (FixtureSprite &s : m.sprites) s.behaviours = {{1, 5}};
    ASSERT_TRUE(f.Load(m, "cut.dir"));
    ASSERT_EQ(GetPlayerFrameCount(f.Player()), 10);
    for (int i = 0; i < 3; ++i) f.NextFrame();
    const int32_t frame = GetPlayerFrame(f.Player());
    ASSERT_EQ(frame, 4);
    const std::vector<Bytes> before = DecodedFrames(f.Score());
    // While a recording into the score runs, the score stays as it is.
    ScoreFrameBuffer *fb = MovieScoreFrames(f.movie->record);
    ASSERT_EQ(ScoreBeginRecording(fb), 1);
    const Bytes whileRecording = f.Packed();
    EXPECT_EQ(GetPlayerFrameCount(f.Player()), 10);
    CancelRecording(fb);
    const Bytes packed = f.Packed();
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(whileRecording, packed) << "the block is cut all the same";
    KvlHandle h = KvlNewHandle(packed.size());
    std::memcpy(KvlHandleData(h), packed.data(), packed.size());
    ScoreData score = UnpackFilmLoopData(h, nullptr, f.Engine(), f.movie->record);
    KvlDisposeHandle(h);
    ASSERT_NE(score, nullptr);
    const std::vector<Bytes> got = DecodedFrames(score);
    KvlDisposeHandle(score);
    ASSERT_EQ(got.size(), 6u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == before[i]) << "frame " << i + 1;
    // The movie plays the cut score, still on its frame.
    EXPECT_EQ(GetPlayerFrameCount(f.Player()), 6);
    EXPECT_EQ(GetScoreCurrentFrame(MovieScoreFrames(f.movie->record)), frame);
    EXPECT_EQ(f.Packed(), packed) << "nothing more to cut";
}

// ---- refusals ---------------------------------------------------------------------------------

TEST(FilmLoopData, DamagedBlocksAreRefusedAndTheMovieKeepsItsScore) {
    Played f;
    ASSERT_TRUE(f.Load(Squares(), "bad.dir"));
    const Bytes good = f.Packed();
    ASSERT_FALSE(good.empty());
    const Parts parts = Split(good);
    const size_t trailerAt = 36 + kFilmLoopRecordBytes;
    struct Case {
        const char *what;
        Bytes bytes;
    };
    auto with = [&](size_t at, uint32_t v) {
        Bytes b = good;
        PutBe32(b, at, v);
        return b;
    };
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + n); };
    Bytes badScore = good;
    for (size_t i = parts.sizeAt + 4; i < parts.sizeAt + 16 && i < badScore.size(); ++i) badScore[i] = 0xEE;
    const Case cases[] = {
        {"empty", {}},
        {"the header only", cut(kFilmLoopDataHeader)},
        {"a bitmap's block", with(28, 1)},
        {"a name past the end", with(32, static_cast<uint32_t>(good.size()))},
        {"a name longer than names are", with(32, 300)},
        {"a record past the end", cut(36 + kFilmLoopRecordBytes - 1)},
        {"no room for the media words", cut(trailerAt + 8)},
        {"no score", cut(trailerAt + 12)},
        {"a damaged score", badScore},
    };
    const std::vector<Bytes> before = DecodedFrames(f.Score());
    for (const Case &c : cases) {
        KvlHandle h = KvlNewHandle(c.bytes.size());
        if (!c.bytes.empty()) std::memcpy(KvlHandleData(h), c.bytes.data(), c.bytes.size());
        ClearSessionError(f.Engine());
        EXPECT_EQ(UnpackFilmLoopData(h, nullptr, f.Engine(), f.movie->record), nullptr) << c.what;
        EXPECT_EQ(GetSessionError(f.Engine()), kErrDamaged) << c.what;
        KvlDisposeHandle(h);
        EXPECT_EQ(f.SetPacked(c.bytes), 0) << c.what;
        EXPECT_TRUE(DecodedFrames(f.Score()) == before) << c.what;
    }
    // No handle at all, and a block that names its score's size wrongly
    // (the size is passed over: the score runs to the end).
    SnvWord none[2] = {0, 0};
    EXPECT_EQ(Ordinal<decltype(&SetMovieProp)>(361)(f.movie, nullptr, 8, none), 0);
    EXPECT_EQ(f.SetPacked(with(parts.sizeAt, 7)), 1);
    EXPECT_EQ(f.Packed(), good);
}

} // namespace
