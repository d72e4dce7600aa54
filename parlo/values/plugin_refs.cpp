/*
 * Lets scripts hold and use interfaces handed out by plug-ins, by wrapping each interface pointer
 * in a simple object of one of two types. A message goes from the type's call method to
 * RunMessage, which turns the script arguments into one interface call and delivers the result
 * itself when the code is SNV_OK. On any other code the two types part: the plug-in object type
 * mostly raises an error, while the asset type mostly stays silent. Property, operator and text
 * requests follow the same pattern through their own slots. A wrapper owns one interface reference
 * and gives it up when it is destroyed.
 */
#include "parlo/values/plugin_refs.h"

#include <cstring>

#include "parlo/values/annex_caller_scope.h"
#include "parlo/values/builtin_args.h"
#include "parlo/values/color_date.h"
#include "parlo/values/formatter.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/value_services.h"

#include "platform/memory.h"

namespace {

// These ids are compared directly with incoming messages and are also sent to plug-ins as operator
// messages, so each must equal the number the symbol table gives that word.
enum : SymbolId {
    kSymNot = 13,
    kSymMinus = 11,
    kSymTimes = 14,
    kSymDivide = 15,
    kSymMod = 16,
    kSymAnd = 19,
    kSymOr = 20,
    kSymEqual = 21,
    kSymLess = 22,
    kSymNotEqual = 23,
    kSymLessEqual = 24,
    kSymGreater = 25,
    kSymGreaterEqual = 26,
    kSymConcat = 27,
    kSymConcatSpace = 28,
    kSymDelete = 87,
    kSymSetContents = 91,
    kSymSetContentsBefore = 92,
    kSymSetContentsAfter = 93,
    kSymGetPropRef = 129,
    kSymPrepend = 202,
    kSymAdd = 203,
    kSymAppend = 206,
    kSymGetProp = 212,
    kSymGetaProp = 213,
    kSymSetProp = 219,
    kSymSetaProp = 220,
    kSymCount = 221,
    kSymIlk = 227,
    kSymGetContents = 234,
    kSymInstance = 235,
};

// The context's stackTop is a byte offset, so one operand is pushed or popped by moving it this
// far.
constexpr int32_t kSlot = static_cast<int32_t>(sizeof(ScriptValue));
// Calls with up to this many arguments need no heap block; a ninth argument makes CallFunctionPath
// allocate an array.
constexpr int32_t kInlineArgs = 8;

// The header has to stay the first member, because ObjectHeaderOf reads the start of the block as
// an ObjectHeader.
struct PropRefBlock {
    ObjectHeader header;
    SnvUnknown *iface; // one reference
};

PropRefBlock *RefOf(KvlHandle h) { return static_cast<PropRefBlock *>(KvlHandleData(h)); }
// The pointer is borrowed: no reference is added, so it is good only while the wrapper lives.
SnvUnknown *IfaceOf(KvlHandle h) { return RefOf(h)->iface; }
// The two interfaces share slots 0 to 14; only the plug-in object's has 16 and 17.
const SnvObjectReferenceMethods *SlotsOf(SnvUnknown *iface) {
    return static_cast<const SnvObjectReferenceMethods *>(static_cast<const void *>(iface->methods));
}
// This cast holds only while a ValueContext and its ExecContext begin at the same address.
ExecContext *Exec(ValueContext *v) { return reinterpret_cast<ExecContext *>(v); }
// ScriptValue and SnvValue must keep the same size and layout, since whole argument arrays pass
// through this cast as well as single values.
SnvValue *Snv(ScriptValue *v) { return reinterpret_cast<SnvValue *>(v); }
ScriptValue FromSnv(const SnvValue &v) { return MakeValue(v.type, v.data); }
// An error counts as pending by its number or by the context's state; callers test this so that a
// second error does not replace the first.
bool Pending(const ValueContext *v) { return v->errorNumber != 0 || v->state == kStateError; }

// Takes over the caller's interface reference whatever the outcome. It moves into the new block,
// or is released here when the block cannot be made, so a caller must not release it after a null
// answer.
KvlHandle NewRef(ValueContext *ctx, const TypeMethodTable *methods, SnvUnknown *iface) {
    if (iface == nullptr) return nullptr;
    KvlHandle h = NewSimpleObject(ctx, methods, sizeof(PropRefBlock));
    if (h == nullptr) {
        iface->methods->release(iface);
        return nullptr;
    }
    RefOf(h)->iface = iface;
    return h;
}

void DestroyRef(ValueContext *ctx, KvlHandle h, bool underMovie) {
    SnvUnknown *iface = IfaceOf(h);
    // The field is emptied before the release because releasing may run plug-in code, and anything
    // that reaches this object meanwhile must not find a pointer that is going away.
    RefOf(h)->iface = nullptr;
    if (iface != nullptr) {
        if (underMovie) {
            // Only the plug-in object type releases under a caller scope; the scope closes before
            // the block itself is disposed.
            AnnexCallerScope scope(Exec(ctx));
            iface->methods->release(iface);
        } else {
            iface->methods->release(iface);
        }
    }
    DisposeSimpleObject(ctx, h);
}

// ---- the 3D check -------------------------------------------------------------------------

// Property failures of most assets are silent; only an asset that says it
// is a 3D member has them raised. An error already raised (an argument
// error) stands.
void Raise3DFailure(ValueContext *ctx, SnvUnknown *iface, SnvResult code, SymbolId symbol) {
    if (Pending(ctx)) return;
    static const SnvGuid kAsset = SNV_IID_ANNEX_ASSET;
    void *asset = nullptr;
    // A successful query hands over a reference of its own, which is released below once the
    // question has been asked.
    if (iface->methods->queryInterface(iface, &kAsset, &asset) != SNV_OK || asset == nullptr) return;
    auto *a = static_cast<SnvUnknown *>(asset);
    auto *m = static_cast<const SnvAssetMethods *>(static_cast<const void *>(a->methods));
    // The question is put as a function call with no arguments and no place for a result: the
    // return code alone is the answer, so an asset that does not know the name counts as not 3D.
    SymbolId is3d = CStringToSymbolId(ctx, "is3dCastMember");
    SnvResult r = m->callFunction(a, is3d, 0, nullptr, nullptr);
    a->methods->release(a);
    if (r == SNV_OK) RaiseServiceResult(ctx, code, symbol);
}

// ---- the call method ------------------------------------------------------------------------

struct CallArgs {
    ValueContext *ctx;
    int32_t n;
    ScriptValue At(int32_t i) const { // a copy: the plug-in may move the stack
        // Positions count from 1, with the object itself first. A position that has no slot reads
        // as void instead of failing.
        ScriptValue *p = BuiltinArgInline(ctx, i);
        return p != nullptr ? *p : VoidValue();
    }
};

// What a failed argument rule raises, and the code the failure counts as.
SnvResult ArgumentFailure(ValueContext *ctx, int32_t error, const ScriptValue *bad, SnvResult code) {
    // Raising and returning the code together lets RunMessage leave in one statement. The callers
    // then find the error pending and add none of their own.
    if (bad != nullptr) RaiseErrorWithValue(ctx, error, bad->type, bad->data);
    else RaiseError(ctx, error);
    return code;
}

bool IsContentsMessage(SymbolId m) {
    // Five messages share three interface slots: prepend runs as set-contents-before and append as
    // set-contents-after.
    return m == kSymSetContents || m == kSymSetContentsBefore || m == kSymPrepend || m == kSymSetContentsAfter ||
           m == kSymAppend;
}

// The generic path: the message with all its arguments as a call record.
SnvResult CallFunctionPath(ValueContext *ctx, SnvUnknown *iface, SymbolId message, const CallArgs &a, bool *made,
                           uintptr_t reserved = 0) {
    ScriptValue onStack[kInlineArgs];
    ScriptValue *args = onStack;
    *made = true;
    if (a.n > kInlineArgs) {
        // For example, 9 arguments take a block of 9 values, while 8 stay in onStack. On failure
        // made is cleared, which tells the caller that the plug-in was never called.
        args = static_cast<ScriptValue *>(KvlNewPtr(sizeof(ScriptValue) * static_cast<size_t>(a.n)));
        if (args == nullptr) {
            *made = false;
            return SNV_E_OUT_OF_MEMORY;
        }
    }
    // The record carries every argument, so args[0] is argument 1, the object. These are plain
    // copies without references of their own, which is why only the array is freed afterwards and
    // not the values in it.
    for (int32_t i = 0; i < a.n; ++i) args[i] = a.At(i + 1);
    SnvAnnexCallRecord record{nullptr, static_cast<intptr_t>(reserved), message, {kValueVoid, 0}, a.n, Snv(args)};
    SnvResult r;
    {
        AnnexCallerScope scope(Exec(ctx));
        r = SlotsOf(iface)->callFunction(iface, &record);
    }
    if (args != onStack) KvlDisposePtr(args);
    if (r == SNV_OK) {
        ReturnFromBuiltinTyped(ctx, record.result.type, record.result.data);
    } else {
        // A plug-in may have filled in a result before it failed; it is released here because
        // nobody else will receive it.
        ScriptValue dropped = FromSnv(record.result);
        ReleaseValue(ctx, dropped);
    }
    return r;
}

// Runs one message; the answer is the interface's code (or the argument
// rule's). On 0 the result has been delivered.
// *noArray: the call-function path could not make its argument array.
SnvResult RunMessage(ValueContext *ctx, KvlHandle h, SymbolId message, bool plugin, bool *callPath, bool *noArray) {
    SnvUnknown *iface = IfaceOf(h);
    const SnvObjectReferenceMethods *m = SlotsOf(iface);
    CallArgs a{ctx, BuiltinArgCount(ctx)};
    // Interface calls that want the object get argument 1 as the script passed it, or the wrapper
    // itself when the call has no arguments.
    ScriptValue me = a.n >= 1 ? a.At(1) : ObjectValue(h);
    *callPath = false;
    *noArray = false;
    // The scope stays open until this function returns, so it covers every interface call below
    // and the delivery of the result.
    AnnexCallerScope scope(Exec(ctx));

    if (IsContentsMessage(message) || message == kSymDelete) {
        SnvResult r;
        if (message == kSymDelete) {
            // Deleting is expressed as setting the contents to a null pointer, which needs no
            // second argument.
            r = m->setContents(iface, nullptr);
        } else {
            if (a.n < 2) return ArgumentFailure(ctx, 22, nullptr, SNV_E_PARAMETERS_2);
            ScriptValue value = a.At(2);
            auto slot = message == kSymSetContents                                   ? m->setContents
                        : message == kSymSetContentsBefore || message == kSymPrepend ? m->setContentsBefore
                                                                                     : m->setContentsAfter;
            r = slot(iface, Snv(&value));
        }
        if (r == SNV_OK) ReturnFromBuiltin(ctx, nullptr);
        return r;
    }

    // The messages that name a property in argument 2.
    bool named = message == kSymGetPropRef || message == kSymGetProp || message == kSymGetaProp ||
                 message == kSymSetProp || message == kSymSetaProp || message == kSymCount;
    SymbolId property = -1;
    // Checking the argument count and the symbol here, before any interface call, means the
    // branches below can read argument 2 as a property without testing it again.
    if (named) {
        // The counts include the object. Setting needs object, property and value, so 3. An
        // asset's getPropRef needs an index too, so with 2 arguments it raises error 23, while the
        // same call on a plug-in object passes with no index.
        int32_t least = message == kSymSetProp || message == kSymSetaProp ? 3
                        : message == kSymGetPropRef && !plugin            ? 3
                                                                          : 2;
        if (a.n < least)
            return ArgumentFailure(ctx, least == 3 && message == kSymGetPropRef ? 23 : 22, nullptr,
                                   SNV_E_SYMBOL_EXPECTED);
        ScriptValue name = a.At(2);
        if (name.type != kValueSymbol) return ArgumentFailure(ctx, 11, &name, SNV_E_SYMBOL_EXPECTED);
        property = static_cast<SymbolId>(ValueInt(name));
    }
    ScriptValue indexes[2] = {VoidValue(), VoidValue()};
    int32_t indexCount = 0;
    if (message == kSymGetPropRef || message == kSymGetProp || message == kSymGetaProp) {
        // Arguments 3 and 4 become the indexes: 3 arguments give one index, 4 give two, and a
        // fifth is not read.
        for (int32_t i = 3; i <= a.n && i <= 4; ++i) indexes[indexCount++] = a.At(i);
        SnvValue out{kValueNull, 0};
        SnvResult r = (message == kSymGetPropRef ? m->getPropRef : m->getProp)(iface, Snv(&me), property, indexCount,
                                                                               Snv(indexes), &out);
        if (r != SNV_OK) {
            ScriptValue dropped = FromSnv(out);
            ReleaseValue(ctx, dropped);
            return r;
        }
        ScriptValue result = FromSnv(out);
        // A null answer to getPropRef stands for the object itself. The returned value needs its
        // own reference, hence the raised count. For the other two messages a null answer is
        // returned as it is.
        if (message == kSymGetPropRef && out.type == kValueNull && out.data == 0) {
            ++ObjectHeaderOf(h)->refCount;
            result = ObjectValue(h);
        }
        ReturnFromBuiltin(ctx, &result);
        return SNV_OK;
    }
    if (message == kSymSetProp || message == kSymSetaProp) {
        // 3 arguments: the value; 4: one index and the value; 5 or more: two
        // indexes and the value, anything after it unused.
        indexCount = a.n == 3 ? 0 : a.n == 4 ? 1 : 2;
        for (int32_t i = 0; i < indexCount; ++i) indexes[i] = a.At(3 + i);
        // The value follows the last index. With 4 arguments argument 3 is the index and 4 the
        // value; with 6, arguments 3 and 4 are indexes, 5 is the value and 6 is not read.
        ScriptValue value = a.At(3 + indexCount);
        SnvResult r = m->setProp(iface, property, indexCount, Snv(indexes), Snv(&value));
        if (r == SNV_OK) ReturnFromBuiltin(ctx, nullptr);
        return r;
    }
    if (message == kSymCount) {
        int32_t count = 0;
        SnvResult r = m->count(iface, property, &count);
        if (r == SNV_OK) ReturnFromBuiltinTyped(ctx, kValueInteger, static_cast<uint32_t>(count));
        return r;
    }
    if (message == kSymGetContents) {
        SnvValue out{kValueNull, 0};
        SnvResult r = m->getContents(iface, Snv(&me), &out);
        ScriptValue result = FromSnv(out);
        if (r == SNV_OK) ReturnFromBuiltin(ctx, &result);
        else ReleaseValue(ctx, result);
        return r;
    }
    // Only the plug-in object's interface has an ilk slot. For an asset the message falls through
    // to the generic path like any unknown name.
    if (message == kSymIlk && plugin) {
        SymbolId ilk = kSymInstance;
        SnvResult r = m->ilk(iface, &ilk);
        if (r != SNV_OK) return r;
        ScriptValue result = VoidValue();
        IlkAnswer(ctx, ilk, &result);
        // IlkAnswer can raise an error of its own. The message still counts as handled then, but
        // no value is returned with it.
        ReturnFromBuiltin(ctx, Pending(ctx) ? nullptr : &result);
        return SNV_OK;
    }
    *callPath = true;
    // Any message not matched above is passed on by name. The caller needs callPath and noArray to
    // tell a refusal by the plug-in from a call that was never made.
    bool made = false;
    SnvResult r = CallFunctionPath(ctx, iface, message, a, &made);
    *noArray = !made;
    return r;
}

int AssetPropRefCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    bool callPath = false, noArray = false;
    SnvResult r = RunMessage(ctx, h, message, false, &callPath, &noArray);
    if (r == SNV_OK) return 1;
    if (callPath) return 0; // declined, nothing raised
    // These two codes have errors of their own. Once one is raised, the 3D check below sees it
    // pending and does nothing.
    if (!Pending(ctx) && (message == kSymSetProp || message == kSymSetaProp)) {
        if (r == SNV_E_PROPERTY_READ_ONLY) RaiseError(ctx, kRuntimeErrorCannotSetThisProperty);
        else if (r == SNV_E_PROPERTY_NOT_HERE) RaiseError(ctx, kRuntimeErrorPropertyNotFound);
    }
    Raise3DFailure(ctx, IfaceOf(h), r, message);
    return 0;
}

int PluginObjectRefCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    bool callPath = false, noArray = false;
    SnvResult r = RunMessage(ctx, h, message, true, &callPath, &noArray);
    if (r == SNV_OK) return 1;
    // This comes before the other tests because the out-of-memory code is the wrapper's own and
    // not an answer from the plug-in.
    if (noArray) return 0;      // no call was made: declined, nothing raised
    if (Pending(ctx)) return 0; // an argument error stands
    if (message == kSymGetPropRef) {
        // The property name is looked up again after the call, since the plug-in may have moved
        // the stack.
        ScriptValue *name = BuiltinArgInline(ctx, 2);
        if (name != nullptr) RaiseErrorWithValue(ctx, kRuntimeErrorPropertyNotFound, name->type, name->data);
        return 0;
    }
    if (message == kSymCount) return 0;
    // Both codes mean the plug-in does not know the message, so 0 is answered with nothing raised;
    // other codes become errors.
    if (r == SNV_E_HANDLER_UNDEFINED || r == SNV_E_METHOD_UNDEFINED) return 0;
    RaiseServiceResult(ctx, r, message);
    return 0;
}

// ---- properties -------------------------------------------------------------------------

SnvResult PropertyCall(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    SnvUnknown *iface = IfaceOf(h);
    const SnvObjectReferenceMethods *m = SlotsOf(iface);
    AnnexCallerScope scope(Exec(ctx));
    // A plain property has no indexes, so the count is 0 and the index pointer null. The value
    // stays the caller's.
    if (isSet) return m->setProp(iface, property, 0, nullptr, Snv(value));
    ScriptValue me = ObjectValue(h);
    SnvValue out{kValueNull, 0};
    SnvResult r = m->getProp(iface, Snv(&me), property, 0, nullptr, &out);
    ScriptValue got = FromSnv(out);
    if (r != SNV_OK) {
        ReleaseValue(ctx, got);
        return r;
    }
    // The old value is released only once the new one is in hand, so a failed read leaves the
    // caller's value as it was.
    ReleaseValue(ctx, *value);
    *value = got;
    return SNV_OK;
}

int AssetPropRefProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    SnvResult r = PropertyCall(ctx, h, isSet, property, value);
    if (r == SNV_OK) return 1;
    // The read or write fails without an error unless the asset says it is 3D.
    Raise3DFailure(ctx, IfaceOf(h), r, property);
    return 0;
}

int PluginObjectRefProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    SnvResult r = PropertyCall(ctx, h, isSet, property, value);
    if (r == SNV_OK) return 1;
    // Unlike the asset type, every failed property access goes on to be raised, with the property
    // as the symbol concerned.
    RaiseServiceResult(ctx, r, property);
    return 0;
}

int PluginObjectRefDotProperty(ValueContext *ctx, KvlHandle h, SymbolId property, ScriptValue *out) {
    SnvUnknown *iface = IfaceOf(h);
    ScriptValue me = ObjectValue(h);
    SnvValue got{kValueNull, 0};
    SnvResult r;
    {
        AnnexCallerScope scope(Exec(ctx));
        // This slot asks for a reference where the property slot asks for the value. The answer is
        // written over out without releasing what was there, so out must not hold a value that
        // needs dropping.
        r = SlotsOf(iface)->getPropRef(iface, Snv(&me), property, 0, nullptr, &got);
    }
    if (r != SNV_OK) {
        ScriptValue dropped = FromSnv(got);
        ReleaseValue(ctx, dropped);
        RaiseServiceResult(ctx, r, property);
        return 0;
    }
    // As in RunMessage, null stands for the object itself, and the count goes up for the copy
    // placed in out.
    if (got.type == kValueNull && got.data == 0) {
        ++ObjectHeaderOf(h)->refCount;
        *out = ObjectValue(h);
    } else {
        *out = FromSnv(got);
    }
    return 1;
}

// ---- ilk, text form, operators -------------------------------------------------------------

SymbolId AssetPropRefIlk(ValueContext *, KvlHandle) { return kSymInstance; }

SymbolId PluginObjectRefIlk(ValueContext *ctx, KvlHandle h) {
    SnvUnknown *iface = IfaceOf(h);
    // The starting value is what a plug-in that fails without setting an ilk answers with, so the
    // caller gets a usable symbol even when an error is raised.
    SymbolId ilk = kSymInstance;
    SnvResult r;
    {
        AnnexCallerScope scope(Exec(ctx));
        r = SlotsOf(iface)->ilk(iface, &ilk);
    }
    if (r != SNV_OK) RaiseError(ctx, ZemResultToError(r));
    return ilk;
}

void DescribeRef(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    // The collector keeps its mark in the same word as the reference count, so the bit is masked
    // out before the count is shown.
    DescribeAppend(ctx, sink, arg, ListResourceText(2258, "<Prop Ref %d %lx>"),
                   {static_cast<int32_t>(ObjectHeaderOf(h)->refCount & ~kMarkBit),
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h))});
}

// The plug-in's text goes out as it stands, in sink-sized pieces.
void SinkText(const char *text, size_t n, DescribeSinkFn sink, void *arg) {
    // Each piece is a length byte, up to 255 bytes of text and a closing zero. A text of 600 bytes
    // goes out as 255, 255 and 90; an empty one sends nothing.
    uint8_t piece[261];
    while (n > 0) {
        size_t take = n < 255 ? n : 255;
        piece[0] = static_cast<uint8_t>(take);
        std::memcpy(piece + 1, text, take);
        piece[1 + take] = 0;
        // A sink that answers 0 wants no more, and the rest of the text is dropped.
        if (!sink(arg, piece)) return;
        text += take;
        n -= take;
    }
}

void PluginObjectRefDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    SnvUnknown *iface = IfaceOf(h);
    SnvValue out{kValueVoid, 0};
    SnvResult r;
    {
        AnnexCallerScope scope(Exec(ctx));
        r = SlotsOf(iface)->text(iface, &out);
    }
    ScriptValue text = FromSnv(out);
    if (r != SNV_OK) {
        ReleaseValue(ctx, text);
        RaiseError(ctx, ZemResultToError(r));
        return;
    }
    // The answer decides the form: a string is printed as it is, void prints as void, and any
    // other value falls back to the general reference text.
    if (ValueIsString(text.type)) {
        size_t n = 0;
        const char *bytes = StringValueLock(&text, &n);
        SinkText(bytes, n, sink, arg);
        // The bytes belong to the locked string, so they are used before the unlock, and the value
        // is released only after that.
        StringValueUnlock(&text);
    } else if (text.type == kValueVoid) {
        DescribeAppend(ctx, sink, arg, ListResourceText(2202, "<Void>"));
    } else {
        DescribeRef(ctx, h, sink, arg);
    }
    ReleaseValue(ctx, text);
}

SymbolId OperatorMessage(int32_t opcode) {
    // The table is indexed by opcode minus 4 and its 17 entries cover 0x04 to 0x14. Opcode 0x05
    // gives entry 1, add. Opcodes 0x06 and 0x09 both give minus, so the message alone does not
    // tell them apart.
    static const SymbolId kMessages[] = {
        kSymTimes,   kSymAdd,          kSymMinus, kSymDivide,    kSymMod,      kSymMinus,
        kSymConcat,  kSymConcatSpace,  kSymLess,  kSymLessEqual, kSymNotEqual, kSymEqual,
        kSymGreater, kSymGreaterEqual, kSymAnd,   kSymOr,        kSymNot,
    };
    if (opcode < 0x04 || opcode > 0x14) return -1;
    return kMessages[opcode - 0x04];
}

// The plug-in is always argument 1; the record's reserved word says when
// the script wrote it on the right.
int PluginObjectRefOperator(ValueContext *ctx, KvlHandle h, int32_t opcode) {
    SymbolId message = OperatorMessage(opcode);
    // An opcode without a message, or a stack without a left operand, is declined before anything
    // is touched.
    if (message < 0 || ctx->stackTop < kSlot) return 0;
    // The left operand is the top stack slot and the right one is in the accumulator.
    ScriptValue *leftSlot =
        reinterpret_cast<ScriptValue *>(static_cast<char *>(KvlHandleData(ctx->stack)) + ctx->stackTop - kSlot);
    ScriptValue left = *leftSlot, right = ctx->accumulator;
    // For 5 + obj the object is only on the right, so args become obj, 5 and the swap is flagged.
    // For obj + 5 the order stands. With the object on both sides nothing is swapped.
    bool swapped =
        right.type == kValueObject && ValueHandle(right) == h && !(left.type == kValueObject && ValueHandle(left) == h);
    ScriptValue args[2] = {swapped ? right : left, swapped ? left : right};
    SnvAnnexCallRecord record{nullptr, swapped ? SNV_OPERANDS_SWAPPED : 0, message, {kValueVoid, 0}, 2, Snv(args)};
    SnvUnknown *iface = IfaceOf(h);
    SnvResult r;
    {
        AnnexCallerScope scope(Exec(ctx));
        r = SlotsOf(iface)->callFunction(iface, &record);
    }
    // On failure both operands stay where they were, so the caller finds the stack and accumulator
    // as the operator left them.
    if (r != SNV_OK) {
        ScriptValue dropped = FromSnv(record.result);
        ReleaseValue(ctx, dropped);
        if (r != SNV_E_HANDLER_UNDEFINED && r != SNV_E_METHOD_UNDEFINED) RaiseServiceResult(ctx, r, message);
        return 0;
    }
    // The plug-in may have run scripts: the operands are read where they lie now.
    ctx->stackTop -= kSlot;
    ScriptValue leftNow =
        *reinterpret_cast<ScriptValue *>(static_cast<char *>(KvlHandleData(ctx->stack)) + ctx->stackTop);
    ScriptValue rightNow = ctx->accumulator;
    // The result is stored before the operands are dropped, because releasing them can run further
    // code and may destroy this very object. Nothing after this point may use h or iface.
    ctx->accumulator = FromSnv(record.result);
    ReleaseValue(ctx, leftNow);
    ReleaseValue(ctx, rightNow);
    return 1;
}

void AssetPropRefDestroy(ValueContext *ctx, KvlHandle h) { DestroyRef(ctx, h, false); }
void PluginObjectRefDestroy(ValueContext *ctx, KvlHandle h) { DestroyRef(ctx, h, true); }

int AssetPropRefDot(ValueContext *ctx, KvlHandle h, SymbolId property, ScriptValue *out) {
    return DotPropertyByProperty(ctx, h, property, out);
}

} // namespace

// Entries must follow the slot order of TypeMethodTable. Slot 15 is not the ring types' function,
// so ObjectIsRingType answers false, and the empty mark body means the collector learns nothing of
// what the interface holds.
const TypeMethodTable kAssetPropRefMethods = {AssetPropRefIlk,
                                              AssetPropRefCallMethod,
                                              MethodNotHandled,
                                              AssetPropRefDestroy,
                                              DescribeRef,
                                              MethodNoInteger,
                                              AssetPropRefProperty,
                                              MethodNoTellBegin,
                                              MethodNoTellEnd,
                                              MethodNotHandled,
                                              MethodNoOperator,
                                              AssetPropRefDot,
                                              MethodNoRelink,
                                              MethodNoMark,
                                              MethodNoReleaseContents,
                                              SweepReleaseObjectBlock,
                                              WriteVoid,
                                              nullptr};

// The table's address also serves as the type's identity, which HeldInterface compares. This type
// adds operators, its own text form and the reference-style dot access.
const TypeMethodTable kPluginObjectRefMethods = {PluginObjectRefIlk,
                                                 PluginObjectRefCallMethod,
                                                 MethodNotHandled,
                                                 PluginObjectRefDestroy,
                                                 PluginObjectRefDescribe,
                                                 MethodNoInteger,
                                                 PluginObjectRefProperty,
                                                 MethodNoTellBegin,
                                                 MethodNoTellEnd,
                                                 MethodNotHandled,
                                                 PluginObjectRefOperator,
                                                 PluginObjectRefDotProperty,
                                                 MethodNoRelink,
                                                 MethodNoMark,
                                                 MethodNoReleaseContents,
                                                 SweepReleaseObjectBlock,
                                                 WriteVoid,
                                                 nullptr};

KvlHandle NewAssetPropRef(ValueContext *ctx, SnvUnknown *iface) { return NewRef(ctx, &kAssetPropRefMethods, iface); }
KvlHandle NewPluginObjectRef(ValueContext *ctx, SnvUnknown *iface) {
    return NewRef(ctx, &kPluginObjectRefMethods, iface);
}

// The returned handle and the value in out share the single reference the object is born with, so
// only one of them may be released. On failure out is left unwritten.
KvlHandle MakeAssetPropRefValue(ValueContext *ctx, SnvUnknown *iface, ScriptValue *out) {
    KvlHandle h = NewAssetPropRef(ctx, iface);
    if (h != nullptr && out != nullptr) *out = ObjectValue(h);
    return h;
}
// Follows the same ownership rule as MakeAssetPropRefValue.
KvlHandle MakePluginObjectRefValue(ValueContext *ctx, SnvUnknown *iface, ScriptValue *out) {
    KvlHandle h = NewPluginObjectRef(ctx, iface);
    if (h != nullptr && out != nullptr) *out = ObjectValue(h);
    return h;
}

namespace {
int HeldInterface(const ScriptValue *value, const TypeMethodTable *methods, SnvUnknown **out) {
    // Void, other value types, a null handle and objects of other types all answer 0 and leave out
    // untouched.
    if (value == nullptr || value->type != kValueObject || value->data == 0 ||
        !ObjectIsOfType(ValueHandle(*value), methods))
        return 0;
    // The interface is lent without a new reference; a caller that keeps it beyond the value's
    // life must add one.
    if (out != nullptr) *out = IfaceOf(ValueHandle(*value));
    return 1;
}
} // namespace

int AssetPropRefInterface(const ScriptValue *value, SnvUnknown **out) {
    return HeldInterface(value, &kAssetPropRefMethods, out);
}
int PluginObjectRefInterface(const ScriptValue *value, SnvUnknown **out) {
    return HeldInterface(value, &kPluginObjectRefMethods, out);
}
int IsPluginObjectRef(const ScriptValue *value) { return HeldInterface(value, &kPluginObjectRefMethods, nullptr); }

int DispatchToPropInterface(ValueContext *ctx, SnvUnknown *iface, SymbolId message) {
    // The interface reference passes to the wrapper here and is used up on every path, even when
    // the message is declined.
    KvlHandle wrapper = NewAssetPropRef(ctx, iface);
    if (wrapper == nullptr) return 0;
    ScriptValue *first = BuiltinArgInline(ctx, 1);
    if (first == nullptr) {
        ReleaseObjectBlock(ctx, wrapper);
        return 0;
    }
    // The original argument 1 keeps its reference in aside while the wrapper stands in its slot,
    // so that the call method sees the wrapper as the object.
    ScriptValue aside = *first;
    *first = ObjectValue(wrapper);
    int handled = kAssetPropRefMethods.callMethod(ctx, wrapper, message);
    if (handled) {
        // Once the message is handled, the original value is no longer needed. The wrapper is not
        // released here, since its one reference now belongs to the argument slot.
        ReleaseValue(ctx, aside);
        return 1;
    }
    // The stack may have moved during the call: argument 1 is found again.
    first = BuiltinArgInline(ctx, 1);
    // A declined message must leave the arguments as they came, so that the caller can try
    // something else. The original goes back only if the slot still holds the wrapper; otherwise
    // its reference is dropped.
    if (first != nullptr && first->type == kValueObject && ValueHandle(*first) == wrapper) *first = aside;
    else ReleaseValue(ctx, aside);
    ReleaseObjectBlock(ctx, wrapper);
    return 0;
}
