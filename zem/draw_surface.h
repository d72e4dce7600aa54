// The surface object that Annex sprites draw on: a session keeps one from
// one draw to the next (zem/annex_calls.cpp) and lets it go when its
// component services close.
#pragma once

struct EngineSession;

void ReleaseDrawSurface(EngineSession *session);
