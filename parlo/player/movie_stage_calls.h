// The calls on a movie and its stage that the player side makes and that
// need only the movie record, its score player and the stage buffer:
// importing a file into a member, finding a linked file, stage updates off
// and on, a refresh of the player at once, the stage image and its dirty
// rects, and the mouse on the stage. Each runs under the movie's context.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct CastLib;
struct KvlImage;

// ImportFileIntoMember for a ready player; the support layer's error is
// read (and so cleared) afterwards.
int32_t ImportMediaIntoMember(EngineMovie *movie, ScorePlayer *player, uint32_t member, const char *path,
                              int32_t linked, int32_t flags);
// The linked file's search on the movie: where the given FileSpec points, the host's
// locate callback, then by name in the movie's folders. 1 found (spec set).
int32_t MovieFindLinkedFile(EngineMovie *movie, CastLib *cast, FileSpec *spec, int32_t kind, int32_t ask);

// Enabling redraws the stage at once.
void SetStageUpdatesEnabled(EngineMovie *movie, int32_t enabled);
int32_t GetStageUpdatesEnabled(EngineMovie *movie);
// The player (the movie's own when null) ends its frame hold, reads its
// frame into its channels again and drops a running palette effect.
int32_t RefreshPlayerNow(EngineMovie *movie, ScorePlayer *player);

// The stage's offscreen image itself, retained: the caller sees what is
// drawn into it from then on and drops its hold with KvlImageDispose; null
// when there is none.
KvlImage *ApiRetainStageImage(EngineMovie *movie);
int32_t ApiAddStageDirtyRect(EngineMovie *movie, const StageRect *rect);
// The mouse in the coordinates of the movie's stage window; 0, 0 without a
// window.
StagePoint GetStageMousePoint(EngineMovie *movie);
