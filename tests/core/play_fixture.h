// A movie instance that plays a score built in memory, under the simulated
// clock: the score's frames are channel buffers with a tempo, wait or
// palette where a test puts one; the host's loop is a tick, then the clock
// advanced by the wait the tick asked for. Every frame that ends is told to
// the host as movie event 28 {frame, its duration}; the fixture collects them.
#pragma once

#include <cstring>
#include <vector>

#include "core/movie.h"
#include "parlo/engine/script_session.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/score_player.h"

#include "movie_fixture.h"
#include "platform/clock.h"
#include "snvapi.h"

template <typename T> T Ordinal(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

struct FrameSpec {
    int8_t tempoCode = 0;
    uint16_t tempoValue = 0;
};

struct Played {
    int32_t frame;
    int32_t ms;
};

inline std::vector<uint8_t> ChannelBuffer(int32_t channels, const FrameSpec &f) {
    std::vector<uint8_t> b(static_cast<size_t>(ChannelBufferSize(channels)), 0);
    b[kTempoValue] = static_cast<uint8_t>(f.tempoValue >> 8);
    b[kTempoValue + 1] = static_cast<uint8_t>(f.tempoValue);
    b[kTempoCode] = static_cast<uint8_t>(f.tempoCode);
    return b;
}

// A score of the given frames; channel buffers are the frames' deltas.
inline KvlHandle ScoreOfFrames(const std::vector<FrameSpec> &frames, int32_t channels = 2) {
    KvlHandle out = NewScoreData(48, channels);
    uint32_t total = 20, count = 0;
    std::vector<uint8_t> prev(static_cast<size_t>(ChannelBufferSize(channels)), 0);
    for (const FrameSpec &f : frames) {
        std::vector<uint8_t> cur = ChannelBuffer(channels, f);
        EncodeFrame(out, &total, &count, cur.data(), prev.data(), channels, false);
        prev = cur;
    }
    FinishScoreData(out, total, count, 13);
    return NewScoreList(out);
}

struct PlayingMovie : MovieSession {
    ScorePlayer *score = nullptr;

    // Opens the instance as the session's main one, attaches the score, goes
    // to frame 1 as a load does and starts playing it.
    bool Start(const std::vector<FrameSpec> &frames, bool loop = false) {
        if (!Open()) return false;
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        score = record->player;
        if (AttachPlayerScore(score, ScoreOfFrames(frames), 0, false) != 1) return false;
        SetPlayerLoop(score, loop ? 1 : 0);
        KvlTestClockOn(0);
        Ordinal<decltype(&MovieInstanceRewind)>(95)(&instance);
        Ordinal<decltype(&MovieInstancePlay)>(96)(&instance);
        host.Clear();
        return true;
    }

    // One turn of the host's loop: 1 while the movie plays on.
    int32_t Turn(uint32_t *waitOut = nullptr) {
        uint32_t wait = 0;
        int32_t r = Ordinal<decltype(&MovieInstanceTick)>(97)(&instance, 0, &wait, nullptr, nullptr, 0);
        if (waitOut != nullptr) *waitOut = wait;
        KvlTestClockAdvance(wait);
        return r;
    }

    // Turns until `count` frames have ended or the movie stops.
    void PlayFrames(size_t count, int32_t maxTurns = 100000) {
        for (int32_t i = 0; i < maxTurns && Ended().size() < count; ++i)
            if (Turn() == 0) break;
        Ordinal<decltype(&EngineServiceTick)>(107)(movie); // deliver what the last tick posted
    }

    std::vector<Played> Ended() const {
        std::vector<Played> out;
        for (const HostCall &c : host.calls)
            if (c.word == HR_MOVIE_EVENT && c.args[2] == 28)
                out.push_back(Played{static_cast<int32_t>(c.args[3]), static_cast<int32_t>(c.args[4])});
        return out;
    }

    int32_t PlayState() const { return static_cast<int32_t>(static_cast<int16_t>(instance.word[MI_PLAY_STATE])); }
    int32_t Frame() const { return GetPlayerFrame(score); }

    int32_t Deliver(int32_t type, int32_t key = 0, int32_t ch = 0, uint32_t mods = 0, SnvWord window = 0) {
        HostEvent e{};
        e.word[HE_TYPE] = static_cast<SnvWord>(type);
        e.word[HE_KEY_CODE] = static_cast<SnvWord>(key);
        e.word[HE_CHARACTER] = static_cast<SnvWord>(ch);
        e.word[HE_MODIFIERS] = mods;
        e.word[HE_WINDOW] = window;
        int32_t handled = 0;
        Ordinal<decltype(&MovieInstanceDeliverEvent)>(91)(&instance, &e, &handled);
        return handled;
    }
};
