// Score editing handles, channel members and sprite spans through the ordinals.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "snvapi.h"

namespace {

// Drives the score editing exports as a host does, each looked up by ordinal and cast to the type
// of its declaration, so the ordinal and the function named in decltype must belong together. A
// test makes an editing handle with 418, edits spans, channels or frames through it, reads the
// result back and ends the handle with 409. Frame edits made while recording reach the stored
// score through a commit (408), which is why the recording tests commit before they compare
// frames. Refused calls answer 0, and many rows probe the value just inside a limit and the one
// just outside it.
template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

// Owns one editing handle on an empty score for the length of a test. A constructor cannot use
// ASSERT, so tests check fb themselves. The destructor passes the address of fb because ending a
// handle also sets the caller's pointer to null.
struct Editing {
    ScoreFrameBuffer *fb = Export<decltype(&NewScoreEditing)>(418)(nullptr);
    ~Editing() { Export<decltype(&ScoreEndEditing)>(409)(&fb); }
};

TEST(ScoreApi, ListsAndHandles) {
    SnvHandle list = Export<decltype(&ApiNewScore)>(419)();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Export<decltype(&IsScoreEmpty)>(420)(list), 1);
    // A null list counts as an empty score, not as an error.
    EXPECT_EQ(Export<decltype(&IsScoreEmpty)>(420)(nullptr), 1);
    ScoreFrameBuffer *fb = Export<decltype(&NewScoreEditing)>(418)(list);
    ASSERT_NE(fb, nullptr);
    EXPECT_NE(Export<decltype(&ApiGetScoreDataList)>(422)(fb), list) << "the handle edits a copy";
    EXPECT_EQ(Export<decltype(&ScoreEditingFrameCount)>(401)(fb), 0);
    // The handle is ended before its list is freed. Both calls take the address of the caller's
    // variable and null it.
    Export<decltype(&ScoreEndEditing)>(409)(&fb);
    EXPECT_EQ(fb, nullptr);
    Export<decltype(&FreeScore)>(421)(&list);
    EXPECT_EQ(list, nullptr);
}

// Span calls take the handle first: a span made through one handle is not
// seen through another, and a null handle answers 0.
TEST(ScoreApi, SpanCallsTakeTheHandleFirst) {
    Editing a, b;
    ASSERT_NE(a.fb, nullptr);
    int32_t span = Export<decltype(&ScoreSpanNew)>(416)(a.fb, 3, 10);
    // Span numbers here start no lower than 3, so the 0 of a refused call further down cannot be
    // taken for a span.
    ASSERT_GE(span, 3);
    EXPECT_EQ(Export<decltype(&ScoreSpanCount)>(435)(a.fb), 1);
    EXPECT_EQ(Export<decltype(&ScoreSpanCount)>(435)(b.fb), 0);
    EXPECT_EQ(Export<decltype(&ScoreSpanStart)>(433)(a.fb, span), 10);
    EXPECT_EQ(Export<decltype(&ScoreSpanStart)>(433)(nullptr, span), 0);
    EXPECT_EQ(Export<decltype(&ScoreSetSpanEnd)>(444)(a.fb, span, 20), 1);
    int32_t start = 0, end = 0, channel = 0;
    EXPECT_EQ(Export<decltype(&ScoreGetSpanInfo)>(437)(a.fb, span, &start, &end, &channel), 1);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 20);
    EXPECT_EQ(channel, 3) << "API channels come back as given";
    EXPECT_EQ(Export<decltype(&ScoreSpanChannel)>(440)(a.fb, span), 3);
    // Channel order on equal starts: tempo (-4) before palette (0) before transition (-3).
    int32_t transition = Export<decltype(&ScoreSpanNew)>(416)(a.fb, -3, 10);
    int32_t palette = Export<decltype(&ScoreSpanNew)>(416)(a.fb, 0, 10);
    int32_t tempo = Export<decltype(&ScoreSpanNew)>(416)(a.fb, -4, 10);
    // All four spans start at 10, so channel alone decides their order. They were made as span,
    // transition, palette, tempo, the exact reverse of what is expected, so creation order cannot
    // pass. Positions count from 1.
    int32_t order[] = {tempo, palette, transition, span};
    for (int32_t p = 1; p <= 4; ++p) EXPECT_EQ(Export<decltype(&ScoreSpanAtPosition)>(436)(a.fb, p), order[p - 1]);
    // One step below the lowest channel, -5, and, on the next line, a channel above the highest:
    // both give 0 instead of a span.
    EXPECT_EQ(Export<decltype(&ScoreSpanNew)>(416)(a.fb, -6, 1), 0);
    EXPECT_EQ(Export<decltype(&ScoreSpanNew)>(416)(a.fb, 1001, 1), 0);
    EXPECT_EQ(Export<decltype(&ScoreAddKeyframe)>(445)(a.fb, span, 4), 1);
    // One add leads to a count of 2, so the span already held a keyframe before it.
    EXPECT_EQ(Export<decltype(&ScoreSpanKeyframeCount)>(441)(a.fb, span), 2);
    EXPECT_EQ(Export<decltype(&ScoreSpanCopy)>(461)(a.fb, span, b.fb, span), 0) << "no such span in b";
    EXPECT_EQ(Export<decltype(&ScoreSpanDelete)>(417)(a.fb, span), 1);
    // Positions start at 1, which leaves 0 to mean that the span is not in the list.
    EXPECT_EQ(Export<decltype(&ScoreFindSpanPosition)>(439)(a.fb, span), 0);
}

TEST(ScoreApi, ChannelMembersStayInsideTheChannels) {
    Editing e;
    ASSERT_NE(e.fb, nullptr);
    // The upper limit is read from the handle, so the rows below follow its channel count instead
    // of a fixed number.
    const int32_t channels = Export<decltype(&ScoreEditingChannelCount)>(480)(e.fb);
    ASSERT_GT(channels, 0);
    // Each end is tried on both sides: -6 and channels + 1 are refused, -5 and channels are
    // accepted. The accepted rows also leave a member in -5, -4, -3, 0, 1 and the last channel,
    // and the searches below depend on that.
    struct {
        int32_t channel;
        int32_t answer;
    } rows[] = {{-6, 0}, {-5, 1}, {-4, 1}, {-3, 1}, {0, 1}, {1, 1}, {channels, 1}, {channels + 1, 0}, {5000, 0}};
    for (auto r : rows)
        EXPECT_EQ(Export<decltype(&SetChannelMember)>(487)(e.fb, r.channel, 0x00020001u), r.answer) << r.channel;
    uint32_t ref = 0;
    // The range may begin before the first channel; the search still answers -5, the first one
    // filled.
    EXPECT_EQ(Export<decltype(&FirstChannelWithMember)>(486)(e.fb, -10, 5, &ref), -5);
    EXPECT_EQ(ref, 0x00020001u);
    // With nothing found the answer is the end of the range plus one, here -4 + 1 = -3. It does
    // not mean that channel -3 was searched, although that channel holds a member too.
    EXPECT_EQ(Export<decltype(&FirstChannelWithMember)>(486)(e.fb, -4, -4, &ref), -3) << "tempo counts as empty";
    // Of the channels from 2 up, the rows filled just the last, so the search passes the empty
    // ones and stops there, though the range runs 50 further.
    EXPECT_EQ(Export<decltype(&FirstChannelWithMember)>(486)(e.fb, 2, channels + 50, &ref), channels);
    EXPECT_EQ(Export<decltype(&FirstChannelWithMember)>(486)(e.fb, channels + 1, channels + 9, &ref), channels + 10);
    // A reference packs the cast in the low half and the member in the high half: 0x00020001 is
    // member 2 of cast 1, while this one is member 0 of cast 1. The search over channel 1 alone
    // then finds nothing and answers 1 + 1 = 2.
    EXPECT_EQ(Export<decltype(&SetChannelMember)>(487)(e.fb, 1, 0x00000001u), 1);
    EXPECT_EQ(Export<decltype(&FirstChannelWithMember)>(486)(e.fb, 1, 1, &ref), 2) << "member 0 is empty";
}

// The 104-byte sprite record of the host, field by field, through a write,
// a commit and a read of the stored frame.
TEST(ScoreApi, SpriteRecordsRoundTrip) {
    Editing e;
    ASSERT_NE(e.fb, nullptr);
    // Bytes not set below must stay 0, because the comparison after the read covers all 104 bytes,
    // gaps included.
    uint8_t rec[104] = {};
    auto put32 = [&](int at, int32_t v) { std::memcpy(rec + at, &v, 4); };
    auto put16 = [&](int at, uint16_t v) { std::memcpy(rec + at, &v, 2); };
    auto putD = [&](int at, double v) { std::memcpy(rec + at, &v, 8); };
    put32(0, 1);
    put16(4, 2);
    put16(6, 7);
    rec[12] = 3;
    rec[13] = 8;
    put32(16, 1);
    put32(20, 1);
    rec[24] = 200;
    // Byte 28 says whether bytes 25 to 27 are an RGB colour. When it is 0, byte 25 alone counts,
    // as an index.
    rec[25] = 10, rec[26] = 20, rec[27] = 30, rec[28] = 1;
    rec[29] = 5;
    put32(36, -20);
    put32(40, 300);
    put32(44, 64);
    put32(48, 48);
    put32(52, 1);
    put32(56, 1);
    put32(64, 1);
    put32(68, 1);
    rec[72] = 9;
    // 12.5 and -3.25 are exact in binary, so the byte comparison does not trip over rounding.
    putD(80, 12.5);
    putD(88, -3.25);
    put32(96, 1);
    // Frame 1 of an empty score: the record flag pads the score and records.
    ASSERT_EQ(Export<decltype(&ScoreSetSpriteChannel)>(405)(e.fb, 1, 3, rec, 1), 1);
    EXPECT_EQ(Export<decltype(&IsScoreEditingRecording)>(403)(e.fb), 1);
    // The commit also ends recording: 403 answers 1 before it and 0 after.
    ASSERT_EQ(Export<decltype(&CommitScoreEditing)>(408)(e.fb, 0), 1);
    EXPECT_EQ(Export<decltype(&IsScoreEditingRecording)>(403)(e.fb), 0);
    EXPECT_EQ(Export<decltype(&ScoreEditingFrameCount)>(401)(e.fb), 1);
    uint8_t out[104];
    // The fill makes any byte the read leaves unwritten differ from the record.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(Export<decltype(&ScoreGetSpriteChannel)>(404)(e.fb, 1, 3, out), 1);
    EXPECT_EQ(std::memcmp(out, rec, sizeof rec), 0);
    // lineSize "none" and an index colour come back as written.
    rec[12] = 0xFF;
    rec[28] = 0;
    // No commit follows this write, so the read after it must see the edit held by the handle.
    ASSERT_EQ(Export<decltype(&ScoreSetSpriteChannel)>(405)(e.fb, 1, 3, rec, 0), 1);
    ASSERT_EQ(Export<decltype(&ScoreGetSpriteChannel)>(404)(e.fb, 1, 3, out), 1);
    EXPECT_EQ(out[12], 0xFF);
    EXPECT_EQ(out[25], 10);
    EXPECT_EQ(out[26], 0) << "no green without the RGB flag";
    // Channels outside 1..count are refused and read as zero.
    ASSERT_EQ(Export<decltype(&SetScoreEditingChannelCount)>(481)(e.fb, 4), 1);
    struct {
        int32_t channel, answer;
    } rows[] = {{0, 0}, {1, 1}, {4, 1}, {5, 0}, {1001, 0}};
    for (auto r : rows) {
        EXPECT_EQ(Export<decltype(&ScoreGetSpriteChannel)>(404)(e.fb, 1, r.channel, out), r.answer) << r.channel;
        EXPECT_EQ(Export<decltype(&ScoreSetSpriteChannel)>(405)(e.fb, 1, r.channel, rec, 0), r.answer) << r.channel;
    }
    EXPECT_EQ(Export<decltype(&ScoreGetSpriteChannel)>(404)(e.fb, 1, 5, out), 0);
    // These bytes hold 1, 7 and 64 in the written record, so a leftover from an accepted read
    // would show.
    EXPECT_EQ(out[0] | out[6] | out[44], 0) << "a refused read leaves a zeroed record";
    EXPECT_EQ(Export<decltype(&ScoreGetSpriteChannel)>(404)(e.fb, -1, 1, out), 0);
}

TEST(ScoreApi, FrameSettingsRoundTrip) {
    Editing e;
    ASSERT_NE(e.fb, nullptr);
    uint8_t rec[80];
    // The step of 7 gives all 80 bytes different values, so a field stored at the wrong offset is
    // noticed.
    for (int i = 0; i < 80; ++i) rec[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(Export<decltype(&ScoreSetFrameSettings)>(407)(e.fb, 1, rec, 1), 1);
    ASSERT_EQ(Export<decltype(&CommitScoreEditing)>(408)(e.fb, 1), 1);
    uint8_t out[80];
    ASSERT_EQ(Export<decltype(&ScoreGetFrameSettings)>(406)(e.fb, 1, out), 1);
    // Only the record's fields carry over; the gaps read as 0 and the palette speed keeps 5 bits.
    const int fields[][2] = {{0, 1},  {2, 2},  {4, 1},  {8, 4},  {12, 2}, {14, 2}, {17, 1}, {18, 1}, {19, 1}, {20, 2},
                             {22, 2}, {25, 1}, {27, 1}, {28, 4}, {32, 2}, {34, 2}, {36, 1}, {40, 4}, {44, 2}, {46, 2},
                             {48, 1}, {52, 4}, {56, 2}, {58, 2}, {60, 1}, {64, 4}, {68, 2}, {70, 2}, {72, 1}, {76, 4}};
    uint8_t want[80] = {};
    for (auto f : fields) std::memcpy(want + f[0], rec + f[0], static_cast<size_t>(f[1]));
    // Byte 16 is 16 * 7 + 1 = 113, or 0x71; its low 5 bits leave 0x11, which is 17.
    want[16] = rec[16] & 0x1F;
    EXPECT_EQ(std::memcmp(out, want, sizeof want), 0);
    // The palette member read back is the one in force.
    uint32_t palette = Export<decltype(&GetScoreEditingPalette)>(427)(e.fb);
    uint16_t cast, member;
    std::memcpy(&cast, rec + 12, 2);
    std::memcpy(&member, rec + 14, 2);
    EXPECT_EQ(palette, cast | (static_cast<uint32_t>(member) << 16));
}

// Members of channel 1 per frame, read through the ordinals.
std::vector<int> Members(ScoreFrameBuffer *fb) {
    std::vector<int> m;
    uint8_t out[104];
    for (int32_t f = 1; f <= Export<decltype(&ScoreEditingFrameCount)>(401)(fb); ++f) {
        // The answer is not checked: a frame with nothing in channel 1 reads as a zeroed record
        // and so lists member 0.
        Export<decltype(&ScoreGetSpriteChannel)>(404)(fb, f, 1, out);
        uint16_t member;
        std::memcpy(&member, out + 6, 2);
        m.push_back(member);
    }
    return m;
}

TEST(ScoreApi, RecordingThroughTheOrdinals) {
    // The edits capture nothing, so the lambdas convert to plain function pointers. Each runs on a
    // fresh score whose frames hold members 1, 2 and 3; members is what must remain afterwards.
    struct Row {
        const char *name;
        void (*edit)(ScoreFrameBuffer *fb);
        std::vector<int> members;
    } rows[] = {
        {"clear a frame",
         [](ScoreFrameBuffer *fb) {
             Export<decltype(&ScoreGoToFrame)>(425)(fb, 2, 1);
             EXPECT_EQ(Export<decltype(&ScoreClearFrame)>(413)(fb), 1);
             // The empty channels are stored in frame 2 alone. Frame 3 still reads 3, so going
             // there without the record flag does not carry the clear along.
             Export<decltype(&ScoreGoToFrame)>(425)(fb, 3, 0);
             Export<decltype(&CommitScoreEditing)>(408)(fb, 0);
         },
         {1, 0, 3}},
        {"insert a frame",
         [](ScoreFrameBuffer *fb) {
             Export<decltype(&ScoreGoToFrame)>(425)(fb, 1, 1);
             // The new frame repeats frame 1 instead of being empty, and the old frames 2 and 3
             // move back by one.
             EXPECT_EQ(Export<decltype(&ScoreInsertFrame)>(399)(fb), 1);
             Export<decltype(&ScoreGoToFrame)>(425)(fb, 2, 0);
             Export<decltype(&CommitScoreEditing)>(408)(fb, 0);
         },
         {1, 1, 2, 3}},
        {"cancel",
         [](ScoreFrameBuffer *fb) {
             Export<decltype(&ScoreGoToFrame)>(425)(fb, 1, 1);
             Export<decltype(&ScoreClearFrame)>(413)(fb);
             Export<decltype(&ScoreCancelRecording)>(414)(fb);
             EXPECT_EQ(Export<decltype(&IsScoreEditingRecording)>(403)(fb), 0);
             Export<decltype(&ScoreGoToFrame)>(425)(fb, 2, 0); // frame 1 is read again from the score
         },
         {1, 2, 3}},
        {"a counted frame is replaced too",
         [](ScoreFrameBuffer *fb) {
             Export<decltype(&ScoreGoToFrame)>(425)(fb, 1, 0);
             EXPECT_EQ(Export<decltype(&ScoreStartRecording)>(411)(fb, 1), 1);
             EXPECT_EQ(Export<decltype(&ScoreUpdateFrame)>(412)(fb), 1);
             EXPECT_EQ(Export<decltype(&ScoreCountRecordedFrame)>(428)(fb), 1);
             // The expected 1, 0, 3 shows that the handle has left frame 1 by now: the clear falls
             // on frame 2, and the commit writes it there.
             Export<decltype(&ClearScoreEditingChannels)>(429)(fb);
             Export<decltype(&CommitScoreEditing)>(408)(fb, 0);
         },
         {1, 0, 3}},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.name);
        ScoreFrameBuffer *fb = Export<decltype(&NewScoreEditing)>(418)(nullptr);
        uint8_t rec[104] = {};
        rec[0] = 1;
        for (int32_t f = 1; f <= 3; ++f) {
            uint16_t member = static_cast<uint16_t>(f), cast = 1;
            std::memcpy(rec + 4, &cast, 2);
            std::memcpy(rec + 6, &member, 2);
            // The record flag lets each write go one frame past the end, so three writes need just
            // the single commit after the loop.
            ASSERT_EQ(Export<decltype(&ScoreSetSpriteChannel)>(405)(fb, f, 1, rec, 1), 1);
        }
        ASSERT_EQ(Export<decltype(&CommitScoreEditing)>(408)(fb, 0), 1);
        // Checks the starting score first, so that a later mismatch points to the row's edit.
        ASSERT_EQ(Members(fb), (std::vector<int>{1, 2, 3}));
        row.edit(fb);
        EXPECT_EQ(Members(fb), row.members);
        Export<decltype(&ScoreEndEditing)>(409)(&fb);
    }
}

// Going to a frame while recording steps and records every frame on the way.
TEST(ScoreApi, GoToFrameRefusals) {
    Editing e;
    EXPECT_EQ(Export<decltype(&ScoreGoToFrame)>(425)(e.fb, -1, 0), 0);
    // Frames count from 1, so 0 is refused like a negative number.
    EXPECT_EQ(Export<decltype(&ScoreGoToFrame)>(425)(e.fb, 0, 0), 0);
    EXPECT_EQ(Export<decltype(&ScoreGoToFrame)>(425)(e.fb, 2000000, 1), 0) << "too far to record up to";
    EXPECT_EQ(Export<decltype(&ScoreGoToFrame)>(425)(e.fb, 2000000, 0), 0);
    EXPECT_EQ(Export<decltype(&ScoreGoToFrame)>(425)(nullptr, 1, 0), 0);
    // A frame past the end of the score is a valid place to stand, even with no frames at all.
    EXPECT_EQ(Export<decltype(&ScoreGoToFrame)>(425)(e.fb, 5, 0), 1);
    EXPECT_EQ(Export<decltype(&ScoreEditingCurrentFrame)>(402)(e.fb), 5);
    EXPECT_EQ(Export<decltype(&ScoreEditingFrameCount)>(401)(e.fb), 0) << "no recording, nothing padded";
    // Recording pads up to the frame asked for, not to where the handle stood: coming from frame
    // 5, the empty score grows to 3 frames.
    EXPECT_EQ(Export<decltype(&ScoreGoToFrame)>(425)(e.fb, 3, 1), 1);
    // An empty score commits the padding at once; recording goes on at the frame.
    EXPECT_EQ(Export<decltype(&ScoreEditingFrameCount)>(401)(e.fb), 3);
    EXPECT_EQ(Export<decltype(&ScoreEditingCurrentFrame)>(402)(e.fb), 3);
    EXPECT_EQ(Export<decltype(&IsScoreEditingRecording)>(403)(e.fb), 1);
}

} // namespace
