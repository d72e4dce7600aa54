// Statements: one statement line from its first token, the control
// structures with their fix-up chains (if, repeat, case, tell), the container
// statements (put, set, delete, hilite) and the argument forms of the
// navigation commands. Anything else is a call by name.
#pragma once

#include <cstdint>

#include "parlo/engine/compiler.h"

// 0 when the line is not a statement (it starts with `on` or `end`: the
// token is pushed back); else 1, perhaps with a compile error recorded.
int32_t CompileStatement(CompileState *c);
