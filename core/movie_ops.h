// Movie operations other units call beside the exports: the movie's
// settings words (preloadEventAbort, updateMovieEnabled, checkBoxType), its
// tempo scale, going to a frame at once, the stage's Annex cursor, and the
// description of a movie file read without playing it. Stage updates, the
// refresh of a player at once and the stage mouse are the player side's
// (parlo/player/movie_stage_calls.h).
#pragma once

#include "core/base/engine.h"
#include "parlo/player/movie_stage_calls.h"

int32_t ApiGetPreloadEventAbort(EngineMovie *movie);
void ApiSetPreloadEventAbort(EngineMovie *movie, int32_t flag);
// The save-on-leave request (updateMovieEnabled).
int32_t ApiGetMovieSaveFlag(EngineMovie *movie);
void ApiSetMovieSaveFlag(EngineMovie *movie, int32_t flag);
// 256 is normal; 0 without a movie.
int32_t ApiGetTempoScale(EngineMovie *movie);
// The text option byte of check boxes: set and read only when bit 2 of the
// flags is set (1 then, else 0).
int32_t ApiSetCheckBoxType(EngineMovie *movie, uint32_t flags, int32_t value);
int32_t ApiGetCheckBoxType(EngineMovie *movie, uint32_t flags, int32_t *value);
// Moves the player to the frame (at least 1) at once and reads it into the
// channels. 1 when no error is recorded.
int32_t MovieGoToFrameNow(EngineMovie *movie, int32_t frame);
// When the stage's cursor is an Annex cursor object, it is released and cleared.
void ReleaseAnnexCursor(EngineMovie *movie);
// Fills the 856-byte description of a movie file for the player's host
// through a session and movie instance of its own, gone afterwards. 1/0.
int32_t ReadMovieFileDescription(HostPlayer *player, const FileSpec *spec, uint8_t *description);
// The stage's offscreen image with the stage's colour table as picture
// data in a new handle (cast/picture_data.h); a 24-bit image is written
// through a 32-bit copy. Null when there is no image or it cannot be written.
KvlHandle StageImageToHandle(EngineMovie *movie);
