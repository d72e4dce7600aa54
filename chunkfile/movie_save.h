// Saving movies and cast files: back to the movie's own file, to a new
// file, or appended to an existing one, and each external cast library to
// its own cast file.
//
// A save never writes into the only copy of a file. It writes a complete
// container into a new file beside the file it will replace (for a save in
// place, into a copy of the file, so that unchanged chunks keep their bytes
// and places) and puts that file in the target's place with one rename once
// everything has been written. A save that fails on the way deletes what it
// wrote and leaves the old file, the movie and its members as they were.
//
// The order of work is: bring the records up to date (configuration, member
// ranges, linked file names, the score order), reserve every chunk entry the
// save will write, write the movie-level chunks, the internal casts and the
// member media, let the host add its own chunks, save the container.
#pragma once

#include <cstdint>

#include "chunkfile/cast_records.h"
#include "core/base/engine.h"

#include "platform/stream.h"

// Save flags.
enum : int32_t {
    kSaveAppend = 0x2,         // write the container after the target's current contents
    kSaveReplaceCurrent = 0x4, // the written file replaces the movie's current file
};

// Write modes.
enum : int32_t {
    kWriteInPlace = 1, // the file's existing container (unchanged members keep their chunks)
    kWriteNewContainer = 2,
};

// Member save state in CastMember::queueFlags.
enum : uint32_t {
    kMemberNeedsSave = 0x100,
    kMemberNoRecordYet = 0x200,
    kMemberOrdered = 0x400, // already in the score order being rebuilt
};

enum : int32_t {
    kErrSaveGeneral = -450,          // "Having trouble saving this movie."
    kErrSaveCreate = -451,           // "Unable to create the new movie file."
    kErrSaveOpenByOther = -452,      // "Unable to save the movie because it is already open ..."
    kErrSaveVolumeFull = -453,       // "Unable to save this movie because the volume is full."
    kErrSaveMemberUnreadable = -458, // a member's media could not be read for the new file
    kSavedReleaseLevel = 0x850,
    kOldWriterVersion = 1800, // records written before this can only be saved into a new container
};

// File type and creator codes of saved files.
enum : uint32_t {
    kFileTypeMovie = 0x54513835, // 'TQ85'
    kFileTypeCast = 0x54433835,  // 'TC85'
    kFileCreator = 0x54533033,   // 'TS03'
};

// The movie, and with alsoCasts every external library of its cast table
// (each to its own file, in table order, also after the movie failed). 1
// when all succeeded. A null or empty target saves the movie in place.
int32_t SaveMovieAndCasts(MovieRecord *movie, const FileSpec *target, int32_t alsoCasts, int32_t flags);
// Saves the movie (cast null) or one external cast library to the target (null: in place). 1/0.
int32_t SaveMovieFile(MovieRecord *movie, CastLib *cast, const FileSpec *target, int32_t flags);

// Writes a whole movie, or a whole cast file, into the open container. The
// member ids are not committed here: that waits until the file is in place.
int32_t WriteMovieChunks(MovieRecord *movie, ContainerRef *ref, int32_t mode, const FileSpec *target, int32_t flags);
int32_t WriteCastFileChunks(CastLib *cast, MovieRecord *movie, ContainerRef *ref, int32_t mode, const FileSpec *target,
                            int32_t flags);

// Records the error of an internal file code / a container or system result
// when none is recorded yet. 0 for code 0, else 1.
int32_t ReportSaveFileError(EngineSession *session, int32_t code);
int32_t ReportSaveSystemError(EngineSession *session, int32_t result);

// The library's member range and occupied count in its record (1, 0, 0 when empty).
void ConfigMemberRange(CastLib *cast);
// The record a library gets for its own file.
void NewConfigRecord(CastLib *cast);
// Rebuilds the movie's score order from its score: preloaded Annex members,
// then the members each frame names, then every other member. 1/0.
int32_t BuildScoreOrder(MovieRecord *movie);
// Gives every member of the movie (or the one library) back its ordinary
// state after a save: save bits cleared, new index -1.
void ClearMemberSaveState(MovieRecord *movie, CastLib *cast);

// Copies one file's bytes into another: by the system where it can, else in
// blocks of up to 64 KiB (halved while they cannot be had). 0, or a stream
// error code.
int32_t CopyFileBytes(const FileSpec *from, const FileSpec *to);
