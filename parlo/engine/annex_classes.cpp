#include "parlo/engine/annex_classes.h"

#include <cstring>

#include "core/base/context.h"
#include "parlo/engine/annex_registry_hooks.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/lexer.h"
#include "parlo/values/builtin_args.h"
#include "parlo/values/formatter.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/plugin_refs.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_services.h"
#include "parlo/values/value_stream.h"

#include "platform/memory.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "snvapi_annex.h"

namespace {

// Names the parse and the calls know by number.
enum : SymbolId {
    kSymComma = 3,
    kSymPlus = 12,
    kSymStar = 14,
    kSymSlash = 15,
    kSymOn = 99,
    kSymAnnex = 125,
    kSymNew = 130,
    kSymString = 139,
    kSymSymbol = 140,
    kSymInteger = 149,
    kSymFloat = 151,
    kSymObject = 168,
    kSymGetPropRef = 129,
    kSymGetProp = 212,
    kSymSetProp = 219,
    kSymCount = 221,
    kSymInstance = 235,
    kSymMessageList = 257,
    kSymInterface = 258,
    kSymName = 259,
    kSymForget = 268,
};

constexpr uint32_t kClassHandlerFlag = 0x4000;
constexpr uint32_t kGlobalHandlerFlag = 0x8000;
constexpr uint32_t kArgCountMask = 0x3FFF;
constexpr uint32_t kClassHasGlobals = 1;

struct AnnexClassObject {
    RingObjectHeader header;
    uint32_t flags;
    int32_t instanceCount;
    ScriptValue name;
    int32_t fileIndex;
    KvlHandle handlerTable; // symbol -> {4, record index << 16 | handler number}
    KvlHandle messageText;  // zero-terminated, CR-separated, hidden lines removed
    KvlHandle records;      // int32 words: per handler its flags word, then its argument types
    int32_t recordCount;
    int32_t handlerCount;
    ZemDictionary *dictionary;   // one reference
    SnvUnknown *sharedInterface; // calls on the class itself, made on first use
    KvlHandle shapes;            // HandlerShape per handler number, made after the parse
};

// What a call of a handler must bring, worked out once from its record: when
// every declared argument wants one exact value type (integer, symbol or
// object) and no `*` lets the count vary, a call whose argument types are
// those is checked by comparing them; any other call takes the long check,
// which also reports the error.
constexpr int32_t kShapeArgs = 6;
constexpr uint32_t kShapeExact = 0x100;
struct HandlerShape {
    int32_t word;        // the handler's word (record index << 16 | number)
    uint32_t onInstance; // kShapeExact | count when the types below decide a call on an instance
    uint32_t onClass;    // the same for a call on the class (class and global handlers only), else 0
    uint8_t types[kShapeArgs];
    uint8_t ownsNothing; // no argument type owns a block (no objects)
};

struct AnnexInstanceObject {
    RingObjectHeader header;
    KvlHandle annexClass;  // one reference
    SnvUnknown *interface; // one reference
    int32_t forgotten;     // the Annex's `forget` has run
    int32_t countedOut;    // a collection let go of its class reference
};

AnnexClassObject *ClassOf(KvlHandle h) { return static_cast<AnnexClassObject *>(KvlHandleData(h)); }
AnnexInstanceObject *InstanceOf(KvlHandle h) { return static_cast<AnnexInstanceObject *>(KvlHandleData(h)); }
ExecContext *Exec(ValueContext *v) { return reinterpret_cast<ExecContext *>(v); }

const SnvGuid kScriptingAnnexIid = SNV_IID_SCRIPTING_ANNEX;

// ---- handler records -------------------------------------------------------------------

bool AppendRecordWord(AnnexClassObject *c, int32_t word) {
    size_t need = static_cast<size_t>(c->recordCount + 1) * sizeof(int32_t);
    if (c->records == nullptr) {
        c->records = KvlNewHandle(30 * sizeof(int32_t));
        if (c->records == nullptr) return false;
    } else if (KvlGetHandleSize(c->records) < need && !KvlSetHandleSize(c->records, need * 2)) {
        return false;
    }
    static_cast<int32_t *>(KvlHandleData(c->records))[c->recordCount++] = word;
    return true;
}

int32_t RecordWord(const AnnexClassObject *c, int32_t index) {
    if (c->records == nullptr || index < 0 || index >= c->recordCount) return 0;
    return static_cast<const int32_t *>(KvlHandleData(c->records))[index];
}

void SetRecordWord(AnnexClassObject *c, int32_t index, int32_t word) {
    if (c->records != nullptr && index >= 0 && index < c->recordCount)
        static_cast<int32_t *>(KvlHandleData(c->records))[index] = word;
}

// ---- the Annex list ------------------------------------------------------------------------

ScriptEngineState *State(ExecContext *context) { return context != nullptr ? EngineOf(context) : nullptr; }

bool AddToAnnexList(ExecContext *context, KvlHandle annexClass) {
    ScriptEngineState *state = State(context);
    ValueContext *v = &context->values;
    if (state->annexList == nullptr) {
        state->annexList = NewListHandle(v);
        if (state->annexList == nullptr) return false;
        // The list keeps every class alive: it lives among the roots.
        RelinkObject(v, state->annexList, &v->engine->roots);
    }
    ScriptValue value = ObjectValue(annexClass);
    return ListAppendValue(v, state->annexList, &value) != 0;
}

KvlHandle AnnexListClassAt(ExecContext *context, int32_t n) {
    ScriptEngineState *state = State(context);
    if (state == nullptr || state->annexList == nullptr || n < 1 || n > ListCount(state->annexList)) return nullptr;
    ScriptValue *values = ListValues(state->annexList);
    return values[n - 1].type == kValueObject ? ValueHandle(values[n - 1]) : nullptr;
}

// ---- calls into the Annex ---------------------------------------------------------------

} // namespace

// A context already current (calls from a running handler, one after the
// other) needs no frame of its own.

namespace {

void ReleaseAnnexInterface(ExecContext *context, SnvUnknown *iface) {
    if (iface == nullptr) return;
    AnnexCallerScope scope(context);
    iface->methods->release(iface);
}

// In the safe player only entries marked safe are used; a read error is the answer.
uint32_t CheckAnnexSafeFlag(ZemDictionary *dictionary, bool *usable) {
    *usable = true;
    if (!AnnexRegistry()->safePlayer()) return SNV_OK;
    int32_t flag = 0;
    uint32_t r = AnnexRegistry()->entrySafeFlag(dictionary, &flag);
    *usable = r == SNV_OK && flag != 0;
    return r;
}

SnvUnknown *NewAnnexScriptingInterface(ExecContext *context, AnnexClassObject *c) {
    if (c->dictionary == nullptr) return nullptr;
    bool usable = true;
    if (CheckAnnexSafeFlag(c->dictionary, &usable) != SNV_OK || !usable) return nullptr;
    AnnexCallerScope scope(context);
    void *iface = nullptr;
    if (AnnexRegistry()->createInstance(c->dictionary, &iface) != SNV_OK) return nullptr;
    return static_cast<SnvUnknown *>(iface);
}

void FreeAnnexClassTables(ExecContext *context, AnnexClassObject *c) {
    if (c->handlerTable != nullptr) KvlDisposeHandle(c->handlerTable);
    c->handlerTable = nullptr;
    KvlDisposeHandle(c->messageText);
    c->messageText = nullptr;
    KvlDisposeHandle(c->records);
    c->records = nullptr;
    c->recordCount = 0;
    KvlDisposeHandle(c->shapes);
    c->shapes = nullptr;
    if (c->dictionary != nullptr) AnnexRegistry()->releaseEntry(c->dictionary);
    c->dictionary = nullptr;
    SnvUnknown *shared = c->sharedInterface;
    c->sharedInterface = nullptr;
    ReleaseAnnexInterface(context, shared);
}

ExecContext *ContextOfValues(ValueContext *v) { return Exec(v); }

// ---- the message-table parse -----------------------------------------------------------------

bool IsNameToken(const ScriptValue &t) { return t.type == kValueSymbol; }

void ParseAnnexMsgTable(ExecContext *context, KvlHandle text, AnnexClassObject *c) {
    ValueContext *v = &context->values;
    LexerSettings lex = LexerSettingsOf(context);
    TextCursor cursor;
    InitTextCursorOnHandle(&cursor, text);
    bool named = false;
    ScriptValue token = NullValue();
    auto read = [&]() {
        ReleaseValue(v, token);
        token = NullValue();
        ReadToken(lex, &cursor, 0, &token);
    };
    // The end-of-line token leaves the cursor before the line's end: the
    // cursor always moves on past it.
    auto skipLine = [&]() {
        ReleaseValue(v, token);
        token = NullValue();
        SkipToEndOfLine(lex, &cursor);
    };
    // A finished declaration: its flags word and its entry, numbered in line order.
    auto recordHandler = [&](SymbolId handler, int32_t recordIndex, int32_t argCount, uint32_t handlerFlags) {
        SetRecordWord(c, recordIndex,
                      static_cast<int32_t>((static_cast<uint32_t>(argCount) & kArgCountMask) | handlerFlags));
        ScriptValue *slot = IdHashLookup(c->handlerTable, handler, true, nullptr);
        if (slot == nullptr) {
            RaiseError(v, kRuntimeErrorOutOfMemory);
            return;
        }
        *slot = IntegerValue(static_cast<int32_t>((static_cast<uint32_t>(recordIndex) << 16) |
                                                  (static_cast<uint32_t>(c->handlerCount) & 0xFFFF)));
        ++c->handlerCount;
        if (handlerFlags & kGlobalHandlerFlag) c->flags |= kClassHasGlobals;
    };
    int32_t guard = 0;
    while (!TextCursorAtEnd(&cursor) || cursor.pushedCount > 0) {
        // A line that reads no token at all still moves the cursor on.
        if (++guard > (1 << 24)) break;
        read();
    lineStart:
        if (!IsNameToken(token)) {
            skipLine();
            continue;
        }
        SymbolId word = ValueInt(token);
        if (!named && word == kSymAnnex) {
            read();
            if (ValueIsString(token.type) || IsNameToken(token)) {
                if (IsNameToken(token)) ValueToStringInPlace(context, &token);
                ReleaseValue(v, c->name);
                c->name = token;
                token = NullValue();
                named = true;
                read();
                goto lineStart;
            }
            RaiseErrorWithValue(v, kRuntimeErrorAnnexNameExpected, token.type, token.data);
            skipLine();
            continue;
        }
        uint32_t handlerFlags = 0;
        bool slashSeen = false;
        bool bad = false;
        while (IsNameToken(token)) {
            SymbolId prefix = ValueInt(token);
            if (prefix == kSymSlash) {
                if (slashSeen) {
                    bad = true;
                    break;
                }
                slashSeen = true;
                read();
                continue;
            }
            if (prefix == kSymPlus || prefix == kSymStar || prefix == kSymOn) {
                handlerFlags = prefix == kSymPlus ? kClassHandlerFlag : prefix == kSymStar ? kGlobalHandlerFlag : 0;
                read();
                if (!IsNameToken(token)) bad = true;
            }
            break;
        }
        if (bad || !IsNameToken(token)) {
            RaiseErrorWithValue(v, kRuntimeErrorAnnexHandlerNameExpected, token.type, token.data);
            skipLine();
            continue;
        }
        SymbolId handler = ValueInt(token);
        int32_t recordIndex = c->recordCount;
        if (!AppendRecordWord(c, 0)) {
            RaiseError(v, kRuntimeErrorOutOfMemory);
            skipLine();
            continue;
        }
        int32_t argCount = 0;
        bool lineDone = false;
        while (!lineDone) {
            read();
            if (token.type == kValueNull) {
                recordHandler(handler, recordIndex, argCount, handlerFlags);
                skipLine();
                lineDone = true;
                break;
            }
            if (!IsNameToken(token)) {
                RaiseErrorWithValue(v, kRuntimeErrorAnnexHandlerNameExpected, token.type, token.data);
                skipLine();
                lineDone = true;
                break;
            }
            SymbolId type = ValueInt(token);
            if (type == kSymComma) { // an empty argument: the comma is not a type
                RaiseErrorWithValue(v, kRuntimeErrorAnnexHandlerNameExpected, token.type, token.data);
                skipLine();
                break;
            }
            read();
            if (IsNameToken(token) && ValueInt(token) != kSymComma) {
                read(); // a parameter name: a comma or the line's end must follow
                if (token.type != kValueNull && !(IsNameToken(token) && ValueInt(token) == kSymComma)) {
                    RaiseErrorWithValue(v, kRuntimeErrorCommaExpectedInAnnexInterface, token.type, token.data);
                    skipLine();
                    break;
                }
            } else if (token.type != kValueNull && !(IsNameToken(token) && ValueInt(token) == kSymComma)) {
                RaiseErrorWithValue(v, kRuntimeErrorAnnexHandlerNameExpected, token.type, token.data);
                skipLine();
                break;
            }
            if (!AppendRecordWord(c, type)) {
                RaiseError(v, kRuntimeErrorOutOfMemory);
                skipLine();
                break;
            }
            ++argCount;
            if (token.type == kValueNull) {
                // The end of the line was the end of the last argument.
                recordHandler(handler, recordIndex, argCount, handlerFlags);
                skipLine();
                lineDone = true;
            }
        }
    }
    ReleaseValue(v, token);
    ReleaseCursorTokens(v, &cursor);
}

// The shape of every handler of the table, by handler number. Without
// memory for them every call takes the long check.
void MakeHandlerShapes(AnnexClassObject *c) {
    if (c->handlerTable == nullptr || c->handlerCount <= 0) return;
    KvlHandle made = KvlNewHandleClear(static_cast<size_t>(c->handlerCount) * sizeof(HandlerShape));
    if (made == nullptr) return;
    auto *shapes = static_cast<HandlerShape *>(KvlHandleData(made));
    const auto *records = static_cast<const int32_t *>(KvlHandleData(c->records));
    int32_t position = 0, key = 0;
    ScriptValue word;
    while (IdHashNext(c->handlerTable, &position, &key, &word)) {
        if (word.type != kValueInteger || ValueInt(word) < 0) continue;
        const auto bits = static_cast<uint32_t>(ValueInt(word));
        const int32_t number = static_cast<int32_t>(bits & 0xFFFF), record = static_cast<int32_t>(bits >> 16);
        if (number >= c->handlerCount || record >= c->recordCount) continue;
        const auto flags = static_cast<uint32_t>(records[record]);
        const int32_t declared = static_cast<int32_t>(flags & kArgCountMask);
        if (declared > kShapeArgs || record + declared >= c->recordCount) continue;
        HandlerShape shape{};
        shape.word = ValueInt(word);
        shape.ownsNothing = 1;
        bool exact = true;
        for (int32_t i = 0; i < declared && exact; ++i) {
            switch (records[record + 1 + i]) {
            case kSymInteger: shape.types[i] = kValueInteger; break;
            case kSymSymbol: shape.types[i] = kValueSymbol; break;
            case kSymObject:
                shape.types[i] = kValueObject;
                shape.ownsNothing = 0;
                break;
            default: exact = false; break;
            }
        }
        if (!exact) continue;
        shape.onInstance = kShapeExact | static_cast<uint32_t>(declared);
        if (flags & (kClassHandlerFlag | kGlobalHandlerFlag)) shape.onClass = shape.onInstance;
        shapes[number] = shape;
    }
    c->shapes = made;
}

// Global handlers name the class in the engine's global-object table.
void SetClassGlobals(ExecContext *context, KvlHandle h) {
    AnnexClassObject *c = ClassOf(h);
    if (!(c->flags & kClassHasGlobals) || c->handlerTable == nullptr) return;
    int32_t position = 0, key = 0;
    ScriptValue word;
    ScriptValue self = ObjectValue(h);
    while (IdHashNext(c->handlerTable, &position, &key, &word)) {
        int32_t record = static_cast<int32_t>(static_cast<uint32_t>(ValueInt(word)) >> 16);
        if (static_cast<uint32_t>(RecordWord(c, record)) & kGlobalHandlerFlag) SetGlobalObject(context, key, &self);
    }
}

// Removes every line that begins with '/' and follows a CR, with the CR
// before it; the first line always stays.
void StripHiddenMsgLines(KvlHandle text) {
    size_t size = KvlGetHandleSize(text);
    auto *bytes = static_cast<char *>(KvlHandleData(text));
    if (bytes == nullptr || size == 0) return;
    size_t n = strnlen(bytes, size);
    size_t out = 0;
    for (size_t i = 0; i < n;) {
        if (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '/') {
            size_t j = i + 1;
            while (j < n && bytes[j] != '\r') ++j;
            i = j; // the next CR (if any) starts what follows
            continue;
        }
        bytes[out++] = bytes[i++];
    }
    bytes[out] = 0;
}

KvlHandle NewAnnexClass(ExecContext *context, ZemDictionary *dictionary, KvlHandle text, int32_t fileIndex) {
    ValueContext *v = &context->values;
    KvlHandle h = NewRingObject(v, &kAnnexClassMethods, sizeof(AnnexClassObject), nullptr);
    if (h == nullptr) return nullptr;
    AnnexClassObject *c = ClassOf(h);
    c->name = NullValue();
    c->fileIndex = fileIndex;
    c->handlerTable = IdHashNew(31, 39);
    if (c->handlerTable == nullptr) {
        ReleaseObjectBlock(v, h);
        return nullptr;
    }
    int32_t savedState = v->state;
    int32_t savedError = v->errorNumber;
    v->errorNumber = 0;
    if (text != nullptr) ParseAnnexMsgTable(context, text, ClassOf(h));
    c = ClassOf(h);
    if (c->records != nullptr && c->recordCount > 0) KvlSetHandleSize(c->records, c->recordCount * sizeof(int32_t));
    MakeHandlerShapes(c);
    if (dictionary != nullptr) AnnexRegistry()->retainEntry(dictionary);
    c->dictionary = dictionary;
    c->messageText = text;
    // Errors of the parse are reported once, at its end, and cleared.
    if (v->errorNumber != 0) {
        ScriptEngineState *state = State(context);
        if (state != nullptr && state->onRuntimeError != nullptr) state->onRuntimeError(context);
        v->errorNumber = 0;
        ReleaseAndClearValue(v, &v->errorValue);
    }
    v->state = savedState;
    v->errorNumber = savedError;
    SetClassGlobals(context, h);
    if (!AddToAnnexList(context, h)) {
        ReleaseObjectBlock(v, h);
        return nullptr;
    }
    // The list holds the class now; the maker's reference goes.
    ReleaseObjectBlock(v, h);
    return h;
}

// The message table of an entry: NUL and LF become CR, the last byte NUL.
uint32_t ReadAnnexMsgTable(ZemDictionary *dictionary, KvlHandle *out) {
    *out = nullptr;
    uint32_t size = 0;
    uint32_t r = AnnexRegistry()->valueSize(dictionary, SNV_KEY_MSG_TABLE, &size);
    if (r != SNV_OK) return r;
    if (size == 0) return SNV_OK;
    KvlHandle text = KvlNewHandleClear(size);
    if (text == nullptr) return SNV_OK;
    r = AnnexRegistry()->textValue(dictionary, SNV_KEY_MSG_TABLE, KvlHandleData(text), size);
    if (r != SNV_OK) {
        KvlDisposeHandle(text);
        return r;
    }
    auto *bytes = static_cast<char *>(KvlHandleData(text));
    for (uint32_t i = 0; i + 1 < size; ++i)
        if (bytes[i] == 0 || bytes[i] == '\n') bytes[i] = '\r';
    bytes[size - 1] = 0;
    *out = text;
    return SNV_OK;
}

// ---- handler calls -------------------------------------------------------------------------

int32_t FindAnnexHandler(ValueContext *v, AnnexClassObject *c, SymbolId message) {
    if (c->handlerTable == nullptr) {
        RaiseError(v, kRuntimeErrorFileCanNotBeClosedSinceAnnexes);
        return -1;
    }
    ScriptValue *slot = IdHashFind(c->handlerTable, message);
    return slot != nullptr ? ValueInt(*slot) : -1;
}

SnvUnknown *AnnexCallTarget(ExecContext *context, KvlHandle instance, AnnexClassObject *c) {
    if (instance != nullptr) return InstanceOf(instance)->interface;
    if (c->sharedInterface == nullptr) c->sharedInterface = NewAnnexScriptingInterface(context, c);
    return c->sharedInterface;
}

bool ArgumentHasType(const ScriptValue &arg, SymbolId type, uint32_t *wanted) {
    switch (type) {
    case kSymString: *wanted = kValueString; return ValueIsString(arg.type);
    case kSymSymbol: *wanted = kValueSymbol; return arg.type == kValueSymbol;
    case kSymInteger: *wanted = kValueInteger; return arg.type == kValueInteger;
    case kSymFloat: *wanted = kValueFloat; return ValueIsFloat(arg.type);
    case kSymObject: *wanted = kValueObject; return arg.type == kValueObject;
    default: return true;
    }
}

// ReturnPlainCommandResult for a call whose n arguments are known to own
// nothing (their types were checked against the handler's shape): the same
// return, without reading them again. False leaves everything as it was.
inline bool ReturnCommandResultOwningNothing(ValueContext *ctx, int32_t n, uint32_t type, uintptr_t data) {
    constexpr int32_t kSlot = static_cast<int32_t>(sizeof(ScriptValue));
    if (ctx->errorNumber != 0 || ctx->state == kStateError) return false;
    const uint32_t word = static_cast<uint32_t>(ctx->accumulator.data);
    if ((word & 0x8000FFFFu) != static_cast<uint32_t>(n) || ValueOwns(ctx->result.type)) return false;
    const int32_t top = ctx->stackTop - (n + 1) * kSlot;
    if (top < 0) return false;
    ctx->stackTop = top;
    ctx->result.type = type;
    ctx->result.data = data;
    ctx->accumulator = *reinterpret_cast<const ScriptValue *>(static_cast<const char *>(ctx->stack->data) + top);
    return true;
}

// A handler's failure as the script sees it: the code's runtime error, with
// the handler's name as the offending value. The name is looked up only
// here, on the way out of a failed call; a class whose tables went during
// the call raises the error without a name.
__attribute__((noinline, cold)) void RaiseAnnexHandlerFailure(ValueContext *v, const AnnexClassObject *c,
                                                              int32_t handlerWord, SnvResult code) {
    if (c->handlerTable != nullptr) {
        int32_t position = 0, key = 0;
        ScriptValue word{};
        while (IdHashNext(c->handlerTable, &position, &key, &word))
            if (ValueInt(word) == handlerWord) {
                RaiseServiceResult(v, code, key);
                return;
            }
    }
    const int32_t n = ServiceResultError(code);
    if (n != 0) RaiseError(v, n);
}

// The call itself, once the arguments passed their checks: the Annex gets
// a copy of them (it may run scripts that move the value stack) and its
// result is returned as the call's.
// kShaped: the arguments fit the handler's shape, so there are at most
// kShapeArgs of them.
// Inlined into each caller: a shaped call then makes one frame fewer.
template <bool kShaped> inline __attribute__((always_inline)) int
CallWithCheckedArgs(ExecContext *context, KvlHandle instance, AnnexClassObject *c, int32_t handlerWord,
                    const ScriptValue *argBase, int32_t n, bool argsOwnNothing) {
    static_assert(kShapeArgs <= 8, "a shaped call's arguments fit the copy on the stack");
    ValueContext *v = &context->values;
    ScriptValue onStack[kShaped ? kShapeArgs : 8];
    ScriptValue *args = onStack;
    if (!kShaped && n > 8) {
        args = static_cast<ScriptValue *>(KvlNewPtr(sizeof(ScriptValue) * static_cast<size_t>(n)));
        if (args == nullptr) return 0;
    }
    if (kShaped) {
        // Most shaped calls take one or two arguments.
        if (n > 0) args[0] = argBase[0];
        if (n > 1) args[1] = argBase[1];
        for (int32_t i = 2; i < n; ++i) args[i] = argBase[i];
    } else {
        for (int32_t i = 0; i < n; ++i) args[i] = argBase[i];
    }
    SnvAnnexCallRecord record;
    record.instance = instance;
    record.reserved = 0;
    record.handler = handlerWord & 0xFFFF;
    record.result = {kValueVoid, 0};
    record.argCount = n;
    record.args = reinterpret_cast<SnvValue *>(args);
    SnvUnknown *target = AnnexCallTarget(context, instance, c);
    SnvResult r = SNV_E_NOT_OFFERED;
    if (target != nullptr) {
        AnnexCallerScope scope(context);
        auto *m = reinterpret_cast<const SnvScriptingAnnexMethods *>(target->methods);
        r = m->callHandler(target, &record);
    }
    if (!kShaped && args != onStack) KvlDisposePtr(args);
    if (r == SNV_OK) {
        // Most handlers answer a plain value to a plain call: returned in
        // place, by the form the call was made in.
        const uint32_t type = record.result.type;
        const bool functionForm = (static_cast<uint32_t>(v->accumulator.data) & 0x80000000u) != 0;
        // A command whose arguments own nothing, answered with a value that
        // owns nothing either (void, most often), is the common case.
        if (kShaped && argsOwnNothing && !functionForm && !ValueOwns(type) &&
            ReturnCommandResultOwningNothing(v, n, type, record.result.data)) [[likely]]
            return 1;
        if (type == kValueOldString || type == kValueOldFloat ||
            !(functionForm     ? ReturnPlainFunctionResult(v, type, record.result.data)
              : argsOwnNothing ? ReturnCommandResultOwningNothing(v, n, type, record.result.data)
                               : ReturnPlainCommandResult(v, type, record.result.data)))
            ReturnFromBuiltinTyped(v, type, record.result.data);
    } else {
        // The Annex answered a failure: nothing is delivered, and the code
        // becomes the script's runtime error, as a failing method does.
        ReleaseValue(v, record.result.type, record.result.data);
        ReturnFromBuiltin(v, nullptr);
        RaiseAnnexHandlerFailure(v, c, handlerWord, r);
    }
    return 1;
}

// The handler's shape when the call's arguments fit it exactly (their types
// those it names, their count its count); null when the long check must
// decide. *args is null for a call without arguments.
inline __attribute__((always_inline)) const HandlerShape *
FittingShape(ValueContext *v, const AnnexClassObject *c, int32_t handlerWord, bool onClass, const ScriptValue **args) {
    const auto number = static_cast<uint32_t>(handlerWord) & 0xFFFFu;
    if (c->shapes == nullptr || number >= static_cast<uint32_t>(c->handlerCount)) return nullptr;
    const HandlerShape *shape = static_cast<const HandlerShape *>(c->shapes->data) + number;
    const uint32_t n = static_cast<uint32_t>(v->accumulator.data) & 0xFFFFu;
    if (shape->word != handlerWord || (onClass ? shape->onClass : shape->onInstance) != (kShapeExact | n))
        return nullptr;
    *args = nullptr;
    if (n == 0) return shape;
    const ScriptValue *base = BuiltinArgInline(v, 1);
    if (base == nullptr) return nullptr;
    // Most handlers take one or two arguments.
    if (n == 2) {
        if ((base[0].type ^ shape->types[0]) | (base[1].type ^ shape->types[1])) return nullptr;
    } else {
        for (uint32_t i = 0; i < n; ++i)
            if (base[i].type != shape->types[i]) return nullptr;
    }
    *args = base;
    return shape;
}

// Every check of the handler's record, with the error each failure raises.
__attribute__((noinline)) int CallAnnexHandlerChecked(ExecContext *context, KvlHandle instance, AnnexClassObject *c,
                                                      int32_t handlerWord) {
    ValueContext *v = &context->values;
    int32_t recordIndex = static_cast<int32_t>(static_cast<uint32_t>(handlerWord) >> 16);
    uint32_t flags = static_cast<uint32_t>(RecordWord(c, recordIndex));
    if (instance == nullptr && !(flags & (kClassHandlerFlag | kGlobalHandlerFlag))) {
        RaiseError(v, kRuntimeErrorParloAnnexHandlerRequiresInstance);
        ReturnFromBuiltin(v, nullptr);
        return 1;
    }
    int32_t n = static_cast<int32_t>(v->accumulator.data & 0xFFFF); // the count word's
    // The arguments lie one after the other on the value stack.
    ScriptValue *argBase = n > 0 ? BuiltinArgInline(v, 1) : nullptr;
    if (n > 0 && argBase == nullptr) return 0;
    int32_t declared = static_cast<int32_t>(flags & kArgCountMask);
    if (recordIndex + declared >= c->recordCount) declared = c->recordCount - recordIndex - 1;
    const int32_t *types = static_cast<const int32_t *>(KvlHandleData(c->records)) + recordIndex + 1;
    bool anyCount = false;
    for (int32_t i = 1; i <= declared; ++i) {
        SymbolId type = types[i - 1];
        if (type == kSymStar) {
            anyCount = true;
            break;
        }
        if (i > n) {
            RaiseError(v, kRuntimeErrorWrongNumberOfParameters);
            ReturnFromBuiltin(v, nullptr);
            return 1;
        }
        const ScriptValue &arg = argBase[i - 1];
        uint32_t wanted = 0;
        if (!ArgumentHasType(arg, type, &wanted)) {
            if (type == kSymFloat) RaiseErrorWithValue(v, kRuntimeErrorWrongType, arg.type, arg.data);
            else RaiseTypeErrorFor(v, wanted, arg.type, arg.data);
            ReturnFromBuiltin(v, nullptr);
            return 1;
        }
    }
    if (!anyCount && declared != n) {
        RaiseError(v, kRuntimeErrorWrongNumberOfParameters);
        ReturnFromBuiltin(v, nullptr);
        return 1;
    }
    return CallWithCheckedArgs<false>(context, instance, c, handlerWord, argBase, n, false);
}

int CallAnnexHandler(ExecContext *context, KvlHandle instance, KvlHandle classHandle, int32_t handlerWord) {
    if (handlerWord < 0) return 0;
    AnnexClassObject *c = ClassOf(classHandle);
    const ScriptValue *args = nullptr;
    if (const HandlerShape *shape = FittingShape(&context->values, c, handlerWord, instance == nullptr, &args))
        return CallWithCheckedArgs<true>(context, instance, c, handlerWord, args,
                                         static_cast<int32_t>(shape->onInstance & 0xFF), shape->ownsNothing != 0);
    return CallAnnexHandlerChecked(context, instance, c, handlerWord);
}

int DispatchAnnexMessage(ExecContext *context, KvlHandle instance, KvlHandle classHandle, SymbolId message,
                         int32_t handlerWord) {
    if (handlerWord >= 0) return CallAnnexHandler(context, instance, classHandle, handlerWord);
    // Property messages go to the Annex's property interface, when it gives one.
    if (message != kSymGetPropRef && message != kSymGetProp && message != kSymSetProp && message != kSymCount) return 0;
    SnvUnknown *target = AnnexCallTarget(context, instance, ClassOf(classHandle));
    if (target == nullptr) return 0;
    static const SnvGuid kPropertyReference = SNV_IID_PROPERTY_REFERENCE;
    void *props = nullptr;
    {
        AnnexCallerScope scope(context);
        if (target->methods->queryInterface(target, &kPropertyReference, &props) != SNV_OK) props = nullptr;
    }
    if (props == nullptr) return 0;
    return DispatchToPropInterface(&context->values, static_cast<SnvUnknown *>(props), message);
}

// ---- instances ---------------------------------------------------------------------------

KvlHandle NewAnnexInstance(ExecContext *context, KvlHandle classHandle) {
    ValueContext *v = &context->values;
    SnvUnknown *iface = NewAnnexScriptingInterface(context, ClassOf(classHandle));
    if (iface == nullptr) return nullptr;
    KvlHandle h = NewRingObject(v, &kAnnexInstanceMethods, sizeof(AnnexInstanceObject), nullptr);
    if (h == nullptr) {
        ReleaseAnnexInterface(context, iface);
        return nullptr;
    }
    AnnexInstanceObject *i = InstanceOf(h);
    i->annexClass = classHandle;
    i->interface = iface;
    ++ObjectHeaderOf(classHandle)->refCount;
    ++ClassOf(classHandle)->instanceCount;
    return h;
}

// `new` on a class: the instance, given to the Annex's own `new` as argument 1.
int AnnexClassNew(ExecContext *context, KvlHandle classHandle) {
    ValueContext *v = &context->values;
    KvlHandle instance =
        ClassOf(classHandle)->handlerTable != nullptr ? NewAnnexInstance(context, classHandle) : nullptr;
    if (instance == nullptr) {
        ScriptValue none = NullValue();
        ReturnFromBuiltin(v, &none);
        return 1;
    }
    ScriptValue self = ObjectValue(instance);
    ScriptValue *first = BuiltinArg(v, 1);
    if (first != nullptr) {
        ScriptValue old = *first;
        *first = self; // the instance's first reference is the argument's
        ReleaseValue(v, old);
    }
    ++ObjectHeaderOf(instance)->refCount; // the result's
    const TypeMethodTable *m = ObjectMethods(instance);
    int handled = first != nullptr ? m->callMethod(v, instance, kSymNew) : 0;
    if (handled) {
        if (v->accumulator.type == kValueVoid) {
            v->accumulator = self;
        } else {
            ReleaseObjectBlock(v, instance);
        }
        return 1;
    }
    if (v->state == kStateError) {
        ReleaseObjectBlock(v, instance);
        return 1;
    }
    ReturnFromBuiltin(v, &self);
    return 1;
}

// ---- class method table ------------------------------------------------------------------

SymbolId ClassIlk(ValueContext *, KvlHandle) { return kSymAnnex; }

int ClassCallMethod(ValueContext *v, KvlHandle h, SymbolId message) {
    ExecContext *context = ContextOfValues(v);
    AnnexClassObject *c = ClassOf(h);
    if (message == kSymNew) return AnnexClassNew(context, h);
    if (message == kSymMessageList || message == kSymInterface) {
        ScriptValue text = VoidValue();
        if (c->messageText != nullptr) {
            const char *bytes = static_cast<const char *>(KvlHandleData(c->messageText));
            size_t n = strnlen(bytes, KvlGetHandleSize(c->messageText));
            if (!MakeStringValue(v, bytes, n, &text)) text = VoidValue();
        }
        ReturnFromBuiltin(v, &text);
        return 1;
    }
    int32_t word = FindAnnexHandler(v, c, message);
    if (word < 0 && v->state == kStateError) {
        ReturnFromBuiltin(v, nullptr);
        return 1;
    }
    return DispatchAnnexMessage(context, nullptr, h, message, word);
}

void ClassDestroy(ValueContext *v, KvlHandle h) {
    AnnexClassObject *c = ClassOf(h);
    if (c->handlerTable != nullptr || c->dictionary != nullptr) FreeAnnexClassTables(ContextOfValues(v), c);
    ReleaseAndClearValue(v, &c->name);
    DisposeRingObject(v, h);
}

void ClassDescribe(ValueContext *v, KvlHandle h, DescribeSinkFn sink, void *sinkArg) {
    AnnexClassObject *c = ClassOf(h);
    PascalBuffer name;
    PascalSetEmpty(name);
    if (ValueIsString(c->name.type)) StringValueToPascal(&c->name, name);
    const char *format = KvlStringResource(2246);
    DescribeAppend(v, sink, sinkArg, format != nullptr ? format : "<Annex \"%p\" %d %lx>",
                   {FormatArg(static_cast<const uint8_t *>(name)), FormatArg(c->instanceCount),
                    FormatArg(static_cast<const void *>(h))});
}

int ClassProperty(ValueContext *v, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    if (isSet || property != kSymName || value == nullptr) return 0;
    *value = ClassOf(h)->name;
    RetainValue(v, value);
    return 1;
}

void ClassMark(ValueContext *, KvlHandle h) { ObjectHeaderOf(h)->refCount |= kMarkBit; }

void ClassReleaseContents(ValueContext *v, KvlHandle h) {
    AnnexClassObject *c = ClassOf(h);
    if (c->handlerTable != nullptr) FreeAnnexClassTables(ContextOfValues(v), c);
    ReleaseAndClearValue(v, &c->name);
}

// ---- instance method table -----------------------------------------------------------------

SymbolId InstanceIlk(ValueContext *, KvlHandle) { return kSymInstance; }

int InstanceCallMethod(ValueContext *v, KvlHandle h, SymbolId message) {
    ExecContext *context = ContextOfValues(v);
    KvlHandle classHandle = InstanceOf(h)->annexClass;
    int32_t word = FindAnnexHandler(v, ClassOf(classHandle), message);
    if (word < 0 && v->state == kStateError) {
        ReturnFromBuiltin(v, nullptr);
        return 1;
    }
    return DispatchAnnexMessage(context, h, classHandle, message, word);
}

int InstanceCallAncestor(ValueContext *v, KvlHandle h, SymbolId message) {
    return DispatchAnnexMessage(ContextOfValues(v), h, InstanceOf(h)->annexClass, message, -1);
}

void InstanceDestroy(ValueContext *v, KvlHandle h) {
    ExecContext *context = ContextOfValues(v);
    AnnexInstanceObject *i = InstanceOf(h);
    AnnexClassObject *c = ClassOf(i->annexClass);
    constexpr int32_t kDuringForget = 2;
    if (c->handlerTable != nullptr && !i->forgotten) {
        i->forgotten = 1;
        ObjectHeaderOf(h)->refCount = kDuringForget;
        // `forget` is a command call with the instance as its one argument;
        // the accumulator waits on the stack beneath it.
        ScriptValue savedAccumulator = v->accumulator;
        int32_t savedTop = v->stackTop;
        ++ObjectHeaderOf(h)->refCount; // the argument's
        bool pushed = PushValue(v, ObjectValue(h)) && PushValue(v, IntegerValue(1));
        int handled = pushed ? InstanceCallMethod(v, h, kSymForget) : 0;
        if (!handled || v->stackTop != savedTop) {
            // Not consumed by the call: the argument and the saved accumulator come off again.
            v->stackTop = savedTop;
            v->accumulator = savedAccumulator;
            --ObjectHeaderOf(h)->refCount;
        }
        i = InstanceOf(h);
        // An Annex that kept the instance keeps a live object: it goes only
        // once the count is back where it was before the call.
        int32_t now = ObjectHeaderOf(h)->refCount & ~kMarkBit;
        if (now > kDuringForget) {
            ObjectHeaderOf(h)->refCount = now - kDuringForget;
            return;
        }
    }
    SnvUnknown *iface = i->interface;
    i->interface = nullptr;
    if (c->handlerTable != nullptr) ReleaseAnnexInterface(context, iface);
    KvlHandle classHandle = i->annexClass;
    i->annexClass = nullptr;
    if (!i->countedOut) {
        --ClassOf(classHandle)->instanceCount;
        ReleaseObjectBlock(v, classHandle);
    }
    DisposeRingObject(v, h);
}

void InstanceDescribe(ValueContext *v, KvlHandle h, DescribeSinkFn sink, void *sinkArg) {
    AnnexClassObject *c = ClassOf(InstanceOf(h)->annexClass);
    PascalBuffer name;
    PascalSetEmpty(name);
    if (ValueIsString(c->name.type)) StringValueToPascal(&c->name, name);
    const char *format = KvlStringResource(2245);
    DescribeAppend(v, sink, sinkArg, format != nullptr ? format : "<Annex child \"%p\" %d %lx>",
                   {FormatArg(static_cast<const uint8_t *>(name)), FormatArg(ObjectHeaderOf(h)->refCount & ~kMarkBit),
                    FormatArg(static_cast<const void *>(h))});
}

void InstanceMark(ValueContext *v, KvlHandle h) {
    ObjectHeaderOf(h)->refCount |= kMarkBit;
    MarkHeldObject(v, InstanceOf(h)->annexClass);
}

// An unreachable instance (in a cycle) is freed by the sweep without its
// destroy: what destroy would let go of goes here, the class's count of
// its instances included.
void InstanceReleaseContents(ValueContext *v, KvlHandle h) {
    AnnexInstanceObject *i = InstanceOf(h);
    SnvUnknown *iface = i->interface;
    i->interface = nullptr;
    ReleaseAnnexInterface(ContextOfValues(v), iface);
    i = InstanceOf(h);
    KvlHandle classHandle = i->annexClass;
    if (classHandle == nullptr || i->countedOut) return;
    i->countedOut = 1;
    --ClassOf(classHandle)->instanceCount;
    ReleaseObjectBlock(v, classHandle);
}

// ---- the value stream ----------------------------------------------------------------------

// A class is written by its name and found again among the loaded classes
// by it; an instance is a record of its class's kind with no values.
int32_t ClassWrite(ValueStream *vs, KvlHandle h) {
    int32_t r = WriteObjectRecord(vs, h, nullptr, kStreamKindAnnexClass, 1);
    if (r == 0) r = WriteValue(vs, &ClassOf(h)->name);
    return r;
}

int32_t InstanceWrite(ValueStream *vs, KvlHandle h) {
    return WriteObjectRecord(vs, h, InstanceOf(h)->annexClass, 0, 0);
}

int32_t ClassReadInstance(ValueStream *vs, KvlHandle classHandle, ScriptValue *out) {
    *out = NullValue();
    ExecContext *context = ContextOfValues(vs->ctx);
    KvlHandle made = ClassOf(classHandle)->handlerTable != nullptr ? NewAnnexInstance(context, classHandle) : nullptr;
    if (made == nullptr) return kValueStreamMemory;
    *out = ObjectValue(made); // the caller's reference
    int32_t r = StoreValueAt(vs, vs->instanceNumber, out);
    if (r == 0) r = SkipValues(vs, vs->recordCount);
    return r;
}

} // namespace

const TypeMethodTable kAnnexClassMethods = {
    ClassIlk,        ClassCallMethod,   MethodNotHandled,     ClassDestroy,
    ClassDescribe,   MethodNoInteger,   ClassProperty,        MethodNoTellBegin,
    MethodNoTellEnd, MethodNotHandled,  MethodNoOperator,     DotPropertyByProperty,
    RelinkObject,    ClassMark,         ClassReleaseContents, SweepReleaseKeepMark,
    ClassWrite,      ClassReadInstance,
};

const TypeMethodTable kAnnexInstanceMethods = {
    InstanceIlk,
    InstanceCallMethod,
    InstanceCallAncestor,
    InstanceDestroy,
    InstanceDescribe,
    MethodNoInteger,
    ObjectPropertyByMessage,
    MethodNoTellBegin,
    MethodNoTellEnd,
    MethodNotHandled,
    MethodNoOperator,
    DotPropertyByProperty,
    RelinkObject,
    InstanceMark,
    InstanceReleaseContents,
    SweepReleaseKeepMark,
    InstanceWrite,
    nullptr,
};

// ---- registration -------------------------------------------------------------------------

uint32_t RegisterScriptingAnnexClass(ExecContext *context, ZemDictionary *dictionary, int32_t fileIndex) {
    if (context == nullptr || dictionary == nullptr || State(context) == nullptr) return SNV_E_BAD_ARGUMENT;
    bool usable = true;
    uint32_t r = CheckAnnexSafeFlag(dictionary, &usable);
    if (r != SNV_OK) return r;
    if (!usable) return SNV_OK;
    KvlHandle text = nullptr;
    r = ReadAnnexMsgTable(dictionary, &text);
    if (r != SNV_OK) return r;
    KvlHandle h = NewAnnexClass(context, dictionary, text, fileIndex);
    if (h == nullptr) {
        KvlDisposeHandle(text);
        return SNV_E_BAD_ARGUMENT;
    }
    if (ClassOf(h)->messageText != nullptr) StripHiddenMsgLines(ClassOf(h)->messageText);
    return SNV_OK;
}

namespace {

struct EntryWalk {
    ExecContext *context;
    int32_t fileIndex;
    const char *path; // only the entries of this file; null for all
};

uint32_t OnScriptingAnnexEntry(ZemDictionary *entry, const ZemGuid *, const ZemGuid *iid, void *data) {
    auto *walk = static_cast<EntryWalk *>(data);
    if (std::memcmp(iid, &kScriptingAnnexIid, sizeof kScriptingAnnexIid) != 0) return SNV_OK;
    if (walk->path != nullptr && std::strcmp(AnnexRegistry()->entryPath(entry), walk->path) != 0) return SNV_OK;
    // A class that cannot be made leaves the others to be registered.
    RegisterScriptingAnnexClass(walk->context, entry, walk->fileIndex);
    return SNV_OK;
}

} // namespace

uint32_t EnumerateScriptingAnnexes(ExecContext *context) {
    EntryWalk walk = {context, -1, nullptr};
    AnnexRegistry()->enumerate(OnScriptingAnnexEntry, &walk);
    return SNV_OK;
}

uint32_t RegisterScriptingAnnexesOfFile(ExecContext *context, const char *path, int32_t fileIndex) {
    EntryWalk walk = {context, fileIndex, path};
    return AnnexRegistry()->enumerate(OnScriptingAnnexEntry, &walk);
}

KvlHandle NewAnnexClassFromText(ExecContext *context, const char *text, size_t length, int32_t fileIndex) {
    if (context == nullptr || State(context) == nullptr) return nullptr;
    KvlHandle handle = KvlNewHandleClear(length + 1);
    if (handle == nullptr) return nullptr;
    auto *bytes = static_cast<char *>(KvlHandleData(handle));
    for (size_t i = 0; i < length; ++i) bytes[i] = text[i] == 0 || text[i] == '\n' ? '\r' : text[i];
    KvlHandle h = NewAnnexClass(context, nullptr, handle, fileIndex);
    if (h == nullptr) {
        KvlDisposeHandle(handle);
        return nullptr;
    }
    StripHiddenMsgLines(ClassOf(h)->messageText);
    return h;
}

int IsAnnexClassValue(const ScriptValue *value) {
    return value != nullptr && value->type == kValueObject && ObjectIsOfType(ValueHandle(*value), &kAnnexClassMethods);
}

int32_t AnnexClassCount(ExecContext *context) {
    ScriptEngineState *state = State(context);
    return state != nullptr && state->annexList != nullptr ? ListCount(state->annexList) : 0;
}

int32_t AnnexClassHandlerCount(KvlHandle h) { return ClassOf(h)->handlerCount; }
int32_t AnnexClassInstanceCount(KvlHandle h) { return ClassOf(h)->instanceCount; }

int32_t AnnexHandlerFlags(KvlHandle h, SymbolId handler) {
    AnnexClassObject *c = ClassOf(h);
    ScriptValue *slot = c->handlerTable != nullptr ? IdHashLookup(c->handlerTable, handler, false, nullptr) : nullptr;
    return slot != nullptr ? RecordWord(c, static_cast<int32_t>(static_cast<uint32_t>(ValueInt(*slot)) >> 16)) : -1;
}

int32_t AnnexHandlerNumber(KvlHandle h, SymbolId handler) {
    AnnexClassObject *c = ClassOf(h);
    ScriptValue *slot = c->handlerTable != nullptr ? IdHashLookup(c->handlerTable, handler, false, nullptr) : nullptr;
    return slot != nullptr ? (ValueInt(*slot) & 0xFFFF) : -1;
}

// ---- library files ----------------------------------------------------------------------

namespace {

void ClearAnnexClassGlobals(ExecContext *context, KvlHandle h) {
    ScriptEngineState *state = State(context);
    if (state->globalObjects == nullptr) return;
    int32_t position = 0, key = 0;
    ScriptValue value;
    while (IdHashNext(state->globalObjects, &position, &key, &value))
        if (value.type == kValueObject && ValueHandle(value) == h) ClearGlobalObjectIf(context, key, h);
}

struct OpenXLib {
    ScriptValue name; // null: a free entry
};

OpenXLib *OpenXLibAt(ScriptEngineState *state, int32_t index) {
    if (state->openXLibs == nullptr) return nullptr;
    int32_t count = static_cast<int32_t>(KvlGetHandleSize(state->openXLibs) / sizeof(OpenXLib));
    return index >= 0 && index < count ? static_cast<OpenXLib *>(KvlHandleData(state->openXLibs)) + index : nullptr;
}

int32_t OpenXLibCount(ScriptEngineState *state) {
    return state->openXLibs != nullptr ? static_cast<int32_t>(KvlGetHandleSize(state->openXLibs) / sizeof(OpenXLib))
                                       : 0;
}

// The entry of a name (compared ignoring case), or -1.
int32_t FindOpenXLib(ExecContext *context, ScriptValue *name) {
    ScriptEngineState *state = State(context);
    size_t n = 0;
    const char *text = StringValueLock(name, &n);
    int32_t found = -1;
    for (int32_t i = 0; i < OpenXLibCount(state) && found < 0; ++i) {
        OpenXLib *e = OpenXLibAt(state, i);
        if (e->name.type == kValueNull) continue;
        size_t m = 0;
        const char *other = StringValueLock(&e->name, &m);
        if (other != nullptr && text != nullptr && KvlCompareNoCase(text, n, other, m) == 0) found = i;
        StringValueUnlock(&e->name);
    }
    StringValueUnlock(name);
    return found;
}

bool StringArgument(ExecContext *context, ScriptValue *out) {
    ValueContext *v = &context->values;
    ScriptValue x = BuiltinArgCount(v) >= 1 ? *BuiltinArg(v, 1) : NullValue();
    if (!ValueIsString(x.type)) {
        RaiseErrorWithValue(v, kRuntimeErrorStringExpected, x.type, x.data);
        ReturnFromBuiltin(v, nullptr);
        return false;
    }
    *out = x;
    return true;
}

bool CloseOpenXLib(ExecContext *context, int32_t index) {
    ScriptEngineState *state = State(context);
    if (!ReleaseAnnexClassesOfFile(context, index)) return false;
    OpenXLib *e = OpenXLibAt(state, index);
    if (e != nullptr) ReleaseAndClearValue(&context->values, &e->name);
    if (e != nullptr) e->name = NullValue();
    return true;
}

// The latest class of that name (case aside): the list is walked from its end.
KvlHandle FindAnnexClassNamed(ExecContext *context, const ScriptValue *wanted) {
    ScriptEngineState *state = State(context);
    if (state == nullptr || state->annexList == nullptr || !ValueIsString(wanted->type)) return nullptr;
    PascalBuffer name;
    ScriptValue copy = *wanted;
    StringValueToPascal(&copy, name);
    size_t n = PascalLength(name);
    for (int32_t i = ListCount(state->annexList); i >= 1; --i) {
        KvlHandle h = AnnexListClassAt(context, i);
        if (h == nullptr || !ValueIsString(ClassOf(h)->name.type)) continue;
        PascalBuffer other;
        StringValueToPascal(&ClassOf(h)->name, other);
        if (KvlCompareNoCase(reinterpret_cast<const char *>(name + 1), n, reinterpret_cast<const char *>(other + 1),
                             PascalLength(other)) == 0)
            return h;
    }
    return nullptr;
}

void AnnexBuiltin(ExecContext *context) {
    ValueContext *v = &context->values;
    ScriptEngineState *state = State(context);
    ScriptValue x = BuiltinArgCount(v) >= 1 ? *BuiltinArg(v, 1) : VoidValue();
    KvlHandle found = nullptr;
    if (state == nullptr || state->annexList == nullptr) {
        RaiseErrorWithValue(v, kRuntimeErrorAnnexNotFound, x.type, x.data);
    } else if (x.type == kValueInteger) {
        found = AnnexListClassAt(context, ValueInt(x));
        if (found == nullptr) RaiseErrorWithValue(v, kRuntimeErrorAnnexNotFound, x.type, x.data);
    } else if (ValueIsString(x.type)) {
        found = FindAnnexClassNamed(context, &x);
        if (found == nullptr) RaiseErrorWithValue(v, kRuntimeErrorAnnexNotFound, x.type, x.data);
    } else {
        RaiseErrorWithValue(v, kRuntimeErrorStringExpected, x.type, x.data);
    }
    if (found == nullptr) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ++ObjectHeaderOf(found)->refCount;
    ScriptValue result = ObjectValue(found);
    ReturnFromBuiltin(v, &result);
}

const BuiltinSpec kAnnexBuiltins[] = {
    {"annex", reinterpret_cast<void *>(&AnnexBuiltin), 0, "x1"},
};

} // namespace

int32_t ReleaseAnnexClassesOfFile(ExecContext *context, int32_t fileIndex) {
    ScriptEngineState *state = State(context);
    if (state == nullptr || state->annexList == nullptr) return 1;
    for (int32_t i = ListCount(state->annexList); i >= 1; --i) {
        KvlHandle h = AnnexListClassAt(context, i);
        if (h == nullptr || ClassOf(h)->fileIndex != fileIndex) continue;
        if (ClassOf(h)->instanceCount > 0) {
            RaiseError(&context->values, kRuntimeErrorFileCanNotBeClosedSinceAnnexes);
            return 0;
        }
        if (ClassOf(h)->flags & kClassHasGlobals) ClearAnnexClassGlobals(context, h);
        FreeAnnexClassTables(context, ClassOf(h));
        ListDeleteAt(&context->values, state->annexList, i - 1);
    }
    return 1;
}

void PrintAnnexList(ExecContext *context, int32_t fileIndex) {
    ScriptEngineState *state = State(context);
    if (state == nullptr || state->annexList == nullptr) return;
    const char *format = KvlStringResource(2247);
    for (int32_t i = 1; i <= ListCount(state->annexList); ++i) {
        KvlHandle h = AnnexListClassAt(context, i);
        if (h == nullptr || ClassOf(h)->fileIndex != fileIndex) continue;
        PascalBuffer name;
        PascalSetEmpty(name);
        if (ValueIsString(ClassOf(h)->name.type)) StringValueToPascal(&ClassOf(h)->name, name);
        PrintToMessageWindow(&context->values, format != nullptr ? format : "--   Annex: %p\n",
                             {FormatArg(static_cast<const uint8_t *>(name))});
    }
}

void OpenXLibBuiltin(ExecContext *context) {
    ValueContext *v = &context->values;
    ScriptValue name;
    if (!StringArgument(context, &name)) return;
    ScriptEngineState *state = State(context);
    // A library is a file: the safe player opens none.
    if (AnnexRegistry()->safePlayer()) {
        RaiseErrorWithValue(v, kRuntimeErrorUseOfUnsupportedParloCommand, kValueSymbol,
                            static_cast<uint32_t>(InternCName("openXLib")));
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    if (FindOpenXLib(context, &name) >= 0) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    char path[262];
    PascalBuffer pascal;
    StringValueToPascal(&name, pascal);
    size_t n = PascalLength(pascal);
    if (n > 261) n = 261;
    std::memcpy(path, pascal + 1, n);
    path[n] = 0;
    int32_t outcome = AnnexRegistry()->addLibraryFile(path);
    if (outcome == kAnnexLibraryNotModule) {
        RaiseErrorWithValue(v, kRuntimeErrorXLibFileNotFound, name.type, name.data);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    // A library closed before stays registered: opened again, its classes
    // are made anew from its entries (a duplicate of another file's class
    // makes none, below).
    if (outcome != kAnnexLibraryLoaded && outcome != kAnnexLibraryDuplicate) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    const int32_t classesBefore = AnnexClassCount(context);
    // A free entry, or a new one at the end.
    int32_t index = -1;
    for (int32_t i = 0; i < OpenXLibCount(state) && index < 0; ++i)
        if (OpenXLibAt(state, i)->name.type == kValueNull) index = i;
    if (index < 0) {
        index = OpenXLibCount(state);
        size_t bytes = sizeof(OpenXLib) * static_cast<size_t>(index + 1);
        if (state->openXLibs == nullptr ? (state->openXLibs = KvlNewHandleClear(bytes)) == nullptr
                                        : !KvlSetHandleSize(state->openXLibs, bytes)) {
            RaiseError(v, kRuntimeErrorOutOfMemory);
            ReturnFromBuiltin(v, nullptr);
            return;
        }
    }
    OpenXLib *e = OpenXLibAt(state, index);
    e->name = name;
    RetainValue(v, &e->name);
    RegisterScriptingAnnexesOfFile(context, path, index);
    if (outcome == kAnnexLibraryDuplicate && AnnexClassCount(context) == classesBefore)
        ReleaseAndClearValue(v, &OpenXLibAt(state, index)->name); // nothing of its own: not opened
    ReturnFromBuiltin(v, nullptr);
}

void CloseXLibBuiltin(ExecContext *context) {
    ValueContext *v = &context->values;
    ScriptEngineState *state = State(context);
    if (BuiltinArgCount(v) == 0) {
        // Every open library.
        for (int32_t i = 0; i < OpenXLibCount(state); ++i)
            if (OpenXLibAt(state, i)->name.type != kValueNull && !CloseOpenXLib(context, i)) break;
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ScriptValue name;
    if (!StringArgument(context, &name)) return;
    int32_t index = FindOpenXLib(context, &name);
    if (index < 0) {
        ScriptValue none = IntegerValue(-1);
        ReturnFromBuiltin(v, &none);
        return;
    }
    CloseOpenXLib(context, index);
    ReturnFromBuiltin(v, nullptr);
}

void ShowXLibBuiltin(ExecContext *context) {
    ValueContext *v = &context->values;
    const char *heading = KvlStringResource(2216);
    PrintToMessageWindow(v, heading != nullptr ? heading : "-- XLibraries:\n");
    PrintAnnexList(context, -1);
    ScriptEngineState *state = State(context);
    for (int32_t i = 0; state != nullptr && i < OpenXLibCount(state); ++i) {
        OpenXLib *e = OpenXLibAt(state, i);
        if (e->name.type == kValueNull) continue;
        PrintToMessageWindow(v, "-- %v\n", {FormatArg(static_cast<const ScriptValue *>(&e->name))});
        PrintAnnexList(context, i);
    }
    ReturnFromBuiltin(v, nullptr);
}

int32_t RegisterAnnexBuiltins(ScriptEngineState *state) {
    return RegisterBuiltins(state, kAnnexBuiltins,
                            static_cast<int32_t>(sizeof kAnnexBuiltins / sizeof kAnnexBuiltins[0]));
}

int32_t NewOpenXLibList(ScriptEngineState *state) {
    if (state == nullptr) return 0;
    // Every entry starts free (a null name), so the first ten opens do not grow it.
    if (state->openXLibs == nullptr) state->openXLibs = KvlNewHandleClear(10 * sizeof(OpenXLib));
    return state->openXLibs != nullptr ? 1 : 0;
}

void ReleaseAnnexLists(ExecContext *context) {
    ScriptEngineState *state = State(context);
    if (state == nullptr) return;
    ValueContext *v = &context->values;
    for (int32_t i = 0; i < OpenXLibCount(state); ++i) ReleaseAndClearValue(v, &OpenXLibAt(state, i)->name);
    KvlDisposeHandle(state->openXLibs);
    state->openXLibs = nullptr;
    if (state->annexList != nullptr) {
        KvlHandle list = state->annexList;
        state->annexList = nullptr;
        ReleaseObjectBlock(v, list);
    }
}

int AnnexGlobalHandlerWord(KvlHandle object, SymbolId message, int32_t *word) {
    *word = -1;
    if (object == nullptr || !ObjectIsOfType(object, &kAnnexClassMethods)) return 0;
    // The messages the class answers itself are never bound.
    if (message == kSymNew || message == kSymMessageList || message == kSymInterface) return 0;
    AnnexClassObject *c = ClassOf(object);
    if (c->handlerTable == nullptr) return 0;
    ScriptValue *slot = IdHashFind(c->handlerTable, message);
    if (slot == nullptr || ValueInt(*slot) < 0) return 0;
    *word = ValueInt(*slot);
    return 1;
}

int CallAnnexClassHandler(ExecContext *context, KvlHandle classHandle, int32_t word) {
    AnnexClassObject *c = ClassOf(classHandle);
    // A call that fits the handler's shape names a handler of the tables the
    // class has (the shapes go with them); any other is checked against them:
    // the class may have closed its tables since the word was taken.
    const ScriptValue *args = nullptr;
    const HandlerShape *shape = FittingShape(&context->values, c, word, true, &args);
    if (shape == nullptr && (c->handlerTable == nullptr || word < 0 ||
                             static_cast<int32_t>(static_cast<uint32_t>(word) >> 16) >= c->recordCount))
        return 0;
    ObjectHeader *header = ObjectHeaderOf(classHandle);
    ++header->refCount;
    int handled = shape != nullptr
                      ? CallWithCheckedArgs<true>(context, nullptr, c, word, args,
                                                  static_cast<int32_t>(shape->onClass & 0xFF), shape->ownsNothing != 0)
                      : CallAnnexHandlerChecked(context, nullptr, c, word);
    // The table still holds the class in the common case: only the count
    // moves. (No collection runs during a call, so no mark bit is set: a
    // marked count reads negative and takes the general release.)
    if (header->refCount > 1) --header->refCount;
    else ReleaseObjectBlock(&context->values, classHandle);
    return handled;
}

int FindStreamAnnexClass(ValueContext *ctx, const ScriptValue *name, ScriptValue *out) {
    KvlHandle found = FindAnnexClassNamed(ContextOfValues(ctx), name);
    if (found == nullptr) return 0;
    ++ObjectHeaderOf(found)->refCount;
    *out = ObjectValue(found);
    return 1;
}
