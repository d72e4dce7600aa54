/*
 * Turns the compiler's requests for instructions into bytes at the end of the handler's code
 * buffer. The instruction emitters end in Append, which does nothing once the compile state holds
 * an error and tracks the current and highest stack depth. Operands wider than a byte go in high
 * byte first. Forward jumps are linked through their own operand bytes until PatchJumps overwrites
 * the links with distances, so a chain has to be patched while the code position is the jumps'
 * target.
 */
#include "parlo/engine/emitter.h"

#include <cstring>

#include "parlo/engine/compiler.h"
#include "parlo/engine/opcodes.h"

int32_t CodeBufferAppend(CodeBuffer *buffer, const void *bytes, int32_t n) {
    if (buffer->failed || n < 0) return 0;
    // Capping the length at 0x3FFFFFFF keeps the doubling below from overflowing: from 64 it stops
    // at 0x40000000 at the latest.
    if (n > 0x3FFFFFFF - buffer->length) {
        buffer->failed = 1;
        return 0;
    }
    if (buffer->length + n > buffer->capacity) {
        int32_t capacity = buffer->capacity > 0 ? buffer->capacity : 64;
        while (capacity < buffer->length + n) capacity *= 2;
        auto *grown = static_cast<uint8_t *>(KvlNewPtr(static_cast<size_t>(capacity)));
        if (grown == nullptr) {
            buffer->failed = 1;
            return 0;
        }
        // The old block is copied before it is disposed, and a failed allocation leaves it in
        // place with its contents.
        if (buffer->length > 0) std::memcpy(grown, buffer->bytes, static_cast<size_t>(buffer->length));
        KvlDisposePtr(buffer->bytes);
        buffer->bytes = grown;
        buffer->capacity = capacity;
    }
    if (n > 0) std::memcpy(buffer->bytes + buffer->length, bytes, static_cast<size_t>(n));
    buffer->length += n;
    return 1;
}

void CodeBufferFree(CodeBuffer *buffer) {
    KvlDisposePtr(buffer->bytes);
    *buffer = CodeBuffer{};
}

int32_t EmitPaddedData(CodeBuffer *buffer, const void *bytes, int32_t length) {
    static const uint8_t kZeros[4] = {0, 0, 0, 0};
    if (!CodeBufferAppend(buffer, bytes, length)) return 0;
    // The padding follows the buffer's total length, not the length of this piece: at 5 bytes it
    // adds 3, at 8 none.
    int32_t pad = (4 - (buffer->length & 3)) & 3;
    return CodeBufferAppend(buffer, kZeros, pad);
}

namespace {

int32_t Append(CompileState *c, const uint8_t *bytes, int32_t n, int32_t effect) {
    if (c->firstError != 0) return 0;
    if (!CodeBufferAppend(&c->code, bytes, n)) return CompileError(c, kCompileErrorOutOfMemory);
    c->depth += effect;
    if (c->depth > c->maxDepth) c->maxDepth = c->depth;
    return 1;
}

} // namespace

int32_t CodePosition(const CompileState *c) { return c->code.length; }

int32_t EmitByte(CompileState *c, uint8_t byte, int32_t effect) { return Append(c, &byte, 1, effect); }

int32_t EmitOp(CompileState *c, uint8_t opcode, int32_t operand, int32_t effect) {
    // Opcodes below 0x40 have no operand form, so the operand is dropped.
    if (opcode < 0x40) return EmitByte(c, opcode, effect);
    uint8_t bytes[5];
    uint32_t u = static_cast<uint32_t>(operand);
    if (u <= 0xFF) {
        bytes[0] = opcode;
        bytes[1] = static_cast<uint8_t>(u);
        return Append(c, bytes, 2, effect);
    }
    // For example, operand 300 gives opcode + 0x40, 0x01, 0x2C. A negative operand is huge as
    // unsigned and takes the five-byte form.
    if (u <= 0xFFFF) {
        bytes[0] = static_cast<uint8_t>(opcode + 0x40);
        bytes[1] = static_cast<uint8_t>(u >> 8);
        bytes[2] = static_cast<uint8_t>(u);
        return Append(c, bytes, 3, effect);
    }
    bytes[0] = static_cast<uint8_t>(opcode + 0x80);
    for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<uint8_t>(u >> (24 - 8 * i));
    return Append(c, bytes, 5, effect);
}

// Has a fixed size of three bytes even for small operands, so that PatchJumps can rewrite the
// operand without moving code.
int32_t EmitOp16(CompileState *c, uint8_t opcode, int32_t operand, int32_t effect) {
    uint8_t bytes[3] = {static_cast<uint8_t>(opcode + 0x40), static_cast<uint8_t>(static_cast<uint32_t>(operand) >> 8),
                        static_cast<uint8_t>(operand)};
    return Append(c, bytes, 3, effect);
}

int32_t EmitIntConstant(CompileState *c, int32_t value) {
    if (value == 0) return EmitByte(c, kOpPushZero, 1);
    uint32_t u = static_cast<uint32_t>(value);
    // The operand is signed, so 127 still fits in one byte while 200 becomes 0xAE, 0x00, 0xC8.
    if (value >= -128 && value <= 127) {
        uint8_t bytes[2] = {kOpPushByte, static_cast<uint8_t>(u)};
        return Append(c, bytes, 2, 1);
    }
    if (value >= -32768 && value <= 32767) {
        uint8_t bytes[3] = {0xAE, static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
        return Append(c, bytes, 3, 1);
    }
    uint8_t bytes[5] = {0xEF, static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                        static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
    return Append(c, bytes, 5, 1);
}

int32_t EmitFloatConstant(CompileState *c, uint32_t bits) {
    uint8_t bytes[5] = {0xF1, static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                        static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    return Append(c, bytes, 5, 1);
}

int32_t EmitPushSymbol(CompileState *c, SymbolId symbol) {
    int32_t index = NameIndexOf(c, symbol);
    if (index < 0) return 0;
    return EmitOp(c, kOpPushSymbol, index, 1);
}

int32_t EmitPushConstant(CompileState *c, int32_t kind, int32_t value) {
    if (kind >= 0 && kind <= 3) return EmitOp(c, kOpPushInteger, value, 1);
    return EmitIntConstant(c, value);
}

int32_t EmitReturn(CompileState *c) {
    return EmitByte(c, (c->flags & kScriptFactory) != 0 ? kOpReturnFactory : kOpReturn, 0);
}

int32_t EmitJump(CompileState *c, uint8_t opcode, int32_t *chain) {
    int32_t at = CodePosition(c);
    // The operand holds the previous head of the chain. Jumps at 10 and then 25 leave 0 stored at
    // 10, 10 stored at 25, and a chain of 25. A failed emit leaves the chain as it was.
    if (!EmitOp16(c, opcode, *chain, opcode == kOpJumpIfFalse ? -1 : 0)) return 0;
    *chain = at;
    return 1;
}

void PatchJumps(CompileState *c, int32_t chain) {
    if (c->firstError != 0) return;
    int32_t end = CodePosition(c);
    // A chain is never headed at 0: every jump follows some code. Links point
    // backwards, so the walk ends.
    for (int32_t at = chain; at > 0;) {
        if (at + 2 >= c->code.length) break;
        uint8_t *p = c->code.bytes + at;
        int32_t next = (p[1] << 8) | p[2];
        // Distances count from the jump's opcode byte: with the end at 40, the jumps at 25 and 10
        // get 15 and 30. The link is read first because the distance replaces it.
        int32_t distance = end - at;
        if (distance > 0xFFFF) {
            CompileError(c, kCompileErrorOutOfMemory); // a handler beyond the reach of a two-byte jump
            return;
        }
        p[1] = static_cast<uint8_t>(distance >> 8);
        p[2] = static_cast<uint8_t>(distance);
        if (next >= at) break;
        at = next;
    }
}

// The target is already known, so the distance can use the shortest operand form and needs no
// chain.
int32_t EmitJumpBack(CompileState *c, int32_t target) { return EmitOp(c, kOpJumpBack, CodePosition(c) - target, 0); }

int32_t EmitNameCall(CompileState *c, SymbolId name, int32_t effect) {
    int32_t index = NameIndexOf(c, name);
    if (index < 0) return 0;
    ScriptEngineState *state = EngineOf(c->ctx);
    uint8_t op = state != nullptr && state->nameCallOpcode != 0 ? state->nameCallOpcode : uint8_t{kOpCallByName};
    return EmitOp(c, op, index, effect);
}
