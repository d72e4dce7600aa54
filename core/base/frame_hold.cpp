/*
 * Counts the frames a stage enters and compares the count with holdAtEntry: a hold of 3 answers
 * true from the third entry on, and 0 never holds.
 */
#include "core/base/frame_hold.h"

#include "core/base/engine.h"

void NoteFrameEntered(StageContext *stage) {
    if (stage != nullptr && stage->framesEntered < INT32_MAX) ++stage->framesEntered;
}

bool HoldsAtEnteredFrame(const StageContext *stage) {
    return stage != nullptr && stage->holdAtEntry > 0 && stage->framesEntered >= stage->holdAtEntry;
}
