// Host events with any values, delivered to a playing movie. The input is a
// run of operations of 1 + 40 bytes: the first byte picks what the host does
// (deliver the event that follows, tick, let the clock run, pause or resume
// the movie, pause it for the host, make it inactive or active, mark a script
// as running or done, set the tempo scale, take the request, play again,
// go to a frame, step by a delta), the 40 bytes are a HostEvent as ten
// little-endian 32-bit words. The movie is built in memory: a looping score
// with a tempo, a wait of seconds, a wait for a click, sound and video waits
// and tempo codes no wait knows. Nothing may crash or leak; the instance's
// words stay what the host may read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/movie.h"
#include "core/script_session.h"
#include "core/tick_driver.h"
#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "score/frame_buffer.h"
#include "score/frame_step.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "snvapi.h"

namespace {

struct Frame {
    int8_t code;
    uint16_t value;
};

KvlHandle FixtureScore() {
    const Frame frames[] = {{-10, 30}, {0, 0}, {-9, 1}, {-8, 0}, {-1, 65535}, {-2, 65534},
                            {3, 0},    {-5, 7}, {-11, 2}, {-9, 0xFFFF}, {-10, 0}, {0, 0}};
    const int32_t channels = 4;
    KvlHandle out = NewScoreData(48, channels);
    uint32_t total = 20, count = 0;
    std::vector<uint8_t> prev(static_cast<size_t>(ChannelBufferSize(channels)), 0);
    for (const Frame &f : frames) {
        std::vector<uint8_t> cur = prev;
        cur[kTempoValue] = static_cast<uint8_t>(f.value >> 8);
        cur[kTempoValue + 1] = static_cast<uint8_t>(f.value);
        cur[kTempoCode] = static_cast<uint8_t>(f.code);
        EncodeFrame(out, &total, &count, cur.data(), prev.data(), channels, false);
        prev = cur;
    }
    FinishScoreData(out, total, count, 13);
    return NewScoreList(out);
}

uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HostRecord host{};
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    Check(InitPlayer(&player, nullptr, host.word) == 1);
    Check(OpenSession(&session, &player, 0) == 1);
    Check(MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) == 1);
    session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
    auto *movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
    ScorePlayer *score = movie->record->player;
    Check(AttachPlayerScore(score, FixtureScore(), 0, false) == 1);
    SetPlayerLoop(score, 1);
    KvlTestClockOn(0);
    MovieInstanceRewind(&instance);
    MovieInstancePlay(&instance);
    ScriptSession *ss = movie->record->stage->scriptSession;
    int32_t running = 0;

    const size_t kOp = 41;
    int32_t ticks = 0;
    for (size_t at = 0; at + 1 <= size && ticks < 4000; at += kOp) {
        const uint8_t op = data[at];
        HostEvent e{};
        for (int w = 0; w < HE_WORD_COUNT; ++w) {
            size_t from = at + 1 + 4 * static_cast<size_t>(w);
            uint8_t word[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4 && from + static_cast<size_t>(k) < size; ++k) word[k] = data[from + static_cast<size_t>(k)];
            // Sign-extended, as a host with 32-bit words would have them.
            e.word[w] = static_cast<SnvWord>(static_cast<intptr_t>(static_cast<int32_t>(Le32(word))));
        }
        // Pointer-carrying words are the host's memory: an event never names
        // memory the fuzzer does not own.
        e.word[HE_EXTRA] = 0;
        const int32_t arg = static_cast<int32_t>(e.word[HE_X]);
        switch (op % 14) {
        case 0:
        case 1:
        case 2:
        case 3: {
            int32_t handled = -1;
            MovieInstanceDeliverEvent(&instance, &e, &handled);
            Check(handled == -1 || handled == 0 || handled == 1);
            break;
        }
        case 4: {
            uint32_t wait = 0;
            MovieInstanceTick(&instance, 0, &wait, nullptr, nullptr, 0);
            KvlTestClockAdvance(wait);
            ++ticks;
            break;
        }
        case 5: KvlTestClockAdvance(static_cast<uint32_t>(arg) & 0xFFFFF); break;
        case 6: SetMoviePaused(movie, arg & 1); break;
        case 7: MovieInstanceSetHostPaused(&instance, arg & 1); break;
        case 8: MovieInstanceSetActive(&instance, arg & 1); break;
        case 9:
            if (arg & 1) {
                SetScriptRunning(ss, 1);
                ++running;
            } else if (running > 0) {
                SetScriptRunning(ss, 0);
                --running;
            }
            break;
        case 10: SetPlayerTempoScale(score, arg); break;
        case 11: {
            int32_t r = MovieInstanceTakeRequest(&instance);
            Check(r >= 0 && r <= 3);
            break;
        }
        case 12: MovieInstancePlay(&instance); break;
        default:
            if (arg & 1) MovieInstanceStepFrames(&instance, static_cast<int32_t>(e.word[HE_Y]));
            else GoMovieToFrame(movie, static_cast<int32_t>(e.word[HE_Y]) & 0x3400, static_cast<int32_t>(e.word[HE_TIME]));
            break;
        }
        int32_t state = static_cast<int16_t>(instance.word[MI_PLAY_STATE]);
        Check(state == 0 || state == 1 || state == -1);
        // A jump past the end rests one frame beyond it until the next advance.
        Check(GetPlayerFrame(score) >= 0 && GetPlayerFrame(score) <= GetPlayerFrameCount(score) + 1);
        Check(score->stepState >= 1 && score->stepState <= kFrameStepStates);
    }
    while (running-- > 0) SetScriptRunning(ss, 0);
    // What is still queued is delivered by the next ticks.
    for (int i = 0; i < 3; ++i) MovieInstanceTick(&instance, 0, nullptr, nullptr, nullptr, 0);
    KvlTestClockOff();
    MovieInstanceDispose(&instance, 1);
    CloseSession(&session);
    PlayerShutdown(&player);
    return 0;
}
