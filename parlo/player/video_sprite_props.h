// The digital-video properties of a sprite that plays a video: its rate,
// its times and its volume, read from and given to the support layer's
// video. Times are in ticks (1/60 s) but currentTime, in milliseconds.
#pragma once

#include <cstdint>

#include "parlo/values/value.h"

struct KvlVideo;

enum VideoSpriteProp : int32_t {
    kVideoPropVolume,
    kVideoPropRate,
    kVideoPropMovieTime,
    kVideoPropStartTime,
    kVideoPropStopTime,
    kVideoPropCuePoint,
    kVideoPropCurrentTime,
};

// Get (into *value) or set one property of the video at the clock time now.
// Without a video a get answers 0 (0.0 for the rate) and a set does nothing.
// A set answers 0 when the value is not a number (nothing changed), else 1.
int32_t VideoSpriteProperty(ValueContext *ctx, KvlVideo *video, VideoSpriteProp which, int32_t isSet,
                            ScriptValue *value, uint32_t now);
