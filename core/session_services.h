// Session-level services: the throttled user-interrupt check, the wait for
// arriving network data, walks over the movies of a session and the
// service-windows flag (colour records live in core/base/colour_record.h).
#pragma once

#include "core/base/colour_record.h"
#include "core/base/engine.h"
#include "core/base/main_movie.h" // MovieIsSessionMain, which needs nothing above the session records

int32_t CheckUserInterrupt(EngineSession *session);
int32_t WaitForNetData(EngineSession *session, uint32_t *error, const FileSpec *spec, void *stream, intptr_t *hostOut,
                       int32_t throttle);
// Makes the layers below reach the two waits and the net service's turns
// (core/base/net_waits.h). Called once the player is up.
void InstallNetWaitHooks(void);

// Movie iterators: a locked 3-word block {its own handle, the session, index}.
struct MovieIter {
    KvlHandle self;
    PlaybackSession *session;
    intptr_t index;
};
MovieIter *MovieIterAlloc(PlaybackSession *session);
EngineMovie *MovieIterStep(MovieIter *iter);
void MovieIterFree(MovieIter **iter);
MovieIter *MovieIterNew(EngineSession *session);
MovieRecord *MovieIterNext(MovieIter *iter);
void MovieIterDispose(MovieIter **iter);

int32_t SetServiceWindowsWhenPaused(EngineSession *session, int32_t flag);
int32_t GetServiceWindowsWhenPaused(EngineSession *session);
