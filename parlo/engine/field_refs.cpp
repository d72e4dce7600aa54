// Field references: made, narrowed, read, counted, put into and deleted from.
#include "parlo/engine/field_refs.h"

#include <cstring>

#include "parlo/engine/engine_state.h"
#include "parlo/values/formatter.h"
#include "parlo/values/list.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

namespace {

// The switches below compare incoming messages with these numbers directly, so each must equal the
// id the symbol table gives that message. kSymGetProp and kSymSetProp, used beside them, come from
// an included header.
enum : SymbolId {
    kSymDelete = 87,
    kSymSetContents = 91,
    kSymSetContentsBefore = 92,
    kSymSetContentsAfter = 93,
    kSymGetPropRef = 129,
    kSymLength = 138,
    kSymPrepend = 202,
    kSymAppend = 206,
    kSymGetaProp = 213,
    kSymSetaProp = 220,
    kSymCount = 221,
    kSymHilite = 280,
};
enum : int32_t {
    kErrHandlerNotFound = 5,
    kErrWrongType = 19,
    kErrWrongArgCount = 25,
    kErrPropertyNotFound = 55,
    kErrNoMemory = 2
};

FieldRefBlock *RefOf(KvlHandle h) { return static_cast<FieldRefBlock *>(KvlHandleData(h)); }
// Sound only while the ValueContext is the `values` part at the very start of an ExecContext,
// which is how the engine passes it. A ValueContext standing alone would be read past its end.
ExecContext *Exec(ValueContext *ctx) { return reinterpret_cast<ExecContext *>(ctx); }

// A level counts as set when either bound is nonzero: {3, 0} is a range, {0, 0} is none. With no
// level set the reference means the whole text.
bool HasRange(const ChunkRanges &r) {
    for (const ChunkLevel &l : r.level)
        if (l.first != 0 || l.last != 0) return true;
    return false;
}

// The chunk level a symbol names, -1 for none. Plural forms only when counting.
int32_t LevelOfSymbol(SymbolId s, bool plural) {
    // The row number is the level: it indexes ChunkRanges::level and also the count kinds in
    // FieldRefCallMethod, so the order must not change. For `words` the answer is 1 when plural is
    // true and -1 when it is false.
    static const char *const kNames[4][2] = {
        {"char", "chars"}, {"word", "words"}, {"item", "items"}, {"line", "lines"}};
    for (int32_t level = 0; level < 4; ++level) {
        if (s == InternCName(kNames[level][0]) || (plural && s == InternCName(kNames[level][1]))) return level;
    }
    // A paragraph is treated as another name for a line.
    if (s == InternCName("paragraph") || (plural && s == InternCName("paragraphs"))) return kChunkLine;
    return -1;
}

// The field's member: its name when it was given by one, else its number.
ScriptValue MemberNumberOf(const FieldRefBlock *r) {
    // The value is lent, not retained: callers pass it to a hook and must not release it. A void
    // container is the sign to use index, which is why NewFieldRefOfFieldValue never stores a void
    // member.
    return r->container.type != kValueVoid ? r->container : IntegerValue(r->index);
}
bool IsVariableKind(int32_t kind) { return kind >= 0 && kind < kFieldRefField; }
// 0xFFFF marks a library that was not given, and the hooks get 0 in its place.
int32_t CastLibOf(const FieldRefBlock *r) { return r->castWord == 0xFFFF ? 0 : r->castWord; }

// The whole text of the container as a new string in *out (1), or 0 with
// an error raised.
int ContainerText(ValueContext *ctx, KvlHandle h, ScriptValue *out) {
    // *out is made void first, so a caller may release it after a failure as well as after a
    // success.
    FieldRefBlock *r = RefOf(h);
    *out = VoidValue();
    if (r->kind == kFieldRefValue) {
        *out = r->container;
        // The copy gets its own count before it is turned into text, so the conversion works on
        // the copy and the reference keeps the value it holds.
        RetainValue(ctx, out);
        if (!ValueIsString(out->type)) ValueToStringInPlace(Exec(ctx), out);
        return ValueIsString(out->type) ? 1 : 0;
    }
    if (r->kind == kFieldRefField) {
        const FieldScriptHooks *hooks = CurrentFieldScriptHooks();
        ScriptValue member = MemberNumberOf(r);
        if (hooks == nullptr || hooks->fieldText == nullptr) {
            RaiseError(ctx, kRuntimeErrorNotAFieldCastMember);
            return 0;
        }
        // A hook that reports success but leaves something other than a string still counts as a
        // failure, since callers go on to lock the result as text.
        return hooks->fieldText(Exec(ctx), &member, CastLibOf(r), out) != 0 && ValueIsString(out->type);
    }
    if (IsVariableKind(r->kind)) {
        // A variable not made yet reads as the empty text.
        ScriptValue *slot = VariableContainerSlot(Exec(ctx), r->kind, r->index, 0);
        if (slot == nullptr) return MakeStringValue(ctx, "", 0, out) != 0;
        *out = *slot;
        RetainValue(ctx, out);
        if (!ValueIsString(out->type)) ValueToStringInPlace(Exec(ctx), out);
        return ValueIsString(out->type) ? 1 : 0;
    }
    RaiseError(ctx, kErrWrongType);
    return 0;
}

// The referenced chunk's text as a new string.
int ChunkText(ValueContext *ctx, KvlHandle h, ScriptValue *out) {
    // When the container can't be read, *out is not written at all. Callers therefore pass a value
    // that can be released as it stands.
    ScriptValue whole;
    if (!ContainerText(ctx, h, &whole)) {
        ReleaseValue(ctx, whole);
        return 0;
    }
    // CopyChunkText gets the address of this local copy, so whatever it writes there doesn't reach
    // the ranges kept in the reference.
    ChunkRanges ranges = RefOf(h)->ranges;
    if (!HasRange(ranges)) {
        *out = whole;
        // The whole text is handed to the caller with its count, so it isn't released here.
        return 1;
    }
    int ok = CopyChunkText(Exec(ctx), &ranges, &whole, out);
    ReleaseValue(ctx, whole);
    return ok;
}

// Changes the field's text through a slot of ours: the put or the delete
// of the chunk, then the text written back.
template <typename Change> int ChangeField(ValueContext *ctx, KvlHandle h, Change change) {
    // The callback gets a slot and either the ranges or null for the whole text. For a variable
    // the slot is the real one and the change is finished when the callback returns; for a field
    // it is a temporary text that must be written back through setFieldText. A held value has
    // nowhere to be written back to, so that kind raises an error.
    FieldRefBlock *r = RefOf(h);
    if (IsVariableKind(r->kind)) {
        // A variable is changed in its own slot, made when missing.
        ScriptValue *slot = VariableContainerSlot(Exec(ctx), r->kind, r->index, 1);
        if (slot == nullptr) return 0;
        ChunkRanges ranges = r->ranges;
        return change(slot, HasRange(ranges) ? &ranges : nullptr) ? 1 : 0;
    }
    if (r->kind != kFieldRefField) {
        RaiseError(ctx, kErrWrongType);
        return 0;
    }
    const FieldScriptHooks *hooks = CurrentFieldScriptHooks();
    ScriptValue slot;
    // For a field this fails when there are no hooks, so `hooks` needs no null test at the write
    // further down.
    if (!ContainerText(ctx, h, &slot)) {
        ReleaseValue(ctx, slot);
        return 0;
    }
    ChunkRanges ranges = RefOf(h)->ranges;
    // The callback may leave a value that isn't text in the slot; the field is then left as it
    // was, because nothing has been written back yet.
    if (!change(&slot, HasRange(ranges) ? &ranges : nullptr) || !ValueIsString(slot.type)) {
        ReleaseValue(ctx, slot);
        return 0;
    }
    size_t n = 0;
    // The bytes stay locked until the hook has returned, and are unlocked before the slot that
    // owns them is released.
    const char *text = StringValueLock(&slot, &n);
    ScriptValue member = MemberNumberOf(RefOf(h));
    int ok = hooks->setFieldText != nullptr &&
             hooks->setFieldText(Exec(ctx), &member, CastLibOf(RefOf(h)), reinterpret_cast<const uint8_t *>(text), n);
    StringValueUnlock(&slot);
    ReleaseValue(ctx, slot);
    return ok;
}

int PutValue(ValueContext *ctx, KvlHandle h, int32_t mode, const ScriptValue *value) {
    // PutIntoSlot takes over the value it is given, while the caller's argument keeps its own
    // count, so a second count is taken here. Each way out must either hand that count over or
    // release it.
    ScriptValue v = *value;
    RetainValue(ctx, &v);
    const int32_t kind = RefOf(h)->kind;
    if (kind != kFieldRefField && !IsVariableKind(kind)) {
        ReleaseValue(ctx, v);
        RaiseError(ctx, kErrWrongType);
        return 0;
    }
    bool handedOver = false;
    // The callback may never run, for instance when the field's text can't be read; handedOver
    // then stays false and the count is released below. Conversion to text happens only for a
    // plain put over a whole field: with a chunk range, or a put before or after, the value
    // reaches PutIntoSlot unconverted.
    int done = ChangeField(ctx, h, [&](ScriptValue *slot, ChunkRanges *ranges) {
        // A field holds text only; a variable takes the value as it is.
        if (kind == kFieldRefField && ranges == nullptr && mode == kPutInto && !ValueIsString(v.type))
            ValueToStringInPlace(Exec(ctx), &v);
        handedOver = true; // the put takes the value, whatever it answers
        return PutIntoSlot(Exec(ctx), mode, ranges, slot, v) != 0;
    });
    if (!handedOver) ReleaseValue(ctx, v);
    return done;
}

// Narrows the reference with (#chunk, first [, last]) from argument `at`
// on; last is the argument count to take. 1 done, 0 with an error raised.
int Narrow(ValueContext *ctx, KvlHandle h, int32_t at, int32_t last) {
    // For (ref, #word, 2, 4) the call is Narrow(ctx, h, 2, 4): argument 2 names level 1, argument
    // 3 gives first = 2 and argument 4 gives last = 4. With (ref, #word, 2) the argument count is
    // 3, so last stays 0.
    if (last < at) {
        RaiseError(ctx, kErrWrongArgCount);
        return 0;
    }
    ScriptValue *chunk = BuiltinArg(ctx, at);
    int32_t level = chunk->type == kValueSymbol ? LevelOfSymbol(static_cast<SymbolId>(ValueInt(*chunk)), false) : -1;
    if (level < 0) {
        RaiseErrorWithValue(ctx, kErrPropertyNotFound, chunk->type, chunk->data);
        return 0;
    }
    int32_t first = 0, end = 0;
    if (last >= at + 1 && !ValueToIntegerChecked(ctx, BuiltinArg(ctx, at + 1), &first)) return 0;
    if (last >= at + 2 && !ValueToIntegerChecked(ctx, BuiltinArg(ctx, at + 2), &end)) return 0;
    // Written after both numbers have been converted, so a bad argument leaves the reference
    // unchanged. The level is set in the reference itself and the other levels are kept, which
    // lets a word range be followed by a char range within it.
    ChunkLevel &l = RefOf(h)->ranges.level[level];
    l.first = first;
    l.last = end;
    l.found = 0;
    return 1;
}

// Ends the call with a value the caller owns. When an error is pending the value is released and
// the call ends with no result, so it neither leaks nor hides the error.
void ReturnOwned(ValueContext *ctx, ScriptValue *value) {
    if (ctx->errorNumber != 0) {
        ReleaseValue(ctx, *value);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    ReturnFromBuiltin(ctx, value);
}

// Answers 1 for a message it knows even when the arguments were wrong and an error was raised; 0
// means only that the message is unknown here.
int FieldRefCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    const int32_t n = BuiltinArgCount(ctx);
    ScriptValue self = ObjectValue(h);
    RetainValue(ctx, &self); // the reference stays while its message runs
    ScriptValue result = VoidValue();
    int handled = 1;
    switch (message) {
    case kSymSetContents:
    case kSymSetContentsBefore:
    case kSymSetContentsAfter:
    case kSymPrepend:
    case kSymAppend: {
        const int32_t mode = message == kSymSetContents                                   ? kPutInto
                             : message == kSymSetContentsBefore || message == kSymPrepend ? kPutBefore
                                                                                          : kPutAfter;
        // The count includes the reference itself, so 2 means the reference and the text to put.
        if (n != 2) RaiseErrorWithValue(ctx, kErrWrongArgCount, kValueInteger, static_cast<uint32_t>(n));
        else PutValue(ctx, h, mode, BuiltinArg(ctx, 2));
        break;
    }
    case kSymDelete:
        // Without a range the whole content goes: the old value is released and an empty string
        // made in the same slot. ChangeField then writes that back for a field, while a variable
        // already holds it.
        ChangeField(ctx, h, [&](ScriptValue *slot, ChunkRanges *ranges) {
            if (ranges == nullptr) {
                ReleaseValue(ctx, *slot);
                return MakeStringValue(ctx, "", 0, slot) != 0;
            }
            return DeleteInSlot(Exec(ctx), ranges, slot) != 0;
        });
        break;
    case kSymGetPropRef:
        // The answer is this same reference, narrowed, not a new object; it is retained once more
        // because the result and `self` each release or hand over a count.
        if (Narrow(ctx, h, 2, n)) {
            result = self;
            RetainValue(ctx, &result);
        }
        break;
    case kSymGetProp:
    case kSymGetaProp:
        if (Narrow(ctx, h, 2, n)) ChunkText(ctx, h, &result);
        break;
    case kSymSetProp:
    case kSymSetaProp:
        // The last argument is the value and those between narrow the reference. For (ref, #word,
        // 2, 4, "x") n is 5, so Narrow reads arguments 2 to 4 and argument 5 is put.
        if (n < 3) RaiseError(ctx, kErrWrongArgCount);
        else if (Narrow(ctx, h, 2, n - 1)) PutValue(ctx, h, kPutInto, BuiltinArg(ctx, n));
        break;
    case kSymCount: {
        ScriptValue *kind = n >= 2 ? BuiltinArg(ctx, 2) : nullptr;
        int32_t level = kind != nullptr && kind->type == kValueSymbol
                            ? LevelOfSymbol(static_cast<SymbolId>(ValueInt(*kind)), true)
                            : -1;
        // An unknown chunk name and a missing argument are told apart: the first raises an error
        // carrying the offending value, the second an argument count error.
        if (level < 0) {
            if (kind != nullptr) RaiseErrorWithValue(ctx, kErrHandlerNotFound, kind->type, kind->data);
            else RaiseError(ctx, kErrWrongArgCount);
            break;
        }
        ScriptValue text;
        if (ChunkText(ctx, h, &text)) {
            size_t length = 0;
            const char *bytes = StringValueLock(&text, &length);
            static const int32_t kKinds[4] = {kCountChars, kCountWords, kCountItems, kCountLines};
            result = IntegerValue(CountChunks(Exec(ctx), kKinds[level], reinterpret_cast<const uint8_t *>(bytes),
                                              static_cast<int32_t>(length)));
            StringValueUnlock(&text);
        }
        // Done on both paths: the text is a fresh or shared string owned here, and is still a
        // releasable value when ChunkText failed.
        ReleaseValue(ctx, text);
        break;
    }
    case kSymHilite: {
        if (RefOf(h)->kind != kFieldRefField) {
            RaiseError(ctx, kErrWrongType);
            break;
        }
        ScriptValue whole;
        if (ContainerText(ctx, h, &whole)) {
            size_t length = 0;
            const auto *text = reinterpret_cast<const uint8_t *>(StringValueLock(&whole, &length));
            // Starts from the whole text, 0 to its length in bytes, and lets the ranges narrow it.
            // An empty text skips the narrowing and passes 0, 0.
            int32_t start = 0, end = static_cast<int32_t>(length);
            ChunkRanges ranges = RefOf(h)->ranges;
            if (HasRange(ranges) && end > 0) NarrowChunkRange(Exec(ctx), &ranges, &start, &end, text, nullptr, nullptr);
            // The hook needs just the two offsets, so the text is unlocked before the field is
            // touched.
            StringValueUnlock(&whole);
            const FieldScriptHooks *hooks = CurrentFieldScriptHooks();
            ScriptValue member = MemberNumberOf(RefOf(h));
            if (hooks != nullptr && hooks->hiliteField != nullptr)
                hooks->hiliteField(Exec(ctx), &member, CastLibOf(RefOf(h)), start, end);
        }
        ReleaseValue(ctx, whole);
        break;
    }
    // The call is left unfinished with its arguments in place, so the caller can try another way
    // to answer it.
    default: handled = 0; break;
    }
    // Finishing the call may drop the stack's count on the reference, so `self` is released after
    // it.
    if (handled) ReturnOwned(ctx, &result);
    ReleaseValue(ctx, self);
    return handled;
}

int FieldRefProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    if (property == kSymLength && !isSet) {
        // Gives the length in bytes of the referenced chunk, not of the whole container. It
        // answers 1 even when the text can't be read, since the property is known and the error
        // has been raised.
        ScriptValue text;
        if (ChunkText(ctx, h, &text)) {
            size_t length = 0;
            StringValueLock(&text, &length);
            StringValueUnlock(&text);
            *value = IntegerValue(static_cast<int32_t>(length));
        }
        ReleaseValue(ctx, text);
        return 1;
    }
    // ref.word reads a word chunk: the rest goes as getProp and setProp.
    return ObjectPropertyByMessage(ctx, h, isSet, property, value);
}

void FieldRefDestroy(ValueContext *ctx, KvlHandle h) {
    // The block stops naming the value before the value is released, so nothing run by that
    // release can reach it through this reference.
    ScriptValue held = RefOf(h)->container;
    RefOf(h)->container = VoidValue();
    ReleaseValue(ctx, held);
    DisposeSimpleObject(ctx, h);
}

void FieldRefDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    // The mark bit shares a word with the reference count and is masked off, so the printed number
    // is the count alone.
    DescribeAppend(ctx, sink, arg, ListResourceText(2263, "<Field Ref %d %lx>"),
                   {static_cast<int32_t>(ObjectHeaderOf(h)->refCount & ~kMarkBit),
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h))});
}

SymbolId FieldRefIlk(ValueContext *, KvlHandle) { return kSymField; }

// Takes the container over whatever the outcome: it goes into the block or is released on failure,
// so callers must not release it again. The ranges aren't set here and rely on the new block being
// zeroed, which means the whole text.
int NewRef(ValueContext *ctx, int32_t kind, ScriptValue container, uint16_t index, uint16_t castWord,
           ScriptValue *out) {
    KvlHandle h = NewSimpleObject(ctx, &kFieldRefMethods, sizeof(FieldRefBlock));
    if (h == nullptr) {
        ReleaseValue(ctx, container);
        RaiseError(ctx, kErrNoMemory);
        return 0;
    }
    FieldRefBlock *r = RefOf(h);
    r->container = container;
    r->index = index;
    r->castWord = castWord;
    r->kind = kind;
    *out = ObjectValue(h);
    return 1;
}

} // namespace

int NewFieldRefOfValue(ValueContext *ctx, ScriptValue container, ScriptValue *out) {
    return NewRef(ctx, kFieldRefValue, container, 0, 0xFFFF, out);
}

int NewFieldRefOfField(ValueContext *ctx, uint16_t member, uint16_t castLib, ScriptValue *out) {
    return NewRef(ctx, kFieldRefField, VoidValue(), member, castLib, out);
}

int NewFieldRefOfFieldValue(ValueContext *ctx, ScriptValue member, uint16_t castLib, ScriptValue *out) {
    int32_t number = 0;
    // A number from 0 to 65535 fits index and is stored there. A name, or a number such as -1 or
    // 70000, is kept as a value in container instead of being cut to 16 bits.
    if (member.type == kValueInteger && (number = ValueInt(member)) >= 0 && number <= 0xFFFF)
        return NewRef(ctx, kFieldRefField, VoidValue(), static_cast<uint16_t>(number), castLib, out);
    // Void becomes the number 0, because a void container would tell MemberNumberOf to read index.
    if (member.type == kValueVoid) member = IntegerValue(0);
    return NewRef(ctx, kFieldRefField, member, 0, castLib, out);
}

int NewFieldRefOfVariable(ValueContext *ctx, int32_t kind, uint16_t index, ScriptValue *out) {
    if (!IsVariableKind(kind)) {
        RaiseError(ctx, kErrWrongType);
        return 0;
    }
    return NewRef(ctx, kind, VoidValue(), index, 0xFFFF, out);
}

bool IsFieldRef(const ScriptValue *value) {
    return value != nullptr && value->type == kValueObject && ObjectIsOfType(ValueHandle(*value), &kFieldRefMethods);
}

// Shorter than the list FieldRefCallMethod answers: delete, hilite, getaProp and setaProp are left
// out. A message added to one switch isn't added to the other.
bool IsFieldRefMessage(SymbolId message) {
    switch (message) {
    case kSymSetContents:
    case kSymSetContentsBefore:
    case kSymSetContentsAfter:
    case kSymGetPropRef:
    case kSymGetProp:
    case kSymSetProp:
    case kSymCount:
    case kSymPrepend:
    case kSymAppend: return true;
    default: return false;
    }
}

// The entries are positional and must follow the member order of TypeMethodTable.
const TypeMethodTable kFieldRefMethods = {FieldRefIlk,
                                          FieldRefCallMethod,
                                          MethodNotHandled,
                                          FieldRefDestroy,
                                          FieldRefDescribe,
                                          MethodNoInteger,
                                          FieldRefProperty,
                                          MethodNoTellBegin,
                                          MethodNoTellEnd,
                                          MethodNotHandled,
                                          MethodNoOperator,
                                          DotPropertyByProperty,
                                          MethodNoRelink,
                                          MethodNoMark,
                                          MethodNoReleaseContents,
                                          SweepReleaseObjectBlock,
                                          WriteVoid,
                                          nullptr};
