// Look-ups in large property lists, sorted and unsorted, where a symbol key
// may be answered through the index kept beside the list: every answer must
// be the one a plain scan of the entries gives (the sorted search's, for a
// list whose order does not hold), on random lists with repeated names,
// names that differ only in case, text properties among the symbols and
// names too long to compare whole, after each kind of change.
#include <random>
#include <string>
#include <vector>

#include "parlo/values/list.h"
#include "parlo/values/proplist.h"
#include "parlo/values/value_stream.h"

#include "platform/stream.h"
#include "value_fixture.h"

namespace {

enum : SymbolId {
    kAddProp = 205,
    kDeleteAt = 207,
    kDeleteAll = 208,
    kDeleteProp = 209,
    kGetaProp = 213,
    kSetAt = 218,
    kSetaProp = 220,
    kFindPos = 222,
    kFindPosNear = 223,
    kSort = 224,
    kDuplicate = 228,
};

enum class Names { kShort, kLong };

struct ListRow {
    const char *name;
    Names names;
    bool texts;      // some properties are texts in another case
    int sort;        // 0 unsorted, 1 sorted, 2 sorted exactly
    bool markSorted; // unsorted entries flagged sorted, as a stream may deliver them
    bool indexed;    // the look-ups are expected to go through the index
};

class PropListIndexTest : public ValueTest {
protected:
    std::vector<SymbolId> pool;       // the names a list draws from
    std::vector<std::string> spelled; // their texts, as interned
    std::vector<ScriptValue> held;    // texts made for keys, released at the end

    void TearDown() override {
        for (ScriptValue v : held) ReleaseValue(&ctx, v);
        held.clear();
        ValueTest::TearDown();
    }

    ScriptValue Text(const std::string &s) {
        held.push_back(Str(s));
        return held.back();
    }

    void MakePool(Names names) {
        pool.clear();
        spelled.clear();
        for (int k = 0; k < 48; ++k) {
            std::string text = "nm" + std::to_string(k);
            // Long names share everything the comparison reads: they compare
            // equal by name though each is its own symbol.
            if (names == Names::kLong) text = std::string(kPascalMaxChars + 4, 'q') + text;
            spelled.push_back(text);
            pool.push_back(InternCName(text.c_str()));
        }
    }

    static std::string Upper(std::string s) {
        for (char &ch : s)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        return s;
    }

    // A list of n entries drawn from the pool with repeats; with texts, every
    // fifth property is the name's text in capitals.
    KvlHandle Random(std::mt19937 &rng, int32_t n, bool texts) {
        KvlHandle h = NewPropList(&ctx, 0);
        for (int32_t i = 0; i < n; ++i) {
            size_t k = rng() % (pool.size() - 8); // the last names are left out: absent keys
            ScriptValue p = texts && rng() % 5 == 0 ? Text(Upper(spelled[k])) : SymbolValue(pool[k]);
            ScriptValue v = IntegerValue(i);
            EXPECT_EQ(PropListAppendPair(&ctx, h, &p, &v), 1);
        }
        return h;
    }

    ScriptValue Property(KvlHandle h, int32_t i) { return ListValues(h)[static_cast<size_t>(i) * 2]; }

    int Compare(int exact, const ScriptValue &a, const ScriptValue &b) {
        return exact ? CompareValuesExact(a.type, a.data, b.type, b.data)
                     : CompareValues(&ctx, a.type, a.data, b.type, b.data);
    }

    bool InOrder(KvlHandle h) {
        for (int32_t i = 1; i < PropListCount(h); ++i)
            if (Compare(ListBlockOf(h)->exact, Property(h, i - 1), Property(h, i)) > 0) return false;
        return true;
    }

    // The entry the look-up must find, or -1: in an unsorted list the first
    // entry that matches (a symbol key finds a symbol property by the symbol
    // itself), in a sorted list in order the first that compares equal by
    // the general comparison, in a sorted list out of order whatever the
    // sorted search finds.
    int32_t Expected(KvlHandle h, const ScriptValue &key, bool inOrder) {
        const ListBlock *b = ListBlockOf(h);
        if (b->sorted && !inOrder) {
            int32_t pos = -1;
            return ListSortedSearch(&ctx, h, 2, &key, &pos) ? pos : -1;
        }
        for (int32_t i = 0; i < PropListCount(h); ++i) {
            ScriptValue p = Property(h, i);
            bool match = !b->sorted && key.type == kValueSymbol && p.type == kValueSymbol
                             ? p.data == key.data
                             : Compare(b->exact, key, p) == 0;
            if (match) return i;
        }
        return -1;
    }

    std::vector<ScriptValue> Keys() {
        std::vector<ScriptValue> keys;
        for (size_t k = 0; k < pool.size(); ++k) {
            keys.push_back(SymbolValue(pool[k]));
            if (k % 3 == 0) keys.push_back(Text(Upper(spelled[k])));
        }
        keys.push_back(SymbolValue(SymbolCount(ProcessSymbolTable()) + 50)); // a symbol with no name
        keys.push_back(SymbolValue(InternCName(std::string(kPascalMaxChars + 9, 'q').c_str())));
        return keys;
    }

    // Every key, twice over (the first pass may make the index), against the
    // expected entry: the search itself, the interpreter's quick read, and
    // what findPos, findPosNear and getaProp answer.
    void ExpectLookups(KvlHandle h, const char *step, bool indexed) {
        SCOPED_TRACE(step);
        ScriptValue list = ObjectValue(h);
        bool inOrder = InOrder(h);
        for (int pass = 0; pass < 2; ++pass) {
            for (const ScriptValue &key : Keys()) {
                int32_t want = Expected(h, key, inOrder);
                ScriptValue value;
                int32_t index = -2;
                int found = PropListFind(&ctx, h, &key, &value, &index);
                ASSERT_EQ(found, want >= 0 ? 1 : 0) << Print(key);
                ASSERT_EQ(index, want) << Print(key);
                if (found) {
                    EXPECT_EQ(value.data, ListValues(h)[static_cast<size_t>(want) * 2 + 1].data);
                }
                if (key.type == kValueSymbol) {
                    ScriptValue quick;
                    int q = PropListFindIndexed(h, key.data, &quick);
                    if (q >= 0) {
                        EXPECT_EQ(q, found) << Print(key);
                        if (found) {
                            EXPECT_EQ(quick.data, value.data);
                        }
                    }
                }
                ScriptValue pos = CallMethod(list, kFindPos, {key});
                EXPECT_EQ(Print(pos), want >= 0 ? std::to_string(want + 1) : "<Void>") << Print(key);
                ScriptValue got = CallMethod(list, kGetaProp, {key});
                EXPECT_EQ(Print(got), want >= 0 ? Print(value) : "<Void>") << Print(key);
                ReleaseValue(&ctx, got);
                int32_t near = 0;
                if (want >= 0) {
                    near = want + 1;
                } else if (ListBlockOf(h)->sorted) {
                    int32_t at = 0;
                    ListSortedSearch(&ctx, h, 2, &key, &at);
                    near = at + 1;
                } else {
                    near = PropListCount(h) + 1;
                }
                ScriptValue nearValue = CallMethod(list, kFindPosNear, {key});
                EXPECT_EQ(Print(nearValue), std::to_string(near)) << Print(key);
            }
        }
        if (indexed) {
            EXPECT_NE(ListBlockOf(h)->propIndex, nullptr) << "the look-ups did not use the index";
        }
    }

    ScriptValue RoundTrip(const ScriptValue &v) {
        KvlHandle out = KvlNewHandle(0);
        KvlStream *s = KvlStreamOnHandle(out, kKvlStreamWrite);
        ValueStream vs;
        EXPECT_EQ(ValueStreamOpenWrite(&ctx, s, 4, 16, &vs), 0);
        EXPECT_EQ(WriteValue(&vs, &v), 0);
        ValueStreamClose(&vs);
        KvlStreamClose(s);
        std::vector<uint8_t> bytes(static_cast<uint8_t *>(KvlHandleData(out)),
                                   static_cast<uint8_t *>(KvlHandleData(out)) + KvlGetHandleSize(out));
        KvlDisposeHandle(out);
        KvlStream *in = KvlStreamOnBuffer(bytes.data(), bytes.size());
        EXPECT_EQ(ValueStreamOpenRead(&ctx, in, 4, 16, &vs), 0);
        ScriptValue back = NullValue();
        EXPECT_EQ(ReadValue(&vs, &back), 0);
        ValueStreamClose(&vs);
        KvlStreamClose(in);
        return back;
    }
};

const ListRow kRows[] = {
    {"symbols, unsorted", Names::kShort, false, 0, false, true},
    {"symbols, sorted", Names::kShort, false, 1, false, true},
    {"symbols, sorted exactly", Names::kShort, false, 2, false, true},
    {"symbols and texts, unsorted", Names::kShort, true, 0, false, false},
    {"symbols and texts, sorted", Names::kShort, true, 1, false, false},
    {"names longer than the comparison reads, sorted", Names::kLong, false, 1, false, false},
    {"names longer than the comparison reads, sorted exactly", Names::kLong, false, 2, false, true},
    {"unsorted entries flagged sorted", Names::kShort, false, 0, true, false},
};

TEST_F(PropListIndexTest, LookupsAnswerAsAPlainScanAfterEveryChange) {
    // Symbols are matched without case: the capitals are the same symbol.
    EXPECT_EQ(InternCName("NM5"), InternCName("nm5"));
    for (const ListRow &row : kRows) {
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(row.name) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            MakePool(row.names);
            KvlHandle h = Random(rng, 160, row.texts);
            ScriptValue list = ObjectValue(h);
            auto sort = [&] {
                if (row.sort == 2) ReleaseValue(&ctx, CallMethod(list, kSort, {SymbolValue(pool[0])}));
                if (row.sort == 1) ReleaseValue(&ctx, CallMethod(list, kSort, {}));
            };
            sort();
            if (row.markSorted) ListBlockOf(h)->sorted = 1;
            ExpectLookups(h, "as made", row.indexed);

            ScriptValue present = Property(h, 40), absent = SymbolValue(pool[pool.size() - 2]);
            CallMethod(list, kSetaProp, {present, IntegerValue(-1)});
            ExpectLookups(h, "setaProp of a present property", row.indexed);
            CallMethod(list, kSetaProp, {absent, IntegerValue(-2)});
            ExpectLookups(h, "setaProp of a new property", row.indexed);
            CallMethod(list, kAddProp, {Property(h, 7), IntegerValue(-3)});
            ExpectLookups(h, "addProp of a repeated property", row.indexed);
            if (!row.texts) {
                // The property takes the key's spelling: now a text.
                CallMethod(list, kSetaProp, {Text(Upper(spelled[3])), IntegerValue(-4)});
                ExpectLookups(h, "setaProp by a text key", false);
            }
            CallMethod(list, kDeleteProp, {Property(h, 20)});
            ExpectLookups(h, "deleteProp", false);
            CallMethod(list, kDeleteProp, {Text(Upper(spelled[3]))});
            CallMethod(list, kDeleteProp, {Text(Upper(spelled[3]))});
            ExpectLookups(h, "deleteProp by text", row.indexed && !row.texts);
            CallMethod(list, kDeleteAt, {IntegerValue(1)});
            CallMethod(list, kSetAt, {IntegerValue(2), IntegerValue(-5)});
            ExpectLookups(h, "deleteAt and setAt", row.indexed && !row.texts);
            ScriptValue front = SymbolValue(pool[pool.size() - 10]), v = IntegerValue(-6);
            ASSERT_EQ(PropListInsertAt(&ctx, h, 0, &front, &v), 1);
            // In front of a sorted list the order no longer holds.
            ExpectLookups(h, "inserted in front from C++", row.indexed && !row.texts && row.sort == 0);
            ScriptValue copy = CallMethod(list, kDuplicate, {});
            ExpectLookups(ValueHandle(copy), "duplicate", row.indexed && !row.texts && row.sort == 0);
            ReleaseValue(&ctx, copy);
            ScriptValue back = RoundTrip(list);
            ASSERT_TRUE(IsPropList(&back));
            ExpectLookups(ValueHandle(back), "through the value stream", row.indexed && !row.texts && row.sort == 0);
            ReleaseValue(&ctx, back);
            CallMethod(list, kDeleteAll, {});
            for (int32_t i = 0; i < 80; ++i)
                CallMethod(list, kAddProp, {SymbolValue(pool[rng() % (pool.size() - 8)]), IntegerValue(i)});
            // Symbols alone again, in order when sorted: indexed unless their names cannot tell them apart.
            bool symbolsIndexed = !(row.names == Names::kLong && row.sort == 1);
            ExpectLookups(h, "deleteAll, then addProp", symbolsIndexed);
            sort();
            ExpectLookups(h, "sorted again", symbolsIndexed);
            ReleaseValue(&ctx, list);
        }
    }
}

} // namespace
