// The cursors of sprite channels and of the whole stage: what a script or
// the editable fields ask to be shown over a channel's sprite (channel 0:
// the whole stage), kept in the stage context's cursor slots.
#pragma once

#include <cstdint>

struct CursorRecord;
struct StageContext;

// A cursor as scripts give it: a number (-1 or 0 the default arrow, 1 the
// text cursor, 2 a cross, 3 a thick cross, 4 the watch, 200 none, any other
// a cursor resource of that id), or a bitmap member of depth 1 with an
// optional mask member, named by cast library and member number.
struct CursorSpec {
    int32_t number;
    uint16_t castLib, member, maskCastLib, maskMember;
};
enum : int32_t { kCursorSpecDefault = -1, kCursorSpecText = 1, kCursorSpecMember = -100 };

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
