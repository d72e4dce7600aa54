// Moving the playhead for scripts: `go` and `play` to a frame given as a
// number, a label or a marker symbol, play done back to where the last
// `play` came from (the play-return ring of the execution context), the
// puppets of the current frame's tempo, transition and palette channels,
// `delay`, and the hooks the interpreter calls around a guarded run.
//
// The ring holds at most kPlayReturnLimit places; a `play` past them is
// refused with an error rather than dropping the oldest place, which would
// leave a play done returning somewhere the script did not ask for.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

#include "snvapi_annex.h"

enum : int32_t {
    kPlayReturnLimit = 32,
    kErrFrameNotDefined = 41,
    kErrPlayReturnsFull = 112,
};

// Go flags: the frame is a number, a label; load the movie without stepping.
enum : int32_t { kGoFrameNumber = 0x1, kGoFrameLabel = 0x2, kGoLoadOnly = 0x8000 };

// The engine of `go` and `play`: the frame value is read (error 41 for a
// wrong kind, a label not found or a failed jump) and released; the movie
// name handle (or null) is freed. Another movie is found beside the playing
// one and opened once the scripts running now have returned (the stage's
// pending switch); one that is not there goes to the alert hook or the
// player's alert box. A safe-player session opens no other movie (102).
// With kGoLoadOnly there is no step to the frame: this movie stays on its
// frame, and another movie starts where a load starts it (on the label
// when one is named, else on its first frame); a label must still exist.
void GoToFrameValue(ExecContext *context, int32_t flags, ScriptValue frame, KvlHandle movieName);
// The two-phase open offered to components: a first call with an empty
// saved-state holder makes the state (the movie's file) and opens nothing;
// a second call with it preloads the movie and, once it has arrived, goes
// to it (the movie switches when no script runs) where the preload was
// told to start, freeing the state and setting done. Without a holder the
// movie is opened at once, with no step to the frame: it starts on the
// label, or on its first frame. 0, or kOpenMovieFailed (a file not
// found, a failed preload, no stage, a safe-player movie).
enum : uint32_t { kOpenMovieFailed = SNV_E_REFUSED };
uint32_t OpenMovieInInstance(ExecContext *context, const char *path, const char *label, int32_t frame,
                             KvlHandle *savedState, int32_t *done);
// Frees a saved state and unloads the movie it preloaded.
void FreeSavedMovieState(KvlHandle *holder);
// The frame the marker rule gives for n relative to the current frame.
int32_t MarkerFrame(ExecContext *context, int32_t n);

// The play-return ring. Push answers 0 (error 112 raised, nothing changed)
// when the ring is full.
int32_t PushPlayReturn(ExecContext *context, int32_t withMovie);
// After a `play` has pushed its place and gone: when the handler can wait
// (the outermost run of the context, outside a tell), its activation is
// left suspended on the stack and the newest place remembers it; 1. Else 0,
// and the caller stops the handler.
int32_t SuspendForPlayReturn(ExecContext *context);
// play done: the newest place becomes the pending return (frame 1 when the
// ring is empty). When the place holds a suspended handler and play done
// runs in the outermost run, the activations above it are unwound and it
// resumes after its `play` (1); otherwise the running handler stops (0).
int32_t PopPlayReturn(ExecContext *context);
int32_t PlayReturnCount(ExecContext *context);
// Goes to the pending return when there is one (after a guarded run).
void GoToPendingPlayReturn(ExecContext *context);

// Puppets of the current frame's special channels.
void PuppetTempo(ExecContext *context, int32_t tempo);
void PuppetTransition(ExecContext *context, int32_t code, int32_t time, int32_t chunkSize, int32_t changeArea);
// member: the packed reference scripts use (0: release the palette channel).
void PuppetPalette(ExecContext *context, uint32_t castLib, uint32_t member, int32_t speed, int32_t frames);
// `delay`: the movie holds its frame until the script clock reaches time + interval.
void ArmTimeoutForFrame(ExecContext *context, uint32_t time, int32_t interval);

// Opens the movie a script of the stage went to, when one is pending (the
// old movie stops, the new one loads and plays on); the ticks and the
// message window call it once no script runs.
void PerformMovieSwitch(StageContext *stage);

// Installs the interpreter hooks that perform a pending play return after a
// guarded run and note the score's channel count at entry.
void InstallNavigationHooks(ScriptEngineState *state);
