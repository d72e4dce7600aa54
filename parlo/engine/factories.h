// Factories and factory instances, the older object form: a script
// compiled as a factory (flag 0x10) defines methods; the factory object,
// registered under the factory's name, makes instances with `mnew`; code
// sends messages in the older call form (a variable called like a handler
// with the message symbol first, opcode 0x58). Built-in messages: mnew,
// mname, mPerform, mRespondsTo, mInstanceRespondsTo, mdispose, mput, mget,
// and forwarding to `super`.
//
// Factory and instance values (type 6) are not reference counted: they live
// until disposed. Their data word is a checked handle, an index into the
// engine's factory registry with a generation, never a pointer: a message to
// a disposed instance raises error 116 "Object has been deleted".
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

constexpr int32_t kFactoryMessageCode = 65346;

// Makes or updates the factory of that name for a loaded or compiled script.
int32_t BindFactoryScript(ExecContext *context, KvlHandle factoryTable, KvlHandle script, SymbolId name);
// The factory at a table slot, and every factory of a table (context teardown).
void ReleaseFactoryAt(ExecContext *context, KvlHandle factoryTable, int32_t index);
void ReleaseFactories(ExecContext *context, KvlHandle factoryTable);
// The script's own factory, when it has one (the script is going away).
void ReleaseScriptFactory(ExecContext *context, KvlHandle script);
// Frees every instance still alive and the registry (engine shut-down).
void ReleaseFactoryRegistry(ExecContext *context);

// The message function of a factory or instance value. With arguments they
// are pushed (retained, the function form) and the call runs to its end,
// the answer going to *result; with none the message is dispatched on the
// arguments already on the stack and any pending call is left to the loop.
int32_t FactoryValueMessage(ExecContext *context, ScriptValue value, int32_t argCount, const ScriptValue *arguments,
                            int32_t code, ScriptValue *result);
void SendFactoryValueMessage(ExecContext *context, ScriptValue value);

// 1 when the value is a live factory or instance.
int32_t FactoryValueIsLive(ExecContext *context, const ScriptValue *value);

// Opcode 0x58 (installed into the handler table).
void OpCallFactoryVariable(ExecContext *context, uint32_t kind);
void InstallFactoryOpcodes(OpcodeFn *table);
