// The bytecode verifier. Code from files is untrusted, and the fast
// dispatcher reads operands and stack slots without checks; so every script
// is verified once, when it is built or loaded, and refused when anything
// could reach outside its own tables or the activation's stack:
//  - the header's tables lie inside the block and their entries in range;
//  - every opcode is defined and its operand complete;
//  - literal, name, handler, argument and local operands are in range;
//  - jumps land on an instruction start inside the handler;
//  - no path falls off the end of the code;
//  - at every point the stack depth is the same on all paths, no opcode
//    pops below the activation's base or into an open `tell` block's words,
//    and every call and list opcode pops exactly the count word and the
//    arguments that the instruction before it pushed.
// The verifier also records each handler's true maximum stack depth.
#pragma once

#include <cstdint>

#include "parlo/engine/compiled_script.h"

// nameCount: entries of the name table the script's operands index.
int32_t VerifyCompiledScript(KvlHandle script, int32_t nameCount, VerifyResult *result);
