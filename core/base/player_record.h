// The movie record a score player plays, for the layers below the sprites.
#pragma once

#include "core/base/engine.h"

// The player keeps its record as its first word (the sprite unit asserts so
// where it fills the member-change hooks), so this reads it without knowing
// the rest of the player.
inline MovieRecord *ScorePlayerRecord(const ScorePlayer *player) {
    return player != nullptr ? *reinterpret_cast<MovieRecord *const *>(player) : nullptr;
}
