// Recording: edit sequences run on a small score and checked against the
// frames and spans they leave; a failed allocation anywhere in a recording
// leaves the score as it was.
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/byte_order.h"
#include "core/base/record_list.h"
#include "core/movie.h"
#include "score/frame_buffer.h"
#include "score/frame_labels.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/score_recording.h"
#include "score/sprite_spans.h"

#include "platform/memory.h"

namespace {

constexpr int32_t kChannels = 2; // the fixture scores' channel count

// A frame as text: character c is sprite channel c + 1, a letter a member
// (type 1, cast 1, member = letter - 'A' + 1), '.' an empty channel.
void PutSprite(uint8_t *buffer, int32_t channel, char c) {
    uint8_t *rec = SpriteRecordAt(buffer, channel);
    if (c == '.') {
        rec[kSpriteType] = 0;
        WriteMemberRef(rec + kSpriteCast, ScoreMemberRef{0, 0});
        return;
    }
    rec[kSpriteType] = 1;
    WriteMemberRef(rec + kSpriteCast, ScoreMemberRef{1, static_cast<uint16_t>(c - 'A' + 1)});
}

ScoreData MakeScore(const std::vector<std::string> &frames) {
    KvlHandle out = NewScoreData(kScoreRecordSize, kChannels);
    uint32_t total = kScoreHeaderSize, count = 0;
    std::vector<uint8_t> previous(kScoreFullBufferSize), current(kScoreFullBufferSize);
    for (const std::string &f : frames) {
        std::fill(current.begin(), current.end(), 0);
        for (size_t c = 0; c < f.size(); ++c) PutSprite(current.data(), static_cast<int32_t>(c + 1), f[c]);
        EXPECT_EQ(EncodeFrame(out, &total, &count, current.data(), previous.data(), kChannels, false), 1);
        previous = current;
    }
    EXPECT_EQ(FinishScoreData(out, total, count, kScoreVersion), 1);
    return NewScoreList(out);
}

// Every frame of the score's data as text, with the span each sprite names.
struct Decoded {
    std::vector<std::string> frames;
    std::vector<std::vector<uint32_t>> spans; // per frame, per channel
};

Decoded Decode(ScoreData score) {
    Decoded d;
    uint32_t length = 0;
    const uint8_t *data = ScoreFrameData(score, &length);
    if (data == nullptr) return d;
    ScoreHeader h{};
    ReadScoreHeader(data, length, &h);
    std::vector<uint8_t> buffer(kScoreFullBufferSize, 0);
    uint32_t pos = kScoreHeaderSize;
    for (uint32_t f = 0; f < h.frameCount; ++f) {
        uint32_t next = pos;
        EXPECT_EQ(ApplyFrameDelta(data, pos, length, buffer.data(), kScoreFullBufferSize, &next), kFrameDeltaOk);
        pos = next;
        std::string text;
        std::vector<uint32_t> spans;
        for (int32_t c = 1; c <= kChannels; ++c) {
            const uint8_t *rec = SpriteRecordAt(buffer.data(), c);
            ScoreMemberRef m = ReadMemberRef(rec + kSpriteCast);
            text += m.member == 0 ? '.' : static_cast<char>('A' + m.member - 1);
            spans.push_back(ReadBigU32(rec + kSpriteSpan));
        }
        d.frames.push_back(text);
        d.spans.push_back(spans);
    }
    EXPECT_EQ(pos, length) << "the header's frame count covers every record";
    return d;
}

// The spans in index order: "channel:start-end", with "*X" for a first behaviour of member X.
std::string SpanText(ScoreData score) {
    std::ostringstream out;
    for (int32_t p = 1; p <= SpanCount(score); ++p) {
        int32_t start = 0, end = 0, slot = 0;
        uint32_t span = GetSpanAtPosition(score, p, &start, &end, &slot);
        if (p > 1) out << ' ';
        out << slot - 5 << ':' << start << '-' << end;
        uint32_t ref = 0;
        if (GetSpanBehaviourRef(score, span, 0, &ref)) out << '*' << static_cast<char>('A' + (ref >> 16) - 1);
    }
    return out.str();
}

// Each sprite shown names a span of its channel that covers the frame.
void ExpectSpansCoverFrames(ScoreData score, const Decoded &d) {
    for (size_t f = 0; f < d.frames.size(); ++f)
        for (int32_t c = 0; c < kChannels; ++c) {
            if (d.frames[f][c] == '.') continue;
            int32_t start = 0, end = 0, slot = 0;
            ASSERT_TRUE(GetSpanInfo(score, d.spans[f][c], &start, &end, &slot))
                << "frame " << f + 1 << " channel " << c + 1;
            EXPECT_EQ(slot, c + 6);
            EXPECT_LE(start, static_cast<int32_t>(f + 1));
            EXPECT_GE(end, static_cast<int32_t>(f + 1)) << "frame " << f + 1 << " channel " << c + 1;
        }
}

// Runs the edit script: tokens separated by blanks.
//   gN go to frame N      b begin (spans)   f begin (frames only)
//   sCX channel C shows X (or '.'), marked  u update and step on
//   i insert  d delete  c clear  xCX channel C's behaviour becomes X
//   E commit with the last frame  R release puppets (commit, no last frame)  A cancel
//   U update and step on until no span number is left to write
// Answers the result of the last commit.
int32_t RunOps(ScoreFrameBuffer *fb, const std::string &ops) {
    std::istringstream in(ops);
    std::string op;
    int32_t result = -1;
    while (in >> op) {
        switch (op[0]) {
        case 'g': GoToScoreFrame(fb, std::stoi(op.substr(1)), false); break;
        case 'b': ScoreBeginRecording(fb); break;
        case 'f': StartScoreRecording(fb, false); break;
        case 's': {
            const int32_t channel = op[1] - '0';
            PutSprite(fb->current, channel, op[2]);
            MarkChannelRecorded(fb, channel + 5);
            break;
        }
        case 'u':
        case 'U':
            for (int32_t guard = 0; guard < 100; ++guard) {
                ScoreUpdateRecordedFrame(fb);
                StepScoreFrame(fb, true);
                ScoreFlushRecordedChannels(fb);
                CountRecordedFrame(fb);
                if (op[0] == 'u' || !ScoreHasRecordedChanges(fb)) break;
            }
            break;
        case 'i': InsertFrameWhileRecording(fb); break;
        case 'd':
            StepScoreFrame(fb, true);
            ScoreFlushRecordedChannels(fb);
            ScoreDeleteFrame(fb);
            CountRecordedFrame(fb);
            break;
        case 'c': ClearFrameWhileRecording(fb); break;
        case 'x': {
            const uint32_t ref = 1u | (static_cast<uint32_t>(op[2] - 'A' + 1) << 16);
            RecordChannelChange(fb, op[1] - '0' + 5, ref);
            break;
        }
        case 'E': result = CommitRecording(fb, true, false, false, -1); break;
        case 'R': result = ScoreReleasePuppets(fb); break;
        case 'A': CancelRecording(fb); break;
        default: ADD_FAILURE() << "unknown op " << op;
        }
    }
    return result;
}

ScoreFrameBuffer *BufferOver(const std::vector<std::string> &frames) {
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 0, nullptr);
    EXPECT_NE(fb, nullptr);
    EXPECT_EQ(AttachScoreData(fb, MakeScore(frames), 0, false), 1);
    return fb;
}

struct Row {
    const char *name;
    std::vector<std::string> score;
    const char *ops;
    std::vector<std::string> frames;
    const char *spans;
};

const Row kRows[] = {
    {"replace one frame", {"A.", "A.", "A."}, "g2 f s1B u R", {"A.", "B.", "A."}, ""},
    {"insert repeats the frame", {"A.", "B."}, "g1 f i u R", {"A.", "A.", "B."}, ""},
    {"delete drops the frame", {"A.", "B.", "C."}, "g1 f d R", {"B.", "C."}, ""},
    {"clear empties the frame", {"AB", "AB"}, "g1 f c u R", {"..", "AB"}, ""},
    {"commit with the last frame", {"A.", "A."}, "g1 f s2B E", {"AB", "A."}, ""},
    {"commit past the end pads with empty frames", {"A."}, "g3 f s1B E", {"A.", "..", "B."}, ""},
    {"cancel keeps the score", {"A.", "A."}, "g1 f s1B u A", {"A.", "A."}, ""},
    {"frames recorded into spans", {}, "b s1A u s1A u s2B u R", {"A.", "A.", ".B"}, "1:1-2 2:3-3"},
    {"a changed member starts a span", {}, "b s1A u s1B u R", {"A.", "B."}, "1:1-1 1:2-2"},
    {"clearing inside a span splits it",
     {},
     "b s1A u s1A u s1A u s1A u s1A u R g3 b c u u E",
     {"A.", "A.", "..", "A.", "A."},
     "1:1-2 1:4-5"},
    // A split span's frames take the new span's number up to its last frame,
    // also when the commit does not append the frame it stands on.
    {"a split span is written to its end before a commit without the last frame",
     {},
     "b s1A u s1A u s1A u s1A u s1A u R g3 b c U R",
     {"A.", "A.", "..", "A.", "A."},
     "1:1-2 1:4-5"},
    // Committed on the new span's last frame, or before it, without that
    // frame: the frames not recorded name the new span all the same.
    {"a split span's last frame takes its span in a commit without it",
     {},
     "b s1A u s1A u s1A u s1A u s1A u R g3 b c u u R",
     {"A.", "A.", "..", "A.", "A."},
     "1:1-2 1:4-5"},
    {"a split span's unrecorded frames take its span in a commit before them",
     {},
     "b s1A u s1A u s1A u s1A u s1A u R g3 b c u R",
     {"A.", "A.", "..", "A.", "A."},
     "1:1-2 1:4-5"},
    {"clearing the first frame moves the start", {}, "b s1A u s1A u s1A u R g1 b c u E", {"..", "A.", "A."}, "1:2-3"},
    {"clearing the last frame moves the end", {}, "b s1A u s1A u s1A u R g3 b c E", {"A.", "A.", ".."}, "1:1-2"},
    {"a new behaviour in the middle splits the span in three",
     {},
     "b s1A u s1A u s1A u s1A u s1A u R g3 b x1C u u E",
     {"A.", "A.", "A.", "A.", "A."},
     "1:1-2 1:3-3*C 1:4-5"},
    {"a new behaviour on a one-frame span replaces its behaviours",
     {},
     "b s1A u s1B u R g2 b x1C E",
     {"A.", "B."},
     "1:1-1 1:2-2*C"},
    {"deleting a one-frame span's frame deletes it", {}, "b s1A u s2B u s2B u R g1 b d E", {".B", ".B"}, "2:1-2"},
    {"inserting inside a span lengthens it", {}, "b s1A u s1A u R g1 b i u E", {"A.", "A.", "A."}, "1:1-3"},
    {"inserting before a span moves it on", {}, "b s1A u s2B u R g1 b i u E", {"A.", "A.", ".B"}, "1:1-2 2:3-3"},
};

TEST(ScoreRecording, EditSequences) {
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        ScoreFrameBuffer *fb = BufferOver(row.score);
        RunOps(fb, row.ops);
        EXPECT_FALSE(IsScoreRecording(fb));
        Decoded d = Decode(fb->score);
        EXPECT_EQ(d.frames, row.frames);
        EXPECT_EQ(GetScoreFrameCount(fb), static_cast<int32_t>(row.frames.size()));
        EXPECT_EQ(SpanText(fb->score), row.spans);
        if (*row.spans != 0) ExpectSpansCoverFrames(fb->score, d);
        ReleaseScoreFrameBuffer(fb);
    }
}

// Labels of the movie the buffer plays move with inserted and deleted frames.
TEST(ScoreRecording, LabelsFollowInsertedAndDeletedFrames) {
    struct Row {
        const char *ops;
        std::vector<int32_t> frames; // of the labels a, b, c (on frames 1, 2, 3 before)
        std::vector<std::string> names;
    } rows[] = {
        {"g1 b i u E", {2, 3, 4}, {"a", "b", "c"}},
        {"g2 b i u E", {1, 3, 4}, {"a", "b", "c"}},
        // The deleted frame's label goes; the next frame's label comes onto its place.
        {"g1 b d E", {1, 2}, {"b", "c"}},
        {"g2 b d E", {1, 2}, {"a", "c"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.ops);
        MovieRecord record{};
        ScorePlayer player{};
        player.record = &record;
        const char *names[] = {"a", "b", "c"};
        for (int32_t i = 0; i < 3; ++i) {
            const int32_t n = AddLabel(&record.labels, i + 1);
            ASSERT_EQ(SetLabelText(&record.labels, n, names[i], 1), 1);
        }
        ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 0, &player);
        AttachScoreData(fb, MakeScore({"A.", "B.", "C."}), 0, false);
        RunOps(fb, row.ops);
        std::vector<int32_t> frames;
        std::vector<std::string> got;
        for (int32_t n = 1; n <= LabelCount(&record.labels); ++n) {
            int32_t length = 0;
            const char *text = LabelText(&record.labels, n, &length);
            frames.push_back(LabelFrame(&record.labels, n));
            got.emplace_back(text, static_cast<size_t>(length));
        }
        EXPECT_EQ(frames, row.frames);
        EXPECT_EQ(got, row.names);
        EXPECT_EQ(record.modified, 1);
        ReleaseScoreFrameBuffer(fb);
        LabelsFree(&record.labels);
    }
}

TEST(ScoreRecording, SpriteSpanKeyframesAndTweening) {
    // Flushing while recording compares: an unchanged sprite adds a keyframe.
    ScoreFrameBuffer *fb = BufferOver({});
    RunOps(fb, "b s1A u s1A u s1A u R");
    ASSERT_EQ(SpanCount(fb->score), 1);
    uint32_t span = SpanAtPosition(fb->score, 1);
    EXPECT_EQ(SpanKeyframeCount(fb->score, span), 3);
    EXPECT_EQ(GetKeyframe(fb->score, span, 1), 1);
    EXPECT_EQ(GetKeyframe(fb->score, span, 2), 2);
    ReleaseScoreFrameBuffer(fb);

    // Without the compare flag (old scores) an unchanged sprite is tweened instead.
    ScoreData list = NewScore();
    std::vector<uint8_t> prev(kScoreRecordSize, 0), cur(kScoreRecordSize, 0);
    cur[kSpriteType] = 1;
    WriteMemberRef(cur.data() + kSpriteCast, ScoreMemberRef{1, 4});
    const int32_t slot = kScoreSpecialChannels;
    ASSERT_EQ(RecordSlotIntoSpan(list, nullptr, nullptr, cur.data(), prev.data(), 0, slot, 1, false), 1);
    const uint32_t first = SlotSpanNumber(cur.data(), slot);
    ASSERT_NE(first, 0u);
    prev = cur;
    std::vector<uint8_t> same = cur;
    ASSERT_EQ(RecordSlotIntoSpan(list, nullptr, nullptr, same.data(), prev.data(), 0, slot, 2, false), 1);
    EXPECT_EQ(SlotSpanNumber(same.data(), slot), first);
    EXPECT_EQ(same[kSpriteLine] & 0x80, 0x80) << "tweened";
    EXPECT_EQ(SpanKeyframeCount(list, first), 1);
    EXPECT_EQ(SpanEnd(list, first), 2);
    // A moved sprite gets a keyframe at its offset in the span.
    std::vector<uint8_t> moved = cur;
    moved[kSpriteLocH + 1] = 9;
    ASSERT_EQ(RecordSlotIntoSpan(list, nullptr, nullptr, moved.data(), prev.data(), 0, slot, 3, false), 1);
    EXPECT_EQ(GetKeyframe(list, first, 1), 2);
    // A different behaviour starts a new span carrying it.
    std::vector<uint8_t> scripted = cur;
    ASSERT_EQ(RecordSlotIntoSpan(list, nullptr, nullptr, scripted.data(), moved.data(), 0x00050001u, slot, 4, false),
              1);
    const uint32_t second = SlotSpanNumber(scripted.data(), slot);
    EXPECT_NE(second, first);
    uint32_t ref = 0;
    EXPECT_EQ(GetSpanBehaviourRef(list, second, 0, &ref), 1);
    EXPECT_EQ(ref, 0x00050001u);
    // An empty identity enters nothing; a type-0 sprite's member is cleared in the record.
    std::vector<uint8_t> hidden = cur;
    hidden[kSpriteType] = 0;
    EXPECT_EQ(RecordSlotIntoSpan(list, nullptr, nullptr, hidden.data(), prev.data(), 0, slot, 5, false), 1);
    EXPECT_EQ(ReadMemberRef(hidden.data() + kSpriteCast).member, 0);
    std::vector<uint8_t> none(kScoreRecordSize, 0);
    const int32_t before = SpanCount(list);
    EXPECT_EQ(RecordSlotIntoSpan(list, nullptr, nullptr, none.data(), prev.data(), 0, slot, 6, false), 1);
    EXPECT_EQ(SpanCount(list), before);
    HandleRelease(list);
}

TEST(ScoreRecording, SlotIdentities) {
    std::vector<uint8_t> rec(kScoreRecordSize, 0);
    rec[4] = 0;
    rec[5] = 30; // tempo value 30
    rec[6] = static_cast<uint8_t>(kTempoFps);
    EXPECT_EQ(SlotIdentity(rec.data(), kSlotTempo), 30u | (0xF6u << 16));
    rec[5] = 0;
    EXPECT_EQ(SlotIdentity(rec.data(), kSlotTempo), 0u) << "code -10 with value 0 is no tempo";
    WriteMemberRef(rec.data(), ScoreMemberRef{2, 7});
    EXPECT_EQ(SlotIdentity(rec.data(), kSlotSound1), 2u | (7u << 16));
    SetSlotSpanNumber(rec.data(), kSlotPalette, 99);
    EXPECT_EQ(ReadBigU32(rec.data() + 16), 99u);
    struct {
        int32_t a0, a1, b0, b1, relation;
    } rows[] = {
        {1, 2, 3, 3, kRangeDisjoint}, {3, 3, 3, 3, kRangeEqual},        {1, 3, 3, 3, kRangeEndsInside},
        {1, 5, 3, 3, kRangeCovers},   {3, 5, 3, 3, kRangeStartsInside}, {4, 5, 3, 3, kRangeDisjoint},
    };
    for (auto r : rows) EXPECT_EQ(RangeRelation(r.a0, r.a1, r.b0, r.b1), r.relation) << r.a0 << "-" << r.a1;
}

TEST(ScoreRecording, FrameRangeOperations) {
    ScoreData score = MakeScore({"A.", "B.", "C."});
    KvlHandle data = RecordListItemToHandle(score, 0);
    ASSERT_NE(data, nullptr);
    KvlSetHandleSize(data, ReadBigU32(KvlHandleData(data)));
    EXPECT_EQ(FrameDataCount(data), 3);
    EXPECT_EQ(RemoveFrameRange(data, 2, 1), 1);
    EXPECT_EQ(FrameDataCount(data), 2);
    EXPECT_EQ(ReadBigU32(static_cast<uint8_t *>(KvlHandleData(data)) + 8), 2u);
    EXPECT_EQ(ReadBigU32(KvlHandleData(data)), KvlGetHandleSize(data));
    const uint8_t empty[] = {0, 2, 0, 2};
    EXPECT_EQ(InsertFrameRecords(data, 1, empty, sizeof empty, 2), 1);
    EXPECT_EQ(FrameDataCount(data), 4);
    EXPECT_EQ(RemoveFrameRange(data, 3, 100), 1) << "a range past the end stops at the end";
    EXPECT_EQ(FrameDataCount(data), 2);
    EXPECT_EQ(RemoveFrameRange(data, 0, 1), 0);
    KvlHandle body = StripScoreHeader(data);
    EXPECT_EQ(KvlGetHandleSize(body), KvlGetHandleSize(data) - kScoreHeaderSize);
    KvlDisposeHandle(body);
    KvlDisposeHandle(data);
    HandleRelease(score);

    ScoreFrameBuffer *fb = BufferOver({"AB"});
    EXPECT_EQ(AppendEmptyFrames(fb, 3), 1);
    EXPECT_EQ(Decode(fb->score).frames, (std::vector<std::string>{"AB", "..", "..", ".."}));
    ReleaseScoreFrameBuffer(fb);
}

// Past the last frame a go-to jumps: a far frame number reads the empty frame at once.
TEST(ScoreRecording, FarFramesAreReachedAtOnce) {
    ScoreFrameBuffer *fb = BufferOver({"AB", "A."});
    EXPECT_EQ(GoToScoreFrame(fb, INT32_MAX, false), 0) << "past the last frame";
    EXPECT_EQ(GetScoreCurrentFrame(fb), INT32_MAX);
    EXPECT_EQ(SpriteRecordAt(fb->current, 1)[kSpriteType], 0);
    EXPECT_EQ(GoToScoreFrame(fb, 1, false), 1);
    EXPECT_EQ(ReadMemberRef(SpriteRecordAt(fb->current, 2) + kSpriteCast).member, 2);
    EXPECT_EQ(GoToScoreFrame(fb, 3, false), 0);
    EXPECT_EQ(GetScoreCurrentFrame(fb), 3);
    ReleaseScoreFrameBuffer(fb);
}

TEST(ScoreRecording, OperationsOutsideARecordingDoNothing) {
    ScoreFrameBuffer *fb = BufferOver({"A."});
    const size_t size = KvlGetHandleSize(fb->score);
    EXPECT_EQ(ScoreUpdateRecordedFrame(fb), 1);
    EXPECT_EQ(InsertFrameWhileRecording(fb), 1);
    EXPECT_EQ(DeleteFrameWhileRecording(fb), 1);
    EXPECT_EQ(ClearFrameWhileRecording(fb), 1);
    EXPECT_EQ(RecordChannelChange(fb, 6, 0x10001), 1);
    EXPECT_EQ(CommitRecording(fb, true, false, false, -1), 1);
    EXPECT_EQ(EndRecording(fb, true), nullptr);
    EXPECT_EQ(KvlGetHandleSize(fb->score), size);
    EXPECT_EQ(Decode(fb->score).frames, (std::vector<std::string>{"A."}));
    ReleaseScoreFrameBuffer(fb);
}

// A failed allocation at any point of a recording either leaves the score
// exactly as it was when recording began or gives the full result.
TEST(ScoreRecording, FailedAllocationLeavesTheScoreAsItWas) {
    const char *ops = "b s1A u s1A u s1A u s1A u R g2 b x1C s2B u c u E";
    ScoreFrameBuffer *good = BufferOver({});
    RunOps(good, ops);
    const std::vector<std::string> expected = Decode(good->score).frames;
    const std::string expectedSpans = SpanText(good->score);
    ReleaseScoreFrameBuffer(good);

    int failedCommits = 0;
    for (uint64_t n = 1; n < 4000; ++n) {
        ScoreFrameBuffer *fb = BufferOver({});
        RunOps(fb, "b s1A u s1A u s1A u s1A u R g2");
        const std::vector<uint8_t> before(static_cast<uint8_t *>(KvlHandleData(fb->score)),
                                          static_cast<uint8_t *>(KvlHandleData(fb->score)) +
                                              KvlGetHandleSize(fb->score));
        const uint64_t start = KvlAllocCount();
        KvlSetAllocFailAt(n);
        const int32_t result = RunOps(fb, "b x1C s2B u c u E");
        const bool failed = KvlAllocCount() - start >= n;
        KvlSetAllocFailAt(0);
        EXPECT_FALSE(IsScoreRecording(fb));
        if (result == 0) {
            ++failedCommits;
            ASSERT_EQ(KvlGetHandleSize(fb->score), before.size()) << n;
            EXPECT_EQ(std::memcmp(KvlHandleData(fb->score), before.data(), before.size()), 0) << n;
        } else if (!failed) {
            EXPECT_EQ(Decode(fb->score).frames, expected);
            EXPECT_EQ(SpanText(fb->score), expectedSpans);
            ReleaseScoreFrameBuffer(fb);
            break;
        } else {
            // The failure came before the recording began: nothing was recorded.
            const bool same = KvlGetHandleSize(fb->score) == before.size() &&
                              std::memcmp(KvlHandleData(fb->score), before.data(), before.size()) == 0;
            EXPECT_TRUE(same || Decode(fb->score).frames == expected) << n;
        }
        ReleaseScoreFrameBuffer(fb);
    }
    EXPECT_GT(failedCommits, 0) << "some allocations fail inside the recording";
}

} // namespace
