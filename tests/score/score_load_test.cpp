// Score bodies of every stored layout, written byte by byte, load into the
// expected channel buffers; refusals and damage give their codes; a current
// score saves and loads back to the same bytes.
#include <gtest/gtest.h>
#include <string>

#include "core/base/engine.h"
#include "core/base/record_list.h"
#include "core/base/session_errors.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/sprite_spans.h"

#include "platform/stream.h"
#include "score_fixture.h"

namespace {

// A run of bytes the channel buffer must hold from offset on. Runs are copied in list order, so a
// later one may overwrite part of an earlier one; WithSpans depends on this for byte 299.
struct Expect {
    uint32_t offset;
    Bytes bytes;
};

// One score body and the state it must load into. The test steps to frame and then requires the
// next step to fail, so frame has to equal frames.
struct LoadCase {
    const char *name;
    Bytes body;
    // For a version 3 body, true changes the cast number expected in the member references from 1
    // to 0xFFFF.
    bool castLibGiven;
    uint16_t version; // of the loaded frame data
    int32_t channels; // of the loaded frame data
    // Counted from the records for old layouts: the bare v6 case writes 9 into its header but
    // holds one record, so 1 is expected here.
    int32_t frames;
    int32_t frame;              // the frame whose buffer is checked
    std::vector<Expect> expect; // every other byte is 0
    int32_t spans = 0;          // made by the load, each over every frame
};

// One version 3 frame of three 20-byte slots: bytes 0 to 19 hold the script, sound, tempo and
// transition settings together, 20 to 39 the palette, 40 to 59 the first sprite.
Bytes V3Frame() {
    Bytes f(1000, 0);
    // Writes b over the zeroed frame at byte at; bytes not set stay 0.
    auto set = [&](uint32_t at, Bytes b) { std::copy(b.begin(), b.end(), f.begin() + at); };
    set(2, {0x84, 0x02, 30, 5}); // whole stage + 4 quarter seconds, chunk 2, tempo 30, transition 5
    set(6, {0, 7, 0, 8});        // sound 1 and sound 2 members
    set(13, {0x21, 0x22, 0x23}); // tempo, sound 1, sound 2 colours
    set(16, {0, 9, 0x24, 0x25}); // script member, script and transition colours
    set(20, {0, 3, 0x81, 0x82, 0x44, 9, 0, 2, 0, 3});
    set(30, {7, 8, 9});
    set(40, {0, 1, 5, 6, 3, 0x24, 0, 0x11, 0, 10, 0, 20, 0, 30, 0, 40, 0, 0x0C, 0x0A, 0x40});
    // The record is built by hand with a single entry at offset 0. Just the first 60 bytes of f
    // are stored, so anything set beyond them would be lost.
    Bytes out;
    // The length word counts itself: 2 for the word, 4 for the entry header and 60 data bytes give
    // 66.
    Put16(out, 2 + 4 + 60);
    Put16(out, 60);
    Put16(out, 0);
    out.insert(out.end(), f.begin(), f.begin() + 60);
    return out;
}

// V3Frame spread over 48-byte slots: script at 0, tempo at 48, transition at 96, sound 2 at 144,
// sound 1 at 192, palette at 240, first sprite at 288. The 16-bit cast number is written as {0, 1}
// for cast 1 and as {0xFF, 0xFF} for 0xFF. Fields also change order: the sprite's 0x24 moves from
// byte 5 to byte 1.
std::vector<Expect> V3Expected(uint8_t cast) {
    return {
        {0, {cast == 1 ? uint8_t{0} : cast, cast, 0, 9}},
        {8, {0x24}},
        {52, {0, 30, 0xF6, 0x21}},
        {96, {0x81, 0x04, 0x85, 0x02}},
        {104, {0x25}},
        {144, {cast == 1 ? uint8_t{0} : cast, cast, 0, 8}},
        {152, {0x23}},
        {192, {cast == 1 ? uint8_t{0} : cast, cast, 0, 7}},
        {200, {0x22}},
        {240, {cast == 1 ? uint8_t{0} : cast, cast, 0, 3, 9, 0x44, 0x81, 0x82, 0, 2, 0, 3, 7, 8, 9}},
        {288, {1,  0x24, 5,    6,   cast == 1 ? uint8_t{0} : cast, cast, 0, 0x11, 0, 0, 0, 0, 0, 10, 0, 20, 0, 30, 0,
               40, 0x0A, 0x40, 0x03}}};
}

// One version 6 frame of 24-byte slots. The first entry covers bytes 0 to 39 and the second starts
// at 48, the first sprite's slot, so bytes 40 to 47 are named by no entry and stay 0.
Bytes V6Frame() {
    return Frame({{0, {0, 2,    0, 5, 0,    2,    0,    6,    0, 2,    0,    7,    0, 3, 0, 4, 1, 2, 3, 4,
                       5, 0xFD, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE, 9, 0x44, 0x81, 0x82, 0, 2, 0, 3, 7, 8, 9, 0}},
                  {48, {2, 0x81, 0, 1, 0, 0x20, 0, 1, 0, 0x30, 11, 12, 0, 1, 0, 2, 0, 3, 0, 4, 0x35, 0x10, 0x62, 0}}});
}

// Tempo byte 0xFD is -3, which becomes value 3 with code 0xF7 (-9). In the sprite, 0x35 loses bits
// 0x30 and becomes 0x05, and 0x62 loses bits 0x60 and becomes 0x02. The sprite's second reference,
// {0, 1, 0, 0x30}, does not appear in its channel bytes.
std::vector<Expect> V6Expected() {
    return {{0, {0, 2, 0, 5}},
            {8, {4}},
            {52, {0, 3, 0xF7, 1}},
            {96, {0, 3, 0, 4}},
            {104, {5}},
            {144, {0, 2, 0, 7}},
            {152, {3}},
            {192, {0, 2, 0, 6}},
            {200, {2}},
            {240, {0xFF, 0xFF, 0xFF, 0xFE, 9, 0x44, 0x81, 0x82, 0, 2, 0, 3, 7, 8, 9}},
            {288, {2, 0x81, 11, 12, 0, 1, 0, 0x20, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0x05, 0x10, 0x02}}};
}

// Version 11 has 24-byte slots in the same order as the 48-byte ones, so a slot's offset doubles
// on load: 24 goes to 48, 120 to 240 and 144 to 288.
Bytes V11Frame() {
    Bytes script = {0, 3, 0, 1, 0, 0, 0, 0, 7};
    Bytes tempo = {0, 0, 0, 0, 0, 24, 0xF6, 6, 0x99}; // byte 8 of the tempo slot is not carried
    // The trailing 0xAA bytes are markers: the 16 bytes before them are carried over, while these
    // four must come out as 0.
    Bytes palette = {0, 1, 0, 2, 3, 4, 5, 6, 0, 7, 0, 8, 9, 10, 11, 12, 0xAA, 0xAA, 0xAA, 0xAA};
    // The 0xFF bytes show which bits survive: byte 20 becomes 0xCF and byte 22 becomes 0x9F. Byte
    // 23, 0x77, is dropped.
    Bytes sprite = {1, 2, 3, 4, 0, 1, 0, 5, 0, 0, 0, 9, 0, 1, 0, 2, 0, 3, 0, 4, 0xFF, 0x20, 0xFF, 0x77};
    return Frame({{0, script}, {24, tempo}, {120, palette}, {144, sprite}});
}

// Used without WithSpans: this layout makes no spans on load, and the 9 stored in bytes 8 to 11 of
// the sprite is kept as it is.
std::vector<Expect> V11Expected() {
    return {{0, {0, 3, 0, 1, 0, 0, 0, 0, 7}},
            {48, {0, 0, 0, 0, 0, 24, 0xF6, 6}},
            {240, {0, 1, 0, 2, 3, 4, 5, 6, 0, 7, 0, 8, 9, 10, 11, 12}},
            {288, {1, 2, 3, 4, 0, 1, 0, 5, 0, 0, 0, 9, 0, 1, 0, 2, 0, 3, 0, 4, 0xCF, 0x20, 0x9F}}};
}

// Item 1 of a list without spans. NewScore also gives its item 1 four bytes and leaves item 2
// empty.
Bytes Item1() { return {0, 0, 0, 0}; }

// Old layouts have every slot of every frame entered into spans as they load:
// one span per slot in slot order (3 items each, from item 3), written into
// the span fields; the palette's has no place in the intermediate layout
// and is lost. An unchanged sprite in a later frame is marked tweened.
std::vector<Expect> WithSpans(std::vector<Expect> e, bool tweenedLater = false) {
    // Offset of the low byte of a big-endian span number, then its value. Seven slots take items
    // 3, 6, 9, 12, 15, 18 and 21; 18 is the palette's and so is missing here. Byte 299 ends the
    // sprite's field at 288 + 8.
    const uint32_t fields[][2] = {{7, 3}, {51, 6}, {103, 9}, {151, 12}, {199, 15}, {299, 21}};
    // Appended after the slot data on purpose: the sprite's run already covers byte 299 with 0,
    // and the later run has to win.
    for (auto f : fields) e.push_back({f[0], {static_cast<uint8_t>(f[1])}});
    // Byte 22 of the sprite carries the tween mark, so V6Expected's 0x02 becomes 0x82. Testing for
    // offset 288 also keeps the index off the one-byte span runs.
    if (tweenedLater) {
        for (Expect &x : e)
            if (x.offset == 288) x.bytes[22] |= 0x80;
    }
    return e;
}

std::vector<LoadCase> Cases() {
    // A sprite of member 2 in cast 1. Placed at 384 it is the third channel, 288 + 2 * 48, which
    // is the last one a 3-channel score has.
    Bytes sprite3 = {1, 0, 0, 0, 0, 1, 0, 2};
    // Version 12 already has 48-byte slots and keeps its version, with 120 channels although its
    // header says 0. In the clipped case one channel makes a buffer of 288 + 48 = 336 bytes, so an
    // entry of 12 bytes at 328 leaves 8. Empty second frames must repeat the first, since a record
    // stores only changes.
    return {
        {"bare v3", FrameDataBytes(3, 20, 0, 0, {V3Frame()}), false, 13, 120, 1, 1, WithSpans(V3Expected(1)), 7},
        {"bare v3, cast library given", FrameDataBytes(3, 20, 0, 0, {V3Frame()}), true, 13, 120, 1, 1,
         WithSpans(V3Expected(0xFF)), 7},
        {"list v3", ListBytes({FrameDataBytes(3, 20, 0, 0, {V3Frame()}), Item1(), {}}), false, 13, 120, 1, 1,
         WithSpans(V3Expected(1)), 7},
        {"bare v6", FrameDataBytes(6, 24, 0, 9, {V6Frame()}), false, 13, 120, 1, 1, WithSpans(V6Expected()), 7},
        {"bare v6, second frame unchanged", FrameDataBytes(6, 24, 0, 0, {V6Frame(), Frame({})}), false, 13, 120, 2, 2,
         WithSpans(V6Expected(), true), 7},
        {"list v7", ListBytes({FrameDataBytes(7, 24, 0, 0, {V6Frame()}), Item1(), {}}), false, 13, 120, 1, 1,
         WithSpans(V6Expected()), 7},
        {"list v11", ListBytes({FrameDataBytes(11, 24, 0, 5, {V11Frame()}), Item1(), {}}), false, 13, 120, 1, 1,
         V11Expected()},
        {"list v12 kept",
         ListBytes({FrameDataBytes(12, 48, 0, 1, {Frame({{288, sprite3}})}), Item1(), {}}),
         false,
         12,
         120,
         1,
         1,
         {{288, sprite3}}},
        {"list v13, 3 channels",
         ListBytes({FrameDataBytes(13, 48, 3, 2, {Frame({{384, sprite3}}), Frame({})}), Item1(), {}}),
         false,
         13,
         3,
         2,
         2,
         {{384, sprite3}}},
        {"list v13, entry clipped to the buffer",
         ListBytes({FrameDataBytes(13, 48, 1, 1, {Frame({{328, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}}})}), Item1(), {}}),
         false,
         13,
         1,
         1,
         1,
         {{328, {9, 9, 9, 9, 9, 9, 9, 9}}}},
    };
}

TEST(ScoreLoad, EveryLayoutLoadsIntoTheExpectedChannels) {
    for (const LoadCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        EngineSession es{};
        ScoreData score = ConvertScoreData(&es, ToHandle(c.body), c.castLibGiven, "m");
        ASSERT_NE(score, nullptr) << GetSessionError(&es);
        ScoreHeader h;
        ASSERT_TRUE(GetScoreHeader(score, &h));
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(ScoreHeaderChannels(h), c.channels);
        EXPECT_EQ(static_cast<int32_t>(h.frameCount), c.frames);
        // Stops here on a wrong count, because the loop below asks for positions 1 to c.spans.
        ASSERT_EQ(SpanCount(score), c.spans);
        for (int32_t p = 1; p <= c.spans; ++p) {
            int32_t start = 0, end = 0, slot = 0;
            GetSpanAtPosition(score, p, &start, &end, &slot);
            EXPECT_EQ(start, 1);
            EXPECT_EQ(end, c.frames) << "slot " << slot;
        }
        ScoreFrameBuffer *fb = CreateScoreFrameBuffer(&es, 15, nullptr);
        // The test releases just the buffer from here on, not the score separately.
        ASSERT_EQ(AttachScoreData(fb, score, 0, false), 1);
        EXPECT_EQ(GetScoreChannelCount(fb), c.channels);
        // Attaching leaves the buffer before frame 1, so reading frame N takes N steps, each
        // applying one record to the bytes left by the previous frame.
        for (int32_t f = 1; f <= c.frame; ++f) EXPECT_EQ(StepScoreFrame(fb, false), 1);
        // Starts as zeros so that a stray byte written outside the expected runs fails as well.
        Bytes expected(static_cast<size_t>(ChannelBufferSize(c.channels)), 0);
        for (const Expect &e : c.expect) std::copy(e.bytes.begin(), e.bytes.end(), expected.begin() + e.offset);
        Bytes got(fb->current, fb->current + expected.size());
        // Compared byte by byte so that a failure names each wrong offset, which tells the slot
        // and field at fault.
        for (size_t i = 0; i < expected.size(); ++i)
            if (got[i] != expected[i])
                ADD_FAILURE() << "byte " << i << ": " << int(got[i]) << " != " << int(expected[i]);
        EXPECT_EQ(StepScoreFrame(fb, false), 0); // past the last frame
        ReleaseScoreFrameBuffer(fb);
    }
}

struct RefusalCase {
    const char *name;
    Bytes body;
    int32_t error;
};

// Versions 8 to 10 in a list are refused as old, while the same version 9 in bare form counts as
// damaged. Each case must also free all it allocated.
TEST(ScoreLoad, RefusalsAndDamageGiveTheirCodes) {
    Bytes good = Frame({{288, {1, 0}}});
    // A length word of 0 is shorter than the word itself, so a walk over the records could not
    // advance.
    Bytes zeroLength = {0, 0, 0, 0};
    Bytes pastRecord = {0, 8, 0, 8, 0x01, 0x20, 1, 2}; // entry of 8 bytes in a record of 8
    // The record would end at 20 + 12 = 32, but the frame data is 28 bytes long. In the list the
    // next four bytes belong to item 1, so the limit has to come from the frame data's own length.
    Bytes pastData = {0, 12, 0, 2, 0x01, 0x20, 1, 2};  // record longer than the frame data
    // Length 5 leaves three bytes after the length word, one short of an entry's count and offset.
    Bytes shortEntry = {0, 5, 0, 2, 0};
    std::vector<RefusalCase> cases = {
        {"list v8", ListBytes({FrameDataBytes(8, 24, 0, 1, {good}), Item1(), {}}), kErrOldVersion},
        {"list v9", ListBytes({FrameDataBytes(9, 24, 0, 1, {good}), Item1(), {}}), kErrOldVersion},
        {"list v10", ListBytes({FrameDataBytes(10, 24, 0, 1, {good}), Item1(), {}}), kErrOldVersion},
        {"bare v9", FrameDataBytes(9, 24, 0, 1, {good}), kErrDamaged},
        {"bare v13", FrameDataBytes(13, 48, 10, 1, {good}), kErrDamaged},
        {"list v14", ListBytes({FrameDataBytes(14, 48, 10, 1, {good}), Item1(), {}}), kErrDamaged},
        {"list v13, 1001 channels", ListBytes({FrameDataBytes(13, 48, 1001, 1, {good}), Item1(), {}}), kErrDamaged},
        {"list v13, zero record length", ListBytes({FrameDataBytes(13, 48, 10, 2, {good, zeroLength}), Item1(), {}}),
         kErrDamaged},
        {"list v13, entry past its record", ListBytes({FrameDataBytes(13, 48, 10, 1, {pastRecord}), Item1(), {}}),
         kErrDamaged},
        {"list v12, record past the data", ListBytes({FrameDataBytes(12, 48, 0, 1, {pastData}), Item1(), {}}),
         kErrDamaged},
        {"bare v6, cut entry header", FrameDataBytes(6, 24, 0, 1, {shortEntry}), kErrDamaged},
        {"bare v3, zero record length", FrameDataBytes(3, 20, 0, 1, {zeroLength}), kErrDamaged},
        {"neither form", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, kErrDamaged},
        {"empty", Bytes{}, kErrDamaged},
        {"list without frame data", ListBytes({Bytes{}, Item1()}), kErrDamaged},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before ToHandle allocates, so the final comparison also proves that a refused load
        // disposes of the handle it was given.
        size_t blocks = KvlBlocksInUse();
        EngineSession es{};
        EXPECT_EQ(ConvertScoreData(&es, ToHandle(c.body), false, "Old Movie"), nullptr);
        EXPECT_EQ(GetSessionError(&es), c.error);
        // The last argument of ConvertScoreData is the movie name that appears in this message;
        // the wording must match exactly.
        if (c.error == kErrOldVersion) {
            EXPECT_NE(std::string(es.errors.current.text).find("Movie Old Movie was created using a old version"),
                      std::string::npos)
                << es.errors.current.text;
        }
        EXPECT_EQ(KvlBlocksInUse(), blocks);
    }
}

// The empty middle frame must survive as a bare length word, {0, 2}. The entry at 430 fills the
// last two bytes of the third sprite channel, which ends at 432.
TEST(ScoreLoad, CurrentScoreSavesAndLoadsToTheSameBytes) {
    Bytes body = ListBytes({FrameDataBytes(13, 48, 4, 3,
                                           {Frame({{0, {0, 1, 0, 2}}, {288, {1, 0, 0, 0, 0, 1, 0, 3}}}), Frame({}),
                                            Frame({{290, {7, 7}}, {430, {1, 2}}})}),
                            Item1(),
                            {}});
    EngineSession es{};
    ScoreData score = ConvertScoreData(&es, ToHandle(body), false, "m");
    ASSERT_NE(score, nullptr);
    // Starts empty; the stream enlarges it as the score is written.
    KvlHandle out = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(out, kKvlStreamWrite);
    uint32_t length = 0;
    EXPECT_EQ(SaveScoreChunk(&es, score, s, &length, nullptr, false, 0), 1);
    KvlStreamClose(s);
    EXPECT_EQ(length, body.size());
    // Compares the whole file form, including the offset table and the spare four bytes ListBytes
    // leaves at the end.
    EXPECT_EQ(FromHandle(out), body);
    // No stream: nothing written, the length still given, the score unchanged.
    EXPECT_EQ(SaveScoreChunk(&es, score, nullptr, &length, nullptr, false, 0), 1);
    EXPECT_EQ(length, body.size());
    // The load takes over out, so the test does not dispose of it.
    ScoreData again = ConvertScoreData(&es, out, false, "m");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(FromHandle(again), FromHandle(score));
    HandleRelease(again);
    HandleRelease(score);
}

// The first load enters spans and the second reads them back from the list. Entering them again
// would lengthen the list and change the saved bytes.
TEST(ScoreLoad, ConvertedOldScoreSavesAsVersion13AndReloadsUnchanged) {
    EngineSession es{};
    ScoreData score = ConvertScoreData(&es, ToHandle(FrameDataBytes(6, 24, 0, 0, {V6Frame(), Frame({})})), false, "m");
    ASSERT_NE(score, nullptr);
    KvlHandle body = ScoreBodyToFile(score);
    ASSERT_NE(body, nullptr);
    // Copied before the next load takes over body.
    Bytes first = FromHandle(body);
    ScoreData again = ConvertScoreData(&es, body, false, "m");
    ASSERT_NE(again, nullptr);
    KvlHandle body2 = ScoreBodyToFile(again);
    EXPECT_EQ(FromHandle(body2), first);
    KvlDisposeHandle(body2);
    HandleRelease(again);
    HandleRelease(score);
}

TEST(ScoreLoad, OldTempoByteTable) {
    struct Row {
        int t;
        int code;
        int value;
    };
    // Positive bytes keep their value under code -10, and -1 to -71 give their magnitude under
    // code -9. From -72 to -120 the code is t + 121, so -100 gives 21, with value 65534 (0xFFFE).
    // The remaining rows are single codes, or bytes that mean no tempo and give 0, 0.
    const Row rows[] = {{1, -10, 1},      {60, -10, 60},    {127, -10, 127},   {-1, -9, 1},       {-71, -9, 71},
                        {-72, 49, 65534}, {-120, 1, 65534}, {-100, 21, 65534}, {-121, -1, 65534}, {-122, -2, 65534},
                        {-128, -8, 0},    {0, 0, 0},        {-123, 0, 0},      {-127, 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.t);
        int8_t code;
        uint16_t value;
        ConvertOldTempo(static_cast<int8_t>(r.t), &code, &value);
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(value, r.value);
    }
    // The same through a whole load: byte 21 of the 24-byte layout.
    EngineSession es{};
    // 0x8A is -118, and -118 + 121 = 3. The second frame changes the same byte to 0x80, which is
    // -128.
    ScoreData score = ConvertScoreData(
        &es, ToHandle(FrameDataBytes(5, 24, 0, 0, {Frame({{20, {0, 0x8A}}}), Frame({{20, {0, 0x80}}})})), false, "m");
    ASSERT_NE(score, nullptr);
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(&es, 15, nullptr);
    AttachScoreData(fb, score, 0, false);
    StepScoreFrame(fb, false);
    EXPECT_EQ(fb->current[kTempoCode], 3); // t = -118: wait for the video in sprite channel 3
    EXPECT_EQ(fb->current[kTempoValue], 0xFF);
    EXPECT_EQ(fb->current[kTempoValue + 1], 0xFE);
    StepScoreFrame(fb, false);
    // The buffer holds unsigned bytes, so a negative code has to be cast back before comparing.
    EXPECT_EQ(static_cast<int8_t>(fb->current[kTempoCode]), kTempoWaitClick);
    ReleaseScoreFrameBuffer(fb);
}

TEST(ScoreLoad, NewScoreListKeepsTheCallersHandleWhenItFails) {
    KvlHandle frames = ToHandle(FrameDataBytes(13, 48, 5, 0, {}));
    // Makes the next allocation fail; 0 switches this off again. The handle is built beforehand so
    // that the failure falls inside NewScoreList.
    KvlSetAllocFailAt(1);
    EXPECT_EQ(NewScoreList(frames), nullptr);
    KvlSetAllocFailAt(0);
    EXPECT_EQ(FromHandle(frames), FrameDataBytes(13, 48, 5, 0, {})); // still the caller's, still intact
    ScoreData score = NewScoreList(frames);                          // taken and disposed on success
    ASSERT_NE(score, nullptr);
    // Frame data, item 1 and item 2; spans would add three items each from item 3 on.
    EXPECT_EQ(RecordListCount(score), 3u);
    EXPECT_EQ(RecordListFlags(score), kScoreListFlags);
    ScoreHeader h;
    ASSERT_TRUE(GetScoreHeader(score, &h));
    EXPECT_EQ(h.channelCount, 5);
    HandleRelease(score);

    ScoreData empty = NewScore();
    ASSERT_TRUE(GetScoreHeader(empty, &h));
    EXPECT_EQ(h.version, 13);
    EXPECT_EQ(h.recordSize, 48);
    EXPECT_EQ(h.channelCount, 1000);
    // Just the header: a new score has no frame records.
    EXPECT_EQ(h.totalLength, 20u);
    EXPECT_EQ(RecordListItemSize(empty, 1), 4u);
    EXPECT_EQ(RecordListItemSize(empty, 2), 0u);
    HandleRelease(empty);
}

} // namespace
