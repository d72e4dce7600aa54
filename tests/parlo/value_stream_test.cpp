// The value stream: exact bytes of small values, round trips that keep
// sharing and cycles, class definitions, and malformed input.
#include <cstring>
#include <string>
#include <vector>

#include "parlo/values/geometry.h"
#include "parlo/values/list.h"
#include "parlo/values/proplist.h"
#include "parlo/values/value_stream.h"

#include "platform/stream.h"
#include "value_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Adds to the value fixture a way to turn values into bytes and back through memory streams, plus
// short list builders. Values that its methods answer belong to the test, which must release them
// before TearDown compares the block counts.
class ValueStreamTest : public ValueTest {
protected:
    // Writes the values in one pass; answers the bytes (empty and a failure
    // code in *result when writing fails).
    Bytes Write(std::initializer_list<ScriptValue> values, int32_t *result = nullptr) {
        KvlHandle out = KvlNewHandle(0);
        KvlStream *s = KvlStreamOnHandle(out, kKvlStreamWrite);
        ValueStream vs;
        int32_t r = ValueStreamOpenWrite(&ctx, s, 4, 16, &vs);
        EXPECT_EQ(r, 0);
        // After the first failure the remaining values are skipped, so r keeps the code of the
        // value that failed.
        for (const ScriptValue &v : values)
            if (r == 0) r = WriteValue(&vs, &v);
        // The value stream is closed before the stream it writes to, and the bytes are copied
        // after both are closed but before the handle that holds them is disposed of.
        ValueStreamClose(&vs);
        KvlStreamClose(s);
        Bytes bytes(static_cast<uint8_t *>(KvlHandleData(out)),
                    static_cast<uint8_t *>(KvlHandleData(out)) + KvlGetHandleSize(out));
        KvlDisposeHandle(out);
        if (result != nullptr) *result = r;
        return bytes;
    }
    // Reads n values in one pass; the first failure ends it.
    std::vector<ScriptValue> Read(const Bytes &bytes, int32_t n, int32_t *result) {
        KvlStream *s = KvlStreamOnBuffer(bytes.data(), bytes.size());
        ValueStream vs;
        EXPECT_EQ(ValueStreamOpenRead(&ctx, s, 4, 16, &vs), 0);
        std::vector<ScriptValue> values;
        *result = 0;
        // All n values go through one ValueStream, so a back reference in a later value can reach
        // something that an earlier one brought in.
        for (int32_t i = 0; i < n && *result == 0; ++i) {
            ScriptValue v;
            *result = ReadValue(&vs, &v);
            // A value that was read passes to the caller with its reference. A failed read must
            // leave null, so there is nothing to release for it.
            if (*result == 0) values.push_back(v);
            else EXPECT_EQ(v.type, kValueNull);
        }
        ValueStreamClose(&vs);
        KvlStreamClose(s);
        return values;
    }
    // Reports a failed read through EXPECT and answers null, so the calling test can go on. The
    // start value -1 shows up if no result was stored.
    ScriptValue ReadOne(const Bytes &bytes) {
        int32_t r = -1;
        std::vector<ScriptValue> v = Read(bytes, 1, &r);
        EXPECT_EQ(r, 0);
        return v.empty() ? NullValue() : v[0];
    }
    ScriptValue Ints(std::initializer_list<int32_t> items) {
        KvlHandle h = NewList(&ctx, 0);
        for (int32_t n : items) {
            ScriptValue v = IntegerValue(n);
            ListAppendValue(&ctx, h, &v);
        }
        return ObjectValue(h);
    }
    // The list takes its own reference to each item. The caller keeps the ones it had and still
    // has to release both the items and the list.
    ScriptValue ListOf(std::initializer_list<ScriptValue> items) {
        KvlHandle h = NewList(&ctx, 0);
        for (const ScriptValue &v : items) ListAppendValue(&ctx, h, &v);
        return ObjectValue(h);
    }
};

// Writes the high byte first: 0x17FF becomes 0x17, 0xFF.
Bytes Be16(std::initializer_list<uint16_t> words) {
    Bytes b;
    for (uint16_t w : words) {
        b.push_back(static_cast<uint8_t>(w >> 8));
        b.push_back(static_cast<uint8_t>(w));
    }
    return b;
}
// Takes the first part by value, so it appends to a copy and calls can be nested.
Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Leaves out the closing zero, since the stream stores a length with its text instead.
Bytes Text(const char *s) { return Bytes(s, s + std::strlen(s)); }

TEST_F(ValueStreamTest, ExactBytesOfSmallValues) {
    ScriptValue ab = Str("ab");
    // Both elements are the same string block. The list has number 0 and the string 1, so the
    // second element is written as the back reference 0x0801.
    ScriptValue sharedTwice = ListOf({ab, ab});
    ScriptValue self = Ints({});
    // Makes a cycle: the list now holds a reference to itself, which a plain release cannot undo.
    ListAppendValue(&ctx, ValueHandle(self), &self);
    ScriptValue point, sweep;
    // The second field of the record goes out first: {2, 1} is written as 1 and then 2.
    MakePointValue(&ctx, PointRecord{2, 1}, &point);
    sweep = ObjectValue(NewSimpleObject(&ctx, &kSweepObjectMethods, kObjectHeaderSize));
    ScriptValue pl = ObjectValue(NewPropList(&ctx, 0));
    ScriptValue ka = SymbolValue(InternCName("a")), one = IntegerValue(1);
    PropListAppendPair(&ctx, ValueHandle(pl), &ka, &one);
    // Sorting sets the flags that the stream writes as the first value of the record, here 3
    // (0x1003), where the unsorted lists have 0 (0x1000).
    PropListSort(&ctx, ValueHandle(pl), 1);
    // 0.1 loses digits as a single, so it is boxed and written as an eight-byte double, and it has
    // to be released. 2.5 and 1.0 are exact in a single and stand in the table without a release.
    ScriptValue tenth = Flt(0.1);
    // A tag's high bits choose its form. 0x1000 carries a signed 12-bit integer, so -1 is 0x1FFF.
    // 0x2000 starts data with the length from bit 6 and the kind below it: 0x2102 is four bytes of
    // kind 2. 0x8000 starts a record with the count from bit 8 and the kind in the low byte:
    // 0x8309 is three values of kind 9, the flags and two elements.
    struct Row {
        const char *name;
        ScriptValue value;
        Bytes bytes;
    } rows[] = {
        {"2047 is one tag", IntegerValue(2047), Be16({0x17FF})},
        {"2048 is a data record", IntegerValue(2048), Be16({0x2082, 0x0800})},
        {"-2048", IntegerValue(-2048), Be16({0x1800})},
        {"-1", IntegerValue(-1), Be16({0x1FFF})},
        {"70000 takes four bytes", IntegerValue(70000), Be16({0x2102, 0x0001, 0x1170})},
        {"null", NullValue(), Be16({0x0101})},
        {"void", VoidValue(), Be16({0x0102})},
        {"0.0", Flt(0.0), Be16({0x0104})},
        {"1.0", Flt(1.0), Be16({0x0105})},
        {"2.5 single", Flt(2.5), Be16({0x2105, 0x4020, 0x0000})},
        {"0.1 double", tenth, Be16({0x2204, 0x3FB9, 0x9999, 0x9999, 0x999A})},
        {"symbol", SymbolValue(InternCName("abc")), Cat(Be16({0x20C3}), Text("abc"))},
        {"string shared", sharedTwice, Cat(Cat(Be16({0x8309, 0x1000, 0x2086}), Text("ab")), Be16({0x0801}))},
        {"list holds itself", self, Be16({0x8209, 0x1000, 0x0800})},
        {"point", point, Be16({0x830A, 0x1000, 0x1001, 0x1002})},
        {"sorted exact property list", pl, Cat(Cat(Be16({0x830C, 0x1003, 0x2043}), Text("a")), Be16({0x1001}))},
        {"object without a stream form", sweep, Be16({0x0102})},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        int32_t r = -1;
        EXPECT_EQ(Write({row.value}, &r), row.bytes);
        EXPECT_EQ(r, 0);
    }
    // Two equal strings from two variables share one number.
    ScriptValue ab2 = Str("ab");
    // With no list around them the first string itself has number 0, so the second is 0x0800 and
    // not 0x0801.
    EXPECT_EQ(Write({ab, ab2}), Cat(Cat(Be16({0x2086}), Text("ab")), Be16({0x0800})));
    for (ScriptValue v : {ab, ab2, sharedTwice, self, point, sweep, pl, tenth}) ReleaseValue(&ctx, v);
    // The list that holds itself is still alive after its release above and needs the collector.
    CollectGarbage(&ctx);
}

TEST_F(ValueStreamTest, LongCountsAndLongBackReferences) {
    KvlHandle h = NewList(&ctx, 0);
    // The list is number 0 and string i gets number i + 1, so 2049 different strings take the
    // numbers 1 to 2048 and one beyond.
    for (int i = 0; i <= 2048; ++i) {
        std::string s = "s" + std::to_string(i);
        ScriptValue v = Str(s);
        ListAppendValue(&ctx, h, &v);
        ReleaseValue(&ctx, v);
    }
    // Element 2047 has number 2048: its second occurrence is a kind-0 record.
    ScriptValue again = ListValues(h)[2047];
    // Appends from a local copy, so the call does not read its argument out of the list it is
    // changing.
    ListAppendValue(&ctx, h, &again);
    ScriptValue list = ObjectValue(h);
    Bytes bytes = Write({list});
    Bytes head(bytes.begin(), bytes.begin() + 8);
    // 2050 elements and the flags make 2051 values, too many for a short record tag. The count
    // follows as 32 bits in two words, 0 and 2051, and then come the flags.
    EXPECT_EQ(head, Be16({0x4009, 0x0000, 2051, 0x1000}));
    Bytes tail(bytes.end() - 4, bytes.end());
    // A one-tag back reference has room for numbers up to 2047 (0x0FFF). Number 2048 therefore
    // takes a two-byte data record of kind 0.
    EXPECT_EQ(tail, Be16({0x2080, 0x0800}));
    ScriptValue back = ReadOne(bytes);
    ASSERT_TRUE(IsLinearListKind(&back));
    KvlHandle b = ValueHandle(back);
    ASSERT_EQ(ListCount(b), 2050);
    // Equal data words mean the same string block, not just equal text.
    EXPECT_EQ(ListValues(b)[2049].data, ListValues(b)[2047].data);
    EXPECT_EQ(Print(ListValues(b)[2049]), "\"s2047\"");
    ReleaseValue(&ctx, back);
    ReleaseValue(&ctx, list);
}

TEST_F(ValueStreamTest, RoundTripsKeepSharingAndCycles) {
    ScriptValue child = Ints({1, 2});
    ScriptValue twoShare = ListOf({child, child});
    ScriptValue self = Ints({7});
    ListAppendValue(&ctx, ValueHandle(self), &self);

    ScriptValue back = ReadOne(Write({twoShare}));
    ASSERT_TRUE(IsLinearListKind(&back));
    KvlHandle b = ValueHandle(back);
    // Compares the handles: the two elements must be one list again, which the printed text alone
    // could not tell from two equal lists.
    EXPECT_EQ(ListValues(b)[0].data, ListValues(b)[1].data);
    EXPECT_EQ(Print(back), "[[1, 2], [1, 2]]");
    ReleaseValue(&ctx, back);

    back = ReadOne(Write({self}));
    b = ValueHandle(back);
    ASSERT_EQ(ListCount(b), 2);
    EXPECT_EQ(ListValues(b)[1].data, back.data);
    // Prints just the first element, because the second is the list itself.
    EXPECT_EQ(Print(ListValues(b)[0]), "7");
    ReleaseValue(&ctx, back);
    for (ScriptValue v : {child, twoShare, self}) ReleaseValue(&ctx, v);
    // Two cycles are left at this point, the list that was built and the copy read back from it.
    // Each still holds itself.
    CollectGarbage(&ctx);
}

TEST_F(ValueStreamTest, EveryValueTypeRoundTrips) {
    KvlHandle pictureBytes = KvlNewHandle(3);
    std::memcpy(KvlHandleData(pictureBytes), "PIC", 3);
    // The picture value takes over the raw handle. Releasing the value at the end disposes of the
    // bytes, so the handle is not disposed of separately.
    ScriptValue picture = MakeValue(kValuePicture, reinterpret_cast<uintptr_t>(pictureBytes));
    ScriptValue s = Str("text"), big = Flt(0.1), sym = SymbolValue(InternCName("word"));
    ScriptValue point, rect;
    MakePointValue(&ctx, PointRecord{-4, 3}, &point);
    MakeRectValue(&ctx, RectRecord{1, 2, 3, 4}, &rect);
    ScriptValue sorted = Ints({3, 1, 2});
    ListBlockSort(&ctx, ValueHandle(sorted), 1, 1);
    ScriptValue pl = ObjectValue(NewPropList(&ctx, 0));
    // The string is used here as a key and also stands twice in the outer list, so its later
    // occurrences are written as back references.
    PropListAppendPair(&ctx, ValueHandle(pl), &s, &rect);
    PropListAppendPair(&ctx, ValueHandle(pl), &sym, &big);
    ScriptValue all = ListOf(
        {NullValue(), VoidValue(), IntegerValue(-70000), Flt(2.5), big, s, sym, picture, point, rect, sorted, pl, s});
    Bytes bytes = Write({all});
    ScriptValue back = ReadOne(bytes);
    // A picture prints its handle's address, which a copy cannot share: compare
    // the text forms without it (its bytes are checked below).
    auto withoutPicture = [](std::string text) {
        // Cuts from the opening mark through the closing '>', hence the + 1. One cut is enough, as
        // the list holds one picture.
        size_t at = text.find("<Picture:");
        if (at != std::string::npos) text.erase(at, text.find('>', at) - at + 1);
        return text;
    };
    EXPECT_EQ(withoutPicture(Print(back)), withoutPicture(Print(all)));
    KvlHandle b = ValueHandle(back);
    ASSERT_EQ(ListCount(b), 13);
    ScriptValue *e = ListValues(b);
    EXPECT_EQ(e[0].type, kValueNull);
    EXPECT_EQ(e[1].type, kValueVoid);
    EXPECT_EQ(e[3].type, kValueFloat);
    EXPECT_EQ(e[4].type, kValueBoxedFloat);
    EXPECT_EQ(e[7].type, kValuePicture);
    EXPECT_EQ(KvlGetHandleSize(ValueHandle(e[7])), 3u);
    EXPECT_EQ(0, std::memcmp(KvlHandleData(ValueHandle(e[7])), "PIC", 3));
    EXPECT_TRUE(IsPointValue(&e[8]));
    EXPECT_TRUE(IsRectValue(&e[9]));
    // Both flags must come from the stream. Values in sorted order alone would not show that the
    // list still knows it is sorted.
    EXPECT_EQ(ListBlockOf(ValueHandle(e[10]))->sorted, 1);
    EXPECT_EQ(ListBlockOf(ValueHandle(e[10]))->exact, 1);
    EXPECT_TRUE(IsPropList(&e[11]));
    // The picture was numbered too, so the repeated string still finds its own.
    EXPECT_EQ(e[12].data, e[5].data);
    // Writing what was read gives the same bytes again.
    EXPECT_EQ(Write({back}), bytes);
    for (ScriptValue v : {picture, s, big, point, rect, sorted, pl, all, back}) ReleaseValue(&ctx, v);
}

// A class type and its instances, as script objects and child objects use
// the stream: the class writes a kind-14 record with its name; an instance
// writes its class definition (once per stream) and one property pair.
struct TestInstance {
    ObjectHeader header;
    // A counted reference: whoever fills this field raises the count of the class, and TestDestroy
    // gives it back.
    KvlHandle cls;
    int32_t x;
};
// Declared ahead because the functions below compare against the tables, while the tables list
// those functions.
extern const TypeMethodTable kTestClassMethods;
extern const TypeMethodTable kTestInstanceMethods;
SymbolId TestIlk(ValueContext *, KvlHandle) { return kSymInstance; }
// One function serves both types and tells them apart by the address of their method table.
void TestDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    if (ObjectMethods(h) == &kTestInstanceMethods)
        DescribeAppend(ctx, sink, arg, "<instance %d>", {static_cast<TestInstance *>(KvlHandleData(h))->x});
    else DescribeAppend(ctx, sink, arg, "<class>");
}
void TestDestroy(ValueContext *ctx, KvlHandle h) {
    // The class must be read out before the object is disposed of, since the field lies in the
    // block that goes away. Its reference is dropped last.
    KvlHandle cls =
        ObjectMethods(h) == &kTestInstanceMethods ? static_cast<TestInstance *>(KvlHandleData(h))->cls : nullptr;
    DisposeSimpleObject(ctx, h);
    if (cls != nullptr) ReleaseObjectBlock(ctx, cls);
}
int32_t ClassWrite(ValueStream *vs, KvlHandle h) {
    // The last argument is the number of values that follow in the record, here just the name. It
    // must agree with the writes below, or a reader would lose its place.
    int32_t r = WriteObjectRecord(vs, h, nullptr, kStreamKindAnnexClass, 1);
    ScriptValue name;
    MakeStringFromCString(vs->ctx, "Cls", &name);
    if (r == 0) r = WriteValue(vs, &name);
    ReleaseValue(vs->ctx, name);
    return r;
}
int32_t InstanceWrite(ValueStream *vs, KvlHandle h) {
    auto *inst = static_cast<TestInstance *>(KvlHandleData(h));
    // Passing the class lets the stream put the definition before the first instance that needs
    // it. The count 2 covers the key and the value.
    int32_t r = WriteObjectRecord(vs, h, inst->cls, 0, 2);
    ScriptValue key = SymbolValue(InternCName("x")), value = IntegerValue(inst->x);
    if (r == 0) r = WriteValue(vs, &key);
    if (r == 0) r = WriteValue(vs, &value);
    return r;
}
// Reads an instance on behalf of its class, after the tag has been taken; vs supplies the
// instance's number and the count of values left to read.
int32_t ClassReadInstance(ValueStream *vs, KvlHandle cls, ScriptValue *out) {
    KvlHandle h = NewSimpleObject(vs->ctx, &kTestInstanceMethods, sizeof(TestInstance));
    if (h == nullptr) return kValueStreamMemory;
    // The new instance holds its own reference to the class, matching the one TestDestroy drops.
    ++ObjectHeaderOf(cls)->refCount;
    static_cast<TestInstance *>(KvlHandleData(h))->cls = cls;
    *out = ObjectValue(h);
    // The instance is entered under its number before its properties are read, so a property can
    // refer back to the instance that holds it.
    int32_t r = StoreValueAt(vs, vs->instanceNumber, out);
    // The record counts single values, so a count of 2 is one pair of key and value.
    for (uint32_t i = 0; r == 0 && i < vs->recordCount / 2; ++i) {
        ScriptValue key, value;
        r = ReadValue(vs, &key);
        if (r == 0) r = ReadValue(vs, &value);
        // The block is looked up afresh after the reads, so no pointer into it is kept while other
        // values are being made. Values that are not integers are read and dropped.
        if (r == 0 && value.type == kValueInteger) static_cast<TestInstance *>(KvlHandleData(h))->x = ValueInt(value);
        ReleaseValue(vs->ctx, key);
        // If the key failed, value was never filled, so it may be released only after both reads
        // succeeded.
        if (r == 0) ReleaseValue(vs->ctx, value);
    }
    return r;
}
// The entries stand in the order of TypeMethodTable's fields, and a change there must be followed
// here. Just the stream writer and reader differ between the two test types.
#define TEST_TABLE(write, read)                                                                                        \
    {                                                                                                                  \
        TestIlk, MethodNotHandled, MethodNotHandled, TestDestroy, TestDescribe, MethodNoInteger, MethodNoProperty,     \
            MethodNoTellBegin, MethodNoTellEnd, MethodNotHandled, MethodNoOperator, DotPropertyByProperty,             \
            MethodNoRelink, MethodNoMark, MethodNoReleaseContents, SweepReleaseObjectBlock, write, read                \
    }
const TypeMethodTable kTestClassMethods = TEST_TABLE(ClassWrite, ClassReadInstance);
// Has no reader of its own, because instances are read through the reader of their class.
const TypeMethodTable kTestInstanceMethods = TEST_TABLE(InstanceWrite, nullptr);

// Held in a global because the look-up function below is given no test object to find it through.
KvlHandle g_class = nullptr;
int FindTestClass(ValueContext *, const ScriptValue *, ScriptValue *out) {
    *out = ObjectValue(g_class);
    // The class is answered with a reference of its own for the reader, on top of the one the test
    // holds.
    ++ObjectHeaderOf(g_class)->refCount;
    return 1;
}

TEST_F(ValueStreamTest, ClassDefinitionsOncePerStream) {
    g_class = NewSimpleObject(&ctx, &kTestClassMethods, kObjectHeaderSize);
    KvlHandle i1 = NewSimpleObject(&ctx, &kTestInstanceMethods, sizeof(TestInstance));
    KvlHandle i2 = NewSimpleObject(&ctx, &kTestInstanceMethods, sizeof(TestInstance));
    for (auto [h, x] : {std::pair{i1, 5}, std::pair{i2, 6}}) {
        static_cast<TestInstance *>(KvlHandleData(h))->cls = g_class;
        static_cast<TestInstance *>(KvlHandleData(h))->x = x;
        // One reference for each instance; the test's own reference to the class is released
        // separately at the end.
        ++ObjectHeaderOf(g_class)->refCount;
    }
    ScriptValue list = ListOf({ObjectValue(i1), ObjectValue(i2)});
    Bytes bytes = Write({list});
    // list 0, class 1, "Cls" 2, instance 3, #x 4, instance 5.
    Bytes expected = Cat(Cat(Be16({0x8309, 0x1000, 0x0100, 0x810E, 0x20C6}), Text("Cls")),
                         Cat(Cat(Be16({0x8240, 0x2043}), Text("x")), Be16({0x1005, 0x8240, 0x0804, 0x1006})));
    // The second instance has no class definition before it and starts directly with its record
    // 0x8240. Its key is the back reference 0x0804 to #x, and its value 6 fits in the tag 0x1006.
    EXPECT_EQ(bytes, expected);

    // The braces clear the other hooks, so the class look-up is the only one set.
    ValueStreamReadHooks hooks{};
    hooks.findAnnexClass = FindTestClass;
    SetValueStreamReadHooks(&hooks);
    ScriptValue back = ReadOne(bytes);
    EXPECT_EQ(Print(back), "[<instance 5>, <instance 6>]");
    // Without the class found the instances read as null, in step.
    SetValueStreamReadHooks(nullptr);
    ScriptValue none = ReadOne(Cat(bytes, Be16({0x0803})));
    // Both instances give null and the list still has two elements, which shows that the values of
    // the unknown class were read past and not taken for elements.
    EXPECT_EQ(Print(none), "[<Null>, <Null>]");
    for (ScriptValue v : {back, none, list, ObjectValue(i1), ObjectValue(i2), ObjectValue(g_class)})
        ReleaseValue(&ctx, v);
}

struct BadRow {
    const char *name;
    Bytes bytes;
    int32_t result;
    const char *value; // when the read succeeds
};

TEST_F(ValueStreamTest, MalformedStreamsTable) {
    Bytes deep;
    // Each pair of words opens a list with flags and one element, and that element is the next
    // pair. The depth limit is reached before the bytes run out.
    for (int i = 0; i < kValueStreamMaxDepth + 5; ++i) deep = Cat(deep, Be16({0x8209, 0x1000}));
    // Two results stand for missing data. A count or string length larger than what is left is
    // refused at once as malformed: 0x8F09 asks for 15 values and one word follows. An integer
    // whose bytes stop early runs into the end and gives kKvlEofErr.
    const BadRow rows[] = {
        {"empty", {}, kKvlEofErr, ""},
        {"tag 0", Be16({0x0000}), kValueStreamMalformed, ""},
        {"back reference to nothing", Be16({0x0800}), kValueStreamMalformed, ""},
        {"integer of length 0", Be16({0x2002}), kValueStreamMalformed, ""},
        {"integer of length 3", {0x20, 0xC2, 1, 2, 3}, kValueStreamMalformed, ""},
        {"double of length 4", {0x21, 0x04, 1, 2, 3, 4}, kValueStreamMalformed, ""},
        {"single of length 2", {0x20, 0x85, 1, 2}, kValueStreamMalformed, ""},
        {"unknown data kind", Be16({0x2009}), kValueStreamMalformed, ""},
        {"count beyond the data", Be16({0x8F09, 0x1000}), kValueStreamMalformed, ""},
        {"long count beyond the data", Be16({0x4009, 0xFFFF, 0xFFFF}), kValueStreamMalformed, ""},
        {"long length beyond the data", Be16({0x0706, 0xFFFF, 0xFFFF, 0x4142}), kValueStreamMalformed, ""},
        {"string cut short", {0x21, 0x06, 'a', 'b'}, kValueStreamMalformed, ""},
        {"unknown tag", Be16({0x0200}), kValueStreamMalformed, ""},
        {"point of three", Be16({0x840A, 0x1000, 0x1001, 0x1002, 0x1003}), kValueStreamMalformed, ""},
        {"rect of two", Be16({0x830B, 0x1000, 0x1001, 0x1002}), kValueStreamMalformed, ""},
        {"too deep", deep, kValueStreamTooDeep, ""},
        {"instance of no class", Be16({0x8040}), kValueStreamMalformed, ""},
        {"symbol that is no word", {0x20, 0x43, '1'}, kValueStreamMalformed, ""},
        {"list cut short", Be16({0x8309, 0x1000, 0x1001}), kValueStreamMalformed, ""},
        {"list cut inside an element", Be16({0x8209, 0x1000, 0x2106, 0x4142}), kValueStreamMalformed, ""},
        {"list cut at an element", Be16({0x8209, 0x1000, 0x2102, 0x4142}), kKvlEofErr, ""},
        {"self-holding list then garbage", Be16({0x8309, 0x1000, 0x0800, 0x0000}), kValueStreamMalformed, ""},
        {"self-holding property list cut", Be16({0x850C, 0x1000, 0x0800, 0x0800, 0x0800, 0x2102, 0x4142}), kKvlEofErr,
         ""},
        {"long back reference of length 1", {0x20, 0x40, 0}, kValueStreamMalformed, ""},
        {"negative long back reference", Be16({0x2080, 0xFFFF}), kValueStreamMalformed, ""},
        {"class definition without instance", Be16({0x0100, 0x1001}), kKvlEofErr, ""},
        {"kind 1 reads nothing more", Be16({0x8101}), 0, "<Null>"},
        {"unknown kind drops its values", Be16({0x8213, 0x1001, 0x1002}), 0, "<Null>"},
        {"old null", Be16({0x0103}), 0, "<Null>"},
        {"script record without a movie", Cat(Cat(Be16({0x840D, 0x1001, 0x2046}), Text("a")), Be16({0x2006, 0x2006})),
         0, "<Null>"},
        {"script record of a number", Be16({0x840D, 0x1001, 0x1001, 0x1001, 0x1001}), kValueStreamMalformed, ""},
        {"palette color record", Be16({0x810F, 0x1004}), 0, "paletteIndex( 4 )"},
        {"property list of even count", Cat(Be16({0x820C, 0x1000, 0x2043}), Text("a")), 0, "[:]"},
        {"empty list record", Be16({0x8009}), 0, "[]"},
        {"long symbol is cut", Cat(Be16({0x0703, 0x0000, 0x0102}), Bytes(258, 'q')), 0, ""},
    };
    for (const BadRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Counted anew for every row, so a block left behind is reported under the row that made
        // it.
        size_t blocks = KvlBlocksInUse();
        int32_t r = -1;
        std::vector<ScriptValue> values = Read(row.bytes, 1, &r);
        EXPECT_EQ(r, row.result);
        // A row with an empty text checks just the result code, as the long symbol does.
        if (r == 0 && row.value[0] != '\0') {
            ASSERT_EQ(values.size(), 1u);
            EXPECT_EQ(Print(values[0]), row.value);
        }
        for (ScriptValue &v : values) ReleaseValue(&ctx, v);
        // Nothing that the failed read made outlives it, not even a cycle.
        EXPECT_EQ(ObjectListCount(&engine.references), 0);
        // No collection is asked for here, so a failed read has to take apart the self-holding
        // lists it began by itself.
        EXPECT_EQ(KvlBlocksInUse(), blocks);
    }
}

TEST_F(ValueStreamTest, ValuesOfOneStreamShareNumbers) {
    ScriptValue s = Str("same");
    Bytes bytes = Write({s, s, s});
    EXPECT_EQ(bytes, Cat(Cat(Be16({0x2106}), Text("same")), Be16({0x0800, 0x0800})));
    int32_t r = -1;
    // The three values must be read in one pass: the second and third are references to number 0,
    // which a new stream would not know.
    std::vector<ScriptValue> values = Read(bytes, 3, &r);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].data, values[2].data);
    // All three are one string, but each was answered with its own reference and is released for
    // itself.
    for (ScriptValue v : values) ReleaseValue(&ctx, v);
    ReleaseValue(&ctx, s);
}

TEST_F(ValueStreamTest, WriteFailures) {
    int32_t r = 0;
    // The data word 1 is no handle, so the writer has to turn this value down by its type without
    // following the data.
    Write({MakeValue(kValueFactory, 1)}, &r);
    EXPECT_EQ(r, kValueStreamMemory);
    // A read-only stream refuses the first tag.
    uint8_t none[1] = {0};
    KvlStream *s = KvlStreamOnBuffer(none, 0);
    ValueStream vs;
    // Opening succeeds even on this stream; the refusal comes with the first write.
    ASSERT_EQ(ValueStreamOpenWrite(&ctx, s, 1, 1, &vs), 0);
    ScriptValue v = IntegerValue(1);
    EXPECT_NE(WriteValue(&vs, &v), 0);
    ValueStreamClose(&vs);
    KvlStreamClose(s);
    // Nesting beyond the limit is refused rather than overflowing the stack.
    ScriptValue outer = Ints({});
    // Walks down the chain without owning what it points to. Just outer is held by the test.
    ScriptValue cur = outer;
    for (int i = 0; i < kValueStreamMaxDepth + 2; ++i) {
        ScriptValue next = Ints({});
        ListAppendValue(&ctx, ValueHandle(cur), &next);
        // Leaves the parent list with the one reference to its child, so the single release of
        // outer at the end frees the whole chain.
        ReleaseValue(&ctx, next);
        cur = ListValues(ValueHandle(cur))[0];
    }
    // With outer itself the chain is kValueStreamMaxDepth + 3 lists deep, past the limit whichever
    // way the outermost one is counted.
    Write({outer}, &r);
    EXPECT_EQ(r, kValueStreamTooDeep);
    ReleaseValue(&ctx, outer);
}

} // namespace
