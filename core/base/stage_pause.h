// What a stage context's pause word holds when it is not a paused frame.
#pragma once

#include <cstdint>

enum : int32_t {
    kStageNotPaused = -2,
    kStagePauseJustEnded = -1, // the next exitFrame is not sent
};
