// The sprite unit's answers to what members ask of the sprites and stages
// showing them (cast/member_change_hooks.h).
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct CastMember;

// Fills the member-change hooks; called at start-up.
void InstallMemberChangeHooks(void);

// The member reference of the topmost sprite at a point counted from the
// stage's top-left corner and its 1-based channel; kNoMemberAtPoint where
// none is (the player not ready, the point off the stage, no member there).
uint32_t SpriteMemberAtPoint(ScorePlayer *player, int32_t h, int32_t v, int32_t *channel);
// A stage that shows the palette member, or has it set on its offscreen,
// takes its new colours at once.
void ReapplyStagePalette(ScorePlayer *context, CastMember *member);
