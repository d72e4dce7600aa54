// Import of a media file into a member: the member's type follows from the
// file's kind (images become bitmaps, palette files palettes, WAV and AIFF
// files sounds, video files digital video, movie files linked movies, plain
// text fields). Scripts reach it through importFileInto.
#pragma once

#include <cstdint>

#include "cast/members.h"

enum : int32_t {
    kImportRemapToStage = 0x4, // import flag: an image takes the stage's palette
};

// The host's import hook (host record word 30): a nonzero answer takes the
// import and is its result.
typedef int32_t (*HostMediaImportProc)(MovieInstance *instance, uint32_t member, const FileSpec *file, int32_t linked,
                                       int32_t flags);

// 1 imported. The slot's occupant is replaced. The host's import hook may
// take the import first (its nonzero answer is the result). A missing or
// unreadable file, a kind no member type takes, or a member that cannot be
// made fail with nothing left behind.
int32_t ImportFileIntoMember(ScorePlayer *context, uint32_t ref, const char *path, int32_t linked, int32_t flags);
// The same for a file held in memory (for a linked import `path` names
// where it lives); the kind is told by the bytes and the path's name.
int32_t ImportBytesIntoMember(ScorePlayer *context, uint32_t ref, const char *path, const uint8_t *data, size_t size,
                              int32_t linked, int32_t flags);
