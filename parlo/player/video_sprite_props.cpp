#include "parlo/player/video_sprite_props.h"

#include <algorithm>
#include <cmath>

#include "platform/video.h"

namespace {

int32_t MsToTicks(int64_t ms) { return static_cast<int32_t>(std::clamp<int64_t>(ms * 60 / 1000, 0, INT32_MAX)); }

// A track time of the video's own stream (mode 2 start, 3 stop), in ms.
int32_t VideoTrackTime(const KvlVideo *video, int32_t mode) {
    KvlVideoInfo info{};
    int32_t ms = 0;
    if (!KvlVideoGetInfo(video, &info) || info.firstTrack < 1) return 0;
    if (!KvlVideoTrackQuery(video, info.firstTrack, mode, &ms)) return 0;
    return ms;
}

} // namespace

int32_t VideoSpriteProperty(ValueContext *ctx, KvlVideo *video, VideoSpriteProp which, int32_t isSet,
                            ScriptValue *value, uint32_t now) {
    if (!isSet) {
        int32_t n = 0;
        if (video != nullptr) {
            switch (which) {
            case kVideoPropRate: {
                // The rate is 1 while it plays, 0 paused, ended or not started.
                MakeFloatValue(ctx, KvlVideoState(video) == kKvlVideoPlaying ? 1.0 : 0.0, value);
                return 1;
            }
            case kVideoPropMovieTime: n = MsToTicks(KvlVideoPosition(video, now)); break;
            case kVideoPropCurrentTime:
                n = static_cast<int32_t>(std::min<uint32_t>(KvlVideoPosition(video, now), INT32_MAX));
                break;
            case kVideoPropStartTime: n = MsToTicks(VideoTrackTime(video, 2)); break;
            case kVideoPropStopTime: n = MsToTicks(VideoTrackTime(video, 3)); break;
            default: break; // no cue points in a video; the volume is only given
            }
        } else if (which == kVideoPropRate) {
            MakeFloatValue(ctx, 0.0, value);
            return 1;
        }
        *value = IntegerValue(n);
        return 1;
    }
    double d = 0;
    if (!ValueToFloat(ctx, value, &d) || !std::isfinite(d)) return 0;
    if (video == nullptr) return 1;
    switch (which) {
    case kVideoPropVolume: KvlVideoSetVolume(video, static_cast<int32_t>(std::clamp(d, 0.0, 255.0))); break;
    case kVideoPropRate:
        // Rate 0 pauses; any other goes on playing (from the start once ended).
        if (d == 0) KvlVideoPause(video, now);
        else if (KvlVideoState(video) == kKvlVideoPaused) KvlVideoResume(video, now);
        else if (KvlVideoState(video) != kKvlVideoPlaying) KvlVideoStart(video, now);
        break;
    default: break; // times are the video's own: the set is taken and changes nothing
    }
    return 1;
}
