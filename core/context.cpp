/*
 * Keeps a stack of what the engine is working for: a movie, session, player or script. The frames
 * belong to the callers and are linked in place, so a frame must stay alive until it is popped,
 * and frames must be popped in reverse order. FindCurrentContext walks the stack to derive the
 * related records, while CurrentOwner looks at the top frame alone. When the stack is empty both
 * fall back on the current player.
 */
#include "core/context.h"
#include "core/context_inline.h"
#include "core/movie.h"
#include "score/score_player.h"

#include "core/script_session.h"

ContextFrame *g_contextTop = nullptr;

namespace {

// A second name for the same variable, so a change through either is seen by both.
ContextFrame *&g_top = g_contextTop;
HostPlayer *g_currentPlayer = nullptr;

void Push(ContextFrame *frame, uintptr_t value, uintptr_t kind) {
    frame->value = value;
    // The old top must be saved in the link before g_top moves, or the frames below would be lost.
    frame->next = g_top;
    frame->kind = kind;
    g_top = frame;
}

} // namespace

void PushMovieContext(ContextFrame *frame, ScorePlayer *player) {
    Push(frame, reinterpret_cast<uintptr_t>(player), kContextMovie);
}
void PushSessionContext(ContextFrame *frame, PlaybackSession *session) {
    Push(frame, reinterpret_cast<uintptr_t>(session), kContextSession);
}
void PushPlayerContext(ContextFrame *frame, HostPlayer *player) {
    Push(frame, reinterpret_cast<uintptr_t>(player), kContextPlayer);
}
void PushScriptContext(ContextFrame *frame, ExecContext *context) {
    Push(frame, reinterpret_cast<uintptr_t>(context), kContextScript);
}

void PushEmptyContext(ContextFrame *frame) {
    // The barrier keeps the old top in its link but is not itself reachable:
    // the stack reads as empty until it is popped.
    frame->value = 0;
    frame->next = g_top;
    frame->kind = kContextBarrier;
    // A frame pushed after this links to null, so a walk from it cannot reach frames below the
    // barrier.
    g_top = nullptr;
}

// Takes the frame from the caller because g_top is null after a barrier and could not name it.
// Popping a frame also drops whatever was pushed above it.
ContextFrame *PopContext(ContextFrame *frame) {
    g_top = frame->next;
    return g_top;
}

ContextFrame *ContextTop(void) { return g_top; }

HostPlayer *GetCurrentPlayer(void) { return g_currentPlayer; }
void SetCurrentPlayer(HostPlayer *player) { g_currentPlayer = player; }

PlaybackSession *SessionOfScorePlayer(ScorePlayer *player) {
    if (player == nullptr || player->record == nullptr || player->record->movie == nullptr) return nullptr;
    EngineSession *es = player->record->movie->session;
    return es ? es->session : nullptr;
}

ScorePlayer *ScorePlayerOfMovie(EngineMovie *movie) {
    return movie && movie->record ? movie->record->player : nullptr;
}

// Finds a movie and session first, then derives the other records from them. Any out pointer may
// be null, and a record that cannot be found is given as null.
void FindCurrentContext(ScorePlayer **playerOut, StageContext **stageOut, ExecContext **contextOut,
                        PlaybackSession **sessionOut, EngineSession **engineOut, ScriptSession **scriptOut,
                        MovieRecord **recordOut) {
    ScorePlayer *movie = nullptr;
    PlaybackSession *session = nullptr;
    ExecContext *frameContext = nullptr;

    if (g_top == nullptr) {
        // With no frames, the host is asked for its current movie. A missing player, callback,
        // instance or movie record leaves everything null.
        HostCurrentMovieProc current = HostProc<HostCurrentMovieProc>(g_currentPlayer, HR_CURRENT_MOVIE);
        MovieInstance *instance = current ? current() : nullptr;
        auto *em = instance ? reinterpret_cast<EngineMovie *>(instance->word[MI_ENGINE_MOVIE]) : nullptr;
        if (em != nullptr && em->record != nullptr) {
            movie = em->record->player;
            session = em->session ? em->session->session : nullptr;
        }
    } else {
        // Goes from the newest frame outwards and ends at the first movie frame. Player frames are
        // passed over.
        for (ContextFrame *f = g_top; f != nullptr; f = f->next) {
            if (f->kind == kContextSession) {
                auto *s = reinterpret_cast<PlaybackSession *>(f->value);
                // The newest session wins. A different session further out ends the walk, so its
                // movies are not picked up.
                if (session == nullptr) session = s;
                else if (session != s) break;
            } else if (f->kind == kContextScript) {
                frameContext = reinterpret_cast<ExecContext *>(f->value);
            } else if (f->kind == kContextMovie) {
                auto *p = reinterpret_cast<ScorePlayer *>(f->value);
                PlaybackSession *s = SessionOfScorePlayer(p);
                // Without a session frame, the movie supplies the session. If an inner frame named
                // session S1 and this movie belongs to S2, S1 is kept and the movie stays null.
                if (session == nullptr) {
                    session = s;
                    movie = p;
                } else if (session == s) {
                    movie = p;
                }
                break;
            }
        }
    }

    MovieRecord *record = movie ? movie->record : nullptr;
    StageContext *stage = nullptr;
    EngineSession *engine = nullptr;
    ScriptSession *script = nullptr;
    if (record != nullptr) {
        stage = record->stage;
        engine = record->movie ? record->movie->session : nullptr;
        script = engine ? SessionScript(engine->session) : nullptr;
    } else {
        // A score player without a record is reported as null, though its session may still lead
        // to the engine and script.
        movie = nullptr;
        if (session != nullptr) {
            engine = SessionEngine(session);
            script = SessionScript(session);
        }
    }

    ExecContext *context = nullptr;
    // The stage's own execution context comes first, then the script session's, then the one found
    // on the stack.
    if (stage != nullptr && stage->holder.context != nullptr) context = stage->holder.context;
    else if (script != nullptr && script->holder.context != nullptr) context = script->holder.context;
    else context = frameContext;

    if (playerOut) *playerOut = movie;
    if (stageOut) *stageOut = stage;
    if (contextOut) *contextOut = context;
    if (sessionOut) *sessionOut = session;
    if (engineOut) *engineOut = engine;
    if (scriptOut) *scriptOut = script;
    if (recordOut) *recordOut = record;
}

// Frames below the top are not consulted: a script frame on top gives null even when a movie lies
// under it.
HostPlayer *CurrentOwner(void) {
    if (g_top == nullptr) return g_currentPlayer;
    switch (g_top->kind) {
    case kContextMovie: return SessionPlayer(SessionOfScorePlayer(reinterpret_cast<ScorePlayer *>(g_top->value)));
    case kContextSession: return SessionPlayer(reinterpret_cast<PlaybackSession *>(g_top->value));
    case kContextPlayer: return reinterpret_cast<HostPlayer *>(g_top->value);
    default: return nullptr;
    }
}
