// Linear lists: the block, its methods, sorting and sorted search, deep copy,
// element-wise operators, the text form and the score-owned variant.
#include "parlo/values/list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_set>

#include "parlo/values/formatter.h"
#include "parlo/values/geometry.h"
#include "parlo/values/proplist.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_stream.h"

#include "platform/memory.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace {

constexpr size_t kValueSize = sizeof(ScriptValue);
// Block sizes stay within a signed 32-bit number. The sums are done in 64 bits, so an oversized
// request is seen before anything is allocated.
constexpr int64_t kMaxBlockBytes = 0x7FFFFFFF;

// Symbol numbers that this code tests by value. The message kSymAdd, 203, is also the one that
// ListRunMethod maps to entry 0 of a method table.
enum : SymbolId {
    kSymAdd = 203,
    kSymAddAt = 204,
    kSymAppend = 206,
    kSymDeleteAt = 207,
    kSymDeleteAll = 208,
    kSymDeleteProp = 209,
    kSymDeleteOne = 210,
    kSymSetAt = 218,
    kSymSetPropId = 219,
    kSymSetaProp = 220,
    kSymCount = 221,
    kSymLinearList = 201,
};

// Called by ScoreListCallMethod after a changing message; while it is null, score-owned lists
// behave like plain ones.
void (*g_rebuildChannel)(ValueContext *ctx, KvlHandle list) = nullptr;

// Width is the number of values per element, and capacities and counts are in elements, not
// values. Three elements of width 2 need the header plus six values.
size_t BlockBytes(int32_t width, int64_t elements) {
    return kListDataOffset + static_cast<size_t>(elements) * static_cast<size_t>(width) * kValueSize;
}

} // namespace

const char *ListResourceText(uint32_t id, const char *fallback) {
    const char *text = KvlStringResource(id);
    return text != nullptr ? text : fallback;
}

// Offers the sink a text of no length, so the caller learns whether it still accepts text without
// adding anything to the output.
int DescribeSinkGoesOn(DescribeSinkFn sink, void *sinkArg) {
    uint8_t empty[2] = {0, 0};
    return sink(sinkArg, empty);
}

namespace {
thread_local int32_t t_describeDepth = 0;
// One budget is shared by all the lists nested in a text, so a wide tree of small lists is cut as
// surely as one long list.
thread_local int32_t t_describeBudget = 0;
thread_local bool t_describeWhole = false, t_describeCut = false;
// The lists a whole text is inside of, to find one that holds itself.
thread_local std::unordered_set<KvlHandle> *t_describePath = nullptr;
} // namespace

// Only the outermost list sets the budget. In a whole text a list that is already being printed
// answers false, and the depth is then left untouched, so the caller must not call DescribeLeave
// for it.
bool DescribeEnter(KvlHandle h) {
    if (t_describeDepth == 0) t_describeBudget = t_describeWhole ? kWholeTextBudget : kDescribeBudget;
    if (t_describeWhole && t_describePath != nullptr && !t_describePath->insert(h).second) return false;
    ++t_describeDepth;
    return true;
}
void DescribeLeave(KvlHandle h) {
    --t_describeDepth;
    if (t_describeWhole && t_describePath != nullptr) t_describePath->erase(h);
}
// A budget of 2 lets two elements through and refuses the third. It goes on falling below zero, so
// after the first refusal every outer list of the text is refused too.
bool DescribeSpendOne() { return t_describeBudget-- > 0; }

// The cut is recorded only while a whole text is being made, where DescribeWholeEnd turns it into
// a false answer. An ordinary text just shows the mark.
void DescribeCut(ValueContext *ctx, DescribeSinkFn sink, void *sinkArg) {
    if (t_describeWhole) t_describeCut = true;
    DescribeAppend(ctx, sink, sinkArg, ListResourceText(2244, "..."));
}

// The answer must go back to DescribeWholeEnd, and nested pairs must close in reverse order. Only
// the outermost call makes the path set, and inner ones share it. If it cannot be allocated it
// stays null and lists that hold themselves are no longer recognised, but the budget and the stack
// check still end the text.
DescribeWholeState DescribeWholeBegin() {
    DescribeWholeState saved{t_describeWhole, t_describeCut, t_describeDepth, t_describeBudget};
    if (!t_describeWhole && t_describePath == nullptr)
        t_describePath = new (std::nothrow) std::unordered_set<KvlHandle>();
    // A conversion inside another text (a script's own text form) is
    // outermost for its own budget.
    t_describeWhole = true;
    t_describeCut = false;
    t_describeDepth = 0;
    return saved;
}

bool DescribeWholeEnd(DescribeWholeState saved) {
    // Read before the saved flags go back, since restoring t_describeCut would overwrite what
    // happened in this text.
    const bool whole = !t_describeCut;
    t_describeWhole = saved.whole;
    t_describeCut = saved.cut;
    t_describeDepth = saved.depth;
    t_describeBudget = saved.budget;
    // Once the saved flag is back, false means that no outer whole text is running, so the path
    // set has no user left.
    if (!t_describeWhole && t_describePath != nullptr) {
        delete t_describePath;
        t_describePath = nullptr;
    }
    return whole;
}

// ---- Block helpers -----------------------------------------------------------

KvlHandle ListBlockNew(ValueContext *ctx, const TypeMethodTable *methods, int32_t width, int32_t capacity) {
    if (capacity < 0) capacity = 0;
    // Checked before NewRingObject is called, so a request that is too large gives null without
    // allocating.
    if (static_cast<int64_t>(BlockBytes(width, capacity)) > kMaxBlockBytes) return nullptr;
    KvlHandle h = NewRingObject(ctx, methods, BlockBytes(width, capacity), nullptr);
    if (h == nullptr) return nullptr;
    ListBlock *b = ListBlockOf(h);
    b->count = 0;
    b->capacity = capacity;
    b->sorted = 0;
    b->exact = 0;
    return h;
}

// A property index describes the element layout of one moment, so each helper here that inserts,
// removes or reorders elements calls this first. The field is cleared before the memory goes, so
// the block never points at a freed index.
void ListBlockDropIndex(KvlHandle h) {
    ListBlock *b = ListBlockOf(h);
    if (b == nullptr) return;
    b->lookupsUnindexed = 0;
    if (b->propIndex == nullptr) return;
    void *index = b->propIndex;
    b->propIndex = nullptr;
    KvlDisposePtr(index);
}

// need is the total number of elements wanted, not the number to add. The count stays as it is,
// but the block may move, so callers fetch ListValues again afterwards.
int ListBlockReserve(KvlHandle h, int32_t width, int64_t need) {
    ListBlock *b = ListBlockOf(h);
    if (need <= b->capacity) return 1;
    if (need > INT32_MAX || static_cast<int64_t>(BlockBytes(width, need)) > kMaxBlockBytes) return 0;
    // Twice as much, so that a run of appends costs amortised O(1) and few
    // copies of the block.
    int64_t generous = std::max<int64_t>(need, int64_t{b->capacity} * 2 + 4);
    // With capacity 4 and need 5 the generous size is 12. When that passes a limit, or the resize
    // is refused, exactly need is tried, so an append fails only when even the smallest growth
    // does.
    if (generous > INT32_MAX || static_cast<int64_t>(BlockBytes(width, generous)) > kMaxBlockBytes) generous = need;
    if (!KvlSetHandleSize(h, BlockBytes(width, generous))) {
        if (generous == need || !KvlSetHandleSize(h, BlockBytes(width, need))) return 0;
        generous = need;
    }
    // The block address is taken afresh, because b may point at the place the block had before the
    // resize.
    ListBlockOf(h)->capacity = static_cast<int32_t>(generous);
    return 1;
}

// Opens n void elements before index, which counts elements from 0 and may equal the count. With
// width 2, count 3 and index 1, the four values from v + 2 move to v + 4. On failure the list is
// unchanged apart from the dropped index.
int ListBlockInsertGap(KvlHandle h, int32_t width, int32_t index, int32_t n) {
    ListBlockDropIndex(h);
    int32_t count = ListBlockOf(h)->count;
    if (index < 0 || index > count || n < 0) return 0;
    if (!ListBlockReserve(h, width, int64_t{count} + n)) return 0;
    ScriptValue *v = ListValues(h);
    size_t w = static_cast<size_t>(width);
    std::memmove(v + (static_cast<size_t>(index) + n) * w, v + static_cast<size_t>(index) * w,
                 static_cast<size_t>(count - index) * w * kValueSize);
    // After the move the gap still holds the bits of values that now live further on. Voiding them
    // keeps one reference from being counted twice.
    for (size_t k = static_cast<size_t>(index) * w; k < (static_cast<size_t>(index) + n) * w; ++k) v[k] = VoidValue();
    ListBlockOf(h)->count = count + n;
    return 1;
}

// Closes the gap without releasing anything: the caller must have copied the element out first, as
// ListDeleteAt does, or its reference is lost.
void ListBlockRemove(KvlHandle h, int32_t width, int32_t index) {
    ListBlockDropIndex(h);
    int32_t count = ListBlockOf(h)->count;
    if (index < 0 || index >= count) return;
    ScriptValue *v = ListValues(h);
    size_t w = static_cast<size_t>(width);
    std::memmove(v + static_cast<size_t>(index) * w, v + (static_cast<size_t>(index) + 1) * w,
                 static_cast<size_t>(count - 1 - index) * w * kValueSize);
    ListBlockOf(h)->count = count - 1;
}

void ListBlockCompactIfSparse(KvlHandle h, int32_t width) {
    ListBlock *b = ListBlockOf(h);
    // With capacity 12 a count of 6 gives the spare room back and a count of 7 does not, so a list
    // that shrinks slowly is not resized at every removal.
    if (b->count > b->capacity / 2) return;
    int32_t count = b->count;
    // Shrinking never moves the block; a refusal leaves it as it was.
    if (KvlSetHandleSize(h, BlockBytes(width, count))) ListBlockOf(h)->capacity = count;
}

void ListBlockClear(ValueContext *ctx, KvlHandle h, int32_t width) {
    ListBlockDropIndex(h);
    // Each value is taken out before it is released: a release can run a
    // destroy that reads this list again.
    while (ListBlockOf(h)->count > 0) {
        ListBlock *b = ListBlockOf(h);
        int32_t last = b->count - 1;
        ScriptValue *v = ListValues(h) + static_cast<size_t>(last) * width;
        // Two places are enough because an element is one or two values wide. The width test keeps
        // a one-value list from reading the slot after its element.
        ScriptValue held[2] = {v[0], width > 1 ? v[1] : VoidValue()};
        b->count = last;
        for (int32_t k = 0; k < width; ++k) ReleaseValue(ctx, held[k]);
    }
    ListBlockCompactIfSparse(h, width);
}

// Empties the list from the end like ListBlockClear, but skips the compaction because the block
// itself goes. It is disposed of only after the last release, since a release may still read the
// list.
void ListBlockDestroy(ValueContext *ctx, KvlHandle h, int32_t width) {
    ListBlockDropIndex(h);
    while (ListBlockOf(h)->count > 0) {
        ListBlock *b = ListBlockOf(h);
        int32_t last = b->count - 1;
        ScriptValue *v = ListValues(h) + static_cast<size_t>(last) * width;
        ScriptValue held[2] = {v[0], width > 1 ? v[1] : VoidValue()};
        b->count = last;
        for (int32_t k = 0; k < width; ++k) ReleaseValue(ctx, held[k]);
    }
    DisposeRingObject(ctx, h);
}

void ListBlockMark(ValueContext *ctx, KvlHandle h, int32_t width) {
    // The elements are walked as one flat run of values, so in a list of width 2 both values of
    // each element are marked.
    int32_t n = ListBlockOf(h)->count * width;
    ScriptValue *v = ListValues(h);
    for (int32_t i = 0; i < n; ++i) MarkHeldValue(ctx, &v[i]);
}

void ListBlockReleaseContents(ValueContext *ctx, KvlHandle h, int32_t width) {
    ListBlockDropIndex(h);
    int32_t n = ListBlockOf(h)->count * width;
    // The values are released in place and the count is kept. The bound and the address are worked
    // out again for each value, in case a release shortens the list or moves its block.
    for (int32_t i = 0; i < n && i < ListBlockOf(h)->count * width; ++i) SweepReleaseHeldValue(ctx, &ListValues(h)[i]);
}

// ---- Ordering, sorted search and sort ----------------------------------------------

namespace {

// Two symbols in name order, as the general comparison orders them: the
// names (an unknown id has none) cut to the length of a text buffer,
// compared without regard to case.
int CompareSymbolNames(const ScriptValue &a, const ScriptValue &b) {
    size_t na = 0, nb = 0;
    const char *ta = NameOfSymbol(ValueInt(a), &na);
    const char *tb = NameOfSymbol(ValueInt(b), &nb);
    // A symbol without a name compares as an empty text, so it comes before every named one, and
    // two nameless symbols compare as equal.
    if (ta == nullptr) na = 0;
    if (tb == nullptr) nb = 0;
    if (na > kPascalMaxChars) na = kPascalMaxChars;
    if (nb > kPascalMaxChars) nb = kPascalMaxChars;
    int r = KvlCompareNoCase(ta != nullptr ? ta : "", na, tb != nullptr ? tb : "", nb);
    return (r > 0) - (r < 0);
}

} // namespace

// Answers the order of a against b. Pairs of integers and pairs of symbols are settled here
// without the general comparison, which serves every other mix of types.
int ListCompare(ValueContext *ctx, int exact, const ScriptValue *a, const ScriptValue *b) {
    if (a->type == kValueInteger && b->type == kValueInteger) {
        int32_t x = ValueInt(*a), y = ValueInt(*b);
        // Comparing instead of subtracting avoids overflow: 2147483647 against -1 gives 1, where
        // the difference would not fit in 32 bits.
        return (x > y) - (x < y);
    }
    if (a->type == kValueSymbol && b->type == kValueSymbol) {
        // The same symbol is the same name; two others go by their names
        // (or, exactly, by their numbers).
        if (a->data == b->data) return 0;
        if (!exact) return CompareSymbolNames(*a, *b);
    }
    return exact ? CompareValuesExact(a->type, a->data, b->type, b->data)
                 : CompareValues(ctx, a->type, a->data, b->type, b->data);
}

int ListCompareHeld(ValueContext *ctx, int exact, const ScriptValue *a, const ScriptValue *b) {
    // Only objects can lead into script code, and a script may drop the very elements being
    // compared. They are held for the comparison; other types skip that cost.
    if (a->type != kValueObject && b->type != kValueObject) return ListCompare(ctx, exact, a, b);
    ScriptValue x = *a, y = *b;
    RetainValue(ctx, &x);
    RetainValue(ctx, &y);
    int r = ListCompare(ctx, exact, &x, &y);
    ReleaseValue(ctx, x);
    ReleaseValue(ctx, y);
    return r;
}

// Answers 1 with the first of the equal elements, or 0 with the place where the key belongs. In
// 10, 20, 20, 30 the key 20 hits index 1. The key 25 looks at indexes 1, 2 and 3, ends below 30
// and gets position 3.
int ListSortedSearch(ValueContext *ctx, KvlHandle h, int32_t width, const ScriptValue *key, int32_t *position) {
    int exact = ListBlockOf(h)->exact;
    int32_t lo = 0, hi = ListBlockOf(h)->count - 1, mid = 0;
    int last = 0;
    bool compared = false;
    while (lo <= hi) {
        // The count is read again at every step: a comparison may have run
        // script code that shortened the list.
        int32_t count = ListBlockOf(h)->count;
        if (hi >= count) hi = count - 1;
        if (lo > hi) break;
        mid = lo + (hi - lo) / 2;
        // A copy, not a pointer into the block: the comparison may run a script that moves the
        // block.
        ScriptValue element = ListValues(h)[static_cast<size_t>(mid) * width];
        int r = ListCompareHeld(ctx, exact, key, &element);
        compared = true;
        if (r == 0) {
            // The halving can land anywhere in a run of equal elements, so this steps back to its
            // start. The time taken grows with the length of the run.
            while (mid > 0 && mid - 1 < ListBlockOf(h)->count) {
                ScriptValue before = ListValues(h)[static_cast<size_t>(mid - 1) * width];
                if (ListCompareHeld(ctx, exact, key, &before) != 0) break;
                --mid;
            }
            *position = mid;
            return 1;
        }
        // Whether the key fell below or above the last middle element decides between mid and mid
        // + 1 at the end.
        last = r;
        if (r < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    *position = !compared ? 0 : (last < 0 ? mid : mid + 1);
    int32_t count = ListBlockOf(h)->count;
    // The last comparison may have shortened the list. A position past the count would make
    // InsertPadded fill in zeros.
    if (*position > count) *position = count;
    return 0;
}

namespace {

// Introsort over elements of W values, ordered by their first value. Every
// scan tests its bound before it compares, so an inconsistent comparison
// (mixed types, NaN, script code) may give a poor order but never reads
// outside the range. Median-of-three pivots and a partition that stops on
// equal elements keep sorted, reversed and all-equal input at O(n log n); a
// depth budget of 2 log2 n hands any other bad case to heapsort, as does a
// short native stack.
template <int W> struct Sorter {
    ValueContext *ctx;
    int exact;
    // The first value of the range. Indexes in the methods count elements, hence the factor W in
    // each access.
    ScriptValue *a;

    // Plain ListCompare is enough, with no retain per comparison: ListBlockSort passes either
    // elements whose first values are no objects or elements it has taken out of the list.
    int Cmp(int32_t i, int32_t j) const { return ListCompare(ctx, exact, &a[i * W], &a[j * W]); }
    int CmpValue(const ScriptValue &v, int32_t j) const { return ListCompare(ctx, exact, &v, &a[j * W]); }
    int CmpToValue(int32_t i, const ScriptValue &v) const { return ListCompare(ctx, exact, &a[i * W], &v); }
    void Swap(int32_t i, int32_t j) const {
        for (int k = 0; k < W; ++k) {
            ScriptValue t = a[i * W + k];
            a[i * W + k] = a[j * W + k];
            a[j * W + k] = t;
        }
    }

    // Finishes the ranges of at most 16 elements that Sort leaves over, where simple neighbour
    // swaps cost little. Bounds are inclusive here and in the other methods.
    void Insertion(int32_t lo, int32_t hi) const {
        for (int32_t k = lo + 1; k <= hi; ++k)
            for (int32_t j = k; j > lo && Cmp(j - 1, j) > 0; --j) Swap(j - 1, j);
    }

    // Sinks one element until no child is larger. root and child are counted from lo, so the heap
    // may start anywhere in the array.
    void SiftDown(int32_t lo, int32_t root, int32_t n) const {
        for (;;) {
            int32_t child = 2 * root + 1;
            if (child >= n) return;
            if (child + 1 < n && Cmp(lo + child, lo + child + 1) < 0) ++child;
            if (Cmp(lo + root, lo + child) >= 0) return;
            Swap(lo + root, lo + child);
            root = child;
        }
    }
    // Builds a heap with the largest element on top, then swaps the top behind the shrinking heap
    // again and again. For 20 elements building starts at index 9, the last one with a child. It
    // does not recurse, so it also works when the stack is short.
    void Heap(int32_t lo, int32_t hi) const {
        int32_t n = hi - lo + 1;
        for (int32_t i = n / 2 - 1; i >= 0; --i) SiftDown(lo, i, n);
        for (int32_t end = n - 1; end > 0; --end) {
            Swap(lo, lo + end);
            SiftDown(lo, 0, end);
        }
    }

    void Sort(int32_t lo, int32_t hi, int32_t budget) const {
        while (hi - lo >= 16) {
            if (budget-- <= 0 || NativeStackLow()) {
                Heap(lo, hi);
                return;
            }
            int32_t mid = lo + (hi - lo) / 2;
            if (Cmp(mid, lo) < 0) Swap(mid, lo);
            if (Cmp(hi, lo) < 0) Swap(hi, lo);
            if (Cmp(hi, mid) < 0) Swap(hi, mid);
            // a[lo] <= a[mid] <= a[hi]: the pivot waits at hi - 1, and a[lo]
            // and a[hi] bound the scans.
            Swap(mid, hi - 1);
            int32_t p = hi - 1;
            ScriptValue pivot = a[p * W];
            // Both scans step before they look, so they begin at lo + 1 and hi - 2 and skip a[lo]
            // and the waiting pivot, whose places are already right.
            int32_t i = lo, j = p;
            for (;;) {
                while (++i < p && CmpToValue(i, pivot) < 0) {}
                while (--j > lo && CmpValue(pivot, j) < 0) {}
                if (i >= j) break;
                Swap(i, j);
            }
            if (i > p) i = p;
            // Puts the pivot into its final place: nothing before i is larger and nothing after it
            // is smaller, so i is left out of both parts.
            Swap(i, p);
            // The smaller side recursively, the larger one in this loop.
            if (i - lo < hi - i) {
                // The recursive part is at most half of the range, so the recursion depth stays
                // within log2 n however bad the pivots are. Each part goes on with the budget that
                // is left.
                Sort(lo, i - 1, budget);
                lo = i + 1;
            } else {
                Sort(i + 1, hi, budget);
                hi = i - 1;
            }
        }
        if (hi > lo) Insertion(lo, hi);
    }
};

// Twice the whole part of log2 n, plus 2. For n = 1000 the loop halves nine times, which gives a
// budget of 20.
int32_t SortBudget(int32_t n) {
    int32_t depth = 0;
    while (n > 1) {
        n >>= 1;
        ++depth;
    }
    return 2 * depth + 2;
}

void SortValues(ValueContext *ctx, int exact, ScriptValue *values, int32_t width, int32_t n) {
    if (n < 2) return;
    if (width == 2) Sorter<2>{ctx, exact, values}.Sort(0, n - 1, SortBudget(n));
    else Sorter<1>{ctx, exact, values}.Sort(0, n - 1, SortBudget(n));
}

} // namespace

int ListBlockSort(ValueContext *ctx, KvlHandle h, int32_t width, int exact) {
    ListBlockDropIndex(h);
    ListBlock *b = ListBlockOf(h);
    // A list already marked as sorted is left alone, so it keeps the comparison it was sorted by
    // even when an exact sort is asked for now.
    if (b->sorted) return 1;
    b->sorted = 1;
    // Set but not cleared here: a list once sorted exactly is sorted exactly again, even when a
    // later call does not ask for it.
    if (exact) b->exact = 1;
    int32_t n = b->count;
    bool anyObject = false;
    // Only the first value of each element is looked at, because the sorter compares nothing else.
    // An object in the second value of a pair does not force the slower way.
    for (int32_t i = 0; i < n && !anyObject; ++i)
        anyObject = ListValues(h)[static_cast<size_t>(i) * width].type == kValueObject;
    if (!anyObject) {
        // Nothing compared can reach script code, so the block stays put.
        SortValues(ctx, b->exact, ListValues(h), width, n);
        return 1;
    }
    // Objects compare through the interpreter, which may run scripts that
    // change or drop this list. The elements are taken out of the list for
    // the sort, so that whatever those scripts do they meet an empty list and
    // the sort owns what it moves; the list itself is held meanwhile.
    size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(width) * kValueSize;
    auto *taken = static_cast<ScriptValue *>(KvlNewPtr(bytes));
    if (taken == nullptr) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return 0;
    }
    // The references move to the copy bit by bit, with no retain or release. Setting the count to
    // 0 right after is what keeps the list from owning them as well.
    std::memcpy(taken, ListValues(h), bytes);
    b->count = 0;
    ScriptValue self = ObjectValue(h);
    RetainValue(ctx, &self);
    SortValues(ctx, ListBlockOf(h)->exact, taken, width, n);
    int ok = 1;
    // The gap opens at the front, so elements that a script added during the sort stay in the
    // list, behind the sorted ones.
    if (ListBlockInsertGap(h, width, 0, n)) {
        std::memcpy(ListValues(h), taken, bytes);
    } else {
        // The elements cannot go back, and this copy holds their only counted references, so they
        // are released here.
        for (size_t k = 0; k < static_cast<size_t>(n) * width; ++k) ReleaseValue(ctx, taken[k]);
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        ok = 0;
    }
    KvlDisposePtr(taken);
    // The last step, because this may drop the final reference to the list and take the block with
    // it.
    ReleaseValue(ctx, self);
    return ok;
}

// ---- Makers and accessors ------------------------------------------------------------

KvlHandle NewListOfType(ValueContext *ctx, const TypeMethodTable *methods, int32_t capacity) {
    return ListBlockNew(ctx, methods, 1, capacity);
}

KvlHandle NewList(ValueContext *ctx, int32_t capacity) { return ListBlockNew(ctx, &kLinearListMethods, 1, capacity); }

KvlHandle NewListHandle(ValueContext *ctx) { return NewList(ctx, 0); }
KvlHandle NewScoreOwnedList(ValueContext *ctx) { return ListBlockNew(ctx, &kScoreOwnedListMethods, 1, 0); }

// Swaps the method table in place, so the handle, the elements and all references stay valid.
void MakeListScoreOwned(KvlHandle h) {
    if (ObjectIsOfType(h, &kLinearListMethods)) ListBlockOf(h)->header.methods = &kScoreOwnedListMethods;
}

void SetScoreOwnedListRebuild(void (*rebuild)(ValueContext *ctx, KvlHandle list)) { g_rebuildChannel = rebuild; }

// These four tables share a block of one value per element, so code that finds one of them can use
// ListValues with a width of 1. Property lists are not among them.
bool IsLinearListTable(const TypeMethodTable *m) {
    return m == &kLinearListMethods || m == &kScoreOwnedListMethods || m == &kPointMethods || m == &kRectMethods;
}

bool IsLinearListKind(const ScriptValue *value) {
    if (value == nullptr || value->type != kValueObject || ValueHandle(*value) == nullptr) return false;
    return IsLinearListTable(ObjectMethods(ValueHandle(*value)));
}

void BuildListFromStack(ValueContext *ctx) {
    int32_t n = BuiltinArgCount(ctx);
    KvlHandle h = NewList(ctx, n);
    if (h == nullptr) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    // Arguments count from 1 and elements from 0. The capacity was set to n above, so no append
    // here has to grow the block.
    for (int32_t i = 1; i <= n; ++i) {
        ScriptValue v = *BuiltinArg(ctx, i);
        RetainValue(ctx, &v);
        ListValues(h)[i - 1] = v;
        // Raised only once the value is in place, so at every moment the list holds exactly as
        // many good elements as it says.
        ListBlockOf(h)->count = i;
    }
    ScriptValue result = ObjectValue(h);
    ReturnFromBuiltin(ctx, &result);
}

void BuiltinList(ValueContext *ctx) { BuildListFromStack(ctx); }

int32_t ListCount(KvlHandle h) { return h != nullptr ? ListBlockOf(h)->count : 0; }

// On success the caller receives a reference of its own and must release it. An index outside the
// list gives void and raises no error.
void ListGetAt(ValueContext *ctx, KvlHandle h, int32_t i, ScriptValue *out) {
    if (h == nullptr || i < 0 || i >= ListBlockOf(h)->count) {
        *out = VoidValue();
        return;
    }
    *out = ListValues(h)[i];
    RetainValue(ctx, out);
}

// Adds at the end whatever the order and leaves the sorted flag to the callers: MAdd comes here
// only for an unsorted list, and MAppend clears the flag afterwards.
int ListAppendValue(ValueContext *ctx, KvlHandle h, const ScriptValue *value) {
    ListBlock *b = ListBlockOf(h);
    if (!ListBlockReserve(h, 1, int64_t{b->count} + 1)) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return 0;
    }
    ScriptValue v = *value;
    RetainValue(ctx, &v);
    b = ListBlockOf(h);
    ListValues(h)[b->count] = v;
    ++b->count;
    return 1;
}

// Compares the type and the data word only, with no conversion and no script code, so the integer
// 1 does not find a float 1.0.
int32_t ListFindIdentical(KvlHandle h, const ScriptValue *value) {
    int32_t n = ListBlockOf(h)->count;
    const ScriptValue *v = ListValues(h);
    for (int32_t i = 0; i < n; ++i)
        if (v[i].type == value->type && v[i].data == value->data) return i;
    return -1;
}

void ListDeleteAt(ValueContext *ctx, KvlHandle h, int32_t i) {
    if (i < 0 || i >= ListBlockOf(h)->count) return;
    ScriptValue old = ListValues(h)[i];
    ListBlockRemove(h, 1, i);
    ListBlockCompactIfSparse(h, 1);
    // Released last, when the list is consistent again, because the release can run a destroy that
    // reads it.
    ReleaseValue(ctx, old);
}

// quiet silences only the error for an index outside the list; an element that does not convert
// raises an error in either case.
int ListElementToInteger(ValueContext *ctx, KvlHandle h, int32_t i, int32_t *out, int quiet) {
    if (i < 0 || i >= ListBlockOf(h)->count) {
        if (!quiet) RaiseError(ctx, kRuntimeErrorListCannotBeEmpty);
        return 0;
    }
    ScriptValue v = ListValues(h)[i];
    if (!ValueToInteger(ctx, &v, out)) {
        RaiseErrorWithValue(ctx, kRuntimeErrorListMustContainInteger, v.type, v.data);
        return 0;
    }
    return 1;
}

// Changes the list in place, so everyone who holds the handle sees a point from then on.
int ListToPoint(ValueContext *, ScriptValue *value) {
    if (value == nullptr || value->type != kValueObject) return 0;
    KvlHandle h = ValueHandle(*value);
    if (!ObjectIsOfType(h, &kLinearListMethods)) return 0;
    ListBlockOf(h)->capacity = ListBlockOf(h)->count;
    // The result can be ignored: if the resize is refused, the block is merely larger than its
    // capacity says.
    KvlSetHandleSize(h, BlockBytes(1, ListBlockOf(h)->count));
    ListBlockOf(h)->header.methods = &kPointMethods;
    return 1;
}

// ---- Deep copy -------------------------------------------------------------------------

int ListDuplicate(ValueContext *ctx, KvlHandle h, ScriptValue *out) {
    *out = VoidValue();
    // Nested lists come back here through DuplicateValueDeep, so a list that contains itself would
    // recurse without end. The stack check turns that into an error.
    if (NativeStackLow()) {
        RaiseError(ctx, kRuntimeErrorTooManyNestedHandlerCalls);
        return 0;
    }
    // The copy takes the plain table where the original is score-owned: a
    // duplicate belongs to no channel.
    const TypeMethodTable *m = ObjectMethods(h);
    if (m == &kScoreOwnedListMethods) m = &kLinearListMethods;
    int32_t n = ListBlockOf(h)->count;
    KvlHandle copy = NewListOfType(ctx, m, n);
    if (copy == nullptr) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return 0;
    }
    // The copy has its elements in the same order, so both flags stay true for it and later
    // additions to it go on being sorted.
    ListBlockOf(copy)->sorted = ListBlockOf(h)->sorted;
    ListBlockOf(copy)->exact = ListBlockOf(h)->exact;
    ScriptValue result = ObjectValue(copy);
    for (int32_t i = 0; i < n && i < ListBlockOf(h)->count; ++i) {
        ScriptValue element = ListValues(h)[i], dup;
        if (!DuplicateValueDeep(ctx, &element, &dup)) {
            // The count has kept pace with the elements copied so far, so releasing the unfinished
            // list releases exactly those.
            ReleaseValue(ctx, result);
            return 0;
        }
        ListValues(copy)[i] = dup;
        ListBlockOf(copy)->count = i + 1;
    }
    *out = result;
    return 1;
}

// Nested linear and property lists are copied in turn. Any other object is shared: the copy holds
// one more reference to the same object.
int DuplicateValueDeep(ValueContext *ctx, const ScriptValue *value, ScriptValue *out) {
    if (IsLinearListKind(value)) return ListDuplicate(ctx, ValueHandle(*value), out);
    if (IsPropList(value)) return PropListDuplicate(ctx, ValueHandle(*value), out);
    *out = *value;
    RetainValue(ctx, out);
    // A failed retain is recognised by its traces: the error number is set and the copy of an
    // owning value has become void.
    if (ctx->errorNumber == kRuntimeErrorOutOfMemory && ValueOwns(value->type) && out->type == kValueVoid) return 0;
    return 1;
}

// ---- Methods ------------------------------------------------------------------------------

int ListPositionArg(ValueContext *ctx, int32_t n, int32_t *position) {
    uintptr_t data = 0;
    if (!GetArgOfType(ctx, n, kValueInteger, &data)) return 0;
    int32_t p = static_cast<int32_t>(static_cast<uint32_t>(data));
    // Positions count from 1. The upper limit matters because InsertPadded fills the list with
    // zeros up to the position, so one huge number would ask for a huge block.
    if (p < 1) {
        RaiseErrorWithValue(ctx, kRuntimeErrorIndexIsNotPositive, kValueInteger, static_cast<uint32_t>(p));
        return 0;
    }
    if (p > kListMaxPosition) {
        RaiseErrorWithValue(ctx, kRuntimeErrorIndexTooBig, kValueInteger, static_cast<uint32_t>(p));
        return 0;
    }
    *position = p;
    return 1;
}

int ListRunMethod(ValueContext *ctx, KvlHandle h, SymbolId message, const ListMethodFn *table) {
    // The messages 203 to 228 match the 26 entries of a table. Message 221, for example, runs
    // entry 18, which is ListMethodCount in the linear list's table.
    if (message < 203 || message > 228) return 0;
    return ListRunFunction(ctx, h, table[message - 203]);
}

int ListRunFunction(ValueContext *ctx, KvlHandle h, ListMethodFn fn) {
    if (fn == nullptr) return 0;
    // A method that sets no result, such as MAppend, therefore answers the integer 0.
    ScriptValue result = IntegerValue(0);
    // The list is held while its method runs: argument 1 may be the only
    // reference, and the call's end releases the arguments.
    ScriptValue self = ObjectValue(h);
    RetainValue(ctx, &self);
    int handled = fn(ctx, h, &result);
    // When a method answers 0, no result is returned and the call stays open for the caller to try
    // another way.
    if (handled) ReturnFromBuiltin(ctx, &result);
    ReleaseValue(ctx, self);
    return handled;
}

namespace {

// Shared matching for the searches of an unsorted list (see the header of
// PropListFind for the property form): an even-typed key, or a script or
// child object, matches an element of its own type only by the data word.
bool ElementMatches(ValueContext *ctx, int exact, const ScriptValue *key, const ScriptValue *element) {
    // Types that own nothing, such as integers and symbols, go by the data word, so two symbols
    // match by number and not by name. When the types differ, as with an integer key and a float
    // element, the general comparison decides.
    bool byWord = !ValueOwns(key->type) || (key->type == kValueObject && ObjectOrdersByHandle(ValueHandle(*key)));
    if (byWord && element->type == key->type) return element->data == key->data;
    return ListCompareHeld(ctx, exact, element, key) == 0;
}

// 0-based index of the first match, or -1.
int32_t ListFindMatch(ValueContext *ctx, KvlHandle h, const ScriptValue *key) {
    if (ListBlockOf(h)->sorted) {
        int32_t pos;
        return ListSortedSearch(ctx, h, 1, key, &pos) ? pos : -1;
    }
    for (int32_t i = 0; i < ListBlockOf(h)->count; ++i) {
        ScriptValue element = ListValues(h)[i];
        if (ElementMatches(ctx, ListBlockOf(h)->exact, key, &element)) return i;
    }
    return -1;
}

ScriptValue *Arg(ValueContext *ctx, int32_t n) { return BuiltinArg(ctx, n); }
int32_t Argc(ValueContext *ctx) { return BuiltinArgCount(ctx); }

// Argument 1 is the list itself, so n = 2 stands for one argument after it. Methods answer 1 after
// this error, which marks the message as handled.
int WantArgs(ValueContext *ctx, int32_t n, int32_t error) {
    if (Argc(ctx) == n) return 1;
    RaiseError(ctx, error);
    return 0;
}

// Inserts value before index (0-based), padding with integer 0 when index
// lies past the end.
int InsertPadded(ValueContext *ctx, KvlHandle h, int32_t index, const ScriptValue *value) {
    int32_t count = ListBlockOf(h)->count;
    int32_t gapAt = index <= count ? index : count;
    // With count 2 and index 4, gapAt is 2 and n is 3: slots 2 and 3 become 0 and the value goes
    // into slot 4. An index up to the count needs one slot and no padding.
    int32_t n = index <= count ? 1 : index - count + 1;
    if (!ListBlockInsertGap(h, 1, gapAt, n)) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return 0;
    }
    ScriptValue *v = ListValues(h);
    for (int32_t k = gapAt; k < gapAt + n - 1; ++k) v[k] = IntegerValue(0);
    ScriptValue copy = *value;
    RetainValue(ctx, &copy);
    ListValues(h)[index] = copy;
    return 1;
}

// MAdd and MAddAt pass calls to each other by argument count: exactly two arguments end in MAdd
// and three or more in MAddAt, so they cannot pass a call back and forth.
int MAddAt(ValueContext *ctx, KvlHandle h, ScriptValue *);

int MAdd(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    int32_t argc = Argc(ctx);
    if (argc < 2) {
        RaiseError(ctx, kRuntimeErrorAtLeast2ParametersExpected);
        return 1;
    }
    if (argc >= 3) return MAddAt(ctx, h, result);
    ScriptValue value = *Arg(ctx, 2);
    if (!ListBlockOf(h)->sorted) {
        ListAppendValue(ctx, h, &value);
        return 1;
    }
    int32_t pos;
    ListSortedSearch(ctx, h, 1, &value, &pos);
    // The position found is never past the count, so nothing is padded and the order holds. A
    // value equal to others goes in before the first of them.
    InsertPadded(ctx, h, pos, &value);
    return 1;
}

int MAddAt(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (Argc(ctx) == 2) return MAdd(ctx, h, result);
    if (Argc(ctx) < 2) {
        RaiseError(ctx, kRuntimeErrorAtLeast2ParametersExpected);
        return 1;
    }
    int32_t position;
    if (!ListPositionArg(ctx, 2, &position)) return 1;
    ScriptValue value = *Arg(ctx, 3);
    // The caller chose the place, so the order can no longer be relied on. Leaving the flag set
    // would send later searches through ListSortedSearch on unsorted elements.
    if (InsertPadded(ctx, h, position - 1, &value)) ListBlockOf(h)->sorted = 0;
    return 1;
}

int MAppend(ValueContext *ctx, KvlHandle h, ScriptValue *) {
    if (!WantArgs(ctx, 2, 22)) return 1;
    ScriptValue value = *Arg(ctx, 2);
    if (ListAppendValue(ctx, h, &value)) ListBlockOf(h)->sorted = 0;
    return 1;
}

int MDeleteAt(ValueContext *ctx, KvlHandle h, ScriptValue *) {
    uintptr_t data = 0;
    if (!GetArgOfType(ctx, 2, kValueInteger, &data)) return 1;
    int32_t p = static_cast<int32_t>(static_cast<uint32_t>(data));
    if (p < 1 || p > ListBlockOf(h)->count) {
        RaiseErrorWithValue(ctx, kRuntimeErrorIndexOutOfRange, kValueInteger, static_cast<uint32_t>(p));
        return 1;
    }
    // Removing an element cannot break the order, so the sorted flag stays.
    ListDeleteAt(ctx, h, p - 1);
    return 1;
}

int MDeleteAll(ValueContext *ctx, KvlHandle h, ScriptValue *) {
    // Empties the list but keeps its sorted flag, so values added later with MAdd still go in by
    // order.
    ListBlockClear(ctx, h, 1);
    return 1;
}

int MDeleteOne(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 2, 22)) return 1;
    ScriptValue key = *Arg(ctx, 2);
    // Removes at most one element. In a sorted list that is the first of its equals.
    int32_t i = ListFindMatch(ctx, h, &key);
    if (i >= 0) ListDeleteAt(ctx, h, i);
    *result = IntegerValue(i >= 0 ? 1 : 0);
    return 1;
}

int MGetAt(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    uintptr_t data = 0;
    if (!GetArgOfType(ctx, 2, kValueInteger, &data)) return 1;
    int32_t p = static_cast<int32_t>(static_cast<uint32_t>(data));
    // Reading past the end is an error, whereas MSetAt makes the list longer instead.
    if (p < 1 || p > ListBlockOf(h)->count) {
        RaiseErrorWithValue(ctx, kRuntimeErrorIndexOutOfRange, kValueInteger, static_cast<uint32_t>(p));
        return 1;
    }
    ListGetAt(ctx, h, p - 1, result);
    return 1;
}

// Answers a position counted from 1. The -1 for no match becomes 0.
int MGetPos(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 2, 22)) return 1;
    ScriptValue key = *Arg(ctx, 2);
    *result = IntegerValue(ListFindMatch(ctx, h, &key) + 1);
    return 1;
}

int MGetLast(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    int32_t n = ListBlockOf(h)->count;
    if (n == 0) *result = VoidValue();
    else ListGetAt(ctx, h, n - 1, result);
    return 1;
}

int MSetAt(ValueContext *ctx, KvlHandle h, ScriptValue *) {
    if (!WantArgs(ctx, 3, 23)) return 1;
    int32_t position;
    if (!ListPositionArg(ctx, 2, &position)) return 1;
    ScriptValue value = *Arg(ctx, 3);
    if (position <= ListBlockOf(h)->count) {
        AssignValue(ctx, &ListValues(h)[position - 1], &value);
    } else if (!InsertPadded(ctx, h, position - 1, &value)) {
        return 1;
    }
    // Cleared even when the new value happens to fit the order, since nothing here compares it
    // with its neighbours.
    ListBlockOf(h)->sorted = 0;
    return 1;
}

int MFindPosNear(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 2, 22)) return 1;
    ScriptValue key = *Arg(ctx, 2);
    if (!ListBlockOf(h)->sorted) {
        *result = IntegerValue(ListFindMatch(ctx, h, &key) + 1);
        return 1;
    }
    int32_t pos;
    // In 10, 20, 30 the key 25 gets index 2 and so the answer 3, and the key 35 gets 4, one past
    // the end. An unsorted list has no such place, so above a missing key answers 0.
    ListSortedSearch(ctx, h, 1, &key, &pos);
    *result = IntegerValue(pos + 1);
    return 1;
}

int MSort(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    // Any second argument asks for the exact comparison; its value is not read.
    ListBlockSort(ctx, h, 1, Argc(ctx) >= 2);
    *result = VoidValue();
    return 1;
}

// The extreme element: `sign` -1 for min, 1 for max; ties go to the later element.
int Extreme(ValueContext *ctx, KvlHandle h, ScriptValue *result, int sign) {
    int32_t n = ListBlockOf(h)->count;
    // An empty list has no extreme and answers 0, so the message counts as not handled.
    if (n == 0) return 0;
    if (ListBlockOf(h)->sorted) {
        ListGetAt(ctx, h, sign < 0 ? 0 : n - 1, result);
        return 1;
    }
    int32_t m = 0;
    for (int32_t i = 1; i < ListBlockOf(h)->count; ++i) {
        // A comparison may have run a script that cut the list down to m or below. The best
        // element is then gone and the search starts again from the current one.
        if (m >= ListBlockOf(h)->count) m = i;
        ScriptValue e = ListValues(h)[i], best = ListValues(h)[m];
        int r = ListCompareHeld(ctx, ListBlockOf(h)->exact, &e, &best);
        // For the minimum, sign is -1 and a smaller element gives r = -1, so the product is 1 and
        // it takes over. Equal elements give 0 and take over too.
        if (r * sign >= 0) m = i;
    }
    if (m >= ListBlockOf(h)->count) return 0;
    ListGetAt(ctx, h, m, result);
    return 1;
}
int MMin(ValueContext *ctx, KvlHandle h, ScriptValue *result) { return Extreme(ctx, h, result, -1); }
int MMax(ValueContext *ctx, KvlHandle h, ScriptValue *result) { return Extreme(ctx, h, result, 1); }

int MIlk(ValueContext *ctx, KvlHandle, ScriptValue *result) {
    if (Argc(ctx) < 2) {
        *result = SymbolValue(kSymList);
        return 1;
    }
    SymbolId s;
    ScriptValue *arg = Arg(ctx, 2);
    if (arg->type != kValueSymbol) {
        RaiseErrorWithValue(ctx, kRuntimeErrorSymbolExpected, arg->type, arg->data);
        return 1;
    }
    s = ValueInt(*arg);
    *result = IntegerValue(s == kSymList || s == kSymLinearList ? 1 : 0);
    return 1;
}

int MDuplicate(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    // Any further argument leaves the message unhandled. If the copy fails, ListDuplicate has
    // raised the error and the result is void.
    if (Argc(ctx) != 1) return 0;
    ListDuplicate(ctx, h, result);
    return 1;
}

// Entry i serves message 203 + i, so entries must not be moved or left out; null marks a message
// that linear lists do not handle. Some messages share a function: 207 and 209 both delete by
// position.
const ListMethodFn kListMethodTable[26] = {
    MAdd,         MAddAt,  nullptr, MAppend, MDeleteAt, MDeleteAll, MDeleteAt, MDeleteOne, MGetAt,          nullptr,
    MGetAt,       nullptr, MGetPos, MGetPos, MGetLast,  MSetAt,     nullptr,   MSetAt,     ListMethodCount, MGetPos,
    MFindPosNear, MSort,   MMin,    MMax,    MIlk,      MDuplicate,
};

} // namespace

int ListMethodCount(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (ctx->decimalPoint != -1 && BuiltinArgCount(ctx) != 1) return 0;
    *result = IntegerValue(ListBlockOf(h)->count);
    return 1;
}

int ListCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    return ListRunMethod(ctx, h, message, kListMethodTable);
}

// ---- Element-wise operators ------------------------------------------------------------------

namespace {

// The left operand of an operator is in this slot and the right one is in the accumulator.
// stackTop counts bytes, so the division turns it into an index.
ScriptValue *StackTopSlot(ValueContext *ctx) {
    if (ctx->stackTop < static_cast<int32_t>(kValueSize)) return nullptr;
    return static_cast<ScriptValue *>(KvlHandleData(ctx->stack)) + (ctx->stackTop / kValueSize - 1);
}

// The accumulator becomes the stack top again, without releasing anything.
void PopWithoutRelease(ValueContext *ctx) {
    ScriptValue *top = StackTopSlot(ctx);
    if (top == nullptr) {
        ctx->accumulator = VoidValue();
        return;
    }
    // The old accumulator is overwritten, so its reference must already belong to someone else, as
    // it does in ApplyElementOperator once *out has taken the result.
    ctx->accumulator = *top;
    ctx->stackTop -= static_cast<int32_t>(kValueSize);
}

bool NumberOfValue(const ScriptValue &v, double *out) {
    if (v.type == kValueInteger) {
        *out = ValueInt(v);
        return true;
    }
    if (!ValueIsFloat(v.type)) return false;
    return ValueToFloat(nullptr, &v, out) != 0;
}

// Until the interpreter installs its operator bodies: numbers, the
// comparisons and objects (through their own operator slot).
void DefaultOperatorBody(ValueContext *ctx, int32_t opcode) {
    ScriptValue *leftSlot = StackTopSlot(ctx);
    if (leftSlot == nullptr) return;
    ScriptValue left = *leftSlot, right = ctx->accumulator;
    bool comparison = IsComparisonOpcode(opcode);
    // An object operand may do the work itself. Comparisons ask the right operand first and other
    // operators the left one, and only the first object found is asked.
    const ScriptValue *first = comparison ? &right : &left;
    const ScriptValue *second = comparison ? &left : &right;
    for (const ScriptValue *o : {first, second}) {
        if (o->type != kValueObject || ValueHandle(*o) == nullptr) continue;
        const TypeMethodTable *m = ObjectMethods(ValueHandle(*o));
        if (m != nullptr && m->binaryOperator != nullptr && m->binaryOperator(ctx, ValueHandle(*o), opcode)) return;
        break;
    }
    ScriptValue result = VoidValue();
    double a, b;
    bool numbers = NumberOfValue(left, &a) && NumberOfValue(right, &b);
    if (comparison) {
        int order;
        if (numbers) order = (a > b) - (a < b);
        else order = CompareValues(ctx, left.type, left.data, right.type, right.data);
        result = IntegerValue(opcode == 0x24 || opcode == 0x25 ? order : ComparisonOutcome(opcode, order));
    } else if (left.type == kValueInteger && right.type == kValueInteger) {
        // The unsigned copies let multiplication, addition and subtraction wrap round: 2147483647
        // + 1 gives -2147483648. The same sums on signed integers would be undefined.
        uint32_t x = static_cast<uint32_t>(ValueInt(left)), y = static_cast<uint32_t>(ValueInt(right));
        int32_t sx = ValueInt(left), sy = ValueInt(right);
        switch (opcode) {
        case 0x04: result = IntegerValue(static_cast<int32_t>(x * y)); break;
        case 0x05: result = IntegerValue(static_cast<int32_t>(x + y)); break;
        case 0x06: result = IntegerValue(static_cast<int32_t>(x - y)); break;
        case 0x07:
            if (sy == 0) {
                RaiseError(ctx, kRuntimeErrorCannotDivideByZero);
                result = IntegerValue(0);
            } else {
                // The lowest integer divided by -1 does not fit in 32 bits, so that divisor is
                // handled as a wrapping negation.
                result = IntegerValue(sy == -1 ? static_cast<int32_t>(0u - x) : sx / sy);
            }
            break;
        // The remainder for -1 is always 0, but working it out for the lowest integer would
        // overflow. A zero divisor gives 0 here without the error that a division raises.
        case 0x08: result = IntegerValue(sy == 0 || sy == -1 ? 0 : sx % sy); break;
        default: break;
        }
    } else if (numbers) {
        double d = 0;
        bool ok = true;
        switch (opcode) {
        case 0x04: d = a * b; break;
        case 0x05: d = a + b; break;
        case 0x06: d = a - b; break;
        case 0x07:
            if (b == 0.0) {
                RaiseError(ctx, kRuntimeErrorCannotDivideByZero);
                ok = false;
            } else {
                d = a / b;
            }
            break;
        case 0x08: d = std::fmod(a, b); break;
        default: ok = false; break;
        }
        if (ok) MakeFloatValue(ctx, d, &result);
    }
    // The operands are given up only now, since the result was worked out from them. The stack
    // then loses the left operand's slot and the accumulator takes the result, which is the state
    // ApplyElementOperator checks for.
    ReleaseValue(ctx, left);
    ReleaseValue(ctx, right);
    ctx->stackTop -= static_cast<int32_t>(kValueSize);
    ctx->accumulator = result;
}

ListOperatorBody g_operatorBody = DefaultOperatorBody;

} // namespace

// Passing null brings the default back, so ApplyElementOperator always has a body to call.
void SetListOperatorBody(ListOperatorBody body) { g_operatorBody = body != nullptr ? body : DefaultOperatorBody; }
ListOperatorBody GetListOperatorBody() { return g_operatorBody; }

bool IsComparisonOpcode(int32_t opcode) {
    return (opcode >= 0x0C && opcode <= 0x11) || opcode == 0x24 || opcode == 0x25;
}

// order must be exactly -1, 0 or 1, because the cases test for those numbers. With order 0 the
// opcodes 0x0D, 0x0F and 0x11 answer 1 and 0x0C, 0x0E and 0x10 answer 0.
int32_t ComparisonOutcome(int32_t opcode, int32_t order) {
    switch (opcode) {
    case 0x0C: return order == -1;
    case 0x0D: return order != 1;
    case 0x0E: return order != 0;
    case 0x0F: return order == 0;
    case 0x10: return order == 1;
    case 0x11: return order != -1;
    default: return order;
    }
}

int ApplyElementOperator(ValueContext *ctx, int32_t opcode, const ScriptValue *left, const ScriptValue *right,
                         ScriptValue *out) {
    *out = VoidValue();
    if (NativeStackLow()) {
        // A list that contains itself would recurse for ever.
        RaiseError(ctx, kRuntimeErrorTooManyNestedHandlerCalls);
        return 0;
    }
    // The operator body releases its operands, so it is given references of its own and the
    // elements in the list keep theirs.
    ScriptValue l = *left, r = *right;
    RetainValue(ctx, &l);
    RetainValue(ctx, &r);
    if (!PushValue(ctx, l)) {
        ReleaseValue(ctx, l);
        ReleaseValue(ctx, r);
        return 0;
    }
    if (!PushValue(ctx, r)) {
        ReleaseValue(ctx, r);
        PopAccumulator(ctx);
        PopWithoutRelease(ctx);
        return 0;
    }
    // The body should leave the stack one value shorter than this, with the result in the
    // accumulator.
    int32_t depth = ctx->stackTop;
    g_operatorBody(ctx, opcode);
    if (ctx->stackTop != depth - static_cast<int32_t>(kValueSize)) {
        // A body that did not consume its operands: put the stack back.
        while (ctx->stackTop > depth - static_cast<int32_t>(kValueSize)) PopAccumulator(ctx);
    }
    *out = ctx->accumulator;
    // The result's reference has just moved to *out, so the accumulator saved by the first push
    // can come back over it without a release.
    PopWithoutRelease(ctx);
    if (ctx->errorNumber != 0 || ctx->state == kStateError) {
        ReleaseValue(ctx, *out);
        *out = VoidValue();
        return 0;
    }
    return 1;
}

int ListBinaryOperator(ValueContext *ctx, KvlHandle h, int32_t opcode) {
    ScriptValue *leftSlot = StackTopSlot(ctx);
    if (leftSlot == nullptr) return 0;
    ScriptValue left = *leftSlot, right = ctx->accumulator;
    bool leftList = IsLinearListKind(&left), rightList = IsLinearListKind(&right);
    KvlHandle lh = leftList ? ValueHandle(left) : nullptr, rh = rightList ? ValueHandle(right) : nullptr;
    bool both = leftList && rightList;
    bool called = true;
    (void)called;
    int32_t lc = lh != nullptr ? ListBlockOf(lh)->count : 0, rc = rh != nullptr ? ListBlockOf(rh)->count : 0;
    ScriptValue result = VoidValue();

    // Every exit below goes through here, so both operands are released once, the left one's slot
    // is popped and the accumulator receives the result.
    auto finish = [&](ScriptValue value) {
        ReleaseValue(ctx, left);
        ReleaseValue(ctx, right);
        ctx->stackTop -= static_cast<int32_t>(kValueSize);
        ctx->accumulator = value;
        return 1;
    };

    if (IsComparisonOpcode(opcode)) {
        bool equality = opcode == 0x0E || opcode == 0x0F;
        int32_t order = 0;
        if (both && lc != rc) {
            if (equality) return finish(IntegerValue(opcode == 0x0E ? 1 : 0));
            // Lists of different length are ordered by length alone, without a look at the
            // elements: a list holding only 9 comes before one holding 1 and 2.
            order = lc < rc ? -1 : 1;
        } else if (!both && equality) {
            // A list and a single value are never equal, even when the list has that value as its
            // only element.
            return finish(IntegerValue(opcode == 0x0E ? 1 : 0));
        } else {
            KvlHandle list = lh != nullptr ? lh : rh;
            for (int32_t i = 0; order == 0; ++i) {
                // Counts are read again each time: the element operation may run scripts.
                if (i >= ListBlockOf(list)->count ||
                    (both && (i >= ListBlockOf(lh)->count || i >= ListBlockOf(rh)->count)))
                    break;
                // A single value stands in for every element of the other side, and the first
                // difference decides. For 5, 5, 7 against 5 the orders are 0, 0 and 1, so the list
                // counts as greater.
                ScriptValue a = lh != nullptr ? ListValues(lh)[i] : left;
                ScriptValue b = rh != nullptr ? ListValues(rh)[i] : right;
                ScriptValue r;
                if (!ApplyElementOperator(ctx, 0x24, &a, &b, &r)) return finish(VoidValue());
                // An element comparison that gives no integer counts as equal, and the next pair
                // decides.
                int32_t n = r.type == kValueInteger ? ValueInt(r) : 0;
                ReleaseValue(ctx, r);
                order = n < 0 ? -1 : (n > 0 ? 1 : 0);
            }
        }
        if (opcode == 0x24 || opcode == 0x25) return finish(IntegerValue(order));
        return finish(IntegerValue(ComparisonOutcome(opcode, order)));
    }

    // The new list keeps the table of the list whose slot was called when
    // that list is unsorted and the shapes agree (point + point is a point).
    const TypeMethodTable *table = &kLinearListMethods;
    const TypeMethodTable *own = ObjectMethods(h);
    if (!ListBlockOf(h)->sorted && (!both || lc == rc) && own != &kScoreOwnedListMethods) table = own;
    // Two lists give a result as long as the shorter one: 1, 2, 3 plus 10, 20 is 11, 22. With a
    // single value the list sets the length: 1, 2 times 3 is 3, 6.
    int32_t n = both ? (lc < rc ? lc : rc) : (lh != nullptr ? lc : rc);
    KvlHandle out = NewListOfType(ctx, table, n);
    if (out == nullptr) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return finish(VoidValue());
    }
    result = ObjectValue(out);
    for (int32_t i = 0; i < n; ++i) {
        // An element operation may have run a script that shortened an operand. The result then
        // ends early with the elements made so far.
        if ((lh != nullptr && i >= ListBlockOf(lh)->count) || (rh != nullptr && i >= ListBlockOf(rh)->count)) break;
        ScriptValue a = lh != nullptr ? ListValues(lh)[i] : left;
        ScriptValue b = rh != nullptr ? ListValues(rh)[i] : right;
        ScriptValue r;
        if (!ApplyElementOperator(ctx, opcode, &a, &b, &r)) {
            ReleaseValue(ctx, result);
            return finish(VoidValue());
        }
        if (!ListBlockReserve(out, 1, int64_t{ListBlockOf(out)->count} + 1)) {
            ReleaseValue(ctx, r);
            ReleaseValue(ctx, result);
            RaiseError(ctx, kRuntimeErrorOutOfMemory);
            return finish(VoidValue());
        }
        // The reference that ApplyElementOperator handed over moves into the list, so there is no
        // retain here.
        ListValues(out)[ListBlockOf(out)->count++] = r;
    }
    return finish(result);
}

// ---- Text form, properties and the method tables ---------------------------------------------------

namespace {

SymbolId ListIlk(ValueContext *, KvlHandle) { return kSymList; }
void ListDestroy(ValueContext *ctx, KvlHandle h) { ListBlockDestroy(ctx, h, 1); }
void ListMark(ValueContext *ctx, KvlHandle h) { ListBlockMark(ctx, h, 1); }
void ListReleaseContents(ValueContext *ctx, KvlHandle h) { ListBlockReleaseContents(ctx, h, 1); }

void ListDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *sinkArg) {
    // Checked before DescribeEnter, so this way out needs no DescribeLeave.
    if (NativeStackLow()) {
        DescribeCut(ctx, sink, sinkArg);
        return;
    }
    const TypeMethodTable *m = ObjectMethods(h);
    const char *open = ListResourceText(2230, "[");
    const char *close = ListResourceText(2231, "]");
    if (m == &kPointMethods) {
        open = ListResourceText(2235, "point(");
        close = ListResourceText(2234, ")");
    } else if (m == &kRectMethods) {
        open = ListResourceText(2233, "rect(");
        close = ListResourceText(2234, ")");
    }
    const char *separator = ListResourceText(2232, ", ");
    // The list is held while its elements print: an element's text form may
    // run script code.
    if (!DescribeEnter(h)) {
        // The list is already being printed further out. Calling DescribeLeave here would take
        // that outer entry off the path.
        DescribeCut(ctx, sink, sinkArg);
        return;
    }
    ScriptValue self = ObjectValue(h);
    RetainValue(ctx, &self);
    // The bracket is passed as an argument and not as the format, so a percent sign in a resource
    // text prints as it stands.
    DescribeAppend(ctx, sink, sinkArg, "%s", {open});
    bool goOn = true;
    for (int32_t i = 0; i < ListBlockOf(h)->count; ++i) {
        if (i != 0) DescribeAppend(ctx, sink, sinkArg, "%s", {separator});
        // A sink that is full already, or a spent budget, ends the text
        // before the next element is descended into.
        if (!DescribeSinkGoesOn(sink, sinkArg)) {
            goOn = false;
            break;
        }
        if (!DescribeSpendOne()) {
            DescribeCut(ctx, sink, sinkArg);
            goOn = false;
            break;
        }
        ScriptValue element = ListValues(h)[i];
        // Printing may run a script that removes this element from the list, so it gets a
        // reference of its own until it has been printed.
        RetainValue(ctx, &element);
        PrintValue(ctx, &element, sink, sinkArg);
        ReleaseValue(ctx, element);
        if (!DescribeSinkGoesOn(sink, sinkArg)) {
            goOn = false;
            break;
        }
    }
    // A text that was cut short gets no closing bracket, so it does not look complete.
    if (goOn) DescribeAppend(ctx, sink, sinkArg, "%s", {close});
    // Taken off the path before the list is released, because the release may free the handle that
    // the path is keyed by.
    DescribeLeave(h);
    ReleaseValue(ctx, self);
}

int ListProperty(ValueContext *, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    // The count is the only property, and it can only be read; anything else is left unhandled.
    if (isSet || property != kSymCount) return 0;
    *value = IntegerValue(ListBlockOf(h)->count);
    return 1;
}

bool ChangesScoreList(SymbolId m) {
    switch (m) {
    case kSymAdd:
    case kSymAddAt:
    case kSymAppend:
    case kSymDeleteAt:
    case kSymDeleteAll:
    case kSymDeleteProp:
    case kSymDeleteOne:
    case kSymSetAt:
    case kSymSetPropId:
    case kSymSetaProp: return true;
    default: return false;
    }
}

int ScoreListCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    ScriptValue self = ObjectValue(h);
    // ListRunFunction holds the list only until the method ends. The rebuild function needs it
    // after that, so it is held here as well.
    RetainValue(ctx, &self);
    int handled = ListCallMethod(ctx, h, message);
    // The message alone decides, not whether anything changed: a method that raised an error still
    // answers handled, so the rebuild runs after it too.
    if (handled && ChangesScoreList(message) && g_rebuildChannel != nullptr) g_rebuildChannel(ctx, h);
    ReleaseValue(ctx, self);
    return handled;
}

} // namespace

int32_t ListWrite(ValueStream *vs, KvlHandle h) {
    const TypeMethodTable *m = ObjectMethods(h);
    // A score-owned list is written as a plain list, so the stream does not tell the two apart.
    int32_t kind = m == &kPointMethods ? kStreamKindPoint : (m == &kRectMethods ? kStreamKindRect : kStreamKindList);
    uint32_t n = static_cast<uint32_t>(ListBlockOf(h)->count);
    // The record announces n + 1 values: the flags first, then the elements.
    int32_t r = WriteObjectRecord(vs, h, nullptr, kind, n + 1);
    if (r != 0) return r;
    // Sorted counts 1 and exact counts 2, so a list with both flags set writes 3.
    ScriptValue flags = IntegerValue((ListBlockOf(h)->sorted ? 1 : 0) | (ListBlockOf(h)->exact ? 2 : 0));
    r = WriteValue(vs, &flags);
    // The count was written first: the elements are written as they stand
    // then, whatever the writers of nested objects do.
    for (uint32_t i = 0; r == 0 && i < n; ++i) {
        // If writing a nested object shortened the list, voids make up the number of values
        // already announced.
        ScriptValue element = i < static_cast<uint32_t>(ListBlockOf(h)->count) ? ListValues(h)[i] : VoidValue();
        RetainValue(vs->ctx, &element);
        r = WriteValue(vs, &element);
        ReleaseValue(vs->ctx, element);
    }
    return r;
}

// The address of this table is what marks an object as a plain linear list, as the comparisons in
// IsLinearListTable show, so a copy of it would be a different type.
const TypeMethodTable kLinearListMethods = {
    ListIlk,         ListCallMethod,   MethodNotHandled,    ListDestroy,
    ListDescribe,    MethodNoInteger,  ListProperty,        MethodNoTellBegin,
    MethodNoTellEnd, MethodNotHandled, ListBinaryOperator,  DotPropertyByProperty,
    RelinkObject,    ListMark,         ListReleaseContents, SweepReleaseKeepMark,
    ListWrite,       nullptr};

// Differs from kLinearListMethods only in the second entry, so every other behaviour added there
// must be added here as well.
const TypeMethodTable kScoreOwnedListMethods = {ListIlk,
                                                ScoreListCallMethod,
                                                MethodNotHandled,
                                                ListDestroy,
                                                ListDescribe,
                                                MethodNoInteger,
                                                ListProperty,
                                                MethodNoTellBegin,
                                                MethodNoTellEnd,
                                                MethodNotHandled,
                                                ListBinaryOperator,
                                                DotPropertyByProperty,
                                                RelinkObject,
                                                ListMark,
                                                ListReleaseContents,
                                                SweepReleaseKeepMark,
                                                ListWrite,
                                                nullptr};
