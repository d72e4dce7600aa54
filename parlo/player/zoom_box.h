// The zoom box: outlines that travel from one sprite's rectangle to
// another's, a trail of four drawn by inverting their edges (an outline
// drawn twice is gone again), eight steps in all.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/geometry.h"

// Outline k (1..8): the from-rectangle moved k steps of (to - from) / 8.
RectRecord ZoomBoxOutline(const RectRecord &from, const RectRecord &to, int32_t k);
// The drawing order, 16 entries: k draws outline k, -k draws it again to
// remove it (1, 2, 3, 4, -1, 5, -2, 6, -3, 7, -4, 8, -5, -6, -7, -8).
const int8_t *ZoomBoxOrder(void);
// Between the rectangles of two sprite channels (checked by the caller), on
// the stage's offscreen. The stage of this player is not on a screen while
// a script runs, so the steps are drawn without the delay between them
// (delay ticks a step) that a shown window would wait.
void ZoomBoxBetweenSprites(ExecContext *context, int32_t from, int32_t to, int32_t delay);
