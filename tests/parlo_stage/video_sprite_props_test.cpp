// The digital-video properties of a sprite's video: the rate starts, pauses
// and resumes the video, its times follow the clock the test gives, the
// track times are the file's, and without a video every get answers 0.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "parlo/player/video_sprite_props.h"
#include "parlo/values/context.h"
#include "parlo/values/value.h"

#include "platform/video.h"
#include "support/video_writer.h"

namespace {

// The engine is set up before the context built on it and shut down after it, so a test must
// release its values before this object goes away.
struct Values {
    ValueEngine engine;
    ValueContext ctx;
    Values() {
        EXPECT_EQ(ValueEngineInit(&engine), 1);
        EXPECT_EQ(ValueContextInit(&ctx, &engine, 100), 1);
    }
    ~Values() {
        ValueContextRelease(&ctx);
        ValueEngineShutdown(&engine);
    }
};

// Six frames at 10 a second: 600 ms.
struct SixFrames {
    // The process id in the name keeps test processes running at the same time from overwriting or
    // deleting each other's file.
    std::string path = testing::TempDir() + "snv_video_props_" + std::to_string(getpid()) + ".avi";
    KvlVideo *video = nullptr;
    // GoogleTest's ASSERT macros can't be used in a constructor, so a failed write or open only
    // records a failure; the test must check `video` itself before using it.
    SixFrames() {
        const std::vector<uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
        EXPECT_TRUE(WriteSolidColourVideo(path, 16, 12, colours, 10));
        EXPECT_EQ(KvlVideoOpen(path.c_str(), 0, &video), kKvlVideoOk);
    }
    // The video is closed before its file is removed.
    ~SixFrames() {
        KvlVideoClose(video);
        std::remove(path.c_str());
    }
};

// Reads a property as text so that the type shows as well: an integer gives "0", a float gives
// "0.0". Floats other than 0 and 1 give "?", and a value that is neither gives an empty string.
std::string Get(Values &v, KvlVideo *video, VideoSpriteProp which, uint32_t now) {
    ScriptValue out = VoidValue();
    EXPECT_EQ(VideoSpriteProperty(&v.ctx, video, which, 0, &out, now), 1);
    std::string text = out.type == kValueInteger ? std::to_string(ValueInt(out)) : "";
    double d = 0;
    if (out.type != kValueInteger && ValueToFloat(&v.ctx, &out, &d)) text = d == 1.0 ? "1.0" : d == 0.0 ? "0.0" : "?";
    ReleaseValue(&v.ctx, out);
    return text;
}

int32_t Set(Values &v, KvlVideo *video, VideoSpriteProp which, ScriptValue value, uint32_t now) {
    return VideoSpriteProperty(&v.ctx, video, which, 1, &value, now);
}

// The rows share one video and build on each other, so their order matters. Movie time counts 60
// ticks a second and current time counts milliseconds: 300 ms after the start at 1000 is 300 * 60
// / 1000 = 18 ticks. The pause at 1300 holds 300 ms until 1700; resumed there, the video reaches
// 400 ms, or 24 ticks, at 1800.
TEST(VideoSpriteProps, TheRateDrivesTheVideoAndTheTimesFollowTheClock) {
    Values v;
    SixFrames f;
    ASSERT_NE(f.video, nullptr);
    KvlVideoStart(f.video, 1000);
    struct Row {
        const char *what;
        uint32_t now;
        int setRate; // -1: no set
        const char *rate, *movieTime, *currentTime;
    };
    const Row rows[] = {
        {"playing from 1000", 1300, -1, "1.0", "18", "300"},
        {"rate 0 pauses", 1300, 0, "0.0", "18", "300"},
        {"paused, the time stands", 1700, -1, "0.0", "18", "300"},
        {"rate 1 resumes where it paused", 1700, 1, "1.0", "18", "300"},
        {"and goes on", 1800, -1, "1.0", "24", "400"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The set comes before the gets at the same clock value, so each row shows the state right
        // after its change.
        if (r.setRate >= 0) {
            EXPECT_EQ(Set(v, f.video, kVideoPropRate, IntegerValue(r.setRate), r.now), 1);
        }
        EXPECT_EQ(Get(v, f.video, kVideoPropRate, r.now), r.rate);
        EXPECT_EQ(Get(v, f.video, kVideoPropMovieTime, r.now), r.movieTime);
        EXPECT_EQ(Get(v, f.video, kVideoPropCurrentTime, r.now), r.currentTime);
    }
    // The track's own times: from 0 to 600 ms, 36 ticks.
    EXPECT_EQ(Get(v, f.video, kVideoPropStartTime, 1800), "0");
    EXPECT_EQ(Get(v, f.video, kVideoPropStopTime, 1800), "36");
    EXPECT_EQ(Get(v, f.video, kVideoPropCuePoint, 1800), "0");
    // A value that is no number sets nothing.
    ScriptValue sym = MakeValue(kValueSymbol, 5);
    EXPECT_EQ(Set(v, f.video, kVideoPropRate, sym, 1800), 0);
    EXPECT_EQ(Get(v, f.video, kVideoPropRate, 1800), "1.0");
}

TEST(VideoSpriteProps, WithoutAVideoGetsAnswerZeroAndSetsDoNothing) {
    Values v;
    // The rate is left out because its empty answer is the float 0.0, not the integer 0; it gets
    // its own check below. Sets still answer 1 here, unlike the refused symbol above, which
    // answers 0.
    const VideoSpriteProp all[] = {kVideoPropVolume,   kVideoPropMovieTime, kVideoPropStartTime,
                                   kVideoPropStopTime, kVideoPropCuePoint,  kVideoPropCurrentTime};
    for (VideoSpriteProp p : all) {
        EXPECT_EQ(Get(v, nullptr, p, 100), "0") << p;
        EXPECT_EQ(Set(v, nullptr, p, IntegerValue(5), 100), 1) << p;
    }
    EXPECT_EQ(Get(v, nullptr, kVideoPropRate, 100), "0.0");
}

} // namespace
