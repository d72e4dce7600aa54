// Linear lists, points, rects and the score-owned list: one movable block per
// list holding its ring-object header, its count, capacity, sorted flag and
// compare choice, then the elements. Points and rects are lists of two and
// four numbers with method tables of their own (geometry.h), so everything
// that works on lists works on them too. Property lists (proplist.h) use the
// same block with two values per entry; the block helpers, the sort and the
// sorted search below serve both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parlo/values/context.h"
#include "parlo/values/object.h"
#include "parlo/values/value.h"

// The head of every list block. The elements start at kListDataOffset.
// (The ring links make the head longer than a GrowArray's 16-byte owner
// area, so the list keeps its own count and capacity words.)
struct ListBlock {
    RingObjectHeader header;
    int32_t count;    // elements (entries, for a property list)
    int32_t capacity; // elements the block has room for
    int32_t sorted;   // 0 or 1
    int32_t exact;    // 1: ordered by CompareValuesExact, 0: by CompareValues
    // A property list's index by symbol (proplist.cpp), made after repeated
    // look-ups and dropped by every change of the entries; null for none.
    void *propIndex;
    int32_t lookupsUnindexed; // look-ups since the last change, made without the index
};
constexpr size_t kListDataOffset = (sizeof(ListBlock) + 15) & ~size_t{15};

// A position above this raises "Index too big".
constexpr int32_t kListMaxPosition = 268435456;

extern const TypeMethodTable kLinearListMethods;
extern const TypeMethodTable kScoreOwnedListMethods;
extern const TypeMethodTable kPointMethods; // geometry.cpp
extern const TypeMethodTable kRectMethods;  // geometry.cpp

inline ListBlock *ListBlockOf(KvlHandle h) { return static_cast<ListBlock *>(KvlHandleData(h)); }
// The first value of the block; valid until the block is next resized.
inline ScriptValue *ListValues(KvlHandle h) {
    return reinterpret_cast<ScriptValue *>(static_cast<char *>(KvlHandleData(h)) + kListDataOffset);
}

// ---- Makers and accessors --------------------------------------------------
// A list of the given table with room for capacity elements: count 0, count
// of references 1, unsorted, CompareValues, at the end of the references
// ring. Null when out of memory.
KvlHandle NewListOfType(ValueContext *ctx, const TypeMethodTable *methods, int32_t capacity);
KvlHandle NewList(ValueContext *ctx, int32_t capacity);
KvlHandle NewListHandle(ValueContext *ctx);
KvlHandle NewScoreOwnedList(ValueContext *ctx);
void MakeListScoreOwned(KvlHandle h); // only a plain list changes table
// Opcode 0x1E: a list of the n values counted by the accumulator, delivered
// as the built-in result.
void BuildListFromStack(ValueContext *ctx);

int32_t ListCount(KvlHandle h);
// Element i (0-based), retained; void outside 0..count - 1.
void ListGetAt(ValueContext *ctx, KvlHandle h, int32_t i, ScriptValue *out);
// Appends a retained copy: 1, or 0 with runtime error 2.
int ListAppendValue(ValueContext *ctx, KvlHandle h, const ScriptValue *value);
// The first element with the same type and data word, or -1.
int32_t ListFindIdentical(KvlHandle h, const ScriptValue *value);
void ListDeleteAt(ValueContext *ctx, KvlHandle h, int32_t i); // outside the list: ignored
int ListElementToInteger(ValueContext *ctx, KvlHandle h, int32_t i, int32_t *out, int quiet);
bool IsLinearListKind(const ScriptValue *value);
bool IsLinearListTable(const TypeMethodTable *methods);
int ListToPoint(ValueContext *ctx, ScriptValue *value);

// Deep copy of a list, point or rect (the same table, count, sorted flag and
// compare choice), count of references 1. Runtime error 112 when the native
// stack runs short, 2 when memory does: 0 then, and *out is void.
int ListDuplicate(ValueContext *ctx, KvlHandle h, ScriptValue *out);
// A list kind or a property list is copied deeply, anything else retained.
int DuplicateValueDeep(ValueContext *ctx, const ScriptValue *value, ScriptValue *out);

// The built-ins `list` and `linearList`.
void BuiltinList(ValueContext *ctx);

// ---- Block helpers shared with property lists --------------------------------
// width is the number of values per element: 1 for lists, 2 for property lists.
KvlHandle ListBlockNew(ValueContext *ctx, const TypeMethodTable *methods, int32_t width, int32_t capacity);
// Frees a property list's index: called by everything that changes entries.
void ListBlockDropIndex(KvlHandle h);
// Room for at least `need` elements: 1, or 0 with the list unchanged.
int ListBlockReserve(KvlHandle h, int32_t width, int64_t need);
// Opens n cleared (void) elements at index; 1, or 0 with the list unchanged.
int ListBlockInsertGap(KvlHandle h, int32_t width, int32_t index, int32_t n);
// Removes element index without releasing it.
void ListBlockRemove(KvlHandle h, int32_t width, int32_t index);
// Shrinks the block when the count has fallen to half the capacity or below.
void ListBlockCompactIfSparse(KvlHandle h, int32_t width);
// Releases every value and empties the block (compacting it).
void ListBlockClear(ValueContext *ctx, KvlHandle h, int32_t width);
// Releases every value and disposes the ring object.
void ListBlockDestroy(ValueContext *ctx, KvlHandle h, int32_t width);
void ListBlockMark(ValueContext *ctx, KvlHandle h, int32_t width);
void ListBlockReleaseContents(ValueContext *ctx, KvlHandle h, int32_t width);

// The list's order: CompareValues or CompareValuesExact (two integers inline).
int ListCompare(ValueContext *ctx, int exact, const ScriptValue *a, const ScriptValue *b);
// The same, holding a reference to object operands while it runs: comparing
// objects can run script code, which may drop the list's own references.
int ListCompareHeld(ValueContext *ctx, int exact, const ScriptValue *a, const ScriptValue *b);

// Binary search of key among the first values of the elements, compare(key,
// element): 1 with *position at the first equal element, or 0 with the
// insertion position. Element reads are bounded by the count of each step.
int ListSortedSearch(ValueContext *ctx, KvlHandle h, int32_t width, const ScriptValue *key, int32_t *position);
// Sorts once by the first value of each element; switches to the exact
// compare first when asked. 0 with runtime error 2 when memory runs out.
int ListBlockSort(ValueContext *ctx, KvlHandle h, int32_t width, int exact);

// ---- Method dispatch helpers shared with points, rects and property lists ----
// Position argument n as an integer for setAt and addAt: errors 7, 59 and 53.
int ListPositionArg(ValueContext *ctx, int32_t n, int32_t *position);
// The list methods by id (203 to 228); result preset to integer 0.
typedef int (*ListMethodFn)(ValueContext *ctx, KvlHandle h, ScriptValue *result);
// Runs a method of the table (26 entries, null meaning unhandled) and delivers
// its result as the call's result. Answers handled.
int ListRunMethod(ValueContext *ctx, KvlHandle h, SymbolId message, const ListMethodFn *table);
// Runs one method body the same way (null: unhandled).
int ListRunFunction(ValueContext *ctx, KvlHandle h, ListMethodFn fn);
int ListCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message);
int ListMethodCount(ValueContext *ctx, KvlHandle h, ScriptValue *result);
// The describe sink is asked, with no text, whether to go on.
int DescribeSinkGoesOn(DescribeSinkFn sink, void *sinkArg);
// Text forms of lists nest. Shown in the message window or another sink,
// one outermost text form prints at most kDescribeBudget elements in all,
// so that a structure that holds itself several times ends in "..." instead
// of taking exponential time. A text made as a value (DescribeWholeBegin
// .. DescribeWholeEnd) has no such cut: it holds every element, and a text
// that cannot be whole (a list that holds itself, a stack run short, more
// than kWholeTextBudget elements) makes the conversion fail instead.
enum : int32_t { kDescribeBudget = 20000, kWholeTextBudget = 1 << 26 };
// False when h is already being described by a whole text (it holds
// itself); the caller then cuts.
bool DescribeEnter(KvlHandle h);
void DescribeLeave(KvlHandle h);
bool DescribeSpendOne(); // false when the budget is gone
// Ends the text here with "..."; a whole text is marked as failed.
void DescribeCut(ValueContext *ctx, DescribeSinkFn sink, void *sinkArg);
// Brackets a conversion to a text value; End answers false when the text
// was cut. Conversions nest.
struct DescribeWholeState {
    bool whole, cut;
    int32_t depth, budget;
};
DescribeWholeState DescribeWholeBegin();
bool DescribeWholeEnd(DescribeWholeState saved);
const char *ListResourceText(uint32_t id, const char *fallback);

// ---- Element-wise operators -------------------------------------------------
// The operator body for one pair of values: the left operand is the stack top
// and the right one the accumulator; it leaves the result in the accumulator
// with the stack one value shorter. The interpreter installs its own; until
// then numbers, comparisons and objects are served by a small body here.
typedef void (*ListOperatorBody)(ValueContext *ctx, int32_t opcode);
void SetListOperatorBody(ListOperatorBody body);
ListOperatorBody GetListOperatorBody();
// Slot 10 of lists, points and rects.
int ListBinaryOperator(ValueContext *ctx, KvlHandle h, int32_t opcode);
// Applies the operator body to (left, right) without consuming either: 1 with
// the result in *out, or 0 when an error was raised.
int ApplyElementOperator(ValueContext *ctx, int32_t opcode, const ScriptValue *left, const ScriptValue *right,
                         ScriptValue *out);
// Combining the per-pair results of the comparison opcodes.
bool IsComparisonOpcode(int32_t opcode);
int32_t ComparisonOutcome(int32_t opcode, int32_t order); // 1 or 0 for order -1/0/1

// The score layer's `RebuildChannelInstanceList`, called after each change
// that a score-owned list's methods make.
void SetScoreOwnedListRebuild(void (*rebuild)(ValueContext *ctx, KvlHandle list));

// Value stream writing of lists, points and rects (slot 16).
int32_t ListWrite(ValueStream *stream, KvlHandle h);
