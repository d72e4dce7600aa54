#include "parlo/engine/builtins_eval.h"

#include "parlo/engine/compiler.h"
#include "parlo/engine/expression_cache.h"
#include "parlo/engine/lexer.h"
#include "parlo/engine/script_api.h"
#include "parlo/values/context.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/value.h"

namespace {

// Each level of `do` or `value` becomes an activation, so the call bound
// holds them; a native caller that runs the call at once (a property read,
// a message over a list) also nests the interpreter, hence the stack test.
bool NestingExhausted(ExecContext *context) {
    if (context->depth < kMaxCallDepth - 1 && !NativeStackLow()) return false;
    RaiseError(&context->values, kRuntimeErrorTooManyNestedHandlerCalls);
    return true;
}

KvlHandle TextHandleOf(ScriptValue *text) { return StringValueToHandle(text); }

void BuiltinDo(ExecContext *context) {
    ValueContext *v = &context->values;
    ScriptValue text;
    if (!GetArgValue(v, 1, kValueOldString, &text) || NestingExhausted(context)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    KvlHandle handle = TextHandleOf(&text);
    if (handle == nullptr) {
        RaiseError(v, kRuntimeErrorOutOfMemory);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    int32_t made = CompileTextForRun(context, 0, handle);
    KvlDisposeHandle(handle);
    // Compiled: the pending handler takes `do`'s argument and count word as its own.
    if (!made) ReturnFromBuiltin(v, nullptr);
}

// An empty text is 0 and a lone number is that number, without compiling.
bool ValueWithoutCompiling(ExecContext *context, KvlHandle handle, ScriptValue *out) {
    LexerSettings lex = LexerSettingsOf(context);
    TextCursor cursor;
    InitTextCursorOnHandle(&cursor, handle);
    ScriptValue first = NullValue();
    ReadToken(lex, &cursor, 0, &first);
    bool done = false;
    if (first.type == kValueNull) {
        if (cursor.pushedCount == 0 && TextCursorAtEnd(&cursor)) {
            *out = IntegerValue(0);
            done = true;
        }
    } else if (first.type == kValueInteger || ValueIsFloat(first.type)) {
        ScriptValue second = NullValue();
        ReadToken(lex, &cursor, 0, &second);
        if (second.type == kValueNull && cursor.pushedCount == 0 && TextCursorAtEnd(&cursor)) {
            *out = first;
            first = NullValue();
            done = true;
        }
        ReleaseValue(&context->values, second);
    }
    ReleaseValue(&context->values, first);
    ReleaseCursorTokens(&context->values, &cursor);
    return done;
}

void BuiltinValue(ExecContext *context) {
    ValueContext *v = &context->values;
    ScriptValue *arg = BuiltinArg(v, 1);
    if (arg == nullptr) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    if (!ValueIsString(arg->type)) {
        ScriptValue same = *arg;
        RetainValue(v, &same);
        ReturnFromBuiltin(v, &same);
        return;
    }
    ScriptValue text = *arg;
    KvlHandle handle = TextHandleOf(&text);
    if (handle == nullptr) {
        RaiseError(v, kRuntimeErrorOutOfMemory);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ScriptValue quick = VoidValue();
    // A text the cache keeps compiled once, so it is neither empty nor a lone number.
    if (FindKeptExpression(EngineOf(context), ExpressionKeyOf(context, handle)) == nullptr &&
        ValueWithoutCompiling(context, handle, &quick)) {
        KvlDisposeHandle(handle);
        ReturnFromBuiltin(v, &quick);
        return;
    }
    if (NestingExhausted(context)) {
        KvlDisposeHandle(handle);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    int32_t made = CompileValueTextForRun(context, handle);
    KvlDisposeHandle(handle);
    if (!made) {
        // An expression that does not compile is void, quietly.
        ScriptValue none = VoidValue();
        ReturnFromBuiltin(v, &none);
    }
}

const BuiltinSpec kEvalBuiltins[] = {
    {"do", reinterpret_cast<void *>(&BuiltinDo), 0, "-1"},
    {"value", reinterpret_cast<void *>(&BuiltinValue), 0, "x1"},
};

} // namespace

int32_t RegisterEvalBuiltins(ScriptEngineState *state) {
    return RegisterBuiltins(state, kEvalBuiltins, static_cast<int32_t>(sizeof kEvalBuiltins / sizeof kEvalBuiltins[0]));
}
