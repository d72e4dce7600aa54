// Digital video files of the support layer, decoded through FFmpeg's
// libavformat and libavcodec and converted through libswscale, which are
// loaded when the first video is opened. A video is
// opened from a path, told when it starts to play (a time of the layer's
// millisecond clock), and asked for the frame that shows at a time: the
// last frame whose presentation time is not after the time played since
// the start. Frames are 32-bit images of the layer (0x00RRGGBB words) that
// the video owns until the next frame is asked for or it is closed.
//
// Files are untrusted: every failure of the demuxer or decoder, a picture
// too large, a file without a video stream or one that takes too long to
// read ends as "unsupported", never as a crash.
#pragma once

#include <cstdint>

#include "platform/gfx.h"
#include "platform/image.h"

struct KvlVideo;

enum : int32_t {
    kKvlVideoOk = 0,
    kKvlVideoMissing = 1,     // no such file
    kKvlVideoUnsupported = 2, // not a video this layer can play, or damaged
    kKvlVideoNoMemory = 3,
    kKvlVideoNoLibrary = 4, // the decoding libraries could not be loaded
};

// Video states: 1 playing, 2 paused, 4 at its end (not looping), 6 failed
// while playing. 0 before the first start.
enum : int32_t {
    kKvlVideoIdle = 0,
    kKvlVideoPlaying = 1,
    kKvlVideoPaused = 2,
    kKvlVideoEnded = 4,
    kKvlVideoFailed = 6,
};

// Flags of an open video (the member's video flags; the layer reads these).
// With kKvlVideoSound the file's sound track is mixed into the sound output
// while the video plays (video_sound.h): paused, stopped and closed with it,
// at the volume KvlVideoSetVolume gives.
enum : uint32_t {
    kKvlVideoSound = 0x08,
    kKvlVideoLoop = 0x10,
};

// Track types of the track query.
enum : int32_t {
    kKvlTrackVideo = 1,
    kKvlTrackSound = 2,
    kKvlTrackText = 3,
    kKvlTrackMusic = 4,
    kKvlTrackTimeCode = 5,
};

struct KvlVideoInfo {
    KvlRect natural;        // 0, 0, width, height
    int32_t offscreenOk;    // 0 when frames cannot be drawn into an image
    uint32_t durationMs;    // of the video stream
    int32_t trackCount;     // streams of the file
    int32_t firstTrack;     // the value that follows the count: the video stream's track (from 1)
    int32_t frameRateMilli; // frames per 1000 s, 0 when unknown
};

// The digital-video time scale scripts read and set (as
// `digitalVideoTimeScale`), in units a second; 0 leaves each video its own.
void KvlSetVideoTimeScale(int32_t scale);
int32_t KvlVideoTimeScale(void);

// Why the decoding libraries could not be loaded (naming the library), ""
// while they load or have not been needed yet.
const char *KvlVideoLibraryError();

// 0 and *out on success, else one of the codes above. The path must name
// an existing file (kKvlVideoMissing otherwise). Flags: kKvlVideoLoop.
int32_t KvlVideoOpen(const char *path, uint32_t flags, KvlVideo **out);
void KvlVideoClose(KvlVideo *video); // null is harmless
bool KvlVideoGetInfo(const KvlVideo *video, KvlVideoInfo *info);
// Track n (from 1): mode 1 type, 2 start time, 3 stop time (ms). False for
// a track outside the file or a mode outside 1..3.
bool KvlVideoTrackQuery(const KvlVideo *video, int32_t track, int32_t mode, int32_t *out);
void KvlVideoSetFlags(KvlVideo *video, uint32_t flags);
uint32_t KvlVideoFlags(const KvlVideo *video);

// Starts (or restarts) playing from its beginning at `now`.
void KvlVideoStart(KvlVideo *video, uint32_t now);
void KvlVideoStop(KvlVideo *video);
// Pauses a playing video at `now`; resuming goes on from the position it
// paused at. Each does nothing in any other state.
void KvlVideoPause(KvlVideo *video, uint32_t now);
void KvlVideoResume(KvlVideo *video, uint32_t now);
// Brings the video to `now`: decodes up to the frame that shows then. An
// idle turn; the state says whether it plays on.
void KvlVideoIdle(KvlVideo *video, uint32_t now);
int32_t KvlVideoState(const KvlVideo *video);
// Milliseconds played at `now` (with a loop folded into the duration; while
// paused, where it paused).
uint32_t KvlVideoPosition(const KvlVideo *video, uint32_t now);

// The frame showing at `now` after an idle turn to it; null when there is
// none (before the first frame, or after a failure). Owned by the video.
KvlImage *KvlVideoFrameAt(KvlVideo *video, uint32_t now);
// The frame of the last idle turn, null when none.
KvlImage *KvlVideoCurrentFrame(KvlVideo *video);
// Index (from 0) of the frame last decoded as showing, -1 none.
int32_t KvlVideoFrameIndex(const KvlVideo *video);

// Placement of a video drawn straight to a window: its rect and channel,
// shown or hidden (recorded for the draw pass).
void KvlVideoPlace(KvlVideo *video, const KvlRect &rect, int32_t channel, int32_t visible);
void KvlVideoSetVolume(KvlVideo *video, int32_t volume); // 0 silent .. 255 as recorded
bool KvlVideoVisible(const KvlVideo *video);

// Notices from the player: the movie stepped back to an earlier or the same
// frame (or resumed), or the video setting changed (or the movie paused).
// The frame shown follows the clock it is asked with, so this layer only
// counts the notices (for the draw pass and its tests).
enum : int32_t { kKvlVideoNoticeResync = 1, kKvlVideoNoticeSetting = 2 };
void KvlVideoNotice(KvlVideo *video, int32_t notice);
int32_t KvlVideoNoticeCount(const KvlVideo *video, int32_t notice);
