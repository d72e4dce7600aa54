/*
 * Keeps the one route table by value; a pointer taken once sees later replacements.
 */
#include "score/stage_routes.h"

namespace {

StageRouteHooks g_route{};

} // namespace

void SetStageRouteHooks(const StageRouteHooks *hooks) { g_route = hooks != nullptr ? *hooks : StageRouteHooks{}; }

const StageRouteHooks *GetStageRouteHooks(void) { return &g_route; }
