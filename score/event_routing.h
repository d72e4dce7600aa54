// Host input routed to a stage's sprites and scripts: mouse down, up and
// moves with the hit sprite, dragging with constraints, button
// highlighting and check boxes, keys with the keyboard focus, text input,
// and the application's activation.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

// 1 when the event was handled.
int32_t RouteHostEvent(StageContext *stage, const HostEvent *event);
int32_t RouteMouseDown(StageContext *stage, const HostEvent *event);
int32_t RouteMouseUp(StageContext *stage, const HostEvent *event);
int32_t RouteMouseMoved(StageContext *stage, const HostEvent *event);
int32_t RouteMouseUpToSprite(StageContext *stage, int32_t event, const HostEvent *hostEvent);
int32_t RouteKeyDown(StageContext *stage, const HostEvent *event);
int32_t RouteKeyUp(StageContext *stage, const HostEvent *event);
int32_t RouteTextInputEvent(StageContext *stage, const HostEvent *event);
// Highlights (or not) the channel's sprite when it is a button that highlights.
int32_t HighlightButtonSprite(StageContext *stage, ScorePlayer *player, int32_t channel, int32_t on);
// Clamps a dragged location into the constraint sprite's rectangle.
void ApplySpriteConstraint(StageContext *stage, ScorePlayer *player, int32_t channel, int32_t *h, int32_t *v);
// Gives the keyboard focus to the next sprite after the focus that takes
// the keyboard, wrapping after the last channel; 1 when one took it.
int32_t FocusNextSprite(StageContext *stage);
// The first sprite channel of the current frame that takes the keyboard, 0 none.
int32_t FindNextFocusSprite(StageContext *stage);
// A drag whose button came up outside the window ends at the mouse's place.
void FinishPendingDrag(StageContext *stage);
// For a nested player (it has a parent and owns no stage window) whose
// channel has a sprite: the parent's active film-loop or movie channel whose
// nested player it is. 1 with the parent and that channel (1..) given out.
int32_t FindParentChannel(ScorePlayer *player, int32_t channel, ScorePlayer **parent, int32_t *parentChannel);
// The top sprite at a stage point, climbed out of nested players to the
// channel (1..) of the outermost one, and that player; 0 none.
int32_t HitOutermostChannel(StageContext *stage, int32_t x, int32_t y, ScorePlayer **player);
void SendActivateApplication(StageContext *stage, int32_t active);
