// Operators on every value type and on objects (the interpreter computes
// integer arithmetic and comparisons inline and comes here for the rest),
// the `tell` block, and reading and writing properties of objects by name.
// The right operand is the accumulator, the left the value below it; a
// binary operator leaves its result in the accumulator, one value shorter.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

void ArithmeticOperator(ExecContext *context, int32_t opcode);
void ModuloOperator(ExecContext *context);
void NegateOperator(ExecContext *context);
void AndOperator(ExecContext *context);
void OrOperator(ExecContext *context);
void ConcatOperator(ExecContext *context);
void ConcatSpaceOperator(ExecContext *context);
void CompareOperator(ExecContext *context, int32_t opcode, int32_t expected, int32_t negate);
void ObjectOperator(ExecContext *context, KvlHandle object, int32_t opcode);
void ContainsOperator(ExecContext *context, int32_t starts);

void OpTellBegin(ExecContext *context);
void OpTellEnd(ExecContext *context);

int32_t ObjectPropertyGetSet(ExecContext *context, int isSet, SymbolId property, ScriptValue *object,
                             ScriptValue *value);
void OpGetObjectProperty(ExecContext *context, uint32_t nameIndex);
void OpSetObjectProperty(ExecContext *context, uint32_t nameIndex);
void OpDotProperty(ExecContext *context, uint32_t nameIndex);

// The text comparison and search the operators use (mode 0 equal, 2 the
// three-way order, otherwise 1 when the order equals mode).
int32_t CompareTexts(ExecContext *context, ScriptValue *a, ScriptValue *b, int32_t mode, int32_t negate);
int32_t TextOffset(ExecContext *context, ScriptValue *needle, ScriptValue *haystack);
