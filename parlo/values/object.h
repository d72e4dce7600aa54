// The object model: every object block starts with an ObjectHeader whose first
// word is its type's method table. This unit owns the 18-slot table with its
// shared default bodies, the object rings, the mark-and-sweep pass that frees
// unreachable cycles, and the `sweep` object that lets scripts start it.
#pragma once

#include <cstdint>

#include "parlo/values/context.h"
#include "parlo/values/value.h"

struct ValueStream;

struct TypeMethodTable {
    SymbolId (*ilk)(ValueContext *ctx, KvlHandle h);                                      // 0
    int (*callMethod)(ValueContext *ctx, KvlHandle h, SymbolId message);                  // 1
    int (*callAncestor)(ValueContext *ctx, KvlHandle h, SymbolId message);                // 2
    void (*destroy)(ValueContext *ctx, KvlHandle h);                                      // 3
    void (*describe)(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *sinkArg); // 4
    int (*toInteger)(ValueContext *ctx, KvlHandle h, int32_t *out);                       // 5
    int (*property)(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property,
                    ScriptValue *value);                                                     // 6
    uintptr_t (*tellBegin)(ValueContext *ctx, KvlHandle h);                                  // 7
    void (*tellEnd)(ValueContext *ctx, KvlHandle h, uintptr_t word);                         // 8
    int (*tellMessage)(ValueContext *ctx, KvlHandle h, SymbolId message);                    // 9
    int (*binaryOperator)(ValueContext *ctx, KvlHandle h, int32_t opcode);                   // 10
    int (*dotProperty)(ValueContext *ctx, KvlHandle h, SymbolId property, ScriptValue *out); // 11
    void (*relink)(ValueContext *ctx, KvlHandle h, ObjectList *ring);                        // 12
    void (*mark)(ValueContext *ctx, KvlHandle h);                                            // 13
    void (*releaseContents)(ValueContext *ctx, KvlHandle h);                                 // 14
    void (*sweepRelease)(ValueContext *ctx, KvlHandle h);                                    // 15
    int32_t (*write)(ValueStream *stream, KvlHandle h);                                      // 16
    int32_t (*readInstance)(ValueStream *stream, KvlHandle classHandle, ScriptValue *out);   // 17
};

// ---- Shared default bodies -------------------------------------------------
int MethodNotHandled(ValueContext *ctx, KvlHandle h, SymbolId message); // slots 1, 2, 9
int MethodNoInteger(ValueContext *ctx, KvlHandle h, int32_t *out);
int MethodNoProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value);
uintptr_t MethodNoTellBegin(ValueContext *ctx, KvlHandle h);
void MethodNoTellEnd(ValueContext *ctx, KvlHandle h, uintptr_t word);
int MethodNoOperator(ValueContext *ctx, KvlHandle h, int32_t opcode);
void MethodNoRelink(ValueContext *ctx, KvlHandle h, ObjectList *ring);
void MethodNoMark(ValueContext *ctx, KvlHandle h);
void MethodNoReleaseContents(ValueContext *ctx, KvlHandle h);
void DisposeSimpleObject(ValueContext *ctx, KvlHandle h);
int DotPropertyByProperty(ValueContext *ctx, KvlHandle h, SymbolId property, ScriptValue *out);
void RelinkObject(ValueContext *ctx, KvlHandle h, ObjectList *ring);
void SweepReleaseKeepMark(ValueContext *ctx, KvlHandle h);
void SweepReleaseObjectBlock(ValueContext *ctx, KvlHandle h); // slot 15 of non-ring types
int32_t WriteVoid(ValueStream *stream, KvlHandle h);
// The value stream unit supplies how void is written; until then WriteVoid answers 0.
void SetValueStreamVoidWriter(int32_t (*writeVoid)(ValueStream *stream));

// ---- Quick methods -----------------------------------------------------------
// A type may offer, for the hot calls of a few messages, a body the
// interpreter calls straight, without its call-method: given the call's
// arguments (args[0] the object, `count` of them in all) it answers 1 with
// the call's result handed over in *result, or 0 having changed nothing, and
// the call then goes the general way (which raises whatever error is due).
// A quick body reads only its arguments and the object, raises no error,
// runs no script and drops no reference; the interpreter drops the
// arguments and places the result as the general return would.
using QuickMethodFn = int (*)(ValueContext *ctx, KvlHandle h, const ScriptValue *args, int32_t count,
                              ScriptValue *result);
// The quick body of a type for a message, or null; the same for every call.
using QuickMethodLookupFn = QuickMethodFn (*)(SymbolId message);
// Gives a type its lookup, kept for the process: set once per type, before
// the first call to an object of it (the interpreter keeps what it found).
void SetQuickMethods(const TypeMethodTable *methods, QuickMethodLookupFn lookup);
// The quick body a type offers for a message, or null.
QuickMethodFn FindQuickMethod(const TypeMethodTable *methods, SymbolId message);

// ---- Blocks and rings ------------------------------------------------------
inline ObjectHeader *ObjectHeaderOf(KvlHandle h) { return static_cast<ObjectHeader *>(KvlHandleData(h)); }
inline const TypeMethodTable *ObjectMethods(KvlHandle h) { return ObjectHeaderOf(h)->methods; }
inline bool ObjectIsOfType(KvlHandle h, const TypeMethodTable *methods) {
    return h != nullptr && ObjectHeaderOf(h)->methods == methods;
}
// Ring types are recognised by their sweep-release slot.
inline bool ObjectIsRingType(const TypeMethodTable *methods) {
    return methods != nullptr && methods->sweepRelease == SweepReleaseKeepMark;
}

int ObjectListInit(ObjectList *ring);
void ObjectListDispose(ObjectList *ring);
void ObjectListInsert(ObjectList *ring, KvlHandle h); // before the tail
void ObjectListUnlink(KvlHandle h);
int32_t ObjectListCount(const ObjectList *ring);

// A simple object: a cleared block of `size` bytes (at least the header) with
// count 1; the context's simple-object count grows by one. Null when out of memory.
KvlHandle NewSimpleObject(ValueContext *ctx, const TypeMethodTable *methods, size_t size);
// A collectable object: a cleared block with ring links, count 1, inserted
// before the tail of `ring` (the references ring when null); the collectable
// count grows by one.
KvlHandle NewRingObject(ValueContext *ctx, const TypeMethodTable *methods, size_t size, ObjectList *ring);
// The end of a ring type's destroy operation, once it has released what the
// object holds: unlinks it, disposes the block, lowers the collectable count.
void DisposeRingObject(ValueContext *ctx, KvlHandle h);

// ---- Collector -------------------------------------------------------------
// Called by mark operations for each value an object holds: an unmarked object
// is marked and queued, so marking never recurses on the native stack.
void MarkHeldValue(ValueContext *ctx, const ScriptValue *value);
void MarkHeldObject(ValueContext *ctx, KvlHandle h);
inline bool ObjectIsMarked(KvlHandle h) { return (ObjectHeaderOf(h)->refCount & kMarkBit) != 0; }
// Called by release-contents operations for each held value: drops it through
// the held object's sweep-release slot and leaves void in its place.
void SweepReleaseHeldValue(ValueContext *ctx, ScriptValue *value);

int32_t CollectGarbage(ValueContext *ctx); // the `free` pass; answers the number freed
void ProtectAllObjects(ValueContext *ctx); // `protect`
void GatherSweepStats(ValueContext *ctx, SweepStatsRecord *stats);
void PrintObjectRings(ValueContext *ctx);

// Script objects and child objects order among themselves by their handles;
// their unit names its two tables here.
void SetHandleOrderedTypes(const TypeMethodTable *scriptObject, const TypeMethodTable *childObject);
bool ObjectOrdersByHandle(KvlHandle h);

// ---- The sweep object ------------------------------------------------------
extern const TypeMethodTable kSweepObjectMethods;
extern const TypeMethodTable kStringBlockMethods; // behind type 67
extern const TypeMethodTable kFloatBlockMethods;  // behind type 35
// The `sweep` built-in: makes a sweep object and returns it.
void BuiltinSweep(ValueContext *ctx);
