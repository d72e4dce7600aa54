// The sound track of a digital video, heard through the mixer as a voice
// (sound.h) while the video plays. It is decoded from its own reading of the
// file, so that the pictures and the sound each read at their own pace, and
// handed to the mixer as the mix reaches it: nothing is decoded ahead.
//
// One pass of the track lasts as long as the video (its pictures' duration):
// a longer track is cut there and, when the video loops, a shorter one is
// followed by silence up to there, so that sound and pictures go round
// together. Every call that starts, stops or moves the sound first brings
// the mix up to the engine's clock, so the change is heard at that time.
#pragma once

#include <cstdint>

struct KvlVideoSound;
struct AVFormatContext;

// The first sound stream of the file, or null when it has none this layer
// can decode (that is no error: the video plays without sound). `lengthMs`
// is one pass, 0 for the track's own length. `known`, when given, is the
// pictures' reading of the same file, whose format and streams are already
// known: the sound's own reading then neither probes nor analyses the file
// again, and a file whose streams hold no sound is not opened at all.
KvlVideoSound *KvlVideoSoundOpen(const char *path, uint32_t lengthMs, bool loop,
                                 const AVFormatContext *known = nullptr);
void KvlVideoSoundClose(KvlVideoSound *sound); // null is harmless
// Heard from `positionMs` of the pass on, from now.
void KvlVideoSoundStart(KvlVideoSound *sound, uint32_t positionMs);
void KvlVideoSoundPause(KvlVideoSound *sound);
void KvlVideoSoundResume(KvlVideoSound *sound);
void KvlVideoSoundSetLoop(KvlVideoSound *sound, bool loop);
// 0 (silent) to 255 (as recorded).
void KvlVideoSoundSetLevel(KvlVideoSound *sound, int32_t level);
bool KvlVideoSoundPlaying(const KvlVideoSound *sound);
// Samples a second and per frame (1 or 2) that the mixer is handed.
uint32_t KvlVideoSoundRate(const KvlVideoSound *sound);
uint32_t KvlVideoSoundWidth(const KvlVideoSound *sound);
