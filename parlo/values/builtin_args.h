// Inline forms of a built-in's argument read and of its plain function-form
// return, for the bodies whose calls are hot (the arithmetic built-ins). They
// answer exactly as BuiltinArg and the plain case of ReturnFromBuiltin do;
// value.cpp builds those on them.
#pragma once

#include <cstdint>

#include "parlo/values/context.h"
#include "parlo/values/value.h"

#include "platform/memory.h"

// Argument n (1-based) of the running built-in call; null when absent.
inline ScriptValue *BuiltinArgInline(ValueContext *ctx, int32_t n) {
    constexpr int32_t kSlot = static_cast<int32_t>(sizeof(ScriptValue));
    int32_t count = static_cast<int32_t>(ctx->accumulator.data & 0xFFFF);
    if (n < 1 || n > count) return nullptr;
    int32_t offset = ctx->stackTop - (count - n + 1) * kSlot;
    if (offset < 0) return nullptr;
    return reinterpret_cast<ScriptValue *>(static_cast<char *>(KvlHandleData(ctx->stack)) + offset);
}

// The common return of a function-form call: no error, and no argument
// owns anything, so the arguments are dropped with no release and the
// result goes to the accumulator. False leaves everything as it was, for
// the general return.
inline bool ReturnPlainFunctionResult(ValueContext *ctx, uint32_t type, uintptr_t data) {
    constexpr uint32_t kSlot = sizeof(ScriptValue);
    if (ctx->errorNumber != 0 || ctx->state == kStateError) return false;
    uint32_t word = static_cast<uint32_t>(ctx->accumulator.data);
    if ((word & 0x80000000u) == 0) return false;
    if (ctx->stackTop < 0) return false;
    uint32_t count = word & 0xFFFF;
    uint32_t top = static_cast<uint32_t>(ctx->stackTop);
    uint32_t below = top / kSlot; // the slots a pop may take
    uint32_t n = count < below ? count : below;
    if (n > 0) {
        const ScriptValue *arg =
            reinterpret_cast<const ScriptValue *>(static_cast<const char *>(ctx->stack->data) + top) - n;
        uint32_t owns = arg[0].type;
        for (uint32_t i = 1; i < n; ++i) owns |= arg[i].type;
        if (ValueOwns(owns)) return false;
    }
    ctx->stackTop = static_cast<int32_t>(top - n * kSlot);
    ctx->accumulator.type = type;
    ctx->accumulator.data = data;
    return true;
}

// The same return for a function-form call of one argument that the body
// has read and found to own nothing (an integer, say): the argument is
// dropped and the result put in its place without reading it again. False
// (nothing touched) for anything else: an error pending, another count or
// form.
inline bool ReturnPlainOneArgResult(ValueContext *ctx, uint32_t type, uintptr_t data) {
    constexpr int32_t kSlot = static_cast<int32_t>(sizeof(ScriptValue));
    if (ctx->errorNumber != 0 || ctx->state == kStateError) return false;
    if ((static_cast<uint32_t>(ctx->accumulator.data) & 0x8000FFFFu) != 0x80000001u) return false;
    int32_t top = ctx->stackTop;
    if (top < kSlot) return false;
    ctx->stackTop = top - kSlot;
    ctx->accumulator.type = type;
    ctx->accumulator.data = data;
    return true;
}

// The common return of a command-form call, as the general return makes it
// when no error is pending and neither an argument nor the result value it
// replaces owns anything: the arguments and the count word go, the result
// becomes the context's result value. False leaves everything as it was.
inline bool ReturnPlainCommandResult(ValueContext *ctx, uint32_t type, uintptr_t data) {
    constexpr int32_t kSlot = static_cast<int32_t>(sizeof(ScriptValue));
    if (ctx->errorNumber != 0 || ctx->state == kStateError) return false;
    uint32_t word = static_cast<uint32_t>(ctx->accumulator.data);
    if ((word & 0x80000000u) != 0 || ValueOwns(ctx->result.type) || ctx->stackTop < 0) return false;
    int32_t count = static_cast<int32_t>(word & 0xFFFF);
    int32_t top = ctx->stackTop;
    if (top / kSlot < count + 1) return false;
    const char *stack = static_cast<const char *>(ctx->stack->data);
    const ScriptValue *arg = reinterpret_cast<const ScriptValue *>(stack + top) - count;
    uint32_t owns = 0;
    for (int32_t i = 0; i < count; ++i) owns |= arg[i].type;
    if (ValueOwns(owns)) return false;
    top -= (count + 1) * kSlot;
    ctx->stackTop = top;
    ctx->result.type = type;
    ctx->result.data = data;
    ctx->accumulator = *reinterpret_cast<const ScriptValue *>(stack + top);
    return true;
}

// The block a counted value holds, or null.
inline ObjectHeader *CountedHeaderOf(const ScriptValue &v) {
    auto *h = reinterpret_cast<KvlHandleRec *>(v.data);
    return h != nullptr ? static_cast<ObjectHeader *>(h->data) : nullptr;
}

// The checks the two returns below share: no error pending, every argument
// there (and, for a command-form call, the count word below them), and no
// old command result that owns something. The first argument, or null.
inline ScriptValue *DroppableArgs(ValueContext *ctx) {
    constexpr int32_t kSlot = static_cast<int32_t>(sizeof(ScriptValue));
    if (ctx->errorNumber != 0 || ctx->state == kStateError) return nullptr;
    const uint32_t word = static_cast<uint32_t>(ctx->accumulator.data);
    const bool functionForm = (word & 0x80000000u) != 0;
    const int32_t count = static_cast<int32_t>(word & 0xFFFF);
    if (count < 1 || ctx->stackTop < (count + (functionForm ? 0 : 1)) * kSlot) return nullptr;
    if (!functionForm && ValueOwns(ctx->result.type)) return nullptr;
    return reinterpret_cast<ScriptValue *>(static_cast<char *>(ctx->stack->data) + ctx->stackTop) - count;
}

// Drops the arguments once their references are gone and puts the result
// (handed over) where the general return puts it, in either form.
inline void FinishDroppedReturn(ValueContext *ctx, ScriptValue result) {
    constexpr int32_t kSlot = static_cast<int32_t>(sizeof(ScriptValue));
    const uint32_t word = static_cast<uint32_t>(ctx->accumulator.data);
    int32_t top = ctx->stackTop - static_cast<int32_t>(word & 0xFFFF) * kSlot;
    if ((word & 0x80000000u) != 0) {
        ctx->stackTop = top;
        ctx->accumulator = result;
        return;
    }
    top -= kSlot;
    ctx->stackTop = top;
    ctx->result = result;
    ctx->accumulator = *reinterpret_cast<const ScriptValue *>(static_cast<const char *>(ctx->stack->data) + top);
}

// The return of a call whose arguments own nothing but counted blocks that
// other references keep alive (the object a method was sent to, held by a
// variable, say): each of those blocks loses the call's reference, no
// release can run any code, and the result (handed over) goes where the
// general return puts it, in either form. False leaves everything as it
// was, for the general return: an error pending, an argument missing, a
// block whose last reference the call holds, or an old command result that
// owns something.
inline bool ReturnResultDroppingHeldArgs(ValueContext *ctx, ScriptValue result) {
    ScriptValue *arg = DroppableArgs(ctx);
    if (arg == nullptr) return false;
    const int32_t count = static_cast<int32_t>(ctx->accumulator.data & 0xFFFF);
    // The same block may be given twice: each drop is checked after the ones
    // before it, and taken back when a later one cannot be made.
    for (int32_t i = 0; i < count; ++i) {
        if (!ValueOwns(arg[i].type)) continue;
        ObjectHeader *header = ValueIsCounted(arg[i].type) ? CountedHeaderOf(arg[i]) : nullptr;
        if (header == nullptr || header->refCount <= 1) {
            for (int32_t k = 0; k < i; ++k)
                if (ValueOwns(arg[k].type)) ++CountedHeaderOf(arg[k])->refCount;
            return false;
        }
        --header->refCount;
    }
    FinishDroppedReturn(ctx, result);
    return true;
}

// The same return for a method call whose arguments after the first (the
// object) the body has read and found to own nothing: only the object's
// reference is checked and dropped.
inline bool ReturnResultDroppingObject(ValueContext *ctx, ScriptValue result) {
    ScriptValue *arg = DroppableArgs(ctx);
    if (arg == nullptr) return false;
    if (ValueOwns(arg[0].type)) {
        ObjectHeader *header = ValueIsCounted(arg[0].type) ? CountedHeaderOf(arg[0]) : nullptr;
        if (header == nullptr || header->refCount <= 1) return false;
        --header->refCount;
    }
    FinishDroppedReturn(ctx, result);
    return true;
}
