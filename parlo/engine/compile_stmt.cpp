/*
 * Turns the statements of a script into bytecode while reading its tokens. CompileStatement looks
 * at the first one or two tokens and picks an assignment, an object chain, a keyword's own routine
 * or a plain command call; block statements come back to it through their body lines, so nesting
 * is recursion. All routines share the CompileState: the tracked stack depth, the line entries,
 * and the jump chains and counters of the innermost loop and tell, which the block routines save
 * and put back. Forward jumps are gathered in chains and patched once their target is reached.
 * Failures collect in firstError, so many return values are ignored on the way.
 */
#include "parlo/engine/compile_stmt.h"

#include <cstring>

#include "parlo/engine/compile_expr.h"
#include "parlo/engine/opcodes.h"
#include "parlo/values/context.h"
#include "parlo/values/symbols.h"

namespace {

// Emitter results are often not tested one by one; an error stays in firstError, so a routine can
// ask here at its end whether any step failed.
int32_t Ok(CompileState *c) { return c->firstError == 0 ? 1 : 0; }

// The loop context of CompileState as it was before a loop. It lives in the native frame of the
// routine compiling the loop, so nested loops restore it in reverse order.
struct LoopWords {
    int32_t loopStart, exitChain, nextChain, caseValues, insideRepeat, loopDepth, loopTells;
};
// Call it at the point where each pass starts, with the values the loop holds already pushed: the
// code position becomes the target of the jump back and the depth becomes the level that `exit
// repeat` and `next repeat` return to.
LoopWords EnterLoop(CompileState *c) {
    LoopWords saved{c->loopStart,    c->exitChain, c->nextChain, c->caseValues,
                    c->insideRepeat, c->loopDepth, c->loopTells};
    c->loopStart = CodePosition(c);
    // The chains start empty so that an inner loop's jumps are not patched to an outer target.
    // caseValues restarts too: a `return` in the body then pops only the values of cases opened
    // inside this loop.
    c->exitChain = c->nextChain = c->caseValues = 0;
    c->insideRepeat = 1;
    c->loopDepth = c->depth;
    c->loopTells = c->tellCount;
    return saved;
}
// Must run after both chains are patched, since it overwrites their heads with those of the outer
// loop.
void LeaveLoop(CompileState *c, const LoopWords &w) {
    c->loopStart = w.loopStart;
    c->exitChain = w.exitChain;
    c->nextChain = w.nextChain;
    c->caseValues = w.caseValues;
    c->insideRepeat = w.insideRepeat;
    c->loopDepth = w.loopDepth;
    c->loopTells = w.loopTells;
}

// The variable kind is added to the first opcode of the group, so the get opcodes, and likewise
// the set opcodes below, must stay consecutive and in the order of the kinds.
int32_t EmitGetVariable(CompileState *c, int32_t kind, int32_t operand) {
    return EmitOp(c, static_cast<uint8_t>(kOpGetNamed + kind), operand, 1);
}
int32_t EmitSetVariable(CompileState *c, int32_t kind, int32_t operand) {
    return EmitOp(c, static_cast<uint8_t>(kOpSetNamed + kind), operand, -1);
}

// Pops values held on the stack for a jump that leaves their block; the code
// after the jump still sees them.
void EmitDropHeld(CompileState *c, int32_t n) {
    if (n <= 0) return;
    EmitOp(c, kOpPopValues, n, -n);
    // EmitOp has lowered the tracked depth by n. That is true only on the path that jumps away, so
    // it is raised again for the code that follows.
    c->depth += n;
}

// Before a jump out of the blocks that lie inside the innermost loop (or,
// with tells 0, the innermost tell): the values that case clauses and
// `repeat with ... in` hold are popped and every tell opened inside is
// ended, so that the target sees the stack as its block left it. The code
// after the jump still sees them.
void EmitLeaveBlocks(CompileState *c, int32_t tells, int32_t depth) {
    // Example: a loop at depth 3 contains a tell whose recorded depth is 6, and a case in it makes
    // 7. Leaving the loop pops 7 - 6 = 1 value, the tell end takes three more, and 3 - 3 = 0 are
    // left to drop. The depth then goes back to 7.
    int32_t saved = c->depth;
    for (int32_t i = c->tellCount - 1; i >= tells; --i) {
        EmitDropHeld(c, c->depth - c->tellDepths[i]);
        // EmitDropHeld leaves the tracked depth unchanged, so it is set by hand before the tell
        // end subtracts its three values.
        c->depth = c->tellDepths[i];
        EmitByte(c, kOpTellEnd, -3);
    }
    EmitDropHeld(c, c->depth - depth);
    c->depth = saved;
}

// Statement lines of a block until a line that starts with `end` and the
// closing word (answer 1), or `else` when allowed (answer 2). Anything else
// that is not a statement, or the end of the text, is the error given.
int32_t CompileBlockLines(CompileState *c, SymbolId closing, int32_t error, int32_t elseAllowed, int32_t elseError) {
    for (;;) {
        // CompileStatement answers 1 even after an error, so the loop has to look at firstError
        // itself or it would go on compiling lines.
        if (c->firstError != 0) return 0;
        if (AtTextEnd(c)) return CompileError(c, error);
        ScriptValue t = NextToken(c);
        if (IsSym(t, kKwEnd)) {
            if (IsSym(NextToken(c), closing)) return 1;
            return CompileError(c, error);
        }
        if (IsSym(t, kKwOn)) return CompileError(c, error);
        if (IsSym(t, kTokElse)) {
            if (elseAllowed) return 2;
            // With both else arguments 0, as for repeat and tell, the `else` is handed on as a
            // statement, and KeywordStatement reports it as misplaced.
            if (elseError != 0) return CompileError(c, elseError);
        }
        // The first token was read only to look for the end of the block; the statement must see
        // it again.
        PushBack(c, t);
        if (!CompileStatementLine(c)) return CompileError(c, error);
    }
}

// ---- if ------------------------------------------------------------------------------
int32_t CompileIf(CompileState *c) {
    // endChain collects one jump from the end of each branch that is followed by an `else`, over
    // all rounds of an `else if` ladder. nextChain belongs to one round and holds the jump taken
    // when its condition is false.
    int32_t endChain = 0;
    for (;;) {
        int32_t nextChain = 0;
        if (!CompileExpression(c, kEndNone)) return 0;
        EmitJump(c, kOpJumpIfFalse, &nextChain);
        if (!Accept(c, kTokThen)) return CompileError(c, kCompileErrorExpectedThen);
        ScriptValue t = NextToken(c);
        int32_t atElse = 0;
        if (!IsEnd(t)) {
            PushBack(c, t);
            if (!CompileStatement(c) || c->firstError != 0) return 0;
            // The construct goes on only when the next line starts with `else`.
            SaveCursor(c->cursor);
            // Looks at the first word of the next line on a saved cursor and then goes back, so
            // that without an `else` nothing of that line has been used up.
            SkipLine(c);
            ScriptValue u = NextToken(c);
            atElse = IsSym(u, kTokElse);
            RestoreCursor(&c->ctx->values, c->cursor);
            if (!atElse) {
                PatchJumps(c, nextChain);
                PatchJumps(c, endChain);
                return Ok(c);
            }
            FlushLineEntry(c);
            NextToken(c); // the else
        } else {
            FlushLineEntry(c);
            int32_t r = CompileBlockLines(c, kKwIf, kCompileErrorExpectedEndIf, 1, 0);
            if (r == 0) return 0;
            // `end if` closes the whole ladder, so the false jump of this round and the finished
            // branches of all earlier rounds land here together.
            if (r == 1) {
                PatchJumps(c, nextChain);
                PatchJumps(c, endChain);
                return Ok(c);
            }
        }
        // At an else.
        EmitJump(c, kOpJump, &endChain);
        AddToLastEntry(c);
        // Patched after the jump to the end is emitted: a false condition must land behind that
        // jump, at the else part, and not on it.
        PatchJumps(c, nextChain);
        ScriptValue u = NextToken(c);
        // `else if` starts another round with a new condition but keeps endChain, so no nested
        // construct and no second `end if` is needed.
        if (IsSym(u, kKwIf)) continue;
        if (IsEnd(u)) {
            FlushLineEntry(c);
            if (!CompileBlockLines(c, kKwIf, kCompileErrorExpectedEndIf, 0, kCompileErrorMisplacedElse)) return 0;
        } else {
            PushBack(c, u);
            if (!CompileStatement(c)) return 0;
        }
        PatchJumps(c, endChain);
        return Ok(c);
    }
}

// ---- repeat ------------------------------------------------------------------------
int32_t LoopBody(CompileState *c) {
    FlushLineEntry(c);
    return CompileBlockLines(c, kKwRepeat, kCompileErrorExpectedEndRepeat, 0, 0);
}

// Handles three forms: `while`, `with v in list` and `with v = a to b` or `down to b`. In each,
// `next repeat` lands before the step or the jump back, and `exit repeat` lands behind the jump
// back.
int32_t CompileRepeat(CompileState *c) {
    ScriptValue t = NextToken(c);
    if (IsSym(t, kKwWhile)) {
        LoopWords saved = EnterLoop(c);
        // The loop is entered before the condition is compiled, so the jump back evaluates the
        // condition again on each pass.
        int32_t ok = CompileExpression(c, kEndNone) && EmitJump(c, kOpJumpIfFalse, &c->exitChain) && LoopBody(c);
        if (ok) {
            PatchJumps(c, c->nextChain);
            EmitJumpBack(c, c->loopStart);
            PatchJumps(c, c->exitChain);
        }
        LeaveLoop(c, saved);
        return Ok(c);
    }
    if (!IsSym(t, kKwWith)) return CompileError(c, kCompileErrorExpectedWhileOrWith);
    ScriptValue v = NextToken(c);
    if (!IsName(v)) return CompileError(c, kCompileErrorSymbolExpected);
    int32_t kind = 0, operand = 0;
    // The loop variable is created if it does not exist yet, and it is resolved before the list or
    // start value is compiled.
    if (!ResolveVariable(c, ValueInt(v), &kind, &operand, kResolveCreate)) return 0;
    ScriptValue u = NextToken(c);
    if (IsSym(u, kKwIn)) {
        if (!CompileExpression(c, kEndNone)) return 0;
        // Copy takes its operand as a distance from the top, 0 being the top. The list is copied
        // because the count call uses up its argument; list, count and index 1 then stay on the
        // stack for the whole loop.
        EmitOp(c, kOpCopy, 0, 1);
        EmitOp(c, kOpFunctionCount, 1, 1);
        EmitNameCall(c, kKwCount, -1);
        EmitIntConstant(c, 1);
        // Entered only after the three values are pushed, so the loop depth includes them and
        // `exit repeat` leaves them for the common pop at the end.
        LoopWords saved = EnterLoop(c);
        EmitOp(c, kOpCopy, 0, 1);
        // With the index copy on top, distance 2 reaches the count. The count was taken once,
        // before the loop: with a count of 3 the passes have index 1, 2 and 3, and a count of 0
        // skips the body.
        EmitOp(c, kOpCopy, 2, 1);
        EmitByte(c, kOpLessEqual, -1);
        EmitJump(c, kOpJumpIfFalse, &c->exitChain);
        // Distance 2 is now the list. Once its copy is pushed, the index has moved to distance 1.
        // The getAt call turns list copy, index copy and argument count into one item, which goes
        // to the variable.
        EmitOp(c, kOpCopy, 2, 1);
        EmitOp(c, kOpCopy, 1, 1);
        EmitOp(c, kOpFunctionCount, 2, 1);
        EmitNameCall(c, kKwGetAt, -2);
        EmitSetVariable(c, kind, operand);
        if (Ok(c) && LoopBody(c)) {
            PatchJumps(c, c->nextChain);
            // The index on the stack is raised, not the variable, so assigning to the loop
            // variable in the body does not change which item comes next.
            EmitIntConstant(c, 1);
            EmitByte(c, kOpAdd, -1);
            EmitJumpBack(c, c->loopStart);
            PatchJumps(c, c->exitChain);
            // Both a finished loop and `exit repeat` arrive here with list, count and index still
            // on the stack.
            EmitOp(c, kOpPopValues, 3, -3);
        }
        LeaveLoop(c, saved);
        return Ok(c);
    }
    if (!IsSym(u, kTokEqual)) return CompileError(c, kCompileErrorExpectedEquals);
    // The start value stops before `to` or `down`. It is stored once, ahead of the loop start, so
    // the jump back does not reset the variable.
    if (!CompileExpression(c, kEndToDown)) return 0;
    EmitSetVariable(c, kind, operand);
    int32_t down = Accept(c, kKwDown);
    if (!Accept(c, kKwTo)) return CompileError(c, kCompileErrorExpectedToInRepeatOrProperty);
    LoopWords saved = EnterLoop(c);
    // The bound is evaluated again on every pass.
    if (EmitGetVariable(c, kind, operand) && CompileExpression(c, kEndNone)) {
        // The test comes before the body: `5 to 3` runs no pass, while `3 down to 1` runs with 3,
        // 2 and 1.
        EmitByte(c, down ? kOpGreaterEqual : kOpLessEqual, -1);
        EmitJump(c, kOpJumpIfFalse, &c->exitChain);
        if (Ok(c) && LoopBody(c)) {
            PatchJumps(c, c->nextChain);
            // The step reads the variable anew, so a value assigned in the body counts. An
            // undisturbed `1 to 3` leaves the variable at 4, and `3 down to 1` leaves it at 0.
            EmitIntConstant(c, down ? -1 : 1);
            EmitGetVariable(c, kind, operand);
            EmitByte(c, kOpAdd, -1);
            EmitSetVariable(c, kind, operand);
            EmitJumpBack(c, c->loopStart);
            PatchJumps(c, c->exitChain);
        }
    }
    LeaveLoop(c, saved);
    return Ok(c);
}

// ---- case ------------------------------------------------------------------------------
int32_t LineIsClause(CompileState *c, const ScriptValue &first) {
    // What follows the matching parenthesis decides: `(a + b):` is a clause, `(a).b = 1` is a
    // statement. The peek starts at the parenthesis, so that token goes back first.
    if (IsSym(first, kTokLParen)) {
        PushBack(c, first);
        ScriptValue after = NullValue();
        PeekAfterParens(c->lex, c->cursor, &after);
        NextToken(c); // take the '(' back out of the push-back
        int32_t clause = IsSym(after, kTokColon) || IsSym(after, kTokComma);
        ReleaseValue(&c->ctx->values, after);
        return clause;
    }
    // No statement starts with a sign or a hash, so these begin a clause value without looking
    // further.
    if (IsSym(first, kTokMinus) || IsSym(first, kTokPlus) || IsSym(first, kTokHash)) return 1;
    if (IsSym(first, kKwOtherwise)) return 0;
    ScriptValue second = NextToken(c);
    // Only one token is looked at, so `5:` and `5, 6:` are found. Pushed-back tokens come out last
    // in, first out: the caller may push the first token afterwards and still read both in order.
    PushBack(c, second);
    return IsSym(second, kTokColon) || IsSym(second, kTokComma);
}

// The rest of a clause line: an optional statement, then the line's entries.
int32_t ClauseStatement(CompileState *c) {
    ScriptValue t = NextToken(c);
    if (!IsEnd(t)) {
        PushBack(c, t);
        if (!CompileStatement(c)) return 0;
    }
    if (!Ok(c)) return 0;
    FlushLineEntry(c);
    return Ok(c);
}

// The tested value stays on the stack through all clauses, each comparison using a copy, and is
// popped once behind the last clause.
int32_t CompileCase(CompileState *c) {
    if (!CompileExpression(c, kEndOf)) return 0;
    if (!Accept(c, kKwOf)) {
        int32_t pops = 0;
        // Without `of` this is a call of something named `case`; the expression already compiled
        // serves as its first argument.
        if (!CompileArgumentList(c, 0, 1, 0, &pops)) return 0;
        return EmitNameCall(c, kKwCase, -pops);
    }
    // Lets `return` know that one more value is held and must be popped first.
    ++c->caseValues;
    FlushLineEntry(c);
    int32_t endChain = 0, noMatch = 0, inClause = 0, otherwise = 0;
    for (;;) {
        if (c->firstError != 0) return 0;
        if (AtTextEnd(c)) return CompileError(c, kCompileErrorExpectedEndCase);
        ScriptValue t = NextToken(c);
        if (IsSym(t, kKwEnd)) {
            if (!IsSym(NextToken(c), kKwCase)) return CompileError(c, kCompileErrorExpectedEndCase);
            break;
        }
        if (IsSym(t, kKwOn)) return CompileError(c, kCompileErrorExpectedEndCase);
        int32_t isOtherwise = IsSym(t, kKwOtherwise);
        int32_t isClause = !isOtherwise && LineIsClause(c, t);
        if (isOtherwise || isClause) {
            // `otherwise` must come last: any clause or second `otherwise` behind it is refused.
            if (otherwise) return CompileError(c, kCompileErrorExpectedEndCase);
            if (inClause) {
                // The statements of the clause above end here and must skip the rest of the case.
                // Its failed comparison lands just behind this jump, at the new clause.
                EmitJump(c, kOpJump, &endChain);
                AddToLastEntry(c);
                PatchJumps(c, noMatch);
                noMatch = 0;
            }
            inClause = 1;
            if (isOtherwise) {
                otherwise = 1;
                Accept(c, kTokColon);
                if (!ClauseStatement(c)) return 0;
                continue;
            }
            PushBack(c, t);
            int32_t matchChain = 0;
            for (;;) {
                // For `1, 2: x` the code compares with 1 and jumps to x on a match, then compares
                // with 2 and jumps to the next clause on a mismatch.
                EmitOp(c, kOpCopy, 0, 1);
                if (!CompileExpression(c, kEndColon)) return 0;
                ScriptValue sep = NextToken(c);
                if (IsSym(sep, kTokComma)) {
                    // Jump-if-false is the jump used here, so testing for inequality makes it jump
                    // when the values are equal.
                    EmitByte(c, kOpNotEqual, -1);
                    EmitJump(c, kOpJumpIfFalse, &matchChain);
                    continue;
                }
                if (IsSym(sep, kTokColon)) {
                    EmitByte(c, kOpEqual, -1);
                    EmitJump(c, kOpJumpIfFalse, &noMatch);
                    PatchJumps(c, matchChain);
                    break;
                }
                return CompileError(c, kCompileErrorExpectedColon);
            }
            if (!ClauseStatement(c)) return 0;
            continue;
        }
        // A line that is no clause continues the statements of the clause above, so there has to
        // be one.
        if (!inClause) return CompileError(c, kCompileErrorExpectedCaseClause);
        PushBack(c, t);
        if (!CompileStatementLine(c)) return CompileError(c, kCompileErrorExpectedEndCase);
    }
    // Reached when no clause matched, or after a matching one; in both cases just the tested value
    // is left to pop.
    PatchJumps(c, noMatch);
    PatchJumps(c, endChain);
    EmitOp(c, kOpPopValues, 1, -1);
    --c->caseValues;
    return Ok(c);
}

// ---- tell --------------------------------------------------------------------------
int32_t CompileTell(CompileState *c) {
    if (!CompileExpression(c, kEndTo)) return 0;
    EmitByte(c, kOpTellBegin, 2);
    // The recorded depth counts the target and the two values the begin opcode adds. `exit tell`
    // returns to this depth, and the tell end then removes all three.
    if (!PushTellDepth(c, c->depth)) return 0;
    ScriptEngineState *state = EngineOf(c->ctx);
    uint8_t savedOpcode = state != nullptr ? state->nameCallOpcode : uint8_t{kOpCallByName};
    // Calls by name in the body go to the target. The switch comes after the target expression is
    // compiled, so calls inside that expression are not affected. The old opcode is put back at
    // the end, which keeps nested tells right.
    if (state != nullptr) state->nameCallOpcode = kOpCallOnTarget;
    int32_t savedChain = c->exitTellChain, savedInside = c->insideTell;
    c->exitTellChain = 0;
    c->insideTell = 1;
    ScriptValue t = NextToken(c);
    int32_t ok = 1;
    if (IsSym(t, kKwTo)) {
        ok = CompileStatement(c);
    } else if (IsEnd(t)) {
        FlushLineEntry(c);
        ok = CompileBlockLines(c, kKwTell, kCompileErrorExpectedEndTell, 0, 0);
    } else {
        ok = CompileError(c, kCompileErrorExpectedEndOfStatement);
    }
    if (ok && Ok(c)) {
        // `exit tell` lands before the tell end, so the tell is ended by the same opcode whether
        // the body finishes or is left early.
        PatchJumps(c, c->exitTellChain);
        EmitByte(c, kOpTellEnd, -3);
    }
    c->exitTellChain = savedChain;
    c->insideTell = savedInside;
    --c->tellCount;
    if (state != nullptr) state->nameCallOpcode = savedOpcode;
    return Ok(c);
}

// ---- set, put, when, delete, hilite ---------------------------------------------------
int32_t CompileSet(CompileState *c) {
    ScriptValue t = NextToken(c);
    if (IsSym(t, kTokThe)) {
        ScriptValue name = NextToken(c);
        if (!IsName(name)) return CompileError(c, kCompileErrorPropertyNameExpected);
        // `set the p[i] to v` changes an element of the property's value, so the property is read
        // first and the assignment is left to the bracket chain.
        if (PeekIs(c, kTokLBracket)) {
            if (!CompileTheProperty(c, kEndNone, ValueInt(name), 0)) return 0;
            return CompilePostfixChain(c, kEndNone, 1, 0, 1);
        }
        return CompileTheProperty(c, kEndNone, ValueInt(name), 1);
    }
    if (IsSym(t, kTokLParen)) {
        PushBack(c, t);
        return CompileStatement(c);
    }
    if (!IsName(t)) return CompileError(c, kCompileErrorExpectedAVariable);
    int32_t kind = 0, operand = 0;
    if (!ResolveVariable(c, ValueInt(t), &kind, &operand, kResolveCreate)) return 0;
    ScriptValue u = NextToken(c);
    if (IsSym(u, kKwTo) || IsSym(u, kTokEqual)) {
        if (!CompileExpression(c, kEndNone)) return 0;
        return EmitSetVariable(c, kind, operand);
    }
    PushBack(c, u);
    // The name token has been read and is passed by value; only the token after it went back, so
    // the chain starts at the dot or bracket.
    if (!CompileNameOperand(c, ValueInt(t), kEndNone)) return 0;
    return CompilePostfixChain(c, kEndNone, 1, 0, 1);
}

// The modes are 0x10 for `into`, 0x20 for `after` and 0x30 for `before`; anything but the first
// two answers the method for `before`.
SymbolId ContentsMethod(int32_t mode) {
    return mode == 0x10 ? kKwSetContents : mode == 0x20 ? kKwSetContentsAfter : kKwSetContentsBefore;
}

int32_t EmitSetContents(CompileState *c, int32_t mode) {
    // `put` compiles the value first and the target after it, while the call needs the target
    // below its argument. With the count 2 on top, the call removes all three and leaves nothing.
    EmitByte(c, kOpSwap, 0);
    EmitOp(c, kOpCommandCount, 2, 1);
    int32_t index = NameIndexOf(c, ContentsMethod(mode));
    if (index < 0) return 0;
    return EmitOp(c, kOpCallMethod, index, -3);
}

int32_t IsMemberWord(const ScriptValue &t) { return IsSym(t, kTokField) || IsSym(t, kKwCast) || IsSym(t, kKwMember); }

int32_t CompilePut(CompileState *c) {
    ScriptValue t = NextToken(c);
    if (IsEnd(t)) {
        EmitOp(c, kOpCommandCount, 0, 1);
        return EmitNameCall(c, kKwPut, -1);
    }
    PushBack(c, t);
    if (!CompileExpression(c, kEndIntoBeforeAfter)) return 0;
    ScriptValue u = NextToken(c);
    int32_t mode = IsSym(u, kKwInto) ? 0x10 : IsSym(u, kKwAfter) ? 0x20 : IsSym(u, kKwBefore) ? 0x30 : 0;
    // Without `into`, `after` or `before` this is the plain command, and the value already
    // compiled is its first argument.
    if (mode == 0) {
        PushBack(c, u);
        return CompileCall(c, kKwPut, 0, 1);
    }
    ScriptValue v = NextToken(c);
    int32_t chunk = 0;
    if (IsChunkKeyword(v)) {
        if (!CompileChunkRanges(c, ValueInt(v))) return 0;
        chunk = 1;
        v = NextToken(c);
    }
    // The operand joins the mode in the high four bits with the target's kind in the low four,
    // where 6 stands for a field, cast or member. `put x into field 3` gives 0x16.
    uint8_t op = chunk ? uint8_t{kOpPutChunk} : uint8_t{kOpPutContainer};
    if (IsSym(v, kTokField) || IsSym(v, kKwCast) || (chunk && IsSym(v, kKwMember))) {
        if (!CompilePrimary(c, kEndNone, 0) || !CompileOptionalCastLib(c)) return 0;
        // Removes the value, eight range values if there is a chunk, and the member with its
        // castLib: 3 without a chunk, 11 with one.
        return EmitOp(c, op, mode | 6, -(1 + 8 * chunk + 2));
    }
    // `member` without a chunk and targets that are not plain names are compiled as references and
    // changed through a method call; a chunk in front of them is refused.
    if (!IsName(v) || IsSym(v, kKwMember)) {
        if (chunk) return CompileError(c, kCompileErrorExpectedAVariable);
        PushBack(c, v);
        if (!CompilePrimary(c, kEndNone, 1)) return 0;
        return EmitSetContents(c, mode);
    }
    ScriptValue w = NextToken(c);
    if (!IsEnd(w)) {
        if (chunk) {
            PushBack(c, w);
            return CompileError(c, kCompileErrorExpectedEndOfStatement);
        }
        PushBack(c, w);
        int32_t kind = 0, operand = 0;
        if (!ResolveVariable(c, ValueInt(v), &kind, &operand, kResolveDeclared)) return 0;
        EmitPushConstant(c, kind, operand);
        // Exchanges the pushed variable operand for a container, so that the chain behind it ends
        // in a reference to the place to be changed and not in its value.
        EmitOp(c, kOpPushContainer, kind, 0);
        if (!CompilePostfixChain(c, kEndNone, 0, 1, 0)) return 0;
        return EmitSetContents(c, mode);
    }
    int32_t kind = 0, operand = 0;
    // Only `into` may create the variable; `after` and `before` add to contents and ask for a
    // declared one.
    if (!ResolveVariable(c, ValueInt(v), &kind, &operand, mode == 0x10 ? kResolveCreate : kResolveDeclared)) return 0;
    if (mode == 0x10 && !chunk) return EmitSetVariable(c, kind, operand);
    EmitPushConstant(c, kind, operand);
    return EmitOp(c, op, mode | kind, -(1 + 8 * chunk + 1));
}

// The text after `then` is stored as a string together with the event's number, 1 to 5, and is not
// compiled here. `when keyDown then go 5` stores `go 5` with event 3.
int32_t CompileWhen(CompileState *c) {
    static const char *const kEvents[5] = {"mouseDown", "mouseUp", "keyDown", "keyUp", "timeout"};
    ScriptValue e = NextToken(c);
    if (IsEnd(e)) return CompileError(c, kCompileErrorSymbolExpected);
    int32_t event = 0;
    for (int32_t i = 0; i < 5 && event == 0; ++i)
        if (e.type == kValueSymbol && LookUpName(kEvents[i], std::strlen(kEvents[i])) == ValueInt(e)) event = i + 1;
    if (event == 0) return CompileError(c, kCompileErrorMisspelledEvent);
    if (!Accept(c, kTokThen)) return CompileError(c, kCompileErrorExpectedThen);
    TextCursor *cur = &c->cursor->cursor;
    // The statement is taken from the raw text, so tokens waiting on the cursor are dropped before
    // its position is used.
    ReleaseCursorTokens(&c->ctx->values, cur);
    SkipScriptBlanks(c->lex, cur);
    int32_t from = cur->position;
    int32_t to = LineEndOffset(c->lex, cur);
    if (!AddStringLiteral(c, reinterpret_cast<const char *>(*cur->text + from), to - from)) return 0;
    EmitIntConstant(c, event);
    EmitOp(c, kOpSetTheProperty, 0, -2);
    // The raw copy did not move the token reader; the rest of the line is read and discarded so
    // that the caller finds the end of the statement.
    while (Ok(c) && !IsEnd(NextToken(c))) {}
    return Ok(c);
}

// After chunk ranges: `field`/`member`/`cast` f [of castLib c] (1), or not (0, token left).
int32_t CompileMemberContainer(CompileState *c) {
    ScriptValue v = NextToken(c);
    if (!IsMemberWord(v)) {
        PushBack(c, v);
        return 0;
    }
    return CompilePrimary(c, kEndNone, 0) && CompileOptionalCastLib(c) ? 1 : -1;
}

// Targets are tried in order: a chunk of a member or variable, a whole member, then a dot or
// bracket chain on a known variable. What fits none of them becomes a plain call of the command.
int32_t CompileDelete(CompileState *c) {
    ScriptValue t = NextToken(c);
    int32_t ranges = 0;
    if (IsChunkKeyword(t)) {
        if (!CompileChunkRanges(c, ValueInt(t))) return 0;
        ranges = 1;
    } else if (IsSym(t, kTokThe)) {
        PushBack(c, t);
        // An answer of 0 can mean that no last chunk follows or that an error occurred; only the
        // first may go on as a command call, with `the` still unread.
        if (!CompileLastChunk(c)) {
            if (!Ok(c)) return 0;
            return CompileCall(c, kKwDelete, 0, 0);
        }
        ranges = 1;
    }
    if (ranges) {
        int32_t m = CompileMemberContainer(c);
        if (m < 0) return 0;
        // Ten values go: eight range values, the member and its castLib. A variable needs one
        // operand instead of the last two, hence 9 below.
        if (m == 1) return EmitOp(c, kOpDeleteChunk, 6, -10);
        ScriptValue v = NextToken(c);
        if (!IsName(v)) return CompileError(c, kCompileErrorExpectedAVariable);
        int32_t kind = 0, operand = 0;
        if (!ResolveVariable(c, ValueInt(v), &kind, &operand, kResolveDeclared)) return 0;
        EmitPushConstant(c, kind, operand);
        return EmitOp(c, kOpDeleteChunk, kind, -9);
    }
    if (IsMemberWord(t)) {
        ScriptValue u = NextToken(c);
        // `member(...)` and `cast(...)` are object references and take the method call. `field
        // (...)` is left out, since there the parenthesis only encloses the field's name or
        // number.
        if (IsSym(u, kTokLParen) && !IsSym(t, kTokField)) {
            PushBack(c, u);
            if (!CompileNameOperand(c, ValueInt(t), kEndNone)) return 0;
            EmitOp(c, kOpCommandCount, 1, 1);
            return EmitOp(c, kOpCallMethod, NameIndexOf(c, kKwDelete), -2);
        }
        PushBack(c, u);
        // Fills the eight range slots that chunk ranges would have pushed, so that the same opcode
        // finds the same stack layout.
        for (int i = 0; i < 7; ++i) EmitIntConstant(c, 0);
        EmitIntConstant(c, 32767);
        if (!CompilePrimary(c, kEndNone, 0) || !CompileOptionalCastLib(c)) return 0;
        return EmitOp(c, kOpDeleteChunk, 6, -10);
    }
    if (IsName(t)) {
        ScriptValue u = NextToken(c);
        PushBack(c, u);
        int32_t kind = 0, operand = 0;
        // The last argument only asks whether the name is a variable; if it is not, the tokens go
        // back and the line becomes a command call.
        if ((IsSym(u, kTokDot) || IsSym(u, kTokLBracket)) &&
            ResolveVariable(c, ValueInt(t), &kind, &operand, kResolveAsk)) {
            EmitPushConstant(c, kind, operand);
            EmitOp(c, kOpPushContainer, kind, 0);
            if (!CompilePostfixChain(c, kEndNone, 0, 1, 0)) return 0;
            EmitOp(c, kOpCommandCount, 1, 1);
            return EmitOp(c, kOpCallMethod, NameIndexOf(c, kKwDelete), -2);
        }
    }
    PushBack(c, t);
    return CompileCall(c, kKwDelete, 0, 0);
}

int32_t CompileHilite(CompileState *c) {
    ScriptValue t = NextToken(c);
    int32_t ranges = 0;
    if (IsChunkKeyword(t)) {
        if (!CompileChunkRanges(c, ValueInt(t))) return 0;
        ranges = 1;
    } else if (IsSym(t, kTokThe)) {
        PushBack(c, t);
        if (CompileLastChunk(c)) ranges = 1;
        else if (!Ok(c)) return 0;
        else return CompileCall(c, kKwHilite, 0, 0);
    }
    if (ranges) {
        int32_t m = CompileMemberContainer(c);
        if (m < 0) return 0;
        // Unlike `delete`, a chunk of a plain variable is not accepted here.
        if (m == 0) return CompileError(c, kCompileErrorExpectedField);
        return EmitByte(c, kOpHiliteChunk, -10);
    }
    if (IsMemberWord(t)) {
        ScriptValue u = NextToken(c);
        if (IsSym(u, kTokLParen) && !IsSym(t, kTokField)) {
            PushBack(c, u);
            if (!CompileNameOperand(c, ValueInt(t), kEndNone)) return 0;
            EmitOp(c, kOpFunctionCount, 1, 1);
            return EmitOp(c, kOpCallMethod, NameIndexOf(c, kKwHilite), -1);
        }
        PushBack(c, u);
        // Stands in for the eight range values of the chunk form, so both forms remove ten.
        for (int i = 0; i < 8; ++i) EmitIntConstant(c, 0);
        if (!CompilePrimary(c, kEndNone, 0) || !CompileOptionalCastLib(c)) return 0;
        return EmitByte(c, kOpHiliteChunk, -10);
    }
    PushBack(c, t);
    return CompileCall(c, kKwHilite, 0, 0);
}

// ---- go, play, sound, open ---------------------------------------------------------
int32_t CompileGoOrPlay(CompileState *c, SymbolId command) {
    if (command == kKwGo) Accept(c, kKwTo);
    ScriptValue t = NextToken(c);
    int32_t pushed = 0;
    if (command == kKwPlay && IsSym(t, kKwDone)) return CompileCall(c, command, 0, 0);
    if (IsSym(t, kKwMovie)) {
        // `go movie "m"` gets the same two arguments as `go frame 1 of movie "m"`: the 1 first,
        // then the movie.
        EmitIntConstant(c, 1);
        if (!CompileExpression(c, kEndNone)) return 0;
        pushed = 2;
    } else if (command == kKwGo && (IsSym(t, kKwLoop) || IsSym(t, kKwNext) || IsSym(t, kKwPrevious))) {
        // These words are passed as symbols, not compiled as expressions, which would take them
        // for names.
        if (!EmitPushSymbol(c, ValueInt(t))) return 0;
        pushed = 1;
    } else {
        if (!IsSym(t, kKwFrame)) PushBack(c, t);
        // Stops before `of`, which here introduces the movie and is no part of the frame
        // expression.
        if (!CompileExpression(c, kEndOf)) return 0;
        pushed = 1;
        if (Accept(c, kKwOf)) {
            if (!Accept(c, kKwMovie)) return CompileError(c, kCompileErrorExpectedMovie);
            if (!CompileExpression(c, kEndNone)) return 0;
            pushed = 2;
        }
    }
    return CompileCall(c, command, 0, pushed);
}

int32_t CompileSound(CompileState *c) {
    static const char *const kWords[5] = {"close", "fadeIn", "fadeOut", "stop", "playFile"};
    ScriptValue t = NextToken(c);
    for (const char *w : kWords)
        if (t.type == kValueSymbol && LookUpName(w, std::strlen(w)) == ValueInt(t)) {
            // Lets the listed words be written without a hash: `sound stop 1` passes the symbol
            // first, then the remaining arguments.
            if (!EmitPushSymbol(c, ValueInt(t))) return 0;
            return CompileCall(c, kKwSound, 0, 1);
        }
    PushBack(c, t);
    return CompileCall(c, kKwSound, 0, 0);
}

int32_t CompileOpen(CompileState *c) {
    if (!CompileExpression(c, kEndWith)) return 0;
    int32_t pushed = 1;
    if (Accept(c, kKwWith)) {
        if (!CompileExpression(c, kEndNone)) return 0;
        pushed = 2;
    }
    return CompileCall(c, kKwOpen, 0, pushed);
}

// Words that, when followed by an opening parenthesis, start an object reference, so `sound(1).x =
// 2` is compiled as a chain and not as the command.
int32_t IsReferenceKeyword(SymbolId id) {
    return id == kKwSound || id == kKwMember || id == kKwCast || id == kKwCastLib || id == kKwScript ||
           id == kKwWindow || id == kKwAnnex || id == kTokSprite;
}

// The keyword's statement: 1 compiled, 0 not a keyword, -1 ends the body.
int32_t KeywordStatement(CompileState *c, SymbolId id) {
    switch (id) {
    case kKwOn:
    case kKwEnd: return -1;
    case kKwGlobal:
        c->handlerGlobalCount = CompileNameList(c, &c->handlerGlobals, c->handlerGlobalCount, 1, 0);
        return 1;
    case kKwSet: CompileSet(c); return 1;
    case kKwRepeat: CompileRepeat(c); return 1;
    case kKwIf: CompileIf(c); return 1;
    case kTokElse: CompileError(c, kCompileErrorMisplacedElse); return 1;
    case kKwPut: CompilePut(c); return 1;
    case kKwExit: {
        ScriptValue t = NextToken(c);
        if (IsEnd(t)) {
            // Goes back so that the check at the end of CompileStatement finds the end of the
            // statement.
            PushBack(c, t);
            EmitReturn(c);
        } else if (IsSym(t, kKwRepeat)) {
            if (!c->insideRepeat) {
                CompileError(c, kCompileErrorMisplacedEndRepeat);
            } else {
                // The jump lands where the loop's own depth is expected, so inner case values,
                // inner loops' values and inner tells must be cleared first.
                EmitLeaveBlocks(c, c->loopTells, c->loopDepth);
                EmitJump(c, kOpJump, &c->exitChain);
            }
        } else if (IsSym(t, kKwTell)) {
            if (!c->insideTell) {
                CompileError(c, kCompileErrorMisplacedExitTell);
            } else {
                // Starting from the current tell count ends no tell: only the values held inside
                // the innermost one are popped, and its own end opcode is run at the jump's
                // target.
                EmitLeaveBlocks(c, c->tellCount, c->tellDepths[c->tellCount - 1]);
                EmitJump(c, kOpJump, &c->exitTellChain);
            }
        } else {
            CompileError(c, kCompileErrorExpectedEndOfStatement);
        }
        return 1;
    }
    case kKwWhen: CompileWhen(c); return 1;
    case kKwDelete: CompileDelete(c); return 1;
    case kKwTell: CompileTell(c); return 1;
    // `next` is a loop jump only when `repeat` follows; otherwise the token goes back and `next`
    // is called as a command.
    case kKwNext: {
        ScriptValue t = NextToken(c);
        if (IsSym(t, kKwRepeat)) {
            if (!c->insideRepeat) {
                CompileError(c, kCompileErrorMisplacedNextRepeat);
            } else {
                EmitLeaveBlocks(c, c->loopTells, c->loopDepth);
                EmitJump(c, kOpJump, &c->nextChain);
            }
            return 1;
        }
        PushBack(c, t);
        CompileCall(c, kKwNext, 0, 0);
        return 1;
    }
    case kKwCase: CompileCase(c); return 1;
    case kTokReturn: {
        int32_t held = c->caseValues;
        EmitDropHeld(c, held);
        // With case values popped the code after the call would join its
        // block with a shorter stack: the return opcode ends the path there
        // (the call never comes back).
        if (CompileCall(c, kTokReturn, 0, 0) && held > 0) EmitReturn(c);
        return 1;
    }
    case kKwGo:
    case kKwPlay: CompileGoOrPlay(c, id); return 1;
    case kKwSound: CompileSound(c); return 1;
    case kKwOpen: CompileOpen(c); return 1;
    case kKwHilite: CompileHilite(c); return 1;
    case kKwPuppetSound: CompileCall(c, id, 0, 0); return 1;
    default: return 0;
    }
}

} // namespace

int32_t CompileStatement(CompileState *c) {
    // Blocks nest by recursion through here. A text nested deeper than the
    // calling thread's stack can follow is refused with a limit, not a crash.
    if (NativeStackLow()) return CompileLimitError(c, "blocks nested deeper than the compiler's stack holds");
    ScriptValue t = NextToken(c);
    // An error, even one from reading this token, still answers 1: 0 tells the caller that a line
    // starting with `on` or `end` was met.
    if (c->firstError != 0) return 1;
    if (IsEnd(t)) {
        PushBack(c, t);
        return 1;
    }
    if (IsSym(t, kTokThe)) {
        PushBack(c, t);
        CompileSet(c);
    } else if (IsSym(t, kTokLParen)) {
        if (CompilePrefixForm(c, kTokLParen, kEndNone)) CompilePostfixChain(c, kEndNone, 1, 0, 0);
    } else if (t.type == kValueSymbol) {
        SymbolId name = ValueInt(t);
        ScriptValue u = NextToken(c);
        int32_t kind = 0, operand = 0;
        int32_t isName = IsName(t);
        // The second token is judged before the keywords are tried. `=` after a name makes an
        // assignment that may create the variable, while a dot or bracket needs a variable that is
        // already known.
        if (isName && IsSym(u, kTokEqual)) {
            if (ResolveVariable(c, name, &kind, &operand, kResolveCreate) && CompileExpression(c, kEndNone))
                EmitSetVariable(c, kind, operand);
        } else if (isName && (IsSym(u, kTokDot) || IsSym(u, kTokLBracket)) &&
                   ResolveVariable(c, name, &kind, &operand, kResolveAsk)) {
            PushBack(c, u);
            if (CompileNameOperand(c, name, kEndNone)) CompilePostfixChain(c, kEndNone, 1, 0, 0);
        } else if (IsSym(u, kTokLParen) && IsReferenceKeyword(name)) {
            PushBack(c, u);
            int32_t ok =
                name == kTokSprite ? CompilePrefixForm(c, kTokSprite, kEndNone) : CompileNameOperand(c, name, kEndNone);
            if (ok) CompilePostfixChain(c, kEndNone, 1, 0, 0);
        } else {
            PushBack(c, u);
            int32_t k = KeywordStatement(c, name);
            if (k < 0) {
                // The second token has already gone back, so pushing the first one now leaves both
                // to be read again in their order by the caller.
                PushBack(c, t);
                return 0;
            }
            if (k == 0) {
                ScriptValue after = NullValue();
                int32_t dotted = 0;
                if (IsSym(u, kTokLParen)) {
                    // `f(1).x = 2` and `f(1)` differ only behind the closing parenthesis. With a
                    // dot there, f is called as a function so that its result is left for the
                    // chain; otherwise it is called as a command.
                    PeekAfterParens(c->lex, c->cursor, &after);
                    dotted = IsSym(after, kTokDot);
                    ReleaseValue(&c->ctx->values, after);
                }
                if (dotted) {
                    NextToken(c); // the '('
                    if (CompileCall(c, name, 1, 0)) CompilePostfixChain(c, kEndNone, 1, 0, 0);
                } else {
                    CompileCall(c, name, 0, 0);
                }
            }
        }
    } else {
        CompileError(c, kCompileErrorCommandExpected);
    }
    if (c->firstError != 0) return 1;
    ScriptValue rest = NextToken(c);
    if (!IsEnd(rest)) {
        // A leftover `of castLib` gets its own error, which names the comma expected in the member
        // syntax; other leftovers get the general one.
        if (IsSym(rest, kKwOf) && PeekIs(c, kKwCastLib)) CompileError(c, kCompileErrorCommaExpectedMemberSyntax);
        else CompileError(c, kCompileErrorExpectedEndOfStatement);
    } else {
        PushBack(c, rest);
    }
    return 1;
}
