/*
 * Counts the frames a stage enters, stopping at INT32_MAX, and tells when the count has reached
 * the limit set by the host: a limit of 3 holds at counts of 3 and above, while 0 or less is
 * stored as 0 and holds nowhere.
 */
#include "core/frame_hold.h"

#include "core/engine.h"
#include "core/movie.h"
#include "snvapi.h"

void NoteFrameEntered(StageContext *stage) {
    if (stage != nullptr && stage->framesEntered < INT32_MAX) ++stage->framesEntered;
}

bool HoldsAtEnteredFrame(const StageContext *stage) {
    return stage != nullptr && stage->holdAtEntry > 0 && stage->framesEntered >= stage->holdAtEntry;
}

extern "C" int32_t MovieInstanceFramesEntered(MovieInstance *instance, int32_t holdAt) {
    if (instance == nullptr || instance->word[MI_VALID] == 0) return 0;
    auto *movie = reinterpret_cast<EngineMovie *>(instance->word[MI_ENGINE_MOVIE]);
    StageContext *stage = movie != nullptr && movie->record != nullptr ? movie->record->stage : nullptr;
    if (stage == nullptr) return 0;
    stage->holdAtEntry = holdAt > 0 ? holdAt : 0;
    return stage->framesEntered;
}
