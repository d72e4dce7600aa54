// How the tick driver hands routed input and the steps of a frame to the
// stage's scripts and sprites: a table the frame-message unit fills at
// start-up and the tick driver calls. Without it a routed event is not
// handled, except that a mouse down or key down still ends a wait for a
// click.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct StageRouteHooks {
    int32_t (*routeEvent)(StageContext *stage, const HostEvent *event);
    void (*enterFrame)(StageContext *stage);
    void (*idle)(StageContext *stage);
    void (*exitFrame)(StageContext *stage);
    void (*stopMovie)(StageContext *stage);
    void (*startMovie)(StageContext *stage);
    void (*prepareMovie)(StageContext *stage);
    void (*activate)(StageContext *stage, int32_t active);
    // Called at the start of every stage step (the timeout's check).
    void (*checkTimeout)(StageContext *stage);
    // The behaviours whose spans do not hold the frame about to be played end.
    void (*endExpiredBehaviours)(StageContext *stage, int32_t nextFrame);
    // A step while the stage is paused on its frame (cursor, idle).
    void (*pausedStep)(StageContext *stage);
    // The frame's steps are complete.
    void (*frameEnded)(StageContext *stage);
};
void SetStageRouteHooks(const StageRouteHooks *hooks); // copied; null removes them
const StageRouteHooks *GetStageRouteHooks(void);       // never null
