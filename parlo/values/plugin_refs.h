// Component interfaces held as Parlo objects: a property reference (ilk
// #instance) over the property interface an Annex asset, sprite actor or
// scripting instance gives, and a plug-in object reference over any object
// interface a plug-in hands over as a value. Both are simple objects holding
// the interface's one reference; their messages, properties and (for the
// plug-in object) operators, text form and ilk go to the interface. Also the
// route by which sprite, member and Annex objects hand property messages to
// a property interface.
#pragma once

#include <cstdint>

#include "parlo/values/value.h"

#include "snvapi_annex.h"

struct TypeMethodTable;

extern const TypeMethodTable kAssetPropRefMethods;
extern const TypeMethodTable kPluginObjectRefMethods;

// The makers take over the caller's reference: when the block cannot be
// made the interface is released and null answered.
KvlHandle NewAssetPropRef(ValueContext *ctx, SnvUnknown *iface);
KvlHandle MakeAssetPropRefValue(ValueContext *ctx, SnvUnknown *iface, ScriptValue *out);
// 1 with the held interface (no reference added) when the value is one.
int AssetPropRefInterface(const ScriptValue *value, SnvUnknown **out);

KvlHandle NewPluginObjectRef(ValueContext *ctx, SnvUnknown *iface);
KvlHandle MakePluginObjectRefValue(ValueContext *ctx, SnvUnknown *iface, ScriptValue *out);
int PluginObjectRefInterface(const ScriptValue *value, SnvUnknown **out);
int IsPluginObjectRef(const ScriptValue *value);

// Sends a message of the running call to a property interface through a
// property reference made for it (the caller's reference is taken over):
// argument 1 is replaced by the wrapper for the call and put back exactly
// as it was when the wrapper does not handle the message. Answers handled.
int DispatchToPropInterface(ValueContext *ctx, SnvUnknown *iface, SymbolId message);
