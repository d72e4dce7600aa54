// Movies with film loops and linked movies made from arbitrary bytes: up to
// three movie files, each with a film-loop member (its type record and its
// SCQV score either raw bytes or a score of arbitrary sprite records) and a
// linked-movie member naming one of the files (itself too, so chains and
// cycles arise), shown by sprites of arbitrary types. The first is loaded
// and a few frames are played and drawn; member walks run over its frames.
// Nothing may crash, hang, or read or write out of bounds, and nested
// players never stand deeper than the nesting limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/cast_table.h"
#include "cast/film_loop_member.h"
#include "cast/member_api.h"
#include "cast/member_loading.h"
#include "cast/member_walks.h"
#include "chunkfile/movie_load.h"
#include "core/movie.h"
#include "core/preloaded_movies.h"
#include "score/nested_sprites.h"
#include "score/score_player.h"
#include "score/sprite_setup.h"

#include "fuzz_bytes.h"
#include "fuzz_check.h"
#include "platform/clock.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"

namespace {

using Bytes = FuzzBytes;

struct World {
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    bool ok = false;
    World() {
        static HostRecord host{};
        if (InitPlayer(&player, nullptr, host.word) != 1 || OpenSession(&session, &player, 0) != 1) return;
        if (MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) != 1) return;
        ok = true;
    }
};

World &TheWorld() {
    static World world;
    return world;
}

std::string FilePath(int32_t n) {
    char path[80];
    std::snprintf(path, sizeof path, "/tmp/snv-nested-fuzz-%d-%d.dir", static_cast<int>(getpid()), n);
    return path;
}

FixtureSprite SpriteFrom(Bytes &in, int32_t channel) {
    static const uint8_t kTypes[] = {17, 18, 2, 1, 16, 0};
    FixtureSprite s{channel,
                    static_cast<int32_t>(1 + in.U8() % 4),
                    static_cast<int32_t>(1 + in.U8() % 8),
                    static_cast<uint16_t>(in.U8() % 2 ? 1 : 0xFFFF),
                    static_cast<uint16_t>(1 + in.U8() % 3),
                    static_cast<int16_t>(in.U8()),
                    static_cast<int16_t>(in.U8()),
                    static_cast<int16_t>(in.U8() % 64),
                    static_cast<int16_t>(in.U8() % 64),
                    static_cast<int16_t>(static_cast<int8_t>(in.U8()))};
    s.type = kTypes[in.U8() % sizeof kTypes];
    s.ink = in.U8();
    return s;
}

int32_t DeepestPlayer(ScorePlayer *player, int32_t depth) {
    if (player == nullptr || player->channels == nullptr || depth > 64) return depth;
    int32_t deepest = depth;
    for (int32_t i = 0; i < player->channelRecords; ++i) {
        ScorePlayer *nested = NestedPlayerOf(&player->channels[i]);
        if (nested != nullptr) {
            int32_t d = DeepestPlayer(nested, depth + 1);
            if (d > deepest) deepest = d;
        }
    }
    return deepest;
}

int32_t CountMember(MovieRecord *, CastMember *, void *arg) {
    ++*static_cast<int32_t *>(arg);
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    if (!w.ok || size < 4) return 0;
    Bytes in{data, size};
    const int32_t files = 1 + in.U8() % 3;
    for (int32_t n = 0; n < files; ++n) {
        FixtureMovie m;
        m.stageBottom = 48;
        m.stageRight = 64;
        m.frames = 1 + in.U8() % 8;
        m.channels = 4;
        std::vector<uint8_t> record = in.Take(14);
        const uint8_t form = in.U8();
        std::vector<uint8_t> loop;
        if (form & 1) {
            const size_t n = in.U16() % 2048;
            loop = in.Take(n < in.Left() ? n : in.Left());
        } else {
            FixtureMovie inner;
            inner.frames = 1 + in.U8() % 6;
            inner.channels = 1 + in.U8() % 3;
            inner.sprites.clear();
            for (int32_t c = 1; c <= inner.channels; ++c) inner.sprites.push_back(SpriteFrom(in, c));
            loop = FixtureScoreBody(inner);
            // A few bytes of the good score changed.
            for (int32_t k = in.U8() % 4; k > 0 && !loop.empty(); --k) loop[in.U16() % loop.size()] ^= in.U8();
        }
        m.members = {{1, 1, "Ball", FixtureBytes(23, 0)},
                     {2, 2, "Loop", record, 0, {{FixtureTag('S', 'C', 'Q', 'V'), loop}}}};
        FixtureMember linked{3, 9, "Linked", in.Take(14), 1};
        linked.linkedPath = FilePath(in.U8() % files);
        m.members.push_back(linked);
        m.sprites.clear();
        for (int32_t c = 1; c <= m.channels; ++c) m.sprites.push_back(SpriteFrom(in, c));
        // The frames a load reads the members of before play.
        m.preloadFrames = in.U8() % 4;
        if (!WriteFixtureFile(FilePath(n), FixtureMovieBytes(m))) return 0;
    }

    FileSpec spec{};
    const std::string first = FilePath(0);
    SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, first.c_str());
    int32_t code = 0;
    char text[256];
    KvlTestClockOn(0);
    int32_t loadedOk = MovieInstanceLoad(&w.instance, &spec, 0, &code, text, sizeof text, 0, 0);
    if (getenv("NESTED_FUZZ_DEBUG")) fprintf(stderr, "load %d code %d %s\n", loadedOk, code, text);
    if (loadedOk == 1) {
        auto *movie = reinterpret_cast<EngineMovie *>(w.instance.word[MI_ENGINE_MOVIE]);
        MovieInstancePlay(&w.instance);
        for (int32_t i = 0; i < 12; ++i) {
            uint32_t wait = 0;
            MovieInstanceTick(&w.instance, 0, &wait, &code, text, sizeof text);
            KvlTestClockAdvance(wait > 200 ? 200 : wait);
            ScorePlayer *player = movie->record != nullptr ? movie->record->player : nullptr;
            Check(DeepestPlayer(player, 1) <= kNestedPlayerDepthLimit);
        }
        if (movie->record != nullptr) {
            int32_t offered = 0;
            WalkFrameRange(movie->record, MovieScoreFrames(movie->record), 1, 1, 8, CountMember, &offered);
            Check(movie->record->walkEntries == 0);
            FrameRangeMemorySize(movie->record, 1, 8);
            // A file read ahead into the session, which a linked movie
            // opened again may take; the range calls over the frames.
            const int32_t other = in.U8() % files;
            FileSpec ahead{};
            const std::string aheadPath = FilePath(other);
            SnvFileSpecFromPath(&ahead, SNV_LOCATION_LOCAL, aheadPath.c_str());
            const int32_t from = in.U8() % 9, to = in.U8() % 9;
            PreloadMovieRecord(movie, &ahead, from, to, 0, 0, in.U8() & 1, "", 1);
            ApiPreloadFramesChecked(movie, nullptr, from, to);
            ApiUnloadFrameRange(movie, nullptr, 1, 8);
            ApiPurgeMembersUpTo(movie, nullptr, 1u << 16 | 1u, 3u << 16 | 1u, in.U8() & 1);
            if (CastMember *linked = GetMemberByMovieRef(movie->record, 3u << 16 | 1u)) {
                ClearPlayerChannels(movie->record->player);
                UnloadMember(movie->record->player, linked, 0);
                LoadMemberNow(movie->record->player, linked, 0);
            }
            Check(movie->record->walkEntries == 0);
            UnloadPreloadedMovie(movie->session, &ahead);
        }
        MovieInstanceStop(&w.instance, 1);
    }
    KvlTestClockOff();
    for (int32_t n = 0; n < files; ++n) std::remove(FilePath(n).c_str());
    return 0;
}
