// A sound as one block of bytes: the form the clipboard keeps a sound in
// (format 'snd ') and a sound member's export hands out. The block carries
// the sound's media format code, its header, its cue points and its
// samples, each of the last three only when present:
//
//   u32 'sndb', u32 format code, u32 flags (1 header, 2 cue points, 4 samples)
//   header:     21 u32 words, then two class ids {u32, u16, u16, 8 bytes}
//   cue points: u32 count, count x {u32 position, 32 bytes name}
//   samples:    u32 size, the bytes
//
// All integers big-endian. Reading checks every length against the bytes
// that remain; a damaged block gives nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/memory.h"
#include "platform/sound.h"

enum : uint32_t { kKvlSoundBlockMagic = 0x736E6462 }; // 'sndb'

// What a block holds; each handle is the holder's (null when absent).
struct KvlSoundParts {
    uint32_t formatCode = 0;
    bool hasHeader = false;
    KvlSoundHeader header{};
    KvlHandle cues = nullptr;    // a cue list of this layer's layout
    KvlHandle samples = nullptr; // the samples as the header encodes them
};

// Frees the two handles and clears the parts.
void KvlSoundPartsFree(KvlSoundParts *parts);

// The block of a sound; `header`, `cues` and `samples` may each be null.
// False when memory runs out.
bool KvlSoundPack(uint32_t formatCode, const KvlSoundHeader *header, KvlHandle cues, KvlHandle samples,
                  std::vector<uint8_t> *out);
// 0, or kKvlSoundNotSound for bytes that are not a whole block (nothing is
// handed out then), or kKvlSoundNoMemory.
int32_t KvlSoundUnpack(const uint8_t *data, size_t size, KvlSoundParts *out);

// The clipboard's sound. On a closed clipboard both open and close it
// themselves, and put empties it first, as a copy does; on one the caller
// has open (a member copy or paste), put adds the sound to the formats
// there. False when it cannot be opened, holds no sound, or holds a damaged one.
bool KvlClipboardPutSound(uint32_t formatCode, const KvlSoundHeader *header, KvlHandle cues, KvlHandle samples);
bool KvlClipboardGetSound(KvlSoundParts *out);
