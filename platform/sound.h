// Sound of the support layer: the sound header and its samples, cue lists,
// sound files (WAV and AIFF, read through libsndfile), the eight channels and
// the mixer that turns them into one 44,100 Hz stereo 16-bit stream.
//
// Nothing here runs on its own: the host pulls mixed frames (KvlSoundMix or
// KvlSoundRunTo), so time is whatever the host's clock says and the same
// sounds played the same way always give the same samples. Cue points that
// pass during a pull are handed to the cue-point callback after the pull.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"
#include "snvapi.h"

enum : int32_t {
    kKvlSoundChannelMax = 8,
    kKvlSoundOutputRate = 44100,
    kKvlSoundHeaderWords = 21,
    kKvlSoundCueNameBytes = 32,
    kKvlSoundMinRate = 200, // sample rates that the mixer converts
    kKvlSoundMaxRate = 768000,
};

// The layer's last sound error (KvlSoundError). Both "unsupported" codes mean
// the data cannot be played here; the engine reports them to the user.
enum : int32_t {
    kKvlSoundNoErr = 0,
    kKvlSoundNoFile = 103,      // the file or stream could not be had
    kKvlSoundBadChannel = 105,  // no such channel
    kKvlSoundUnsupported = 110, // a WAV/AIFF (or header) whose encoding is not plain PCM we play
    kKvlSoundNotSound = 112,    // not a WAV or AIFF sound, or a damaged one
    kKvlSoundNoLibrary = 114,   // the sound-file library could not be loaded (KvlSoundLibraryError says why)
    kKvlSoundNoMemory = -108,
};

// A 16-byte class id as stored: u32, u16, u16, 8 bytes.
struct KvlSoundClassId {
    uint32_t d1;
    uint16_t d2, d3;
    uint8_t d4[8];
};

// Word roles of the sound header. Offsets and loop bounds are in bytes of
// sample data with the matching frame number beside them.
enum : int32_t {
    kSndWordStart = 2, // first byte of the sound (always 0 once read)
    kSndWordStartFrame = 3,
    kSndWordLoopStart = 4,
    kSndWordLoopStartFrame = 5,
    kSndWordLoopEnd = 6, // the loop is [loop start, loop end) when loop end > loop start
    kSndWordLoopEndFrame = 7,
    kSndWordEnd = 8, // byte after the last frame: frames x frame size
    kSndWordEndFrame = 9,
    kSndWordFrames = 10,
    kSndWordRate = 11,     // frames per second
    kSndWordEncoding = 12, // 0: PCM, big-endian two's complement (8-bit: offset binary)
    kSndWordSampleBits = 17,
    kSndWordChannels = 19,
    kSndWordFrameBytes = 20,
};

// The in-memory sound header. Words 13-16 and 21-24 of the stored form are
// the two class ids and have their own fields; word[13..16] stay zero.
struct KvlSoundHeader {
    uint32_t word[kKvlSoundHeaderWords];
    KvlSoundClassId codec; // all zero: uncompressed samples
    KvlSoundClassId codec2;
};

bool KvlSoundClassIdIsZero(const KvlSoundClassId &id);
inline bool KvlSoundHeaderIsCompressed(const KvlSoundHeader &h) { return !KvlSoundClassIdIsZero(h.codec); }

// Fills a header for PCM samples of our encoding (no loop).
void KvlSoundHeaderMake(KvlSoundHeader *h, uint32_t rate, uint32_t channels, uint32_t bits, uint32_t frames);
// 0 when the header describes sound this layer plays, else kKvlSoundUnsupported
// (a codec, another encoding, sample size or channel count) or kKvlSoundNotSound.
int32_t KvlSoundHeaderCheck(const KvlSoundHeader &h);
// Duration in milliseconds, 0 for a rate of 0.
uint64_t KvlSoundHeaderDurationMs(const KvlSoundHeader &h);
// Gives the loop an empty range at the start of the sound, so it never loops.
void KvlSoundHeaderClearLoop(KvlSoundHeader *h);
// Makes the loop the whole sound.
void KvlSoundHeaderLoopAll(KvlSoundHeader *h);
inline bool KvlSoundHeaderHasLoopRange(const KvlSoundHeader &h) {
    return h.word[kSndWordLoopEnd] > h.word[kSndWordLoopStart];
}

// ---- samples ---------------------------------------------------------------------
// Samples are kept in the encoding the header names; reading copies exactly
// the given bytes, so that writing them back gives the same bytes.
KvlHandle KvlSoundReadSamples(const KvlSoundHeader &h, const uint8_t *data, size_t size);
// Bytes of samples a header asks for that a handle really holds.
size_t KvlSoundSampleBytes(const KvlSoundHeader &h, KvlHandle samples);

// ---- cue lists -------------------------------------------------------------------
// A handle of a 36-byte head (word 7: the count) and 40 bytes per cue point:
// u32 position in frames, a 32-byte name (NUL-padded), 4 bytes unused.
// Native byte order: this is memory, never a file.
enum : size_t { kKvlCueListHead = 36, kKvlCueEntryBytes = 40 };
KvlHandle KvlCueListNew(uint32_t count); // zero-filled
// The count, bounded by what the handle holds.
uint32_t KvlCueListCount(KvlHandle cues);
bool KvlCueListGet(KvlHandle cues, uint32_t index, uint32_t *position, char name[kKvlSoundCueNameBytes + 1]);
bool KvlCueListSet(KvlHandle cues, uint32_t index, uint32_t position, const char *name, size_t nameBytes);

// ---- sound files -----------------------------------------------------------------
// Reads a WAV or AIFF file's header and cue points (either out may be null).
// 0 or the sound error; nothing is handed out on failure.
int32_t KvlSoundFileReadInfo(const char *path, KvlSoundHeader *header, KvlHandle *cues);
// Reads the same and the samples, converted to our encoding. Compressed
// encodings that libsndfile decodes (mu-law, A-law, IMA and MS ADPCM, GSM
// 6.10, G.721/G.723, DWVW, MPEG layers I-III, ...) are taken in decoded,
// as 16-bit PCM.
int32_t KvlSoundFileRead(const char *path, KvlSoundHeader *header, KvlHandle *samples, KvlHandle *cues);
// The same for a file held in memory (imported foreign data).
int32_t KvlSoundImportBytes(const uint8_t *data, size_t size, KvlSoundHeader *header, KvlHandle *samples,
                            KvlHandle *cues);

// The codec service's header conversion: the header that compressed sound
// data (a WAV or AIFF file in one of the compressed encodings libsndfile
// decodes) has once decoded, as 16-bit PCM. An uncompressed header comes
// back unchanged. 0 or the sound error; *out is untouched on failure.
int32_t KvlSoundConvertHeader(const KvlSoundHeader &in, const uint8_t *data, size_t size, KvlSoundHeader *out);

// ---- the channels ----------------------------------------------------------------
struct KvlSoundVolume {
    uint16_t left, right; // 65535 is full
};

int32_t KvlSoundChannelCount(void);
void KvlSoundSetChannelCount(int32_t count); // 0..8; a host or test setting

// The error of the last call that failed, then cleared.
int32_t KvlSoundError(void);
void KvlSoundClearError(void);
void KvlSoundSetError(int32_t code); // for callers that read files themselves

// Puts a sound into a channel, stopped at its start: KvlSoundResume starts it.
// The samples are copied; the header's loop decides whether it loops.
int32_t KvlSoundPlay(int32_t channel, const KvlSoundHeader &h, const uint8_t *samples, size_t size);
// The same with a file's samples; the given header (from KvlSoundFileReadInfo,
// its loop possibly changed) must describe the same file.
int32_t KvlSoundPlayFile(int32_t channel, const KvlSoundHeader &h, const char *path);
// The channel's cue points (a copy; null clears them), sorted by position;
// cue point n is the n-th by position, from 1.
int32_t KvlSoundSetCueList(int32_t channel, KvlHandle cues);
// Cue-point notices of the channel name this movie.
void KvlSoundSetNoticeMovie(int32_t channel, EngineMovie *movie);
// The channel the sound's cue notices carry (a sprite channel n, or -n for
// sound channel n) in place of the channel's own; a new sound clears it.
void KvlSoundSetNoticeChannel(int32_t channel, int32_t noticeChannel);

int32_t KvlSoundResume(int32_t channel);
int32_t KvlSoundPause(int32_t channel);
int32_t KvlSoundStop(int32_t channel);
int32_t KvlSoundBreakLoop(int32_t channel);
int32_t KvlSoundIsPaused(int32_t channel);
// A sound is in the channel and has not ended (playing or paused).
int32_t KvlSoundIsBusy(int32_t channel);
// Number of the last cue point passed since the sound started, 0 for none.
int32_t KvlSoundMostRecentCuePoint(int32_t channel);
// Cue point n (from 1) has been passed since the sound started.
int32_t KvlSoundIsPastCuePoint(int32_t channel, int32_t cuePoint);

int32_t KvlSoundSetVolume(int32_t channel, KvlSoundVolume volume); // ends a fade
KvlSoundVolume KvlSoundGetVolume(int32_t channel);
// Moves the volume from where it is to the target over the given playing
// time; with stopAtEnd the channel stops when the fade is done.
int32_t KvlSoundFade(int32_t channel, KvlSoundVolume target, uint32_t milliseconds, int32_t stopAtEnd);
// The same in steps: every stepMilliseconds of playing time the volume moves
// by stepLevel (of 65535) towards the target, until it is there.
int32_t KvlSoundFadeInSteps(int32_t channel, KvlSoundVolume target, uint32_t stepMilliseconds, uint16_t stepLevel,
                            int32_t stopAtEnd);
// Where the channel's sound is, in milliseconds from its start (a looping
// sound folded into its loop), as far as it has been mixed; 0 when idle.
uint32_t KvlSoundPosition(int32_t channel);

// Frames mixed so far (since the last reset).
uint64_t KvlSoundFramesMixed(void);
// Mixes the next frames (interleaved left, right) and then delivers the cue
// points that passed; out may be null to let time pass unheard.
void KvlSoundMix(int16_t *out, size_t frames);
// Mixes up to the output frame that the given time reaches (and writes to the
// output file when one is open).
void KvlSoundRunTo(uint64_t milliseconds);

// The output file: a 16-bit PCM stereo WAV at the output rate.
int32_t KvlSoundOutputOpen(const char *path); // 0 or the sound error
// Sound files are read and written through a library opened on first use:
// why it could not be loaded (naming it), "" while none failed.
const char *KvlSoundLibraryError();
int32_t KvlSoundOutputClose(void); // 0, or kKvlSoundNoFile when a write failed

// Stops every channel, forgets their settings and restarts time at 0;
// voices fall silent (their owners keep them).
void KvlSoundReset(void);

// ---- voices ----------------------------------------------------------------------
// A voice is a sound beside the channels whose frames come from a source as
// the mix needs them (the sound track of a playing video). It is mixed like a
// channel, through the same rate converter and at its own volume, but has no
// cue points and no channel number: scripts and the score never address it.
struct KvlSoundVoice;
// Fills up to `frames` frames (interleaved, `width` samples a frame, in
// [-1, 1]) and answers how many; 0 ends the voice.
typedef size_t (*KvlSoundSource)(void *user, float *out, size_t frames);
// A voice at a rate (kKvlSoundMinRate..kKvlSoundMaxRate) of 1 or 2 samples a
// frame, silent until KvlSoundVoiceStart; null when it cannot be made.
KvlSoundVoice *KvlSoundVoiceNew(uint32_t rate, uint32_t width, KvlSoundSource source, void *user);
void KvlSoundVoiceDispose(KvlSoundVoice *voice); // null is harmless
// Plays from what the source hands out next (an ended voice plays again).
void KvlSoundVoiceStart(KvlSoundVoice *voice);
void KvlSoundVoicePause(KvlSoundVoice *voice);
void KvlSoundVoiceResume(KvlSoundVoice *voice); // a paused voice only
void KvlSoundVoiceSetVolume(KvlSoundVoice *voice, KvlSoundVolume volume);
int32_t KvlSoundVoiceIsPlaying(const KvlSoundVoice *voice);

// ---- following the engine's clock ----------------------------------------------------
// Mixes (and writes to the output file) up to where the engine's clock
// (KvlMilliseconds) has come since the sound clock started: at the first
// call, or at KvlSoundClockRestart. A clock that goes back (a test or
// simulated clock set again) restarts the sound clock where the mix is.
void KvlSoundFollowClock(void);
void KvlSoundClockRestart(void);
