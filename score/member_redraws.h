// What the sprites on the stages do when a member changes: those showing
// the member are set up again and redrawn, those of a cast that was swapped
// for another are set up from scratch, and every channel looks its member
// up again when the members of a cast have moved in memory.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct CastMember;

// Member change bits (1 attributes, 2 media, 0x10 redraw only) as the redraw
// flags the sprites showing a member are told.
uint32_t MemberChangeRedrawFlags(uint32_t changeBits);
// The sprites showing the member, in every movie of its session (nested
// players included), are told of the change.
void NotifySpritesMemberChanged(ScorePlayer *player, CastMember *member, uint32_t changeBits);
// The same with the sprite redraw flags themselves, for a member reference.
void RedrawSessionSpritesUsingMember(EngineSession *session, uint32_t memberRef, uint32_t redrawFlags);
// Every channel showing a member of the library: its old area redrawn, the
// sprite released, set up again and its new area redrawn. Film loops too.
void ResetSpritesShowingMember(ScorePlayer *player, int32_t castLib);
// Every channel forgets the member it found and looks it up again (nested players too).
void RefreshChannelMembers(ScorePlayer *player);
// RefreshChannelMembers for the player of every movie of the session. 1/0.
int32_t RelinkAllSpriteMembers(EngineSession *session);
