#include "score/score_player.h"

#include <cstring>

#include "core/movie.h"
#include "core/stage_context.h"

namespace {

constexpr int32_t kNormalTempoScale = 256;

bool SameRect(const StageRect &a, const StageRect &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void UpdateReady(ScorePlayer *player) {
    // Ready once it has a stage; a score of its own comes with the score data.
    if (player->flags & kPlayerHasStage) player->flags |= kPlayerReady;
    else player->flags &= ~kPlayerReady;
}

} // namespace

int32_t InitScorePlayer(ScorePlayer *player, MovieRecord *record) {
    if (player == nullptr) return 0;
    player->record = record;
    player->flags = 0;
    player->session = record != nullptr && record->movie != nullptr ? record->movie->session : nullptr;
    player->tempo = 0;
    player->firstChannel = 0;
    player->lastChannel = -1;
    player->tempoScale = kNormalTempoScale;
    return 1;
}

void DisposeScorePlayer(ScorePlayer *player) {
    if (player == nullptr) return;
    MovieRecord *record = player->record;
    if (record != nullptr) ForgetStagePlayer(record->stage, player);
    FrameDurationsFree(&player->durations);
    player->firstChannel = 0;
    player->lastChannel = -1;
    player->stage = nullptr;
    player->flags &= ~(kPlayerHasStage | kPlayerReady);
}

int32_t AttachPlayerStage(ScorePlayer *player, StageBuffer *stage) {
    if (player == nullptr) return 0;
    player->stage = stage;
    if (stage != nullptr) player->flags |= kPlayerHasStage;
    else player->flags &= ~kPlayerHasStage;
    UpdateReady(player);
    return 1;
}

void StartPlayerStepping(ScorePlayer *player) {
    if (player == nullptr) return;
    player->stepPhase = 0;
    player->stepState = 1;
    player->stepRunning = 1;
}

int32_t GetPlayerViewRects(const ScorePlayer *player, StageRect *source, StageRect *dest) {
    if (player == nullptr || !player->viewOn) return 0;
    if (source != nullptr) *source = player->viewSource;
    if (dest != nullptr) *dest = player->viewDest;
    return 1;
}

int32_t SetPlayerViewRects(ScorePlayer *player, const StageRect *source, const StageRect *dest) {
    if (player == nullptr || source == nullptr || dest == nullptr) return 0;
    int32_t on = SameRect(*source, *dest) ? 0 : 1;
    bool changed = on != player->viewOn ||
                   (on && (!SameRect(*source, player->viewSource) || !SameRect(*dest, player->viewDest)));
    player->viewOn = on;
    player->viewSource = *source;
    player->viewDest = *dest;
    return changed ? 1 : 0;
}

ScorePlayer *GetStageOwnerPlayer(ScorePlayer *player) {
    ScorePlayer *p = player;
    while (p != nullptr && p->stage == nullptr && p->parent != nullptr) p = p->parent;
    return p;
}
