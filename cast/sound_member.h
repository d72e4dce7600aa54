// Sound member media: the stored chunks ("cupt" cue points, "sndH" header,
// "sndS" samples, "ediM" foreign data, "snd " classic resource), the media
// the member holds once loaded, and the sound properties answered from a
// header. Nothing here knows the member store: the store hands in the bytes
// of the chunks it found and takes back the bytes to save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sound.h"

// Chunk tags, as four characters big-endian.
enum : uint32_t {
    kSoundTagEdiM = 0x6564694D, // "ediM"
    kSoundTagCupt = 0x63757074, // "cupt"
    kSoundTagSnd = 0x736E6420,  // "snd "
    kSoundTagSndH = 0x736E6448, // "sndH"
    kSoundTagSndS = 0x736E6453, // "sndS"
};
// The media tags of a sound member, in the order they are read and listed.
extern const uint32_t kSoundMediaTags[5];

enum : size_t { kSndHBytes = 100, kCuptHead = 4, kCuptEntryBytes = 36 };

// The media format name given to a member whose media came from "snd ".
#define kSoundFormatSnd "kZemCfFormat_snd"

// The type-specific fields of a sound member.
struct SoundMedia {
    KvlHandle samples; // sample data, or the foreign-format data
    uint32_t size;     // bytes of media as read, 0 when none was read
    KvlHandle cues;    // a cue list (platform layout)
    KvlHandle header;  // a KvlSoundHeader
    KvlHandle foreign; // the member's "ediM" copy of compressed samples
};

// ---- stored forms ------------------------------------------------------------------
// Each decoder answers 0 or the sound error of the damage (kKvlSoundNotSound)
// and hands out nothing on failure.

// "sndH": 100 bytes; the header is made consistent as it is read (see .cpp).
int32_t DecodeSoundHeader(const uint8_t *data, size_t size, KvlSoundHeader *out);
void EncodeSoundHeader(const KvlSoundHeader &h, uint8_t out[kSndHBytes]);
// "cupt": a count and 36 bytes per cue point; the count must fit the chunk.
int32_t DecodeCuePoints(const uint8_t *data, size_t size, KvlHandle *out);
std::vector<uint8_t> EncodeCuePoints(KvlHandle cues);
// "sndS": the samples for a header, kept byte for byte.
int32_t DecodeSamples(const KvlSoundHeader &h, const uint8_t *data, size_t size, KvlHandle *out);

// ---- the media of a member ------------------------------------------------------------
const KvlSoundHeader *SoundMediaHeader(const SoundMedia &m); // null without one
void SoundMediaFree(SoundMedia *m);                          // frees all, size 0

// Takes one chunk in (the handler's take-chunk operation): 1, or 0 with the
// sound error in *error. "ediM" and "snd " are imported in the media format
// (formatName; "snd " sets it to kSoundFormatSnd, so formatName must hold 32 bytes).
int32_t SoundReadChunk(SoundMedia *m, uint32_t tag, const uint8_t *data, size_t size, char *formatName, int32_t *error);
// Produces one chunk: 1 with *out filled (possibly empty when the chunk is
// not produced for this media), 0 for a tag that is not a sound tag.
int32_t SoundWriteChunk(const SoundMedia &m, uint32_t tag, std::vector<uint8_t> *out);

// How the store hands chunks to SoundLoadFromChunks: find answers whether the
// member has a chunk of the tag and gives its bytes.
struct SoundChunkSource {
    void *context;
    bool (*find)(void *context, uint32_t tag, const uint8_t **data, size_t *size);
};
// Loads the member's media from its chunks in the handler's order ("cupt",
// "sndH" then "sndS", else "ediM" then "snd "); 1 when samples were loaded.
// On failure everything is freed again (the size keeps what was read) and
// *error holds the sound error.
int32_t SoundLoadFromChunks(SoundMedia *m, const SoundChunkSource &source, char *formatName, int32_t *error);

// Replaces the media with copies of the given handles (null for none).
int32_t SoundImportMedia(SoundMedia *m, KvlHandle samples, KvlHandle header, KvlHandle cues);
// The create operation: takes copies and answers whether the header has a
// loop (the member's no-loop attribute is set when it has not).
int32_t SoundInitMedia(SoundMedia *m, KvlHandle samples, KvlHandle header, KvlHandle cues, bool *loops);
// Equal media (the compare operation).
bool SoundMediaEqual(const SoundMedia &a, const SoundMedia &b);
// Bytes the loaded media takes now.
size_t SoundMediaBytes(const SoundMedia &m);

// ---- properties --------------------------------------------------------------------
enum : int32_t {
    kSoundPropLoop = 45,
    kSoundPropDuration = 46,
    kSoundPropChannelCount = 67,
    kSoundPropSampleRate = 68,
    kSoundPropSampleSize = 69,
};
// Answers property 45, 46 or 67-69 from a header (null: no media, all 0 but
// loop); 0 for another property. The duration is in 64 bits.
int32_t SoundPropertyFromHeader(const KvlSoundHeader *h, bool noLoopFlag, int32_t property, int64_t *out);

// The header and cue points of a linked member's file.
int32_t ImportLinkedSound(const char *path, KvlSoundHeader *header, KvlHandle *cues);
