// The walk from the current-context stack to the records it names: the
// movie, stage, script context and session the engine works for. It reads
// the movie and session records, so it sits with them above the stack
// itself (core/base/context.cpp), whose header declares it.
#include "core/base/context.h"
#include "core/base/context_inline.h"
#include "core/movie.h"
#include "parlo/engine/script_session.h"
#include "score/score_player.h"

// Follows player, record, movie and engine session in turn, answering null as soon as one link is
// missing.
PlaybackSession *SessionOfScorePlayer(ScorePlayer *player) {
    if (player == nullptr || player->record == nullptr || player->record->movie == nullptr) return nullptr;
    EngineSession *es = player->record->movie->session;
    return es ? es->session : nullptr;
}

ScorePlayer *ScorePlayerOfMovie(EngineMovie *movie) { return movie && movie->record ? movie->record->player : nullptr; }

// Works in three steps: choose a movie and session, derive stage, engine and script from them,
// then choose the execution context. Callers pass null for results they do not want.
void FindCurrentContext(ScorePlayer **playerOut, StageContext **stageOut, ExecContext **contextOut,
                        PlaybackSession **sessionOut, EngineSession **engineOut, ScriptSession **scriptOut,
                        MovieRecord **recordOut) {
    ScorePlayer *movie = nullptr;
    PlaybackSession *session = nullptr;
    ExecContext *frameContext = nullptr;

    ContextFrame *top = ContextTopInline();
    if (top == nullptr) {
        // The host's current-movie callback stands in for the stack when no frame is visible,
        // which includes the time a barrier is on top.
        HostCurrentMovieProc current = HostProc<HostCurrentMovieProc>(GetCurrentPlayer(), HR_CURRENT_MOVIE);
        MovieInstance *instance = current ? current() : nullptr;
        auto *em = instance ? reinterpret_cast<EngineMovie *>(instance->word[MI_ENGINE_MOVIE]) : nullptr;
        if (em != nullptr && em->record != nullptr) {
            movie = em->record->player;
            session = em->session ? em->session->session : nullptr;
        }
    } else {
        // Stops at the first movie frame or at a second, different session. From the top, session
        // S1, session S1, movie M of S1 gives S1 and M; session S1, session S2, movie M stops at
        // S2 with no movie.
        for (ContextFrame *f = top; f != nullptr; f = f->next) {
            if (f->kind == kContextSession) {
                auto *s = reinterpret_cast<PlaybackSession *>(f->value);
                if (session == nullptr) session = s;
                else if (session != s) break;
            } else if (f->kind == kContextScript) {
                // Each script frame replaces the one before, so the outermost frame reached before
                // the walk stops is kept.
                frameContext = reinterpret_cast<ExecContext *>(f->value);
            } else if (f->kind == kContextMovie) {
                auto *p = reinterpret_cast<ScorePlayer *>(f->value);
                PlaybackSession *s = SessionOfScorePlayer(p);
                // The movie is accepted if no session is known yet or if it belongs to the known
                // one. Otherwise it is left out, but the walk still ends here.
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
    // A movie record is the best source, because stage and engine both hang from it. Without one,
    // the session alone can still give engine and script, and the stage stays null.
    if (record != nullptr) {
        stage = record->stage;
        engine = record->movie ? record->movie->session : nullptr;
        script = engine ? SessionScript(engine->session) : nullptr;
    } else {
        movie = nullptr;
        if (session != nullptr) {
            engine = SessionEngine(session);
            script = SessionScript(session);
        }
    }

    ExecContext *context = nullptr;
    // Order matters: a movie's own context overrides its session's, and the context from a script
    // frame serves only when neither holder has one.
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

// Decides from the newest visible frame alone. Movie and session frames lead to the player through
// the session, giving null if a link is missing; script frames give null.
HostPlayer *CurrentOwner(void) {
    ContextFrame *top = ContextTopInline();
    if (top == nullptr) return GetCurrentPlayer();
    switch (top->kind) {
    case kContextMovie: return SessionPlayer(SessionOfScorePlayer(reinterpret_cast<ScorePlayer *>(top->value)));
    case kContextSession: return SessionPlayer(reinterpret_cast<PlaybackSession *>(top->value));
    case kContextPlayer: return reinterpret_cast<HostPlayer *>(top->value);
    default: return nullptr;
    }
}
