// Film-loop data blocks from arbitrary bytes, read as a score and given to a
// playing movie as its score (movie property 8). The first byte picks the
// form: the input as the whole block; the input as the score of a block
// whose header, record and media words are sound; or the movie's own block
// with bytes of the input written over it. A score that is read must pack
// again and read back; a block the movie takes is played for a few frames
// and drawn, then the movie gets its own score back. Nothing may crash,
// read or write out of bounds, or leave blocks allocated by the reading.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/film_loop_member.h"
#include "chunkfile/movie_load.h"
#include "core/movie.h"
#include "score/film_loop_data.h"
#include "score/score_player.h"

#include "platform/clock.h"
#include "platform/memory.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

KvlHandle HandleOf(const uint8_t *data, size_t size) {
    KvlHandle h = KvlNewHandle(size);
    Check(h != nullptr);
    if (size > 0) std::memcpy(KvlHandleData(h), data, size);
    return h;
}

FixtureSprite Shape(int32_t channel, int32_t first, int32_t last, int16_t left, int16_t top, int16_t stepH) {
    FixtureSprite s{channel, first, last, 1, 1, top, left, 12, 12, stepH};
    s.type = 2;
    s.fore = 200;
    s.flags = 0x30;
    return s;
}

struct World {
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    std::vector<uint8_t> own; // the movie's own block
    bool ok = false;
    World() {
        static HostRecord host{};
        if (InitPlayer(&player, nullptr, host.word) != 1 || OpenSession(&session, &player, 0) != 1) return;
        if (MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) != 1) return;
        FixtureMovie m;
        m.stageBottom = 48;
        m.stageRight = 64;
        m.frames = 5;
        m.channels = 3;
        m.sprites = {Shape(1, 1, 5, 4, 4, 3), Shape(2, 2, 4, 30, 20, -2), Shape(3, 1, 2, 10, 30, 0)};
        const std::string path = "/tmp/snv-film-loop-data-fuzz-" + std::to_string(getpid()) + ".dir";
        if (!WriteFixtureFile(path, FixtureMovieBytes(m))) return;
        FileSpec spec{};
        SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, path.c_str());
        int32_t code = 0;
        char text[256];
        KvlTestClockOn(0);
        const int32_t loaded = MovieInstanceLoad(&instance, &spec, 0, &code, text, sizeof text, 0, 0);
        unlink(path.c_str());
        if (loaded != 1) return;
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        MovieInstancePlay(&instance);
        Tick(2);
        KvlHandle packed = PackScoreAsFilmLoop(movie->record);
        if (packed == nullptr) return;
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(packed));
        own.assign(p, p + KvlGetHandleSize(packed));
        KvlDisposeHandle(packed);
        ok = true;
    }
    void Tick(int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            uint32_t wait = 0;
            int32_t code = 0;
            char text[256];
            MovieInstanceTick(&instance, 0, &wait, &code, text, sizeof text);
            KvlTestClockAdvance(wait > 200 ? 200 : wait);
        }
    }
};

World &TheWorld() {
    static World w;
    return w;
}

// The input as the score of a block whose other parts are the movie's own.
std::vector<uint8_t> AroundScore(const World &w, const uint8_t *data, size_t size) {
    const size_t scoreAt = kFilmLoopDataHeader + 8 + 4 + kFilmLoopRecordBytes + 12;
    std::vector<uint8_t> b(scoreAt + size);
    std::copy(w.own.begin(), w.own.begin() + static_cast<std::ptrdiff_t>(scoreAt), b.begin());
    std::copy(data, data + size, b.begin() + static_cast<std::ptrdiff_t>(scoreAt));
    return b;
}

// The movie's own block with the input's (offset, byte) pairs written over it.
std::vector<uint8_t> Patched(const World &w, const uint8_t *data, size_t size) {
    std::vector<uint8_t> b = w.own;
    for (size_t i = 0; i + 2 < size; i += 3) {
        const size_t at = (static_cast<size_t>(data[i]) << 8 | data[i + 1]) % (b.size() + 1);
        if (at == b.size()) b.push_back(data[i + 2]);
        else b[at] = data[i + 2];
    }
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    if (!w.ok || size < 1) return 0;
    std::vector<uint8_t> block;
    switch (data[0] % 3) {
    case 0: block.assign(data + 1, data + size); break;
    case 1: block = AroundScore(w, data + 1, size - 1); break;
    default: block = Patched(w, data + 1, size - 1); break;
    }
    EngineSession *session = w.movie->session;
    MovieRecord *record = w.movie->record;

    // Reading, and packing what was read, leave nothing allocated.
    const size_t blocks = KvlBlocksInUse();
    KvlHandle h = HandleOf(block.data(), block.size());
    CastMember member{};
    member.session = session;
    ScoreData score = UnpackFilmLoopData(h, &member, session, record);
    if (score != nullptr) {
        Check(member.type == kMemberTypeFilmLoop);
        KvlHandle again = PackFilmLoopData(record, score, &member);
        Check(again != nullptr);
        CastMember second{};
        second.session = session;
        ScoreData back = UnpackFilmLoopData(again, &second, session, record);
        Check(back != nullptr);
        KvlDisposeHandle(back);
        KvlDisposeHandle(again);
        KvlDisposeHandle(score);
    }
    KvlDisposeHandle(h);
    Check(KvlBlocksInUse() == blocks);

    // The movie plays what it takes, and then its own score again.
    h = HandleOf(block.data(), block.size());
    if (LoadFilmLoopDataAsScore(record, h) == 1) {
        w.Tick(3);
        KvlHandle own = HandleOf(w.own.data(), w.own.size());
        Check(LoadFilmLoopDataAsScore(record, own) == 1);
        KvlDisposeHandle(own);
    }
    KvlDisposeHandle(h);
    return 0;
}
