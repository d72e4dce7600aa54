// Result codes of the chunk container, and their mapping to and from the
// component layer's 32-bit codes.
#pragma once

#include <cstdint>

enum : int32_t {
    kChunkOk = 0,
    kChunkMapFull = 1,         // the map could not grow
    kChunkNotRifx = 201,       // not a RIFX container, or another form than expected
    kChunkNoStream = 202,      // no stream bound
    kChunkBadIndex = 203,      // index -1, no read or write open, a claimed index that is no placeholder
    kChunkIndexRange = 204,    // index not below the used count
    kChunkUnusedEntry = 205,   // the entry is on one of the unused lists
    kChunkNothingLeft = 206,   // read past the end of a chunk
    kChunkBadImap = 207,       // imap count below 1, or no map offset
    kChunkMalformed = 208,     // the stored structure contradicts itself
    kChunkNoMemory = 209,      // out of memory, no more specific result known
    kChunkSizeMismatch = 210,  // bytes written differ from the announced size
    kChunkUnsupported = 211,   // a compressed form this reader cannot read
    kChunkStreamNotOpen = 501, // the stream is not open
    kChunkNotArrived = 502,    // the data has not arrived yet
    kChunkFileTooShort = -39,  // the file is complete but ends before its map
};

// Zem result of a stream call -> container result.
int32_t MapStreamResult(uint32_t zemResult);
// Zem result of a decompressor or chunk stream -> container result. Values
// with no container meaning are remembered in a ring and answered as
// 10000 + n, so that ZemResultOfChunkError can give them back.
int32_t ZemResultToChunkError(uint32_t zemResult);
uint32_t ZemResultOfChunkError(int32_t chunkResult);
// Forgets the ring (tests).
void ResetChunkErrorRing(void);

// Small shared functions kept with the stream code.
int32_t ClampBitDepth(int32_t *depth);
int32_t WinSystemPaletteId(void);
int32_t ConstOne(void);
