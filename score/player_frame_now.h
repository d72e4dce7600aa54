// The frame a player shows, inline for the loops that read `the frame`;
// GetPlayerFrame is the same, out of line.
#pragma once

#include <cstdint>

#include "score/frame_buffer.h"
#include "score/score_player.h"

// 0 when the player is not ready (PlayerReady's test).
inline int32_t PlayerFrameNow(const ScorePlayer *player) {
    if (player == nullptr || (player->flags & kPlayerReady) == 0 || player->frames == nullptr) return 0;
    return player->frames->currentFrame;
}
