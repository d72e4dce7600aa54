/*
 * Runs the opcodes that read, count, replace, delete and select parts of a text by character,
 * word, item or line, and those for numbered properties such as the last chunk or the float
 * precision. An opcode body takes its operands off the value stack, finds the variable slot or
 * asks the field hooks for the text, and passes both to the shared narrowing code. Narrowing turns
 * four first/last pairs into one byte range, from lines inward to characters, and records how far
 * the text reached. Put and delete then rebuild the text around that range; a field's text is
 * changed in a temporary slot and written back afterwards. The item delimiter comes from the
 * engine and the field hooks from one table shared by the contexts, so changing either affects
 * later opcodes.
 */
#include "parlo/engine/chunks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "parlo/engine/builtins.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/compiler.h"
#include "parlo/engine/field_refs.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/opcodes.h"
#include "parlo/engine/property_classes.h"
#include "parlo/engine/script_api.h"
#include "parlo/values/object.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/string_range.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"

#include "platform/memory.h"

namespace {

// Raised where a field or the stage would be needed: no member can be found
// until casts are reachable from scripts.
constexpr int32_t kErrorMemberNotFound = 35;
constexpr int32_t kErrorStringExpected = 10;
constexpr int32_t kErrorStringMemory = 3;
constexpr int32_t kErrorVariableNotDefined = 50;
constexpr int32_t kErrorMethodNotDefined = 26;
constexpr int32_t kErrorPropertyNotFound = 55;
constexpr int32_t kErrorCannotSet = 57;
// A text made by a put never grows past this: a chunk number far beyond the
// end would otherwise ask for gigabytes of padding.
constexpr int64_t kMaxTextLength = 0x3FFFFFFF;

ValueContext *Values(ExecContext *c) { return &c->values; }
// Without an engine the delimiter is a comma; otherwise it is read afresh at each call, so a
// script's change takes effect at the next chunk operation.
uint8_t ItemDelimiter(ExecContext *c) {
    return c->values.engine != nullptr ? c->values.engine->itemDelimiter : static_cast<uint8_t>(',');
}

// The value `below` places under the accumulator (1 = just under it).
ScriptValue *Below(ExecContext *c, int32_t below) {
    // stackTop is a byte offset just past the last slot, hence the subtraction. The address comes
    // from the handle's present data, so it must not be kept across a call that can move the value
    // stack.
    char *base = static_cast<char *>(KvlHandleData(c->values.stack));
    return reinterpret_cast<ScriptValue *>(base + c->values.stackTop - below * kSlot);
}
// The accumulator is not counted here: it lives outside the stack block, and n refers to the slots
// beneath it.
bool HasBelow(ExecContext *c, int32_t n) { return c->values.stack != nullptr && c->values.stackTop >= n * kSlot; }

// ---- Character stepping ---------------------------------------------------------

// With double-byte text a lead byte and the byte after it are one character.
bool IsLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// A lead byte that is the last byte before end counts as a character of its own, so stepping by
// this length does not pass end even when a range cuts a pair in two.
int32_t CharLength(const uint8_t *text, int32_t p, int32_t end) {
    if (DoubleByteText() && p + 1 < end && IsLeadByte(text[p])) return 2;
    return 1;
}

// With kStyleWords a run of blanks separates two chunks and leading blanks are passed over. With
// kStyleByte each delimiter separates, so two in a row enclose an empty chunk. With kStyleChars
// there is no separator.
enum Style { kStyleWords, kStyleByte, kStyleChars };

// Takes in the control characters as well as the space, so a tab or a return also ends a word.
bool IsBlank(uint8_t b) { return b < 33; }

// How a level splits its text: words by blanks, items by the delimiter
// (blank and zero delimiters make items behave like words and characters).
Style StyleOf(ExecContext *c, int32_t level, uint8_t *delimiter) {
    // *delimiter is left unset for the word level, so callers must look at the returned style
    // before using it.
    if (level == kChunkWord) return kStyleWords;
    if (level == kChunkLine) {
        *delimiter = '\r';
        return kStyleByte;
    }
    uint8_t d = ItemDelimiter(c);
    *delimiter = d;
    if (d == ' ') return kStyleWords;
    if (d == 0) return kStyleChars;
    return kStyleByte;
}

// Narrows [*start, *end) to characters first to last; first must be at least 1. A last below 1
// means the single character first, while a last between 1 and first - 1 gives an empty range in
// front of first. With "hello" and 2 to 3 the first loop moves p to 1, the second to 3, and the
// result is bytes 1 to 3, "el".
void SelectChars(ChunkLevel *r, int32_t *start, int32_t *end, const uint8_t *text) {
    int32_t p = *start, e = *end;
    // 64-bit counting keeps last - first + 1 from overflowing when a script asks for a very large
    // last.
    int64_t stepped = 0;
    for (int64_t i = 1; i < r->first && p < e; ++i, ++stepped) p += CharLength(text, p, e);
    int32_t s = p;
    int64_t last = r->last < 1 ? r->first : r->last;
    for (int64_t i = 0; i < last - r->first + 1 && p < e; ++i, ++stepped) p += CharLength(text, p, e);
    // found is one more than the characters passed, which lets a put work out its padding. For
    // character 6 of "abc" three are passed and found is 4, so two spaces are missing before
    // position 6.
    r->found = static_cast<int32_t>(stepped + 1);
    *start = s;
    *end = p;
}

// Narrows [*start, *end) to chunks first to last of a word, item or line level, and leaves in
// r->found the number of the furthest chunk up to first that has a place in the text. The first
// loop walks to the start of chunk first, the second to the end of chunk last. For item 2 of
// "a,b,,d" p goes 0, 1, 2 and then stops at 3, giving "b"; item 3 is the empty range at 4.
void SelectLevel(ExecContext *c, int32_t level, ChunkLevel *r, int32_t *start, int32_t *end, const uint8_t *text) {
    uint8_t delimiter = 0;
    Style style = StyleOf(c, level, &delimiter);
    if (style == kStyleChars) {
        SelectChars(r, start, end, text);
        return;
    }
    auto isDelimiter = [&](uint8_t b) { return style == kStyleWords ? IsBlank(b) : b == delimiter; };
    int32_t p = *start, e = *end;
    auto skipBlanks = [&] {
        if (style == kStyleWords)
            while (p < e && IsBlank(text[p])) ++p;
    };
    // Single-byte text is scanned a byte at a time (a delimiter through
    // memchr); double-byte text a character at a time, so that no second
    // byte of a character is taken for a delimiter. Either way each level
    // passes over its text once.
    const bool doubleByte = DoubleByteText() != 0;
    auto toDelimiter = [&] {
        if (doubleByte) {
            while (p < e && !isDelimiter(text[p])) p += CharLength(text, p, e);
        } else if (style == kStyleWords) {
            while (p < e && !IsBlank(text[p])) ++p;
        } else if (p < e) {
            // The p < e test before this call also keeps a null text, which comes with an empty
            // range, from reaching memchr.
            const void *found = std::memchr(text + p, delimiter, static_cast<size_t>(e - p));
            p = found != nullptr ? static_cast<int32_t>(static_cast<const uint8_t *>(found) - text) : e;
        }
    };
    skipBlanks();
    int64_t count = 1;
    r->found = 1;
    while (count < r->first) {
        toDelimiter();
        // found advances only when a delimiter was really passed, while count advances regardless.
        // Item 2 of "a" therefore ends with count 2 but found 1, which tells a put that one comma
        // is missing; item 2 of "a," ends with found 2 and needs none.
        if (p < e) {
            ++p;
            skipBlanks();
            r->found = static_cast<int32_t>(count + 1);
        }
        ++count;
        if (p >= e) {
            // Nothing more to pass: the chunk is the empty range at the end.
            break;
        }
    }
    // Chunk first lies beyond the text. The empty range at the end is where a put appends its
    // padding and value, and what a read returns as empty text.
    if (count < r->first) {
        *start = e;
        *end = e;
        return;
    }
    int32_t chunkStart = p;
    // A last below first is raised to first, so one chunk is taken. This differs from SelectChars,
    // where a last from 1 up to first - 1 selects nothing.
    int64_t last = r->last < r->first ? r->first : r->last;
    for (int64_t k = r->first;; ++k) {
        toDelimiter();
        // Stops on the delimiter after chunk last without taking it in, while delimiters between
        // the chunks stay inside the range: items 1 to 2 of "a,b,c" give "a,b".
        if (k >= last || p >= e) break;
        ++p;
        skipBlanks();
    }
    *start = chunkStart;
    *end = p;
}

// ---- Container access ------------------------------------------------------------

// The slot of variable container (kind, index); null when there is none.
// Argument and local numbers come from the stack, so they are checked
// against the running handler here.
ScriptValue *ContainerSlot(ExecContext *c, int32_t kind, int32_t index, int create) {
    if (kind == kVarArgument || kind == kVarLocal) {
        KvlHandle script = c->frame.script;
        HandlerRecord *r = script != nullptr ? HandlerRecordAt(script, c->frame.handlerIndex) : nullptr;
        if (r == nullptr) return nullptr;
        // The handler record holds the counts, and slots are numbered from 0, so an index equal to
        // the count is already refused. Without a running script there are no arguments or locals
        // to reach.
        int32_t count = kind == kVarArgument ? r->argCount : r->localCount;
        if (index < 0 || index >= count) return nullptr;
    } else if (kind < kVarByName || kind > kVarProperty) {
        return nullptr;
    }
    return VariableSlotByKind(c, kind, index, create);
}

// Finds the slot for a change, creating the variable where its kind allows that. The general "not
// defined" error is raised only when no error is pending, so a more exact one raised during the
// lookup is kept.
ScriptValue *PreparedSlot(ExecContext *c, int32_t kind, int32_t index) {
    ValueContext *v = Values(c);
    ScriptValue *slot = ContainerSlot(c, kind, index, 1);
    if (slot == nullptr) {
        if (v->errorNumber == 0 && v->state != kStateError) RaiseError(v, kErrorVariableNotDefined);
        return nullptr;
    }
    return slot;
}

// Converts the value where it stands, so a variable's own slot becomes text too. Success is judged
// by the type afterwards, and an error the conversion raised itself is not replaced by the memory
// error.
bool MakeText(ExecContext *c, ScriptValue *value) {
    if (!ValueIsString(value->type)) ValueToStringInPlace(c, value);
    if (ValueIsString(value->type)) return true;
    ValueContext *v = Values(c);
    if (v->errorNumber == 0 && v->state != kStateError) RaiseError(v, kErrorStringMemory);
    return false;
}

// Calls setContentsAfter or setContentsBefore of the object in a variable.
int32_t SetContentsOfObject(ExecContext *c, ScriptValue object, SymbolId method, ScriptValue value) {
    // Takes over value: each failure path up to the push releases it, and after the push the stack
    // owns it. The object still belongs to its variable, so it gets a reference of its own before
    // it is pushed.
    ValueContext *v = Values(c);
    KvlHandle h = ValueHandle(object);
    const TypeMethodTable *m = h != nullptr ? ObjectMethods(h) : nullptr;
    if (m == nullptr || m->callMethod == nullptr) {
        ReleaseValue(v, value);
        RaiseErrorWithValue(v, kErrorMethodNotDefined, object.type, object.data);
        return 0;
    }
    // The call is laid out as a handler call: object, value, then the argument count 2. The depth
    // and a retained copy of the accumulator are kept, so the stack can be put back however far
    // the pushes or the method got.
    int32_t savedTop = v->stackTop;
    ScriptValue saved = v->accumulator;
    RetainValue(v, &saved);
    RetainValue(v, &object);
    if (!PushValue(v, object)) {
        ReleaseValue(v, object);
        ReleaseValue(v, value);
        ReleaseValue(v, saved);
        return 0;
    }
    if (!PushValue(v, value)) ReleaseValue(v, value);
    int handled = 0;
    if (v->errorNumber == 0 && PushValue(v, MakeValue(kValueInteger, 2))) handled = m->callMethod(v, h, method);
    while (v->stackTop > savedTop) PopAccumulator(v);
    // What is left in the accumulator after unwinding is dropped and the retained copy takes its
    // place, so the method's result does not show up as a result of the put.
    ReleaseValue(v, v->accumulator);
    v->accumulator = saved;
    // Tested before handled, so that an error from inside the method is not covered by "method not
    // defined".
    if (v->state == kStateError) return 0;
    if (!handled) {
        RaiseErrorWithValue(v, kErrorMethodNotDefined, kValueSymbol, static_cast<uintptr_t>(method));
        return 0;
    }
    return 1;
}

// The string made of pieces, stored into *slot (the old value released).
struct Piece {
    // A null pointer selects the fill, so a piece taken from a text that may be null must have a
    // count of 0.
    const uint8_t *bytes; // null: `count` copies of `fill`
    int64_t count;
    uint8_t fill;
};
// Joins the pieces in a temporary block, makes a string of it and swaps that into the slot. On
// failure the slot keeps its old value and an error has been raised. The pieces may point into the
// old text, provided the caller keeps that text held and locked until this returns.
int32_t StoreJoined(ExecContext *c, ScriptValue *slot, const Piece *pieces, int32_t n) {
    ValueContext *v = Values(c);
    int64_t total = 0;
    for (int32_t i = 0; i < n; ++i) total += pieces[i].count;
    // The sum is 64-bit, so padding for several levels cannot wrap around before it is compared
    // with the limit.
    if (total > kMaxTextLength) {
        RaiseError(v, kErrorStringMemory);
        return 0;
    }
    auto *buffer = static_cast<uint8_t *>(KvlNewPtr(static_cast<size_t>(total) + 1));
    if (buffer == nullptr) {
        RaiseError(v, kErrorStringMemory);
        return 0;
    }
    uint8_t *out = buffer;
    for (int32_t i = 0; i < n; ++i) {
        size_t k = static_cast<size_t>(pieces[i].count);
        // Skipping empty pieces also keeps memcpy and memset from being called with a null source
        // or a useless length.
        if (k == 0) continue;
        if (pieces[i].bytes != nullptr) std::memcpy(out, pieces[i].bytes, k);
        else std::memset(out, pieces[i].fill, k);
        out += k;
    }
    ScriptValue made;
    int ok = MakeStringValue(v, reinterpret_cast<const char *>(buffer), static_cast<size_t>(total), &made);
    KvlDisposePtr(buffer);
    if (!ok) {
        RaiseError(v, kErrorStringMemory);
        return 0;
    }
    // The new value is in place before the old one is released, so the slot at no time names a
    // released text.
    ScriptValue old = *slot;
    *slot = made;
    ReleaseValue(v, old);
    return 1;
}

// Answers the finest level in use, trying char, word, item and line in that order, or -1 when no
// level is set. A first below 1 marks a level as unused.
int32_t InnermostLevel(const ChunkRanges &r) {
    for (int32_t level = kChunkChar; level <= kChunkLine; ++level)
        if (r.level[level].first >= 1) return level;
    return -1;
}

// ---- Opcode bodies ----------------------------------------------------------------

// Takes the value now in the accumulator out of the stack (handed to the caller).
ScriptValue TakeAccumulator(ExecContext *c) {
    // The accumulator is set to null before the pop, since the pop releases what it finds there
    // and would otherwise free the value being handed out.
    ValueContext *v = Values(c);
    ScriptValue value = v->accumulator;
    v->accumulator = NullValue();
    PopAccumulator(v);
    return value;
}

// The text stays in the accumulator while the eight range numbers are taken from beneath it. The
// chunk is copied before the text is released; on failure the accumulator still holds the whole
// text.
void OpChunkOfTextBody(ExecContext *c, uint32_t) {
    ValueContext *v = Values(c);
    if (!ValueIsString(v->accumulator.type)) {
        RaiseErrorWithValue(v, kErrorStringExpected, v->accumulator.type, v->accumulator.data);
        return;
    }
    ChunkRanges ranges;
    if (!PopChunkRanges(c, &ranges)) return;
    ScriptValue chunk;
    if (!CopyChunkText(c, &ranges, &v->accumulator, &chunk)) return;
    ReleaseValue(v, v->accumulator);
    v->accumulator = chunk;
}

void FieldMissing(ExecContext *c) { RaiseError(Values(c), kErrorMemberNotFound); }

// One table for the whole process. While a hook is null, the opcodes that need it raise "member
// not found".
FieldScriptHooks g_fieldHooks{};

const FieldScriptHooks *HooksOf(ExecContext *) { return &g_fieldHooks; }

// The member and cast library of a field container: the cast library in the
// accumulator (none for the old forms), the member under it. Both are taken
// off; the member value is handed to the caller (released by it).
bool PopFieldReference(ExecContext *c, bool withCastLib, ScriptValue *member, int32_t *castLib) {
    ValueContext *v = Values(c);
    *castLib = 0;
    if (withCastLib) {
        // A cast library that is not a number fails here, before anything has been taken off the
        // stack.
        if (!ValueToIntegerChecked(v, &v->accumulator, castLib)) return false;
        PopAccumulator(v);
    }
    *member = v->accumulator;
    // The void keeps the member's place in the accumulator. Callers either pop it to reach what
    // lies beneath or overwrite it with their result.
    v->accumulator = VoidValue();
    return true;
}

// The text of the field into *out (a string); false when raised.
bool ReadFieldText(ExecContext *c, const ScriptValue &member, int32_t castLib, ScriptValue *out) {
    const FieldScriptHooks *hooks = HooksOf(c);
    if (hooks == nullptr || hooks->fieldText == nullptr) {
        FieldMissing(c);
        return false;
    }
    return hooks->fieldText(c, &member, castLib, out) != 0;
}

bool WriteFieldText(ExecContext *c, const ScriptValue &member, int32_t castLib, ScriptValue *text) {
    const FieldScriptHooks *hooks = HooksOf(c);
    if (hooks == nullptr || hooks->setFieldText == nullptr) {
        FieldMissing(c);
        return false;
    }
    size_t n = 0;
    // The bytes are lent to the hook for the length of the call, and the lock is undone whether or
    // not the hook accepted them.
    const char *bytes = StringValueLock(text, &n);
    int ok = hooks->setFieldText(c, &member, castLib, reinterpret_cast<const uint8_t *>(bytes), n);
    StringValueUnlock(text);
    return ok != 0;
}

// The field's text in a slot of its own, changed as a variable's would be,
// then given back to the field.
void PutIntoField(ExecContext *c, int32_t modeKind, bool chunk) {
    // From the top down the operands are the cast library, the member, eight range numbers for a
    // chunk form, and the value. The first pop after the ranges drops the void left in the
    // member's place, which brings the value into the accumulator.
    ValueContext *v = Values(c);
    ScriptValue member;
    int32_t castLib = 0;
    if (!PopFieldReference(c, true, &member, &castLib)) return;
    ChunkRanges ranges;
    if (chunk && !PopChunkRanges(c, &ranges)) {
        ReleaseValue(v, member);
        return;
    }
    PopAccumulator(v);
    ScriptValue value = TakeAccumulator(c);
    ScriptValue text;
    if (!ReadFieldText(c, member, castLib, &text)) {
        ReleaseValue(v, value);
        ReleaseValue(v, member);
        return;
    }
    // PutIntoSlot takes over value whether it succeeds or not, so value is not released below. The
    // field is written back only after a successful change, and a failed one leaves the field's
    // text alone.
    if (PutIntoSlot(c, modeKind & 0xF0, chunk ? &ranges : nullptr, &text, value))
        WriteFieldText(c, member, castLib, &text);
    ReleaseValue(v, text);
    ReleaseValue(v, member);
}

void DeleteInField(ExecContext *c) {
    ValueContext *v = Values(c);
    ScriptValue member;
    int32_t castLib = 0;
    if (!PopFieldReference(c, true, &member, &castLib)) return;
    ChunkRanges ranges;
    if (!PopChunkRanges(c, &ranges)) {
        ReleaseValue(v, member);
        return;
    }
    // The accumulator is left void, as after a variable's delete.
    ScriptValue text;
    if (ReadFieldText(c, member, castLib, &text)) {
        // A failed delete skips the write, so the field keeps its text; the temporary copy is
        // released in both cases.
        if (DeleteInSlot(c, &ranges, &text)) WriteFieldText(c, member, castLib, &text);
        ReleaseValue(v, text);
    }
    ReleaseValue(v, member);
}

void FieldTextBody(ExecContext *c, bool withCastLib) {
    ValueContext *v = Values(c);
    ScriptValue member;
    int32_t castLib = 0;
    if (!PopFieldReference(c, withCastLib, &member, &castLib)) return;
    ScriptValue text;
    // When the text cannot be read, the accumulator keeps the void put there by PopFieldReference.
    if (ReadFieldText(c, member, castLib, &text)) v->accumulator = text;
    ReleaseValue(v, member);
}
void OpFieldTextBody(ExecContext *c, uint32_t) { FieldTextBody(c, true); }
void OpFieldTextOldBody(ExecContext *c, uint32_t) { FieldTextBody(c, false); }

// Selects a chunk of a field: the field's text is narrowed by the ranges and
// the bytes found are selected on the stage.
void HiliteBody(ExecContext *c, bool withCastLib) {
    ValueContext *v = Values(c);
    ScriptValue member;
    int32_t castLib = 0;
    if (!PopFieldReference(c, withCastLib, &member, &castLib)) return;
    ChunkRanges ranges;
    if (!PopChunkRanges(c, &ranges)) {
        ReleaseValue(v, member);
        return;
    }
    ScriptValue text;
    const FieldScriptHooks *hooks = HooksOf(c);
    if (ReadFieldText(c, member, castLib, &text)) {
        size_t n = 0;
        const auto *bytes = reinterpret_cast<const uint8_t *>(StringValueLock(&text, &n));
        int32_t start = 0, end = static_cast<int32_t>(n);
        // The hook receives byte offsets with an exclusive end: characters 2 to 3 of "hello" are
        // passed as 1 and 3. An empty field is not narrowed and gives 0 and 0.
        if (end > 0) NarrowChunkRange(c, &ranges, &start, &end, bytes, nullptr, nullptr);
        StringValueUnlock(&text);
        if (hooks->hiliteField == nullptr) FieldMissing(c);
        else hooks->hiliteField(c, &member, castLib, start, end < start ? start : end);
        ReleaseValue(v, text);
    }
    ReleaseValue(v, member);
}
void OpHiliteChunkBody(ExecContext *c, uint32_t) { HiliteBody(c, true); }
void OpHiliteChunkOldBody(ExecContext *c, uint32_t) { HiliteBody(c, false); }

void PutBody(ExecContext *c, uint32_t operand, bool chunk) {
    // The low four bits of the operand name the container kind and the high four the mode: into,
    // after or before.
    int32_t modeKind = static_cast<int32_t>(operand);
    if ((modeKind & 0x0F) == kContainerField) {
        PutIntoField(c, modeKind, chunk);
        return;
    }
    ChunkRanges ranges;
    int32_t index = 0;
    ValueContext *v = Values(c);
    // For a variable the accumulator holds its number, with the ranges and then the value beneath.
    // Fields are handled earlier, since their container takes two operands.
    if (!ValueToIntegerChecked(v, &v->accumulator, &index)) return;
    if (chunk && !PopChunkRanges(c, &ranges)) return;
    PopAccumulator(v);
    ScriptValue value = TakeAccumulator(c);
    // Ownership of the value passes on here, and PutIntoChunk releases or stores it on each of its
    // paths.
    PutIntoChunk(c, modeKind, chunk ? &ranges : nullptr, index, value);
}
void OpPutContainerBody(ExecContext *c, uint32_t operand) { PutBody(c, operand, false); }
void OpPutChunkBody(ExecContext *c, uint32_t operand) { PutBody(c, operand, true); }

void OpDeleteChunkBody(ExecContext *c, uint32_t operand) {
    // The operand is the container kind alone; a delete has no mode bits to mask off.
    int32_t kind = static_cast<int32_t>(operand);
    if (kind == kContainerField) {
        DeleteInField(c);
        return;
    }
    ChunkRanges ranges;
    int32_t index = 0;
    ValueContext *v = Values(c);
    if (!ValueToIntegerChecked(v, &v->accumulator, &index)) return;
    if (!PopChunkRanges(c, &ranges)) return;
    PopAccumulator(v);
    DeleteChunk(c, kind, &ranges, index);
}

// A field container: the member and cast library are replaced by a
// reference to the field's text.
void PushFieldContainer(ExecContext *c) {
    ValueContext *v = Values(c);
    ScriptValue member;
    int32_t castLib = 0;
    if (!PopFieldReference(c, true, &member, &castLib)) return;
    ScriptValue ref = VoidValue();
    // The reference stores the cast library in 16 bits, so a larger or negative number is refused
    // rather than cut down to another library's number.
    if (castLib < 0 || castLib > 0xFFFF) {
        ReleaseValue(v, member);
        RaiseErrorWithValue(v, kErrorMemberNotFound, kValueInteger, static_cast<uint32_t>(castLib));
        return;
    }
    // The member value (a number or a name) is taken over by the reference.
    if (NewFieldRefOfFieldValue(v, member, static_cast<uint16_t>(castLib), &ref)) v->accumulator = ref;
}

void OpPushContainerBody(ExecContext *c, uint32_t operand) {
    int32_t kind = static_cast<int32_t>(operand);
    if (kind == kContainerField) {
        PushFieldContainer(c);
        return;
    }
    ValueContext *v = Values(c);
    int32_t index = 0;
    if (!ValueToIntegerChecked(v, &v->accumulator, &index)) return;
    // A string variable, or one not made yet, is pushed as a reference to
    // its slot, so that the postfix chain after it changes it in place;
    // anything else is pushed as its value.
    ScriptValue *slot = ContainerSlot(c, kind, index, 0);
    // The lookup does not create the variable, so pushing a container leaves an undefined one
    // undefined. A missing slot counts as void here.
    ScriptValue pushed = slot != nullptr ? *slot : VoidValue();
    // The number must also fit the reference's 16 bits; otherwise the value itself is pushed, or
    // void when there is no slot.
    const bool byReference = (slot == nullptr || ValueIsString(slot->type)) && index >= 0 && index <= 0xFFFF;
    if (byReference) {
        if (!NewFieldRefOfVariable(v, kind, static_cast<uint16_t>(index), &pushed)) return;
    } else {
        RetainValue(v, &pushed);
    }
    // The result takes the place of the container number, so the stack depth does not change.
    ReleaseValue(v, v->accumulator);
    v->accumulator = pushed;
}

// x just below the property number, read for the last-chunk and count
// properties: a script object answers its text property.
bool ChunkSubject(ExecContext *c) {
    // On true the slot under the accumulator holds a string, which callers can lock and count. x
    // is a plain copy without a reference of its own, so the slot remains the owner.
    ValueContext *v = Values(c);
    ScriptValue x = *Below(c, 1);
    if (x.type == kValueObject && x.data != 0) {
        ScriptValue text = IntegerValue(0);
        static const char kText[] = "text";
        // The property may run a script, which can move the value stack:
        // the slot is found again afterwards.
        if (ObjectPropertyByMessage(v, ValueHandle(x), 0, LookUpName(kText, 4), &text)) {
            ScriptValue *slot = Below(c, 1);
            // The slot gives up the object and takes over the text. If that property was not a
            // string, the type test below still raises, now naming the property's value.
            ReleaseValue(v, *slot);
            *slot = text;
            x = text;
        } else {
            ReleaseValue(v, text);
            // An error raised by the property's script stands. A mere "no such property" goes on
            // to the "string expected" error for the object.
            if (v->state == kStateError) return false;
        }
    }
    if (ValueIsString(x.type)) return true;
    RaiseErrorWithValue(v, kErrorStringExpected, x.type, x.data);
    return false;
}

// Replaces the number in the accumulator and x below it by result.
void ReplaceNumberAndSubject(ExecContext *c, ScriptValue result) {
    // The pop drops the number and brings x into the accumulator, where it is released and
    // replaced. Two operands become one result, and result is taken over.
    ValueContext *v = Values(c);
    PopAccumulator(v);
    ReleaseValue(v, v->accumulator);
    v->accumulator = result;
}

// Number 0 is the float precision, 1 to 5 are event scripts, 6 to 11 times and dates, 12 to 15 the
// last character, word, item or line. Those up to 11 replace the number in the accumulator; from
// 12 on a subject lies beneath it and is consumed as well.
void GetEngineProperty(ExecContext *c, int32_t number) {
    ValueContext *v = Values(c);
    if (number == 0) {
        v->accumulator = IntegerValue(v->engine != nullptr ? v->engine->floatPrecision : 4);
        return;
    }
    if (number >= 1 && number <= 5) {
        // The event script's text, empty when there is none.
        KvlHandle script = GetEventScript(c, MovieEventScriptContext(c), number);
        KvlHandle source = script != nullptr ? ScriptOf(script)->sourceText : nullptr;
        const char *bytes = source != nullptr ? static_cast<const char *>(KvlHandleData(source)) : "";
        // The stored size may include zero bytes at the end; they are trimmed so that the script
        // sees just the text.
        size_t length = source != nullptr ? KvlGetHandleSize(source) : 0;
        while (length > 0 && bytes[length - 1] == '\0') --length;
        ScriptValue text;
        if (!MakeStringValue(v, bytes, length, &text)) {
            RaiseError(v, kErrorStringMemory);
            return;
        }
        v->accumulator = text;
        return;
    }
    if (number >= 12 && number <= 15) {
        if (!HasBelow(c, 1)) return;
        if (!ChunkSubject(c)) return;
        ScriptValue *x = Below(c, 1);
        size_t n = 0;
        const char *chars = StringValueLock(x, &n);
        // Chunk kinds count from 1 and levels from 0, hence 11 here and 12 below. Number 13 on
        // "red green" gives kind 2 and count 2, sets level 1 to 2 and 2, and so copies "green".
        int32_t kind = number - 11;
        int32_t count = CountChunks(c, kind, reinterpret_cast<const uint8_t *>(chars), static_cast<int32_t>(n));
        StringValueUnlock(x);
        ChunkRanges ranges{};
        ranges.level[number - 12].first = count;
        ranges.level[number - 12].last = count;
        ScriptValue chunk;
        if (!CopyChunkText(c, &ranges, x, &chunk)) return;
        ReplaceNumberAndSubject(c, chunk);
        return;
    }
    if (number >= 6 && number <= 11) {
        // The short, abbreviated and long time, then the same three of the date.
        ScriptValue text;
        // The subtraction yields the style: 7 asks for the time in style 1, and 10 for the date in
        // style 1.
        int32_t made = number <= 8 ? TimeValueText(c, number - 6, &text) : DateValueText(c, number - 9, &text);
        if (!made) {
            RaiseError(v, kErrorStringMemory);
            return;
        }
        v->accumulator = text;
        return;
    }
    RaiseError(v, kErrorPropertyNotFound);
}

void OpGetThePropertyBody(ExecContext *c, uint32_t operand) {
    ValueContext *v = Values(c);
    // Operands from kPropClassFirst up go to the property classes before the accumulator is read
    // as a number, because their operands are laid out differently from those of classes 0 and 1.
    if (operand >= kPropClassFirst) {
        ThePropertyOp(c, static_cast<int32_t>(operand), 0, 0);
        return;
    }
    int32_t number = 0;
    if (!ValueToIntegerChecked(v, &v->accumulator, &number)) return;
    if (operand == 0) {
        GetEngineProperty(c, number);
        return;
    }
    // Class 1 counts the chunks of the text under the number: the item count of "a,b" is 2. A
    // number outside the four kinds, or a missing subject, falls through to "property not found".
    if (operand == 1 && number >= kCountChars && number <= kCountLines && HasBelow(c, 1)) {
        if (!ChunkSubject(c)) return;
        ScriptValue *x = Below(c, 1);
        size_t n = 0;
        const char *chars = StringValueLock(x, &n);
        int32_t count = CountChunks(c, number, reinterpret_cast<const uint8_t *>(chars), static_cast<int32_t>(n));
        StringValueUnlock(x);
        ReplaceNumberAndSubject(c, IntegerValue(count));
        return;
    }
    RaiseError(v, kErrorPropertyNotFound);
}

void OpSetThePropertyBody(ExecContext *c, uint32_t operand) {
    // The property number is in the accumulator and the new value beneath it. Both are popped at
    // the end, and a path that raises an error leaves them on the stack.
    ValueContext *v = Values(c);
    if (operand >= kPropClassFirst) {
        ThePropertyOp(c, static_cast<int32_t>(operand), 1, 0);
        return;
    }
    int32_t number = 0;
    if (!ValueToIntegerChecked(v, &v->accumulator, &number)) return;
    // Class 1 holds the counts, which are worked out from a text and have nothing to store into.
    if (operand != 0) {
        RaiseError(v, kErrorCannotSet);
        return;
    }
    if (!HasBelow(c, 1)) return;
    ScriptValue *value = Below(c, 1);
    if (number == 0) {
        int32_t precision = 0;
        if (!ValueToIntegerChecked(v, value, &precision)) return;
        if (v->engine != nullptr) v->engine->floatPrecision = precision;
    } else if (number >= 1 && number <= 5) {
        if (!ValueIsString(value->type)) {
            RaiseErrorWithValue(v, kErrorStringExpected, value->type, value->data);
            return;
        }
        // Compiled into the movie's script context; a compile error has been
        // reported by the compiler, and the old script stays.
        size_t length = 0;
        const char *chars = StringValueLock(value, &length);
        // The text is copied and the value unlocked before compiling, so the compiler's bytes do
        // not depend on a value on the stack.
        std::string text(chars != nullptr ? chars : "", length);
        StringValueUnlock(value);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        const int32_t number1 = MovieEventScriptContext(c);
        if (number1 <= 0) {
            RaiseError(v, kErrorMemberNotFound);
            return;
        }
        SetEventScriptText(c, number1, number, text.data(), text.size());
        if (v->state == kStateError) return;
    } else {
        // Numbers 6 to 15 exist but can only be read; any other number names no property, and the
        // two cases raise different errors.
        RaiseError(v, number >= 6 && number <= 15 ? kErrorCannotSet : kErrorPropertyNotFound);
        return;
    }
    PopAccumulator(v);
    PopAccumulator(v);
}

// The forms without a cast-library operand differ only for the classes past 1.
void OpGetThePropertyNoCastBody(ExecContext *c, uint32_t operand) {
    if (operand >= kPropClassFirst) ThePropertyOp(c, static_cast<int32_t>(operand), 0, 1);
    else OpGetThePropertyBody(c, operand);
}
void OpSetThePropertyNoCastBody(ExecContext *c, uint32_t operand) {
    if (operand >= kPropClassFirst) ThePropertyOp(c, static_cast<int32_t>(operand), 1, 1);
    else OpSetThePropertyBody(c, operand);
}
void OpIntersectsBody(ExecContext *c, uint32_t) { SpriteRelationOpBody(c, 1); }
void OpWithinBody(ExecContext *c, uint32_t) { SpriteRelationOpBody(c, 0); }

// An opcode from 0x40 up is entered three times, 0x40 apart: base 0x41 also fills 0x81 and 0xC1.
// Below 0x40 there is a single entry.
void SetBody(OpcodeFn *table, uint8_t base, OpcodeFn body) {
    table[base] = body;
    if (base >= 0x40) {
        table[base + 0x40] = body;
        table[base + 0x80] = body;
    }
}

} // namespace

void SetFieldScriptHooks(const FieldScriptHooks *hooks) {
    // The table is copied, so the caller's structure need not outlive the call. Null clears the
    // hooks, and field access raises again.
    g_fieldHooks = hooks != nullptr ? *hooks : FieldScriptHooks{};
}

// ---- Narrowing and counting ------------------------------------------------------

int32_t PopChunkRanges(ExecContext *context, ChunkRanges *out) {
    // Takes the eight numbers from beneath the accumulator and leaves the accumulator itself
    // alone, so a text, member or container number held there survives. Clearing the result first
    // also sets each found to 0.
    ValueContext *v = Values(context);
    std::memset(out, 0, sizeof *out);
    if (!HasBelow(context, 8)) {
        RaiseError(v, kRuntimeErrorUnnumbered);
        return 0;
    }
    int32_t words[8];
    for (int32_t i = 0; i < 8; ++i) {
        // Slot 8 holds the char level's first, slot 1 the line level's last.
        if (!ValueToIntegerChecked(v, Below(context, 8 - i), &words[i])) return 0;
    }
    // The numbers come in first/last pairs, from char through word and item to line: the item
    // level is words 4 and 5, read from slots 4 and 3.
    for (int32_t level = 0; level < 4; ++level) {
        out->level[level].first = words[2 * level];
        out->level[level].last = words[2 * level + 1];
    }
    // Nothing is released until all eight conversions have succeeded, so a failure leaves the
    // stack whole. The releases come before stackTop is lowered because Below measures from it.
    for (int32_t i = 1; i <= 8; ++i) ReleaseValue(v, *Below(context, i));
    v->stackTop -= 8 * kSlot;
    return 1;
}

int32_t CountChunks(ExecContext *context, int32_t kind, const uint8_t *text, int32_t length) {
    // An empty text has one (empty) item or line but no characters or words. This is settled
    // before the delimiter is looked at, so it holds for blank and zero delimiters too.
    if (text == nullptr || length <= 0) return kind == kCountItems || kind == kCountLines ? 1 : 0;
    uint8_t delimiter = '\r';
    if (kind == kCountItems) {
        delimiter = ItemDelimiter(context);
        if (delimiter == ' ') kind = kCountWords;
        else if (delimiter == 0) kind = kCountChars;
    }
    int32_t count = 0;
    if (kind == kCountChars) {
        if (!DoubleByteText()) return length;
        for (int32_t p = 0; p < length; p += CharLength(text, p, length)) ++count;
        return count;
    }
    if (kind == kCountWords) {
        // Counts the steps from blank to non-blank, so blanks at either end or in a row add
        // nothing: "  ab  cd " has 2 words.
        bool inWord = false;
        for (int32_t p = 0; p < length; ++p) {
            bool blank = IsBlank(text[p]);
            if (!blank && !inWord) ++count;
            inWord = !blank;
        }
        return count;
    }
    // There is one more chunk than there are delimiters, so "a,b," has 3 items, the last one
    // empty. SelectLevel numbers them the same way.
    count = 1;
    for (int32_t p = 0; p < length; ++p)
        if (text[p] == delimiter) ++count;
    return count;
}

// Narrows [*start, *end) by each level in use, lines first and characters last, each working
// inside the range left by the one before. Word 2 of item 1 in "a b,c d" goes from 0-7 to 0-3 and
// then to 2-3. The ranges are changed as well: found is filled in, and a last marker is replaced
// by real numbers.
void NarrowChunkRange(ExecContext *context, ChunkRanges *ranges, int32_t *start, int32_t *end, const uint8_t *text,
                      int32_t *outerStart, int32_t *outerEnd) {
    int32_t first = ranges->level[kChunkChar].first;
    // Four values up to kChunkLastMarker, in the char level's first, ask for the last chunk of a
    // kind. The distance from the marker is the level: 2 means items, so "a,b,c" is counted as 3
    // and item 3 is selected. The other levels are cleared, since the marker value must not be
    // read as a character number.
    if (first <= kChunkLastMarker && first >= kChunkLastMarker - 3) {
        int32_t level = kChunkLastMarker - first;
        int32_t count = CountChunks(context, level + 1, text + *start, *end - *start);
        std::memset(ranges, 0, sizeof *ranges);
        ranges->level[level].first = count;
        ranges->level[level].last = count;
    }
    int32_t os = *start, oe = *end;
    for (int32_t level = kChunkLine; level >= kChunkWord; --level) {
        ChunkLevel *r = &ranges->level[level];
        if (r->first < 1) continue;
        os = *start;
        oe = *end;
        SelectLevel(context, level, r, start, end, text);
    }
    ChunkLevel *chars = &ranges->level[kChunkChar];
    if (chars->first >= 1) {
        os = *start;
        oe = *end;
        SelectChars(chars, start, end, text);
    }
    // The outer range is the one the innermost level was selected from, 0-3 in the example above.
    // Deleting uses it to look for a neighbouring delimiter without leaving the enclosing chunk.
    if (outerStart != nullptr) *outerStart = os;
    if (outerEnd != nullptr) *outerEnd = oe;
}

int32_t CopyChunkText(ExecContext *context, ChunkRanges *ranges, ScriptValue *string, ScriptValue *out) {
    ValueContext *v = Values(context);
    size_t n = 0;
    const char *chars = StringValueLock(string, &n);
    const auto *text = reinterpret_cast<const uint8_t *>(chars);
    // A text that cannot be locked is treated as empty, which also skips the narrowing below.
    int32_t start = 0, end = text != nullptr ? static_cast<int32_t>(n) : 0;
    if (end > 0) NarrowChunkRange(context, ranges, &start, &end, text, nullptr, nullptr);
    // A chunk that is the whole text is that text, held once more.
    if (string->type == kValueString && start == 0 && end > 0 && static_cast<size_t>(end) == n) {
        StringValueUnlock(string);
        *out = *string;
        RetainValue(v, out);
        return 1;
    }
    // The bytes are copied while the string is still locked, because chars points into it. A range
    // with nothing in it gives an empty string, not an error.
    int ok =
        MakeStringValue(v, end > start ? chars + start : "", end > start ? static_cast<size_t>(end - start) : 0, out);
    StringValueUnlock(string);
    if (!ok) {
        RaiseError(v, kErrorStringMemory);
        return 0;
    }
    return 1;
}

// ---- Put and delete ---------------------------------------------------------------

int32_t PutIntoChunk(ExecContext *context, int32_t modeKind, ChunkRanges *ranges, int32_t index, ScriptValue value) {
    // Takes over value on every path: it is released on failure and otherwise handed to
    // PutIntoSlot. A field has no slot here and is refused; PutBody sends fields another way.
    ValueContext *v = Values(context);
    int32_t mode = modeKind & 0xF0, kind = modeKind & 0x0F;
    if (kind == kContainerField) {
        ReleaseValue(v, value);
        FieldMissing(context);
        return 0;
    }
    ScriptValue *slot = PreparedSlot(context, kind, index);
    if (slot == nullptr) {
        ReleaseValue(v, value);
        return 0;
    }
    return PutIntoSlot(context, mode, ranges, slot, value);
}

int32_t PutTextInPlace(ExecContext *context, int32_t mode, ScriptValue *slot, ScriptValue value) {
    // An answer of 0 means that value still belongs to the caller, who must go on with the general
    // path; after 1 it has been released. A put into, or a slot that is not a plain string, is
    // turned away here.
    if ((mode != kPutAfter && mode != kPutBefore) || slot->type != kValueString || !ValueIsString(value.type)) return 0;
    // Texts past the length limit take the general path, which raises its
    // error. The value's text is another block than the slot's (a shared one
    // is refused), so it stays where it is while the slot's grows.
    int32_t done = StringValuePutInPlace(slot, mode == kPutBefore, &value, static_cast<size_t>(kMaxTextLength));
    if (done) ReleaseValue(Values(context), value);
    return done;
}

int32_t PutIntoSlot(ExecContext *context, int32_t mode, ChunkRanges *ranges, ScriptValue *slot, ScriptValue value) {
    ValueContext *v = Values(context);
    // Replacing a whole variable needs no text, so a number, list or object is moved in as it is.
    if (ranges == nullptr && mode == kPutInto) {
        ScriptValue old = *slot;
        *slot = value;
        ReleaseValue(v, old);
        return 1;
    }
    // Putting after or before an object is left to the object's own method, which takes over
    // value; the variable goes on holding the same object.
    if (ranges == nullptr && slot->type == kValueObject) {
        ScriptValue object = *slot;
        return SetContentsOfObject(context, object, mode == kPutAfter ? kKwSetContentsAfter : kKwSetContentsBefore,
                                   value);
    }
    // From here on both sides are text. With 12345 in the variable, putting "9" into character 2
    // makes the slot "12345", selects bytes 1 to 2 and yields "19345".
    if (!MakeText(context, slot) || !MakeText(context, &value)) {
        ReleaseValue(v, value);
        return 0;
    }
    if (ranges == nullptr && PutTextInPlace(context, mode, slot, value)) return 1;
    size_t n = 0, vn = 0;
    const auto *text = reinterpret_cast<const uint8_t *>(StringValueLock(slot, &n));
    const auto *insert = reinterpret_cast<const uint8_t *>(StringValueLock(&value, &vn));
    int32_t start = 0, end = static_cast<int32_t>(n);
    int64_t padLines = 0, padItems = 0, padChars = 0;
    if (ranges != nullptr) {
        // Unlike reading and deleting, this narrows an empty text too, because the found numbers
        // are needed for the padding.
        NarrowChunkRange(context, ranges, &start, &end, text, nullptr, nullptr);
        // The number of separators or spaces lacking before chunk first. For item 4 of "a,b" found
        // is 2, so two commas are added and putting "x" gives "a,b,,x". Words are not padded.
        auto missing = [&](int32_t level) -> int64_t {
            const ChunkLevel &r = ranges->level[level];
            return r.first >= 1 && r.found < r.first ? int64_t{r.first} - r.found : 0;
        };
        padChars = missing(kChunkChar);
        padItems = missing(kChunkItem);
        padLines = missing(kChunkLine);
    }
    // After and before shrink the range to its end or its start, so nothing is replaced and the
    // value is merely inserted there.
    if (mode == kPutAfter) start = end;
    else if (mode == kPutBefore) end = start;
    if (end < start) end = start;
    // A zero delimiter makes items behave as characters, so the gap is filled with spaces rather
    // than zero bytes.
    uint8_t itemFill = ItemDelimiter(context) != 0 ? ItemDelimiter(context) : static_cast<uint8_t>(' ');
    // A text that no one else holds changes where it is: a run of puts into
    // a growing text then costs the moves of its tail, not a new text each.
    const int64_t opened = padLines + padItems + padChars + static_cast<int64_t>(vn);
    // The slot must be unlocked before its text may grow or move. From here text is out of date,
    // while insert remains usable because value is still locked.
    StringValueUnlock(slot);
    if (opened <= kMaxTextLength) {
        // On success the bytes from start to end have become a gap of opened bytes at the returned
        // address, with the old tail after it. A null answer leads to the general path below,
        // which builds a new string.
        if (char *at = StringValueOpenRange(slot, static_cast<size_t>(start), static_cast<size_t>(end),
                                            static_cast<size_t>(opened), static_cast<size_t>(kMaxTextLength))) {
            std::memset(at, '\r', static_cast<size_t>(padLines));
            at += padLines;
            std::memset(at, itemFill, static_cast<size_t>(padItems));
            at += padItems;
            std::memset(at, ' ', static_cast<size_t>(padChars));
            at += padChars;
            if (vn != 0) std::memcpy(at, insert, vn);
            StringValueUnlock(&value);
            ReleaseValue(v, value);
            return 1;
        }
    }
    // Locked again, and the address and length read anew, since the earlier lock was given up for
    // the attempt in place.
    text = reinterpret_cast<const uint8_t *>(StringValueLock(slot, &n));
    // Copies of the pieces are taken before the slot changes: the old text
    // is released only when the new one is in place.
    Piece pieces[6] = {
        {text, start, 0},
        {nullptr, padLines, '\r'},
        {nullptr, padItems, itemFill},
        {nullptr, padChars, ' '},
        {insert, static_cast<int64_t>(vn), 0},
        {text != nullptr ? text + end : nullptr, static_cast<int64_t>(n) - end, 0},
    };
    // The extra reference keeps the old text alive while StoreJoined reads its pieces from it and
    // releases the slot's own reference. The lock must then be undone through held, because after
    // success the slot names the new string.
    ScriptValue held = *slot;
    RetainValue(v, &held);
    int32_t ok = StoreJoined(context, slot, pieces, 6);
    StringValueUnlock(&held);
    ReleaseValue(v, held);
    StringValueUnlock(&value);
    ReleaseValue(v, value);
    return ok;
}

int32_t DeleteChunk(ExecContext *context, int32_t kind, ChunkRanges *ranges, int32_t index) {
    if (kind == kContainerField) {
        FieldMissing(context);
        return 0;
    }
    // Looked up in creating mode, so an undefined variable is either made or reported as an error,
    // as with a put.
    ScriptValue *slot = PreparedSlot(context, kind, index);
    if (slot == nullptr) return 0;
    return DeleteInSlot(context, ranges, slot);
}

// Removes the chunk and one adjoining separator, so that the remaining chunks close up. Deleting
// item 2 of "a,b,c" takes bytes 2 to 4 and leaves "a,c"; deleting item 3 has no comma after it,
// takes the one before and leaves "a,b".
int32_t DeleteInSlot(ExecContext *context, ChunkRanges *ranges, ScriptValue *slot) {
    if (!MakeText(context, slot)) return 0;
    ValueContext *v = Values(context);
    size_t n = 0;
    const auto *text = reinterpret_cast<const uint8_t *>(StringValueLock(slot, &n));
    int32_t start = 0, end = static_cast<int32_t>(n), outerStart = 0, outerEnd = end;
    if (end > 0) NarrowChunkRange(context, ranges, &start, &end, text, &outerStart, &outerEnd);
    // Must follow the narrowing: a last marker is turned into its real level there, and that level
    // decides which separator is removed.
    int32_t level = InnermostLevel(*ranges);
    if (start <= end && end > 0) {
        uint8_t delimiter = 0;
        // Characters have no separator, so a character range, or no level at all, removes just the
        // bytes selected.
        Style style = level > kChunkChar ? StyleOf(context, level, &delimiter) : kStyleChars;
        if (style == kStyleWords) {
            while (end < outerEnd && IsBlank(text[end])) ++end;
        } else if (style == kStyleByte) {
            if (end < outerEnd && text[end] == delimiter) ++end;
            else if (start > outerStart && text[start - 1] == delimiter) --start;
        }
    }
    if (end < start) end = start;
    Piece pieces[2] = {{text, start, 0}, {text != nullptr ? text + end : nullptr, static_cast<int64_t>(n) - end, 0}};
    // As in PutIntoSlot, the old text is held and unlocked through this copy, since the slot names
    // another string once the join succeeds.
    ScriptValue held = *slot;
    RetainValue(v, &held);
    int32_t ok = StoreJoined(context, slot, pieces, 2);
    StringValueUnlock(&held);
    ReleaseValue(v, held);
    return ok;
}

ScriptValue *VariableContainerSlot(ExecContext *context, int32_t kind, int32_t index, int create) {
    // With create set, a missing variable raises an error; without it the answer is a quiet null
    // that the caller must test for.
    return create ? PreparedSlot(context, kind, index) : ContainerSlot(context, kind, index, 0);
}

void InstallChunkOpcodes(OpcodeFn *table) {
    SetBody(table, kOpChunkOfText, OpChunkOfTextBody);
    SetBody(table, kOpPutContainer, OpPutContainerBody);
    SetBody(table, kOpPutContainerNoCast, OpPutContainerBody);
    SetBody(table, kOpPutChunk, OpPutChunkBody);
    SetBody(table, kOpPutChunkNoCast, OpPutChunkBody);
    SetBody(table, kOpDeleteChunk, OpDeleteChunkBody);
    SetBody(table, kOpDeleteChunkNoCast, OpDeleteChunkBody);
    SetBody(table, kOpPushContainer, OpPushContainerBody);
    SetBody(table, kOpGetTheProperty, OpGetThePropertyBody);
    SetBody(table, kOpSetTheProperty, OpSetThePropertyBody);
    SetBody(table, kOpGetThePropertyNoCast, OpGetThePropertyNoCastBody);
    SetBody(table, kOpSetThePropertyNoCast, OpSetThePropertyNoCastBody);
    // Fields and their hilites go through the player side's hooks; the
    // sprite relations need the stage.
    SetBody(table, kOpHiliteChunk, OpHiliteChunkBody);
    SetBody(table, kOpHiliteChunkOld, OpHiliteChunkOldBody);
    SetBody(table, kOpFieldText, OpFieldTextBody);
    SetBody(table, kOpFieldTextOld, OpFieldTextOldBody);
    SetBody(table, kOpIntersects, OpIntersectsBody);
    SetBody(table, kOpWithin, OpWithinBody);
}

// The address of the shared table itself, so it is not null and shows later changes; its
// individual hooks may be null.
const FieldScriptHooks *CurrentFieldScriptHooks() { return &g_fieldHooks; }
