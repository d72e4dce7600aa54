// What the exports that take a movie's stage context share.
#pragma once

#include "platform/memory.h"

struct ExecContext;
struct StageContext;

// The execution context of the stage context's holder; null without one.
ExecContext *StageExec(StageContext *stage);
// A script handle from a host is used only when one of the engine's script
// contexts holds it.
bool KnownScript(ExecContext *context, KvlHandle script);
