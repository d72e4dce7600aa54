// What members and casts ask of the movie layer above them: opening a
// linked file while it is still arriving, the release of a cast's script context at the next tick, the
// trace log's member reports, and the movies a linked movie member opens. The movie layer fills this table at start-up
// (InstallCastMovieHooks); until it does, each entry answers as a session
// with no network, no user and no log would.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct CastMember;

// The member events of the trace log.
enum : int32_t {
    kTraceMemberLoaded = 0,
    kTraceMemberPurged = 1,
    kTraceDownloadStarted = 2,
    kTraceMediaNotReady = 3,
    kTraceLoadFailed = 4,
};

struct CastMovieHooks {
    // Opens a file, waiting for it while it is still arriving. 1/0.
    int32_t (*openPathWaiting)(EngineMovie *movie, const FileSpec *spec, ZemStream **out);
    // Queues the release of a script context for the next tick: 1 queued,
    // 0 not (the caller releases it now).
    int32_t (*queueContextRelease)(EngineSession *session, int32_t context);
    // Before a member's media is read: the log notes where its file's stream stands.
    void (*traceFilePos)(MovieRecord *movie, CastMember *member);
    // The log's report of one member event (above).
    void (*traceMemberEvent)(ScorePlayer *player, CastMember *member, int32_t event);

    // A linked movie member's own movie. The record is opened for the engine
    // movie (with its own player, without a stage of its own): 1/0.
    int32_t (*openMovie)(EngineMovie *movie, MovieRecord *record);
    // The opened record's casts, player and stage go; the record stays.
    void (*disposeMovie)(MovieRecord *record);
    // The session's read-ahead record of a file (null none); with `take` it
    // is also taken out of the list, and its stage is a linked movie's from
    // then on, not a host instance's.
    KvlHandle (*preloadedMovie)(EngineSession *session, const FileSpec *spec, int32_t take);
    // The movie is shown from its start: its stage context is fresh and marked switched.
    void (*showFromStart)(MovieRecord *record, const FileSpec *spec);
    // The stage size a movie file asks for, read without playing it. 1/0.
    int32_t (*fileStageSize)(EngineSession *session, const FileSpec *spec, int32_t *width, int32_t *height);
};

// Copied; null restores the answers of a session without the movie layer.
void SetCastMovieHooks(const CastMovieHooks *hooks);
// The hooks in force: never null, every entry set.
const CastMovieHooks *CastMovie(void);
