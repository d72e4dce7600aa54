// The surface object that Annex sprites draw on: a session keeps one from
// one draw to the next (zem/annex/annex_calls.cpp) and lets it go when its
// component services close.
#pragma once

#include <cstdint>

struct EngineSession;

void ReleaseDrawSurface(EngineSession *session);
// 1 while a session keeps its draw surface (it counts among the live interfaces).
int32_t KeptDrawSurfaceCount(void);
