// Script values: ownership, boxing, coercions, ordering, text forms, errors
// and the built-in argument protocol.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/handles.h"

#include "value_fixture.h"

namespace {

// Script values are built, converted, compared, printed and passed through the built-in call
// protocol, and each step is checked both for its result and for the state it leaves behind. Most
// cases are row tables run in a loop, with a trace naming the failing row. The fixture cases share
// one context, whose error fields, accumulator, stack and count of live blocks show side effects
// that a return value hides. A case that raises an error therefore clears it before going on, and
// values that own a block are released or handed to a call that takes them over.
TEST(ValueLayout, DataWordIsPointerSized) {
    EXPECT_EQ(sizeof(ScriptValue), 2 * sizeof(void *));
    // The integer is narrower than the data word on a 64-bit build, so a negative number shows
    // that reading it back keeps the sign.
    ScriptValue v = IntegerValue(-1);
    EXPECT_EQ(ValueInt(v), -1);
}

// A counted type is also an owning type, but not the reverse: old strings, pictures and old floats
// own a handle that carries no count, so retaining one has to copy it. Short strings and inline
// floats keep their content in the data word and own nothing.
TEST(ValueLayout, OwnershipFollowsTheTypeCode) {
    struct Row {
        uint32_t type;
        bool owns, counted, string, isFloat;
    } rows[] = {
        {kValueNull, false, false, false, false},    {kValueOldString, true, false, true, false},
        {kValueVoid, false, false, false, false},    {kValueObject, true, true, false, false},
        {kValueInteger, false, false, false, false}, {kValuePicture, true, false, false, false},
        {kValueFactory, false, false, false, false}, {kValueSymbol, false, false, false, false},
        {kValueOldFloat, true, false, false, true},  {kValueFloat, false, false, false, true},
        {kValueBoxedFloat, true, true, false, true}, {kValueShortString, false, false, true, false},
        {kValueString, true, true, true, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(ValueOwns(r.type), r.owns);
        EXPECT_EQ(ValueIsCounted(r.type), r.counted);
        EXPECT_EQ(ValueIsString(r.type), r.string);
        EXPECT_EQ(ValueIsFloat(r.type), r.isFloat);
    }
}

// A double stays inline if narrowing it to single precision and widening it again gives the same
// number. 0.5 survives that; 0.1 does not. 16777217 is 2^24 + 1 and would come back as 16777216,
// so it needs a block. NaN is unequal even to itself, so an equality test alone would box it; the
// table requires it inline.
TEST_F(ValueTest, FloatsStayInlineExactlyWhenSinglePrecisionHoldsThem) {
    struct Row {
        double value;
        uint32_t type;
    } rows[] = {
        {0.5, kValueFloat},        {0.1, kValueBoxedFloat},        {NAN, kValueFloat},
        {-0.0, kValueFloat},       {1e300, kValueBoxedFloat},      {INFINITY, kValueFloat},
        {16777216.0, kValueFloat}, {16777217.0, kValueBoxedFloat}, {3.14159, kValueBoxedFloat},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value);
        // The count is taken before each row, so the checks below measure only what this value
        // adds and gives back.
        int32_t simpleBefore = ctx.simpleCount;
        ScriptValue v = Flt(r.value);
        EXPECT_EQ(v.type, r.type);
        double back = 0;
        ASSERT_EQ(ValueToFloat(&ctx, &v, &back), 1);
        if (std::isnan(r.value)) EXPECT_TRUE(std::isnan(back));
        else EXPECT_EQ(back, r.value);
        if (v.type == kValueBoxedFloat) {
            // A boxed float is the object header followed directly by the eight bytes of the
            // double.
            EXPECT_EQ(KvlGetHandleSize(ValueHandle(v)), kObjectHeaderSize + sizeof(double));
            EXPECT_EQ(ctx.simpleCount, simpleBefore + 1);
        }
        ReleaseValue(&ctx, v);
        EXPECT_EQ(ctx.simpleCount, simpleBefore);
    }
}

// The value 0.1 is handed straight to the block maker, whose allocation is made to fail. The old
// integer 7 must be overwritten, so that the caller never goes on with a stale value.
TEST_F(ValueTest, FailedFloatBlockLeavesVoidAndTheMemoryFlag) {
    KvlSetAllocFailAt(1);
    ScriptValue v = IntegerValue(7);
    EXPECT_EQ(NewFloatBlock(&ctx, 0.1, &v), 0);
    EXPECT_EQ(v.type, kValueVoid);
    // The failed allocation only leaves a flag; this call turns the flag into script error 2 and
    // returns 0 to tell the caller to stop.
    EXPECT_EQ(CheckOutOfMemory(&ctx), 0);
    EXPECT_EQ(ctx.errorNumber, 2);
    EXPECT_EQ(ctx.errorValue.type, kValueNull); // out of memory keeps no value
}

// Rounding takes halves away from zero, so -2.5 gives -3, where adding a half and taking the floor
// would give -2. Under both rules, numbers out of range stop at the nearest 32-bit limit and NaN
// becomes 0. The rows cover inline floats such as 2.5 and boxed ones such as 2.9.
TEST_F(ValueTest, ValueToIntegerRoundsOrTruncatesByTheContextRule) {
    struct Row {
        double value;
        int32_t rounded, truncated;
    } rows[] = {
        {2.5, 3, 2},
        {-2.5, -3, -2},
        {-0.5, -1, 0},
        {1.49, 1, 1},
        {2.9, 3, 2},
        {-2.9, -3, -2},
        {0.1, 0, 0},
        {1e12, INT32_MAX, INT32_MAX},
        {-1e12, INT32_MIN, INT32_MIN},
        {NAN, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value);
        ScriptValue v = Flt(r.value);
        int32_t n = 99;
        // The decimal point field doubles as the switch: a real character selects rounding, -1
        // selects truncation.
        ctx.decimalPoint = '.';
        ASSERT_EQ(ValueToInteger(&ctx, &v, &n), 1);
        EXPECT_EQ(n, r.rounded);
        ctx.decimalPoint = -1;
        ASSERT_EQ(ValueToInteger(&ctx, &v, &n), 1);
        EXPECT_EQ(n, r.truncated);
        ReleaseValue(&ctx, v);
    }
}

// A string of digits is not parsed, whichever way it is stored. Void counts as 0 while Null is
// refused, so the two empty values are not interchangeable here.
TEST_F(ValueTest, ValueToIntegerAcceptsOnlyNumbersVoidAndObjects) {
    ScriptValue s = Str("12");
    ScriptValue shortStr;
    ASSERT_EQ(MakeShortStringValue("12", 2, &shortStr), 1);
    struct Row {
        ScriptValue v;
        int ok;
        int32_t n;
    } rows[] = {
        {IntegerValue(-42), 1, -42},
        {VoidValue(), 1, 0},
        {NullValue(), 0, 0},
        {s, 0, 0},
        {shortStr, 0, 0},
        {SymbolValue(kSymMovie), 0, 0},
        {MakeValue(kValuePicture, 0), 0, 0},
        {MakeValue(kValueFactory, 16), 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.v.type);
        // For a refused row only the return code is checked; what the output then holds is left
        // open.
        int32_t n = 0;
        EXPECT_EQ(ValueToInteger(&ctx, &r.v, &n), r.ok);
        if (r.ok) {
            EXPECT_EQ(n, r.n);
        }
    }
    int32_t n;
    // The checked form fails on the same input but also raises the error. Its number depends on
    // the wanted type: 7 for an integer, 9 for a float, 11 for a symbol.
    EXPECT_EQ(ValueToIntegerChecked(&ctx, &s, &n), 0);
    EXPECT_EQ(ctx.errorNumber, 7);
    EXPECT_EQ(ctx.state, kStateError);
    EXPECT_EQ(ctx.errorValue.type, kValueString); // the offending value is kept
    ClearError();
    ReleaseValue(&ctx, s);
}

// A symbol is refused although its data word is a plain number, so the type code decides and not
// the bits.
TEST_F(ValueTest, ValueToFloatTable) {
    ScriptValue s = Str("1.5");
    struct Row {
        ScriptValue v;
        int ok;
        double d;
    } rows[] = {
        {IntegerValue(-3), 1, -3.0}, {VoidValue(), 1, 0.0}, {SymbolValue(5), 0, 0}, {s, 0, 0}, {NullValue(), 0, 0},
    };
    for (const Row &r : rows) {
        // Starting from -1 proves that the Void row really writes its 0.0.
        double d = -1;
        EXPECT_EQ(ValueToFloat(&ctx, &r.v, &d), r.ok);
        if (r.ok) {
            EXPECT_EQ(d, r.d);
        }
    }
    double d;
    EXPECT_EQ(ValueToFloatChecked(&ctx, &s, &d), 0);
    EXPECT_EQ(ctx.errorNumber, 9);
    ClearError();
    ReleaseValue(&ctx, s);
}

// Leading blanks are skipped, and the word must start with a letter but may go on with digits:
// "abc12 def" gives abc12, while "12" and "+x" give nothing. Case does not matter, so "  Movie"
// finds the symbol named movie.
TEST_F(ValueTest, ValueToSymbolReadsTheFirstWord) {
    struct Row {
        const char *text;
        int ok;
        const char *name;
    } rows[] = {
        {"hello world", 1, "hello"}, {"  Movie", 1, "movie"},   {"12", 0, nullptr}, {"", 0, nullptr},
        {"+x", 0, nullptr},          {"abc12 def", 1, "abc12"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        ScriptValue v = Str(r.text);
        SymbolId id = -5;
        EXPECT_EQ(ValueToSymbolId(&ctx, &v, &id), r.ok);
        if (r.ok) {
            EXPECT_EQ(id, LookUpName(r.name, std::strlen(r.name)));
        }
        ReleaseValue(&ctx, v);
    }
    ScriptValue sym = SymbolValue(kSymSweep);
    SymbolId id;
    // A value that is already a symbol passes through with its id unchanged.
    EXPECT_EQ(ValueToSymbolId(&ctx, &sym, &id), 1);
    EXPECT_EQ(id, kSymSweep);
    ScriptValue n = IntegerValue(3);
    EXPECT_EQ(ValueToSymbolChecked(&ctx, &n, &id), 0);
    EXPECT_EQ(ctx.errorNumber, 11);
    ClearError();
}

// The characters sit inside the value itself, so the count has to travel with them and readers
// should use it instead of looking for a terminator. Four characters are refused, and the caller
// must then make a block string.
TEST_F(ValueTest, ShortStringsCountTheirCharacters) {
    ScriptValue v;
    ASSERT_EQ(MakeShortStringValue("ab", 2, &v), 1);
    EXPECT_EQ(v.type, kValueShortString);
    size_t count;
    const char *chars = StringValueLock(&v, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::string(chars, count), "ab");
    StringValueUnlock(&v);
    EXPECT_EQ(Print(v), "\"ab\"");
    EXPECT_EQ(MakeShortStringValue("abcd", 4, &v), 0);
}

// The length byte cannot go above 255, yet the copy runs on to 260 characters and a closing zero.
// For a 300-character string the text fills bytes 1 to 260 and the zero is byte 261, so the buffer
// needs at least 262 bytes. Text longer than 255 has to be read up to the zero, not by the length
// byte.
TEST_F(ValueTest, PascalCopiesStopAt260Characters) {
    ScriptValue v = Str(std::string(300, 'x'));
    PascalBuffer buffer;
    StringValueToPascal(&v, buffer);
    EXPECT_EQ(buffer[0], 255);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(buffer + 1)), 260u);
    EXPECT_EQ(buffer[261], 0);
    ReleaseValue(&ctx, v);

    CStringToPascalCapped("short", buffer);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(PascalText(buffer), "short");
}

TEST_F(ValueTest, StringsAreSharedAndCopiedOnWrite) {
    ScriptValue a = Str("shared");
    ScriptValue b = a;
    // Plain assignment copies the two words without touching the count; this call is what makes b
    // a real second holder.
    RetainValue(&ctx, &b);
    EXPECT_EQ(ObjectHeaderOf(ValueHandle(a))->refCount, 2);
    // With two holders the text is copied for b, and b's share of the old block is given up, which
    // brings the count of a back to 1.
    ASSERT_EQ(StringValueMakeUnique(&ctx, &b), 1);
    EXPECT_NE(b.data, a.data); // detached from the other holder
    EXPECT_EQ(ObjectHeaderOf(ValueHandle(a))->refCount, 1);
    KvlHandle aBlock = ValueHandle(a);
    ASSERT_EQ(StringValueMakeUnique(&ctx, &a), 1);
    EXPECT_EQ(ValueHandle(a), aBlock); // sole holder: changed in place
    ScriptValue s;
    MakeShortStringValue("ab", 2, &s);
    ASSERT_EQ(StringValueMakeUnique(&ctx, &s), 1);
    EXPECT_EQ(s.type, kValueString); // short strings always get a block first
    EXPECT_EQ(Print(s), "\"ab\"");
    ReleaseValue(&ctx, a);
    ReleaseValue(&ctx, b);
    ReleaseValue(&ctx, s);
    // Three blocks were live: the original, the copy made for b and the one made for the short
    // string. Zero shows that detaching lost none of them.
    EXPECT_EQ(ctx.simpleCount, 0);
}

// The detached handle holds bare text without the object header: four characters and a terminator
// make 5 bytes. The value turns into Null, so releasing it later cannot touch the handle that the
// caller now owns.
TEST_F(ValueTest, DetachHandsOutTheTextAndDropsTheBlock) {
    ScriptValue v = Str("text");
    KvlHandle h = StringValueDetach(&ctx, &v);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(static_cast<const char *>(KvlHandleData(h)), "text");
    EXPECT_EQ(KvlGetHandleSize(h), 5u);
    EXPECT_EQ(v.type, kValueNull);
    EXPECT_EQ(ctx.simpleCount, 0);
    ScriptValue back;
    ASSERT_EQ(MakeStringFromHandle(&ctx, h, &back), 1); // takes the handle
    EXPECT_EQ(Print(back), "\"text\"");
    ReleaseValue(&ctx, back);
}

// A picture handle has no count to raise, so retaining it duplicates the handle and each value
// then frees its own.
TEST_F(ValueTest, OlderHandleTypesAreCopiedOnRetain) {
    KvlHandle pic = KvlNewHandleClear(4);
    ScriptValue v = MakeValue(kValuePicture, reinterpret_cast<uintptr_t>(pic));
    ScriptValue copy = v;
    RetainValue(&ctx, &copy);
    EXPECT_NE(copy.data, v.data);
    ReleaseValue(&ctx, copy);
    KvlSetAllocFailAt(1);
    copy = v;
    // Before this call both values hold the same handle. If the copy fails, the second one must
    // become Void, or releasing both would free that handle twice.
    RetainValue(&ctx, &copy);
    EXPECT_EQ(copy.type, kValueVoid);
    EXPECT_EQ(ctx.errorNumber, 2);
    ClearError();
    ReleaseValue(&ctx, v);
}

// The allocator's own failure count is read here, as no call has yet turned the failure into a
// script error.
TEST_F(ValueTest, FailedStringLeavesVoid) {
    KvlSetAllocFailAt(1);
    ScriptValue v = IntegerValue(1);
    EXPECT_EQ(MakeStringValue(&ctx, "abc", 3, &v), 0);
    EXPECT_EQ(v.type, kValueVoid);
    EXPECT_EQ(MemoryFailed(), 1u);
}

// A length of 2^31 would read back as a negative count: it is refused before
// anything is allocated or copied (the source here holds four bytes).
TEST_F(ValueTest, StringsStayBelowThe32BitLength) {
    // One character below the largest signed 32-bit number, so the length plus a terminator still
    // fits: 0x7FFFFFFE + 1 = 0x7FFFFFFF.
    EXPECT_EQ(StringLengthLimit(), size_t{0x7FFFFFFE});
    const char four[4] = {'a', 'b', 'c', 'd'};
    // The middle length is just one over the limit. SIZE_MAX would wrap to 0 if a terminator were
    // added before the check.
    for (size_t length : {size_t{1} << 31, size_t{0x7FFFFFFF}, SIZE_MAX}) {
        SCOPED_TRACE(length);
        ScriptValue v = IntegerValue(1);
        EXPECT_EQ(MakeStringValue(&ctx, four, length, &v), 0);
        EXPECT_EQ(v.type, kValueVoid);
    }
    // A tiny limit lets the edge be reached without gigabytes of text: 4 + 2 characters fill it
    // exactly, and the next one is refused.
    SetStringLengthLimit(6);
    ScriptValue s = IntegerValue(0);
    ASSERT_EQ(MakeStringValue(&ctx, four, 4, &s), 1);
    EXPECT_EQ(StringValueAppendInPlace(&s, "ef", 2), 1);
    EXPECT_EQ(StringValueAppendInPlace(&s, "g", 1), 0);
    // Adding this length to the 6 characters present wraps to 5, which would pass a plain test of
    // the sum. The check has to hold against that.
    EXPECT_EQ(StringValueAppendInPlace(&s, four, SIZE_MAX), 0);
    size_t n = 0;
    EXPECT_EQ(std::string(StringValueLock(&s, &n), 6), "abcdef");
    StringValueUnlock(&s);
    // Zero brings back the default. The limit is not part of the context, so leaving it at 6 would
    // make longer strings fail in later cases.
    SetStringLengthLimit(0);
    EXPECT_EQ(StringLengthLimit(), kMaxStringLength);
    ReleaseValue(&ctx, s);
}

// Numbers compare by value, whichever way they are stored. A number against a string compares as
// text, so 10 comes before "9" because '1' sorts before '9', and 2.5 equals "2.5000", its printed
// form at four decimals. Pairs with no common form fall back on the order of their type codes.
TEST_F(ValueTest, CompareValuesOrdersAcrossTypes) {
    ScriptValue s9 = Str("9"), sb = Str("b"), sB = Str("B"), sa = Str("a"), s10 = Str("10");
    ScriptValue f25 = Flt(2.5), f01 = Flt(0.1);
    struct Row {
        const char *what;
        ScriptValue a, b;
        int expected;
    } rows[] = {
        {"integers", IntegerValue(-3), IntegerValue(2), -1},
        {"integer and float", IntegerValue(3), f25, 1},
        {"float and boxed float", f01, f25, -1},
        {"integer equals float", IntegerValue(2), Flt(2.0), 0},
        {"integer against string as texts", IntegerValue(10), s9, -1},
        {"symbol against string", SymbolValue(InternCName("b")), sb, 0},
        {"strings", sa, sb, -1},
        {"strings ignore case", sb, sB, 0},
        {"string against integer as texts", s10, IntegerValue(10), 0},
        {"float against string as printed text", f25, Str("2.5000"), 0},
        {"list-like object against integer by type code", MakeValue(kValueObject, 0), IntegerValue(4), -1},
        {"void against integer", VoidValue(), IntegerValue(0), -1},
        {"same type without interpreter: data words", MakeValue(kValueFactory, 8), MakeValue(kValueFactory, 4), 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(CompareValues(&ctx, r.a.type, r.a.data, r.b.type, r.b.data), r.expected);
        // Swapping the sides must flip the sign; a sort built on this comparison would otherwise
        // depend on the input order.
        EXPECT_EQ(CompareValues(&ctx, r.b.type, r.b.data, r.a.type, r.a.data), -r.expected);
    }
    for (ScriptValue *v : {&s9, &sb, &sB, &sa, &s10, &f25, &f01}) ReleaseValue(&ctx, *v);
    // The string in row 9 was made inside the table and has no variable of its own. The index must
    // follow if rows are added above it.
    ReleaseValue(&ctx, rows[9].b);
}

// Strings are ordered by length first, so "b" comes before "aa", and then by signed bytes: 0xE9
// reads as -23 and sorts before 'e', which is 101. An integer 1 and a float 1.0 differ, because
// the float's data word holds its bit pattern, 0x3F800000. The result suits lookup and fixed
// ordering, not script equality.
TEST_F(ValueTest, CompareValuesExactUsesNoConversions) {
    ScriptValue sb = Str("b"), saa = Str("aa"), sab = Str("ab"), sAb = Str("Ab");
    ScriptValue hi = Str("\xE9"), lo = Str("e");
    struct Row {
        const char *what;
        ScriptValue a, b;
        int expected;
    } rows[] = {
        {"shorter string first", sb, saa, -1},
        {"same length: first differing byte", saa, sab, -1},
        {"case matters", sAb, sab, -1},
        {"bytes compare signed", hi, lo, -1},
        {"1 against 1.0 compares data words", IntegerValue(1), Flt(1.0), -1},
        {"negative integers", IntegerValue(-5), IntegerValue(3), -1},
        {"floats by difference", Flt(0.5), Flt(0.25), 1},
        {"equal type and data", SymbolValue(7), SymbolValue(7), 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(CompareValuesExact(r.a.type, r.a.data, r.b.type, r.b.data), r.expected);
    }
    ScriptValue nan = Flt(NAN), one = Flt(1.0);
    // No comparison with NaN is true, so the answer can be neither equal nor greater.
    EXPECT_EQ(CompareValuesExact(nan.type, nan.data, one.type, one.data), -1); // unordered
    for (ScriptValue *v : {&sb, &saa, &sab, &sAb, &hi, &lo}) ReleaseValue(&ctx, *v);
}

TEST_F(ValueTest, TextFormsOfEveryType) {
    KvlHandle pic = KvlNewHandleClear(4);
    char picText[64];
    // The picture form prints the handle's address, which changes from run to run, so the expected
    // text is built from the handle itself.
    std::snprintf(picText, sizeof picText, "<Picture:%lx>",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pic)));
    ScriptValue s = Str("hi");
    ScriptValue f = Flt(3.14159);
    struct Row {
        ScriptValue v;
        std::string text;
    } rows[] = {
        {NullValue(), "<Null>"},
        {VoidValue(), "<Void>"},
        {IntegerValue(-5), "-5"},
        {SymbolValue(InternCName("abc")), "#abc"},
        {SymbolValue(kSymMovie), "#movie"},
        {f, "3.1416"},
        {Flt(0.5), "0.5000"},
        {s, "\"hi\""},
        {MakeValue(kValuePicture, reinterpret_cast<uintptr_t>(pic)), picText},
        {MakeValue(kValueFactory, 0x1234), "<Object:1234>"},
        {MakeValue(7, 255), "<7 ff>"},
    };
    for (const Row &r : rows) EXPECT_EQ(Print(r.v), r.text);
    // The precision is read at each print, so the same boxed value now shows two decimals instead
    // of four.
    engine.floatPrecision = 2;
    EXPECT_EQ(Print(f), "3.14");
    KvlHandle text = ValueToTextHandle(&ctx, &s, reinterpret_cast<const uint8_t *>("PREFIX!!"));
    ASSERT_NE(text, nullptr);
    // The eight prefix bytes come first, then the quoted text of four characters and a terminator:
    // 13 bytes in all. The handle belongs to the caller, who disposes of it.
    EXPECT_EQ(KvlGetHandleSize(text), 8u + 4u + 1u);
    EXPECT_EQ(std::memcmp(KvlHandleData(text), "PREFIX!!\"hi\"", 13), 0);
    KvlDisposeHandle(text);
    ReleaseValue(&ctx, s);
    ReleaseValue(&ctx, f);
    KvlDisposeHandle(pic);
}

// A null buffer is a valid request and selects the window as the target.
TEST_F(ValueTest, PrintWithoutBufferGoesToTheMessageWindow) {
    ScriptValue v = IntegerValue(42);
    PrintValueToBuffer(&ctx, &v, nullptr);
    EXPECT_EQ(window.Text(), "42");
}

TEST_F(ValueTest, RaisingErrors) {
    SetScriptError(&ctx, 3);
    EXPECT_EQ(ctx.errorNumber, 2); // 3 is stored as 2
    EXPECT_EQ(ctx.state, kStateError);
    ScriptValue s = Str("kept");
    // Error 2 is still set, so this call must do nothing; retaining or copying a value could
    // itself need memory.
    SetErrorValue(&ctx, &s); // no value while out of memory
    EXPECT_EQ(ctx.errorValue.type, kValueNull);
    RaiseErrorWithValue(&ctx, 55, s.type, s.data);
    EXPECT_EQ(ctx.errorNumber, 55);
    EXPECT_EQ(ctx.errorValue.data, s.data);
    // One count belongs to s and one to the error value. Clearing the error drops the second, so
    // the release of s below frees the block.
    EXPECT_EQ(ObjectHeaderOf(ValueHandle(s))->refCount, 2); // a retained copy
    ClearError();
    ReleaseValue(&ctx, s);

    // The error number follows from the wanted type alone, while the value kept is the one
    // actually found, here the integer 9. The three string types share one number, and wanted
    // types without their own number, such as float here, give 19.
    struct Row {
        uint32_t wanted;
        int32_t error;
    } rows[] = {{kValueOldString, 10}, {kValueShortString, 10}, {kValueString, 10}, {kValueObject, 12},
                {kValueInteger, 7},    {kValueSymbol, 11},      {kValueFloat, 19},  {kValueVoid, 19}};
    for (const Row &r : rows) {
        RaiseTypeErrorFor(&ctx, r.wanted, kValueInteger, 9);
        EXPECT_EQ(ctx.errorNumber, r.error);
        EXPECT_EQ(ctx.errorValue.type, kValueInteger);
        ClearError();
    }
}

// The mapping is a lookup and not arithmetic on the code: 0x800407E5 gives 25, but its neighbour
// 0x800407E6 gives the general error 97. A code of 1 also ends up there, so a non-zero code is not
// taken as success merely because its top bit is clear.
TEST(ValueErrors, ComponentResultsMapToRuntimeErrors) {
    struct Row {
        uint32_t code;
        int32_t error;
    } rows[] = {
        {0, 0},
        {0x80040001u, 121},
        {0x800407D7u, 3},
        {0x800407E0u, 20},
        {0x800407E3u, 23},
        {0x800407E5u, 25},
        {0x800412E0u, 111},
        {0x80046008u, 118},
        {0x800407F4u, 19},
        {0x80040BC5u, 35},
        {0x80040002u, 97},
        {0x800407E6u, 97},
        {1u, 97},
    };
    for (const Row &r : rows) EXPECT_EQ(ZemResultToError(r.code), r.error) << std::hex << r.code;
}

TEST(ValueErrors, MessagesComeFromTheStringTable) {
    EXPECT_STREQ(RuntimeErrorText(1), "Stopped by user");
    EXPECT_STREQ(RuntimeErrorText(6), "Cannot divide by zero");
    // The closing blank belongs to the stored text; it marks a message that can take a name after
    // it.
    EXPECT_STREQ(RuntimeErrorText(112), "Too many nested handler calls ");
    EXPECT_STREQ(RuntimeErrorText(123), "Media not ready");
    // A number without a message gives an empty string and not null, so the result can be used as
    // text directly.
    EXPECT_STREQ(RuntimeErrorText(124), "");
}

// A message that ends in a blank is finished with the error value, or loses
// the blank; other messages stay as they are.
TEST_F(ValueTest, ReportMessagesFillTheirPlaceForAName) {
    // Symbols are added without the # that printing gives them, while strings keep their quotes:
    // 32 with "x" reads Fault in "x". Error 4 has no closing blank, so its symbol is left out, and
    // 124 stays empty even though a value is supplied.
    struct Row {
        int32_t n;
        ScriptValue value;
        const char *message;
    } rows[] = {
        {106, SymbolValue(InternCName("count")), "List expected for handler count"},
        {107, SymbolValue(InternCName("getProp")), "Property list expected for handler getProp"},
        {112, NullValue(), "Too many nested handler calls"},
        {72, IntegerValue(5), "Movie cast not found 5"},
        {32, Str("x"), "Fault in \"x\""},
        {4, SymbolValue(InternCName("nosuch")), "Handler not defined"},
        {6, NullValue(), "Cannot divide by zero"},
        {124, IntegerValue(1), ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.n);
        PascalBuffer out;
        RuntimeErrorMessage(&ctx, r.n, &r.value, out);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out + 1), PascalLength(out)), r.message);
        ReleaseValue(&ctx, r.value);
    }
}

// A missing argument is reported by its position: asking for the third gives 23, the fourth 24 and
// the fifth 25. Later positions stay at 25, as the row for the seventh shows.
TEST_F(ValueTest, ArgumentCountErrors) {
    PushArgs({IntegerValue(1), IntegerValue(2)}, true);
    struct Row {
        int32_t n;
        int32_t error;
    } rows[] = {{3, 23}, {4, 24}, {5, 25}, {7, 25}};
    for (const Row &r : rows) {
        uintptr_t data = 0;
        EXPECT_EQ(GetArgOfType(&ctx, r.n, kValueInteger, &data), 0);
        EXPECT_EQ(ctx.errorNumber, r.error);
        ClearError();
    }
    uintptr_t data = 77;
    EXPECT_EQ(GetOptionalArgOfType(&ctx, 3, kValueInteger, &data), 1);
    EXPECT_EQ(data, 77u); // left unchanged
    EXPECT_EQ(GetArgOfType(&ctx, 2, kValueInteger, &data), 1);
    EXPECT_EQ(data, 2u);
    ScriptValue v;
    // The value form of an optional argument does write its output when the argument is absent: it
    // gives Null, which the caller can test for.
    EXPECT_EQ(GetOptionalArgValue(&ctx, 9, kValueInteger, &v), 1);
    EXPECT_EQ(v.type, kValueNull);
    // Returning with no result still has to remove both arguments, and it hands Void to the
    // calling expression.
    ReturnFromBuiltin(&ctx, nullptr);
    EXPECT_EQ(ctx.accumulator.type, kValueVoid);
    EXPECT_EQ(ctx.stackTop, static_cast<int32_t>(sizeof(ScriptValue))); // the saved accumulator
}

// Here six arguments really are present, so a request just past the end gives 25 because of its
// position and not because the list is short.
TEST_F(ValueTest, SevenOfSixArgumentsIsWrongNumber) {
    PushArgs({IntegerValue(1), IntegerValue(2), IntegerValue(3), IntegerValue(4), IntegerValue(5), IntegerValue(6)},
             true);
    uintptr_t data;
    EXPECT_EQ(GetArgOfType(&ctx, 7, kValueInteger, &data), 0);
    EXPECT_EQ(ctx.errorNumber, 25);
    ClearError();
    ReturnFromBuiltin(&ctx, nullptr);
}

TEST_F(ValueTest, ArgumentTypesAndConversions) {
    ScriptValue s = Str("x");
    PushArgs({IntegerValue(3), s, Flt(2.7)}, true);
    uintptr_t data;
    // A float for an integer is rounded; an integer for a float is converted in place.
    ASSERT_EQ(GetArgOfType(&ctx, 3, kValueInteger, &data), 1);
    EXPECT_EQ(static_cast<int32_t>(data), 3);
    // Asking for the old float type accepts any number. The integer 3 in the stack slot is
    // replaced by an inline float, so later reads of this argument see 3.0.
    ASSERT_EQ(GetArgOfType(&ctx, 1, kValueOldFloat, &data), 1);
    EXPECT_EQ(BuiltinArg(&ctx, 1)->type, kValueFloat);
    EXPECT_EQ(ValueFloatBits(*BuiltinArg(&ctx, 1)), 3.0f);
    // An argument string is not turned into a symbol here, though ValueToSymbolId would accept the
    // same text.
    EXPECT_EQ(GetArgOfType(&ctx, 2, kValueSymbol, &data), 0);
    EXPECT_EQ(ctx.errorNumber, 11);
    ClearError();
    ScriptValue v;
    // The result shares the block of the argument without taking a count, so it must not be
    // released and is good only while the arguments are on the stack.
    ASSERT_EQ(GetArgValue(&ctx, 2, kValueOldString, &v), 1); // any string
    EXPECT_EQ(v.data, s.data);
    // The earlier integer request rounded a copy: the argument itself is still the boxed 2.7, and
    // asking for an integer again gives 3 once more.
    ASSERT_EQ(GetArgValue(&ctx, 3, kValueOldFloat, &v), 1);
    EXPECT_EQ(v.type, kValueBoxedFloat);
    ASSERT_EQ(GetArgValue(&ctx, 3, kValueInteger, &v), 1);
    EXPECT_EQ(v.type, kValueInteger);
    EXPECT_EQ(ValueInt(v), 3);
    int32_t simple = ctx.simpleCount;
    ScriptValue result = Str("done");
    ReturnFromBuiltin(&ctx, &result); // the arguments are released
    // The result adds one block, and the return frees two: the string argument and the boxed 2.7.
    // This is why s has no release of its own.
    EXPECT_EQ(ctx.simpleCount, simple + 1 - 2);
    EXPECT_EQ(ctx.accumulator.data, result.data);
}

// The second argument of PushArgs picks the call form. In the command form the returned value goes
// to the result field, and the accumulator gets back what it held before the call, so the 99 must
// be saved beneath the arguments.
TEST_F(ValueTest, CommandFormResultBecomesTheResult) {
    ASSERT_EQ(PushValue(&ctx, IntegerValue(99)), 1); // what the accumulator held before the call
    PushArgs({IntegerValue(1)}, false);
    ScriptValue result = Str("r");
    ReturnFromBuiltin(&ctx, &result);
    EXPECT_EQ(ctx.result.data, result.data);
    EXPECT_EQ(ValueInt(ctx.accumulator), 99); // restored from the stack
}

// Old types keep their content behind a handle, so a zero data word means there is nothing to
// deliver and Null goes out instead of a value with no block. A symbol has no handle, and its data
// word passes through unchanged.
TEST_F(ValueTest, TypedReturnDeliversOlderTypesWithoutHandleAsNull) {
    PushArgs({}, true);
    ReturnFromBuiltinTyped(&ctx, kValueOldFloat, 0);
    EXPECT_EQ(ctx.accumulator.type, kValueNull);
    PushArgs({}, true);
    ReturnFromBuiltinTyped(&ctx, kValueSymbol, kSymFloat);
    EXPECT_EQ(ctx.accumulator.type, kValueSymbol);
    EXPECT_EQ(ValueInt(ctx.accumulator), kSymFloat);
}

// Once an error is set, the return leaves the arguments where they are but still releases the
// result it was given. Without that release the string block would leak, which the zero count
// rules out.
TEST_F(ValueTest, ReturnAfterAnErrorKeepsTheStack) {
    PushArgs({IntegerValue(1)}, true);
    int32_t top = ctx.stackTop;
    RaiseError(&ctx, 6);
    ScriptValue result = Str("dropped");
    ReturnFromBuiltin(&ctx, &result);
    EXPECT_EQ(ctx.stackTop, top);
    EXPECT_EQ(ctx.simpleCount, 0);
    ClearError();
}

TEST_F(ValueTest, StackGrowsByHalfPlusTheNeed) {
    int32_t capacity = ctx.stackCapacity;
    int32_t slots = capacity / static_cast<int32_t>(sizeof(ScriptValue));
    // Each push moves the old accumulator onto the stack and puts the new value in its place. The
    // five extra pushes have to fit into the first enlargement, or the capacity check below would
    // see a second one.
    for (int32_t i = 0; i < slots + 5; ++i) ASSERT_EQ(PushValue(&ctx, IntegerValue(i)), 1);
    EXPECT_EQ(ctx.stackCapacity, capacity + capacity / 2 + static_cast<int32_t>(sizeof(ScriptValue)));
    for (int32_t i = slots + 4; i >= 0; --i) {
        EXPECT_EQ(ValueInt(ctx.accumulator), i);
        // The pop reloads the accumulator from the top of the stack, so the numbers come back in
        // reverse order, also across the point where the block grew.
        PopAccumulator(&ctx);
    }
    EXPECT_EQ(ctx.stackTop, 0);
}

// Growth starts on the push that would fill the last slot and not on the one after it. That is why
// slots - 1 pushes succeed and the next one already needs the allocation that fails.
TEST_F(ValueTest, StackGrowthFailureRaisesOutOfMemory) {
    int32_t slots = ctx.stackCapacity / static_cast<int32_t>(sizeof(ScriptValue));
    for (int32_t i = 0; i < slots - 1; ++i) ASSERT_EQ(PushValue(&ctx, IntegerValue(i)), 1);
    KvlSetAllocFailAt(1);
    EXPECT_EQ(PushValue(&ctx, IntegerValue(0)), 0);
    EXPECT_EQ(ctx.errorNumber, 2);
    ClearError();
    while (ctx.stackTop > 0) PopAccumulator(&ctx);
}

// A counted block whose destroy is observed.
int g_destroyed = 0;
// Destroying has to free the block as well as count the call, because release leaves the handle to
// this method.
void CountDestroy(ValueContext *, KvlHandle h) {
    ++g_destroyed;
    KvlDisposeHandle(h);
}
// The entries are set by position, so their order must match the declaration of the table; the
// counting destroy has to stay in the fourth place.
const TypeMethodTable kCountedMethods = {nullptr,
                                         nullptr,
                                         nullptr,
                                         CountDestroy,
                                         nullptr,
                                         MethodNoInteger,
                                         MethodNoProperty,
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

// The block starts with one count for a, and retaining b makes two. Clearing a leaves one, so
// nothing is destroyed yet; the release of b takes the count to 0 and calls destroy exactly once.
TEST_F(ValueTest, ReleaseDestroysWhenTheCountFallsBelowOne) {
    g_destroyed = 0;
    KvlHandle h = KvlNewHandleClear(kObjectHeaderSize);
    // Release reaches destroy through this table, so it must be set before any value refers to the
    // block.
    ObjectHeaderOf(h)->methods = &kCountedMethods;
    ObjectHeaderOf(h)->refCount = 1;
    ScriptValue a = ObjectValue(h), b = a;
    RetainValue(&ctx, &b);
    ReleaseAndClearValue(&ctx, &a);
    EXPECT_EQ(a.type, kValueNull);
    EXPECT_EQ(g_destroyed, 0);
    ReleaseValue(&ctx, b);
    EXPECT_EQ(g_destroyed, 1);
}

// Builds with NDEBUG ignore the extra release and leave the count at 0, while debug builds stop
// with a message. Neither may call destroy again, as the block would then be freed twice.
TEST_F(ValueTest, ReleaseOfACountAlreadyZeroIsCaught) {
    g_destroyed = 0;
    KvlHandle h = KvlNewHandleClear(kObjectHeaderSize);
    ObjectHeaderOf(h)->methods = &kCountedMethods;
    ObjectHeaderOf(h)->refCount = 0;
#ifdef NDEBUG
    ReleaseObjectBlock(&ctx, h); // harmless: no second destroy
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(ObjectHeaderOf(h)->refCount, 0);
#else
    // The death check runs the call in a separate process, so the block here is untouched and the
    // dispose below is right for both builds.
    EXPECT_DEATH(ReleaseObjectBlock(&ctx, h), "count is already 0");
#endif
    KvlDisposeHandle(h);
}

} // namespace
