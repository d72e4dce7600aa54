// A 16-bit field of a channel's record (a loc, a size) marked as set by a
// script, so that the frame steps keep it: inline for the loops of scripts.
// MarkChannelFieldPuppet does the same for any span.
#pragma once

#include <cstdint>

#include "score/frame_buffer.h"
#include "score/score_data.h"

// Sprite channel indexes are 0-based; an index or offset the buffers do not
// have marks nothing.
inline void MarkChannelWordPuppet(ScoreFrameBuffer *fb, int32_t index, int32_t recordOffset) {
    if (fb == nullptr || index < 0 || index >= kScoreMaxChannels || fb->fieldMasks == nullptr ||
        index >= fb->slotCount - kScoreSpecialChannels || recordOffset < 0 || recordOffset > kScoreRecordSize - 2)
        return;
    uint8_t *mask = SpriteRecordAt(fb->fieldMasks, index + 1) + recordOffset;
    mask[0] = mask[1] = 0xFF;
    fb->fieldMask[index] = 1;
}
