// The bytecode emitter: appends instructions to the code buffer of the
// handler being compiled, choosing the shortest operand form, keeping count
// of the value-stack depth, and linking forward jumps into fix-up chains that
// are patched once their target is known.
#pragma once

#include <cstdint>

#include "parlo/values/value.h"

struct CompileState;

// A growable byte buffer of plain memory; `failed` is set (and sticks) when
// an allocation fails.
struct CodeBuffer {
    uint8_t *bytes;
    int32_t length;
    int32_t capacity;
    int32_t failed;
};
int32_t CodeBufferAppend(CodeBuffer *buffer, const void *bytes, int32_t n);
void CodeBufferFree(CodeBuffer *buffer);
// Appends the bytes and then zeros up to a multiple of four.
int32_t EmitPaddedData(CodeBuffer *buffer, const void *bytes, int32_t length);

int32_t EmitByte(CompileState *c, uint8_t byte, int32_t effect);
int32_t EmitOp(CompileState *c, uint8_t opcode, int32_t operand, int32_t effect);
int32_t EmitOp16(CompileState *c, uint8_t opcode, int32_t operand, int32_t effect);
int32_t EmitIntConstant(CompileState *c, int32_t value);
int32_t EmitFloatConstant(CompileState *c, uint32_t singleBits);
int32_t EmitPushSymbol(CompileState *c, SymbolId symbol);
int32_t EmitPushConstant(CompileState *c, int32_t kind, int32_t value);
int32_t EmitReturn(CompileState *c);
// Forward jumps: the chain is the code position of its newest jump, 0 empty.
int32_t EmitJump(CompileState *c, uint8_t opcode, int32_t *chain);
void PatchJumps(CompileState *c, int32_t chain);
// A backward jump to a code position already emitted.
int32_t EmitJumpBack(CompileState *c, int32_t target);
// A call by name with the engine's name-call opcode (0x57, 0x63 in tell).
int32_t EmitNameCall(CompileState *c, SymbolId name, int32_t effect);
int32_t CodePosition(const CompileState *c);
