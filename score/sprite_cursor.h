// The cursors of sprite channels and of the whole stage: what a script or
// the editable fields ask to be shown over a channel's sprite (channel 0:
// the whole stage), kept in the stage context's cursor slots.
#pragma once

#include <cstdint>

#include "core/base/cursor_spec.h"
struct CursorRecord;
struct StageContext;

struct StageContext;

// Sets the cursor of a channel (0 the whole stage; channels outside 0 to the
// movie's channel count are passed over) and shows the cursor for the sprite
// under the mouse at once. A cursor naming a member is made from it
// when it is a bitmap of depth 1, else the channel gets the default cursor.
// For a channel above 0 the default cursor clears the channel's own-cursor
// flag, anything else sets it.
void SetSpriteCursor(StageContext *stage, int32_t channel, const CursorSpec *spec);

// Releases what a cursor record owns (a custom cursor's handle, an Annex
// cursor object) and clears it.
void ReleaseCursorRecord(CursorRecord *cursor);
// Releases and clears the stage's cursor when it is an Annex cursor object.
void ReleaseStageAnnexCursor(StageContext *stage);
