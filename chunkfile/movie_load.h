// Loading movie files into movie records and external cast files into cast
// libraries, also while a file is still arriving: every stage that finds
// data missing answers 2, keeps its progress in the record and is called
// again. Beside the loads sits the file layer that the load and save paths
// share: container references, the session's shared open containers and the
// internal file codes with their messages.
#pragma once

#include <cstdint>

#include "chunkfile/cast_records.h"
#include "chunkfile/config_record.h"
#include "core/base/engine.h"

// Internal file codes.
enum : int32_t {
    kFileOk = 0,
    kFileOtherFailure = 1,
    kFileCannotOpen = 2,
    kFileReadError = 3,
    kFileNetUnavailable = 4,
    kFileNotAMovie = 5,
    kFileNoMemory = 6,
    kFileChunkMissing = 7,
    kFileBusy = 8,
    kFileExistence = 9,
    kFileTooOld = 10,
    kFileTooNew = 11,
    kFileNotArrived = 12,
    kFileInterrupted = 13,
    kFileNetNoMemory = 14,
    kFileNetFailure = 15,
};

// Load flags and results.
enum : int32_t {
    kLoadNoWait = 0x1, // answer 2 instead of waiting for data
    kLoadReadOnly = 0x2,
    kLoadNoPreload = 0x8, // skip the final preload
    kLoadFailed = 0,
    kLoadDone = 1,
    kLoadPending = 2,
};

enum : int32_t {
    kErrNetAnnexes = -455,
    kErrLoadInterrupted = -456, // "Loading "%s" was interrupted."
    kErrNotArrived = -457,      // "The file "%s" has not arrived yet."
    kMovieDescriptionSize = 856,
    kMovieDescriptionStageRect = 8, // a file's description: its stage rect, four int16 (left, top, right, bottom)
    kMovieDescriptionTextA = 332,   // and its two information texts (items 7 and 8), 262 bytes each at most
    kMovieDescriptionTextB = 594,
    kMovieDescriptionTextBytes = 262,
};

// ---- file codes ------------------------------------------------------------------
int32_t FileErrorOfKvlError(int32_t kvlError);
int32_t FileCodeOfContainerResult(int32_t result);
// The code of a failed movie-container open; `exists` tells 5 from 2 for
// results without a code of their own.
int32_t FileCodeOfOpenResult(int32_t result, bool exists);
int32_t FileCodeOfNetResult(uint32_t result);
// Records the code's message with the file's path; 1 for code 0, else 0.
// An error already recorded is left alone.
int32_t ReportFileOpenError(EngineSession *session, int32_t code, const FileSpec *spec);
// A release level below 0x400 records -111 with the path and answers 1 (refused).
int32_t CheckFileVersion(EngineSession *session, const ConfigRecord *config, const FileSpec *spec);

// ---- container references -------------------------------------------------------------
// Opens the file into the reference, shared with the session's other users
// of the same file at the same base offset. *spec receives the stream's real
// specification. An internal file code; 12 keeps the half-open container in
// the reference (with kLoadNoWait) for the next call.
int32_t OpenContainerRef(EngineSession *session, ContainerRef *ref, FileSpec *spec, uint32_t base, int32_t flags);
// Releases the shared container (closing it with its last user) and clears the reference.
int32_t CloseFileRef(ContainerRef *ref);
void ClearFileRef(ContainerRef *ref);
int32_t SaveContainerRef(ContainerRef *ref);
int32_t GetChunkSizeByTag(ContainerRef *ref, uint32_t tag, int32_t owner, uint32_t *size);
// After a file has been replaced on disk: the session's open containers of
// it keep serving their users, but no later open is given one of them.
void ForgetSharedContainer(EngineSession *session, const FileSpec *spec);
// Puts an open container into the reference as the session's container of
// the file (it stays the reference's own when it cannot be listed).
void AdoptSharedContainer(EngineSession *session, ContainerRef *ref, ChunkFile *file, const FileSpec *spec);
// Open containers of the session, for tests and the session's close.
int32_t SharedContainerCount(EngineSession *session);
void DisposeSharedContainers(EngineSession *session);

// ---- movies ----------------------------------------------------------------------------
// One pass of the staged load. 1 done, 0 failed (error recorded), 2 not yet.
int32_t LoadMovie(ScorePlayer *player, const FileSpec *spec, uint32_t base, int32_t skip, int32_t flags);
// LoadMovie repeated while data have not arrived; 2 only with kLoadNoWait.
int32_t LoadMovieWaiting(ScorePlayer *player, const FileSpec *spec, uint32_t base, int32_t skip, int32_t flags);
// Drops the loaded movie. With keepExternal the uses of external libraries
// are kept and their numbers returned (a list of 16-bit numbers), else 0.
KvlList *UnloadMovie(MovieRecord *movie, int32_t keepExternal, int32_t defer);
int32_t NewEmptyMovie(MovieRecord *movie);
// Reads a file's configuration, score and file info without its casts into
// the 856-byte description. 1/0.
int32_t PeekMovieFile(ScorePlayer *player, const FileSpec *spec, uint8_t *description);
// Preloads the movie's members (mode of the score order); 1/0.
int32_t PreloadMovieMembers(ScorePlayer *player, int32_t mode);
// The frame buffer of the movie's score, or null before a load.
struct ScoreFrameBuffer *MovieScoreFrames(MovieRecord *movie);

// ---- casts -------------------------------------------------------------------------------
// Reads an external cast file into the library: 1 loaded, 0 failed (the
// library left empty and reset), 2 not yet.
int32_t LoadCastLibFile(CastLib *cast, MovieRecord *movie, int32_t flags);
