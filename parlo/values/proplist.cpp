// Property lists: makers, matching, methods, operators, text form, deep copy.
#include "parlo/values/proplist.h"

#include <cstring>

#include "parlo/values/formatter.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_stream.h"

#include "platform/memory.h"

namespace {

// Keeps ordered property/value pairs in a list block, two value slots to an entry, and gives
// scripts their messages, properties, operators, text form and saved form. A lookup by property
// goes through PropListFind, which tries the symbol index, then the sorted search, then a linear
// scan. The index hangs on the block and depends on the entries, so code that replaces a property
// in place must drop it. Comparisons, element operators and printing may run script code that
// changes the list, so the loops around them read the count and the entries afresh. Finders give
// borrowed values; the getters built on them add a reference.
constexpr int32_t kWidth = 2;
constexpr int32_t kSlotBytes = static_cast<int32_t>(sizeof(ScriptValue));

// The pointer goes into the list's own block, so fetch it again after a call that may insert,
// remove or run script code.
ScriptValue *Entry(KvlHandle h, int32_t i) { return ListValues(h) + static_cast<size_t>(i) * kWidth; }
int32_t Count(KvlHandle h) { return ListBlockOf(h)->count; }

// One candidate of the linear search.
bool PropertyMatches(ValueContext *ctx, int exact, const ScriptValue *key, const ScriptValue *property) {
    // When the key's type owns nothing and both types agree, the data word decides and no
    // comparison is called. Other pairs, including mixed types, need the full comparison.
    if (!ValueOwns(key->type) && property->type == key->type) return property->data == key->data;
    return ListCompareHeld(ctx, exact, property, key) == 0;
}

// ---- The index by symbol ----
// A list whose properties are all symbols matches a symbol key by the symbol
// alone, so the first match is the first entry holding that symbol: an
// open-addressed table from symbol to that entry answers it. It is made once
// a list of kIndexFrom entries or more has been searched often enough
// without a change, and every change of the entries drops it
// (ListBlockDropIndex). A list with another kind of property is not indexed
// until it changes.
//
// A sorted list is searched by its order, which the index answers alike
// when the order holds: equal properties then stand together, and the
// binary search finds the first of them. The index is made for it only when
// every neighbour pair is in order and, by names, when no two different
// symbols can compare equal: every property has a name of 1 to
// kPascalMaxChars - 1 characters, which no other symbol shares (names are
// matched without case, as the comparison does), and a key with an unknown
// or longer name has a text no property has. Its binary search costs log n
// comparisons, so the index waits for enough searches to pay for the n made
// when it is built.
constexpr int32_t kIndexFrom = 16;
// The second lookup on an unchanged unsorted list builds the index; a single lookup would not
// repay the work.
constexpr int32_t kIndexAfter = 2;
// For example, a sorted list of 400 entries waits for 400 / 8 = 50 searches, while one of 16 gets
// 16 / 8 = 2.
constexpr int32_t kSortedIndexShare = 8; // a sorted list: count / this many searches
// About minus one billion: the search counter starts so far below any due count that it does not
// get there in practice, and adding to it cannot wrap.
constexpr int32_t kNoIndex = INT32_MIN / 2;

// Allocated with its slots in one block. A slot holds an entry's position, not its symbol, so a
// probe reads the symbol from the list itself and the table is useless once entries move.
struct PropIndex {
    int32_t count; // entries when it was made: any other count means it is stale
    uint32_t mask;
    int32_t slot[1]; // mask + 1 entries: an entry index, or -1
};

// The multiplier is odd, so symbol ids that follow one another differ in their low bits after the
// multiplication and fall into different slots when masked.
uint32_t SymbolHash(uintptr_t symbol) { return static_cast<uint32_t>(symbol) * 0x9E3779B1u; }

// A symbol value whose data is a plain id: only such keys and properties go
// through the index, so that equal data words and equal ids are one thing.
bool PlainSymbol(const ScriptValue &v) { return v.type == kValueSymbol && v.data <= uintptr_t{INT32_MAX}; }

// Whether the sorted list's order lets the index answer as its search does.
bool SortedOrderIndexable(ValueContext *ctx, KvlHandle h) {
    // An exact list skips the name checks below; only its order has to hold.
    int exact = ListBlockOf(h)->exact;
    int32_t n = Count(h);
    for (int32_t i = 0; i < n; ++i) {
        const ScriptValue &p = Entry(h, i)[0];
        if (!exact) {
            size_t length = 0;
            if (NameOfSymbol(ValueInt(p), &length) == nullptr || length == 0 || length >= kPascalMaxChars) return false;
        }
        // Neighbours that compare 0 pass, since duplicates may stand side by side; only a pair in
        // falling order rules the index out.
        if (i > 0 && ListCompare(ctx, exact, &Entry(h, i - 1)[0], &p) > 0) return false;
    }
    return true;
}

const PropIndex *BuildIndex(ValueContext *ctx, KvlHandle h) {
    int32_t n = Count(h);
    // Doubles from 16 to a power of two of at least twice the count, so that masking works and at
    // least half the slots stay empty. 20 entries need 40, which gives 64 slots.
    uint32_t size = 16;
    while (size < static_cast<uint32_t>(n) * 2) size <<= 1;
    bool indexable = true;
    // One property that is not a plain symbol is enough to refuse, because a symbol key might
    // compare equal to it by text and the index would miss that.
    for (int32_t i = 0; i < n && indexable; ++i) indexable = PlainSymbol(Entry(h, i)[0]);
    if (indexable && ListBlockOf(h)->sorted) indexable = SortedOrderIndexable(ctx, h);
    if (!indexable) {
        // Parks the counter so that later lookups do not scan the whole list again only to be
        // refused.
        ListBlockOf(h)->lookupsUnindexed = kNoIndex;
        return nullptr;
    }
    // The struct already holds one slot, hence size - 1 more.
    auto *index = static_cast<PropIndex *>(KvlNewPtr(sizeof(PropIndex) + sizeof(int32_t) * (size - 1)));
    // Not an error: the lookup goes on with the ordinary search, and as the counter stays at its
    // due value the next lookup tries again.
    if (index == nullptr) return nullptr;
    index->count = n;
    index->mask = size - 1;
    for (uint32_t k = 0; k < size; ++k) index->slot[k] = -1;
    // Entries go in from first to last, which is what makes the first of several equal symbols the
    // one found.
    for (int32_t i = 0; i < n; ++i) {
        uintptr_t symbol = Entry(h, i)[0].data;
        // Linear probing: a taken slot with another symbol sends the search to the next one,
        // wrapping at the end. It stops because empty slots remain.
        for (uint32_t k = SymbolHash(symbol) & index->mask;; k = (k + 1) & index->mask) {
            int32_t at = index->slot[k];
            if (at < 0) {
                index->slot[k] = i;
                break;
            }
            if (Entry(h, at)[0].data == symbol) break; // a later duplicate: the first stays
        }
    }
    ListBlockOf(h)->propIndex = index;
    return index;
}

// The list's index when it has one that is up to date, else null.
const PropIndex *CurrentIndex(KvlHandle h) {
    ListBlock *b = ListBlockOf(h);
    auto *index = static_cast<const PropIndex *>(b->propIndex);
    // The count catches insertions and removals only. A property replaced in place leaves the
    // count alone, so PropListSetProp drops the index itself.
    if (index == nullptr || index->count == b->count) return index;
    // The entries changed without dropping it: it goes.
    ListBlockDropIndex(h);
    return nullptr;
}

// The index of the list, made when it is due; null when it is not (yet).
const PropIndex *IndexFor(ValueContext *ctx, KvlHandle h) {
    if (const PropIndex *index = CurrentIndex(h)) return index;
    ListBlock *b = ListBlockOf(h);
    // Short lists are not even counted, as scanning them is cheap.
    if (b->count < kIndexFrom) return nullptr;
    int32_t due = b->sorted ? b->count / kSortedIndexShare : kIndexAfter;
    if (due < kIndexAfter) due = kIndexAfter;
    // Only lookups made without an index get here, so the counter measures what the missing index
    // has cost.
    if (++b->lookupsUnindexed < due) return nullptr;
    return BuildIndex(ctx, h);
}

// The first entry holding the symbol, or -1.
int32_t IndexedFind(KvlHandle h, const PropIndex *index, uintptr_t symbol) {
    // Must probe in the same order as BuildIndex. The first empty slot proves the symbol absent,
    // and its -1 is the answer.
    for (uint32_t k = SymbolHash(symbol) & index->mask;; k = (k + 1) & index->mask) {
        int32_t at = index->slot[k];
        if (at < 0 || Entry(h, at)[0].data == symbol) return at;
    }
}

// 0-based index of the first entry whose value compares 0 with value, or -1.
int32_t FindValue(ValueContext *ctx, KvlHandle h, const ScriptValue *value) {
    // The count is read on each pass and the value copied out, because a comparison may change the
    // list under the loop.
    for (int32_t i = 0; i < Count(h); ++i) {
        ScriptValue v = Entry(h, i)[1];
        if (ListCompareHeld(ctx, ListBlockOf(h)->exact, &v, value) == 0) return i;
    }
    return -1;
}

// The value found is borrowed and dropped here, so there is nothing to release.
int32_t FindIndex(ValueContext *ctx, KvlHandle h, const ScriptValue *key) {
    ScriptValue v;
    int32_t i;
    return PropListFind(ctx, h, key, &v, &i) ? i : -1;
}

// Takes the pair out of the block before releasing it, so that whatever the release destroys no
// longer finds the entry in the list. The two copies carry the list's references until then.
void RemoveEntry(ValueContext *ctx, KvlHandle h, int32_t i) {
    ScriptValue held[2] = {Entry(h, i)[0], Entry(h, i)[1]};
    ListBlockRemove(h, kWidth, i);
    ListBlockCompactIfSparse(h, kWidth);
    ReleaseValue(ctx, held[0]);
    ReleaseValue(ctx, held[1]);
}

// Adds a pair at its sorted position, or at the end of an unsorted list.
int AddPair(ValueContext *ctx, KvlHandle h, const ScriptValue *property, const ScriptValue *value) {
    // Neither branch looks for an existing entry, so the same property can be added twice.
    if (!ListBlockOf(h)->sorted) return PropListAppendPair(ctx, h, property, value);
    int32_t pos;
    // Whether the property was found does not matter here; pos is the place where it belongs in
    // either case.
    ListSortedSearch(ctx, h, kWidth, property, &pos);
    return PropListInsertAt(ctx, h, pos, property, value);
}

} // namespace

// ---- Makers and accessors --------------------------------------------------------

KvlHandle NewPropList(ValueContext *ctx, int32_t capacity) {
    // The capacity counts entries, not value slots; the width turns it into slots.
    return ListBlockNew(ctx, &kPropListMethods, kWidth, capacity);
}

KvlHandle NewPropListHandle(ValueContext *ctx) { return NewPropList(ctx, 0); }

bool IsPropList(const ScriptValue *value) {
    return value != nullptr && value->type == kValueObject && ObjectIsOfType(ValueHandle(*value), &kPropListMethods);
}

int32_t PropListCount(KvlHandle h) { return h != nullptr ? Count(h) : 0; }

// The arguments alternate property and value, so an odd count means one half of a pair is absent.
// With four arguments, the second pass (i = 1) takes arguments 3 and 4.
void BuildPropListFromStack(ValueContext *ctx) {
    int32_t n = BuiltinArgCount(ctx);
    if (n % 2 != 0) {
        RaiseErrorWithValue(ctx, kRuntimeErrorPropertyOrValueMissing, kValueInteger, static_cast<uint32_t>(n));
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    KvlHandle h = NewPropList(ctx, n / 2);
    if (h == nullptr) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    for (int32_t i = 0; i < n / 2; ++i) {
        ScriptValue p = *BuiltinArg(ctx, 2 * i + 1), v = *BuiltinArg(ctx, 2 * i + 2);
        // The arguments keep their own references, so the list needs one more for each value it
        // stores.
        RetainValue(ctx, &p);
        RetainValue(ctx, &v);
        Entry(h, i)[0] = p;
        Entry(h, i)[1] = v;
        // The count grows only after both slots are filled, so the block does not claim an entry
        // with unset values.
        ListBlockOf(h)->count = i + 1;
    }
    ScriptValue result = ObjectValue(h);
    ReturnFromBuiltin(ctx, &result);
}

void BuiltinPropList(ValueContext *ctx) { BuildPropListFromStack(ctx); }

// Answers 1 with a borrowed value and 0-based index, or 0 with void and -1. A caller that keeps
// the value must retain it before anything can change the list.
int PropListFind(ValueContext *ctx, KvlHandle h, const ScriptValue *key, ScriptValue *value, int32_t *index) {
    *value = VoidValue();
    *index = -1;
    if (PlainSymbol(*key)) {
        // This call may build the index on the spot. Once there is one, a miss in it is final and
        // no scan follows.
        if (const PropIndex *table = IndexFor(ctx, h)) {
            int32_t i = IndexedFind(h, table, key->data);
            if (i < 0) return 0;
            *value = Entry(h, i)[1];
            *index = i;
            return 1;
        }
    }
    if (ListBlockOf(h)->sorted) {
        int32_t pos;
        // The position is checked against the present count as well, since the comparisons of the
        // search may have shortened the list.
        if (!ListSortedSearch(ctx, h, kWidth, key, &pos) || pos >= Count(h)) return 0;
        *value = Entry(h, pos)[1];
        *index = pos;
        return 1;
    }
    for (int32_t i = 0; i < Count(h); ++i) {
        ScriptValue property = Entry(h, i)[0];
        if (PropertyMatches(ctx, ListBlockOf(h)->exact, key, &property)) {
            // A comparison may have run script code: read the entry again.
            if (i >= Count(h)) return 0;
            *value = Entry(h, i)[1];
            *index = i;
            return 1;
        }
    }
    return 0;
}

// A lookup that builds no index and compares no values, so it needs no context. It answers -1 when
// the index cannot tell and the caller must use PropListFind, 0 with void when the symbol is
// absent, and 1 with a borrowed value.
int PropListFindIndexed(KvlHandle h, uintptr_t symbol, ScriptValue *value) {
    const PropIndex *index = CurrentIndex(h);
    if (index == nullptr || symbol > uintptr_t{INT32_MAX}) return -1;
    int32_t i = IndexedFind(h, index, symbol);
    *value = i >= 0 ? Entry(h, i)[1] : VoidValue();
    return i >= 0 ? 1 : 0;
}

// Turns the borrowed value of PropListFind into one the caller owns and must release.
int PropListGetValue(ValueContext *ctx, KvlHandle h, const ScriptValue *key, ScriptValue *out) {
    int32_t i;
    if (!PropListFind(ctx, h, key, out, &i)) return 0;
    RetainValue(ctx, out);
    return 1;
}

// An index out of range gives two voids and no error; otherwise the caller owns a reference to
// both halves.
void PropListGetEntry(ValueContext *ctx, KvlHandle h, int32_t i, ScriptValue *property, ScriptValue *value) {
    if (i < 0 || i >= Count(h)) {
        *property = VoidValue();
        *value = VoidValue();
        return;
    }
    *property = Entry(h, i)[0];
    *value = Entry(h, i)[1];
    RetainValue(ctx, property);
    RetainValue(ctx, value);
}

// The index is pulled into range rather than refused: in a list of four, -3 becomes 0 and 9
// becomes 4, the end. Sorted order is not checked, so the caller must pick a fitting position.
int PropListInsertAt(ValueContext *ctx, KvlHandle h, int32_t i, const ScriptValue *property, const ScriptValue *value) {
    if (i < 0) i = 0;
    if (i > Count(h)) i = Count(h);
    // The room is made before any reference is taken, so a failure here leaves nothing to undo.
    if (!ListBlockInsertGap(h, kWidth, i, 1)) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return 0;
    }
    ScriptValue p = *property, v = *value;
    RetainValue(ctx, &p);
    RetainValue(ctx, &v);
    Entry(h, i)[0] = p;
    Entry(h, i)[1] = v;
    return 1;
}

// Puts the pair last even in a sorted list; AddPair is the way in that respects the order.
int PropListAppendPair(ValueContext *ctx, KvlHandle h, const ScriptValue *property, const ScriptValue *value) {
    return PropListInsertAt(ctx, h, Count(h), property, value);
}

// Answers 1 when a pair was replaced or added, and 0 when the property is absent and add is 0, or
// when adding fails.
int PropListSetProp(ValueContext *ctx, KvlHandle h, const ScriptValue *key, const ScriptValue *value, int add) {
    int32_t i = FindIndex(ctx, h, key);
    // The index is tested again because the search may have run script code that shortened the
    // list.
    if (i >= 0 && i < Count(h)) {
        // Both are replaced: the property takes the spelling of the key.
        ScriptValue p = *key, v = *value;
        // The new pair is retained before the old one is released: when both are the same object,
        // releasing first could destroy it.
        RetainValue(ctx, &p);
        RetainValue(ctx, &v);
        ScriptValue old[2] = {Entry(h, i)[0], Entry(h, i)[1]};
        // The same symbol again leaves the index as it is.
        if (!(p.type == kValueSymbol && old[0].type == kValueSymbol && p.data == old[0].data)) ListBlockDropIndex(h);
        Entry(h, i)[0] = p;
        Entry(h, i)[1] = v;
        // Released last, when the entry already holds the new pair, so destruction code does not
        // meet a half-replaced entry.
        ReleaseValue(ctx, old[0]);
        ReleaseValue(ctx, old[1]);
        return 1;
    }
    if (!add) return 0;
    return AddPair(ctx, h, key, value);
}

int PropListSort(ValueContext *ctx, KvlHandle h, int exact) { return ListBlockSort(ctx, h, kWidth, exact); }

// Properties are shared with the copy, while values are duplicated in depth.
int PropListDuplicate(ValueContext *ctx, KvlHandle h, ScriptValue *out) {
    *out = VoidValue();
    // Nested lists make this recursive, so the stack is tested before going one level deeper.
    if (NativeStackLow()) {
        RaiseError(ctx, kRuntimeErrorTooManyNestedHandlerCalls);
        return 0;
    }
    int32_t n = Count(h);
    KvlHandle copy = NewPropList(ctx, n);
    if (copy == nullptr) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return 0;
    }
    // The entries are copied in the same order, so the sorted and exact marks hold for the copy
    // too.
    ListBlockOf(copy)->sorted = ListBlockOf(h)->sorted;
    ListBlockOf(copy)->exact = ListBlockOf(h)->exact;
    ScriptValue result = ObjectValue(copy);
    // Bounded by both counts: the copy has room for n entries, and duplicating a value may shorten
    // the source.
    for (int32_t i = 0; i < n && i < Count(h); ++i) {
        ScriptValue p = Entry(h, i)[0], v = Entry(h, i)[1], dup;
        RetainValue(ctx, &p);
        // On failure the pending property is released by hand because it is not counted in the
        // copy yet; releasing the copy then frees the pairs finished so far.
        if (!DuplicateValueDeep(ctx, &v, &dup)) {
            ReleaseValue(ctx, p);
            ReleaseValue(ctx, result);
            return 0;
        }
        Entry(copy, i)[0] = p;
        Entry(copy, i)[1] = dup;
        ListBlockOf(copy)->count = i + 1;
    }
    *out = result;
    return 1;
}

KvlHandle ObjectTextHandle(ValueContext *ctx, KvlHandle object) {
    if (object == nullptr) return nullptr;
    ScriptValue v = ObjectValue(object);
    return ValueToTextHandle(ctx, &v, nullptr);
}

// Raises no error when the block cannot be made; the caller has to act on the 0, and out is left
// untouched.
int NewPropListOfIntegers(ValueContext *ctx, const SymbolId *keys, const int32_t *values, int32_t n, ScriptValue *out) {
    KvlHandle h = NewPropList(ctx, n);
    if (h == nullptr) return 0;
    for (int32_t i = 0; i < n; ++i) {
        Entry(h, i)[0] = SymbolValue(keys[i]);
        Entry(h, i)[1] = IntegerValue(values[i]);
    }
    // Nothing in the loop can fail or run script code, so the count is set once at the end.
    ListBlockOf(h)->count = n;
    *out = ObjectValue(h);
    return 1;
}

// ---- Methods -----------------------------------------------------------------------------

namespace {

ScriptValue *Arg(ValueContext *ctx, int32_t n) { return BuiltinArg(ctx, n); }
int32_t Argc(ValueContext *ctx) { return BuiltinArgCount(ctx); }

// The count includes the list itself as argument 1, so a message with one real parameter wants 2.
int WantArgs(ValueContext *ctx, int32_t n, int32_t error) {
    if (Argc(ctx) == n) return 1;
    RaiseError(ctx, error);
    return 0;
}

// A 1-based position argument: 1, or 0 with error 60 (7 when no integer).
int PositionInList(ValueContext *ctx, KvlHandle h, int32_t *index) {
    uintptr_t data = 0;
    if (!GetArgOfType(ctx, 2, kValueInteger, &data)) return 0;
    // Narrowed through unsigned, so the low 32 bits keep their sign: 0xFFFFFFFF becomes -1 and is
    // then refused by the range test.
    int32_t p = static_cast<int32_t>(static_cast<uint32_t>(data));
    if (p < 1 || p > Count(h)) {
        RaiseErrorWithValue(ctx, kRuntimeErrorIndexOutOfRange, kValueInteger, static_cast<uint32_t>(p));
        return 0;
    }
    *index = p - 1;
    return 1;
}

// As in the other methods here, 1 means the message was handled, even when an error was raised; 0
// leaves it unhandled.
int MAddProp(ValueContext *ctx, KvlHandle h, ScriptValue *) {
    if (!WantArgs(ctx, 3, 23)) return 1;
    ScriptValue p = *Arg(ctx, 2), v = *Arg(ctx, 3);
    AddPair(ctx, h, &p, &v);
    return 1;
}

int MDeleteAt(ValueContext *ctx, KvlHandle h, ScriptValue *) {
    int32_t i;
    if (PositionInList(ctx, h, &i)) RemoveEntry(ctx, h, i);
    return 1;
}

int MDeleteAll(ValueContext *ctx, KvlHandle h, ScriptValue *) {
    ListBlockClear(ctx, h, kWidth);
    return 1;
}

// The result tells whether the search found the property: 1 or 0. Of several equal properties only
// the first entry goes.
int MDeleteProp(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 2, 22)) return 1;
    ScriptValue key = *Arg(ctx, 2);
    int32_t i = FindIndex(ctx, h, &key);
    if (i >= 0 && i < Count(h)) RemoveEntry(ctx, h, i);
    *result = IntegerValue(i >= 0 ? 1 : 0);
    return 1;
}

// Searches the values, not the properties, and removes only the first match.
int MDeleteOne(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 2, 22)) return 1;
    ScriptValue value = *Arg(ctx, 2);
    int32_t i = FindValue(ctx, h, &value);
    if (i >= 0 && i < Count(h)) RemoveEntry(ctx, h, i);
    *result = IntegerValue(i >= 0 ? 1 : 0);
    return 1;
}

// A key that converts to an integer is taken as a 1-based position, so a property that is itself a
// number cannot be reached by this message. Other keys are looked up, and a missing one gives void
// without an error.
int MGetAt(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (Argc(ctx) < 2) {
        RaiseError(ctx, kRuntimeErrorTwoParametersExpected);
        return 1;
    }
    ScriptValue key = *Arg(ctx, 2);
    int32_t n;
    if (ValueToInteger(ctx, &key, &n)) {
        if (n < 1 || n > Count(h)) {
            RaiseErrorWithValue(ctx, kRuntimeErrorIndexOutOfRange, kValueInteger, static_cast<uint32_t>(n));
            return 1;
        }
        *result = Entry(h, n - 1)[1];
        RetainValue(ctx, result);
        return 1;
    }
    if (!PropListGetValue(ctx, h, &key, result)) *result = VoidValue();
    return 1;
}

// Differs from MGetaProp on a missing property: this answers unhandled, the other gives void and
// counts as handled.
int MGetProp(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (Argc(ctx) != 2) return 0;
    ScriptValue key = *Arg(ctx, 2);
    return PropListGetValue(ctx, h, &key, result);
}

int MGetaProp(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 2, 22)) {
        *result = VoidValue();
        return 1;
    }
    ScriptValue key = *Arg(ctx, 2);
    if (!PropListGetValue(ctx, h, &key, result)) *result = VoidValue();
    return 1;
}

int MGetPropAt(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    int32_t i;
    if (!PositionInList(ctx, h, &i)) return 1;
    *result = Entry(h, i)[0];
    RetainValue(ctx, result);
    return 1;
}

int MGetPos(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 2, 22)) return 1;
    ScriptValue value = *Arg(ctx, 2);
    *result = IntegerValue(FindValue(ctx, h, &value) + 1);
    return 1;
}

// Gives the property that stands with the first matching value; without a match the result stays
// as the caller set it.
int MGetOne(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 2, 22)) return 1;
    ScriptValue value = *Arg(ctx, 2);
    int32_t i = FindValue(ctx, h, &value);
    if (i >= 0 && i < Count(h)) {
        *result = Entry(h, i)[0];
        RetainValue(ctx, result);
    }
    return 1;
}

int MGetLast(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (Count(h) == 0) {
        *result = VoidValue();
        return 1;
    }
    *result = Entry(h, Count(h) - 1)[1];
    RetainValue(ctx, result);
    return 1;
}

int MSetaProp(ValueContext *ctx, KvlHandle h, ScriptValue *) {
    if (!WantArgs(ctx, 3, 23)) return 1;
    ScriptValue key = *Arg(ctx, 2), value = *Arg(ctx, 3);
    PropListSetProp(ctx, h, &key, &value, 1);
    return 1;
}

// An integer key replaces the value at an existing position and cannot extend the list, while any
// other key goes to MSetaProp and is added when absent.
int MSetAt(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 3, 23)) return 1;
    ScriptValue key = *Arg(ctx, 2), value = *Arg(ctx, 3);
    int32_t n;
    if (!ValueToInteger(ctx, &key, &n)) return MSetaProp(ctx, h, result);
    if (n < 1 || n > Count(h)) {
        RaiseErrorWithValue(ctx, kRuntimeErrorIndexOutOfRange, kValueInteger, static_cast<uint32_t>(n));
        return 1;
    }
    // Only the value slot changes, so the sorted order and the index by property stay valid.
    AssignValue(ctx, &Entry(h, n - 1)[1], &value);
    return 1;
}

// Does not add: a property the list lacks leaves the message unhandled.
int MSetProp(ValueContext *ctx, KvlHandle h, ScriptValue *) {
    if (Argc(ctx) != 3) return 0;
    ScriptValue key = *Arg(ctx, 2), value = *Arg(ctx, 3);
    return PropListSetProp(ctx, h, &key, &value, 0);
}

int MFindPos(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 2, 22)) return 1;
    ScriptValue key = *Arg(ctx, 2);
    int32_t i = FindIndex(ctx, h, &key);
    *result = i >= 0 ? IntegerValue(i + 1) : VoidValue();
    return 1;
}

// In a sorted list a missing key gives the place where it would go: with #a and #c, #b gives 2. An
// unsorted list of three gives 4, one past the end.
int MFindPosNear(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 2, 22)) return 1;
    ScriptValue key = *Arg(ctx, 2);
    int32_t pos;
    if (ListBlockOf(h)->sorted) {
        ListSortedSearch(ctx, h, kWidth, &key, &pos);
    } else {
        pos = FindIndex(ctx, h, &key);
        if (pos < 0) pos = Count(h);
    }
    *result = IntegerValue(pos + 1);
    return 1;
}

int MSort(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    // Any extra argument asks for an exact sort; its value is not looked at.
    PropListSort(ctx, h, Argc(ctx) >= 2);
    *result = VoidValue();
    return 1;
}

// The extreme value, scanning values; ties go to the later entry.
int Extreme(ValueContext *ctx, KvlHandle h, ScriptValue *result, int sign) {
    if (Argc(ctx) != 1) return 0;
    if (Count(h) == 0) return 1; // integer 0
    int32_t m = 0;
    for (int32_t i = 1; i < Count(h); ++i) {
        // A comparison may have shortened the list below the best entry so far; the scan then goes
        // on from the current one.
        if (m >= Count(h)) m = i;
        ScriptValue v = Entry(h, i)[1], best = Entry(h, m)[1];
        // The sign turns one test into both searches. For the maximum of 3, 7, 7, m moves from 0
        // to 1 and, on the tie, to 2.
        if (ListCompareHeld(ctx, ListBlockOf(h)->exact, &v, &best) * sign >= 0) m = i;
    }
    if (m < Count(h)) {
        *result = Entry(h, m)[1];
        RetainValue(ctx, result);
    }
    return 1;
}
int MMin(ValueContext *ctx, KvlHandle h, ScriptValue *result) { return Extreme(ctx, h, result, -1); }
int MMax(ValueContext *ctx, KvlHandle h, ScriptValue *result) { return Extreme(ctx, h, result, 1); }

// Without a parameter it gives the type's symbol; with one it tells whether the list counts as
// that type, and a property list counts as a plain list too.
int MIlk(ValueContext *ctx, KvlHandle, ScriptValue *result) {
    if (Argc(ctx) < 2) {
        *result = SymbolValue(kSymPropList);
        return 1;
    }
    ScriptValue *arg = Arg(ctx, 2);
    if (arg->type != kValueSymbol) {
        RaiseErrorWithValue(ctx, kRuntimeErrorSymbolExpected, arg->type, arg->data);
        return 1;
    }
    SymbolId s = ValueInt(*arg);
    *result = IntegerValue(s == kSymList || s == kSymPropList ? 1 : 0);
    return 1;
}

int MDuplicate(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (Argc(ctx) != 1) return 0;
    PropListDuplicate(ctx, h, result);
    return 1;
}

// The position in the table ties a function to its message, so the order must match what
// ListRunMethod expects; nulls hold the places with no function here.
const ListMethodFn kPropListMethodTable[26] = {
    nullptr,         nullptr,   MAddProp,     nullptr, MDeleteAt, MDeleteAll, MDeleteProp, MDeleteOne, MGetAt,
    MGetProp,        MGetaProp, MGetPropAt,   MGetPos, MGetOne,   MGetLast,   MSetAt,      MSetProp,   MSetaProp,
    ListMethodCount, MFindPos,  MFindPosNear, MSort,   MMin,      MMax,       MIlk,        MDuplicate,
};

int PropListCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    return ListRunMethod(ctx, h, message, kPropListMethodTable);
}

// ---- Properties, operators, text form ------------------------------------------------------

SymbolId PropListIlk(ValueContext *, KvlHandle) { return kSymPropList; }
// This and the next two pass the width, so that the shared block code covers the property and the
// value of an entry alike.
void PropListDestroy(ValueContext *ctx, KvlHandle h) { ListBlockDestroy(ctx, h, kWidth); }
void PropListMark(ValueContext *ctx, KvlHandle h) { ListBlockMark(ctx, h, kWidth); }
void PropListReleaseContents(ValueContext *ctx, KvlHandle h) { ListBlockReleaseContents(ctx, h, kWidth); }

int PropListProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    ScriptValue key = SymbolValue(property);
    // Setting does not add: an unknown property is answered with 0.
    if (isSet) return PropListSetProp(ctx, h, &key, value, 0);
    if (PropListGetValue(ctx, h, &key, value)) return 1;
    // Tested only after the lookup failed, so an entry of that name in the list hides the count.
    if (property == 221) {
        *value = IntegerValue(Count(h));
        return 1;
    }
    return 0;
}

// With the built-in texts, two entries read [#a: 1, #b: 2]. Once DescribeEnter succeeds, each way
// out of the loop must reach DescribeLeave, which is why it breaks instead of returning.
void PropListDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *sinkArg) {
    if (NativeStackLow()) {
        DescribeCut(ctx, sink, sinkArg);
        return;
    }
    if (Count(h) == 0) {
        DescribeAppend(ctx, sink, sinkArg, ListResourceText(2236, "[:]"));
        return;
    }
    if (!DescribeEnter(h)) {
        DescribeCut(ctx, sink, sinkArg);
        return;
    }
    ScriptValue self = ObjectValue(h);
    // Holds the list for the length of the loop, as printing an entry may drop the last other
    // reference.
    RetainValue(ctx, &self);
    const char *colon = ListResourceText(2237, ": ");
    const char *separator = ListResourceText(2232, ", ");
    DescribeAppend(ctx, sink, sinkArg, "%s", {ListResourceText(2230, "[")});
    bool goOn = true;
    for (int32_t i = 0; i < Count(h); ++i) {
        // A full sink or a spent budget ends the text before the next entry.
        if (!DescribeSinkGoesOn(sink, sinkArg)) {
            goOn = false;
            break;
        }
        if (!DescribeSpendOne()) {
            DescribeCut(ctx, sink, sinkArg);
            goOn = false;
            break;
        }
        // The pair is copied and retained, because printing the property may change the entry
        // before the value is printed.
        ScriptValue p = Entry(h, i)[0], v = Entry(h, i)[1];
        RetainValue(ctx, &p);
        RetainValue(ctx, &v);
        PrintValue(ctx, &p, sink, sinkArg);
        DescribeAppend(ctx, sink, sinkArg, "%s", {colon});
        if (DescribeSinkGoesOn(sink, sinkArg)) PrintValue(ctx, &v, sink, sinkArg);
        ReleaseValue(ctx, p);
        ReleaseValue(ctx, v);
        if (i + 1 < Count(h)) DescribeAppend(ctx, sink, sinkArg, "%s", {separator});
        if (!DescribeSinkGoesOn(sink, sinkArg)) {
            goOn = false;
            break;
        }
    }
    // The closing bracket is written only when the loop ran to its end; a text cut short stays
    // open.
    if (goOn) DescribeAppend(ctx, sink, sinkArg, "%s", {ListResourceText(2231, "]")});
    DescribeLeave(h);
    ReleaseValue(ctx, self);
}

// stackTop counts bytes, so it is divided into slots and the last full one is taken; null when the
// stack holds less than one.
ScriptValue *StackTopSlot(ValueContext *ctx) {
    if (ctx->stackTop < kSlotBytes) return nullptr;
    return static_cast<ScriptValue *>(KvlHandleData(ctx->stack)) + (ctx->stackTop / kSlotBytes - 1);
}

// The left operand lies on the stack and the right one in the accumulator. Either may be the list,
// and a plain operand is paired with each value of the other side. Answers 0, with nothing
// consumed, when the stack is empty.
int PropListBinaryOperator(ValueContext *ctx, KvlHandle h, int32_t opcode) {
    ScriptValue *leftSlot = StackTopSlot(ctx);
    if (leftSlot == nullptr) return 0;
    ScriptValue left = *leftSlot, right = ctx->accumulator;
    KvlHandle lh = IsPropList(&left) ? ValueHandle(left) : nullptr;
    KvlHandle rh = IsPropList(&right) ? ValueHandle(right) : nullptr;
    bool both = lh != nullptr && rh != nullptr;
    int32_t lc = lh != nullptr ? Count(lh) : 0, rc = rh != nullptr ? Count(rh) : 0;
    // Ends the operation on each path past this point: it releases both operands, pops the left
    // one and sets the accumulator. It must come last, since the element values are borrowed from
    // the operands.
    auto finish = [&](ScriptValue value) {
        ReleaseValue(ctx, left);
        ReleaseValue(ctx, right);
        ctx->stackTop -= kSlotBytes;
        ctx->accumulator = value;
        return 1;
    };
    // Element operators may run script code, so the present counts are tested before each pair is
    // read.
    auto inRange = [&](int32_t i) { return (lh == nullptr || i < Count(lh)) && (rh == nullptr || i < Count(rh)); };

    if (IsComparisonOpcode(opcode)) {
        bool equality = opcode == 0x0E || opcode == 0x0F;
        int32_t order = 0;
        if (both && lc != rc) {
            // Lists of different length cannot be equal, so no element is compared: 0x0E gives 1
            // and 0x0F gives 0.
            if (equality) return finish(IntegerValue(opcode == 0x0E ? 1 : 0));
            // For an ordering the shorter list is the lesser, whatever its values.
            order = lc < rc ? -1 : 1;
        } else if (!both && equality) {
            // A list and a plain value are unequal without looking at the elements.
            return finish(IntegerValue(opcode == 0x0E ? 1 : 0));
        } else {
            // Compares values by position and ignores the properties; the first difference
            // decides. Values 1, 5 against 1, 3 give 0 and then a positive result, so the order is
            // 1.
            for (int32_t i = 0; order == 0 && inRange(i); ++i) {
                ScriptValue a = lh != nullptr ? Entry(lh, i)[1] : left;
                ScriptValue b = rh != nullptr ? Entry(rh, i)[1] : right;
                ScriptValue r;
                if (!ApplyElementOperator(ctx, 0x24, &a, &b, &r)) return finish(VoidValue());
                // An element result that is not an integer counts as equal.
                int32_t n = r.type == kValueInteger ? ValueInt(r) : 0;
                ReleaseValue(ctx, r);
                order = n < 0 ? -1 : (n > 0 ? 1 : 0);
            }
        }
        // These two opcodes want the order itself, -1, 0 or 1; the others turn it into a truth
        // value.
        if (opcode == 0x24 || opcode == 0x25) return finish(IntegerValue(order));
        return finish(IntegerValue(ComparisonOutcome(opcode, order)));
    }

    // Two lists are paired up to the shorter one: three entries with five give three.
    int32_t n = both ? (lc < rc ? lc : rc) : (lh != nullptr ? lc : rc);
    KvlHandle out = NewPropList(ctx, n);
    if (out == nullptr) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return finish(VoidValue());
    }
    ScriptValue result = ObjectValue(out);
    (void)h;
    for (int32_t i = 0; i < n && inRange(i); ++i) {
        // The result takes its properties from the left list when there is one, else from the
        // right. Adding 10 to [#a: 1, #b: 2] gives [#a: 11, #b: 12].
        KvlHandle named = lh != nullptr ? lh : rh;
        ScriptValue property = Entry(named, i)[0];
        ScriptValue a = lh != nullptr ? Entry(lh, i)[1] : left;
        ScriptValue b = rh != nullptr ? Entry(rh, i)[1] : right;
        // Held across the operator, which may run script code that removes the entry.
        RetainValue(ctx, &property);
        ScriptValue r;
        if (!ApplyElementOperator(ctx, opcode, &a, &b, &r)) {
            ReleaseValue(ctx, property);
            ReleaseValue(ctx, result);
            return finish(VoidValue());
        }
        int ok = PropListAppendPair(ctx, out, &property, &r);
        // The append took its own references, so the two held here are given back whether or not
        // it worked.
        ReleaseValue(ctx, property);
        ReleaseValue(ctx, r);
        if (!ok) {
            ReleaseValue(ctx, result);
            return finish(VoidValue());
        }
    }
    return finish(result);
}

} // namespace

// Writes the flags and then each pair, stopping at the first nonzero result, which is passed back.
int32_t PropListWrite(ValueStream *vs, KvlHandle h) {
    uint32_t n = static_cast<uint32_t>(Count(h));
    // The record announces its value count beforehand: three entries make 2 * 3 + 1 = 7, the one
    // being the flags.
    int32_t r = WriteObjectRecord(vs, h, nullptr, kStreamKindPropList, 2 * n + 1);
    if (r != 0) return r;
    // Sorted is bit 1 and exact is bit 2, so a list that is both writes 3.
    ScriptValue flags = IntegerValue((ListBlockOf(h)->sorted ? 1 : 0) | (ListBlockOf(h)->exact ? 2 : 0));
    r = WriteValue(vs, &flags);
    for (uint32_t i = 0; r == 0 && i < n; ++i) {
        // If the list shrinks while it is written, voids fill the places left over, so that the
        // number of values still matches the record.
        ScriptValue pair[2] = {VoidValue(), VoidValue()};
        if (i < static_cast<uint32_t>(Count(h))) {
            pair[0] = Entry(h, static_cast<int32_t>(i))[0];
            pair[1] = Entry(h, static_cast<int32_t>(i))[1];
        }
        for (ScriptValue &v : pair) {
            RetainValue(vs->ctx, &v);
            if (r == 0) r = WriteValue(vs, &v);
            ReleaseValue(vs->ctx, v);
        }
    }
    return r;
}

// The entries are positional. The address of this table also marks the type: IsPropList compares
// against it, so every property list must be made with it.
const TypeMethodTable kPropListMethods = {PropListIlk,          PropListCallMethod,     MethodNotHandled,
                                          PropListDestroy,      PropListDescribe,       MethodNoInteger,
                                          PropListProperty,     MethodNoTellBegin,      MethodNoTellEnd,
                                          MethodNotHandled,     PropListBinaryOperator, DotPropertyByProperty,
                                          RelinkObject,         PropListMark,           PropListReleaseContents,
                                          SweepReleaseKeepMark, PropListWrite,          nullptr};
