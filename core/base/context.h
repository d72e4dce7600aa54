// The current-context stack: which movie, session and script execution
// context the engine is working for, without passing it down every call.
// Frames live on their callers' stacks and are linked from one global top.
#pragma once

#include "core/base/engine.h"

enum ContextKind : uintptr_t {
    kContextMovie = 0,   // value: a ScorePlayer (may be null)
    kContextSession = 1, // value: a PlaybackSession
    kContextPlayer = 2,  // value: a HostPlayer
    kContextScript = 3,  // value: an ExecContext
    kContextBarrier = 4, // hides every outer frame until popped
};

struct ContextFrame {
    uintptr_t value;
    ContextFrame *next;
    uintptr_t kind;
};

void PushMovieContext(ContextFrame *frame, ScorePlayer *player);
void PushSessionContext(ContextFrame *frame, PlaybackSession *session);
void PushPlayerContext(ContextFrame *frame, HostPlayer *player);
void PushScriptContext(ContextFrame *frame, ExecContext *context);
void PushEmptyContext(ContextFrame *frame);
ContextFrame *PopContext(ContextFrame *frame);
ContextFrame *ContextTop(void);

// The walk from the stack to the records it names reads the movie and
// session records and is defined beside them (core/current_context.cpp).
// Every out-pointer may be null; each wanted value is written, 0 when not found.
void FindCurrentContext(ScorePlayer **player, StageContext **stage, ExecContext **context, PlaybackSession **session,
                        EngineSession **engineSession, ScriptSession **scriptSession, MovieRecord **record);
HostPlayer *CurrentOwner(void);
HostPlayer *GetCurrentPlayer(void);
void SetCurrentPlayer(HostPlayer *player);

// The chain from a movie's score player up to its session; null where a link is missing.
PlaybackSession *SessionOfScorePlayer(ScorePlayer *player);
ScorePlayer *ScorePlayerOfMovie(EngineMovie *movie);

// Scoped frames: push on construction, pop exactly that frame on every return path.
struct MovieContextScope {
    ContextFrame frame;
    explicit MovieContextScope(EngineMovie *movie) { PushMovieContext(&frame, ScorePlayerOfMovie(movie)); }
    ~MovieContextScope() { PopContext(&frame); }
    MovieContextScope(const MovieContextScope &) = delete;
    MovieContextScope &operator=(const MovieContextScope &) = delete;
};

struct SessionContextScope {
    ContextFrame frame;
    explicit SessionContextScope(PlaybackSession *session) { PushSessionContext(&frame, session); }
    ~SessionContextScope() { PopContext(&frame); }
    SessionContextScope(const SessionContextScope &) = delete;
    SessionContextScope &operator=(const SessionContextScope &) = delete;
};

struct PlayerContextScope {
    ContextFrame frame;
    explicit PlayerContextScope(HostPlayer *player) { PushPlayerContext(&frame, player); }
    ~PlayerContextScope() { PopContext(&frame); }
    PlayerContextScope(const PlayerContextScope &) = delete;
    PlayerContextScope &operator=(const PlayerContextScope &) = delete;
};
