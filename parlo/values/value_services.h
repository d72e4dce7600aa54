// Value services for code outside the interpreter: conversions between
// script values and plain data, making values, the arguments of a plug-in
// call record, symbols, and the mapping of a plug-in's failure codes to
// runtime errors. Every service answers a component result code instead of
// raising a Parlo error; a failing conversion keeps the offending value as
// the context's error value. The plug-in forms (Plugin...) clear whatever
// error a service left pending, so a plug-in sees only the result code.
#pragma once

#include <cstdint>

#include "parlo/values/value.h"

#include "snvapi_annex.h"

struct PointRecord;
struct RectRecord;

// A sprite's four corner points as double pairs, in the order of a quad
// list's elements.
struct QuadRecord {
    struct {
        double x, y;
    } p[4];
};

// ---- failures --------------------------------------------------------------------
SnvResult ServiceFail(ValueContext *ctx, SnvResult code, const ScriptValue *value);
// The same with the symbol value {8, symbol} as the offending value.
SnvResult ServiceFailSymbol(ValueContext *ctx, SnvResult code, SymbolId symbol);
// Runs a service with the context's run state kept: an error the service
// raised is cleared again and the state before it restored.
struct ScriptErrorGuard {
    ValueContext *ctx;
    int32_t state;
    int32_t errorNumber;
    explicit ScriptErrorGuard(ValueContext *c);
    ~ScriptErrorGuard();
};
// A plug-in's failure of a method or property call as a runtime error with
// the symbol as its offending value; answers the code.
SnvResult RaiseServiceResult(ValueContext *ctx, SnvResult code, SymbolId symbol);
// The runtime error RaiseServiceResult raises for a code, 0 for none.
int32_t ServiceResultError(SnvResult code);

// ---- lifetime -------------------------------------------------------------------
SnvResult ServiceRetainValue(ValueContext *ctx, ScriptValue *value);
// Releases the value and makes it null; a type word of 114 or more is no
// value of the engine's and is left untouched. 0 either way.
SnvResult ServiceReleaseValue(ValueContext *ctx, ScriptValue *value);
// Makes the value null without releasing what it held (before it is filled).
SnvResult ServiceClearValue(ValueContext *ctx, ScriptValue *value);
// Retains the value and, for an object, moves it into the roots ring while
// the plug-in holds it; release puts it back among the references so that a
// cycle through it can be collected again.
SnvResult PluginRetainValue(ValueContext *ctx, ScriptValue *value);
SnvResult PluginReleaseValue(ValueContext *ctx, ScriptValue *value);
void MakeValueRoot(ValueContext *ctx, const ScriptValue *value);
int32_t PluginRootCount(void); // objects held as roots for plug-ins

// ---- conversions ---------------------------------------------------------------
int32_t ServiceValueTypeOf(ValueContext *ctx, const ScriptValue *value);
SnvResult ServiceValueToInteger(ValueContext *ctx, const ScriptValue *value, int32_t *out);
SnvResult ServiceValueToSymbol(ValueContext *ctx, const ScriptValue *value, SymbolId *out);
SnvResult ServiceValueToFloat(ValueContext *ctx, const ScriptValue *value, double *out);
// An integer's low 8 bits into byte 0 of a 4-byte colour record, whose byte
// 3 (the kind) is cleared: a palette index. Bytes 1 and 2 stay as they were.
SnvResult ServiceValueToByte(ValueContext *ctx, const ScriptValue *value, uint8_t color[4]);
// A new NUL-terminated text handle with a string's characters, the
// caller's to dispose with ServiceDisposeHandle.
SnvResult ServiceStringToHandle(ValueContext *ctx, const ScriptValue *value, KvlHandle *out);
SnvResult ServiceDisposeHandle(ValueContext *ctx, KvlHandle handle);
SnvResult ServiceStringLength(ValueContext *ctx, const ScriptValue *value, int32_t *out);
// At most size - 1 characters and a NUL; nothing with size 0.
SnvResult ServiceStringToBuffer(ValueContext *ctx, const ScriptValue *value, char *buffer, uint32_t size);
SnvResult ServiceStringLock(ValueContext *ctx, const ScriptValue *value, const char **out);
SnvResult ServiceStringUnlock(ValueContext *ctx, const ScriptValue *value);
SnvResult ServiceValueToPoint(ValueContext *ctx, const ScriptValue *value, PointRecord *out);
SnvResult ServiceValueToRect(ValueContext *ctx, const ScriptValue *value, RectRecord *out);

// ---- making values (the out value is overwritten, not released) --------------------
SnvResult ServiceMakeInteger(ValueContext *ctx, int32_t n, ScriptValue *out);
SnvResult ServiceMakeSymbol(ValueContext *ctx, SymbolId symbol, ScriptValue *out);
SnvResult ServiceMakeFloat(ValueContext *ctx, double x, ScriptValue *out);
SnvResult ServiceMakeString(ValueContext *ctx, const char *text, ScriptValue *out);
SnvResult ServiceMakeStringFromHandle(ValueContext *ctx, KvlHandle text, ScriptValue *out);
SnvResult ServiceMakePoint(ValueContext *ctx, const PointRecord *point, ScriptValue *out);
SnvResult ServiceMakeRect(ValueContext *ctx, const RectRecord *rect, ScriptValue *out);

// ---- colours, dates, pictures and media -------------------------------------------
// The colour word of a colour object: byte 0 (the lowest) red or the palette
// index, byte 1 green, byte 2 blue, byte 3 the kind (1 RGB, 0 palette index).
SnvResult ServiceValueToColor(ValueContext *ctx, const ScriptValue *value, uint32_t *out);
// A new colour object; a kind byte other than 0 makes an RGB colour.
SnvResult ServiceMakeColor(ValueContext *ctx, uint32_t word, ScriptValue *out);
// A date as a signed 64-bit count of seconds: day number x 86,400 plus the
// seconds of the day (so day 24856 at 0 seconds is 2,147,558,400).
SnvResult DateToSeconds(ValueContext *ctx, const ScriptValue *value, int64_t *out);
// A new date object from such a count, given as its low and high words:
// the day is the count divided by 86,400, rounded down, and the seconds
// what is left (0 .. 86,399), exactly, in integers. A day that does not fit
// 32 bits is refused (range) and the out value left as it was.
SnvResult MakeDateFromSeconds(ValueContext *ctx, uint32_t low, int32_t high, ScriptValue *out);
// A picture value's handle, and a media object's block: the value's own,
// which the value keeps.
SnvResult ServiceValueToPicture(ValueContext *ctx, const ScriptValue *value, KvlHandle *out);
SnvResult ServiceValueToMedia(ValueContext *ctx, const ScriptValue *value, KvlHandle *out);
// The value's data word takes the handle, which the value then owns; only a
// handle that is not null makes the value a picture (the type word is left
// as it was otherwise).
SnvResult ServiceMakePicture(ValueContext *ctx, KvlHandle picture, ScriptValue *out);
// The same for a media block that the caller made: its first
// kMediaHeaderSize bytes become the object header (the block is stamped as
// a media object with one reference) and the media bytes follow. A block
// too small for the header is refused and stays the caller's.
SnvResult ServiceMakeMedia(ValueContext *ctx, KvlHandle block, ScriptValue *out);

// ---- symbols -----------------------------------------------------------------------
// The symbol of a text that is one name; -1 when it is not.
SymbolId CStringToSymbolId(ValueContext *ctx, const char *text);
SnvResult PluginSymbolOfCString(ValueContext *ctx, const char *text, SymbolId *out);
// An older-form string (type 1), as older stored data and plug-ins give
// them, becomes the symbol its text names; the string is released. Any
// other value, and a text that is no name, is left as it is.
void StringValueToSymbolValue(ValueContext *ctx, ScriptValue *value);
// The name into a buffer of `size` bytes: at most size - 1 characters and a NUL.
SnvResult PluginSymbolTextToBuffer(SymbolId symbol, char *buffer, uint32_t size);

// ---- plug-in call records ----------------------------------------------------------
// Argument n (1..count) of the record; outside that range the bad-argument
// code, and past the count the "n parameters expected" code.
SnvResult CallArgToInteger(ValueContext *ctx, const SnvAnnexCallRecord *record, int32_t n, int32_t *out);
SnvResult CallArgToPoint(ValueContext *ctx, const SnvAnnexCallRecord *record, int32_t n, PointRecord *out);
SnvResult CallArgToRect(ValueContext *ctx, const SnvAnnexCallRecord *record, int32_t n, RectRecord *out);

// ---- lists -------------------------------------------------------------------------
SnvResult ServiceNewList(ValueContext *ctx, ScriptValue *out);
SnvResult ServiceListAppend(ValueContext *ctx, ScriptValue *list, const ScriptValue *value);
SnvResult ServiceListCount(ValueContext *ctx, ScriptValue *list, int32_t *out);
SnvResult PluginListGetAtChecked(ValueContext *ctx, ScriptValue *list, int32_t n, ScriptValue *out);
SnvResult PluginListSetAt(ValueContext *ctx, ScriptValue *list, int32_t n, const ScriptValue *value);
// 0 when 1 <= n <= the list's count, else the range code.
SnvResult PluginCheckListIndex(ValueContext *ctx, ScriptValue *list, int32_t n);
// Property lists through their messages: a new empty one (void when none
// can be made), addProp, getProp, setProp, and the property at position n
// (index checked). Results handed out are roots while the plug-in holds them.
SnvResult PluginNewPropList(ValueContext *ctx, ScriptValue *out);
SnvResult PluginPropListAddProp(ValueContext *ctx, ScriptValue *list, SymbolId prop, const ScriptValue *value);
SnvResult PluginPropListGetProp(ValueContext *ctx, ScriptValue *list, SymbolId prop, ScriptValue *out);
SnvResult PluginPropListSetProp(ValueContext *ctx, ScriptValue *list, SymbolId prop, const ScriptValue *value);
SnvResult PluginPropListGetPropAt(ValueContext *ctx, ScriptValue *list, int32_t n, ScriptValue *out);

// ---- quads -------------------------------------------------------------------------
// A list of four two-element lists (or points) of numbers into a quad, read
// through getAt; the first failure is answered and the quad left unwritten.
SnvResult ServiceValueToQuad(ValueContext *ctx, ScriptValue *list, QuadRecord *out);
// A new list of four points of float values; nothing made on failure.
SnvResult ServiceQuadToValue(ValueContext *ctx, const QuadRecord *quad, ScriptValue *out);

// ---- property and plug-in object references ----------------------------------------
// The interface a reference value holds, AddRef'd; the "expected" code
// (out null) for any other value. The makers AddRef the interface they wrap.
SnvResult PluginValueToAssetPropRef(const ScriptValue *value, SnvUnknown **out);
SnvResult PluginMakeAssetPropRef(ValueContext *ctx, SnvUnknown *iface, ScriptValue *out);
SnvResult PluginValueToObjectRef(const ScriptValue *value, SnvUnknown **out);
SnvResult PluginMakeObjectRef(ValueContext *ctx, SnvUnknown *iface, ScriptValue *out);
int PluginIsObjectRef(const ScriptValue *value);

// ---- handlers and globals for plug-ins -----------------------------------------------
// Calls a Parlo handler (or the first argument's method) by name, run to its
// end. 0 with the result (a root while the plug-in holds it) in *out when
// out is given; SNV_E_HANDLER_NOT_FOUND when nothing answers the name, SNV_E_BAD_ARGUMENT when
// the handler ended in an error. The stack is left as it was and no error
// stays pending. Bit 31 of the symbol word is ignored.
SnvResult PluginCallHandler(ValueContext *ctx, SymbolId symbol, int32_t argc, const ScriptValue *args,
                            ScriptValue *out);
// A global's value, retained and a root (void for none); setting retains.
SnvResult PluginGetGlobal(ValueContext *ctx, SymbolId symbol, ScriptValue *out);
SnvResult PluginSetGlobal(ValueContext *ctx, SymbolId symbol, const ScriptValue *value);
