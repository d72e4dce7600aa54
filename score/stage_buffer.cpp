/*
 * Opens and closes a stage's offscreen buffer, and manages a movie record's two grey colour
 * tables. A nonzero window marks the stage open; closing zeroes the struct so it can be opened
 * again.
 */
#include "score/stage_buffer.h"

#include <cstring>

#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"
#include "score/draw_pass.h"
#include "score/transitions.h"

#include "platform/image.h"

namespace {

KvlColorTable *GreyRamp(int32_t levels) {
    KvlColorTable *table = KvlColorTableNew(levels);
    if (table == nullptr) return nullptr;
    for (int32_t k = 0; k < levels; ++k) {
        // Falls from white to black; levels must be at least 2, as the divisor is levels - 1. Four
        // levels give 65535, 43690, 21845, 0.
        auto c = static_cast<uint16_t>(((levels - 1) * 65535 - k * 65535) / (levels - 1));
        table->entries[k] = {c, c, c};
    }
    return table;
}

} // namespace

int32_t OpenStageBuffer(EngineMovie *movie, StageBuffer *stage, SnvWord window) {
    if (stage == nullptr) return 0;
    if (stage->window != 0) return 1;
    stage->owner = movie;
    stage->window = window;
    stage->rect = StageRect{};
    if (!CreateStageOffscreen(stage)) {
        // Also clears window, so a later open retries instead of answering 1.
        CloseStageBuffer(stage);
        return 0;
    }
    return 1;
}

void CloseStageBuffer(StageBuffer *stage) {
    if (stage == nullptr) return;
    DisposeStageEffects(stage);
    FreeStageLists(stage);
    KvlImageDispose(stage->offscreen);
    // Comes last because it wipes the offscreen pointer disposed above.
    std::memset(stage, 0, sizeof *stage);
}

void ResetStagePalette(StageBuffer *stage) {
    if (stage == nullptr) return;
    stage->paletteSet = 0;
    stage->paletteShown = 0;
}

int32_t MakeGreyRampTables(MovieRecord *record) {
    if (record == nullptr) return 0;
    // Existing tables are kept, so a retry builds just the missing one.
    if (record->grey2 == nullptr) record->grey2 = GreyRamp(2);
    if (record->grey4 == nullptr) record->grey4 = GreyRamp(4);
    return record->grey2 != nullptr && record->grey4 != nullptr ? 1 : 0;
}

void FreeGreyRampTables(MovieRecord *record) {
    if (record == nullptr) return;
    KvlColorTableDispose(record->grey2);
    KvlColorTableDispose(record->grey4);
    // Null lets MakeGreyRampTables build them afresh.
    record->grey2 = nullptr;
    record->grey4 = nullptr;
}
