/*
 * Holds one table of callbacks by value and forwards each call through it; every entry is tested
 * on its own, so a partly filled table works and a missing mouse callback answers (0, 0).
 */
#include "score/stage_context_hooks.h"

namespace {

StageContextHooks g_hooks{};

} // namespace

void SetStageContextHooks(const StageContextHooks *hooks) { g_hooks = hooks != nullptr ? *hooks : StageContextHooks{}; }

void StageHookResetEvents(StageContext *stage) {
    if (g_hooks.resetEvents != nullptr) g_hooks.resetEvents(stage);
}

void StageHookSendToWindowMovies(ScriptSession *session, const char *handler) {
    if (g_hooks.sendToWindowMovies != nullptr) g_hooks.sendToWindowMovies(session, handler);
}

StagePoint StageHookMousePoint(EngineMovie *movie) {
    return g_hooks.stageMousePoint != nullptr ? g_hooks.stageMousePoint(movie) : StagePoint{0, 0};
}
