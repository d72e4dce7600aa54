// Host events with any values, delivered to a playing movie. The input is a
// run of operations of 1 + 40 bytes: the first byte picks what the host does
// (deliver the event that follows, tick, let the clock run, pause or resume
// the movie, pause it for the host, make it inactive or active, mark a script
// as running or done, set the tempo scale, take the request, play again,
// go to a frame, step by a delta), the 40 bytes are a HostEvent as ten
// little-endian 32-bit words. The movie is built in memory: a looping score
// with a tempo, a wait of seconds, a wait for a click, sound and video waits
// and tempo codes no wait knows, and three sprites (one moveable, held in a
// second one's rectangle) whose spans carry behaviours that take every
// mouse, key, roll-over and frame message, with a frame script and a movie
// script. Nothing may crash or leak; the instance's words stay what the
// host may read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cast/script_members.h"
#include "core/movie.h"
#include "core/tick_driver.h"
#include "parlo/engine/script_session.h"
#include "score/frame_buffer.h"
#include "score/frame_step.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/sprite_spans.h"

#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "snvapi.h"

namespace {

struct Frame {
    int8_t code;
    uint16_t value;
};

// Sprites: {channel, first frame, last frame, left, top, size, flags}.
struct Sprite {
    int32_t channel, first, last, left, top, size;
    uint8_t flags;
};
const Sprite kSprites[] = {{1, 1, 6, 10, 10, 60, 0}, {2, 1, 12, 30, 30, 20, 0x80}, {3, 4, 12, 0, 0, 200, 0}};
constexpr int32_t kSpriteCount = 3;
// Spans are numbered in the order they are made: 3, 6, 9, then the frame script's 12.
uint32_t SpanNumberOf(int32_t sprite) { return static_cast<uint32_t>(3 + 3 * sprite); }
constexpr uint32_t kFrameScriptSpan = 12;

void PutBe(std::vector<uint8_t> &b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

const char *const kBehaviour = "property spriteNum, n\r"
                               "on beginSprite me\r  n = 0\r  put \"begin\" && spriteNum\rend\r"
                               "on endSprite me\r  put \"end\" && spriteNum\rend\r"
                               "on mouseDown me\r  n = n + 1\r  put \"down\" && n\rend\r"
                               "on mouseUp me\r  put \"up\"\rend\r"
                               "on rightMouseDown me\r  put \"rdown\"\rend\r"
                               "on rightMouseUp me\r  put \"rup\"\rend\r"
                               "on mouseUpOutSide me\r  put \"outside\"\rend\r"
                               "on mouseEnter me\r  put \"enter\"\rend\r"
                               "on mouseLeave me\r  put \"leave\"\rend\r"
                               "on mouseWithin me\r  n = n + 1\rend\r"
                               "on keyDown me\r  put \"key\"\rend\r"
                               "on keyUp me\r  put \"keyup\"\rend\r"
                               "on exitFrame me\r  if n > 3 then n = 0\rend\r"
                               "on prepareFrame me\r  n = n + 1\rend\r";
const char *const kSecond = "property spriteNum\ron mouseDown me\r  put spriteNum\rend\ron enterFrame me\rend\r";
const char *const kFrame = "on exitFrame me\r  put \"frame\"\rend\ron idle me\rend\ron mouseUp me\rend\r";
const char *const kMovie = "on mouseDown\r  put \"movie down\"\rend\ron keyDown\r  put \"movie key\"\rend\r"
                           "on timeout\r  put \"timeout\"\rend\ron enterFrame\rend\r";

KvlHandle FixtureScore(MovieRecord *record) {
    const uint32_t lib = static_cast<uint32_t>(MovieCastLib(record, 1)->number);
    auto ref = [&](uint32_t member) { return MemberRefToMovieRef(record, lib | member << 16); };
    const Frame frames[] = {{-10, 30}, {0, 0},  {-9, 1},  {-8, 0},      {-1, 65535}, {-2, 65534},
                            {3, 0},    {-5, 7}, {-11, 2}, {-9, 0xFFFF}, {-10, 0},    {0, 0}};
    const int32_t channels = 4;
    int32_t number = 0;
    KvlHandle out = NewScoreData(48, channels);
    uint32_t total = 20, count = 0;
    std::vector<uint8_t> prev(static_cast<size_t>(ChannelBufferSize(channels)), 0);
    for (const Frame &f : frames) {
        std::vector<uint8_t> cur = prev;
        cur[kTempoValue] = static_cast<uint8_t>(f.value >> 8);
        cur[kTempoValue + 1] = static_cast<uint8_t>(f.value);
        cur[kTempoCode] = static_cast<uint8_t>(f.code);
        ++number;
        PutBe(cur, kFrameScriptCast, ref(4) & 0xFFFF, 2);
        PutBe(cur, kFrameScriptMember, 4, 2);
        PutBe(cur, kFrameScriptSpan, kFrameScriptSpan, 4);
        for (int32_t k = 0; k < kSpriteCount; ++k) {
            const Sprite &sp = kSprites[k];
            const size_t at = static_cast<size_t>(kFirstSpriteOffset + kScoreRecordSize * (sp.channel - 1));
            std::fill(cur.begin() + static_cast<std::ptrdiff_t>(at), cur.begin() + static_cast<std::ptrdiff_t>(at + 24),
                      0);
            if (number < sp.first || number > sp.last) continue;
            cur[at + kSpriteType] = 2;
            PutBe(cur, at + kSpriteSpan, SpanNumberOf(k), 4);
            PutBe(cur, at + kSpriteLocV, static_cast<uint32_t>(sp.top), 2);
            PutBe(cur, at + kSpriteLocH, static_cast<uint32_t>(sp.left), 2);
            PutBe(cur, at + kSpriteHeight, static_cast<uint32_t>(sp.size), 2);
            PutBe(cur, at + kSpriteWidth, static_cast<uint32_t>(sp.size), 2);
            cur[at + kSpriteFlags] = sp.flags;
        }
        EncodeFrame(out, &total, &count, cur.data(), prev.data(), channels, false);
        prev = cur;
    }
    FinishScoreData(out, total, count, 13);
    ScoreData list = NewScoreList(out);
    // Behaviours: the first sprite gets two, the others one; the frame script one.
    for (int32_t k = 0; k < kSpriteCount; ++k) {
        const Sprite &sp = kSprites[k];
        const uint32_t span = SpanNew(list, sp.channel + 5, sp.first);
        Check(span == SpanNumberOf(k));
        SetSpanEnd(list, span, sp.last);
        AddSpanBehaviour(list, span, ref(1), nullptr);
        if (k == 0) AddSpanBehaviour(list, span, ref(2), nullptr);
    }
    const uint32_t frameSpan = SpanNew(list, 0, 1);
    Check(frameSpan == kFrameScriptSpan);
    SetSpanEnd(list, frameSpan, 12);
    AddSpanBehaviour(list, frameSpan, ref(4), nullptr);
    return list;
}

void MakeScript(EngineMovie *movie, StageContext *stage, uint16_t member, uint32_t kind, const char *text) {
    const uint32_t ref = static_cast<uint32_t>(MovieCastLib(movie->record, 1)->number) | uint32_t{member} << 16;
    Check(ApiCreateMember(movie, nullptr, ref, 11, nullptr, 0, nullptr, 0, 0) == 1);
    SnvMemberValue value{};
    value.word[0] = reinterpret_cast<SnvWord>(text);
    value.word[1] = static_cast<SnvWord>(std::strlen(text));
    Check(SetMemberProp(movie, nullptr, ref, 37, &value) == 1);
    value = SnvMemberValue{};
    value.word[0] = kind;
    Check(SetMemberProp(movie, nullptr, ref, 33, &value) == 1);
    Check(CompileScriptMember(stage, ref) == 1);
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
    StageContext *stage = movie->record->stage;
    MakeScript(movie, stage, 1, 1, kBehaviour);
    MakeScript(movie, stage, 2, 1, kSecond);
    MakeScript(movie, stage, 3, 3, kMovie);
    MakeScript(movie, stage, 4, 1, kFrame);
    Check(AttachPlayerScore(score, FixtureScore(movie->record), 0, false) == 1);
    SetPlayerLoop(score, 1);
    stage->constraint[2] = 3; // the moveable sprite stays inside the third one
    stage->timeoutLength = 30;
    KvlTestClockOn(0);
    MovieInstancePlaySync(&instance, 1);
    MovieInstancePlay(&instance);
    ScriptSession *ss = stage->scriptSession;
    int32_t running = 0;

    const size_t kOp = 41;
    int32_t ticks = 0;
    for (size_t at = 0; at + 1 <= size && ticks < 4000; at += kOp) {
        const uint8_t op = data[at];
        HostEvent e{};
        for (int w = 0; w < HE_WORD_COUNT; ++w) {
            size_t from = at + 1 + 4 * static_cast<size_t>(w);
            uint8_t word[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4 && from + static_cast<size_t>(k) < size; ++k)
                word[k] = data[from + static_cast<size_t>(k)];
            // Sign-extended, as a host with 32-bit words would have them.
            e.word[w] = static_cast<SnvWord>(static_cast<intptr_t>(static_cast<int32_t>(Le32(word))));
        }
        // Pointer-carrying words are the host's memory: an event never names
        // memory the fuzzer does not own.
        e.word[HE_EXTRA] = 0;
        const int32_t arg = static_cast<int32_t>(e.word[HE_X]);
        switch (op % 15) {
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
        case 13:
            stage->buttonStyle = arg & 1;
            stage->checkBoxAccess = (arg >> 1) % 3;
            break;
        default:
            if (arg & 1) MovieInstanceStepFrames(&instance, static_cast<int32_t>(e.word[HE_Y]));
            else
                GoMovieToFrame(movie, static_cast<int32_t>(e.word[HE_Y]) & 0x3400,
                               static_cast<int32_t>(e.word[HE_TIME]));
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
    // Taken down while the test clock still runs.
    MovieInstanceDispose(&instance, 1);
    KvlTestClockOff();
    CloseSession(&session);
    PlayerShutdown(&player);
    return 0;
}
