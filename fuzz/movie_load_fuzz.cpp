// Loads arbitrary bytes as a movie file into a movie of an open session:
// plain and compressed containers alike (the container reader tells them
// apart), and, by the first byte, as a network file that arrives in steps.
// Nothing may crash, read out of bounds, hang or leak; a load answers 0, 1
// or 2, a failure leaves an error with a text, a movie that loaded plays a
// few frames, and disposing the movie closes every container the load opened.
//
//   byte 0     bit 0: a network file; bits 1-7: how much of it has arrived
//              at first, in 128ths; each further pass adds as much again
//   the rest   the file
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chunkfile/movie_load.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/tick_driver.h"
#include "score/score_player.h"
#include "zem/component/file_stream.h"

#include "font_config.h"
#include "fuzz_check.h"
#include "input_file.h"
#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/stream.h"
#include "session_host.h"
#include "snvapi.h"

namespace {

const char *const kInput = "/fuzz/movie.dir";
constexpr int kMaxPasses = 200;
constexpr int kPlayTicks = 60;

} // namespace

SNV_FUZZ_FONTS_FIRST

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    FuzzSessionHost &host = TheFuzzSessionHost();
    Check(host.up);
    const bool network = (data[0] & 1) != 0;
    const uint32_t step = static_cast<uint32_t>((size - 1) * (data[0] >> 1) / 128) + 1;
    // Only the input exists; every other file a movie names is missing.
    gFuzzInput = FuzzInputFile{kInput, data + 1, size - 1};
    ZemSetLocalStreamFactory(OpenFuzzInput, nullptr);
    KvlTestClockOn(1000);

    MovieInstance instance{};
    Check(MovieInstanceCreate(&instance, &host.session, 0, 0, nullptr, nullptr, 0) == 1);
    auto *movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
    EngineSession *es = SessionEngine(&host.session);
    FileSpec spec{};
    KvlFileSpecSet(&spec, network ? SNV_LOCATION_NETWORK : SNV_LOCATION_LOCAL, kInput);

    int32_t r = kLoadPending;
    if (network) {
        uint32_t arrived = step;
        for (int pass = 0; pass < kMaxPasses && r == kLoadPending; ++pass) {
            ZemNetSimulate(kInput, arrived, 0);
            r = LoadMovie(movie->record->player, &spec, 0, 0, kLoadNoWait);
            Check(r == kLoadFailed || r == kLoadDone || r == kLoadPending);
            arrived += step;
        }
        // Whatever is still missing arrives at once.
        if (r == kLoadPending) {
            ZemNetSimulate(kInput, static_cast<uint32_t>(gFuzzInput.size), 0);
            r = LoadMovie(movie->record->player, &spec, 0, 0, kLoadNoWait);
        }
    } else {
        r = LoadMovieWaiting(movie->record->player, &spec, 0, 0, 0);
    }
    Check(r == kLoadFailed || r == kLoadDone || r == kLoadPending);
    // For triage: what each input came to.
    if (std::getenv("SNV_FUZZ_TRACE") != nullptr) std::fprintf(stderr, "load %d: %s\n", r, es->errors.current.text);
    if (r == kLoadFailed) {
        Check(GetSessionError(es) != 0);
        Check(es->errors.current.text[0] != 0);
    }
    if (r == kLoadDone) Check(movie->record->loaded == 1 && movie->record->fileRef.file != nullptr);
    // A movie that loaded plays a few frames, the clock advanced by each
    // tick's wait, under a limit of ticks.
    if (r == kLoadDone) {
        ScorePlayer *player = movie->record->player;
        MovieInstanceRewind(&instance);
        MovieInstancePlay(&instance);
        for (int tick = 0; tick < kPlayTicks; ++tick) {
            uint32_t wait = 0;
            if (MovieInstanceTick(&instance, 0, &wait, nullptr, nullptr, 0) == 0) break;
            KvlTestClockAdvance(wait);
            Check(GetPlayerFrame(player) >= 0 && GetPlayerFrame(player) <= GetPlayerFrameCount(player) + 1);
        }
    }
    ClearSessionError(es);

    MovieInstanceDispose(&instance, 0);
    Check(SharedContainerCount(es) == 0);
    ZemNetSimulateClear();
    ZemSetLocalStreamFactory(nullptr, nullptr);
    KvlTestClockOff();
    return 0;
}
