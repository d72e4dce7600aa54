// The stage buffer as a movie opens and closes it: the window, the stage
// rect and the offscreen image the stage is composed in. The offscreen
// starts at 1 x 1 and takes the stage's size when the stage is first sized.
#pragma once

#include "core/base/engine.h"

enum : int32_t { kErrOffscreenMemory = -413, kErrScreenDepth = -414 };

// A buffer that already has a window is left as it is (1). Otherwise the
// owner and window are set and a 1 x 1 offscreen is made with the movie's
// palette and colour table; 0 (with -413 recorded unless an error is
// already recorded) when it cannot be made.
int32_t OpenStageBuffer(EngineMovie *movie, StageBuffer *stage, SnvWord window);
void CloseStageBuffer(StageBuffer *stage);
// Forgets the palette set on the offscreen and the palette shown.
void ResetStagePalette(StageBuffer *stage);

// The movie's 2-level and 4-level grey colour tables, white first.
int32_t MakeGreyRampTables(MovieRecord *record);
void FreeGreyRampTables(MovieRecord *record);
