// Movies read ahead of their use: the session's list of preloaded movie
// records, the preload of a movie file into a record of that list, the
// switch of an engine movie to a preloaded record when it is asked to load
// that file, the play that a switch can leave to its caller, and the save of
// a movie whose settings ask for it before another movie takes its place.
//
// A preloaded record is a complete MovieRecord in a handle, with its own
// player and stage context but no stage; its `movie` word names the engine
// movie that preloaded it, `startFrame` and `startLabel` where it starts.
#pragma once

#include "core/base/engine.h"

// Appends the handle of a preloaded record (the list is made on first use,
// 16 entries at a time). 1/0.
int32_t AddPreloadedMovie(EngineSession *session, KvlHandle record);
// From the last entry to the first, the first record whose file spec equals
// `spec`; taken out of the list when `remove` is set. Null when none.
KvlHandle TakePreloadedMovieRecord(EngineSession *session, const FileSpec *spec, int32_t remove);
int32_t FindPreloadedMovie(EngineSession *session, const FileSpec *spec);
// Takes the record of the file out of the list (the caller owns it then).
KvlHandle TakePreloadedMovie(EngineSession *session, const FileSpec *spec);
// Takes it out and disposes it; 1 when there was one.
int32_t UnloadPreloadedMovie(EngineSession *session, const FileSpec *spec);

// Flags of a preload.
enum : uint32_t { kPreloadAgain = 0x1 }; // a file already preloaded is loaded again

// Loads the file into a record of the session's list without playing it,
// then reads ahead the members of frames first..last. `loadFlags` are the
// load's own flags, `rangeOption` is handed to the frame-range preload, and
// `label` (or, without one, `frame`) is where the movie starts once a load
// switches to it. 1 preloaded, 2 still arriving (with the load flag that
// does not wait; the record stays listed), 0 failed (session error).
int32_t PreloadMovieRecord(EngineMovie *movie, const FileSpec *spec, int32_t first, int32_t last, int32_t loadFlags,
                           int32_t rangeOption, uint32_t flags, const char *label, int32_t frame);

// The engine movie takes over the preloaded record of the file: its
// settings carry over, the stage shows the new movie at its start frame, and
// it plays at once unless `deferPlay` asks the caller to start it
// (StartMovieAfterGo). 0 when no record of the file is preloaded.
int32_t SwitchToPreloadedMovie(EngineMovie *movie, const FileSpec *spec, int32_t deferPlay);
// Plays a switched movie whose start was left pending, from its start frame.
void StartMovieAfterGo(EngineMovie *movie);

// When the movie's file is open and its settings ask for a save on leaving,
// saves the movie and its casts, and clears the request. 1 when nothing had
// to be saved or the save succeeded; 0 when it failed, its error then kept
// as the session's warning so that the load that follows goes on.
int32_t SaveMovieOnLeave(EngineMovie *movie);

// How a preload reads ahead the members of its frame range: the member
// walks unless a stand-in is installed; null puts the walks back.
using FrameRangePreloadProc = int32_t (*)(MovieRecord *movie, int32_t first, int32_t last, int32_t option);
void SetFrameRangePreloadProc(FrameRangePreloadProc proc);
