// Whether a movie is its session's main movie: the instance the host named
// as the session's main one. Only the session records are read.
#pragma once

#include "core/base/engine.h"

int32_t MovieIsSessionMain(EngineMovie *movie);
