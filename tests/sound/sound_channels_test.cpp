// The sound channels as movies use them: the support layer's fallback for
// each operation and the channel owners it keeps, the sound object tried
// first, the frame's score sound channels, playing members from media and
// linked files with their errors, stopping, suspending and resuming a
// movie's channels, and the frame step's sound waits.
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "core/base/engine.h"
#include "core/movie.h"
#include "score/score_player.h"
#include "score/sound_channels.h"

#include "platform/clock.h"
#include "sound/sound_fixture.h"

namespace {

// A movie as this unit sees it: its record, engine movie, instance and
// player, and the session's hooks (shared by the movies of one session).
struct World {
    // The records live inside the object and point at one another, so a World must stay where it
    // was built; copying one would leave the copy pointing into the original.
    EngineMovie movie{};
    MovieRecord record{};
    MovieInstance instance{};
    ScorePlayer player{};
    // Links the four records in both directions, so a call that starts from the engine movie, the
    // movie record or the player can reach the others. The session is borrowed from the fixture,
    // and two Worlds given the same one share its hooks and therefore its table of channel owners.
    // The player starts out ready; one test takes that flag away to see a play refused.
    World(EngineSession *session) {
        movie.session = session;
        movie.instance = &instance;
        movie.record = &record;
        record.movie = &movie;
        record.player = &player;
        player.record = &record;
        player.session = session;
        player.flags = kPlayerReady;
    }
    // Sound state is looked up by the address of the player or the record. It has to be dropped
    // while those addresses are still this World's, because the next test may build its own World
    // in the same place and would find the old state.
    ~World() {
        ForgetPlayerSoundState(&player);
        ForgetMovieSoundState(&record);
    }
};

// A member store of a few sound members, by member number.
struct Member {
    // Chooses which half of the entry counts: a linked member is played from the file at its path,
    // any other from the media held in memory.
    bool linked;
    std::string path;
    SoundMedia media{};
    // The view carries a pointer to this word, not a copy, so whoever gets the view can write to
    // the member's flags.
    uint32_t flags = 0;
    std::string name;
};
std::map<int, Member> g_members;
std::vector<uint32_t> g_touched;

// Stands in for the movie's cast. The member number is read back from the upper half of the
// reference as a signed 16-bit value, so Ref(-4) looks for -4. An unknown number returns 0 and
// leaves the view as it was. The view points into the map's entry, which stays in place while
// other members are added, so it holds until TearDown clears the map.
int32_t FindMember(MovieRecord *, ScorePlayer *, uint32_t ref, SoundMemberView *out) {
    auto it = g_members.find(int16_t(ref >> 16));
    if (it == g_members.end()) return 0;
    Member &m = it->second;
    *out = SoundMemberView{
        ref, m.linked, m.linked ? nullptr : &m.media, m.linked ? m.path.c_str() : nullptr, &m.flags, m.name.c_str(),
        1500};
    return 1;
}
// Keeps one entry per call, repeats included, so a test can count how often a member was reported.
void Touch(MovieRecord *, uint32_t ref) { g_touched.push_back(ref); }
const SoundMemberLookup kLookup{FindMember, Touch};

// Packs the member number above the cast number: Ref(1) is 0x00010001, or 65537, and Ref(-4) is
// 0xFFFC0001. The casts to 16 bits keep a negative number's sign bits out of the other half.
uint32_t Ref(int member, int castLib = 1) { return uint32_t(uint16_t(member)) << 16 | uint16_t(castLib); }

// Media of a 16-bit mono tone at 22,050 Hz, optionally looping all of it.
void MakeMedia(SoundMedia *m, uint32_t frames, bool loop, std::vector<TestCue> cues = {}) {
    // Builds the media in the order its parts depend on each other: the header describes the
    // bytes, the samples are read through it, and a copy of it goes into a handle. The loop has to
    // be set before that copy is taken, or the media would keep a header without one. The handles
    // belong to the media, and TearDown frees them.
    KvlSoundHeader h;
    KvlSoundHeaderMake(&h, 22050, 1, 16, frames);
    if (loop) KvlSoundHeaderLoopAll(&h);
    std::vector<uint8_t> bytes = Encode16(TestTone(frames, 1));
    m->samples = KvlSoundReadSamples(h, bytes.data(), bytes.size());
    m->header = KvlNewHandle(sizeof h);
    std::memcpy(KvlHandleData(m->header), &h, sizeof h);
    m->size = uint32_t(bytes.size());
    // Without cue points no list is made at all, and the field keeps the empty value the media
    // started with.
    if (!cues.empty()) {
        m->cues = KvlCueListNew(uint32_t(cues.size()));
        for (size_t i = 0; i < cues.size(); ++i)
            KvlCueListSet(m->cues, uint32_t(i), cues[i].position, cues[i].name, std::strlen(cues[i].name));
    }
}

class SoundChannels : public ::testing::Test {
protected:
    // The hooks hold the owner of each channel, which the tests read directly. They are declared
    // ahead of the session that points at them, and both outlive the Worlds a test makes on its
    // stack.
    PlayerHooks hooks{};
    EngineSession session{};
    SoundChannels() { session.hooks = &hooks; }
    // The layer's channels and the lookup are global to the process, so each test starts by
    // resetting them. Two members are ready for every test: 1 is a second long, with cue points at
    // 2205 and 11025 frames, which are 100 and 500 ms at 22,050 Hz; 2 is a tenth of a second and
    // loops.
    void SetUp() override {
        KvlSoundReset();
        SetSoundMemberLookup(&kLookup);
        g_touched.clear();
        MakeMedia(&g_members[1].media, 22050, false, {{2205, "tenth"}, {11025, "half"}});
        g_members[1].name = "Bell";
        MakeMedia(&g_members[2].media, 2205, true);
        g_members[2].name = "Hum";
    }
    // Runs after the test's Worlds are gone. Media and files are released while the map still
    // holds them, and only then is it cleared. A path whose file was not made, like the missing
    // one below, simply fails to be removed. The lookup and the object procedure are taken away so
    // that no later test meets this one's.
    void TearDown() override {
        for (auto &[n, m] : g_members) SoundMediaFree(&m.media);
        for (auto &[n, m] : g_members)
            if (!m.path.empty()) std::remove(m.path.c_str());
        g_members.clear();
        SetSoundMemberLookup(nullptr);
        SetSoundObjectProc(nullptr);
        KvlSoundReset();
    }
    // Moves the channels on by this many output frames without keeping the mix. The output runs at
    // 44,100 Hz, so 441 frames are 10 ms, and a 22,050 Hz sound moves one of its own frames for
    // every two.
    static void Run(size_t frames) { KvlSoundMix(nullptr, frames); }
};

// Walks one channel through the operations with two movies of one session. Whoever resumes a
// channel becomes its owner, and being busy is answered for the owner alone, while pause, stop and
// loop work from either movie.
TEST_F(SoundChannels, FallbackOperationsAndOwners) {
    World a(&session), b(&session);
    KvlSoundHeader h;
    KvlSoundHeaderMake(&h, 22050, 1, 16, 22050);
    std::vector<uint8_t> bytes = Encode16(TestTone(22050, 1));
    ASSERT_EQ(KvlSoundPlay(3, h, bytes.data(), bytes.size()), 1);
    // The layer has a sound here, but the answer depends on the owner, and a sound put straight
    // into the layer has none until a movie resumes it.
    EXPECT_EQ(SoundChannelIsBusy(&a.record, 3), 0); // busy, but nobody's yet

    struct Step {
        const char *what;
        World *movie;
        int32_t (*op)(MovieRecord *, int32_t);
        int32_t result;
        bool paused, busyForA, busyForB;
        MovieInstance *owner;
    } steps[] = {
        {"play resumed by a", &a, ResumeSoundChannelPlay, 1, false, true, false, &a.instance},
        {"paused", &a, SoundChannelPause, 1, true, true, false, &a.instance},
        {"resumed by b", &b, SoundChannelResume, 1, false, false, true, &b.instance},
        {"suspended", &b, SoundChannelSuspend, 1, true, false, true, &b.instance},
        {"asked if paused", &a, SoundChannelIsPaused, 1, true, false, true, &b.instance},
        {"loop broken", &a, SoundChannelBreakLoop, 1, true, false, true, &b.instance},
        {"stopped", &a, SoundChannelStop, 1, false, false, false, &b.instance},
        {"resuming an empty channel fails", &a, SoundChannelResume, 0, false, false, false, &b.instance},
    };
    // The steps build on one another, so their order matters. The owner outlasts the sound: after
    // the stop the slot still names b's instance, and the failed resume by a does not change it.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.op(&s.movie->record, 3), s.result);
        EXPECT_EQ(SoundChannelIsPaused(&a.record, 3), s.paused);
        EXPECT_EQ(SoundChannelIsBusy(&a.record, 3), s.busyForA);
        EXPECT_EQ(SoundChannelIsBusy(&b.record, 3), s.busyForB);
        EXPECT_EQ(hooks.soundOwners[3], s.owner);
    }
    // Channels count from 0 to 7 here, so these are the values just outside both ends and one far
    // away.
    for (int32_t bad : {-1, 8, 100}) EXPECT_EQ(SoundChannelStop(&a.record, bad), 0) << bad;
}

// A sound object that takes the calls of channels 2 and 5 only.
std::vector<std::string> g_calls;
// Writes the call down before deciding, so the calls it turns down show up too. An entry is
// channel, method, kind of argument and argument, as in "2 IsPastCuePoint 1 7". Returning 0 hands
// the operation to the layer; returning 1 makes the answer count, 42 for channel 2 and 45 for
// channel 5.
int32_t FakeObject(MovieRecord *, int32_t channel, const SoundObjectCall *call, int32_t *answer) {
    g_calls.push_back(std::to_string(channel) + " " + call->method + " " + std::to_string(call->argumentKind) + " " +
                      std::to_string(call->argument));
    if (channel != 2 && channel != 5) return 0;
    *answer = 40 + channel;
    return 1;
}

// The operations run while the table is being built, from top to bottom, and each makes one call
// to the object. That is why entry i of the recorded calls belongs to row i, and why the list must
// be empty when the test begins.
TEST_F(SoundChannels, SoundObjectIsAskedFirst) {
    World a(&session);
    SetSoundObjectProc(FakeObject);
    struct Row {
        const char *what;
        int32_t result;
        const char *call;
    } rows[] = {
        {"busy", SoundChannelIsBusy(&a.record, 2), "2 IsBusy 0 0"},
        {"busy falls back", SoundChannelIsBusy(&a.record, 3), "3 IsBusy 0 0"},
        {"most recent of object 5", SoundChannelMostRecentCuePoint(&a.record, ~5), "5 mostRecentCuePoint 0 0"},
        {"most recent of object 0 falls back", SoundChannelMostRecentCuePoint(&a.record, -1),
         "0 mostRecentCuePoint 0 0"},
        {"past cue 7 of object 2", SoundChannelIsPastCuePoint(&a.record, ~2, 7, nullptr), "2 IsPastCuePoint 1 7"},
        {"play", ResumeSoundChannelPlay(&a.record, 5), "5 Play 0 0"},
    };
    // The 0 and the 1 are the layer's own answers for channels the object turned down; the rest
    // are the object's 40 plus the channel, handed back unchanged.
    int32_t want[] = {42, 0, 45, 1, 42, 45};
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(rows[i].result, want[i]);
        EXPECT_EQ(g_calls[i], rows[i].call);
    }
    // Channels of 0 and above go straight to the layer for cue points.
    g_calls.clear();
    // The layer answers 1 for a channel that plays nothing, because the number it gives is that of
    // the cue point still awaited.
    EXPECT_EQ(SoundChannelMostRecentCuePoint(&a.record, 2), 1);
    EXPECT_EQ(SoundChannelIsPastCuePoint(&a.record, 2, 1, nullptr), 0);
    EXPECT_TRUE(g_calls.empty());
    // Playing a member hands the object its reference.
    SoundMemberView view{};
    FindMember(&a.record, &a.player, Ref(1), &view);
    // The object answers 42, yet a play reports plain success. The argument has kind 2 and is the
    // whole reference, so the entry reads "2 Play 2 65537".
    EXPECT_EQ(PlaySoundMemberFromMedia(&a.record, &a.player, view, 2), 1);
    EXPECT_EQ(g_calls.back(), "2 Play 2 " + std::to_string(Ref(1)));
    EXPECT_EQ(KvlSoundIsBusy(2), 0); // the object plays it, not the layer
    g_calls.clear();
}

// Feeds score channel 0 one reference after another, as successive frames would. Member numbers
// from -4 to 0 are orders and not members. Pausing, resuming and leaving alone keep the remembered
// reference, whereas stopping, breaking the loop and naming a new member replace it.
TEST_F(SoundChannels, FrameSoundChannelFollowsTheScore) {
    World a(&session);
    ScoreSoundState *st = GetScoreSoundState(&a.player);
    // Each row: the frame's reference, then what the channel and the current
    // reference must be.
    struct Row {
        const char *what;
        uint32_t ref;
        int32_t result;
        bool busy, paused;
        uint32_t current;
    } rows[] = {
        {"member plays", Ref(1), 1, true, false, Ref(1)},
        {"same member again does not restart", Ref(1), 1, true, false, Ref(1)},
        {"-4 leaves it", Ref(-4), 1, true, false, Ref(1)},
        {"-2 pauses", Ref(-2), 1, true, true, Ref(1)},
        {"-3 resumes", Ref(-3), 1, true, false, Ref(1)},
        {"-1 stops", Ref(-1), 1, false, false, Ref(-1)},
        {"looping member", Ref(2), 1, true, false, Ref(2)},
        {"0 breaks its loop", Ref(0), 1, true, false, Ref(0)},
        {"not a sound member plays nothing", Ref(9), 1, true, false, Ref(9)},
    };
    // Each row leaves the channel playing for 10 ms. The hum lasts 4410 output frames and only 882
    // have gone by at the last row, so it is still busy there although its loop is broken and
    // member 9 plays nothing.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(UpdateFrameSoundChannel(&a.record, 0, &a.player, r.ref), r.result);
        EXPECT_EQ(KvlSoundIsBusy(0), r.busy);
        EXPECT_EQ(KvlSoundIsPaused(0), r.paused);
        EXPECT_EQ(st->current[0], r.current);
        Run(441);
    }
    // The broken loop lets the hum end; the first play was not restarted by
    // the repeated reference: its first cue point passed once, in time.
    Run(44100);
    EXPECT_EQ(KvlSoundIsBusy(0), 0);
    EXPECT_EQ(GetMovieScoreSoundPlayer(&a.record, 0), &a.player);
    // Two rows name member 1, but only the one that started it reports it.
    EXPECT_EQ(std::count(g_touched.begin(), g_touched.end(), Ref(1)), 1);
    EXPECT_EQ(st->loopWord[0], 1);
    EXPECT_EQ(st->memoryLoop[0], 1);
    EXPECT_EQ(hooks.soundOwners[0], &a.instance);
}

// Stops exactly on the first cue point, which counts as passed one frame later. Had the repeated
// reference restarted the sound, that one frame would leave it at the beginning and the answer
// would stay 0.
TEST_F(SoundChannels, RepeatedReferenceKeepsThePlace) {
    World a(&session);
    ASSERT_EQ(UpdateFrameSoundChannel(&a.record, 1, &a.player, Ref(1)), 1);
    Run(4410); // output frame 4410 is cue point 1
    EXPECT_EQ(SoundChannelIsPastCuePoint(&a.record, 1, 1, nullptr), 0);
    ASSERT_EQ(UpdateFrameSoundChannel(&a.record, 1, &a.player, Ref(1)), 1);
    Run(1);
    EXPECT_EQ(SoundChannelIsPastCuePoint(&a.record, 1, 1, nullptr), 1);
    EXPECT_EQ(SoundChannelMostRecentCuePoint(&a.record, 1), 2); // waiting for the next: 2
}

TEST_F(SoundChannels, UnplayableMembersRecordTheirError) {
    World a(&session);
    std::string floatWav = TestPath("float.wav"), goodWav = TestPath("good.wav");
    ASSERT_TRUE(WriteTestSound(floatWav, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1, 1000));
    // One second of stereo at 11,025 Hz, with its cue point at frame 5512, about the middle.
    ASSERT_TRUE(WriteTestSound(goodWav, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 11025, 2, 11025, {{5512, "mid"}}));
    g_members[3] = {true, floatWav, {}, 0, "Float Linked"};
    g_members[4] = {true, goodWav, {}, 0, "Good Linked"};
    g_members[5] = {true, TestPath("missing.wav"), {}, 0, "Missing"};
    MakeMedia(&g_members[6].media, 100, false);
    // The samples stay as they were made; the changed codec field in the header is enough for the
    // play to be refused as compressed.
    static_cast<KvlSoundHeader *>(KvlHandleData(g_members[6].media.header))->codec.d1 = 7;
    g_members[6].name = "Squeezed";
    // An error left by an earlier call does not make a good play fail.
    KvlSoundSetError(kKvlSoundUnsupported);

    struct Row {
        const char *what;
        int member;
        int32_t result;
        int32_t error;
        const char *text;
        bool busy;
    } rows[] = {
        {"linked, float samples", 3, 0, -432,
         "The sound data format in linked sound Float Linked is unsupported.  Make sure compression is not being "
         "used.  Linked sounds must be in either AIFF or WAV format.",
         false},
        {"in memory, compressed", 6, 0, -431,
         "The sound data format in Squeezed is unsupported.  Make sure compression is not being used.  The sound "
         "must be a type 2 SND resource.",
         false},
        {"linked file missing: no record", 5, 0, 0, "", false},
        {"linked, good", 4, 1, 0, "", true},
    };
    // The session's error is cleared before each row, so a code found afterwards comes from that
    // row. The missing file fails too, but leaves code 0 and an empty text.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        session.errors.current = {};
        uint32_t before = GetScoreSoundState(&a.player)->current[0];
        EXPECT_EQ(UpdateFrameSoundChannel(&a.record, 0, &a.player, Ref(r.member)), r.result);
        EXPECT_EQ(session.errors.current.code, r.error);
        EXPECT_STREQ(session.errors.current.text, r.text);
        EXPECT_EQ(KvlSoundIsBusy(0), r.busy);
        // A play that leaves an error keeps the reference it had.
        EXPECT_EQ(GetScoreSoundState(&a.player)->current[0], r.result ? Ref(r.member) : before);
    }
    // A linked sound never loops, and its cue points come from its file.
    Run(44100 / 2 + 1);
    // Frame 5512 at 11,025 Hz falls on output frame 22,048, and 22,051 have been mixed. The next
    // 22,050 bring the total to 44,101, just beyond the end of the second.
    EXPECT_EQ(SoundChannelIsPastCuePoint(&a.record, 0, 1, nullptr), 1);
    Run(44100 / 2);
    EXPECT_EQ(KvlSoundIsBusy(0), 0);
}

// The exported calls count channels from 1, so channel 4 here is the layer's 3. They answer 1 when
// the order was carried out, even if that leaves silence, as with member 0 or a member that does
// not exist; a player that is not ready gets 0.
TEST_F(SoundChannels, PlaySoundChannelExportRules) {
    World a(&session);
    a.record.movie->record = &a.record;
    struct Row {
        const char *what;
        uint32_t ref;
        int32_t channel;
        bool ready;
        int32_t result;
        bool busy;
    } rows[] = {
        {"player not ready", Ref(1), 4, false, 0, false},
        {"member plays", Ref(1), 4, true, 1, true},
        {"member 0 stops", Ref(0), 4, true, 1, false},
        {"no such member", Ref(9), 4, true, 1, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        a.player.flags = r.ready ? uint32_t{kPlayerReady} : 0u;
        EXPECT_EQ(ApiPlaySoundChannel(&a.movie, r.ref, r.channel), r.result);
        EXPECT_EQ(KvlSoundIsBusy(r.channel - 1), r.busy);
        EXPECT_EQ(ApiSoundChannelIsBusy(&a.movie, &a.player, r.channel), r.busy);
    }
    // Channel 9 is one too many and fails, while stopping channel 4 succeeds although it is
    // already silent.
    EXPECT_EQ(ApiSoundChannelStop(&a.movie, 9), 0);
    EXPECT_EQ(ApiSoundChannelStop(&a.movie, 4), 1);
    // One channel on the system: score sound channels 1 and 2 share it.
    ASSERT_EQ(UpdateFrameSoundChannel(&a.record, 0, &a.player, Ref(2)), 1);
    // The hum goes on in the layer's channel 0 while the count changes. With no mark set, the one
    // channel's sound is credited to score channel 1, and channel 2 reads as idle.
    KvlSoundSetChannelCount(1);
    EXPECT_EQ(ApiSoundChannelIsBusy(&a.movie, &a.player, 1), 1);
    EXPECT_EQ(ApiSoundChannelIsBusy(&a.movie, &a.player, 2), 0);
    // A frame whose only sound was in channel 2 leaves -4 there: the one
    // channel plays channel 2's sound, until channel 2 names anything else.
    const uint32_t shared = Ref(-4);
    ASSERT_EQ(UpdateFrameSoundChannel(&a.record, 1, &a.player, shared), 1);
    EXPECT_EQ(GetScoreSoundState(&a.player)->sharedOwnerMark, -4);
    EXPECT_EQ(ApiSoundChannelIsBusy(&a.movie, &a.player, 1), 0);
    EXPECT_EQ(ApiSoundChannelIsBusy(&a.movie, &a.player, 2), 1);
    ASSERT_EQ(UpdateFrameSoundChannel(&a.record, 1, &a.player, shared), 1);
    EXPECT_EQ(ApiSoundChannelIsBusy(&a.movie, &a.player, 2), 1) << "the same frame sound again keeps the mark";
    // The hum itself is untouched: only the mark goes, so the same sound is credited to channel 1
    // again.
    UpdateFrameSoundChannel(&a.record, 1, &a.player, Ref(0)); // stops channel 2, which plays nothing
    EXPECT_EQ(ApiSoundChannelIsBusy(&a.movie, &a.player, 1), 1);
    EXPECT_EQ(ApiSoundChannelIsBusy(&a.movie, &a.player, 2), 0);
}

TEST_F(SoundChannels, UnloadStopsOnlyThisMoviesPausedSounds) {
    World a(&session), b(&session);
    // a: score channel 0 paused with a current sound, channel 1 paused with
    // none remembered, channel 3 paused, channel 4 playing; b: channel 5 paused.
    ASSERT_EQ(UpdateFrameSoundChannel(&a.record, 0, &a.player, Ref(2)), 1);
    SoundMemberView view{};
    FindMember(&a.record, &a.player, Ref(2), &view);
    // Playing a member this way gives the channel an owner but leaves the score's remembered
    // reference alone. That is what makes channel 1 differ from channel 0, which the frame update
    // started.
    for (int32_t ch : {1, 3, 4}) ASSERT_EQ(PlaySoundMemberFromMedia(&a.record, &a.player, view, ch), 1);
    ASSERT_EQ(PlaySoundMemberFromMedia(&b.record, &b.player, view, 5), 1);
    for (int32_t ch : {0, 1, 3}) SoundChannelPause(&a.record, ch);
    SoundChannelPause(&b.record, 5);

    // Four things spare a channel here: it is still playing, like 4; it belongs to another movie,
    // like 5; or it is a score channel with no remembered sound, like 1. Channels 0 and 3 are
    // stopped.
    StopPausedSoundChannels(&a.record);
    struct Row {
        int32_t channel;
        bool busy, paused;
    } rows[] = {{0, false, false}, {1, true, true}, {3, false, false}, {4, true, false}, {5, true, true}};
    for (const Row &r : rows) {
        EXPECT_EQ(KvlSoundIsBusy(r.channel), r.busy) << r.channel;
        EXPECT_EQ(KvlSoundIsPaused(r.channel), r.paused) << r.channel;
    }
    EXPECT_EQ(hooks.soundOwners[3], nullptr);
    EXPECT_EQ(hooks.soundOwners[5], &b.instance);
}

// Covers a movie's channels as a group: a owns 1 and 2, b owns 6, and 7 holds a sound with no
// owner. The calls for a must leave channel 6 alone throughout.
TEST_F(SoundChannels, MovieStopSuspendAndResume) {
    World a(&session), b(&session);
    SoundMemberView view{};
    FindMember(&a.record, &a.player, Ref(2), &view);
    ASSERT_EQ(UpdateFrameSoundChannel(&a.record, 1, &a.player, Ref(2)), 1);
    ASSERT_EQ(PlaySoundMemberFromMedia(&a.record, &a.player, view, 2), 1);
    ASSERT_EQ(PlaySoundMemberFromMedia(&b.record, &b.player, view, 6), 1);
    KvlSoundHeader h;
    KvlSoundHeaderMake(&h, 22050, 1, 16, 10);
    // Ten mono frames of 16 bits take 20 bytes, the size the header promises.
    uint8_t silence[20] = {};
    ASSERT_EQ(KvlSoundPlay(7, h, silence, sizeof silence), 1); // nobody's, not yet started

    SuspendMovieSoundChannels(&a.record);
    EXPECT_EQ(KvlSoundIsPaused(1), 1);
    EXPECT_EQ(KvlSoundIsPaused(2), 1);
    EXPECT_EQ(KvlSoundIsPaused(6), 0);
    ResumeMovieSoundChannels(&a.record);
    EXPECT_EQ(KvlSoundIsPaused(1), 0);
    EXPECT_EQ(KvlSoundIsPaused(7), 0); // resumed: nobody owned it
    EXPECT_EQ(hooks.soundOwners[7], &a.instance);

    // Channel 7 is stopped with the others because the resume above made it a's. Unlike stopping a
    // single channel, this empties the owner slots, and it sets the score's remembered reference
    // to 0.
    StopMovieSoundChannels(&a.record);
    for (int32_t ch : {1, 2, 7}) {
        EXPECT_EQ(KvlSoundIsBusy(ch), 0) << ch;
        EXPECT_EQ(hooks.soundOwners[ch], nullptr) << ch;
    }
    EXPECT_EQ(KvlSoundIsBusy(6), 1);
    EXPECT_EQ(GetScoreSoundState(&a.player)->current[1], 0u);
    EXPECT_EQ(ForgetScoreSound(&a.record, 1), 0);
    EXPECT_EQ(ForgetScoreSound(&a.record, 4), 1);
}

// Waits of -1 and -2 stand for score channels 0 and 1, and a value such as 3 names no channel. The
// wait is then stepped by hand in place of the frame loop.
TEST_F(SoundChannels, FrameStepWaitsForTheCuePoint) {
    World a(&session);
    EXPECT_EQ(FrameSoundWaitChannel(-1), 0);
    EXPECT_EQ(FrameSoundWaitChannel(-2), 1);
    EXPECT_EQ(FrameSoundWaitChannel(3), -1);
    ASSERT_EQ(UpdateFrameSoundChannel(&a.record, 0, &a.player, Ref(1)), 1);
    int32_t cue = FrameSoundNextCuePoint(&a.record, 0); // a 65535 wait: the next cue point
    EXPECT_EQ(cue, 1);
    size_t frames = 0;
    // The upper bound keeps a wait that never ends from hanging the test. The cue point lies at
    // output frame 4410 and is passed with the frame after it, hence 4411.
    while (FrameSoundWaitGoesOn(&a.record, 0, cue) && frames < 44100) {
        Run(1);
        ++frames;
    }
    EXPECT_EQ(frames, 4411u);
    EXPECT_EQ(FrameSoundNextCuePoint(&a.record, 0), 2);
    // 65534 waits for the end.
    frames = 0;
    // Steps of 441 frames can overshoot the end by up to one step, which is the tolerance below.
    // Here 90 steps make 39,690 frames, and 4411 + 39,690 = 44,101 is the first total past the
    // end.
    while (FrameSoundWaitGoesOn(&a.record, 0, 65534) && frames < 88200) {
        Run(441);
        frames += 441;
    }
    EXPECT_EQ(KvlSoundIsBusy(0), 0);
    EXPECT_NEAR(double(frames), 44100 - 4411, 441);
    EXPECT_EQ(FrameSoundWaitGoesOn(&a.record, 0, 1), 0); // nothing plays: no wait
}

// A channel driven through the engine's calls under a clock the test moves:
// each row does one thing, lets time pass, and says what the channel is then.
TEST_F(SoundChannels, PauseResumeStopFadeAndVolumeThroughTheEngineCalls) {
    World a(&session);
    KvlTestClockOn(0);
    // Moving the clock does not mix anything by itself; the second call lets the channels catch up
    // with it.
    auto pass = [](uint32_t ms) {
        KvlTestClockAdvance(ms);
        KvlSoundFollowClock();
    };
    // The action is kept as a function so that it runs in the loop, after the earlier rows and
    // their time, and not while the table is built. The remaining fields describe the channel once
    // thenMs has passed.
    struct Row {
        const char *what;
        std::function<int32_t()> act;
        int32_t answer;
        uint32_t thenMs;
        int32_t busy, paused, volume, pastFirst, pastSecond;
    };
    // Member 1: one second at 22,050 Hz, cue points at 100 and 500 ms.
    const Row rows[] = {
        {"play in channel 3", [&] { return ApiPlaySoundChannel(&a.movie, Ref(1), 3); }, 1, 200, 1, 0, 255, 1, 0},
        {"volume 128", [&] { return ApiSetSoundVolume(&a.movie, 3, 128); }, 1, 0, 1, 0, 128, 1, 0},
        {"volume out of range", [&] { return ApiSetSoundVolume(&a.movie, 3, 256); }, 0, 0, 1, 0, 128, 1, 0},
        {"pause keeps the place", [&] { return SoundChannelPause(&a.record, 2); }, 1, 400, 1, 1, 128, 1, 0},
        {"resume goes on from it", [&] { return ResumeSoundChannelPlay(&a.record, 2); }, 1, 350, 1, 0, 128, 1, 1},
        {"level 0 fades nothing", [&] { return ApiSoundChannelFade(&a.movie, 3, 60, 0); }, 0, 0, 1, 0, 128, 1, 1},
        {"fade out over 6 ticks, half way", [&] { return ApiSoundChannelFade(&a.movie, 3, 6, -1); }, 1, 50, 1, 0, 64, 1,
         1},
        {"the fade's end stops it", [] { return 1; }, 1, 60, 0, 0, 0, 0, 0},
        {"played again", [&] { return ApiPlaySoundChannel(&a.movie, Ref(1), 3); }, 1, 0, 1, 0, 0, 0, 0},
        {"volume 200", [&] { return ApiSetSoundVolume(&a.movie, 3, 200); }, 1, 0, 1, 0, 200, 0, 0},
        {"fade in over 30 ticks, half way", [&] { return ApiSoundChannelFade(&a.movie, 3, 30, 1); }, 1, 250, 1, 0, 100,
         1, 0},
        {"fade in done", [] { return 1; }, 1, 300, 1, 0, 200, 1, 1},
        {"stop", [&] { return ApiSoundChannelStop(&a.movie, 3); }, 1, 0, 0, 0, 200, 0, 0},
    };
    // Rows continue from each other. The sound plays 200 ms, stands still for 400 and plays 350
    // more, so it is at 550 ms and past the second cue point. Six ticks are 100 ms, so 50 ms into
    // the fade 128 has become 64. The finished fade leaves the volume at 0, and the next play
    // keeps it there until a row sets 200.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.act(), r.answer);
        pass(r.thenMs);
        EXPECT_EQ(ApiSoundChannelIsBusy(&a.movie, &a.player, 3), r.busy);
        EXPECT_EQ(SoundChannelIsPaused(&a.record, 2), r.paused);
        EXPECT_NEAR(ApiGetSoundVolume(&a.movie, 3), r.volume, 2);
        EXPECT_EQ(SoundChannelIsPastCuePoint(&a.record, 2, 1, nullptr), r.pastFirst);
        EXPECT_EQ(SoundChannelIsPastCuePoint(&a.record, 2, 2, nullptr), r.pastSecond);
    }
    // TearDown does not give the real clock back, so it is done here. The checks above are
    // EXPECTs, which do not leave the test early, so this line is reached when one fails.
    KvlTestClockOff();
}

// The play position follows the clock, stands still while paused, and a
// stepped fade moves the level only at its steps.
TEST_F(SoundChannels, PositionAndSteppedFadesUnderTheTestClock) {
    World a(&session);
    KvlTestClockOn(0);
    auto pass = [](uint32_t ms) {
        KvlTestClockAdvance(ms);
        KvlSoundFollowClock();
    };
    struct Row {
        const char *what;
        std::function<int32_t()> act;
        int32_t answer;
        uint32_t thenMs;
        int32_t busy, volume, positionMs;
    };
    // Member 1: one second at 22,050 Hz. A step of 257 * 51 is a fifth of full.
    const int32_t fifth = 257 * 51;
    const Row rows[] = {
        {"play in channel 3", [&] { return ApiPlaySoundChannel(&a.movie, Ref(1), 3); }, 1, 200, 1, 255, 200},
        {"pause: the position stays", [&] { return SoundChannelPause(&a.record, 2); }, 1, 300, 1, 255, 200},
        {"resume: it goes on", [&] { return ResumeSoundChannelPlay(&a.record, 2); }, 1, 150, 1, 255, 350},
        {"no step, no fade", [&] { return ApiSoundChannelFadeSteps(&a.movie, 3, 68, 0); }, 0, 0, 1, 255, 350},
        {"fade out by fifths every 68 ms: two steps", [&] { return ApiSoundChannelFadeSteps(&a.movie, 3, 68, -fifth); },
         1, 150, 1, 153, 500},
        {"not yet the third step", [] { return 1; }, 1, 50, 1, 153, 550},
        {"the fifth step is silence and stops it", [] { return 1; }, 1, 160, 0, 0, 0},
        {"played again", [&] { return ApiPlaySoundChannel(&a.movie, Ref(1), 3); }, 1, 0, 1, 0, 0},
        {"volume 200", [&] { return ApiSetSoundVolume(&a.movie, 3, 200); }, 1, 0, 1, 200, 0},
        {"fade in from silence, step 100 ms", [&] { return ApiSoundChannelFadeSteps(&a.movie, 3, 100, fifth); }, 1, 60,
         1, 0, 60},
        {"one step up", [] { return 1; }, 1, 60, 1, 51, 120},
        {"at the volume it had, and no further", [] { return 1; }, 1, 500, 1, 200, 620},
    };
    // Steps at 68 and 136 ms take 255 down to 153 by 150 ms; the third is due at 204, so 200 ms
    // changes nothing, and the fifth, at 340, ends the sound. The fade in drops to silence at once
    // and climbs 51 every 100 ms. Its fourth step would give 204, so it is held at the 200 set
    // before.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.act(), r.answer);
        pass(r.thenMs);
        EXPECT_EQ(ApiSoundChannelIsBusy(&a.movie, &a.player, 3), r.busy);
        EXPECT_NEAR(ApiGetSoundVolume(&a.movie, 3), r.volume, 2);
        // The mix runs in blocks of about 23 ms.
        EXPECT_NEAR(ApiSoundChannelPosition(&a.movie, 3), r.positionMs, 25);
    }
    KvlTestClockOff();
}

TEST_F(SoundChannels, PlaySoundFileTakesAFreeChannelWhenNoneIsGiven) {
    World a(&session);
    const std::string path = TestPath("file.wav");
    ASSERT_TRUE(WriteTestSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 22050));
    KvlSoundHeader h;
    KvlSoundHeaderMake(&h, 22050, 1, 16, 22050);
    std::vector<uint8_t> bytes = Encode16(TestTone(22050, 1));
    // Occupies the layer's last channel, number 8 to the exported calls, so that the search for a
    // free one has something to pass over.
    ASSERT_TRUE(KvlSoundPlay(7, h, bytes.data(), bytes.size()));
    EXPECT_EQ(ApiPlaySoundFile(&a.movie, &a.player, 0, path.c_str()), 1);
    EXPECT_EQ(KvlSoundIsBusy(6), 1) << "channel 8 is taken: the highest free one is 7";
    EXPECT_EQ(KvlSoundIsPaused(6), 0);
    EXPECT_EQ(ApiPlaySoundFile(&a.movie, &a.player, 2, path.c_str()), 1);
    EXPECT_EQ(KvlSoundIsBusy(1), 1);
    EXPECT_EQ(ApiPlaySoundFile(&a.movie, &a.player, 3, (path + ".missing").c_str()), 0);
    EXPECT_EQ(KvlSoundIsBusy(2), 0);
    EXPECT_EQ(KvlSoundError(), 0) << "the error is read and cleared";
    EXPECT_EQ(ApiPlaySoundFile(&a.movie, &a.player, 3, nullptr), 0);
    // A safe player asks its security check before it opens the caller's path.
    PlaybackSession safe{};
    safe.word[PS_SAFE_PLAYER] = 1;
    session.session = &safe;
    // Being static, the flag can be used by the lambda without a capture, and a lambda without
    // captures converts to a plain function pointer. The test can then change the hook's answer
    // between calls.
    static bool allow;
    hooks.securityCheck = [](const FileSpec *, const FileSpec *) -> int32_t { return allow ? 1 : 0; };
    allow = false;
    EXPECT_EQ(ApiPlaySoundFile(&a.movie, &a.player, 3, path.c_str()), 0);
    EXPECT_EQ(KvlSoundIsBusy(2), 0) << "refused";
    allow = true;
    EXPECT_EQ(ApiPlaySoundFile(&a.movie, &a.player, 3, path.c_str()), 0) << "a movie without a file has no origin";
    a.record.spec.kind = SNV_LOCATION_LOCAL;
    // The record began as zeros and the copy stops one byte short of the array, so the path ends
    // in a zero even if it fills the space.
    std::strncpy(a.record.spec.path, TestPath("movie.dir").c_str(), sizeof a.record.spec.path - 1);
    EXPECT_EQ(ApiPlaySoundFile(&a.movie, &a.player, 3, path.c_str()), 1);
    EXPECT_EQ(KvlSoundIsBusy(2), 1);
    // The safe session is a local made after the World, so it is destroyed first. Clearing the
    // pointer keeps the World's destructor and the fixture from meeting a dead object.
    session.session = nullptr;
    hooks.securityCheck = nullptr;
    KvlSoundSetChannelCount(0);
    EXPECT_EQ(ApiPlaySoundFile(&a.movie, &a.player, 1, path.c_str()), 1);
    // The file belongs to no entry in the member map, so TearDown would not remove it.
    std::remove(path.c_str());
}

} // namespace
