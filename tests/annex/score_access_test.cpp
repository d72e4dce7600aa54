// Score access as an Annex reaches it: the score-access object's edit slots
// before and after an edit is open, the frame, sound and sprite channel
// properties by symbol (what each stores and reads back, and what each
// refuses), channel objects that outlive their edit, and score media moved
// between the edit and a media owner.
#include <array>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/film_loop_member.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/player_args.h"
#include "parlo/values/color_date.h"
#include "parlo/values/geometry.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "score/film_loop_data.h"
#include "score/frame_buffer.h"
#include "score/score_player.h"
#include "zem/component/engine_classes.h"
#include "zem/component/zem_objects.h"
#include "zem/services/movie_objects.h"
#include "zem/services/score_access.h"
#include "zem/services/score_objects.h"
#include "zem/services/value_interfaces.h"

#include "snvapi.h"
#include "tests/annex/engine_movie_fixture.h"

namespace {

// Drives score editing through the method tables an Annex would call. The ScoreAccess fixture
// makes an access object on an engine movie. A test opens an edit, begins recording, sets channel
// properties, and then either looks at the raw record bytes or ends the recording, goes to frame 1
// and reads what was committed. The edit must be open before any channel is asked for, and
// recording before any property is set. Channel objects are released by the tests, and values that
// hold members or colours are released and cleared after use. TestOwner is the shared media owner
// whose counters show who holds references.
SymbolId Sym(const char *name) { return SymbolIdOfText(name, std::strlen(name)); }
// Copies the bytes of a script value into the interface's value type, which relies on the two
// sharing one layout.
SnvValue Int(int32_t n) {
    ScriptValue v = IntegerValue(n);
    SnvValue out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}
SnvValue SymV(const char *name) {
    ScriptValue v = SymbolValue(Sym(name));
    SnvValue out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}
// Views the same storage as a script value, without a copy, so engine services can read or fill an
// interface value in place.
ScriptValue *SV(SnvValue *v) { return reinterpret_cast<ScriptValue *>(v); }

// An interface object begins with a pointer to its method table, and this reads that pointer.
// Nothing checks that M is the right table, so the caller must name it correctly.
template <typename M> const M *Of(void *object) { return *static_cast<const M *const *>(object); }
// Null is accepted, so TearDown can call this after a failed SetUp or after a test has cleared the
// pointer.
void Release(void *object) {
    if (object != nullptr) Of<SnvUnknownMethods>(object)->release(object);
}

// A media owner as an Annex would write one: it keeps score media, counts
// its references, and answers a stage rect.
struct TestOwner {
    // Must stay the first member, because callers find the method table at the start of the
    // object.
    const SnvMediaOwnerMethods *methods;
    // Starts at 0 and is only counted. The owner is never deleted through it, so tests can read it
    // after the last release.
    int32_t refs;
    // Owned by this object. Whatever is here at the end of a test is disposed of by the fixture's
    // TearDown.
    KvlHandle media;
    int32_t sets;
    SnvSymbol mediaType; // what it answers as its media's type
    SnvSymbol mediaFormat;
    // Runs top, left, bottom, right: {0, 0, 240, 320} is a stage 320 wide and 240 high.
    RectRecord stage;
    bool onlyRect = false; // answers `rect` (the stage rect) and not `defaultStageRect`

    static TestOwner *Of(void *self) { return static_cast<TestOwner *>(self); }
    static SnvResult QI(void *, const SnvGuid *, void **out) {
        *out = nullptr;
        return SNV_E_NO_INTERFACE;
    }
    static uint32_t AddRef(void *self) { return static_cast<uint32_t>(++Of(self)->refs); }
    // Dropping to 0 frees nothing, since the owner lives in the fixture or on a test's stack.
    static uint32_t Rel(void *self) { return static_cast<uint32_t>(--Of(self)->refs); }
    // Answers exactly one property, chosen by onlyRect, and refuses the rest as not here. With
    // onlyRect set, the refusal of defaultStageRect is what makes the packing code turn to rect.
    static SnvResult GetProp(void *self, SnvSymbol p, SnvValue *value) {
        if (p != Sym(Of(self)->onlyRect ? "rect" : "defaultStageRect")) return SNV_E_PROPERTY_NOT_HERE;
        return ServiceMakeRect(AnnexServiceContext(), &Of(self)->stage, SV(value));
    }
    static SnvResult SetProp(void *, SnvSymbol, const SnvValue *) { return SNV_E_PROPERTY_NOT_HERE; }
    // Hands out a duplicate, so the receiver's handle and the owner's have separate lives. An
    // owner with no media still answers SNV_OK, with null data.
    static SnvResult GetMedia(void *self, SnvMediaDescriptor *media) {
        TestOwner *o = Of(self);
        media->type = o->mediaType;
        media->format = o->mediaFormat;
        media->data = o->media != nullptr ? KvlDuplicateHandle(o->media) : nullptr;
        return SNV_OK;
    }
    // Keeps its own duplicate and drops the previous one. The handle in the descriptor remains the
    // caller's.
    static SnvResult SetMedia(void *self, const SnvMediaDescriptor *media) {
        TestOwner *o = Of(self);
        if (o->media != nullptr) KvlDisposeHandle(o->media);
        o->media = KvlDuplicateHandle(static_cast<KvlHandle>(media->data));
        ++o->sets;
        return SNV_OK;
    }
};
// Filled by position, so the order must follow the members of SnvMediaOwnerMethods.
const SnvMediaOwnerMethods kTestOwnerMethods = {TestOwner::QI,      TestOwner::AddRef,  TestOwner::Rel,
                                                TestOwner::GetProp, TestOwner::SetProp, TestOwner::GetMedia,
                                                TestOwner::SetMedia};

// Each test starts with an access object that has no media owner and no open edit. The owner is
// prepared but not attached, so its count starts at 0.
class ScoreAccess : public EngineMovieTest {
protected:
    void *access = nullptr;
    // The two media symbols are left 0 here and looked up in SetUp, once the base fixture has run.
    TestOwner owner{&kTestOwnerMethods, 0, nullptr, 0, 0, 0, {0, 0, 240, 320}};

    void SetUp() override {
        EngineMovieTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked before the movie is used.
        if (HasFatalFailure()) return;
        owner.mediaType = ScoreMediaTypeSymbol();
        owner.mediaFormat = ZemHandleFormatSymbol();
        ASSERT_EQ(NewScoreAccessObject(movie->record, movie->session, nullptr, false, &access), SNV_OK);
    }
    void TearDown() override {
        // The access object goes first, since it may still hold a reference to the owner and works
        // on the movie that the base fixture closes last.
        Release(access);
        if (owner.media != nullptr) KvlDisposeHandle(owner.media);
        EngineMovieTest::TearDown();
    }
    const SnvScoreAccessMethods *A() const { return Of<SnvScoreAccessMethods>(access); }
    // The rect {left, top, right, bottom} of the film loop the owner's
    // packed media unpacks to; all -1 when it does not unpack.
    std::array<int32_t, 4> PackedLoopRect() {
        // A bare, zeroed member is enough to unpack into. Only its session is filled in.
        CastMember loop{};
        loop.session = movie->session;
        ScoreData unpacked = UnpackFilmLoopData(owner.media, &loop, movie->session, movie->record);
        if (unpacked == nullptr) return {-1, -1, -1, -1};
        // Only the rect is wanted. It is kept with the member and not in the unpacked score, so
        // the handle can go before the rect is read.
        KvlDisposeHandle(unpacked);
        const NestedTypeData *d = NestedDataOf(&loop);
        return {d->rect[0], d->rect[1], d->rect[2], d->rect[3]};
    }
    ValueContext *Ctx() const { return AnnexServiceContext(); }

    // Kind 0 is the frame channel and ignores n, 1 is a sound channel, and any other kind is a
    // sprite channel. The caller releases the result.
    void *Channel(int kind, int32_t n) {
        void *c = nullptr;
        SnvResult r = kind == 0   ? A()->frameChannel(access, &c)
                      : kind == 1 ? A()->soundChannel(access, n, &c)
                                  : A()->spriteChannel(access, n, &c);
        EXPECT_EQ(r, SNV_OK);
        return c;
    }
    int32_t GetInt(void *channel, const char *prop) {
        SnvValue v{};
        EXPECT_EQ(Of<SnvScoreChannelMethods>(channel)->getProp(channel, Sym(prop), &v), SNV_OK) << prop;
        // An unlikely start value, so a failed conversion can't pass for a property that reads 0.
        int32_t n = -99999;
        EXPECT_EQ(ServiceValueToInteger(Ctx(), SV(&v), &n), SNV_OK) << prop;
        return n;
    }
    // Returns the result unchecked, because many tests expect a refusal.
    SnvResult SetInt(void *channel, const char *prop, int32_t n) {
        SnvValue v = Int(n);
        return Of<SnvScoreChannelMethods>(channel)->setProp(channel, Sym(prop), &v);
    }
    // The frame-settings and sprite records of the edit's current frame.
    std::vector<uint8_t> Settings() {
        // Goes from the interface to the instance data and its edit, so an edit must be open. The
        // result is a copy, and has to be fetched again after a later set.
        ScoreAccessData *d = static_cast<ScoreAccessData *>(SNV_INSTANCE_DATA(InterfaceOwner(access)));
        std::vector<uint8_t> s(80);
        EXPECT_EQ(ScoreGetFrameSettings(d->edit->frames, GetScoreCurrentFrame(d->edit->frames), s.data()), 1);
        return s;
    }
    // Takes the same channel number as spriteChannel and returns a copy of that channel's 104-byte
    // record.
    std::vector<uint8_t> Sprite(int32_t channel) {
        ScoreAccessData *d = static_cast<ScoreAccessData *>(SNV_INSTANCE_DATA(InterfaceOwner(access)));
        std::vector<uint8_t> s(104);
        EXPECT_EQ(ScoreGetSpriteChannel(d->edit->frames, GetScoreCurrentFrame(d->edit->frames), channel, s.data()), 1);
        return s;
    }
    // The order matters: beginRecording is refused until newScore has opened an edit.
    void OpenRecording() {
        ASSERT_EQ(A()->newScore(access), SNV_OK);
        ASSERT_EQ(A()->beginRecording(access), SNV_OK);
    }
};

// Calls each edit slot on an access object that has no edit yet, and checks that those with an out
// value also clear it.
TEST_F(ScoreAccess, EditSlotsNeedAnOpenEdit) {
    int32_t n = 7;
    void *c = reinterpret_cast<void *>(1);
    // The lambdas capture n and c by reference, so the values reset before each call are the ones
    // the slots write to. The last row is refused for want of an owner, not of an edit. It turns
    // that expected code into the common one so that a single check serves the whole table.
    const std::vector<std::pair<const char *, std::function<SnvResult()>>> slots = {
        {"9", [&] { return A()->beginRecording(access); }},
        {"10", [&] { return A()->endRecording(access); }},
        {"11", [&] { return A()->goToFrame(access, 1); }},
        {"12", [&] { return A()->currentFrame(access, &n); }},
        {"13", [&] { return A()->frameCount(access, &n); }},
        {"14", [&] { return A()->updateFrame(access); }},
        {"15", [&] { return A()->insertFrame(access); }},
        {"16", [&] { return A()->insertFrame2(access); }},
        {"17", [&] { return A()->clearFrame(access); }},
        {"18", [&] { return A()->deleteFrame(access); }},
        {"19", [&] { return A()->frameChannel(access, &c); }},
        {"20", [&] { return A()->soundChannel(access, 1, &c); }},
        {"21", [&] { return A()->spriteChannel(access, 1, &c); }},
        {"5 without an owner",
         [&] { return A()->writeMedia(access) == SNV_E_NO_MEDIA_OWNER ? SNV_E_NO_SCORE_EDIT : 1u; }},
    };
    for (const auto &[name, call] : slots) {
        // Both are reset to values no refusal should leave, so a 0 or a null afterwards was
        // written by the slot.
        n = 7;
        c = reinterpret_cast<void *>(1);
        EXPECT_EQ(call(), SNV_E_NO_SCORE_EDIT) << "slot " << name;
        const std::string slot = name;
        if (slot == "12" || slot == "13") {
            EXPECT_EQ(n, 0) << "slot " << name;
        }
        if (slot == "19" || slot == "20" || slot == "21") {
            EXPECT_EQ(c, nullptr) << "slot " << name;
        }
    }
    EXPECT_EQ(A()->editMedia(access), SNV_E_NO_MEDIA_OWNER);
}

TEST_F(ScoreAccess, ANewScoreIsEmptyAndSetsNeedRecording) {
    ASSERT_EQ(A()->newScore(access), SNV_OK);
    int32_t count = -1;
    EXPECT_EQ(A()->frameCount(access, &count), SNV_OK);
    EXPECT_EQ(count, 0) << "a new empty score, not the movie's";
    // Channel objects can be had without recording. It is only the sets that are refused.
    void *f = Channel(0, 0);
    void *s = Channel(2, 3);
    EXPECT_EQ(SetInt(f, "tempo", 10), SNV_E_NOT_RECORDING);
    EXPECT_EQ(SetInt(s, "ink", 8), SNV_E_NOT_RECORDING);
    Release(f);
    Release(s);
}

// One row is a series of sets on the frame channel, the result of the last, and one property read
// back.
struct FrameCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char *name;
    std::vector<std::pair<const char *, int32_t>> sets; // in order; the last one's result is checked
    SnvResult result;
    const char *read; // then this property reads back
    int32_t expect;
    int32_t code; // byte 0 of the settings record afterwards, -1 unchecked
};

// Tempo and the waits share byte 0, so a later one displaces an earlier: tempo 30 stores code 246,
// then waitSeconds 4 makes it 247 and tempo reads 0. A video wait is stored one higher, so 5 reads
// back as 6, 126 as 127, and 127 is refused because 128 would not fit. A refused set leaves the
// earlier value, as tempo 12 shows. paletteFrames without paletteOverTime returns SNV_OK but reads
// 0.
const FrameCase kFrame[] = {
    {"TempoStoresItsCode", {{"tempo", 30}}, SNV_OK, "tempo", 30, 246},
    {"TempoAfterWaitSecondsReadsZero", {{"tempo", 30}, {"waitSeconds", 4}}, SNV_OK, "tempo", 0, 247},
    {"WaitSecondsReadsBack", {{"waitSeconds", 4}}, SNV_OK, "waitSeconds", 4, 247},
    {"NegativeTempoRefused", {{"tempo", 12}, {"tempo", -1}}, SNV_E_BAD_ARGUMENT, "tempo", 12, 246},
    {"TempoPastTheStoredRangeRefused", {{"tempo", 12}, {"tempo", 40000}}, SNV_E_BAD_ARGUMENT, "tempo", 12, 246},
    {"WaitSecondsPastTheRangeRefused", {{"waitSeconds", 32768}}, SNV_E_BAD_ARGUMENT, "waitSeconds", 0, 0},
    {"WaitClick", {{"waitClick", 5}}, SNV_OK, "waitClick", 1, 248},
    {"WaitClickOff", {{"waitClick", 1}, {"waitClick", 0}}, SNV_OK, "waitClick", 0, 0},
    {"WaitSoundTwo", {{"waitSound", 2}}, SNV_OK, "waitSound", 2, 254},
    {"WaitSoundOne", {{"waitSound", 1}}, SNV_OK, "waitSound", 1, 255},
    {"WaitSoundThreeRefused", {{"waitSound", 3}}, SNV_E_RANGE, "waitSound", 0, 0},
    {"WaitVideoFive", {{"waitDigitalVideo", 5}}, SNV_OK, "waitDigitalVideo", 6, 6},
    {"WaitVideoLargestThatFits", {{"waitDigitalVideo", 126}}, SNV_OK, "waitDigitalVideo", 127, 127},
    {"WaitVideoThatWouldWrapRefused", {{"waitDigitalVideo", 127}}, SNV_E_RANGE, "waitDigitalVideo", 0, 0},
    {"WaitVideoThousandRefused", {{"waitDigitalVideo", 1000}}, SNV_E_RANGE, "waitDigitalVideo", 0, 0},
    {"WaitVideoNegativeRefused", {{"waitDigitalVideo", -1}}, SNV_E_RANGE, "waitDigitalVideo", 0, 0},
    {"WaitVideoPastTheChannelsRefused", {{"waitDigitalVideo", 1001}}, SNV_E_RANGE, "waitDigitalVideo", 0, 0},
    {"PaletteSpeedInRange", {{"paletteSpeed", 31}}, SNV_OK, "paletteSpeed", 31, -1},
    {"PaletteSpeedPastTheStoredBits", {{"paletteSpeed", 3}, {"paletteSpeed", 32}}, SNV_E_RANGE, "paletteSpeed", 3, -1},
    {"PaletteSpeedPastRange", {{"paletteSpeed", 61}}, SNV_E_RANGE, "paletteSpeed", 0, -1},
    {"PaletteFramesNeedOverTime", {{"paletteFrames", 12}}, SNV_OK, "paletteFrames", 0, -1},
    {"PaletteFramesWithOverTime", {{"paletteOverTime", 1}, {"paletteFrames", 12}}, SNV_OK, "paletteFrames", 12, -1},
    {"PaletteFramesOutOfRangeClearOverTime",
     {{"paletteOverTime", 1}, {"paletteFrames", 0}},
     SNV_OK,
     "paletteOverTime",
     0,
     -1},
    {"PaletteIntegerFormShowsCastOneAsZero", {{"palette", 7}}, SNV_OK, "palette", 7, -1},
    {"PaletteOfAnotherCast", {{"palette", (2 << 16) | 7}}, SNV_OK, "palette", (2 << 16) | 7, -1},
};

// Derives from the fixture, so each row runs on a fresh movie and access object.
class FrameProps : public ScoreAccess, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameProps, StoreAndReadBack) {
    const FrameCase &row = GetParam();
    OpenRecording();
    void *f = Channel(0, 0);
    SnvResult last = SNV_OK;
    // Only the last result is kept. The earlier sets in a row prepare the state it acts on.
    for (const auto &[prop, n] : row.sets) last = SetInt(f, prop, n);
    EXPECT_EQ(last, row.result);
    EXPECT_EQ(GetInt(f, row.read), row.expect);
    // Palette rows carry -1, because they are not about byte 0.
    if (row.code >= 0) {
        EXPECT_EQ(Settings()[0], row.code);
    }
    Release(f);
}
INSTANTIATE_TEST_SUITE_P(Table, FrameProps, ::testing::ValuesIn(kFrame),
                         [](const ::testing::TestParamInfo<FrameCase> &i) { return std::string(i.param.name); });

// Shows that setting either property discards the other, since each set rewrites what they share.
TEST_F(ScoreAccess, PaletteTransitionTypeAndOverTimeShareTheFlags) {
    OpenRecording();
    void *f = Channel(0, 0);
    // Turned on first, so that its loss after the transition type is set can be seen.
    ASSERT_EQ(SetInt(f, "paletteOverTime", 1), SNV_OK);
    SnvValue white = SymV("fadeToWhite");
    ASSERT_EQ(Of<SnvScoreChannelMethods>(f)->setProp(f, Sym("paletteTransitionType"), &white), SNV_OK);
    EXPECT_EQ(GetInt(f, "paletteOverTime"), 0) << "the whole flags byte is replaced";
    EXPECT_EQ(Settings()[17], 0x40);
    // The other direction: turning over-time on again sets the type from fadeToWhite back to
    // normal.
    ASSERT_EQ(SetInt(f, "paletteOverTime", 1), SNV_OK);
    SnvValue t{};
    ASSERT_EQ(Of<SnvScoreChannelMethods>(f)->getProp(f, Sym("paletteTransitionType"), &t), SNV_OK);
    SymbolId got = 0;
    ASSERT_EQ(ServiceValueToSymbol(Ctx(), SV(&t), &got), SNV_OK);
    EXPECT_EQ(got, Sym("normal"));
    // A symbol that is no palette transition is a bad argument, while an integer in its place
    // fails earlier as not being a symbol.
    SnvValue other = SymV("dissolve");
    EXPECT_EQ(Of<SnvScoreChannelMethods>(f)->setProp(f, Sym("paletteTransitionType"), &other), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(SetInt(f, "paletteTransitionType", 3), SNV_E_SYMBOL_EXPECTED);
    EXPECT_EQ(SetInt(f, "noSuchProperty", 3), SNV_E_PROPERTY_NOT_HERE);
    Release(f);
}

// One row sets one property on a sprite and checks both the value read back and one byte of the
// record.
struct SpriteCase {
    const char *name;
    const char *prop;
    int32_t set;
    int32_t readBack;
    int32_t at;     // record byte checked afterwards
    int32_t stored; // its value
};

// Blend is stored inverted, as (100 - blend) * 255 / 100 cut to a whole number: 100 gives 0, 50
// gives 127 and 0 gives 255. It still reads back as it was set. Byte 68 becomes 1 for a blend
// below 100, as the 50 row shows, and for ink 32. Ink keeps one byte, so 0x108, which is 264,
// reads back as 8.
const SpriteCase kSprite[] = {
    {"BlendFull", "blend", 100, 100, 24, 0},
    {"BlendHalf", "blend", 50, 50, 24, 127},
    {"BlendNone", "blend", 0, 0, 24, 255},
    {"BlendFullClearsTheFlag", "blend", 100, 100, 68, 0},
    {"BlendHalfSetsTheFlag", "blend", 50, 50, 68, 1},
    {"InkBlendSetsTheFlag", "ink", 32, 32, 68, 1},
    {"InkKeepsLowByte", "ink", 0x108, 8, 13, 8},
    {"Trails", "trails", 1, 1, 16, 1},
    {"ScoreColor", "scoreColor", 5, 5, 72, 5},
    {"ForeColorIndex", "foreColor", 35, 35, 25, 35},
    {"BackColorIndex", "backColor", 200, 200, 29, 200},
};

class SpriteProps : public ScoreAccess, public ::testing::WithParamInterface<SpriteCase> {};

TEST_P(SpriteProps, StoreAndReadBack) {
    const SpriteCase &row = GetParam();
    OpenRecording();
    // The record is read from channel 4 below, so the two numbers must agree.
    void *s = Channel(2, 4);
    ASSERT_EQ(SetInt(s, row.prop, row.set), SNV_OK);
    EXPECT_EQ(GetInt(s, row.prop), row.readBack);
    EXPECT_EQ(Sprite(4)[row.at], row.stored);
    Release(s);
}
INSTANTIATE_TEST_SUITE_P(Table, SpriteProps, ::testing::ValuesIn(kSprite),
                         [](const ::testing::TestParamInfo<SpriteCase> &i) { return std::string(i.param.name); });

// Sets a member on a channel that had none, then a size, and last gives three properties a value
// of the wrong type.
TEST_F(ScoreAccess, MemberOnAnEmptyChannelAndSizeStretch) {
    OpenRecording();
    void *s = Channel(2, 2);
    SnvValue member{};
    ASSERT_EQ(ServiceMemberRefToValue(Ctx(), ScriptMemberRef{1, 3}, SV(&member)), SNV_OK);
    ASSERT_EQ(Of<SnvScoreChannelMethods>(s)->setProp(s, Sym("member"), &member), SNV_OK);
    // The record holds the member's numbers and not the value, so the value can be cleared before
    // the record is checked.
    ReleaseAndClearValue(Ctx(), SV(&member));
    std::vector<uint8_t> rec = Sprite(2);
    EXPECT_EQ(rec[0], 16);
    // Two little-endian 16-bit numbers: the cast at bytes 4 and 5, the member at bytes 6 and 7.
    EXPECT_EQ(rec[4] | rec[5] << 8, 1);
    EXPECT_EQ(rec[6] | rec[7] << 8, 3);
    EXPECT_EQ(rec[25], 255) << "an empty channel's sprite gets foreColor 255";
    SnvValue size{};
    // A point record is vertical first, so {30, 40} is a height of 30 and a width of 40.
    const PointRecord p{30, 40};
    ASSERT_EQ(ServiceMakePoint(Ctx(), &p, SV(&size)), SNV_OK);
    ASSERT_EQ(Of<SnvScoreChannelMethods>(s)->setProp(s, Sym("size"), &size), SNV_OK);
    SnvValue back{};
    ASSERT_EQ(Of<SnvScoreChannelMethods>(s)->getProp(s, Sym("size"), &back), SNV_OK);
    PointRecord q{};
    ASSERT_EQ(ServiceValueToPoint(Ctx(), SV(&back), &q), SNV_OK);
    EXPECT_EQ(q.h, 40);
    EXPECT_EQ(q.v, 30);
    EXPECT_EQ(Sprite(2)[20], 1) << "the sprite is stretched";
    // One integer serves for all three refusals, and each property names the type it wanted in its
    // own error code.
    SnvValue notPoint = Int(3);
    EXPECT_EQ(Of<SnvScoreChannelMethods>(s)->setProp(s, Sym("loc"), &notPoint), SNV_E_POINT_EXPECTED);
    EXPECT_EQ(Of<SnvScoreChannelMethods>(s)->setProp(s, Sym("member"), &notPoint), SNV_E_MEMBER_EXPECTED);
    EXPECT_EQ(Of<SnvScoreChannelMethods>(s)->setProp(s, Sym("color"), &notPoint), SNV_E_COLOR_EXPECTED);
    Release(s);
}

// An index set over an RGB colour turns the record into index form; the
// integer then reads back as that index.
TEST_F(ScoreAccess, AnIndexOverAnRgbColour) {
    OpenRecording();
    void *s = Channel(2, 6);
    // Three colour components followed by the kind byte.
    const uint8_t rgb[4] = {10, 20, 30, kColorKindRgb};
    SnvValue colour{};
    *SV(&colour) = ObjectValue(NewColorValue(Ctx(), rgb));
    ASSERT_EQ(Of<SnvScoreChannelMethods>(s)->setProp(s, Sym("color"), &colour), SNV_OK);
    ReleaseAndClearValue(Ctx(), SV(&colour));
    std::vector<uint8_t> rec = Sprite(6);
    // Byte 25 holds the first colour component here and the palette index later. Only byte 28
    // tells which of the two it is.
    EXPECT_EQ(rec[25], 10);
    EXPECT_EQ(rec[28], 1) << "an RGB record";
    ASSERT_EQ(SetInt(s, "foreColor", 35), SNV_OK);
    // Read again, since the earlier vector is a copy taken before the set.
    rec = Sprite(6);
    EXPECT_EQ(rec[25], 35);
    EXPECT_EQ(rec[28], 0) << "now a palette index";
    EXPECT_EQ(GetInt(s, "foreColor"), 35);
    Release(s);
}

// A sprite's script is its span's first behaviour: set on a committed
// sprite while recording, it is there once the recording ends; a sprite
// without one reads member {0, 0}.
TEST_F(ScoreAccess, ASpritesScriptIsItsSpansFirstBehaviour) {
    OpenRecording();
    void *s = Channel(2, 3);
    // Returns a value that the caller must release and clear.
    const auto member = [&](uint16_t cast, uint16_t n) {
        SnvValue v{};
        EXPECT_EQ(ServiceMemberRefToValue(Ctx(), ScriptMemberRef{cast, n}, SV(&v)), SNV_OK);
        return v;
    };
    // Gives the reference as one number, with the cast in the low 16 bits and the member in the
    // high 16.
    const auto script = [&]() {
        SnvValue v{};
        EXPECT_EQ(Of<SnvScoreChannelMethods>(s)->getProp(s, Sym("script"), &v), SNV_OK);
        // Starts as all ones because 0 is a real answer here: it means the sprite has no script.
        uint32_t ref = 0xFFFFFFFFu;
        EXPECT_EQ(ServiceValueToMemberRef(Ctx(), SV(&v), &ref), SNV_OK);
        ReleaseAndClearValue(Ctx(), SV(&v));
        return ref;
    };
    SnvValue bitmap = member(1, 1), behaviour = member(1, 2);
    ASSERT_EQ(Of<SnvScoreChannelMethods>(s)->setProp(s, Sym("member"), &bitmap), SNV_OK);
    EXPECT_EQ(script(), 0u) << "no behaviour yet";
    // Moving to the frame commits the sprite, which now has a span.
    ASSERT_EQ(A()->goToFrame(access, 1), SNV_OK);
    // Set through scriptNum and read through script: both names reach the same behaviour.
    ASSERT_EQ(Of<SnvScoreChannelMethods>(s)->setProp(s, Sym("scriptNum"), &behaviour), SNV_OK);
    ASSERT_EQ(A()->endRecording(access), SNV_OK);
    ASSERT_EQ(A()->goToFrame(access, 1), SNV_OK);
    // Cast 1 and member 2 give 1 + 2 * 65536, or 131073.
    EXPECT_EQ(script(), 1u | 2u << 16);
    ReleaseAndClearValue(Ctx(), SV(&bitmap));
    ReleaseAndClearValue(Ctx(), SV(&behaviour));
    Release(s);
}

// The frame script: first written into a frame of no script, then changed
// on a frame whose script already has a span (as a span edit).
TEST_F(ScoreAccess, TheFrameScriptIsSetAndChangedOverItsSpan) {
    OpenRecording();
    void *f = Channel(0, 0);
    // Sets the frame's script to member n of cast 1, and drops the value once the property has
    // been set.
    const auto set = [&](uint16_t n) {
        SnvValue v{};
        EXPECT_EQ(ServiceMemberRefToValue(Ctx(), ScriptMemberRef{1, n}, SV(&v)), SNV_OK);
        EXPECT_EQ(Of<SnvScoreChannelMethods>(f)->setProp(f, Sym("script"), &v), SNV_OK);
        ReleaseAndClearValue(Ctx(), SV(&v));
    };
    const auto script = [&]() {
        SnvValue v{};
        EXPECT_EQ(Of<SnvScoreChannelMethods>(f)->getProp(f, Sym("script"), &v), SNV_OK);
        uint32_t ref = 0xFFFFFFFFu;
        EXPECT_EQ(ServiceValueToMemberRef(Ctx(), SV(&v), &ref), SNV_OK);
        ReleaseAndClearValue(Ctx(), SV(&v));
        return ref;
    };
    set(2);
    // Going to the frame commits the script and gives it a span, so the next set takes the other
    // path.
    ASSERT_EQ(A()->goToFrame(access, 1), SNV_OK);
    EXPECT_EQ(script(), 1u | 2u << 16);
    const std::vector<uint8_t> settings = Settings();
    // Bytes 76 to 79 make up one 32-bit number, which is nonzero once the frame's script has a
    // span.
    EXPECT_NE(settings[76] | settings[77] << 8 | settings[78] << 16 | settings[79] << 24, 0) << "a span now";
    set(3);
    ASSERT_EQ(A()->endRecording(access), SNV_OK);
    ASSERT_EQ(A()->goToFrame(access, 1), SNV_OK);
    // The second script has replaced the first on the committed frame: 1 + 3 * 65536, or 196609.
    EXPECT_EQ(script(), 1u | 3u << 16);
    Release(f);
}

// Member references of the frame's channels are kept through the end of
// the recording and read back from the committed frame.
TEST_F(ScoreAccess, ChannelMembersSurviveTheEndOfTheRecording) {
    OpenRecording();
    // The member numbers all differ, so a reference that lands in another channel's place shows up
    // as a wrong number.
    struct Row {
        int kind; // 0 the frame object, 1 a sound channel
        int32_t channel;
        const char *property;
        uint16_t member;
    } rows[] = {{0, 0, "transition", 4}, {1, 1, "member", 5}, {1, 2, "member", 6}, {0, 0, "paletteRef", 7}};
    // The objects are kept, not made anew, so this also shows that a channel object goes on
    // working after its recording has ended. The two frame rows each get an object of their own.
    std::vector<void *> channels;
    for (const Row &r : rows) {
        void *c = Channel(r.kind, r.channel);
        SnvValue v{};
        ASSERT_EQ(ServiceMemberRefToValue(Ctx(), ScriptMemberRef{1, r.member}, SV(&v)), SNV_OK);
        EXPECT_EQ(Of<SnvScoreChannelMethods>(c)->setProp(c, Sym(r.property), &v), SNV_OK) << r.property;
        ReleaseAndClearValue(Ctx(), SV(&v));
        channels.push_back(c);
    }
    ASSERT_EQ(A()->endRecording(access), SNV_OK);
    ASSERT_EQ(A()->goToFrame(access, 1), SNV_OK);
    for (size_t i = 0; i < std::size(rows); ++i) {
        void *c = channels[i];
        SnvValue v{};
        ASSERT_EQ(Of<SnvScoreChannelMethods>(c)->getProp(c, Sym(rows[i].property), &v), SNV_OK);
        uint32_t ref = 0;
        EXPECT_EQ(ServiceValueToMemberRef(Ctx(), SV(&v), &ref), SNV_OK);
        ReleaseAndClearValue(Ctx(), SV(&v));
        // The cast is in the low half and the member in the high half: sound channel 2 with member
        // 6 must read 0x00060001.
        EXPECT_EQ(ref, 1u | uint32_t{rows[i].member} << 16) << rows[i].property << " " << rows[i].channel;
        Release(c);
    }
}

TEST_F(ScoreAccess, ChannelNumbersOutsideTheScoreAreRefused) {
    OpenRecording();
    // A non-null marker, so that the null after a refusal is known to be written by the call.
    void *c = reinterpret_cast<void *>(1);
    for (int32_t n : {0, 1001, -1}) {
        EXPECT_EQ(A()->spriteChannel(access, n, &c), SNV_E_RANGE) << n;
        EXPECT_EQ(c, nullptr);
    }
    // Sound channels 1 and 2 are used elsewhere in these tests, and 0 and 3 lie just outside them.
    for (int32_t n : {0, 3}) EXPECT_EQ(A()->soundChannel(access, n, &c), SNV_E_RANGE) << n;
    // The property bodies refuse them as well, with the symbol as the error value.
    ScoreAccessData *d = static_cast<ScoreAccessData *>(SNV_INSTANCE_DATA(InterfaceOwner(access)));
    ScriptValue v{};
    // Calls the property function on the edit directly, because spriteChannel would refuse 1001
    // before there was an object to ask.
    EXPECT_EQ(GetScoreSpriteProp(d->edit, 1001, Sym("ink"), &v), SNV_E_RANGE);
    // Conversions work in the session's script context.
    ValueContext *session = &SessionScript(movie->session->session)->holder.context->values;
    EXPECT_EQ(session->errorValue.type, static_cast<uint32_t>(kValueSymbol));
    EXPECT_EQ(static_cast<SymbolId>(session->errorValue.data), Sym("ink"));
}

// Works on sound channel 2, whose member is kept at bytes 56 to 59 of the frame settings and its
// score colour at byte 60.
TEST_F(ScoreAccess, SoundChannelProperties) {
    OpenRecording();
    void *s = Channel(1, 2);
    ASSERT_EQ(SetInt(s, "scoreColor", 200), SNV_OK);
    EXPECT_EQ(Settings()[60], 200);
    // The colour has one byte, so 256 is the first value too large for it.
    EXPECT_EQ(SetInt(s, "scoreColor", 256), SNV_E_RANGE);
    SnvValue member{};
    ASSERT_EQ(ServiceMemberRefToValue(Ctx(), ScriptMemberRef{1, 9}, SV(&member)), SNV_OK);
    ASSERT_EQ(Of<SnvScoreChannelMethods>(s)->setProp(s, Sym("member"), &member), SNV_OK);
    ReleaseAndClearValue(Ctx(), SV(&member));
    const std::vector<uint8_t> rec = Settings();
    // Cast 1 and then member 9, each a little-endian 16-bit number.
    EXPECT_EQ(rec[56] | rec[57] << 8, 1);
    EXPECT_EQ(rec[58] | rec[59] << 8, 9);
    Release(s);
}

// A channel object may be held longer than the edit it came from, or than the access object. It
// then refuses each call, and must still be released.
TEST_F(ScoreAccess, AChannelObjectThatOutlivesItsEditAnswersClosed) {
    OpenRecording();
    void *s = Channel(2, 1);
    void *f = Channel(0, 0);
    ASSERT_EQ(SetInt(s, "ink", 8), SNV_OK);
    // A new edit replaces the one the channels were made from.
    ASSERT_EQ(A()->newScore(access), SNV_OK);
    // Starts as an integer, so the type 0 afterwards shows that the failed read cleared it.
    SnvValue v = Int(1);
    EXPECT_EQ(Of<SnvScoreChannelMethods>(s)->getProp(s, Sym("ink"), &v), SNV_E_NO_SCORE_EDIT);
    EXPECT_EQ(v.type, 0u) << "the out value is cleared";
    EXPECT_EQ(SetInt(f, "tempo", 3), SNV_E_NO_SCORE_EDIT);
    // And the access object itself goes before them.
    Release(access);
    // Set to null so that TearDown does not release the access object a second time.
    access = nullptr;
    EXPECT_EQ(SetInt(s, "ink", 3), SNV_E_NO_SCORE_EDIT);
    Release(s);
    Release(f);
}

TEST_F(ScoreAccess, ScoreMediaRoundTripsThroughTheOwner) {
    void *first = nullptr;
    // A score of one frame with a sprite, written into the owner.
    ASSERT_EQ(NewScoreAccessObject(movie->record, movie->session, &owner, false, &first), SNV_OK);
    // The count went from 0 to 1, so the access object holds its own reference to the owner.
    EXPECT_EQ(owner.refs, 1);
    const auto *m = Of<SnvScoreAccessMethods>(first);
    ASSERT_EQ(m->newScore(first), SNV_OK);
    ASSERT_EQ(m->beginRecording(first), SNV_OK);
    void *s = nullptr;
    ASSERT_EQ(m->spriteChannel(first, 5, &s), SNV_OK);
    SnvValue member{};
    ASSERT_EQ(ServiceMemberRefToValue(Ctx(), ScriptMemberRef{1, 2}, SV(&member)), SNV_OK);
    ASSERT_EQ(Of<SnvScoreChannelMethods>(s)->setProp(s, Sym("member"), &member), SNV_OK);
    ReleaseAndClearValue(Ctx(), SV(&member));
    ASSERT_EQ(SetInt(s, "ink", 36), SNV_OK);
    // The recording is closed before the frames are counted and the score is written, so the
    // sprite is in a committed frame by then.
    ASSERT_EQ(m->endRecording(first), SNV_OK);
    int32_t count = 0;
    ASSERT_EQ(m->frameCount(first, &count), SNV_OK);
    EXPECT_GE(count, 1);
    ASSERT_EQ(m->writeMedia(first), SNV_OK);
    // The owner was written to once, and only by writeMedia.
    EXPECT_EQ(owner.sets, 1);
    ASSERT_NE(owner.media, nullptr);
    Release(s);
    Release(first);
    EXPECT_EQ(owner.refs, 0) << "the destructor releases the media owner";

    // The packed loop carries the owner's stage rect.
    const std::array<int32_t, 4> rect = PackedLoopRect();
    // The owner's stage is top 0, left 0, bottom 240, right 320. The loop's rect puts left first,
    // so its right edge is at index 2 and its bottom at index 3.
    EXPECT_EQ(rect[2], 320);
    EXPECT_EQ(rect[3], 240);

    // A second object opened on the media reads the sprite back.
    void *second = nullptr;
    // Passing true opens the owner's media at once, so no newScore is needed before going to a
    // frame.
    ASSERT_EQ(NewScoreAccessObject(movie->record, movie->session, &owner, true, &second), SNV_OK);
    const auto *m2 = Of<SnvScoreAccessMethods>(second);
    ASSERT_EQ(m2->goToFrame(second, 1), SNV_OK);
    void *s2 = nullptr;
    ASSERT_EQ(m2->spriteChannel(second, 5, &s2), SNV_OK);
    EXPECT_EQ(GetInt(s2, "ink"), 36);
    Release(s2);
    Release(second);
    EXPECT_EQ(owner.refs, 0);
}

// An owner without a stage rect gives its rect to the loop.
TEST_F(ScoreAccess, ThePackedLoopTakesTheOwnersRectWhenItHasNoStageRect) {
    owner.onlyRect = true;
    // Four different numbers, so a swapped pair of edges would show.
    owner.stage = RectRecord{5, 10, 105, 210};
    void *edit = nullptr;
    ASSERT_EQ(NewScoreAccessObject(movie->record, movie->session, &owner, false, &edit), SNV_OK);
    const auto *m = Of<SnvScoreAccessMethods>(edit);
    ASSERT_EQ(m->newScore(edit), SNV_OK);
    // An empty score with no recorded frames can still be packed and written.
    ASSERT_EQ(m->writeMedia(edit), SNV_OK);
    Release(edit);
    ASSERT_NE(owner.media, nullptr);
    // The owner's top 5, left 10, bottom 105, right 210 come out as left 10, top 5, right 210,
    // bottom 105.
    EXPECT_EQ(PackedLoopRect(), (std::array<int32_t, 4>{10, 5, 210, 105}));
}

TEST_F(ScoreAccess, MediaOfAnotherTypeOrFormatIsRefused) {
    const SnvSymbol score = ScoreMediaTypeSymbol(), handle = ZemHandleFormatSymbol(), other = Sym("winDIB");
    // One pairing of media type and format, with what editMedia must answer for it.
    struct Row {
        SnvSymbol type, format;
        SnvResult result;
    } rows[] = {{score, other, SNV_E_MEDIA_FORMAT},
                {other, handle, SNV_E_MEDIA_TYPE},
                {CompositeMediaSymbol(), handle, SNV_OK}};
    // Sixteen zero bytes: real data, but not a film loop.
    KvlHandle bytes = KvlNewHandleClear(16);
    for (const Row &row : rows) {
        owner.mediaType = row.type;
        owner.mediaFormat = row.format;
        // The refused rows carry bytes, so the refusal comes from the type or format and not from
        // missing media. The accepted row has no media at all, and editMedia still succeeds.
        owner.media = row.result == SNV_OK ? nullptr : bytes;
        ASSERT_EQ(A()->attachMedia(access, &owner), SNV_OK);
        EXPECT_EQ(A()->editMedia(access), row.result);
    }
    owner.media = bytes;
    owner.mediaType = score;
    owner.mediaFormat = handle;
    // The type and format are both right now, so this refusal comes from the contents.
    EXPECT_EQ(A()->editMedia(access), SNV_E_REFUSED) << "bytes that are no film loop";
    // The test disposes of these bytes itself, so the owner must let go of them or TearDown would
    // dispose of them again.
    owner.media = nullptr;
    KvlDisposeHandle(bytes);
}

TEST_F(ScoreAccess, ReplacingTheMediaRecordReleasesTheOldOwnerOnce) {
    // The copy shares the method table but counts its own references, so the two owners can be
    // told apart.
    TestOwner second = owner;
    second.refs = 0;
    ASSERT_EQ(A()->attachMedia(access, &owner), SNV_OK);
    EXPECT_EQ(owner.refs, 1);
    SnvMediaRecord record{};
    ASSERT_EQ(A()->getMediaRecord(access, &record), SNV_OK);
    EXPECT_EQ(record.owner, &owner);
    EXPECT_EQ(owner.refs, 2) << "copied out referenced";
    // Gives back the reference that getMediaRecord added for the caller, which leaves only the
    // access object's.
    TestOwner::Rel(&owner);
    record.owner = &second;
    ASSERT_EQ(A()->setMediaRecord(access, &record), SNV_OK);
    // The old owner was let go once, from 1 to 0, and the new one gained a single reference.
    EXPECT_EQ(owner.refs, 0);
    EXPECT_EQ(second.refs, 1);
    ASSERT_EQ(A()->attachMedia(access, &second), SNV_OK) << "attaching the same owner again";
    EXPECT_EQ(second.refs, 1);
    // Detaching has to happen here as well: second is a local, and TearDown releases the access
    // object after it is gone.
    ASSERT_EQ(A()->attachMedia(access, nullptr), SNV_OK);
    EXPECT_EQ(second.refs, 0);
}

// Reaches score access through a movie object's services, edits a sprite, and then looks for it in
// the buffer the movie plays from.
TEST_F(ScoreAccess, AMovieObjectEditsTheMoviesOwnScore) {
    void *movieObject = nullptr;
    ASSERT_EQ(NewMovieObject(ScorePlayerOfMovie(movie), &movieObject), SNV_OK);
    const SnvGuid servicesIid = SNV_IID_MOVIE_SERVICES;
    void *services = nullptr;
    ASSERT_EQ(Of<SnvUnknownMethods>(movieObject)->queryInterface(movieObject, &servicesIid, &services), SNV_OK);
    // The services interface holds its own reference, so the movie object can be released as soon
    // as it has been asked.
    Release(movieObject);
    const auto *ms = Of<MovieServicesMethods>(services);
    void *edit = nullptr;
    ASSERT_EQ(ms->scoreAccess(services, &edit), SNV_OK);
    const auto *m = Of<SnvScoreAccessMethods>(edit);
    // No newScore comes first: the edit is already open on the movie's own score.
    ASSERT_EQ(m->beginRecording(edit), SNV_OK);
    void *s = nullptr;
    ASSERT_EQ(m->spriteChannel(edit, 2, &s), SNV_OK);
    SnvValue member{};
    ASSERT_EQ(ServiceMemberRefToValue(Ctx(), ScriptMemberRef{1, 1}, SV(&member)), SNV_OK);
    ASSERT_EQ(Of<SnvScoreChannelMethods>(s)->setProp(s, Sym("member"), &member), SNV_OK);
    ReleaseAndClearValue(Ctx(), SV(&member));
    ASSERT_EQ(SetInt(s, "ink", 8), SNV_OK);
    ASSERT_EQ(m->endRecording(edit), SNV_OK);
    // No media owner is attached in this test. The score goes back to the movie, which the reads
    // below confirm.
    ASSERT_EQ(m->writeMedia(edit), SNV_OK);
    Release(s);
    Release(edit);
    // The movie plays the edited score.
    ScoreFrameBuffer *fb = PlayerScoreBuffer(ScorePlayerOfMovie(movie));
    ASSERT_GE(GetScoreFrameCount(fb), 1);
    std::vector<uint8_t> rec(104);
    ASSERT_EQ(ScoreGetSpriteChannel(fb, 1, 2, rec.data()), 1);
    // Byte 13 is the ink, and bytes 6 and 7 are the member number.
    EXPECT_EQ(rec[13], 8);
    EXPECT_EQ(rec[6] | rec[7] << 8, 1);
    // A movie object without a movie answers the no-movie code.
    void *none = nullptr;
    // Making a movie object for no movie succeeds, and so does asking for its services. The
    // refusal only comes when score access is wanted.
    ASSERT_EQ(NewMovieObject(nullptr, &none), SNV_OK);
    void *noneServices = nullptr;
    ASSERT_EQ(Of<SnvUnknownMethods>(none)->queryInterface(none, &servicesIid, &noneServices), SNV_OK);
    Release(none);
    // Starts non-null, so the check below shows that the refused call cleared it.
    edit = reinterpret_cast<void *>(1);
    EXPECT_EQ(Of<MovieServicesMethods>(noneServices)->scoreAccess(noneServices, &edit), SNV_E_NO_MOVIE_OPEN);
    EXPECT_EQ(edit, nullptr);
    Release(noneServices);
    Release(services);
}

} // namespace
