// Expressions: operands, prefix and binary operators by precedence, calls and
// argument lists, list literals, chunk ranges, the dot and bracket chain on
// objects and the `the` properties, driven by a table of compile descriptors.
#pragma once

#include <cstdint>

#include "parlo/engine/compiler.h"

// End checks: a token the expression stops before (left unread).
enum EndCheck : int32_t {
    kEndNone = 0,
    kEndOf,
    kEndOfIn,
    kEndToEq,
    kEndToOf,
    kEndToDown,
    kEndColon,
    kEndTo,
    kEndWith,
    kEndIntoBeforeAfter,
    kEndWithinIntersectsEq,
};
int32_t EndAccepts(int32_t end, const ScriptValue &token);
int32_t IsExpressionEnd(const ScriptValue &token);

int32_t CompileExpression(CompileState *c, int32_t end);
int32_t CompilePrimary(CompileState *c, int32_t end, int32_t referenceForm);
// A name operand (its token already read), without the postfix chain.
int32_t CompileNameOperand(CompileState *c, SymbolId name, int32_t end);
// A prefix form (its operator token already read), without the postfix chain.
int32_t CompilePrefixForm(CompileState *c, SymbolId op, int32_t end);
int32_t CompileArgumentList(CompileState *c, int32_t functionForm, int32_t pushed, int32_t parenthesised,
                            int32_t *popCount);
int32_t CompileCall(CompileState *c, SymbolId name, int32_t functionForm, int32_t pushed);
int32_t CompilePostfixChain(CompileState *c, int32_t end, int32_t setForm, int32_t referenceForm, int32_t toAllowed);
// `the` and its property name already read.
int32_t CompileTheProperty(CompileState *c, int32_t end, SymbolId name, int32_t setForm);
int32_t CompileChunkRanges(CompileState *c, SymbolId firstKeyword);
// *the last* chunk `of`: 1 with eight values pushed, 0 with nothing read.
int32_t CompileLastChunk(CompileState *c);
// An optional *of castLib c*: compiles c, or pushes 0.
int32_t CompileOptionalCastLib(CompileState *c);
inline int32_t IsChunkKeyword(const ScriptValue &t) {
    return t.type == kValueSymbol && ValueInt(t) >= kTokChar && ValueInt(t) <= kTokLine;
}
