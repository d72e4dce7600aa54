// The host player and its sessions: start-up and shut-down of the engine in
// the exact order a host relies on, the one-time opening of the component
// registry with a player's first session, and the small session-level calls.
#pragma once

#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "core/base/host_folders.h" // PluginFolder, GetDownloadFolder

PlayerHooks *PlayerHooksNew(HostPlayer *player);
void PlayerHooksDispose(HostPlayer *player);

// The session layer's own steps, also reached through exports 112 and 113.
int32_t EngineSessionListsNew(EngineSession *session);
void EngineSessionListsFree(EngineSession *session);
ScriptSession *ScriptSessionNew(PlaybackSession *session, HostPlayer *player);
void ScriptSessionDispose(PlaybackSession *session);
void SessionClose(PlaybackSession *session, int32_t lastSession);

int32_t QueryInternetConnected(int32_t *out);
uint32_t PlaybackSessionFlags(PlaybackSession *session);
// Makes PostMovieEvent (chunkfile/movie_record.h) tell the components (as
// notifications) and queue a notice for the host.
void InstallMovieEventPoster(void);
void NotifyHostOfMovieEvent(EngineMovie *movie, ScorePlayer *player, int32_t code, intptr_t data0);
// Hands the queued notices to the host's movie-event callback in order, also
// those posted while they are delivered, and empties the queue.
void DeliverMovieEvents(EngineMovie *movie);
// Whether the session still holds the movie (a host callback may have disposed it).
bool MovieIsListed(EngineSession *es, EngineMovie *movie);

// The HostRecord words a shut-down clears before anything else, so that none
// of them is called while the engine comes down.
bool HostWordClearedAtShutdown(int word);
