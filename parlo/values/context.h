// The part of the scripting engine and of an execution context that the value
// layer reads and writes: the value stack and accumulator, the pending runtime
// error, `the result`, the rounding rule, the object counts, and (engine-wide)
// the two object rings, the float precision, the list of contexts and the
// holders that the engine registers as collector roots.
//
// The interpreter's execution context embeds a ValueContext as its first member
// and the engine state embeds a ValueEngine; the hooks below are filled in by
// the units that own those services (interpreter, lists, script contexts).
#pragma once

#include <cstdint>

#include "parlo/values/value.h"

#include "platform/memory.h"

// A ring of objects between two sentinel blocks (method table 0, count 0).
struct ObjectList {
    KvlHandle head;
    KvlHandle tail;
};

// Visits one value that the collector must treat as reachable.
typedef void (*RootVisitFn)(ValueContext *ctx, const ScriptValue *value, void *visitArg);
// An engine record that holds values outside script values (window list,
// timeout and actor lists, behaviour lists ...): it hands each to visit.
typedef void (*RootHolderWalkFn)(void *holderArg, ValueContext *ctx, RootVisitFn visit, void *visitArg);

struct RootHolder {
    RootHolderWalkFn walk;
    void *arg;
};

// What `stats` reports, in the order of its property list.
struct SweepStatsRecord {
    int32_t freed, compound, ref, root, simple, threads, contexts, scripts, actual;
};

struct ValueEngine {
    ObjectList roots;      // script objects, the globals object, protected objects
    ObjectList references; // lists, property lists, points, rects, child objects ...
    int32_t floatPrecision;
    uint8_t itemDelimiter;
    ValueContext *contexts; // newest first
    int32_t collecting;     // 1 while a collection pass runs

    RootHolder *holders; // KvlNewPtr block
    int32_t holderCount;
    int32_t holderCapacity;

    // Message window: where `put` and the collector statistics print.
    DescribeSinkFn messageSink;
    void *messageSinkArg;

    // Hooks of the units that come after the value layer; null when absent.
    // Compare operation of the interpreter for two values of one type (-1, 0, 1).
    int (*compareSameType)(ValueContext *ctx, const ScriptValue *a, const ScriptValue *b);
    // Makes a property list of n integer values under symbol keys.
    int (*newPropList)(ValueContext *ctx, const SymbolId *keys, const int32_t *values, int32_t n, ScriptValue *out);
    // Script contexts, the scripts they record and the slots holding a script.
    void (*scriptContextStats)(ValueEngine *engine, int32_t *contexts, int32_t *scripts, int32_t *actual);
    // Calls an object's message through the interpreter (getProp/setProp).
    int (*sendObjectMessage)(ValueContext *ctx, KvlHandle h, SymbolId message, int32_t argCount, int functionForm);
};

// Interpreter states the value layer sets.
enum : int32_t { kStateError = 8 };

struct ValueContext {
    ValueEngine *engine;
    ValueContext *next;      // engine's list
    ValueContext **backLink; // the link that points at this context

    KvlHandle stack;       // slots of sizeof(ScriptValue)
    int32_t stackCapacity; // bytes
    int32_t stackTop;      // byte offset of the first free slot
    ScriptValue accumulator;

    int32_t state;
    int32_t errorNumber;
    ScriptValue errorValue;
    ScriptValue result; // `the result`

    int32_t decimalPoint; // '.', or -1 for movies that truncate numbers
    int32_t collectableCount;
    int32_t simpleCount;
    int32_t nesting; // depth of nested text forms and comparisons

    // Hands the collector every value held by the activations on the stack.
    // Null: every slot of the stack is a value (no frames are saved there).
    void (*walkActivations)(ValueContext *ctx, RootVisitFn visit, void *visitArg);
};

int ValueEngineInit(ValueEngine *engine);
void ValueEngineShutdown(ValueEngine *engine);
int ValueContextInit(ValueContext *ctx, ValueEngine *engine, int32_t stackBytes);
void ValueContextRelease(ValueContext *ctx);

// Engine-held roots. An engine record that keeps objects alive outside script
// values registers itself here; the collector then never frees what it holds.
int AddRootHolder(ValueEngine *engine, RootHolderWalkFn walk, void *arg);
void RemoveRootHolder(ValueEngine *engine, RootHolderWalkFn walk, void *arg);

// 1 when less than 90,000 bytes of this thread's native stack remain.
int NativeStackLow();

// Messages for the message window (the formatter's sink of the engine).
void SetMessageWindowSink(ValueEngine *engine, DescribeSinkFn sink, void *sinkArg);
