// A frame of 200 sprites of the sample media Annex's members (32 x 32, each
// drawn by its sprite actor through two ink blits) on a 640 x 480 x 32
// stage, the whole stage redrawn through the real draw pass; beside it the
// same frame with 200 bitmap sprites of the same size in copy ink. The
// ratio is the Annex frame's time over the bitmap frame's (the goal: at
// most 2, that is at least half the frames per second).
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/member_types.h"
#include "cast/members.h"
#include "core/movie.h"
#include "score/draw_pass.h"
#include "score/score_player.h"

#include "bench_support.h"
#include "snvapi.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"
#include "support/movie_load.h"

namespace {

constexpr int32_t kSprites = 200, kW = 640, kH = 480, kSide = 32;

uint32_t Next(uint32_t *seed) {
    *seed = *seed * 1664525u + 1013904223u;
    return *seed >> 8;
}

void PutBe32(FixtureBytes &b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// The Annex member's type record: the type's name, then its props (size, colour).
FixtureBytes SwatchRecord() {
    const std::string type = "SampleMedia";
    const FixtureBytes props = {0, kSide, 0, kSide, 200, 40, 10};
    FixtureBytes b;
    PutBe32(b, static_cast<uint32_t>(type.size()));
    for (char ch : type) b.push_back(static_cast<uint8_t>(ch));
    PutBe32(b, static_cast<uint32_t>(props.size()));
    for (uint8_t byte : props) b.push_back(byte);
    return b;
}

int32_t AnnexFolder(int32_t n, FileSpec *folder) {
    if (n != 0 || folder == nullptr) return 0;
    return SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, SNV_ANNEX_DIR) != 0;
}

// One frame of 200 sprites at the places of a fixed walk, of an Annex
// member or of a bitmap member.
struct Stage {
    HostRecord host{};
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    ScorePlayer *score = nullptr;
    bool ok = false;

    explicit Stage(bool annex) {
        FixtureMovie m;
        m.frames = 1;
        m.channels = kSprites;
        m.stageBottom = kH;
        m.stageRight = kW;
        m.depth = 32;
        if (annex) {
            FixtureMember swatch{1, 15, "Swatch", SwatchRecord()};
            swatch.media.push_back({FixtureTag('A', 'M', 'E', 'D'), {20, 210, 60}});
            m.members = {swatch};
        }
        m.sprites.clear();
        uint32_t seed = 12345;
        for (int32_t i = 0; i < kSprites; ++i) {
            const auto x = static_cast<int16_t>(Next(&seed) % (kW - kSide));
            const auto y = static_cast<int16_t>(Next(&seed) % (kH - kSide));
            FixtureSprite f{i + 1, 1, 1, 1, 1, y, x, kSide, kSide, 0};
            if (annex) f.type = 21;
            m.sprites.push_back(f);
        }
        host.word[HR_ANNEX_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&AnnexFolder);
        if (InitPlayer(&player, nullptr, host.word) != 1 || OpenSession(&session, &player, 0) != 1 ||
            MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) != 1)
            return;
        const std::string path = "/tmp/snv-annex-sprites-bench-" + std::to_string(getpid()) + (annex ? "a" : "b");
        if (!WriteFixtureFile(path, FixtureMovieBytes(m))) return;
        int32_t code = 0;
        char text[256];
        const int32_t loaded = LoadLocalMovie(&instance, path, 0, &code, text, sizeof text);
        std::remove(path.c_str());
        if (loaded != 1) return;
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        score = movie->record->player;
        ComposeStage(score, &movie->stage);
        UpdateStage(score, &movie->stage);
        ok = score->drawOrder.count == kSprites;
        if (!ok)
            std::fprintf(stderr, "annex_sprites_bench: %d sprites set up of %d\n", score->drawOrder.count, kSprites);
    }
    ~Stage() {
        if (movie != nullptr) MovieInstanceDispose(&instance, 0);
        CloseSession(&session);
        PlayerShutdown(&player);
    }
};

// The Annex member's sprite is drawn with its media's square: the stage
// then shows the member's colour and, in the middle, the media's.
bool DrawnByTheActor(Stage &s) {
    const KvlImage *image = s.movie->stage.offscreen;
    const SpriteChannel &c = s.score->channels[0];
    const auto *px = static_cast<const uint32_t *>(KvlHandleData(image->pixels));
    const int32_t row = image->rowBytes / 4;
    const uint32_t edge = px[(c.boundingRect.top + 1) * row + c.boundingRect.left + 1] & 0xFFFFFF;
    const uint32_t middle = px[(c.boundingRect.top + kSide / 2) * row + c.boundingRect.left + kSide / 2] & 0xFFFFFF;
    if (edge == 0xC8280A && middle == 0x14D23C) return true;
    std::fprintf(stderr, "annex_sprites_bench: sprite 1 at (%d, %d) shows %06X and %06X\n", c.boundingRect.left,
                 c.boundingRect.top, edge, middle);
    return false;
}

void Redraw(benchmark::State &state, bool annex) {
    InstallMemberProc(kMemberTypeBitmap, StandInBitmap);
    g_standInImage = KvlImageNew(kSide, kSide, 32);
    {
        Stage s(annex);
        if (!s.ok || (annex && !DrawnByTheActor(s))) {
            state.SkipWithError(s.ok ? "the Annex's sprites were not drawn by its actor"
                                     : "the stage could not be made");
        } else {
            for (auto _ : state) {
                InvalidateStage(&s.movie->stage);
                ComposeStage(s.score, &s.movie->stage);
                UpdateStage(s.score, &s.movie->stage);
                benchmark::ClobberMemory();
            }
            state.counters["fps"] =
                benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        }
    }
    InstallMemberProc(kMemberTypeBitmap, nullptr);
    KvlImageDispose(g_standInImage);
    g_standInImage = nullptr;
}

void BM_AnnexSprites200(benchmark::State &state) { Redraw(state, true); }
void BM_BitmapSprites200(benchmark::State &state) { Redraw(state, false); }

BENCHMARK(BM_AnnexSprites200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BitmapSprites200)->Unit(benchmark::kMicrosecond);

const char *const kPairs[][4] = {
    {"BM_AnnexSprites200", "BM_BitmapSprites200", "200 Annex sprites, full redraw", "the same with bitmap sprites"},
};

} // namespace

int main(int argc, char **argv) { return RunBenchmarksWithRatios(argc, argv, "Annex sprites", kPairs); }
