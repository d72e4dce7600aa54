// Small pieces the movie-level and per-cast chunk readers share: reading a
// keyed chunk into memory through its stream with the loader's error codes,
// reading a body of a given length from a stream without trusting the
// length, counted texts, and the file specifications made from paths stored
// in a movie.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunkfile/container.h"

#include "platform/stream.h"

// Errors a save reports for a stream that failed.
enum : int32_t {
    kErrSaveTrouble = -450, // "Having trouble saving this movie."
    kErrVolumeFull = -453,
};

enum : int32_t {
    kReleaseLevelNewLayouts = 0x500, // member records, tiles and score order change layout here
    kMaxStoredPath = 261,            // characters of a path a body stores
};

// Records the code unless an error is recorded already; answers 0 for the
// reader's own return.
int32_t FailWith(EngineSession *session, int32_t code);

enum : int32_t { kBodyMissing = 0, kBodyPresent = 1, kBodyFailed = -1 };
// Reads chunk (tag, owner) into a new handle, through a chunk stream on it
// (copied once). kBodyMissing when there is no such chunk, kBodyFailed with
// -116 (read error, also when no stream can be opened) or -122 (no memory)
// recorded.
int32_t OpenBodyChunk(EngineSession *session, ChunkFile *f, uint32_t tag, int32_t owner, KvlHandle *out);
// The same for a chunk named by its index, which must carry the tag.
int32_t OpenBodyChunkAt(EngineSession *session, ChunkFile *f, int32_t index, uint32_t tag, KvlHandle *out);

// 0 with `length` bytes of the stream in a new handle; -120 when the stream
// holds fewer, -122 when memory runs out, or the stream's error.
int32_t ReadBody(KvlStream *stream, uint32_t length, KvlHandle *out);
// The session error for a stream error met while writing a body.
int32_t SaveErrorOfStream(int32_t streamError);
// Bytes left in a stream from its position (a size of 0 means not known: no limit).
bool StreamHolds(KvlStream *stream, uint64_t count);

// A counted text: a length byte L and L characters, or with L = 255
// characters up to a NUL (the item's end when there is none).
void CountedTextSpan(const uint8_t *item, size_t itemLength, const uint8_t **chars, size_t *length);
// Writes a counted text of `length` characters into out (at least length + 2
// bytes): L capped at 255, then the characters, then a NUL when `nul` is set
// or the text needs 255 as its length byte. Answers the bytes written.
size_t PutCountedText(uint8_t *out, const char *chars, size_t length, bool nul);

// A path as stored by a writer of the given path style made into a file
// specification of this platform: separators of other platforms become '/'.
bool SpecFromStoredPath(FileSpec *spec, const uint8_t *path, size_t length, int32_t pathStyle);
