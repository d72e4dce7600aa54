// Video members and video sprites: a video file written by the test is the
// linked file of a video member; its sprite plays it from its set-up on and
// shows, at each movie time, the frame due then, in the offscreen or straight
// on the window; the frame step's video wait lasts until the video ends; a
// damaged or missing file gives its error with its path.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/media_members.h"
#include "score/frame_buffer.h"
#include "score/frame_step.h"
#include "score/score_player.h"
#include "score/sprite_kinds.h"
#include "score/sprite_setup.h"
#include "score/video_sprites.h"

#include "../cast/member_world.h"
#include "library_sonames.h"
#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/stream.h"
#include "platform/video.h"
#include "support/video_writer.h"

namespace {

// Written at 10 frames a second, the six colours give a video of 600 ms in which frame n covers
// the 100 ms from n * 100. Neighbouring colours differ, so a frame that is one too early or too
// late shows up in the pixel checks.
const std::vector<uint32_t> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};

// Shared by the tests in this process, because the lookup is a plain function that cannot carry a
// world with it. What one test leaves here would reach the next, so VideoWorld resets the channels
// when it is built.
SpriteChannel g_channels[4];
// Channel numbers count from 1: channel 1 is g_channels[0], while 0 and 5 give nullptr. The player
// argument is ignored, so every player sees the same four channels.
SpriteChannel *Channel(ScorePlayer *, int32_t n) { return n >= 1 && n <= 4 ? &g_channels[n - 1] : nullptr; }

// Adds to a member world what a video sprite needs: a video on disk, four channels, the hooks and
// a test clock. The destructor body runs before the base class is torn down, so the sprites let go
// of their videos while the members they point to still exist.
struct VideoWorld : MemberWorld {
    // The process id keeps test processes that run side by side from overwriting each other's
    // video.
    std::string path = testing::TempDir() + "snv_video_sprite" + std::to_string(getpid()) + ".avi";
    // A world whose decoders cannot be loaded writes no video.
    explicit VideoWorld(bool writeVideo = true) {
        if (writeVideo) {
            EXPECT_TRUE(WriteSolidColourVideo(path, 16, 12, kColours, 10));
        }
        // The array outlives each world, so channels used by an earlier test have to be cleared
        // here.
        for (SpriteChannel &c : g_channels) c = SpriteChannel{};
        SetVideoChannelLookup(Channel);
        InstallVideoSpriteHooks();
        score.channelCount = 4;
        // Stands for a movie that has started. With 0 here PrepareVideoSprite returns 1 without
        // opening a video, as the end of the damaged file test shows.
        record.navFlag = 1;
        // From here on the tests move time with KvlTestClockAdvance, which makes exact positions
        // and frame numbers possible. The clock starts at 10000 rather than 0, so movie times have
        // to be taken relative to a start.
        KvlTestClockOn(10000);
    }
    ~VideoWorld() {
        // Done before the hooks and the file go. It covers g_channels only: a test that allocates
        // the player's own channels has to free them itself.
        for (SpriteChannel &c : g_channels) ReleaseVideoSprite(&c);
        KvlTestClockOff();
        // The lookup and hooks are set without naming a world, so they are taken back here to keep
        // them from serving the next test.
        SetVideoChannelLookup(nullptr);
        SetFrameStepHooks(nullptr);
        SetVideoMemberSpriteHooks(nullptr);
        std::remove(path.c_str());
    }
    // Returns 1 when the member was made. That says nothing about the file: a damaged or missing
    // one still gives a member, and the error appears only when a sprite is prepared from it.
    int32_t CreateVideo(int32_t member, const std::string &file) {
        FileSpec spec{};
        KvlFileSpecSet(&spec, 1, file.c_str());
        return CreateMember(&score, &es, Ref(member), kMemberTypeVideo, &spec, nullptr, 0, 0, 0, nullptr);
    }
    // Fills in channel n, counted from 1, as a plain unstretched sprite of the member. The video
    // is not opened until PrepareVideoSprite is called, so a test can still change ink, size or
    // flags in between.
    SpriteChannel *Sprite(int32_t n, int32_t member, int32_t locH, int32_t locV) {
        SpriteChannel *c = &g_channels[n - 1];
        c->member = Member(member);
        c->channelIndex = n;
        c->locH = locH;
        c->locV = locV;
        c->transferMode = 0;
        c->blendLevel = 256;
        return c;
    }
    // The address of v travels as an integer in the second argument. v can carry input as well as
    // the answer: property 90 reads a track number from word[0] and replies in word[1].
    intptr_t Get(int32_t member, int32_t property, SnvMemberValue *v) {
        MemberMessage m = MakeMemberMessage(Member(member), &score, kMemberOpGetProperty);
        m.arg[0] = property;
        m.arg[1] = reinterpret_cast<intptr_t>(v);
        return CallMemberProc(&m);
    }
    std::string ErrorText() { return es.errors.current.text; }
};

// The colour is worked out between the begin and end calls, while the pixel access is open.
uint32_t Rgb(KvlImage *image, int32_t x, int32_t y) {
    KvlPixels px{};
    EXPECT_TRUE(KvlImageBeginPixels(image, &px));
    uint32_t v = KvlPixelToRgb(px, KvlPixelGet(px, x, y));
    KvlImageEndPixels(image);
    return v;
}

TEST(VideoMembers, AMemberMadeFromAFileIsLinkedAndTakesTheVideosRect) {
    VideoWorld w;
    ASSERT_EQ(w.CreateVideo(2, w.path), 1);
    CastMember *m = w.Member(2);
    EXPECT_TRUE(IsMemberLinked(m)) << "linked from the moment it is made";
    const VideoTypeData *d = VideoDataOf(m);
    // 42 is 2 + 8 + 32, so bit 1 is set; that is why property 71, which reads this bit inverted,
    // gives 0 below.
    EXPECT_EQ(d->flags, 42u);
    EXPECT_EQ(d->rect[2], 16);
    EXPECT_EQ(d->rect[3], 12);
    SnvMemberValue v{};
    ASSERT_EQ(w.Get(2, 46, &v), 1);
    // Six frames at 10 a second: 6 * 100 ms.
    EXPECT_EQ(v.word[0], 600u) << "duration in ms";
    ASSERT_EQ(w.Get(2, 87, &v), 1);
    EXPECT_EQ(v.word[0], 1u) << "tracks";
    v = SnvMemberValue{};
    // The track number goes in through word[0], so v is cleared first to drop the previous answer.
    v.word[0] = 1;
    ASSERT_EQ(w.Get(2, 90, &v), 1);
    EXPECT_EQ(v.word[1], 1u) << "track 1 is video";
    ASSERT_EQ(w.Get(2, 58, &v), 1);
    // The middle of the 16 by 12 video. Sprites are placed by this point, which explains the rects
    // expected in the tests below.
    EXPECT_EQ(v.word[0], 8u);
    EXPECT_EQ(v.word[1], 6u);
    ASSERT_EQ(w.Get(2, 45, &v), 1);
    EXPECT_EQ(v.word[0], 0u) << "not looping";
    ASSERT_EQ(w.Get(2, 71, &v), 1);
    EXPECT_EQ(v.word[0], 0u) << "property 71 reads flag bit 1 inverted";

    // Made without a file, the member still counts as linked and gets the default size of 160 by
    // 120.
    ASSERT_EQ(w.Create(3, kMemberTypeVideo), 1);
    EXPECT_TRUE(IsMemberLinked(w.Member(3)));
    EXPECT_EQ(VideoDataOf(w.Member(3))->rect[2], 160);
    EXPECT_EQ(VideoDataOf(w.Member(3))->rect[3], 120);
    EXPECT_EQ(w.Get(3, 46, &v), 0) << "no file to ask";
}

TEST(VideoSprites, TheFrameShownAtEachMovieTimeIsTheOneDueThen) {
    VideoWorld w;
    ASSERT_EQ(w.CreateVideo(2, w.path), 1);
    VideoDataOf(w.Member(2))->flags = 0; // drawn through the offscreen
    SpriteChannel *c = w.Sprite(1, 2, 30, 20);
    ASSERT_EQ(PrepareVideoSprite(&w.score, c, 0), 1);
    EXPECT_EQ(c->drawKind, kDrawKindVideo);
    EXPECT_FALSE(c->stateFlags & kSpriteDirectToStage);
    // The sprite's location is the video's middle, (8, 6): 30 - 8 = 22 and 20 - 6 = 14, then 16
    // and 12 more give 38 and 26.
    EXPECT_EQ(c->boundingRect.left, 22);
    EXPECT_EQ(c->boundingRect.top, 14);
    EXPECT_EQ(c->boundingRect.right, 38);
    EXPECT_EQ(c->boundingRect.bottom, 26);
    KvlImage *stage = KvlImageNew(64, 48, 32);
    KvlPort *port = KvlPortNew(stage);
    SpriteDrawContext ctx{port, nullptr, nullptr, nullptr, nullptr};
    // The clock has not moved since the sprite was prepared, so this is also movie time 0.
    const uint32_t start = KvlMilliseconds();
    // The times include the last millisecond of a frame (399, 599), exact frame starts (0, 100)
    // and one time past the end (650).
    for (uint32_t at : {0u, 50u, 100u, 230u, 399u, 450u, 599u, 650u}) {
        // Advances by the difference to the wanted time. The arithmetic is unsigned, so the times
        // in the list must not go backwards.
        KvlTestClockAdvance(start + at - KvlMilliseconds());
        ASSERT_EQ(DrawVideoSprite(ctx, c), 1) << at;
        // 230 / 100 gives frame 2. At 650 the division would give 6, one past the last colour; a
        // finished video keeps showing frame 5.
        size_t frame = at >= 600 ? 5 : at / 100;
        // Opposite corners of the sprite. Right and bottom are exclusive, so (37, 25) is its last
        // pixel and (38, 25) is already outside.
        EXPECT_EQ(Rgb(stage, 22, 14), kColours[frame]) << at;
        EXPECT_EQ(Rgb(stage, 37, 25), kColours[frame]) << at;
        EXPECT_EQ(Rgb(stage, 21, 14), 0u) << "outside the sprite";
        EXPECT_EQ(Rgb(stage, 38, 25), 0u);
        EXPECT_EQ(VideoSpriteDone(c), at >= 600 ? 1 : 0) << at;
    }
    KvlPortDispose(port);
    KvlImageDispose(stage);
    CloseVideoSprite(c);
    EXPECT_EQ(VideoOfSprite(c), nullptr);
    EXPECT_TRUE(c->stateFlags & kVideoStateClosed);
}

TEST(VideoSprites, ADirectToStageVideoDrawsOnTheWindowAndStretchesToTheScoreSize) {
    VideoWorld w;
    ASSERT_EQ(w.CreateVideo(2, w.path), 1); // flags 42: direct to stage
    SpriteChannel *c = w.Sprite(2, 2, 20, 20);
    // With this ink the score's 32 by 24 is used instead of the video's own 16 by 12.
    c->ink = kSpriteInkStretch;
    c->width = 32;
    c->height = 24;
    // Set on purpose, so that the check below can see that preparing a direct to stage sprite
    // clears it.
    c->drawFlags = kSpriteDrawOpaqueCopy;
    ASSERT_EQ(PrepareVideoSprite(&w.score, c, 0), 1);
    EXPECT_TRUE(c->stateFlags & kSpriteDirectToStage);
    EXPECT_FALSE(c->drawFlags & kSpriteDrawOpaqueCopy);
    EXPECT_EQ(c->boundingRect.right - c->boundingRect.left, 32);
    // The middle is scaled with the video: 8 * 32 / 16 = 16, and 20 - 16 = 4. Downwards it is 12,
    // so the top is at 8 and the last pixel inside is (35, 31).
    EXPECT_EQ(c->boundingRect.left, 4);
    KvlWindow *window = KvlWindowNew(0, 0, 64, 48);
    KvlImage *stage = KvlImageNew(64, 48, 32);
    KvlPort *port = KvlPortNew(stage);
    SpriteDrawContext ctx{port, nullptr, nullptr, nullptr, nullptr};
    // 320 ms falls into frame 3, which covers 300 to 399.
    KvlTestClockAdvance(320);
    // Reports success although it leaves the offscreen alone; the picture comes from
    // DrawVideoSpriteToWindow.
    EXPECT_EQ(DrawVideoSprite(ctx, c), 1);
    EXPECT_EQ(Rgb(stage, 10, 10), 0u) << "not drawn into the offscreen";
    ASSERT_EQ(DrawVideoSpriteToWindow(window, c), 1);
    EXPECT_EQ(Rgb(window->frame, 4, 8), kColours[3]);
    EXPECT_EQ(Rgb(window->frame, 35, 31), kColours[3]);
    EXPECT_EQ(Rgb(window->frame, 36, 31), 0xFFFFFFu) << "the window's white outside";
    KvlPortDispose(port);
    KvlImageDispose(stage);
    KvlWindowDispose(window);
}

TEST(VideoSprites, TheFrameStepsVideoWaitLastsUntilTheVideoEnds) {
    VideoWorld w;
    ASSERT_EQ(w.CreateVideo(2, w.path), 1);
    SpriteChannel *c = w.Sprite(3, 2, 8, 8);
    c->drawKind = kDrawKindVideo;
    ASSERT_EQ(PrepareVideoSprite(&w.score, c, 0), 1);
    // Puts the player by hand into the middle of a wait, state 21, on channel 3, the one the
    // sprite above was placed in.
    w.movie.openWord = 1;
    w.record.navPending = 1;
    w.score.stepRunning = 1;
    w.score.waitChannel = 3;
    w.score.tempoValue = 65534; // until the end
    w.score.stepState = 21;
    const uint32_t start = KvlMilliseconds();
    // The guard allows 1000 steps of 10 ms, far more than the 600 ms needed, so a wait that never
    // ended would fail the test instead of hanging it.
    for (int32_t guard = 0; guard < 1000 && w.score.stepState == 21; ++guard) {
        uint32_t now = 0, remaining = 0;
        FrameStep(&w.score, &now, &remaining, 0);
        // Time moves only while the wait goes on. The step that sees the end therefore adds
        // nothing, and the elapsed time is exactly 600, not 610.
        if (w.score.stepState == 21) KvlTestClockAdvance(10);
    }
    EXPECT_EQ(w.score.stepState, 22);
    EXPECT_EQ(KvlMilliseconds() - start, 600u);
}

TEST(VideoSprites, DamagedAndMissingFilesGiveTheirErrorsWithThePath) {
    VideoWorld w;
    const std::string damaged = testing::TempDir() + "snv_damaged_video" + std::to_string(getpid()) + ".avi";
    {
        std::ifstream in(w.path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Makes sure that the resize below really cuts the file short and does not pad it.
        ASSERT_GT(bytes.size(), 100u);
        bytes.resize(60);
        // The block closes the stream, so the shortened file is completely written before a member
        // is made from it.
        std::ofstream out(damaged, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(w.CreateVideo(2, damaged), 1);
    EXPECT_EQ(VideoDataOf(w.Member(2))->rect[2], 160) << "a file that does not open keeps the default rect";
    SpriteChannel *c = w.Sprite(1, 2, 8, 8);
    ClearSessionError(&w.es);
    EXPECT_EQ(PrepareVideoSprite(&w.score, c, 0), 0);
    EXPECT_EQ(GetSessionError(&w.es), kErrVideoUnsupported);
    EXPECT_EQ(w.ErrorText(),
              "Unable to play digital video movie file " + damaged + ".  The file format is unsupported.");
    EXPECT_EQ(VideoOfSprite(c), nullptr);

    std::remove(damaged.c_str());
    // Same path, but the file is gone now. The member is still made, and the sprite reports a
    // missing file instead of an unsupported one.
    ASSERT_EQ(w.CreateVideo(3, damaged), 1);
    c = w.Sprite(2, 3, 8, 8);
    ClearSessionError(&w.es);
    EXPECT_EQ(PrepareVideoSprite(&w.score, c, 0), 0);
    EXPECT_EQ(GetSessionError(&w.es), kErrVideoMissing);
    EXPECT_EQ(w.ErrorText(), "Could not find digital video movie file " + damaged + ".");

    // Before the movie has started nothing is opened, and nothing fails.
    w.record.navFlag = 0;
    ClearSessionError(&w.es);
    EXPECT_EQ(PrepareVideoSprite(&w.score, c, 0), 1);
    EXPECT_EQ(GetSessionError(&w.es), 0);
}

// The decoders cannot be loaded: the sprite fails with -449, whose text names
// the file, the library and why. The loader's search path is fixed when a
// process starts, so the test runs itself again with a folder of empty files
// under the decoders' sonames ahead of the system's.
TEST(VideoSprites, DecodersThatCannotBeLoadedAreNamedWithTheReason) {
    // Set only for the child process. It selects the second half of the test and keeps the child
    // from starting a child of its own.
    const char *kChild = "SNV_TEST_VIDEO_LIBRARIES_BROKEN";
    if (std::getenv(kChild) == nullptr) {
        const std::string dir = testing::TempDir() + "snv_broken_video_libs" + std::to_string(getpid());
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        for (const char *soname : {SNV_SONAME_AVUTIL, SNV_SONAME_AVCODEC, SNV_SONAME_AVFORMAT, SNV_SONAME_SWSCALE})
            std::ofstream(dir + "/" + soname, std::ios::binary).flush();
        // readlink does not terminate what it writes. The zeroed buffer and the size of one less
        // keep self a proper string.
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        // The child runs this one test whatever share of the program's tests
        // this process was given.
        const std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + std::string(kChild) +
                                    "=1 LD_LIBRARY_PATH='" + dir + "' '" + self +
                                    "' --gtest_filter=VideoSprites.DecodersThatCannotBeLoadedAreNamedWithTheReason"
                                    " > '" +
                                    dir + "/out' 2>&1";
        // The result is a wait status, not an exit code, hence the two macros in the check below.
        const int status = std::system(command.c_str());
        std::ifstream in(dir + "/out");
        const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        // An exit code of 0 is not enough, since a filter that matches no test also exits with 0.
        // The filter spells out this test's name, so renaming the test means changing the filter
        // too.
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        std::system(("rm -rf '" + dir + "'").c_str());
        return;
    }
    // From here on this is the child. No video is written, because the writer cannot work without
    // the libraries either.
    VideoWorld w(false);
    { std::ofstream(w.path, std::ios::binary) << "any regular file: the decoders are needed to say what it is"; }
    ASSERT_EQ(w.CreateVideo(2, w.path), 1);
    SpriteChannel *c = w.Sprite(1, 2, 8, 8);
    ClearSessionError(&w.es);
    EXPECT_EQ(PrepareVideoSprite(&w.score, c, 0), 0);
    EXPECT_EQ(GetSessionError(&w.es), kErrVideoNoLibrary);
    const std::string why = KvlVideoLibraryError();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the text begins with the library's name.
    EXPECT_EQ(why.rfind(std::string(SNV_SONAME_AVUTIL) + ": ", 0), 0u) << why;
    // The dynamic loader's own words for an empty library file, which shows that its reason is
    // passed on.
    EXPECT_NE(why.find("file too short"), std::string::npos) << why;
    EXPECT_EQ(w.ErrorText(), "Unable to play digital video movie file " + w.path + ": the video library " + why + ".");
    EXPECT_EQ(VideoOfSprite(c), nullptr);
    // Tried once: the next sprite fails the same way at once.
    ClearSessionError(&w.es);
    EXPECT_EQ(PrepareVideoSprite(&w.score, w.Sprite(2, 2, 8, 8), 0), 0);
    EXPECT_EQ(GetSessionError(&w.es), kErrVideoNoLibrary);
    EXPECT_EQ(std::string(KvlVideoLibraryError()), why);
}

TEST(VideoSprites, FlagsSetOnTheMemberReachThePlayingVideo) {
    VideoWorld w;
    ASSERT_EQ(w.CreateVideo(2, w.path), 1);
    SpriteChannel *c = w.Sprite(1, 2, 8, 8);
    c->stateFlags = kSpriteActive;
    ASSERT_EQ(PrepareVideoSprite(&w.score, c, 0), 1);
    SnvMemberValue v{};
    // Here v is input: 1 turns looping on.
    v.word[0] = 1;
    MemberMessage m = MakeMemberMessage(w.Member(2), &w.score, kMemberOpSetProperty);
    m.arg[0] = 45; // loop
    m.arg[1] = reinterpret_cast<intptr_t>(&v);
    // Drops the events from making the member, so that the list checked below holds only what
    // setting the property caused.
    w.ClearEvents();
    ASSERT_EQ(CallMemberProc(&m), 1);
    EXPECT_TRUE(KvlVideoFlags(VideoOfSprite(c)) & kKvlVideoLoop);
    EXPECT_TRUE(w.Events().empty()) << "a playing sprite took the change: no change notice";
    // Property 93 hands out the playing video itself as a pointer in word[0].
    ASSERT_EQ(w.Get(2, 93, &v), 1);
    EXPECT_EQ(reinterpret_cast<KvlVideo *>(v.word[0]), VideoOfSprite(c));
    // Two full runs of 600 ms and 50 ms of a third; without looping the video would have ended
    // long before.
    KvlTestClockAdvance(1250);
    IdleVideo(&w.score, c);
    EXPECT_EQ(VideoSpriteDone(c), 0) << "a looping video plays on";
    // Unloading the member closes the videos of its sprites.
    SendMemberOp(w.Member(2), &w.score, kMemberOpUnload);
    EXPECT_EQ(VideoOfSprite(c), nullptr);
}

TEST(VideoSprites, AStageUpdatePlacesTheVideoAndANewWindowStartsItAgain) {
    VideoWorld w;
    ASSERT_EQ(w.CreateVideo(2, w.path), 1);
    VideoDataOf(w.Member(2))->flags = 0;
    // The player's own channels this time.
    SetVideoChannelLookup(nullptr);
    ASSERT_EQ(AllocSpriteChannels(&w.score, 4), 1);
    SpriteChannel *c = PlayerChannel(&w.score, 1);
    ASSERT_NE(c, nullptr);
    c->member = w.Member(2);
    c->locH = 30;
    c->locV = 20;
    c->blendLevel = 256;
    ASSERT_EQ(PrepareVideoSprite(&w.score, c, 0), 1);
    EXPECT_TRUE(c->stateFlags & kSpriteVideoPlacement) << "to be placed";
    UpdateSpriteControlsTree(&w.score, 1);
    EXPECT_FALSE(c->stateFlags & kSpriteVideoPlacement) << "placed by the update";
    EXPECT_TRUE(KvlVideoVisible(VideoOfSprite(c)));
    // Idle turns reach it through the player.
    KvlTestClockAdvance(250);
    // 250 ms after the start, frame 2 is due.
    IdleVideoSprites(&w.score);
    EXPECT_EQ(KvlVideoFrameIndex(VideoOfSprite(c)), 2);
    // A new stage window: the video is opened again and plays from its start.
    SpriteStageWindowChanged(&w.score, c);
    // The old video stood at 250 ms. The clock has not moved since the window changed, so a
    // position of 0 shows a fresh start.
    ASSERT_NE(VideoOfSprite(c), nullptr);
    EXPECT_EQ(KvlVideoPosition(VideoOfSprite(c), KvlMilliseconds()), 0u);
    EXPECT_TRUE(c->stateFlags & kSpriteVideoPlacement) << "and is placed anew";
    // The world's destructor releases only g_channels, so the player's channels are freed here.
    FreeSpriteChannels(&w.score);
}

// Pausing the movie pauses its video sprites; resuming goes on from where
// they were, however long the pause lasted.
TEST(VideoSprites, APausedMoviesVideoGoesOnFromWhereItPausedWhenTheMovieResumes) {
    VideoWorld w;
    ASSERT_EQ(w.CreateVideo(2, w.path), 1);
    VideoDataOf(w.Member(2))->flags = 0;
    SetVideoChannelLookup(nullptr);
    ASSERT_EQ(AllocSpriteChannels(&w.score, 4), 1);
    // One entry for each of the four channels; the player keeps a pointer to this local array.
    uint8_t kinds[4] = {};
    w.score.drawKinds = kinds;
    w.score.channelCount = 4;
    w.score.firstChannel = 0;
    w.score.lastChannel = 3;
    w.score.frames = CreateScoreFrameBuffer(&w.es, 0, &w.score);
    ASSERT_NE(w.score.frames, nullptr);
    w.score.flags |= kPlayerReady;
    SpriteChannel *c = PlayerChannel(&w.score, 1);
    c->member = w.Member(2);
    c->locH = 30;
    c->locV = 20;
    c->blendLevel = 256;
    ASSERT_EQ(PrepareVideoSprite(&w.score, c, 0), 1);
    kinds[1] = kDrawKindVideo; // PlayerChannel counts from 0
    KvlVideo *video = VideoOfSprite(c);
    ASSERT_NE(video, nullptr);
    KvlTestClockAdvance(150);
    ASSERT_EQ(SetPlayerPaused(&w.score, 1), 1);
    EXPECT_EQ(KvlVideoState(video), kKvlVideoPaused);
    // Longer than the whole video: if the pause counted as playing time, the video would be over
    // on resuming.
    KvlTestClockAdvance(5000);
    ASSERT_EQ(SetPlayerPaused(&w.score, 0), 1);
    EXPECT_EQ(KvlVideoState(video), kKvlVideoPlaying);
    // The 5000 ms of the pause are left out, and the position is still the 150 ms played before
    // it.
    EXPECT_EQ(KvlVideoPosition(video, KvlMilliseconds()), 150u);
    KvlTestClockAdvance(100);
    IdleVideoSprites(&w.score);
    EXPECT_EQ(KvlVideoFrameIndex(video), 2) << "250 ms played";
    // Resuming a movie that is not paused leaves the video alone.
    ASSERT_EQ(SetPlayerPaused(&w.score, 0), 1);
    // 150 ms before the pause and 100 after it. A second resume must not shift the position again.
    EXPECT_EQ(KvlVideoPosition(video, KvlMilliseconds()), 250u);
    // Taken down before the world goes: the player stops being ready first, then loses its frame
    // buffer and the pointer to it, and last its channels.
    w.score.flags &= ~kPlayerReady;
    ReleaseScoreFrameBuffer(w.score.frames);
    w.score.frames = nullptr;
    FreeSpriteChannels(&w.score);
}

} // namespace
