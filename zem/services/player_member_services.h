// The player services that reach a movie's chunks, members and files for
// an Annex: a stream over one chunk, a member's stored record written to a
// stream, a sound member as one sound block or as a stream of its samples,
// and the description of a movie file read without playing it.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

// Slot bodies of the player-services table (the first argument, the
// interface, is not used).
SnvResult PlayerChunkStream(void *self, void *chunkFile, int32_t index, void *storage, void **stream, uint32_t *tag,
                            uint32_t *size);
SnvResult PlayerWriteMemberRecord(void *self, void *movie, const int32_t member[2], void *stream);
SnvResult PlayerSoundResource(void *self, void *movie, const int32_t member[2], void *target, uint32_t *type,
                              uint32_t *size);
SnvResult PlayerDescribeMovieFile(void *self, const char *path, int32_t *version, int32_t rect[4], int32_t *depth,
                                  char *text1, char *text2);
SnvResult PlayerOpenSoundStream(void *self, void *movie, const int32_t member[2], void *header, void **stream,
                                void **aux);

// Whether the digital-video component is there: an instance of its outside
// class answers slot 3, whose low byte is the answer; 0 when the class is
// not installed.
uint8_t QueryExternalFlag(void);
