// Frame records: decode and encode cases, decode(encode(frames)) over random
// frame sequences; the frame buffer: stepping, puppets, field masks,
// snapshots and seeks, channel count, the recording backup, remapping.
#include <gtest/gtest.h>
#include <random>

#include "core/base/byte_order.h"
#include "core/base/engine.h"
#include "core/base/record_list.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"

#include "score_fixture.h"

namespace {

// One record for the decoder and what must come of it. A record is a big-endian length word that
// counts itself, then entries of a size word, an offset word and that many bytes. So 0 8, 0 2, 0
// 4, 7 8 is a record of 8 bytes with one entry that puts 7 and 8 at buffer offsets 4 and 5.
struct DecodeCase {
    const char *name;
    Bytes record;
    uint32_t bufferSize;
    int32_t result;
    // Where the following record starts. It stays at 0, the position the walk began from, for the
    // end and damaged results.
    uint32_t next;
    std::vector<std::pair<uint32_t, uint8_t>> bytes; // expected non-zero buffer bytes
};

// The rows separate two kinds of overrun. An entry that runs past the buffer is tolerated: 4 bytes
// at offset 14 of a 16-byte buffer write 14 and 15 and drop the rest, and the record is still
// passed. An entry that runs past its own record, or a record that runs past the data, is damage.
TEST(FrameDelta, DecodeCases) {
    const DecodeCase cases[] = {
        {"empty record", {0, 2}, 16, kFrameDeltaOk, 2, {}},
        {"one entry", {0, 8, 0, 2, 0, 4, 7, 8}, 16, kFrameDeltaOk, 8, {{4, 7}, {5, 8}}},
        {"two entries",
         {0, 14, 0, 2, 0, 0, 1, 2, 0, 2, 0, 10, 3, 4},
         16,
         kFrameDeltaOk,
         14,
         {{0, 1}, {1, 2}, {10, 3}, {11, 4}}},
        {"clipped at the buffer end", {0, 10, 0, 4, 0, 14, 1, 2, 3, 4}, 16, kFrameDeltaOk, 10, {{14, 1}, {15, 2}}},
        {"offset past the buffer", {0, 8, 0, 2, 0, 16, 1, 2}, 16, kFrameDeltaOk, 8, {}},
        {"zero length ends the walk", {0, 0, 0, 2}, 16, kFrameDeltaEnd, 0, {}},
        {"length 1", {0, 1, 0, 0}, 16, kFrameDeltaDamaged, 0, {}},
        {"entry past its record", {0, 8, 0, 4, 0, 0, 1, 2, 3, 4}, 16, kFrameDeltaDamaged, 0, {}},
        {"entry header past its record", {0, 5, 0, 2, 0}, 16, kFrameDeltaDamaged, 0, {}},
        {"record past the data", {0, 12, 0, 2, 0, 0, 1, 2}, 16, kFrameDeltaDamaged, 0, {}},
        {"length word cut", {0}, 16, kFrameDeltaDamaged, 0, {}},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(c.bufferSize, 0);
        // Starts at a value no row expects, so a call that leaves it unwritten fails the check
        // below.
        uint32_t next = 99;
        EXPECT_EQ(ApplyFrameDelta(c.record.data(), 0, static_cast<uint32_t>(c.record.size()), buffer.data(),
                                  c.bufferSize, &next),
                  c.result);
        EXPECT_EQ(next, c.next);
        // The buffer is compared only after a good decode; what a damaged record leaves in it is
        // not part of the contract tested here.
        if (c.result != kFrameDeltaOk) continue;
        Bytes expected(c.bufferSize, 0);
        for (auto [at, v] : c.bytes) expected[at] = v;
        EXPECT_EQ(buffer, expected);
    }
    // No buffer: the record is not passed.
    const uint8_t rec[] = {0, 2};
    // The result is still kFrameDeltaOk but next comes back as the start position, so a loop over
    // records has to check that next has moved as well as the result, or it would not end.
    uint32_t next = 7;
    EXPECT_EQ(ApplyFrameDelta(rec, 0, 2, nullptr, 0, &next), kFrameDeltaOk);
    EXPECT_EQ(next, 0u);
}

// Encodes one frame as the first of a new score and returns just its record. The score data begins
// with a 20-byte header, so total starts at 20 and EncodeFrame moves it past what it appended; the
// record is the bytes from 20 up to the new total.
Bytes Encoded(const Bytes &current, Bytes &previous, int32_t channels, bool keep) {
    KvlHandle out = NewScoreData(48, channels);
    uint32_t total = 20, count = 0;
    EXPECT_EQ(EncodeFrame(out, &total, &count, current.data(), previous.data(), channels, keep), 1);
    EXPECT_EQ(count, 1u);
    const uint8_t *d = static_cast<const uint8_t *>(KvlHandleData(out));
    Bytes r(d + 20, d + total);
    KvlDisposeHandle(out);
    return r;
}

// With 2 channels the buffer is 384 bytes: 288 for the six slots in front of the sprites, then 48
// for each channel. Changes are found by 16-bit words, and neighbouring changed words share an
// entry.
TEST(FrameDelta, EncodeCases) {
    const int32_t ch = 2;
    Bytes prev(ChannelBufferSize(ch), 0), cur(ChannelBufferSize(ch), 0);
    // An unchanged frame still takes a record, of the length word alone, so that the frame is
    // counted and stepped over.
    EXPECT_EQ(Encoded(cur, prev, ch, true), (Bytes{0, 2})); // no change

    cur[4] = 1;
    cur[7] = 2;  // words at 4 and 6 differ: one entry
    cur[10] = 3; // word at 10: a second entry
    // Length 16 is 2 for the length word, 4 + 4 for the entry at offset 4 and 4 + 2 for the one at
    // 10. The word at 8 is equal in both buffers, which is what splits them.
    EXPECT_EQ(Encoded(cur, prev, ch, true), (Bytes{0, 16, 0, 4, 0, 4, 1, 0, 0, 2, 0, 2, 0, 10, 3, 0}));

    // Last word of the buffer.
    Bytes cur2(ChannelBufferSize(ch), 0);
    // Only byte 383 differs, but the entry holds its whole word, so it starts at 382 (0x017E) and
    // carries 0 and 9.
    cur2[ChannelBufferSize(ch) - 1] = 9;
    Bytes e = Encoded(cur2, prev, ch, true);
    EXPECT_EQ(e, (Bytes{0, 8, 0, 2, static_cast<uint8_t>((383 - 1) >> 8), static_cast<uint8_t>(382), 0, 9}));

    // A sprite whose span number changes is written whole, even when only
    // the span differs; keepPrevious leaves the caller's buffer as it was.
    Bytes p(ChannelBufferSize(ch), 0), c(ChannelBufferSize(ch), 0);
    // Channel 2's record starts at 288 + 48 = 336. Both records have the same type, so the span is
    // the only difference between the frames.
    uint8_t *pr = SpriteRecordAt(p.data(), 2), *cr = SpriteRecordAt(c.data(), 2);
    pr[0] = cr[0] = 1;
    WriteBigU32(pr + kSpriteSpan, 4);
    WriteBigU32(cr + kSpriteSpan, 5);
    Bytes before = p;
    Bytes whole = Encoded(c, p, ch, true);
    EXPECT_EQ(p, before);
    ASSERT_EQ(whole.size(), 2u + 4 + 48);
    EXPECT_EQ(ReadBigU16(whole.data() + 2), 48);
    EXPECT_EQ(ReadBigU16(whole.data() + 4), 288 + 48);
    EXPECT_EQ(Bytes(whole.begin() + 6, whole.end()), Bytes(cr, cr + 48));
    // Span 0 in the new frame: only the changed words.
    WriteBigU32(cr + kSpriteSpan, 0);
    // The span goes from 4 to 0, and only its low word differs. That word is 10 bytes into the
    // record, at 336 + 10 = 346, or 0x015A.
    EXPECT_EQ(Encoded(c, p, ch, true), (Bytes{0, 8, 0, 2, 0x01, 0x5A, 0, 0}));
}

// Random frames, each changing a few runs of bytes of the previous one.
std::vector<Bytes> RandomFrames(std::mt19937 &rng, int32_t channels, int32_t count) {
    // Each frame starts from the one before it, as in a real score, so the deltas stay partial. A
    // count of 0 runs can give a frame equal to its predecessor, which exercises the two-byte
    // record.
    std::vector<Bytes> frames;
    Bytes cur(ChannelBufferSize(channels), 0);
    for (int32_t f = 0; f < count; ++f) {
        int runs = rng() % 6;
        for (int r = 0; r < runs; ++r) {
            size_t at = rng() % cur.size(), n = 1 + rng() % 100;
            // About a third of the bytes are forced to 0, so that values also return to zero and
            // the encoder must write that change. A run that reaches the end of the buffer is cut
            // there.
            for (size_t k = at; k < at + n && k < cur.size(); ++k) cur[k] = static_cast<uint8_t>(rng() % 3 ? rng() : 0);
        }
        // About one frame in four sets a span number of 0 to 2 on some channel, to reach both the
        // whole-record path for a new span and the changed-words path for span 0.
        if (rng() % 4 == 0) WriteBigU32(SpriteRecordAt(cur.data(), 1 + rng() % channels) + kSpriteSpan, rng() % 3);
        frames.push_back(cur);
    }
    return frames;
}

TEST(FrameDelta, DecodeOfEncodeReproducesEveryFrame) {
    // A fixed seed gives the same sequences on each run, so the trial and frame named in a failure
    // can be reproduced.
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 30; ++trial) {
        // Every third trial uses 1000 channels, the upper limit that SetScoreChannelCount clamps
        // to; the others use 1 to 40.
        int32_t channels = trial % 3 == 0 ? 1000 : 1 + static_cast<int32_t>(rng() % 40);
        std::vector<Bytes> frames = RandomFrames(rng, channels, 1 + static_cast<int32_t>(rng() % 60));
        KvlHandle out = NewScoreData(48, channels);
        uint32_t total = 20, count = 0;
        Bytes prev(ChannelBufferSize(channels), 0);
        for (const Bytes &f : frames) {
            ASSERT_EQ(EncodeFrame(out, &total, &count, f.data(), prev.data(), channels, false), 1);
            // The encoder was called without keepPrevious and so may change prev. Setting it to
            // the frame just written makes the next delta start from exactly what a decoder will
            // hold.
            prev = f;
        }
        ASSERT_EQ(FinishScoreData(out, total, count, 13), 1);
        ScoreData score = NewScoreList(out);
        ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
        ASSERT_EQ(AttachScoreData(fb, score, 0, false), 1);
        ASSERT_EQ(GetScoreFrameCount(fb), static_cast<int32_t>(frames.size()));
        // A newly attached score stands at frame 0, before the first frame, so the first step
        // decodes frames[0]. Each later step applies its delta on top of the buffer left by the
        // one before, so one wrong record would also spoil the frames after it.
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(StepScoreFrame(fb, false), 1);
            ASSERT_EQ(Bytes(fb->current, fb->current + frames[i].size()), frames[i])
                << "trial " << trial << " frame " << i;
        }
        ReleaseScoreFrameBuffer(fb);
    }
}

// A score of the given frames (channel buffers), encoded.
ScoreData ScoreOf(const std::vector<Bytes> &frames, int32_t channels) {
    KvlHandle out = NewScoreData(48, channels);
    uint32_t total = 20, count = 0;
    Bytes prev(ChannelBufferSize(channels), 0);
    for (const Bytes &f : frames) {
        EncodeFrame(out, &total, &count, f.data(), prev.data(), channels, false);
        prev = f;
    }
    FinishScoreData(out, total, count, 13);
    return NewScoreList(out);
}

TEST(FrameBuffer, StepResultsAtTheEdges) {
    // Header only: every step zeroes and answers 0 while the frame rises.
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
    ASSERT_EQ(AttachScoreData(fb, ScoreOf({}, 4), 0, false), 1);
    // Offset 300 lies in channel 1's record, which starts at 288. The value planted there shows
    // that the step clears the buffer and does not merely leave it alone.
    fb->current[300] = 5;
    EXPECT_EQ(StepScoreFrame(fb, false), 0);
    EXPECT_EQ(fb->current[300], 0);
    EXPECT_EQ(StepScoreFrame(fb, false), 0);
    EXPECT_EQ(GetScoreCurrentFrame(fb), 2);
    // While recording is on, a step past the end of the data answers 1, so a recording can go on
    // beyond the frames the score has.
    fb->recordingOn = 1;
    EXPECT_EQ(StepScoreFrame(fb, false), 1);
    fb->recordingOn = 0;
    ReleaseScoreFrameBuffer(fb);

    // No frame data at all: 1 on the first step only.
    fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
    KvlHandle list = RecordListNew(12, 2, 16, kScoreListFlags);
    ASSERT_EQ(AttachScoreData(fb, list, 0, false), 1);
    EXPECT_EQ(StepScoreFrame(fb, false), 1);
    EXPECT_EQ(StepScoreFrame(fb, false), 0);
    EXPECT_EQ(GetScoreCurrentFrame(fb), 2);
    ReleaseScoreFrameBuffer(fb);

    // Without a score: nothing happens.
    fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
    EXPECT_EQ(StepScoreFrame(fb, false), 0);
    EXPECT_EQ(GetScoreCurrentFrame(fb), 0);
    ReleaseScoreFrameBuffer(fb);
    // A null frame buffer is accepted by both calls and answers 0, the same as a buffer without a
    // score.
    EXPECT_EQ(StepScoreFrame(nullptr, true), 0);
    EXPECT_EQ(GoToScoreFrame(nullptr, 3, true), 0);

    // Past the last frame: zeroed, 0.
    Bytes f(ChannelBufferSize(4), 0);
    f[300] = 1;
    fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
    // The two frames are equal, so the second has no entries and its buffer comes wholly from the
    // first. The third step then shows the difference between an unchanged frame, which keeps the
    // buffer, and no frame, which clears it.
    AttachScoreData(fb, ScoreOf({f, f}, 4), 0, false);
    EXPECT_EQ(StepScoreFrame(fb, false), 1);
    EXPECT_EQ(StepScoreFrame(fb, false), 1); // unchanged frame: a record of length 2
    EXPECT_EQ(fb->current[300], 1);
    EXPECT_EQ(StepScoreFrame(fb, false), 0);
    EXPECT_EQ(fb->current[300], 0);
    ReleaseScoreFrameBuffer(fb);
}

TEST(FrameBuffer, DamagedRecordInMemoryEndsTheFramesWithAnError) {
    EngineSession es{};
    // The second record has a length word of 0, followed by 0 2, which on its own would read as a
    // valid unchanged frame. The walk must stop at the zero word and not skip ahead to it.
    ScoreData score = NewScoreList(ToHandle(FrameDataBytes(13, 48, 2, 3, {Frame({{0, {0, 1}}}), {0, 0, 0, 2}})));
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(&es, 15, nullptr);
    AttachScoreData(fb, score, 0, false);
    EXPECT_EQ(StepScoreFrame(fb, false), 1);
    EXPECT_EQ(StepScoreFrame(fb, false), 0); // the zero length word: no re-reading of the same record
    EXPECT_EQ(StepScoreFrame(fb, false), 0);
    // The frame number rises on failed steps too: one good step and two that answered 0 make 3.
    EXPECT_EQ(GetScoreCurrentFrame(fb), 3);
    ReleaseScoreFrameBuffer(fb);
}

// One way of taking the second step. release is the number given to AttachScoreData, and keep is
// the argument of that step which says whether puppets and field masks are honoured.
struct PuppetCase {
    const char *name;
    int32_t release;
    bool puppet;
    bool fieldMask;
    bool keep;
    uint8_t expectLocV; // low byte of locV after frame 2
    uint8_t expectSpan;
    uint8_t expectType;
};

// The span changes between the frames, so frame 2's record holds the whole sprite and would
// overwrite every puppeted field. The rows tell what survives: a puppet keeps its type and locV
// but takes the new span, while a field mask keeps only the bytes it covers, and only from release
// 0x600 on.
TEST(FrameBuffer, PuppetsAndFieldMasksAcrossASteps) {
    // Frame 1: channel 1 type 1, locV 10, span 1. Frame 2: type 2, locV 20, span 2.
    Bytes f1(ChannelBufferSize(3), 0), f2(ChannelBufferSize(3), 0);
    uint8_t *r1 = SpriteRecordAt(f1.data(), 1), *r2 = SpriteRecordAt(f2.data(), 1);
    r1[0] = 1, r1[kSpriteLocV + 1] = 10, r1[kSpriteSpan + 3] = 1;
    r2[0] = 2, r2[kSpriteLocV + 1] = 20, r2[kSpriteSpan + 3] = 2;
    const PuppetCase cases[] = {
        {"no puppet", 0x850, false, false, true, 20, 2, 2},
        {"puppet kept but its span follows", 0x850, true, false, true, 10, 2, 1},
        {"puppet, step without keeping", 0x850, true, false, false, 20, 2, 2},
        {"field mask on locV from 0x600", 0x600, false, true, true, 10, 2, 2},
        {"field mask below 0x600", 0x5FF, false, true, true, 20, 2, 2},
    };
    for (const PuppetCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
        AttachScoreData(fb, ScoreOf({f1, f2}, 3), c.release, false);
        StepScoreFrame(fb, true);
        // The puppet calls count channels from 0 and SpriteRecordAt counts them from 1, so channel
        // 0 here is the record read back below as 1.
        if (c.puppet) SetChannelPuppet(fb, 0, true);
        if (c.fieldMask) MarkChannelFieldPuppet(fb, 0, kSpriteLocV, 2);
        StepScoreFrame(fb, c.keep);
        const uint8_t *r = SpriteRecordAt(fb->current, 1);
        EXPECT_EQ(r[kSpriteLocV + 1], c.expectLocV);
        EXPECT_EQ(r[kSpriteSpan + 3], c.expectSpan);
        EXPECT_EQ(r[0], c.expectType);
        // The flag must be down again once the step returns, whichever path the step took.
        EXPECT_EQ(fb->inStep, 0);
        ReleaseScoreFrameBuffer(fb);
    }
}

// The special channels have one puppet bit each, where sprites have a flag and a mask of bytes.
// Sound 1 keeps member 4 although frame 2 says 5, because its bit is still set when the step is
// taken.
TEST(FrameBuffer, PuppetFlagsAndSpecialChannels) {
    Bytes f1(ChannelBufferSize(2), 0), f2(ChannelBufferSize(2), 0);
    f1[kSound1Member + 1] = 4;
    f2[kSound1Member + 1] = 5;
    SpriteRecordAt(f2.data(), 2)[kSpriteFlags] = 0x0F;
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
    AttachScoreData(fb, ScoreOf({f1, f2}, 2), 0, false);
    StepScoreFrame(fb, true);
    SetSpecialPuppetBits(fb, kPuppetSound1 | kPuppetTempo);
    ClearSpecialPuppetBits(fb, kPuppetTempo);
    EXPECT_EQ(GetSpecialPuppetMask(fb), kPuppetSound1);
    // Frame 2 brings flags 0x0F. Bits 0 and 1 stay as they were, at 0, and the rest come from the
    // frame, which gives 0x0C. The score is attached with release 0, so this mask does not wait
    // for 0x600 as the locV mask does.
    MarkChannelFlagPuppet(fb, 1, kSpriteFlags, 0x03); // keep bits 0-1 of the old flags (0)
    StepScoreFrame(fb, true);
    EXPECT_EQ(fb->current[kSound1Member + 1], 4);
    EXPECT_EQ(SpriteRecordAt(fb->current, 2)[kSpriteFlags], 0x0C);
    // Turning a puppet off also clears the field mask.
    SetChannelPuppet(fb, 1, true);
    SetChannelPuppet(fb, 1, false);
    EXPECT_FALSE(IsChannelPuppet(fb, 1));
    EXPECT_EQ(fb->fieldMask[1], 0);
    EXPECT_EQ(SpriteRecordAt(fb->fieldMasks, 2)[kSpriteFlags], 0);
    // Out-of-range channels are ignored.
    SetChannelPuppet(fb, -1, true);
    // Indexes run from 0, so 1000 is the first one past the largest channel count.
    SetChannelPuppet(fb, 1000, true);
    MarkChannelFieldPuppet(fb, 999, 0, 48); // beyond this score's 2 channels
    EXPECT_FALSE(IsChannelPuppet(fb, 1000));
    ReleaseScoreFrameBuffer(fb);
}

// 200 frames: the tempo channel sets 20 fps at frame 55 and is empty again
// from 70; it sets 40 at 150 and is empty from 160. A palette at 30.
std::vector<Bytes> TempoScore() {
    std::vector<Bytes> frames;
    Bytes cur(ChannelBufferSize(5), 0);
    for (int f = 1; f <= 200; ++f) {
        SpriteRecordAt(cur.data(), 1 + f % 5)[kSpriteLocH + 1] = static_cast<uint8_t>(f);
        if (f == 55) cur[kTempoValue + 1] = 20, cur[kTempoCode] = 0xF6;
        if (f == 70 || f == 160) cur[kTempoValue + 1] = 0, cur[kTempoCode] = 0;
        if (f == 150) cur[kTempoValue + 1] = 40, cur[kTempoCode] = 0xF6;
        if (f == 30) cur[kPaletteCast + 1] = 1, cur[kPaletteMember + 1] = 9;
        frames.push_back(cur);
    }
    return frames;
}

// A tempo stays in force after its cell is empty: 20 is set at frame 55, its cell is cleared at
// 70, and it still holds at 120. A seek therefore cannot read the tempo from the frame it lands
// on, and has to arrive at the value that playing through would have left.
TEST(FrameBuffer, SeekAndSequentialPlayAgree) {
    std::vector<Bytes> frames = TempoScore();
    // Sequential reference: tempo in force after each frame.
    std::vector<uint16_t> tempo(201, 15);
    ScoreFrameBuffer *seq = CreateScoreFrameBuffer(nullptr, 15, nullptr);
    AttachScoreData(seq, ScoreOf(frames, 5), 0, false);
    for (int f = 1; f <= 200; ++f) {
        StepScoreFrame(seq, false);
        tempo[f] = GetScoreTempo(seq);
    }
    EXPECT_EQ(tempo[120], 20);
    EXPECT_EQ(tempo[200], 40);
    ReleaseScoreFrameBuffer(seq);

    // Snapshots may only make a seek faster, so the same targets must give the same frames, tempo
    // and palette with and without them.
    for (bool snapshots : {false, true}) {
        SCOPED_TRACE(snapshots ? "with snapshots" : "without");
        ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
        AttachScoreData(fb, ScoreOf(frames, 5), 0, snapshots);
        if (snapshots) {
            ASSERT_GT(fb->snapshotCount, 1);
            EXPECT_LE(fb->snapshotCount, kScoreMaxSnapshots);
            EXPECT_LE(KvlGetHandleSize(fb->snapshots), size_t{kScoreMaxSnapshots} * kScoreSnapshotEntrySize);
            EXPECT_EQ(ReadBigU32(KvlHandleData(fb->snapshots)), 51u); // first after frame 50
            // Making the snapshots means going through the score, and the buffer must be back
            // before the first frame when the attach returns.
            EXPECT_EQ(GetScoreCurrentFrame(fb), 0);
        }
        // The order mixes jumps back and forward. It includes 10, before the first snapshot, 51,
        // the frame of the first one, 0, the rewound state, and 55, 150 and 160, where the tempo
        // cell changes.
        const int targets[] = {200, 120, 10, 199, 51, 0, 150, 101, 55, 1, 160, 170};
        for (int t : targets) {
            SCOPED_TRACE(t);
            EXPECT_EQ(GoToScoreFrame(fb, t, false), 1);
            EXPECT_EQ(GetScoreCurrentFrame(fb), t);
            // Frame 0 is the position before the score, with no entry in frames to compare; t - 1
            // would be outside the vector.
            if (t == 0) continue;
            EXPECT_EQ(Bytes(fb->current, fb->current + frames[t - 1].size()), frames[t - 1]);
            EXPECT_EQ(GetScoreTempo(fb), tempo[t]);
            EXPECT_EQ(GetScorePaletteRef(fb, nullptr).member, t >= 30 ? 9 : 0);
        }
        ReleaseScoreFrameBuffer(fb);
    }
}

// The first snapshot belongs to frame 51, so 49 frames yield none even though they were asked for.
// The handle then stays null, and code that uses it has to look at the count first.
TEST(FrameBuffer, ShortScoresHaveNoSnapshots) {
    std::vector<Bytes> all = TempoScore();
    std::vector<Bytes> frames(all.begin(), all.begin() + 49);
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
    AttachScoreData(fb, ScoreOf(frames, 5), 0, true);
    EXPECT_EQ(fb->snapshotCount, 0);
    EXPECT_EQ(fb->snapshots, nullptr);
    ReleaseScoreFrameBuffer(fb);
}

// The limits are 1 and 1000. The rows run on one buffer, so they also grow it from 1 to 1000 and
// shrink it to 37. The slot count and the score's own header have to follow the clamped value: 37
// channels give 43 slots, with the six that stand before the sprites.
TEST(FrameBuffer, ChannelCountIsClamped) {
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
    AttachScoreData(fb, NewScore(), 0, false);
    const std::pair<int32_t, int32_t> rows[] = {{0, 1}, {-3, 1}, {5000, 1000}, {37, 37}};
    for (auto [in, want] : rows) {
        EXPECT_EQ(SetScoreChannelCount(fb, in), 1);
        EXPECT_EQ(GetScoreChannelCount(fb), want);
        EXPECT_EQ(fb->slotCount, want + 6);
        ScoreHeader h;
        ASSERT_TRUE(GetScoreHeader(GetScoreDataList(fb), &h));
        EXPECT_EQ(h.channelCount, want);
    }
    ReleaseScoreFrameBuffer(fb);
}

// The answer is the highest channel that any frame writes to, not how many are written. Offset 100
// is below 288 and so belongs to no sprite; 288 + 48 * 4 + 2 = 482 lies in channel 5's record,
// which starts at 480. Channels 1 to 4 are empty and the result is still 5.
TEST(FrameBuffer, UsedChannelCount) {
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
    AttachScoreData(fb,
                    NewScoreList(ToHandle(
                        FrameDataBytes(13, 48, 20, 2, {Frame({{100, {1, 1}}}), Frame({{288 + 48 * 4 + 2, {1, 1}}})}))),
                    0, false);
    EXPECT_EQ(GetScoreUsedChannelCount(fb), 5);
    ReleaseScoreFrameBuffer(fb);
    EXPECT_EQ(GetScoreUsedChannelCount(nullptr), 0);
}

// The backup must share no handle with the live buffer, because a recording replaces the live
// score and its snapshots while the backup waits. Restoring brings back the position and the
// decoded frame along with the score, so play goes on from frame 120 without a seek.
TEST(FrameBuffer, BackupOwnsWhatItHolds) {
    std::vector<Bytes> frames = TempoScore();
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
    AttachScoreData(fb, ScoreOf(frames, 5), 0, true);
    GoToScoreFrame(fb, 120, false);
    Bytes scoreBefore = FromHandle(fb->score);
    ScoreFrameBuffer *backup = SaveScoreFrameBufferState(fb);
    ASSERT_NE(backup, nullptr);
    EXPECT_NE(backup->score, fb->score);
    EXPECT_NE(backup->snapshots, fb->snapshots);
    EXPECT_EQ(GetScoreCurrentFrame(fb), 0); // live record rewound with new buffers
    // The recording replaces the live score and drops its snapshots.
    AttachScoreData(fb, ScoreOf({frames[0]}, 5), 0, false);
    RestoreScoreFrameBufferState(fb, backup);
    EXPECT_EQ(FromHandle(fb->score), scoreBefore);
    EXPECT_EQ(GetScoreCurrentFrame(fb), 120);
    EXPECT_EQ(Bytes(fb->current, fb->current + frames[119].size()), frames[119]);
    // A seek backwards after the restore shows that the score and its snapshots work again, and
    // not only the frame buffer that was copied back.
    EXPECT_EQ(GoToScoreFrame(fb, 60, false), 1);
    EXPECT_EQ(Bytes(fb->current, fb->current + frames[59].size()), frames[59]);
    // A backup discarded instead of restored frees its own copies only.
    ScoreFrameBuffer *other = SaveScoreFrameBufferState(fb);
    DiscardScoreFrameBufferState(other);
    EXPECT_EQ(GoToScoreFrame(fb, 150, false), 1);
    // Nothing is saved while recording.
    fb->recordingOn = 1;
    // The null result is the caller's sign that there is nothing to restore or discard.
    EXPECT_EQ(SaveScoreFrameBufferState(fb), nullptr);
    fb->recordingOn = 0;
    ReleaseScoreFrameBuffer(fb);
}

// Cast 2 maps to 7, the same number the table below gives as its default, to reach the case where
// a sprite's cast has no place of its own. The others move by ten: 1 becomes 11 and 3 becomes 13.
uint16_t MapPlusTen(void *, uint16_t cast) { return static_cast<uint16_t>(cast == 2 ? 7 : cast + 10); }

TEST(ScoreRemap, ChannelBufferReferences) {
    ScoreRemapTable table{nullptr, 7, MapPlusTen, nullptr};
    Bytes b(ChannelBufferSize(3), 0);
    WriteMemberRef(b.data() + kFrameScriptCast, {1, 4});
    WriteBigU16(b.data() + kTransitionLow, 0x8104); // built-in: left alone
    WriteBigU16(b.data() + kTransitionHigh, 0x8502);
    WriteMemberRef(b.data() + kSound1Cast, {3, 5});
    WriteMemberRef(b.data() + kPaletteCast, {0xFFFF, 0xFFFE}); // built-in palette: left alone
    uint8_t *s1 = SpriteRecordAt(b.data(), 1), *s2 = SpriteRecordAt(b.data(), 2), *s3 = SpriteRecordAt(b.data(), 3);
    // The three sprites differ in what decides their fate: a used sprite with a mapped cast, a
    // used one whose cast falls to the default, and one of type 0, whose reference is left as it
    // is.
    s1[0] = 1, WriteMemberRef(s1 + kSpriteCast, {1, 2});
    s2[0] = 1, WriteMemberRef(s2 + kSpriteCast, {2, 2}); // maps to the default: cleared
    WriteMemberRef(s3 + kSpriteCast, {1, 2});            // type 0: not touched
    RemapChannelBufferRefs(b.data(), table, 3);
    EXPECT_EQ(ReadMemberRef(b.data() + kFrameScriptCast).cast, 11);
    EXPECT_EQ(ReadBigU16(b.data() + kTransitionLow), 0x8104);
    EXPECT_EQ(ReadMemberRef(b.data() + kSound1Cast).cast, 13);
    EXPECT_EQ(ReadMemberRef(b.data() + kSound2Cast).cast, 7); // empty reference takes the default
    EXPECT_EQ(ReadMemberRef(b.data() + kPaletteCast).member, 0xFFFE);
    EXPECT_EQ(ReadMemberRef(s1 + kSpriteCast).cast, 11);
    // A sprite whose cast maps to the default loses its type as well as its reference, so it
    // becomes an empty channel and does not point at a member of the default cast.
    EXPECT_EQ(s2[0], 0);
    EXPECT_EQ(ReadMemberRef(s2 + kSpriteCast).member, 0);
    EXPECT_EQ(ReadMemberRef(s3 + kSpriteCast).cast, 1);

    // Through a whole score: every frame re-encoded with the mapped references.
    Bytes f1(ChannelBufferSize(3), 0), f2(ChannelBufferSize(3), 0);
    SpriteRecordAt(f1.data(), 1)[0] = 1, WriteMemberRef(SpriteRecordAt(f1.data(), 1) + kSpriteCast, {1, 2});
    f2 = f1;
    WriteMemberRef(SpriteRecordAt(f2.data(), 1) + kSpriteCast, {3, 2});
    ScoreData score = ScoreOf({f1, f2}, 3);
    // The same score handle is attached afterwards, so the remapped frames take the place of the
    // old ones inside it.
    EXPECT_EQ(RemapScoreMemberRefs(score, table), 1);
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 15, nullptr);
    AttachScoreData(fb, score, 0, false);
    StepScoreFrame(fb, false);
    EXPECT_EQ(ReadMemberRef(SpriteRecordAt(fb->current, 1) + kSpriteCast).cast, 11);
    StepScoreFrame(fb, false);
    // Frame 2 holds 13, from its own cast 3, so each frame is mapped from its own references and
    // the deltas between the frames are made again to match.
    EXPECT_EQ(ReadMemberRef(SpriteRecordAt(fb->current, 1) + kSpriteCast).cast, 13);
    EXPECT_EQ(ReadMemberRef(fb->current + kSound2Cast).cast, 7);
    ReleaseScoreFrameBuffer(fb);
}

} // namespace
