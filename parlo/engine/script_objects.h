// Script objects and child objects. Every compiled script is an object
// (ilk #script); `new` and `rawNew` sent to it make child objects (ilk
// #instance): property tables whose handlers are the parent script's and
// whose `me` is the child. A child's `ancestor` property passes messages and
// properties it does not answer on to another object. The engine's globals
// table is shown to scripts as a child without a parent, "(the globals)".
//
// A child is a ring block that holds its parent script (one reference) and
// its property table; the table is what a running handler sees as its
// receiver variables. The table's owner words point back at the child, so
// that an activation can hold the child it runs for.
#pragma once

struct ValueStream;

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/object.h"

extern const TypeMethodTable kChildObjectMethods;

// Past this many ancestors a message or property that no object answers
// raises error 112 instead of walking on (an ancestor chain may loop).
constexpr int32_t kMaxAncestorDepth = 256;

// The flag a running activation carries in its script flags while it holds
// a reference to the child whose properties are its receiver variables.
constexpr uint32_t kFrameHoldsInstance = 0x80000000u;

// A child of the script with every declared property void; no reference to
// the script is added. Null (error 2 raised) when out of memory.
KvlHandle MakeInstanceOf(ExecContext *context, KvlHandle script);
// `rawNew`: MakeInstanceOf and one reference to the script.
KvlHandle NewRawInstance(ExecContext *context, KvlHandle script);
// Stamps a property table as a child of parent (null: the globals object,
// which lives in the roots ring). The table is the child's from then on.
KvlHandle NewChildObject(ExecContext *context, KvlHandle table, KvlHandle parent);
// The globals object, made on first use (null when out of memory).
KvlHandle GlobalsObject(ExecContext *context);
// Frees the globals object block (the globals table itself is the engine's).
void DisposeGlobalsObject(ExecContext *context);

bool IsChildObject(KvlHandle h);
bool IsScriptOrChildObject(const ScriptValue *value);
KvlHandle ChildObjectParentScript(KvlHandle h);
KvlHandle ChildObjectTable(KvlHandle h);
// A child's block.
struct ChildObject {
    RingObjectHeader header;
    KvlHandle parent; // compiled script, null for the globals object
    KvlHandle table;  // the properties
};
// A child's own property table (its ancestors' are not its own), or null
// when h is no child or has no table. Inline: the interpreter's property
// reads and writes start here. A null handle, or one without a block, is
// no child.
inline KvlHandle ChildOwnTable(KvlHandle h) {
    const auto *child = static_cast<const ChildObject *>(KvlHandleData(h));
    return child != nullptr && child->header.methods == &kChildObjectMethods ? child->table : nullptr;
}

// A message to a script or one of its instances: the handler of that index
// (or, at -1, the built-in object methods, then the ancestor). instance is
// a child, or null for the script's own instance. 1 when handled.
int ScriptCallMethod(ExecContext *context, KvlHandle script, KvlHandle instance, SymbolId message, int32_t handler);

// A message to a child (its first argument), answered as ScriptCallMethod
// would answer it when that takes only lookups: 1 handled (the handler made
// pending), 0 nothing in the chain answers (nothing done), -1 the general
// way must run (the object's call-method).
int ChildMessageQuick(ExecContext *context, KvlHandle child, SymbolId message);
// True when h is a child and the message reaches no handler up its chain and
// is no object method, so that offering it would do nothing.
bool ChildIgnoresMessage(ExecContext *context, KvlHandle h, SymbolId message);

// `new`, `birth` or `rawNew` sent to a script (its first argument) as its
// call-method answers it; -1 for any other message (nothing done).
int ScriptNewQuick(ExecContext *context, KvlHandle script, SymbolId message);

// The child whose property table is receiver, or null.
KvlHandle FrameHeldInstance(KvlHandle receiver);
// An activation that held its child ends: the reference goes.
void ReleaseFrameInstance(ExecContext *context, KvlHandle receiver);

// The method-table bodies of the script object (compiled_script.cpp's table).
int ScriptObjectCallMethod(ValueContext *v, KvlHandle h, SymbolId message);
int ScriptObjectCallAncestor(ValueContext *v, KvlHandle h, SymbolId message);
void ScriptObjectDescribe(ValueContext *v, KvlHandle h, DescribeSinkFn sink, void *sinkArg);
// Gives the sink `opening`, then the name (a string value; anything else
// counts as empty) in double quotes, then ")".
void DescribeQuotedName(const char *opening, ScriptValue name, DescribeSinkFn sink, void *sinkArg);
int ScriptObjectProperty(ValueContext *v, KvlHandle h, int isSet, SymbolId property, ScriptValue *value);
void ScriptObjectMark(ValueContext *v, KvlHandle h);
// The script's record in a value stream (its member reference and names),
// and a child read back as an instance of the script.
int32_t ScriptObjectWrite(ValueStream *vs, KvlHandle h);
int32_t ScriptObjectReadInstance(ValueStream *vs, KvlHandle script, ScriptValue *out);
// The value stream's script finder: the script of that member reference among
// the engine's script contexts (1 with a retained script object in *out).
int FindStreamScript(ValueContext *v, int32_t memberNumber, const ScriptValue *memberName, const ScriptValue *fileName,
                     ScriptValue *out);
