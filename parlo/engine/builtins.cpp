/*
 * Carries out the script language's core built-ins and registers them from one table,
 * kLanguageBuiltins. A body takes its arguments from the value stack through Arg and ends the call
 * by giving a result, or null for none, to ReturnFromBuiltin; rows whose signature begins with d
 * get plain words and return a number instead. A value read with Arg is borrowed, so a body that
 * answers with it takes a reference first or moves it out of its slot. The random state and the
 * beep count are process-wide. The time-code conversions near the end touch no engine state.
 */
#include "parlo/engine/builtins.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <unistd.h>

#include "core/base/random.h"
#include "parlo/engine/annex_classes.h"
#include "parlo/engine/chunks.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/lexer.h"
#include "parlo/engine/operators.h"
#include "parlo/engine/timeouts.h"
#include "parlo/values/builtin_args.h"
#include "parlo/values/color_date.h"
#include "parlo/values/formatter.h"
#include "parlo/values/geometry.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/proplist.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"

#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/resources.h"

namespace {

// Symbols of the type names, in the built-in name list.
enum : SymbolId {
    kSymVoidName = 126,
    kSymStringName = 139,
    kSymSymbolName = 140,
    kSymIntegerName = 149,
    kSymFloatName = 151,
    kSymObjectName = 168,
    kSymPictureName = 169,
    kSymNumberName = 170,
    // Built-ins that answer for a subsystem not built yet.
    kSymSystemDate = 135,
    kSymValue = 150,
    kSymDo = 172,
    kSymColor = 190,
    kSymRgb = 191,
    kSymPaletteIndex = 192,
};

ValueContext *V(ExecContext *c) { return &c->values; }
int32_t ArgCount(ExecContext *c) { return BuiltinArgCount(V(c)); }
ScriptValue *Arg(ExecContext *c, int32_t n) { return BuiltinArgInline(V(c), n); }

__attribute__((noinline)) void ReturnIntegerGeneral(ExecContext *c, int32_t n) {
    ScriptValue out = MakeValue(kValueInteger, static_cast<uint32_t>(n));
    ReturnFromBuiltin(V(c), &out);
}
// An integer owns nothing, so the plain return needs no typed fix-up; the
// general return (an error pending, an argument that owns something) is
// out of line, which keeps the bodies that call this free of a frame.
__attribute__((always_inline)) inline void ReturnInteger(ExecContext *c, int32_t n) {
    if (!ReturnPlainFunctionResult(V(c), kValueInteger, static_cast<uint32_t>(n))) ReturnIntegerGeneral(c, n);
}
void ReturnFloat(ExecContext *c, double d) {
    ScriptValue out;
    MakeFloatValue(V(c), d, &out);
    ReturnFromBuiltin(V(c), &out);
}
// For a value that stays owned by someone else, such as an argument slot or the stored result. The
// reference taken here is the one that goes out with the answer.
void ReturnCopy(ExecContext *c, ScriptValue value) {
    RetainValue(V(c), &value);
    ReturnFromBuiltin(V(c), &value);
}
void ReturnText(ExecContext *c, const char *bytes, size_t n) {
    ScriptValue out;
    // With n 0 the pointer is not used, so bytes may then be null; an empty text is made from the
    // literal instead.
    if (!MakeStringValue(V(c), n != 0 ? bytes : "", n, &out)) {
        RaiseError(V(c), kRuntimeErrorOutOfMemoryForString);
        ReturnFromBuiltin(V(c), nullptr);
        return;
    }
    ReturnFromBuiltin(V(c), &out);
}
// kValueOldString is not counted here, so callers such as length and stringp treat that kind as no
// string.
bool IsNewString(uint32_t type) { return type == kValueShortString || type == kValueString; }

// What a call of a built-in that is not there raises: error 4 naming it.
void RaiseMissingBuiltin(ExecContext *c, SymbolId symbol) {
    RaiseErrorWithValue(V(c), kRuntimeErrorHandlerNotDefined, kValueSymbol, static_cast<uint32_t>(symbol));
    ReturnFromBuiltin(V(c), nullptr);
}

// ---- Run control and the message window ------------------------------------------

void BiPut(ExecContext *c) {
    // Values are parted by one space and the line is closed once at the end: put 1, 2 prints "-- 1
    // 2". Without arguments the line holds just the "-- " mark.
    int32_t n = ArgCount(c);
    PrintToMessageWindow(V(c), "-- ");
    for (int32_t i = 1; i <= n; ++i) {
        ScriptValue v = *Arg(c, i);
        PrintToMessageWindow(V(c), i < n ? "%v " : "%v", {&v});
    }
    PrintToMessageWindow(V(c), "\n");
    ReturnFromBuiltin(V(c), nullptr);
}

void BiReturn(ExecContext *c) {
    int32_t n = ArgCount(c);
    if (n > 1) {
        RaiseError(V(c), kRuntimeErrorOneParameterExpected);
        ReturnFromBuiltin(V(c), nullptr);
        return;
    }
    // Without an argument the handler's value is null. The value is retained because its slot
    // keeps its own reference, and the call ends through ReturnValueFromHandler rather than
    // ReturnFromBuiltin, since it is the handler that finishes and not just the built-in.
    ScriptValue value = n == 1 ? *Arg(c, 1) : NullValue();
    RetainValue(V(c), &value);
    ReturnValueFromHandler(c, value);
}

void BiNothing(ExecContext *c) { ReturnFromBuiltin(V(c), nullptr); }

// abort and pass differ only in the state they leave behind. The order matters: the built-in's own
// call is closed while the frame's values are still on the stack, then the state is set, and the
// frame's values go last.
void StopWith(ExecContext *c, int32_t state) {
    ReturnFromBuiltin(V(c), nullptr);
    V(c)->state = state;
    PopFrameValues(c);
}
void BiAbort(ExecContext *c) { StopWith(c, kStateUnwind); }
void BiPass(ExecContext *c) { StopWith(c, kStatePassed); }

void BiShowGlobals(ExecContext *c) {
    ValueContext *v = V(c);
    const char *heading = KvlStringResource(2204);
    PrintToMessageWindow(v, heading != nullptr ? heading : "\n-- Global Variables --\n");
    KvlHandle globals = EngineOf(c) != nullptr ? EngineOf(c)->globals : nullptr;
    int32_t position = 0, key = 0;
    ScriptValue value;
    while (globals != nullptr && IdHashNext(globals, &position, &key, &value)) {
        // Void globals are left out of the listing, so the ones clearGlobals has emptied no longer
        // appear.
        if (value.type == kValueVoid) continue;
        char name[260];
        SymbolNameToCString(key, name, sizeof name);
        PrintToMessageWindow(v, "%s = %v\n", {name, &value});
    }
    ReturnFromBuiltin(v, nullptr);
}

// Every global becomes void but `version` and the factories.
void BiClearGlobals(ExecContext *c) {
    constexpr SymbolId kSymVersion = 300;
    ValueContext *v = V(c);
    KvlHandle globals = EngineOf(c) != nullptr ? EngineOf(c)->globals : nullptr;
    int32_t position = 0, key = 0;
    ScriptValue value;
    while (globals != nullptr && IdHashNext(globals, &position, &key, &value)) {
        if (key == kSymVersion || value.type == kValueFactory) continue;
        // IdHashNext fills a local copy of the value, so a write to the table needs the slot
        // itself.
        ScriptValue *slot = IdHashLookup(globals, key, false, nullptr);
        if (slot == nullptr) continue;
        // The slot is made void before the old value is released. A release can free an object,
        // and the table must not still point at it while that happens.
        ScriptValue old = *slot;
        *slot = VoidValue();
        ReleaseValue(v, old);
    }
    ReturnFromBuiltin(v, nullptr);
}

// The variables of the running activation, as the debugger lists them:
// arguments, locals, the handler's and the script's globals, then the
// receiver's properties.
void BiShowLocals(ExecContext *c) {
    ValueContext *v = V(c);
    const char *heading = KvlStringResource(2207);
    PrintToMessageWindow(v, heading != nullptr ? heading : "\n-- Local Variables --\n");
    // The frame, the handler record and the script's counts are copied before any variable is
    // printed, so r and s are not used once the listing is under way. The helpers below fetch the
    // script and stack addresses anew on each call for the same reason.
    const CallFrame frame = c->frame;
    HandlerRecord *r = frame.script != nullptr ? HandlerRecordAt(frame.script, frame.handlerIndex) : nullptr;
    if (r == nullptr) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    const HandlerRecord handler = *r;
    const CompiledScript *s = ScriptOf(frame.script);
    const int32_t contextIndex = s->contextIndex, scriptGlobals = s->globalCount, globalOffset = s->globalOffset;
    const bool properties = s->propertyCount > 0;
    // A name table is a run of 4-byte name indexes at a byte offset within the script. memcpy
    // reads them, so the offset need not be aligned.
    auto nameAt = [&](int32_t offset, int32_t i) {
        int32_t name = -1;
        std::memcpy(&name, ScriptBytes(frame.script) + offset + 4 * i, 4);
        return NameIndexToSymbol(c, contextIndex, name);
    };
    // Prints through Pascal strings, whose length byte allows 255 characters; a longer name is cut
    // there. A negative symbol, or one without a name, prints with an empty name and does not stop
    // the listing.
    auto printLine = [&](SymbolId symbol, const ScriptValue &value) {
        PascalBuffer name, text;
        PascalSetEmpty(name);
        size_t n = 0;
        const char *chars = symbol >= 0 ? NameOfSymbol(symbol, &n) : nullptr;
        if (chars != nullptr) PascalFromBytes(name, chars, n > 255 ? 255 : n);
        PrintValueToBuffer(v, &value, text);
        PrintToMessageWindow(v, "%p = %p\n", {static_cast<const uint8_t *>(name), static_cast<const uint8_t *>(text)});
    };
    // base is a byte offset into the stack, not an index, and i counts slots of kSlot bytes from
    // it. The copy returned holds no reference of its own.
    auto stackSlot = [&](int32_t base, int32_t i) {
        return *reinterpret_cast<ScriptValue *>(static_cast<char *>(KvlHandleData(v->stack)) + base + kSlot * i);
    };
    // A global that is declared but has no slot in the table is shown as void.
    auto globalValue = [&](SymbolId symbol) {
        KvlHandle globals = EngineOf(c) != nullptr ? EngineOf(c)->globals : nullptr;
        ScriptValue *slot = globals != nullptr && symbol >= 0 ? IdHashLookup(globals, symbol, false, nullptr) : nullptr;
        return slot != nullptr ? *slot : VoidValue();
    };
    for (int32_t i = 0; i < handler.argCount; ++i)
        printLine(nameAt(handler.argNamesOffset, i), stackSlot(frame.argBase, i));
    for (int32_t i = 0; i < handler.localCount; ++i)
        printLine(nameAt(handler.localNamesOffset, i), stackSlot(frame.localBase, i));
    for (int32_t i = 0; i < handler.globalCount; ++i) {
        SymbolId symbol = nameAt(handler.globalNamesOffset, i);
        printLine(symbol, globalValue(symbol));
    }
    for (int32_t i = 0; i < scriptGlobals; ++i) {
        SymbolId symbol = nameAt(globalOffset, i);
        printLine(symbol, globalValue(symbol));
    }
    if (properties && frame.receiver != nullptr) {
        int32_t position = 0, key = 0;
        ScriptValue value;
        while (IdHashNext(frame.receiver, &position, &key, &value)) printLine(key, value);
    }
    ReturnFromBuiltin(v, nullptr);
}

// beep [n]: n system beeps (1 when not given or negative), each followed by
// a short wait; a user abort request ends the series early. This headless
// host has no mouse button, so a press never interrupts it.
void BiBeep(ExecContext *c) {
    ValueContext *v = V(c);
    uintptr_t word = 1;
    if (!GetOptionalArgOfType(v, 1, kValueInteger, &word)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    int32_t n = static_cast<int32_t>(static_cast<uint32_t>(word));
    // Zero is kept and gives no beep at all, while -3 becomes 1.
    if (n < 0) n = 1;
    ScriptEngineState *state = EngineOf(c);
    for (int32_t i = 0; i < n; ++i) {
        BeepAndWait();
        // The poll comes after the beep, so at least one beep sounds whenever n is positive. An
        // answer other than 1 lets the series go on.
        if (state != nullptr && state->hooks.pollUserAbort != nullptr && state->hooks.pollUserAbort(c) == 1) break;
    }
    ReturnFromBuiltin(v, nullptr);
}

// ---- Plug-in libraries -------------------------------------------------------------------
// Library files hold scripting Annexes; the Annex class unit opens and closes them.

void BiOpenXLib(ExecContext *c) { OpenXLibBuiltin(c); }
void BiCloseXLib(ExecContext *c) { CloseXLibBuiltin(c); }
void BiShowXLib(ExecContext *c) { ShowXLibBuiltin(c); }

// ---- Memory figures and clocks ------------------------------------------------------

int32_t ClampToInt32(uint64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

// The machine's memory; the handle layer's live bytes are what is taken of it.
uint64_t TotalMemoryBytes() {
    // sysconf answers -1 for a figure it does not know, and the total is then 0. The product is
    // made in 64 bits: 4194304 pages of 4096 bytes are 17179869184, which ClampToInt32 then brings
    // down to 2147483647 for the script.
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}
uint64_t FreeMemoryBytes() { return KvlFreeBytes(); }
intptr_t BiMemorySize(ExecContext *, const uintptr_t *) { return ClampToInt32(TotalMemoryBytes()); }
// Blocks are not carved from one arena here, so the largest block is all that is free.
intptr_t BiFreeBlock(ExecContext *, const uintptr_t *) { return ClampToInt32(FreeMemoryBytes()); }
intptr_t BiFreeBytes(ExecContext *, const uintptr_t *) { return ClampToInt32(FreeMemoryBytes()); }
intptr_t BiTicks(ExecContext *, const uintptr_t *) { return static_cast<int32_t>(KvlTickCount()); }

void ReturnMadeText(ExecContext *c, int32_t made, ScriptValue *text) {
    if (!made) RaiseError(V(c), kRuntimeErrorOutOfMemoryForString);
    ReturnFromBuiltin(V(c), made ? text : nullptr);
}

void BiDate(ExecContext *c) {
    // With any argument, date behaves as systemDate and makes a date value; without one it answers
    // today's date as text.
    if (ArgCount(c) > 0) {
        BuiltinSystemDate(V(c));
        return;
    }
    ScriptValue text;
    // The order in which these two arguments are evaluated is harmless: only the address of text
    // is passed, and ReturnMadeText reads it after DateValueText has filled it.
    ReturnMadeText(c, DateValueText(c, 0, &text), &text);
}
void BiTime(ExecContext *c) {
    ScriptValue text;
    ReturnMadeText(c, TimeValueText(c, 0, &text), &text);
}

// ---- Geometry, colours, dates, timeouts and the collector ------------------------------

// Colours and dates are color_date.cpp's, timeouts timeouts.cpp's.
void BiColor(ExecContext *c) { BuiltinColor(V(c)); }
void BiRgb(ExecContext *c) { BuiltinRgb(V(c)); }
void BiPaletteIndex(ExecContext *c) { BuiltinPaletteIndex(V(c)); }
void BiSystemDate(ExecContext *c) { BuiltinSystemDate(V(c)); }
void BiTimeout(ExecContext *c) { BuiltinTimeout(c); }
// `do` and `value` evaluate text through the scripting API's compiler; that
// unit registers them over these rows.
void BiDoPending(ExecContext *c) { RaiseMissingBuiltin(c, kSymDo); }
void BiValuePending(ExecContext *c) { RaiseMissingBuiltin(c, kSymValue); }

// Compares the object's ilk with the number in the third column of the table row, which arrives as
// builtinFixed (306 for vectorp). An object type without an ilk operation, a null object and any
// plain value answer 0 without an error.
void BiVectorP(ExecContext *c) {
    ScriptValue x = *Arg(c, 1);
    int32_t yes = 0;
    if (x.type == kValueObject && x.data != 0) {
        const TypeMethodTable *m = ObjectMethods(ValueHandle(x));
        yes = m != nullptr && m->ilk != nullptr && m->ilk(V(c), ValueHandle(x)) == c->builtinFixed ? 1 : 0;
    }
    ReturnInteger(c, yes);
}
void BiRect(ExecContext *c) { BuiltinRect(V(c)); }
void BiPoint(ExecContext *c) { BuiltinPoint(V(c)); }
void BiSweep(ExecContext *c) { BuiltinSweep(V(c)); }

// ---- Plain values -------------------------------------------------------------------

intptr_t BiMaxInteger(ExecContext *, const uintptr_t *) { return INT32_MAX; }
void BiSpace(ExecContext *c) { ReturnText(c, " ", 1); }
void BiVoid(ExecContext *c) { ReturnFromBuiltinTyped(V(c), kValueVoid, 0); }
void BiPi(ExecContext *c) { ReturnFloat(c, 3.141592653589793); }
// Hands out a retained copy, so reading the result does not use it up.
void BiResult(ExecContext *c) { ReturnCopy(c, V(c)->result); }

// ---- Conversions ----------------------------------------------------------------------

__attribute__((noinline)) void AbsOfNonInteger(ExecContext *c, ScriptValue x) {
    if (ValueIsFloat(x.type)) {
        double d = 0;
        ValueToFloat(V(c), &x, &d);
        ReturnFloat(c, std::fabs(d));
    } else {
        // Only floats are handled above. Anything else, even a string of digits, answers 0 and
        // raises nothing.
        ReturnInteger(c, 0);
    }
}

void BiAbs(ExecContext *c) {
    const ScriptValue *arg = Arg(c, 1);
    if (arg->type != kValueInteger) return AbsOfNonInteger(c, *arg);
    int32_t i = ValueInt(*arg);
    uint32_t n = static_cast<uint32_t>(i);
    // Negating as unsigned keeps the smallest integer defined: -2147483648 has no positive
    // counterpart in 32 bits, so it comes back unchanged, where a signed negation would overflow.
    uint32_t result = i < 0 ? 0u - n : n;
    // The argument, an integer, owns nothing.
    if (ReturnPlainOneArgResult(V(c), kValueInteger, result)) return;
    ReturnInteger(c, static_cast<int32_t>(result));
}

// A value that is not a string, the integer 123 for example, has length 0 and raises no error. For
// strings the answer is the character count from CountChunks, not the byte length n. The text
// pointer is used only between the lock and the unlock.
void BiLength(ExecContext *c) {
    ScriptValue x = *Arg(c, 1);
    int32_t count = 0;
    if (IsNewString(x.type)) {
        size_t n = 0;
        const char *text = StringValueLock(&x, &n);
        count = CountChunks(c, kCountChars, reinterpret_cast<const uint8_t *>(text), static_cast<int32_t>(n));
        StringValueUnlock(&x);
    }
    ReturnInteger(c, count);
}

void BiString(ExecContext *c) {
    ScriptValue x = *Arg(c, 1);
    // The conversion replaces x in place, so x needs a reference of its own; the argument slot
    // still owns the one it came with.
    RetainValue(V(c), &x);
    ValueToStringInPlace(c, &x);
    ReturnFromBuiltin(V(c), &x);
}

void BiSymbol(ExecContext *c) {
    ScriptValue x = *Arg(c, 1);
    RetainValue(V(c), &x);
    // A conversion that fails, or that yields something other than a symbol, answers void. What x
    // holds at that point is released first, since it is not going to be returned.
    if (!ValueToSymbolInPlace(V(c), &x) || x.type != kValueSymbol) {
        ReleaseValue(V(c), x);
        x = VoidValue();
    }
    ReturnFromBuiltin(V(c), &x);
}

void BiNumToChar(ExecContext *c) {
    // The mask decides how much of the number counts. In single-byte text 321 becomes 65, the
    // letter A; in double-byte text 33440 (0x82A0) stays whole and is written as the two bytes
    // 0x82 and 0xA0, high byte first, which is the order charToNum reads them in.
    uint32_t code = static_cast<uint32_t>(Arg(c, 1)->data) & (DoubleByteText() ? 0xFFFFu : 0xFFu);
    char bytes[2];
    size_t n = 0;
    if (code > 0xFF) bytes[n++] = static_cast<char>(code >> 8);
    bytes[n++] = static_cast<char>(code & 0xFF);
    ReturnText(c, bytes, n);
}

// A byte in either range begins a two-byte character. Bytes from 0xA0 to 0xDF, between the ranges,
// are characters of their own.
bool IsLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

void BiCharToNum(ExecContext *c) {
    ScriptValue x = *Arg(c, 1);
    if (!CheckStringValue(V(c), &x)) {
        ReturnFromBuiltin(V(c), nullptr);
        return;
    }
    size_t n = 0;
    const auto *text = reinterpret_cast<const uint8_t *>(StringValueLock(&x, &n));
    // An empty text answers 0, and characters after the first are ignored. In double-byte text a
    // lead byte at the very end has no partner, so it is answered alone; with one, 0x82 0xA0 gives
    // 33440.
    int32_t code = 0;
    if (n >= 1) {
        code = text[0];
        if (DoubleByteText() && n >= 2 && IsLeadByte(text[0])) code = (text[0] << 8 | text[1]) & 0xFFFF;
    }
    StringValueUnlock(&x);
    ReturnInteger(c, code);
}

void BiSqrt(ExecContext *c) {
    ScriptValue *x = Arg(c, 1);
    // The argument's type decides the result's type: the integer 8 has its root, about 2.828,
    // turned into an integer, while the float 8.0 keeps the fraction.
    if (x->type == kValueInteger) {
        double root = std::sqrt(static_cast<double>(ValueInt(*x)));
        // Non-negative integers have a real root and answer an integer;
        // negative ones answer the float that is not a number.
        if (std::isnan(root)) ReturnFloat(c, root);
        else ReturnInteger(c, RoundHalfAway(root));
        return;
    }
    ValueToNumber(c, x);
    if (!ValueIsFloat(x->type)) {
        // The conversion was done in the argument slot, so the error names the value as it stands
        // there after the attempt.
        RaiseErrorWithValue(V(c), kRuntimeErrorNumberExpected, x->type, x->data);
        ReturnFromBuiltin(V(c), nullptr);
        return;
    }
    double d = 0;
    ValueToFloat(V(c), x, &d);
    ReturnFloat(c, std::sqrt(d));
}

// The first word of a text as an integer: digits only, after an optional
// "-" word; anything else answers void.
bool TextToInteger(ExecContext *c, ScriptValue *x, int32_t *out) {
    size_t n = 0;
    const auto *text = reinterpret_cast<const uint8_t *>(StringValueLock(x, &n));
    TextCursor cursor;
    InitTextCursorOnBuffer(&cursor, text, static_cast<int32_t>(n));
    LexerSettings lex = LexerSettingsOf(c);
    bool ok = false;
    // The characters of a token start at token[1], which is why the tests and the loop below add
    // 1.
    int32_t length = ScanIdentifier(lex, &cursor);
    bool negative = false;
    if (length == 1 && cursor.token[1] == '-') {
        negative = true;
        length = ScanIdentifier(lex, &cursor);
    }
    // Every character must be a digit: a token of 4 characters with 2 digits among them is
    // refused, as is an empty one.
    if (length > 0 && length == cursor.digitCount) {
        uint32_t value = 0;
        // Sums up in unsigned arithmetic, so a number too long for 32 bits wraps without undefined
        // behaviour: "4294967297" gives 1. The sign is applied afterwards in the same way.
        for (int32_t i = 0; i < length; ++i) value = value * 10u + static_cast<uint32_t>(cursor.token[1 + i] - '0');
        *out = static_cast<int32_t>(negative ? 0u - value : value);
        ok = true;
    }
    StringValueUnlock(x);
    // Comes after the last use of cursor.token, on the failing path as well as the good one.
    ReleaseCursorTokens(V(c), &cursor);
    return ok;
}

// Never raises a type error itself. Text that is no integer, and plain types with no conversion
// here, answer void, so a script can tell them from a real 0; an object whose type lacks the
// conversion does answer 0.
void BiInteger(ExecContext *c) {
    ScriptValue x = *Arg(c, 1);
    if (x.type == kValueInteger) {
        ReturnInteger(c, ValueInt(x));
    } else if (ValueIsFloat(x.type)) {
        double d = 0;
        ValueToFloat(V(c), &x, &d);
        ReturnInteger(c, RoundHalfAway(d));
    } else if (IsNewString(x.type)) {
        int32_t n = 0;
        if (TextToInteger(c, &x, &n)) ReturnInteger(c, n);
        else ReturnFromBuiltinTyped(V(c), kValueVoid, 0);
    } else if (x.type == kValueObject && x.data != 0) {
        // A type without a to-integer operation answers 0.
        int32_t n = 0;
        const TypeMethodTable *m = ObjectMethods(ValueHandle(x));
        if (m != nullptr && m->toInteger != nullptr) m->toInteger(V(c), ValueHandle(x), &n);
        ReturnInteger(c, n);
    } else {
        ReturnFromBuiltinTyped(V(c), kValueVoid, 0);
    }
}

// A factory registered under the name among the global objects, else 0.
void BiFactory(ExecContext *c) {
    // Symbols numbered 46 or lower are turned away before the table is looked at.
    constexpr SymbolId kLastTokenSymbol = 46;
    ValueContext *v = V(c);
    ScriptValue x = *Arg(c, 1);
    RetainValue(v, &x);
    ValueToSymbolInPlace(v, &x);
    ScriptValue answer = IntegerValue(0);
    KvlHandle objects = EngineOf(c) != nullptr ? EngineOf(c)->globalObjects : nullptr;
    if (x.type == kValueSymbol && ValueInt(x) > kLastTokenSymbol && objects != nullptr) {
        ScriptValue *slot = IdHashLookup(objects, ValueInt(x), false, nullptr);
        if (slot != nullptr && slot->type == kValueFactory) answer = *slot;
    }
    // x was retained before the conversion, so it is released here whether or not it became a
    // symbol and whether or not a factory was found.
    ReleaseValue(v, x);
    ReturnFromBuiltin(v, &answer);
}

void BiFloat(ExecContext *c) {
    ScriptValue *slot = Arg(c, 1);
    // Moves the value out of its slot. Once the slot is null, clearing the arguments cannot give
    // back the reference that x now carries to the result.
    ScriptValue x = *slot;
    *slot = NullValue();
    ValueToNumber(c, &x);
    ReturnFromBuiltin(V(c), &x);
}

// The generator behind `random`: 0..n-1 for n >= 1, the raw 32-bit value
// otherwise. Seeded from the process's script seed on first use.
uint32_t g_randomState = 0;
uint32_t RandomNumber(int32_t n) {
    // The low bit is forced on because a state of 0 would stay 0 through all the shifts below.
    // From a non-zero state the shift steps never reach 0, so seeding happens once per process.
    if (g_randomState == 0) g_randomState = RandomSeed() | 1u;
    uint32_t x = g_randomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g_randomState = x;
    return n >= 1 ? x % static_cast<uint32_t>(n) : x;
}

void BiRandom(ExecContext *c) {
    uintptr_t a = 0, b = 0;
    if (!GetArgOfType(V(c), 1, kValueInteger, &a)) {
        ReturnFromBuiltin(V(c), nullptr);
        return;
    }
    // With one argument b equals a, so lo < hi fails and the last branch is taken.
    b = a;
    if (!GetOptionalArgOfType(V(c), 2, kValueInteger, &b)) {
        ReturnFromBuiltin(V(c), nullptr);
        return;
    }
    int32_t lo = static_cast<int32_t>(static_cast<uint32_t>(a)), hi = static_cast<int32_t>(static_cast<uint32_t>(b));
    int32_t r;
    if (lo < hi) {
        // The span is made in 64 bits because it can exceed 32: from -2147483648 to 2147483647 it
        // is 4294967296. Such a span passes 0 to RandomNumber to get the raw 32-bit value. An
        // ordinary case, random(3, 7), has span 5, draws 0 to 4 and answers 3 to 7.
        int64_t span = int64_t{hi} - lo + 1;
        r = static_cast<int32_t>(lo +
                                 static_cast<int64_t>(RandomNumber(span > INT32_MAX ? 0 : static_cast<int32_t>(span)) %
                                                      static_cast<uint64_t>(span)));
    } else {
        // random(6) draws 0 to 5 and answers 1 to 6. A second argument that is not above the first
        // has no effect.
        r = static_cast<int32_t>(RandomNumber(lo) + 1u);
    }
    ReturnInteger(c, r);
}

// ---- Type tests ---------------------------------------------------------------------

void BiTypePredicate(ExecContext *c) {
    // The table row's third column is the type number to test for. 1 and 9 stand for a family,
    // both newer string kinds and both newer float kinds; the other rows, such as integerp with 4,
    // need an exact match.
    uint32_t type = Arg(c, 1)->type;
    int32_t f = c->builtinFixed;
    bool yes = f == 1   ? IsNewString(type)
               : f == 9 ? (type == kValueFloat || type == kValueBoxedFloat)
                        : type == static_cast<uint32_t>(f);
    ReturnInteger(c, yes ? 1 : 0);
}
// Lists and property lists are also held as kValueObject, so they count as objects here.
void BiObjectP(ExecContext *c) {
    uint32_t type = Arg(c, 1)->type;
    ReturnInteger(c, type == kValueObject || type == kValueFactory ? 1 : 0);
}
void BiListP(ExecContext *c) {
    ScriptValue *x = Arg(c, 1);
    ReturnInteger(c, IsLinearListKind(x) || IsPropList(x) ? 1 : 0);
}

// Takes the broader names a type goes by, which ValueIlkSymbol does not give: ilk(5) is the
// integer symbol, yet ilk(5) tested against the number symbol is 1 as well.
bool IlkNames(uint32_t type, SymbolId s) {
    switch (type) {
    case kValueInteger: return s == kSymIntegerName || s == kSymNumberName;
    case kValueOldFloat:
    case kValueFloat:
    case kValueBoxedFloat: return s == kSymFloatName || s == kSymNumberName;
    case kValueOldString:
    case kValueShortString:
    case kValueString: return s == kSymStringName;
    case kValueSymbol: return s == kSymSymbolName;
    case kValueVoid: return s == kSymVoidName;
    case kValueObject:
    case kValueFactory: return s == kSymObjectName;
    case kValuePicture: return s == kSymPictureName;
    default: return false;
    }
}

void BiIlk(ExecContext *c) {
    ValueContext *v = V(c);
    if (ArgCount(c) == 0) {
        RaiseError(v, kRuntimeErrorTwoParametersExpected);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ScriptValue x = *Arg(c, 1);
    SymbolId own = ValueIlkSymbol(v, &x);
    if (ArgCount(c) == 1) {
        ReturnFromBuiltinTyped(v, kValueSymbol, static_cast<uint32_t>(own));
        return;
    }
    uintptr_t s = 0;
    if (!GetArgOfType(v, 2, kValueSymbol, &s)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    SymbolId wanted = static_cast<SymbolId>(s);
    // IlkNames sees only the type number, so an object's more specific ilk has to be matched
    // through own. Either match is enough.
    ReturnInteger(c, IlkNames(x.type, wanted) || wanted == own ? 1 : 0);
}

// ---- Text ------------------------------------------------------------------------------

void BiOffset(ExecContext *c) { ReturnInteger(c, TextOffset(c, Arg(c, 1), Arg(c, 2)) + 1); }

void BiChars(ExecContext *c) {
    ValueContext *v = V(c);
    ScriptValue text = *Arg(c, 1);
    uintptr_t first = 0, last = 0;
    if (!CheckStringValue(v, &text) || !GetArgOfType(v, 2, kValueInteger, &first) ||
        !GetArgOfType(v, 3, kValueInteger, &last)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ChunkRanges r{};
    int32_t f = static_cast<int32_t>(static_cast<uint32_t>(first)),
            l = static_cast<int32_t>(static_cast<uint32_t>(last));
    // A start below 1 is raised to 1. The count is then made in 64 bits, as a very low last
    // character would overflow in 32. Characters 2 to 4 of "hello" give count 3 and "ell"; a last
    // before the first gives an empty string and no error.
    if (f < 1) f = 1;
    int64_t count = int64_t{l} - f + 1;
    ScriptValue out;
    if (count <= 0) {
        ReturnText(c, "", 0);
        return;
    }
    r.level[kChunkChar].first = f;
    r.level[kChunkChar].last = static_cast<int32_t>(f + count - 1);
    if (!CopyChunkText(c, &r, &text, &out)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ReturnFromBuiltin(v, &out);
}

// ---- Numbers -----------------------------------------------------------------------------

void BiMinMax(ExecContext *c) {
    ValueContext *v = V(c);
    int32_t n = ArgCount(c);
    if (n == 0) {
        ReturnInteger(c, 0);
        return;
    }
    ScriptValue best = *Arg(c, 1);
    for (int32_t i = 2; i <= n; ++i) {
        ScriptValue a = *Arg(c, i);
        // builtinFixed is -1 for min and 1 for max, the comparison result that lets the best so
        // far stay. For max(3, 7), comparing 3 with 7 does not give 1, so 7 takes over. Equal
        // values give neither, so the later one wins.
        if (CompareValues(v, best.type, best.data, a.type, a.data) != c->builtinFixed) best = a;
    }
    ReturnCopy(c, best);
}

// On false the built-in's call has already been closed with ReturnFromBuiltin, so the caller must
// simply leave; returning a result as well would close the call twice.
bool FloatArg(ExecContext *c, int32_t n, double *out) {
    // Integers become floats in their slot; the value read is not owned here.
    ScriptValue value;
    if (!GetArgValue(V(c), n, kValueOldFloat, &value)) {
        ReturnFromBuiltin(V(c), nullptr);
        return false;
    }
    ValueToFloat(V(c), &value, out);
    return true;
}

template <double (*F)(double)> void BiMath(ExecContext *c) {
    double d = 0;
    if (FloatArg(c, 1, &d)) ReturnFloat(c, F(d));
}
// Wrappers with one plain signature, since std::sin and its kin are overloaded names and BiMath
// takes a single double(double) function.
double Sin(double d) { return std::sin(d); }
double Cos(double d) { return std::cos(d); }
double Tan(double d) { return std::tan(d); }
double Exp(double d) { return std::exp(d); }
// The range is not checked: 0 gives minus infinity and a negative number gives NaN, as std::log
// does, and no script error is raised here.
double Log(double d) { return std::log(d); }

void BiAtan(ExecContext *c) {
    int32_t n = ArgCount(c);
    double a = 0, b = 0;
    if (n == 1) {
        if (FloatArg(c, 1, &a)) ReturnFloat(c, std::atan(a));
    } else if (n == 2) {
        // The first argument is the y part, so the quadrant is kept: atan(1, -1) is about 2.356,
        // while atan(-1) is about -0.785. The && matters, because after a failed first argument
        // the call is over and the second must not be read.
        if (FloatArg(c, 1, &a) && FloatArg(c, 2, &b)) ReturnFloat(c, std::atan2(a, b));
    } else {
        RaiseError(V(c), kRuntimeErrorWrongNumberOfParameters);
        ReturnFromBuiltin(V(c), nullptr);
    }
}

void BiPower(ExecContext *c) {
    double a = 0, b = 0;
    if (FloatArg(c, 1, &a) && FloatArg(c, 2, &b)) ReturnFloat(c, std::pow(a, b));
}

// The d2dd signature delivers both integers as words. Only the low 32 bits count, and the cast
// back to a signed type gives results with the top bit set as negative numbers; bitNot(0) is -1 by
// the same route.
intptr_t BiBitAnd(ExecContext *, const uintptr_t *w) {
    return static_cast<int32_t>(static_cast<uint32_t>(w[0] & w[1]));
}
intptr_t BiBitOr(ExecContext *, const uintptr_t *w) { return static_cast<int32_t>(static_cast<uint32_t>(w[0] | w[1])); }
intptr_t BiBitXor(ExecContext *, const uintptr_t *w) {
    return static_cast<int32_t>(static_cast<uint32_t>(w[0] ^ w[1]));
}
intptr_t BiBitNot(ExecContext *, const uintptr_t *w) { return static_cast<int32_t>(~static_cast<uint32_t>(w[0])); }

// ---- Arguments of the calling handler -----------------------------------------------------

void BiParam(ExecContext *c) {
    ValueContext *v = V(c);
    int32_t n = 0;
    if (!ValueToIntegerChecked(v, Arg(c, 1), &n)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    // A number outside 1 to argCount answers the integer 0, not void and not an error.
    ScriptValue out = IntegerValue(0);
    if (n >= 1 && n <= c->frame.argCount) {
        // c->frame is still the calling handler's frame, as its argument count and base are what
        // is read here. argBase is a byte offset, so param(1) lies right at it and param(3) two
        // slots further on.
        out = *reinterpret_cast<ScriptValue *>(static_cast<char *>(KvlHandleData(v->stack)) + c->frame.argBase +
                                               kSlot * (n - 1));
        RetainValue(v, &out);
    }
    ReturnFromBuiltin(v, &out);
}
intptr_t BiParamCount(ExecContext *c, const uintptr_t *) { return c->frame.argCount; }

// ---- Messages to objects ---------------------------------------------------------------
// call(#message, target, arguments...): the target's call-method (its
// ancestor call for callAncestor and sendAncestor) receives the message with
// the target as argument 1; a list or property list target sends it to each
// of its object elements in turn.

int CallObjectMethod(ValueContext *v, KvlHandle h, SymbolId message, bool ancestor) {
    const TypeMethodTable *m = h != nullptr ? ObjectMethods(h) : nullptr;
    // An object without a method table or without the wanted operation gives the same 0 as one
    // whose method does not answer, so callers have one case to handle.
    if (m == nullptr) return 0;
    auto fn = ancestor ? m->callAncestor : m->callMethod;
    return fn != nullptr ? fn(v, h, message) : 0;
}

void SendToObjectOrList(ExecContext *c, bool ancestor) {
    ValueContext *v = V(c);
    uintptr_t message = 0, target = 0;
    if (!GetArgOfType(v, 1, kValueSymbol, &message) || !GetArgOfType(v, 2, kValueObject, &target)) {
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    // The message leaves the stack: the target becomes argument 1.
    uint32_t word = static_cast<uint32_t>(v->accumulator.data);
    // The accumulator holds the count word: the number of arguments in the low 16 bits, and bit 31
    // set when the caller wants a value back. call(#m, t, 5) used as a function arrives as
    // 0x80000003 and is passed on as 0x80000002.
    int32_t count = static_cast<int32_t>(word & 0xFFFF);
    bool function = (word & 0x80000000u) != 0;
    ScriptValue *first = Arg(c, 1);
    // Slides arguments 2 to count down one slot over the message, then drops the freed slot at the
    // top. The target, the old argument 2, is now argument 1, as a method expects its receiver to
    // be.
    std::memmove(first, first + 1, static_cast<size_t>(count - 1) * sizeof(ScriptValue));
    v->stackTop -= kSlot;
    --count;
    word = (word & 0x80000000u) | static_cast<uint32_t>(count);
    v->accumulator = MakeValue(kValueInteger, word);
    SymbolId symbol = static_cast<SymbolId>(message);
    ScriptValue targetValue = *Arg(c, 1);
    bool list = IsLinearListKind(&targetValue), propList = !list && IsPropList(&targetValue);
    if (!list && !propList) {
        // When the method answers, it has taken over the arguments and the result, so nothing is
        // returned here. Only a refusal is finished by this code, and an error raised on the way
        // is kept rather than replaced.
        if (!CallObjectMethod(v, ValueHandle(targetValue), symbol, ancestor)) {
            if (v->state != kStateError) RaiseError(v, kRuntimeErrorHandlerNotDefined);
            ReturnFromBuiltin(v, nullptr);
        }
        return;
    }
    KvlHandle h = ValueHandle(targetValue);
    // Holds the value of the latest element that answered; an earlier one is released when the
    // next arrives. Used as a function, the whole call answers the last of them.
    ScriptValue kept = NullValue();
    bool answered = false;
    int32_t n = list ? ListCount(h) : PropListCount(h);
    for (int32_t i = 0; i < n; ++i) {
        ScriptValue element = VoidValue();
        if (list) {
            ListGetAt(v, h, i, &element);
        } else {
            ScriptValue property = VoidValue();
            PropListGetEntry(v, h, i, &property, &element);
            ReleaseValue(v, property);
        }
        // Elements that are not objects are passed over without an error. From here on element
        // holds a reference that each way out of this round gives back.
        if (element.type != kValueObject || element.data == 0) {
            ReleaseValue(v, element);
            continue;
        }
        // The stack level before this element's copy of the arguments is pushed; a refused call is
        // unwound to it.
        int32_t savedTop = v->stackTop;
        bool pushed = PushValue(v, element); // the count word goes below the element
        // The pushed copy needs a reference besides the one held in element, which is still used
        // after the call.
        if (pushed) RetainValue(v, &element);
        // Each element gets its own copy of the shared arguments, with itself in place of argument
        // 1. With count 3, arguments 2 and 3 lie two slots and one slot below savedTop. The
        // stack's address is fetched again for each one and not held across PushValue.
        for (int32_t a = 2; pushed && a <= count; ++a) {
            // Argument a sits below what was pushed for this element.
            ScriptValue copy = *reinterpret_cast<ScriptValue *>(static_cast<char *>(KvlHandleData(v->stack)) +
                                                                savedTop - (count - a + 1) * kSlot);
            RetainValue(v, &copy);
            if (!PushValue(v, copy)) {
                ReleaseValue(v, copy);
                pushed = false;
            }
        }
        // The count word goes on last, which gives the method the same layout as a direct call.
        if (pushed && PushValue(v, MakeValue(kValueInteger, word)) &&
            CallObjectMethod(v, ValueHandle(element), symbol, ancestor)) {
            // The method may only have set up a script handler. It is run to its end here, because
            // the next element's arguments must not be pushed on top of an unfinished call.
            if (v->state == kStateCallPending) RunPendingCall(c);
            bool failed = v->state == kStateError || v->errorNumber != 0;
            if (!failed && function) {
                ReleaseValue(v, kept);
                // Moves the answer out of the accumulator. It is made null before the pop, so the
                // pop cannot release the value that kept now owns.
                kept = v->accumulator;
                answered = true;
                v->accumulator = NullValue();
                PopAccumulator(v);
            }
            ReleaseValue(v, element);
            if (failed) {
                ReleaseValue(v, kept);
                return;
            }
            continue;
        }
        while (v->stackTop > savedTop) PopAccumulator(v);
        ReleaseValue(v, element);
        // An element that merely does not answer the message is skipped, unlike a single target,
        // for which that is an error. Only an error state ends the walk.
        if (v->state == kStateError) {
            ReleaseValue(v, kept);
            return;
        }
    }
    if (function) {
        if (!answered) kept = NullValue();
        ReturnFromBuiltin(v, &kept);
    } else {
        ReturnFromBuiltin(v, nullptr);
    }
}
void BiCall(ExecContext *c) { SendToObjectOrList(c, false); }
void BiCallAncestor(ExecContext *c) { SendToObjectOrList(c, true); }

// ---- Lists --------------------------------------------------------------------------------

void BiList(ExecContext *c) { BuildListFromStack(V(c)); }
void BiPropList(ExecContext *c) { BuildPropListFromStack(V(c)); }

// The cast hides the body's type, so a row's signature string must fit its function: rows starting
// with d need the form that takes words and returns intptr_t, the others the form that takes the
// context alone. A digit fixes the argument count, and bodies without one check for themselves.
// Nothing but this agreement protects the call.
#define FN(f) reinterpret_cast<void *>(&f)

// The core table, in registration order: a record's index is its row.
const BuiltinSpec kLanguageBuiltins[] = {
    {"beep", FN(BiBeep), 0, "-"},
    {"put", FN(BiPut), 0, "-"},
    {"nothing", FN(BiNothing), 0, "-0"},
    {"return", FN(BiReturn), 0, "-"},
    {"do", FN(BiDoPending), 0, "-1"},
    {"abort", FN(BiAbort), 0, "-0"},
    {"pass", FN(BiPass), 0, "-0"},
    {"openXLib", FN(BiOpenXLib), 0, "-"},
    {"closeXLib", FN(BiCloseXLib), 0, "-"},
    {"showXLib", FN(BiShowXLib), 0, "-"},
    {"showLocals", FN(BiShowLocals), 0, "-"},
    {"showGlobals", FN(BiShowGlobals), 0, "-"},
    {"clearGlobals", FN(BiClearGlobals), 0, "-"},
    {"memorysize", FN(BiMemorySize), 0, "d0"},
    {"freeBlock", FN(BiFreeBlock), 0, "d0"},
    {"freeBytes", FN(BiFreeBytes), 0, "d0"},
    {"maxinteger", FN(BiMaxInteger), 0, "d0"},
    {"date", FN(BiDate), 0, "x"},
    {"time", FN(BiTime), 0, "x0"},
    {"result", FN(BiResult), 0, "x0"},
    {"space", FN(BiSpace), 0, "x0"},
    {"void", FN(BiVoid), 0, "x0"},
    {"ticks", FN(BiTicks), 0, "d0"},
    {"abs", FN(BiAbs), 0, "x1"},
    {"length", FN(BiLength), 0, "x1"},
    {"string", FN(BiString), 0, "x1"},
    {"symbol", FN(BiSymbol), 0, "x1"},
    {"numToChar", FN(BiNumToChar), 0, "x1"},
    {"sqrt", FN(BiSqrt), 0, "x1"},
    {"charToNum", FN(BiCharToNum), 0, "x1"},
    {"factory", FN(BiFactory), 0, "x1"},
    {"integer", FN(BiInteger), 0, "x1"},
    {"value", FN(BiValuePending), 0, "x1"},
    {"float", FN(BiFloat), 0, "x1"},
    {"random", FN(BiRandom), 0, "x"},
    {"integerp", FN(BiTypePredicate), 4, "x1"},
    {"stringp", FN(BiTypePredicate), 1, "x1"},
    {"objectp", FN(BiObjectP), 0, "x1"},
    {"floatp", FN(BiTypePredicate), 9, "x1"},
    {"symbolp", FN(BiTypePredicate), 8, "x1"},
    {"voidp", FN(BiTypePredicate), 2, "x1"},
    {"picturep", FN(BiTypePredicate), 5, "x1"},
    {"vectorp", FN(BiVectorP), 306, "x1"},
    {"listp", FN(BiListP), 0, "x1"},
    {"offset", FN(BiOffset), 0, "x2"},
    {"chars", FN(BiChars), 0, "x3"},
    {"min", FN(BiMinMax), -1, "x"},
    {"max", FN(BiMinMax), 1, "x"},
    {"sin", FN(BiMath<Sin>), 0, "x1"},
    {"cos", FN(BiMath<Cos>), 0, "x1"},
    {"tan", FN(BiMath<Tan>), 0, "x1"},
    {"atan", FN(BiAtan), 0, "x"},
    {"exp", FN(BiMath<Exp>), 0, "x1"},
    {"log", FN(BiMath<Log>), 0, "x1"},
    {"power", FN(BiPower), 0, "x2"},
    {"pi", FN(BiPi), 0, "x0"},
    {"param", FN(BiParam), 0, "x1"},
    {"paramCount", FN(BiParamCount), 0, "d0"},
    {"list", FN(BiList), 0, "x"},
    {"propList", FN(BiPropList), 0, "x"},
    {"rect", FN(BiRect), 0, "x4"},
    {"point", FN(BiPoint), 0, "x2"},
    {"color", FN(BiColor), 0, "x"},
    {"rgb", FN(BiRgb), 0, "x"},
    {"paletteIndex", FN(BiPaletteIndex), 0, "x1"},
    {"systemDate", FN(BiSystemDate), 0, "x"},
    {"call", FN(BiCall), 0, "*"},
    {"callAncestor", FN(BiCallAncestor), 0, "*"},
    {"ilk", FN(BiIlk), 0, "x"},
    {"send", FN(BiCall), 0, "*"},
    {"sendAncestor", FN(BiCallAncestor), 0, "*"},
    {"bitAnd", FN(BiBitAnd), 0, "d2dd"},
    {"bitOr", FN(BiBitOr), 0, "d2dd"},
    {"bitXor", FN(BiBitXor), 0, "d2dd"},
    {"bitNot", FN(BiBitNot), 0, "d1d"},
    {"timeout", FN(BiTimeout), 0, "x1"},
    {"sweep", FN(BiSweep), 0, "*"},
};
// RegisterLanguageBuiltins counts up to kLanguageBuiltinCount, so adding or removing a row must
// change that constant too.
static_assert(sizeof kLanguageBuiltins / sizeof kLanguageBuiltins[0] == kLanguageBuiltinCount);

} // namespace

// Draws from the same state as the script's random function, so a call here moves the script's
// sequence on by one.
uint32_t ScriptRandomNumber(int32_t n) { return RandomNumber(n); }

// Gives the one most specific name of a value, where IlkNames also accepts broader ones. An object
// is asked through its type's ilk operation and falls back to the general object symbol; types not
// listed count as void.
SymbolId ValueIlkSymbol(ValueContext *ctx, const ScriptValue *value) {
    switch (value->type) {
    case kValueOldString:
    case kValueShortString:
    case kValueString: return kSymStringName;
    case kValueSymbol: return kSymSymbolName;
    case kValueInteger: return kSymIntegerName;
    case kValueOldFloat:
    case kValueFloat:
    case kValueBoxedFloat: return kSymFloatName;
    case kValuePicture: return kSymPictureName;
    case kValueFactory: return kSymObjectName;
    case kValueObject: {
        KvlHandle h = ValueHandle(*value);
        const TypeMethodTable *m = h != nullptr ? ObjectMethods(h) : nullptr;
        return m != nullptr && m->ilk != nullptr ? m->ilk(ctx, h) : kSymObjectName;
    }
    default: return kSymVoidName;
    }
}

// ---- The current date and time as text -------------------------------------------------

namespace {

int32_t MakeText(ExecContext *context, const char *text, int32_t n, ScriptValue *out) {
    return MakeStringValue(&context->values, text, static_cast<size_t>(n), out) ? 1 : 0;
}

} // namespace

int32_t TimeValueText(ExecContext *context, int32_t style, ScriptValue *out) {
    char text[32];
    return MakeText(context, text, KvlTimeText(style, text, sizeof text), out);
}

int32_t DateValueText(ExecContext *context, int32_t style, ScriptValue *out) {
    char text[64];
    return MakeText(context, text, KvlDateText(style, text, sizeof text), out);
}

// ---- The system beep ----------------------------------------------------------------------

namespace {
int32_t g_beeps = 0;
constexpr uint32_t kBeepWaitMs = 167;
} // namespace

void BeepAndWait(void) {
    uint32_t start = KvlMilliseconds();
    ++g_beeps;
    // Under the test clock the wait is added to the clock and no real time is spent, so timing
    // seen by scripts stays the same and tests run at full speed.
    if (KvlTestClockIsOn()) {
        KvlTestClockAdvance(kBeepWaitMs);
        return;
    }
    // Sleeps only for the rest of the 167 ms: with 5 spent, 162 remain. The unsigned difference
    // stays right when the millisecond counter wraps.
    uint32_t spent = KvlMilliseconds() - start;
    if (spent < kBeepWaitMs) std::this_thread::sleep_for(std::chrono::milliseconds(kBeepWaitMs - spent));
}

int32_t SystemBeepCount(void) { return g_beeps; }

// ---- Time codes --------------------------------------------------------------------------
// Integer division and remainder truncate toward zero throughout, as C++ does.

namespace {

// Keeps the low 32 bits of a 64-bit result, so 2147483648 becomes -2147483648 and does not
// overflow.
int32_t Wrap(int64_t n) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n))); }

// Turns a frame count into the drop-frame label, which skips two numbers at the start of each
// minute except every tenth. At tempo 30 ten minutes hold 17982 frames: count 1799 keeps its
// number, 1800 becomes 1802 (00:01:00.02), and 17982 becomes 18000, exactly ten minutes.
// kNoTimeCode passes through.
int32_t DropFrameLabelOf(int32_t frames, int32_t tempo) {
    if (frames == kNoTimeCode) return frames;
    int64_t d = int64_t{tempo} * 600 - 18, m = int64_t{tempo} * 60;
    int64_t r = frames + (frames / d) * 18;
    int64_t left = frames % d - m;
    return Wrap(left < 0 ? r : r + (left / (m - 2)) * 2 + 2);
}

// Moves a label that drop-frame counting skips to the next one that exists. At tempo 30 both 1800
// and 1801 become 1802, while 18000, at a tenth minute, stays.
int32_t SkipDroppedLabel(int32_t n, int32_t tempo) {
    int64_t r = n % (int64_t{tempo} * 600);
    if (r / (int64_t{tempo} * 60) == 0) return n;
    auto u = static_cast<int16_t>(r % (int64_t{tempo} * 60));
    return u == 0 ? Wrap(int64_t{n} + 2) : u == 1 ? Wrap(int64_t{n} + 1) : n;
}

// The way back from label to count: two are taken off for each minute begun within the ten, and 18
// for each full ten minutes. At tempo 30, 1802 gives 1802 - 2 = 1800 and 18000 gives 18000 - 18 =
// 17982.
int32_t DropFrameCountOf(int32_t n, int32_t tempo) {
    if (n == kNoTimeCode) return n;
    int64_t x = SkipDroppedLabel(n, tempo);
    int64_t t = int64_t{tempo} * 600, m = int64_t{tempo} * 60;
    return Wrap(x - ((x % t) / m + (x / t) * 9) * 2);
}

// Appends to a Pascal string, so length is raised before each write and the first character lands
// at out[1]. From 100 up a third digit is written, as frame 105 at tempo 120 needs. The room in
// out is the caller's concern.
void TwoDigitField(uint8_t *out, int32_t *length, int64_t n, char separator) {
    if (n >= 100) out[++*length] = static_cast<uint8_t>('0' + n / 100 % 10);
    out[++*length] = static_cast<uint8_t>('0' + n / 10 % 10);
    out[++*length] = static_cast<uint8_t>('0' + n % 10);
    if (separator != 0) out[++*length] = static_cast<uint8_t>(separator);
}

bool IsTimeBlank(uint8_t b) { return b == ' ' || b == '\t'; }

} // namespace

// Writes a Pascal string that is also zero-terminated: a sign or blank, the fields, then d or a
// blank. That is at most 14 characters, so out needs 16 bytes with the length byte and the
// terminator. Count 1800 at tempo 30 with drop frames reads " 00:01:00.02d".
void FramesToHms(int32_t frames, int16_t tempo, int32_t dropFrame, int32_t fractionalSeconds, uint8_t *out) {
    int32_t f = dropFrame ? DropFrameLabelOf(frames, tempo) : frames;
    // Negated in 64 bits, so the smallest 32-bit count has a magnitude as well.
    int64_t a = f < 0 ? -int64_t{f} : f;
    int64_t t = tempo < 1 ? 1 : tempo;
    int64_t ff = a % t;
    // Turns frames into rounded hundredths of a second: frame 20 of 30 gives 666, plus 5 is 671,
    // and the field shows 67.
    if (fractionalSeconds) ff = (ff * 1000 / t + 5) / 10;
    int64_t s = a / t;
    int64_t hh = s / 3600;
    // Hours stop at 99 to keep the field at two digits, while the minutes and seconds still show
    // their true values.
    if (hh > 99) hh = 99;
    int32_t length = 0;
    out[++length] = f < 0 ? '-' : ' ';
    TwoDigitField(out, &length, hh, ':');
    TwoDigitField(out, &length, s / 60 % 60, ':');
    TwoDigitField(out, &length, s % 60, '.');
    TwoDigitField(out, &length, ff, 0);
    out[++length] = dropFrame ? 'd' : ' ';
    out[0] = static_cast<uint8_t>(length);
    out[length + 1] = 0;
}

// Reads the text from right to left, so the fields missing on the left of a short entry are simply
// 0. *dropFrame is both input and output: a trailing d sets it to 1, nothing here clears it, and
// it is read at the end, so the caller must set it beforehand. Null, blank text or an unknown
// character answers kNoTimeCode.
int32_t HmsToFrames(const uint8_t *text, int16_t tempo, int32_t *dropFrame, int32_t fractionalSeconds) {
    int64_t t = tempo < 1 ? 1 : tempo;
    if (text == nullptr) return kNoTimeCode;
    int32_t from = 1, to = static_cast<int32_t>(PascalLength(text)); // characters from..to
    while (from <= to && IsTimeBlank(text[from])) ++from;
    if (from > to) return kNoTimeCode;
    while (to >= from && IsTimeBlank(text[to])) --to;
    if (text[to] == 'd' || text[to] == 'D') {
        --to;
        *dropFrame = 1;
    }
    bool negative = false;
    if (from <= to && text[from] == '-') {
        negative = true;
        ++from;
    }
    // The order is what lets store step left by subtracting 1, from seconds to minutes to hours.
    // Frames go back to seconds, and after hours the reading is done.
    enum { kHH, kMM, kSS, kFF, kDone };
    int64_t fields[4] = {0, 0, 0, 0};
    int32_t field = kSS, digits = 0;
    int64_t value = 0;
    auto store = [&] {
        fields[field] += value;
        value = 0;
        digits = 0;
        field = field == kFF ? kSS : field == kHH ? kDone : field - 1;
    };
    for (int32_t i = to; i >= from && field != kDone; --i) {
        uint8_t ch = text[i];
        if (ch >= '0' && ch <= '9') {
            // A third digit in a row starts the next field, so separators may be left out: "12345"
            // is read as 45 seconds, 23 minutes and 1 hour.
            if (digits == 2) {
                store();
                if (field == kDone) break;
            }
            // Digits arrive lowest first: the first counts ones and the second tens.
            value += (ch - '0') * (digits == 0 ? 1 : 10);
            ++digits;
        } else if (ch == ':' || IsTimeBlank(ch)) {
            store();
        } else if (ch == '.') {
            // The digits just read were the fraction; one digit there counts as tens.
            if (digits == 1) value *= 10;
            // Until a point is met the digits are taken for seconds; the point shows that they
            // were the fraction. In "1.5" the 5 has become 50 and goes to the frames field, and
            // reading goes on with the seconds.
            field = kFF;
            store();
        } else {
            return kNoTimeCode;
        }
    }
    // The leftmost field has no separator before it, so it is stored here.
    if (field != kDone) store();
    // Hundredths become rounded frames: for "1.5" at tempo 30, 50 * 30 + 50 is 1550, which gives
    // 15, and the total is 45 frames.
    if (fractionalSeconds) fields[kFF] = (fields[kFF] * t + 50) / 100;
    int64_t frames = ((fields[kHH] * 60 + fields[kMM]) * 60 + fields[kSS]) * t + fields[kFF];
    if (negative) frames = -frames;
    int32_t answer = Wrap(frames);
    return *dropFrame ? DropFrameCountOf(answer, static_cast<int32_t>(t)) : answer;
}

// Registers the rows one at a time and stops with 0 at the first failure; rows already registered
// stay so.
int32_t RegisterLanguageBuiltins(ScriptEngineState *state) {
    // `do` and `value` may already be registered by the unit that evaluates
    // text: their rows still take their record indexes, but an earlier
    // registration keeps the name.
    state->returnRecord = 0;
    for (int32_t i = 0; i < kLanguageBuiltinCount; ++i) {
        const BuiltinSpec &spec = kLanguageBuiltins[i];
        bool deferred = spec.function == FN(BiDoPending) || spec.function == FN(BiValuePending);
        // Looked up before the row is registered, since registering gives the name to the new
        // record. The slot is set back to this index afterwards.
        int32_t earlier = deferred ? FindBuiltin(state, InternCName(spec.name)) : -1;
        if (!RegisterBuiltins(state, &spec, 1)) return 0;
        if (earlier >= 0) {
            ScriptValue *slot = IdHashLookup(state->builtinMap, InternCName(spec.name), false, nullptr);
            if (slot != nullptr) *slot = IntegerValue(earlier);
        }
        // Stored as index plus 1, so that 0 can mean no record: with return at record 3 this holds
        // 4.
        if (spec.function == FN(BiReturn)) state->returnRecord = FindBuiltin(state, InternCName(spec.name)) + 1;
    }
    return 1;
}
#undef FN
