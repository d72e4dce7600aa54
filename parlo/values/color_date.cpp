// Colour and date objects: built-ins, methods, properties, operators, text
// forms, stream records and the calendar.
#include "parlo/values/color_date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/base/palette_colours.h"
#include "parlo/values/formatter.h"
#include "parlo/values/list.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_stream.h"

#include "platform/clock.h"

namespace {

// These ids are compared directly with the message and property ids passed in, so they must agree
// with the numbering of the symbol table.
enum : SymbolId {
    kSymRgbName = 191,
    kSymPaletteIndexName = 192,
    kSymIlkName = 227,
    kSymDuplicate = 228,
    kSymHexString = 236,
    kSymColorType = 237,
    kSymRed = 238,
    kSymGreen = 239,
    kSymBlue = 240,
    kSymYear = 241,
    kSymMonth = 242,
    kSymDay = 243,
    kSymSeconds = 304,
};

constexpr size_t kValueSize = sizeof(ScriptValue);
// IsArithmetic tests for the range kOpMul to kOpDiv, so the four arithmetic codes have to stay
// contiguous.
enum : int32_t { kOpMul = 0x04, kOpAdd = 0x05, kOpSub = 0x06, kOpDiv = 0x07, kOpNe = 0x0E, kOpEq = 0x0F };

// 1 January of year 1, the first day the calendar reads.
constexpr int64_t kFirstDay = -719162;

// One source for the whole process, not one per context; while it is null, CurrentPalette falls
// back to the system palette.
const KvlColorTable *(*g_paletteSource)(ValueContext *ctx) = nullptr;

// Neither accessor checks the type: the handle must already be known to hold that kind of block.
ColorBlock *ColorOf(KvlHandle h) { return static_cast<ColorBlock *>(KvlHandleData(h)); }
DateBlock *DateOf(KvlHandle h) { return static_cast<DateBlock *>(KvlHandleData(h)); }

// Every change of a date's day goes through here, which keeps its civil
// fields in step.
void SetDateDay(DateBlock *d, int32_t dayNumber) {
    // The fields are packed with the day in bits 0 to 4, the month in bits 5 to 8 and the year
    // above: 1 March 2000 becomes 2000 * 512 + 3 * 32 + 1 = 1024097. A day before year 1 keeps its
    // raw day number, while its civil fields read 1 January of year 1, where DateOfDayNumber
    // stops.
    int32_t year, month, day;
    DateOfDayNumber(dayNumber, &year, &month, &day);
    d->dayNumber = dayNumber;
    d->civil = static_cast<uint32_t>(year) << 9 | static_cast<uint32_t>(month) << 5 | static_cast<uint32_t>(day);
}

// The 64-bit parameter lets sums and products of bytes, as well as full script integers, be
// limited without overflow: 300 gives 255 and -5 gives 0.
uint8_t ClampByte(int64_t n) { return static_cast<uint8_t>(std::clamp<int64_t>(n, 0, 255)); }

// A source may also answer null, which selects the same 8-bit system table as having no source.
// The answer can change between calls, so converted colours depend on the palette at that moment.
const KvlColorTable *CurrentPalette(ValueContext *ctx) {
    const KvlColorTable *t = g_paletteSource != nullptr ? g_paletteSource(ctx) : nullptr;
    return t != nullptr ? t : BuiltinPaletteTable(KvlSystemPaletteNumber(), 8);
}

// Byte 3 of a word holds its kind. For a palette colour byte 0 is the index; otherwise bytes 0 to
// 2 are red, green and blue and are copied as they stand.
void ToRgb(ValueContext *ctx, const uint8_t word[4], uint8_t rgb[3]) {
    if (word[3] != kColorKindPalette) {
        std::copy(word, word + 3, rgb);
        return;
    }
    const KvlColorTable *t = CurrentPalette(ctx);
    // An index past the end of the table, or no table, reads as black rather than as an error.
    if (t == nullptr || word[0] >= t->count) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    const KvlColour &c = t->entries[word[0]];
    // Table channels are 16 bits wide, so the high byte is the 8-bit value: 0xFFFF gives 255.
    rgb[0] = static_cast<uint8_t>(c.red >> 8);
    rgb[1] = static_cast<uint8_t>(c.green >> 8);
    rgb[2] = static_cast<uint8_t>(c.blue >> 8);
}

// The nearest entry of the current palette.
uint8_t ToIndex(ValueContext *ctx, const uint8_t word[4]) {
    if (word[3] == kColorKindPalette) return word[0];
    const KvlColorTable *t = CurrentPalette(ctx);
    if (t == nullptr) return 0;
    int32_t best = 0;
    // Three squared 16-bit differences can reach about 12.9 thousand million, which needs the
    // 64-bit distance.
    int64_t bestDistance = INT64_MAX;
    for (int32_t i = 0; i < t->count; ++i) {
        const uint16_t c[3] = {t->entries[i].red, t->entries[i].green, t->entries[i].blue};
        int64_t d = 0;
        for (int k = 0; k < 3; ++k) {
            // Multiplying by 257 stretches a byte over the 16-bit range of the table, so that 255
            // becomes exactly 65535 and pure white matches a white entry with distance 0.
            int64_t delta = int64_t{word[k]} * 257 - c[k];
            d += delta * delta;
        }
        // The strict comparison keeps the first of several equally near entries, so the lowest
        // index wins.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

// The word converted to a kind.
void ConvertWord(ValueContext *ctx, uint8_t word[4], uint8_t kind) {
    // The conversion is made in place and overwrites the caller's word. Going from rgb to an index
    // loses whatever the nearest entry does not match, so converting back need not give the old
    // colour.
    if (word[3] == kind) return;
    if (kind == kColorKindRgb) {
        uint8_t rgb[3];
        ToRgb(ctx, word, rgb);
        word[0] = rgb[0], word[1] = rgb[1], word[2] = rgb[2], word[3] = kColorKindRgb;
    } else {
        uint8_t index = ToIndex(ctx, word);
        // The two bytes a palette colour does not use are cleared, so no old green or blue stays
        // behind in the word.
        word[0] = index, word[1] = word[2] = 0, word[3] = kColorKindPalette;
    }
}

// On failure the error is already raised with the offending value, and the caller only has to
// leave: a built-in through ReturnFromBuiltin with null, a property setter by answering 1.
int IntegerArg(ValueContext *ctx, const ScriptValue *v, int32_t *out) {
    if (ValueToInteger(ctx, v, out)) return 1;
    RaiseErrorWithValue(ctx, kRuntimeErrorIntegerExpected, v->type, v->data);
    return 0;
}

// Takes over the new object's reference and passes it to the return. A null handle means the
// allocation failed, and the call then still returns, with the error set and no value.
void ReturnMade(ValueContext *ctx, KvlHandle h) {
    if (h == nullptr) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    ScriptValue v = ObjectValue(h);
    ReturnFromBuiltin(ctx, &v);
}

void ReturnColor(ValueContext *ctx, uint8_t a, uint8_t b, uint8_t c, uint8_t kind) {
    const uint8_t word[4] = {a, b, c, kind};
    ReturnMade(ctx, NewColorValue(ctx, word));
}

// Reads up to `width` characters from text[at] as a signed decimal number;
// `fallback` when none are left, 0 when they do not read as one.
int64_t DatePart(const char *text, size_t length, size_t at, size_t width, int64_t fallback) {
    // The sign takes up one of the `width` characters. In "20240229", position 4 with width 2
    // gives 2; in "2024" nothing is left there and the fallback is used; in "2024ab" the first
    // character is no digit, so the answer is 0.
    if (at >= length) return fallback;
    size_t end = std::min(length, at + width);
    size_t i = at;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    int64_t n = 0;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + (text[i] - '0');
    return negative ? -n : n;
}

// Months and days outside the calendar are not refused here but carried over by DayNumberOfDate:
// 30 February 2024 becomes 1 March 2024. Only a day number that does not fit in 32 bits is an
// error.
void ReturnDate(ValueContext *ctx, int64_t year, int64_t month, int64_t day) {
    int32_t number;
    if (!DayNumberOfDate(year, month, day, &number)) {
        // Far outside what a day number holds: refused rather than wrapped.
        RaiseErrorWithValue(ctx, kRuntimeErrorValueOutOfRange, kValueInteger,
                            static_cast<uint32_t>(static_cast<int32_t>(year)));
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    ReturnMade(ctx, NewDateValue(ctx, number, 0));
}

} // namespace

// ---- Methods ----------------------------------------------------------------------

// Runs a method body with the object held (argument 1 may be its only
// reference) and returns its result.
int RunObjectMethod(ValueContext *ctx, KvlHandle h, int (*body)(ValueContext *, KvlHandle, ScriptValue *)) {
    // The extra reference outlives ReturnFromBuiltin, which drops the arguments, and is released
    // last. When the body answers 0 no return is made, so the arguments are still in place for
    // whoever handles the call next.
    ScriptValue self = ObjectValue(h);
    RetainValue(ctx, &self);
    ScriptValue result = VoidValue();
    int handled = body(ctx, h, &result);
    if (handled) ReturnFromBuiltin(ctx, ctx->errorNumber != 0 ? nullptr : &result);
    if (handled && ctx->errorNumber != 0) ReleaseValue(ctx, result);
    ReleaseValue(ctx, self);
    return handled;
}

// With no argument beyond the object the answer is the type's own symbol; with a symbol it is 1 or
// 0 for a match. A wrong argument also answers 1, meaning handled: RunObjectMethod then finds the
// pending error and returns no value.
int IlkAnswer(ValueContext *ctx, SymbolId own, ScriptValue *result) {
    if (BuiltinArgCount(ctx) < 2) {
        *result = SymbolValue(own);
        return 1;
    }
    ScriptValue *arg = BuiltinArg(ctx, 2);
    if (arg->type != kValueSymbol) {
        RaiseErrorWithValue(ctx, kRuntimeErrorSymbolExpected, arg->type, arg->data);
        return 1;
    }
    *result = IntegerValue(static_cast<SymbolId>(ValueInt(*arg)) == own ? 1 : 0);
    return 1;
}

namespace {

int ColorIlkMethod(ValueContext *ctx, KvlHandle, ScriptValue *r) { return IlkAnswer(ctx, kSymColor, r); }
int DateIlkMethod(ValueContext *ctx, KvlHandle, ScriptValue *r) { return IlkAnswer(ctx, kSymDate, r); }

// The word is copied to a local first, so the allocation in NewColorValue is not handed a pointer
// into the source object's block.
int ColorDuplicate(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    uint8_t word[4];
    std::copy(ColorOf(h)->word, ColorOf(h)->word + 4, word);
    KvlHandle made = NewColorValue(ctx, word);
    if (made == nullptr) RaiseError(ctx, kRuntimeErrorOutOfMemory);
    else *result = ObjectValue(made);
    return 1;
}

// Only the day number and the seconds are passed on; the maker derives the civil fields again
// through SetDateDay.
int DateDuplicate(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    KvlHandle made = NewDateValue(ctx, DateOf(h)->dayNumber, DateOf(h)->seconds);
    if (made == nullptr) RaiseError(ctx, kRuntimeErrorOutOfMemory);
    else *result = ObjectValue(made);
    return 1;
}

// A palette colour is looked up first, so its text follows the current palette. The buffer holds
// exactly the hash sign, six digits and the terminator: rgb(255, 128, 0) gives "#FF8000".
int ColorHexString(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    uint8_t rgb[3];
    ToRgb(ctx, ColorOf(h)->word, rgb);
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    if (!MakeStringFromCString(ctx, text, result)) RaiseError(ctx, kRuntimeErrorOutOfMemory);
    return 1;
}

// Answers 0 for a message it does not know, and for a duplicate with extra arguments, before
// anything has been returned or dropped.
int ColorCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    switch (message) {
    case kSymIlkName: return RunObjectMethod(ctx, h, ColorIlkMethod);
    case kSymDuplicate: return BuiltinArgCount(ctx) == 1 && RunObjectMethod(ctx, h, ColorDuplicate);
    case kSymHexString: return RunObjectMethod(ctx, h, ColorHexString);
    default: return 0;
    }
}

// Follows the same protocol as ColorCallMethod: 0 leaves the call untouched, and duplicate is
// taken only with the object as its sole argument.
int DateCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    switch (message) {
    case kSymIlkName: return RunObjectMethod(ctx, h, DateIlkMethod);
    case kSymDuplicate: return BuiltinArgCount(ctx) == 1 && RunObjectMethod(ctx, h, DateDuplicate);
    default: return 0;
    }
}

// ---- Properties ----------------------------------------------------------------------

int ColorProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    // The pointer reaches into the object itself, so the setters below change the colour in place
    // and every holder of the object sees it. The method answers 0 only for a property it does not
    // have; a refused value raises an error and still answers 1.
    uint8_t *word = ColorOf(h)->word;
    int channel = property == kSymRed ? 0 : property == kSymGreen ? 1 : property == kSymBlue ? 2 : -1;
    if (!isSet) {
        if (property == kSymColorType) {
            *value = SymbolValue(word[3] == kColorKindRgb ? kSymRgbName : kSymPaletteIndexName);
        } else if (channel >= 0) {
            uint8_t rgb[3];
            // Reading a channel of a palette colour goes through a local copy, so a read never
            // changes the object's kind.
            ToRgb(ctx, word, rgb);
            *value = IntegerValue(rgb[channel]);
        } else if (property == kSymPaletteIndexName) {
            *value = IntegerValue(ToIndex(ctx, word));
        } else {
            return 0;
        }
        return 1;
    }
    if (property == kSymColorType) {
        if (value->type != kValueSymbol) {
            RaiseErrorWithValue(ctx, kRuntimeErrorSymbolExpected, value->type, value->data);
            return 1;
        }
        SymbolId s = static_cast<SymbolId>(ValueInt(*value));
        if (s != kSymRgbName && s != kSymPaletteIndexName) {
            RaiseErrorWithValue(ctx, kRuntimeErrorValueOutOfRange, value->type, value->data);
            return 1;
        }
        // Setting the type the colour already has changes nothing, because ConvertWord returns at
        // once for an equal kind.
        ConvertWord(ctx, word, s == kSymRgbName ? kColorKindRgb : kColorKindPalette);
        return 1;
    }
    if (channel < 0 && property != kSymPaletteIndexName) return 0;
    int32_t n;
    if (!IntegerArg(ctx, value, &n)) return 1;
    if (channel >= 0) {
        // A palette colour becomes rgb before one channel is replaced, so the other two keep what
        // the palette entry showed. Without this the index byte would be taken for red.
        ConvertWord(ctx, word, kColorKindRgb);
        word[channel] = ClampByte(n);
    } else {
        // The low byte of the number is kept here, not the nearest limit: 257 sets index 1. The
        // previous colour is replaced whatever its kind was.
        word[0] = static_cast<uint8_t>(n & 0xFF), word[1] = word[2] = 0, word[3] = kColorKindPalette;
    }
    return 1;
}

// The early test confines the rest to the four date properties, which is why the result of
// ReadDateProperty needs no check and the last branch of the setter can take the day for granted.
int DateProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    if (property != kSymYear && property != kSymMonth && property != kSymDay && property != kSymSeconds) return 0;
    if (!isSet) {
        int32_t n = 0;
        ReadDateProperty(h, property, &n);
        *value = IntegerValue(n);
        return 1;
    }
    DateBlock *d = DateOf(h);
    int32_t year, month, day;
    // The date is taken apart so that one field can be replaced and the whole put together again
    // from the day number.
    DateOfDayNumber(d->dayNumber, &year, &month, &day);
    int32_t n;
    if (!IntegerArg(ctx, value, &n)) return 1;
    auto outOfRange = [&] {
        RaiseErrorWithValue(ctx, kRuntimeErrorValueOutOfRange, value->type, value->data);
        return 1;
    };
    // Seconds are independent of the day, so they are stored directly and the civil fields stay
    // valid.
    if (property == kSymSeconds) {
        if (n < 0 || n >= kSecondsPerDay) return outOfRange();
        d->seconds = n;
        return 1;
    }
    // A month must be 1 to 12 and a day must exist in the present month, but the day is not
    // rechecked when the year or month changes. It carries over instead: 31 January 2023 with the
    // month set to 2 becomes 3 March 2023, and 29 February 2024 with the year set to 2023 becomes
    // 1 March 2023.
    if (property == kSymYear) year = n;
    else if (property == kSymMonth && (n < 1 || n > 12)) return outOfRange();
    else if (property == kSymMonth) month = n;
    else if (n < 1 || n > MonthLength(year, month)) return outOfRange();
    else day = n;
    int32_t number;
    if (!DayNumberOfDate(year, month, day, &number)) return outOfRange();
    // Storing through SetDateDay updates the packed fields too; writing dayNumber alone would
    // leave year, month and day reading the old date.
    SetDateDay(DateOf(h), number);
    return 1;
}

// The number reads as year, month and day digits: 29 February 2024 gives 20240229. The unsigned
// arithmetic makes years above 214748 wrap instead of overflowing a signed integer.
int DateToInteger(ValueContext *, KvlHandle h, int32_t *out) {
    int32_t year, month, day;
    DateOfDayNumber(DateOf(h)->dayNumber, &year, &month, &day);
    *out = static_cast<int32_t>(static_cast<uint32_t>(year) * 10000u + static_cast<uint32_t>(month * 100 + day));
    return 1;
}

// ---- Text forms ----------------------------------------------------------------------

void ColorDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    // The stored word is printed as it is, with no palette lookup, so the text shows which kind
    // the colour has.
    const uint8_t *w = ColorOf(h)->word;
    if (w[3] == kColorKindPalette)
        DescribeAppend(ctx, sink, arg, ListResourceText(2260, "paletteIndex( %d )"), {int32_t{w[0]}});
    else
        DescribeAppend(ctx, sink, arg, ListResourceText(2261, "rgb( %d, %d, %d )"),
                       {int32_t{w[0]}, int32_t{w[1]}, int32_t{w[2]}});
}

// The seconds are not part of the text, so two dates that differ only in them read alike.
void DateDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    int32_t year, month, day;
    DateOfDayNumber(DateOf(h)->dayNumber, &year, &month, &day);
    DescribeAppend(ctx, sink, arg, ListResourceText(2259, "date( %d, %d, %d )"), {year, month, day});
}

SymbolId ColorIlk(ValueContext *, KvlHandle) { return kSymColor; }
SymbolId DateIlk(ValueContext *, KvlHandle) { return kSymDate; }

// ---- Operators -----------------------------------------------------------------------

ScriptValue *LeftOperand(ValueContext *ctx) {
    // The left operand is the top stack slot and the right one is in the accumulator. stackTop
    // counts bytes: with 16-byte slots, 48 means three values and index 2. Null means that the
    // stack holds no operand.
    if (ctx->stackTop < static_cast<int32_t>(kValueSize)) return nullptr;
    return static_cast<ScriptValue *>(KvlHandleData(ctx->stack)) + (ctx->stackTop / kValueSize - 1);
}

// Consumes both operands and leaves the result in the accumulator.
int Finish(ValueContext *ctx, ScriptValue result) {
    // The result must be complete before this call, since releasing the operands may free the
    // blocks it was computed from. Callers have already checked that the left slot exists. The
    // result's reference is handed over to the accumulator.
    ScriptValue left = *LeftOperand(ctx), right = ctx->accumulator;
    ReleaseValue(ctx, left);
    ReleaseValue(ctx, right);
    ctx->stackTop -= static_cast<int32_t>(kValueSize);
    ctx->accumulator = result;
    return 1;
}

// A failed allocation still consumes both operands and leaves void, so the stack is balanced on
// the error path as well.
int FinishMade(ValueContext *ctx, KvlHandle made) {
    if (made == nullptr) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return Finish(ctx, VoidValue());
    }
    return Finish(ctx, ObjectValue(made));
}

bool IsArithmetic(int32_t opcode) { return opcode >= kOpMul && opcode <= kOpDiv; }

// Objects, void and null are turned away before any conversion is tried, so a colour plus void is
// not treated as arithmetic, and a colour compared with void simply comes out unequal.
bool NumberOperand(ValueContext *ctx, const ScriptValue *v, double *out) {
    if (v->type == kValueObject || v->type == kValueVoid || v->type == kValueNull) return false;
    return ValueToFloat(ctx, v, out) != 0;
}

// Two bytes combined: products and sums capped at 255, differences floored at 0.
bool CombineBytes(int32_t opcode, uint8_t a, uint8_t b, uint8_t *out) {
    // The operands are widened before combining, so 200 + 100 gives 255 and 50 - 80 gives 0
    // instead of wrapping. The default case is division, truncated as in 7 / 2 = 3, so callers
    // must let only arithmetic opcodes through. A zero divisor answers false and leaves `out`
    // unset.
    switch (opcode) {
    case kOpMul: *out = ClampByte(int32_t{a} * b); return true;
    case kOpAdd: *out = ClampByte(int32_t{a} + b); return true;
    case kOpSub: *out = ClampByte(int32_t{a} - b); return true;
    default:
        if (b == 0) return false;
        *out = static_cast<uint8_t>(a / b);
        return true;
    }
}

// Reached when at least one operand is a colour, on either side. An answer of 0 means the operator
// is not handled, and both operands are then still in place; the other paths end in Finish, which
// consumes them.
int ColorBinaryOperator(ValueContext *ctx, KvlHandle, int32_t opcode) {
    ScriptValue *leftSlot = LeftOperand(ctx);
    if (leftSlot == nullptr) return 0;
    ScriptValue left = *leftSlot, right = ctx->accumulator;
    bool lc = IsColorValue(&left), rc = IsColorValue(&right);
    if (lc && rc) {
        const uint8_t *a = ColorOf(ValueHandle(left))->word;
        uint8_t b[4];
        // The right word is copied because ConvertWord works in place and would otherwise change
        // the operand object, which a script variable may still hold.
        std::copy(ColorOf(ValueHandle(right))->word, ColorOf(ValueHandle(right))->word + 4, b);
        if (IsArithmetic(opcode)) {
            // The left operand decides the kind of the result. With a palette colour on the left
            // the arithmetic is done on the index numbers, on byte 0 only.
            ConvertWord(ctx, b, a[3]);
            uint8_t out[4] = {0, 0, 0, a[3]};
            int channels = a[3] == kColorKindRgb ? 3 : 1;
            for (int k = 0; k < channels; ++k) {
                if (!CombineBytes(opcode, a[k], b[k], &out[k])) {
                    RaiseError(ctx, kRuntimeErrorCannotDivideByZero);
                    return Finish(ctx, VoidValue());
                }
            }
            return FinishMade(ctx, NewColorValue(ctx, out));
        }
        if (!IsComparisonOpcode(opcode)) return 0;
        if (opcode == kOpEq || opcode == kOpNe) {
            uint8_t x[3], y[3];
            ToRgb(ctx, a, x);
            ToRgb(ctx, b, y);
            // Two palette colours are equal only when their indexes are, even if two entries look
            // alike. Any other pair is compared as rgb, so a palette colour equals an rgb colour
            // when its entry shows the same bytes.
            bool same = a[3] == b[3] && a[3] == kColorKindPalette ? a[0] == b[0] : std::equal(x, x + 3, y);
            // Comparing the two truths serves both opcodes: for kOpNe with different colours,
            // false == false gives 1.
            return Finish(ctx, IntegerValue((opcode == kOpEq) == same ? 1 : 0));
        }
        ConvertWord(ctx, b, a[3]);
        int channels = a[3] == kColorKindRgb ? 3 : 1;
        int32_t order = 0;
        // The first differing channel decides, red before green before blue: rgb(10, 200, 0) comes
        // before rgb(20, 0, 0).
        for (int k = 0; k < channels && order == 0; ++k) order = a[k] < b[k] ? -1 : a[k] > b[k] ? 1 : 0;
        return Finish(ctx, IntegerValue(ComparisonOutcome(opcode, order)));
    }
    double x;
    // From here one side is a colour and the other is not; `lc` remembers which, as subtraction
    // and division depend on the order.
    const ScriptValue *colour = lc ? &left : &right, *other = lc ? &right : &left;
    if (IsArithmetic(opcode) && NumberOperand(ctx, other, &x)) {
        const uint8_t *w = ColorOf(ValueHandle(*colour))->word;
        uint8_t out[4] = {0, 0, 0, w[3]};
        int channels = w[3] == kColorKindRgb ? 3 : 1;
        for (int k = 0; k < channels; ++k) {
            double c = w[k], r = 0;
            switch (opcode) {
            case kOpMul: r = c * x; break;
            case kOpAdd: r = c + x; break;
            // The operands keep their sides: 255 - rgb(255, 0, 0) gives rgb(0, 255, 255).
            case kOpSub: r = lc ? c - x : x - c; break;
            default: {
                // With the number on the left, each channel is a divisor, so a single zero channel
                // makes the whole division an error.
                double divisor = lc ? x : c;
                if (divisor == 0.0) {
                    RaiseError(ctx, kRuntimeErrorCannotDivideByZero);
                    return Finish(ctx, VoidValue());
                }
                r = lc ? c / x : x / c;
                break;
            }
            }
            // NaN passes through clamp unchanged and has no defined conversion to a byte, so it is
            // caught first. Other results are limited and then truncated: 300.0 gives 255 and 2.9
            // gives 2.
            out[k] = std::isnan(r) ? 0 : static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
        }
        return FinishMade(ctx, NewColorValue(ctx, out));
    }
    // Equality with something that is neither a colour nor a number is decided here as unequal. A
    // number is left unhandled, with an answer of 0.
    if (!IsColorValue(other) && !NumberOperand(ctx, other, &x) && (opcode == kOpEq || opcode == kOpNe))
        return Finish(ctx, IntegerValue(opcode == kOpEq ? 0 : 1));
    return 0;
}

// As with colours, the date may be on either side, and an answer of 0 leaves both operands
// untouched.
int DateBinaryOperator(ValueContext *ctx, KvlHandle, int32_t opcode) {
    ScriptValue *leftSlot = LeftOperand(ctx);
    if (leftSlot == nullptr) return 0;
    ScriptValue left = *leftSlot, right = ctx->accumulator;
    bool ld = IsDateValue(&left), rd = IsDateValue(&right);
    if (ld && rd) {
        // Only the days take part: two dates on the same day compare equal and differ by 0,
        // whatever their seconds.
        int64_t a = DateOf(ValueHandle(left))->dayNumber, b = DateOf(ValueHandle(right))->dayNumber;
        // The difference of two 32-bit days can need 33 bits; it wraps to 32 by way of unsigned
        // arithmetic.
        if (opcode == kOpSub) return Finish(ctx, IntegerValue(static_cast<int32_t>(static_cast<uint32_t>(a - b))));
        if (!IsComparisonOpcode(opcode)) return 0;
        int32_t order = a < b ? -1 : a > b ? 1 : 0;
        return Finish(ctx, IntegerValue(ComparisonOutcome(opcode, order)));
    }
    const ScriptValue *date = ld ? &left : &right, *other = ld ? &right : &left;
    int32_t n;
    // `n` holds a value only when `number` is true, so each use of it has to stay behind that
    // test.
    bool number = other->type != kValueObject && other->type != kValueVoid && ValueToInteger(ctx, other, &n);
    if (number && (opcode == kOpAdd || opcode == kOpSub)) {
        // A number minus a date moves the date back as well.
        const DateBlock *d = DateOf(ValueHandle(*date));
        // The sum is made in 64 bits, so the range check sees the true value, and negating the
        // smallest integer cannot overflow. The seconds carry over unchanged to the new date.
        int64_t moved = int64_t{d->dayNumber} + (opcode == kOpAdd ? int64_t{n} : -int64_t{n});
        if (moved < INT32_MIN || moved > INT32_MAX) {
            RaiseErrorWithValue(ctx, kRuntimeErrorValueOutOfRange, kValueInteger, static_cast<uint32_t>(n));
            return Finish(ctx, VoidValue());
        }
        return FinishMade(ctx, NewDateValue(ctx, static_cast<int32_t>(moved), d->seconds));
    }
    // A date never equals something that is not a number; comparison with a number is left
    // unhandled.
    if (!number && (opcode == kOpEq || opcode == kOpNe)) return Finish(ctx, IntegerValue(opcode == kOpEq ? 0 : 1));
    return 0;
}

// ---- Stream records --------------------------------------------------------------------

int32_t WriteIntegers(ValueStream *vs, KvlHandle h, int32_t kind, const int32_t *values, uint32_t n) {
    // The record announces `n` values, which must then follow. The first non-zero result stops the
    // writing and is passed on to the caller.
    int32_t r = WriteObjectRecord(vs, h, nullptr, kind, n);
    for (uint32_t i = 0; i < n && r == 0; ++i) {
        ScriptValue v = IntegerValue(values[i]);
        r = WriteValue(vs, &v);
    }
    return r;
}

int32_t ColorWrite(ValueStream *vs, KvlHandle h) {
    const uint8_t *w = ColorOf(h)->word;
    // The number of values is what tells the kinds apart on reading: one for a palette index,
    // three for rgb.
    if (w[3] == kColorKindPalette) {
        const int32_t one[1] = {w[0]};
        return WriteIntegers(vs, h, kStreamKindColor, one, 1);
    }
    // Red, blue, green: the order the format has always had.
    const int32_t three[3] = {w[0], w[2], w[1]};
    return WriteIntegers(vs, h, kStreamKindColor, three, 3);
}

int32_t DateWrite(ValueStream *vs, KvlHandle h) {
    // The civil fields are not written, because NewDateValue rebuilds them from the day.
    const int32_t two[2] = {DateOf(h)->dayNumber, DateOf(h)->seconds};
    return WriteIntegers(vs, h, kStreamKindDate, two, 2);
}

// A value missing from a short record reads as 0 and is no failure; only a value of another type
// is.
bool StreamInteger(const ScriptValue *values, int32_t count, int32_t i, int32_t *out) {
    *out = 0;
    if (i >= count) return true;
    if (values[i].type != kValueInteger) return false;
    *out = ValueInt(values[i]);
    return true;
}

} // namespace

// ---- Calendar ----------------------------------------------------------------------------

int32_t MonthLength(int64_t year, int32_t month) {
    // A month outside 1 to 12 has length 0, so no day can be valid in it. For February, 2000 and
    // 2024 are leap years and 1900 is not.
    static const int32_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return kLengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool DayNumberOfDate(int64_t year, int64_t month, int64_t day, int32_t *out) {
    // Months outside 1 to 12 are moved into range with the year adjusted: month 13 is January of
    // the next year, month 0 December of the year before, and month -1 November of that year. The
    // two branches differ because division truncates towards zero.
    if (month < 1) {
        year += month / 12 - 1;
        month = month % 12 + 12;
    } else if (month > 12) {
        year += (month - 1) / 12;
        month = (month - 1) % 12 + 1;
    }
    int64_t y = year - 1;
    // Counts the days of the years before this one, with `y` supplying their leap days, and shifts
    // the total so that 1 January 1970 is day 0: 492 - 19 + 4 + 719050 + 1 - 719528 = 0. The day
    // is simply added, which is how day 30 of February runs on into March.
    int64_t days = y / 4 - y / 100 + y / 400 + year * 365 + day - 719528;
    for (int32_t m = 1; m < month; ++m) days += MonthLength(year, m);
    // The check is made on the 64-bit total before it is narrowed, and `out` stays untouched on
    // failure.
    if (days < INT32_MIN || days > INT32_MAX) return false;
    *out = static_cast<int32_t>(days);
    return true;
}

// Reverses DayNumberOfDate for days from 1 January of year 1 on; every earlier day gives that
// first date.
void DateOfDayNumber(int32_t dayNumber, int32_t *year, int32_t *month, int32_t *day) {
    // Days counted from 1 March of year 0 fall into 400-year cycles of
    // 146,097 days; within one, years and months follow in closed form.
    // From the first day on z is positive and below 2^32, so unsigned 32-bit
    // words hold every step (their divisions by constants are the cheap ones).
    uint32_t z = static_cast<uint32_t>(std::max<int64_t>(dayNumber, kFirstDay) + 719468);
    uint32_t era = z / 146097;
    uint32_t doe = z - era * 146097;
    // The terms correct for leap days before dividing by 365. For 29 February 2000, day 11016, z
    // is 730484, era 4 and doe 146096, the last day of its cycle: (146096 - 100 + 4 - 1) / 365
    // gives 399, where a plain division would give 400. Then doy is 365.
    uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March as 0, which puts the leap day at the end of the year; any five
    // in a row from March have 153 days. Day 365 gives mp 11, so February, and 365 - 337 + 1 = 29.
    // January and February belong to the next civil year, hence the 1 added.
    uint32_t mp = (5 * doy + 2) / 153;
    uint32_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int32_t>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    *month = static_cast<int32_t>(m);
    *day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
}

// ---- Makers -------------------------------------------------------------------------------

KvlHandle NewColorValue(ValueContext *ctx, const uint8_t word[4]) {
    // The word is stored unchecked, so callers clamp the bytes and set the kind beforehand. Null
    // means the allocation failed; no error is raised here.
    KvlHandle h = NewSimpleObject(ctx, &kColorMethods, sizeof(ColorBlock));
    if (h != nullptr) std::copy(word, word + 4, ColorOf(h)->word);
    return h;
}

// The seconds are stored as given, so the caller must keep them within one day. Null is the only
// sign of failure.
KvlHandle NewDateValue(ValueContext *ctx, int32_t dayNumber, int32_t seconds) {
    KvlHandle h = NewSimpleObject(ctx, &kDateMethods, sizeof(DateBlock));
    if (h != nullptr) {
        SetDateDay(DateOf(h), dayNumber);
        DateOf(h)->seconds = seconds;
    }
    return h;
}

// The address of the method table identifies the type, so a null pointer, a plain value or an
// object of another type answers false.
bool IsColorValue(const ScriptValue *value) {
    return value != nullptr && value->type == kValueObject && ObjectIsOfType(ValueHandle(*value), &kColorMethods);
}
bool IsDateValue(const ScriptValue *value) {
    return value != nullptr && value->type == kValueObject && ObjectIsOfType(ValueHandle(*value), &kDateMethods);
}

// Takes the packed fields apart without any calendar work: 1024097 gives year 2000, month 3 and
// day 1. `out` is left alone when the handle is no date or the property is not one of the four.
bool ReadDateProperty(KvlHandle h, SymbolId property, int32_t *out) {
    if (!ObjectIsOfType(h, &kDateMethods)) return false;
    const DateBlock *d = DateOf(h);
    if (property == kSymSeconds) {
        *out = d->seconds;
        return true;
    }
    if (property == kSymYear) *out = static_cast<int32_t>(d->civil >> 9);
    else if (property == kSymMonth) *out = static_cast<int32_t>((d->civil >> 5) & 0xF);
    else if (property == kSymDay) *out = static_cast<int32_t>(d->civil & 0x1F);
    else return false;
    return true;
}

// Passing null brings back the system palette. The function is kept and called at each later
// conversion that needs a palette, so it must stay callable.
void SetColorPaletteSource(const KvlColorTable *(*source)(ValueContext *ctx)) { g_paletteSource = source; }

// Reads what ColorWrite wrote: rgb(10, 20, 30) arrives as 10, 30, 20, so `b` is blue and `c` is
// green. Exactly one value makes a palette colour; any other count makes an rgb colour, with
// missing channels 0. Failure answers 0 without raising an error.
int MakeColorFromStream(ValueContext *ctx, const ScriptValue *values, int32_t count, ScriptValue *out) {
    int32_t a, b, c;
    if (!StreamInteger(values, count, 0, &a) || !StreamInteger(values, count, 1, &b) ||
        !StreamInteger(values, count, 2, &c))
        return 0;
    uint8_t word[4] = {ClampByte(a), 0, 0, kColorKindPalette};
    if (count != 1) word[1] = ClampByte(c), word[2] = ClampByte(b), word[3] = kColorKindRgb;
    KvlHandle h = NewColorValue(ctx, word);
    if (h == nullptr) return 0;
    *out = ObjectValue(h);
    return 1;
}

// The order is day, then seconds, as DateWrite has it. Seconds outside one day refuse the record,
// since NewDateValue would store them unchecked.
int MakeDateFromStream(ValueContext *ctx, const ScriptValue *values, int32_t count, ScriptValue *out) {
    int32_t day, seconds;
    if (!StreamInteger(values, count, 0, &day) || !StreamInteger(values, count, 1, &seconds)) return 0;
    if (seconds < 0 || seconds >= kSecondsPerDay) return 0;
    KvlHandle h = NewDateValue(ctx, day, seconds);
    if (h == nullptr) return 0;
    *out = ObjectValue(h);
    return 1;
}

// ---- Built-ins ------------------------------------------------------------------------------

void BuiltinRgb(ValueContext *ctx) {
    // Accepts either three numbers, each clamped to a byte, or one string of hexadecimal digits.
    int32_t n = BuiltinArgCount(ctx);
    if (n == 3) {
        int32_t c[3];
        for (int32_t i = 0; i < 3; ++i) {
            if (!IntegerArg(ctx, BuiltinArg(ctx, i + 1), &c[i])) {
                ReturnFromBuiltin(ctx, nullptr);
                return;
            }
        }
        ReturnColor(ctx, ClampByte(c[0]), ClampByte(c[1]), ClampByte(c[2]), kColorKindRgb);
        return;
    }
    ScriptValue *arg = BuiltinArg(ctx, 1);
    // The count is tested first, so a call without arguments never reaches through the null that
    // BuiltinArg gives for an absent one.
    if (n != 1 || (arg->type != kValueShortString && arg->type != kValueString)) {
        RaiseError(ctx, kRuntimeErrorThreeParametersExpected);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    size_t length = 0;
    const char *text = StringValueLock(arg, &length);
    size_t i = length > 0 && text[0] == '#' ? 1 : 0;
    uint32_t word = 0;
    for (; i < length; ++i) {
        char ch = text[i];
        int digit = ch >= '0' && ch <= '9'   ? ch - '0'
                    : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                    : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                             : -1;
        // The first character that is no hexadecimal digit ends the number without an error.
        // Digits enter from the right, so a short text fills blue first: "#F80" gives rgb(0, 15,
        // 128). Of a longer text only the last six digits read count.
        if (digit < 0) break;
        word = word << 4 | static_cast<uint32_t>(digit);
    }
    // The text is unlocked before ReturnColor, since the return drops the argument that owns it.
    StringValueUnlock(arg);
    ReturnColor(ctx, static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word),
                kColorKindRgb);
}

void BuiltinPaletteIndex(ValueContext *ctx) {
    int32_t index;
    // The index is clamped, not reduced to its low byte as in the property setter: 257 gives 255.
    if (BuiltinArgCount(ctx) != 1) {
        RaiseError(ctx, kRuntimeErrorOneParameterExpected);
        ReturnFromBuiltin(ctx, nullptr);
    } else if (!IntegerArg(ctx, BuiltinArg(ctx, 1), &index)) {
        ReturnFromBuiltin(ctx, nullptr);
    } else {
        ReturnColor(ctx, ClampByte(index), 0, 0, kColorKindPalette);
    }
}

void BuiltinColor(ValueContext *ctx) {
    int32_t n = BuiltinArgCount(ctx);
    if (n != 2 && n != 4) {
        RaiseError(ctx, kRuntimeErrorWrongNumberOfParameters);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    ScriptValue *kind = BuiltinArg(ctx, 1);
    if (kind->type != kValueSymbol) {
        RaiseErrorWithValue(ctx, kRuntimeErrorSymbolExpected, kind->type, kind->data);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    SymbolId s = static_cast<SymbolId>(ValueInt(*kind));
    // Each kind fits only its own count: the rgb symbol needs three numbers after it and the
    // palette symbol one.
    if ((s != kSymRgbName || n != 4) && (s != kSymPaletteIndexName || n != 2)) {
        RaiseErrorWithValue(ctx, kRuntimeErrorValueOutOfRange, kind->type, kind->data);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    // A palette colour supplies only the first number, and the zeros fill its unused bytes.
    int32_t c[3] = {0, 0, 0};
    for (int32_t i = 0; i < n - 1; ++i) {
        if (!IntegerArg(ctx, BuiltinArg(ctx, i + 2), &c[i])) {
            ReturnFromBuiltin(ctx, nullptr);
            return;
        }
    }
    ReturnColor(ctx, ClampByte(c[0]), ClampByte(c[1]), ClampByte(c[2]), n == 4 ? kColorKindRgb : kColorKindPalette);
}

void BuiltinSystemDate(ValueContext *ctx) {
    int32_t n = BuiltinArgCount(ctx);
    if (n == 0) {
        // Local time: the clock's UTC seconds moved by the zone's offset.
        time_t now = static_cast<time_t>(KvlSeconds());
        struct tm local {};
        // When the local time cannot be determined the offset is 0 and the date is the UTC one.
        int64_t offset = localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
        int64_t t = static_cast<int64_t>(now) + offset;
        // Rounds down, not towards zero, so that the seconds stay positive before 1970: with t =
        // -1 the day is -1 and the seconds are 86399.
        int64_t day = t >= 0 ? t / kSecondsPerDay : -((-t + kSecondsPerDay - 1) / kSecondsPerDay);
        ReturnMade(ctx, NewDateValue(ctx, static_cast<int32_t>(day), static_cast<int32_t>(t - day * kSecondsPerDay)));
        return;
    }
    if (n == 3) {
        int32_t p[3];
        for (int32_t i = 0; i < 3; ++i) {
            if (!IntegerArg(ctx, BuiltinArg(ctx, i + 1), &p[i])) {
                ReturnFromBuiltin(ctx, nullptr);
                return;
            }
        }
        ReturnDate(ctx, p[0], p[1], p[2]);
        return;
    }
    if (n != 1) {
        RaiseError(ctx, kRuntimeErrorWrongNumberOfParameters);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    ScriptValue *arg = BuiltinArg(ctx, 1);
    char digits[16];
    const char *text = digits;
    size_t length = 0;
    if (arg->type == kValueInteger) {
        // An integer is spelled out and read like a string, so 20240229 gives year 2024, month 2
        // and day 29.
        length = static_cast<size_t>(std::snprintf(digits, sizeof digits, "%d", ValueInt(*arg)));
    } else if (ValueIsString(arg->type)) {
        text = StringValueLock(arg, &length);
    } else {
        RaiseErrorWithValue(ctx, kRuntimeErrorStringExpected, arg->type, arg->data);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    // A text that stops early falls back to the first month and day: "2024" gives 1 January 2024.
    int64_t year = DatePart(text, length, 0, 4, 0), month = DatePart(text, length, 4, 2, 1),
            day = DatePart(text, length, 6, 2, 1);
    // When `text` still points at the local buffer no string was locked. The unlock comes before
    // ReturnDate drops the argument.
    if (text != digits) StringValueUnlock(arg);
    ReturnDate(ctx, year, month, day);
}

// The entries are matched by position, so their order must follow TypeMethodTable. The table's
// address is also the type's identity for IsColorValue.
const TypeMethodTable kColorMethods = {
    ColorIlk,        ColorCallMethod,  MethodNotHandled,        DisposeSimpleObject,
    ColorDescribe,   MethodNoInteger,  ColorProperty,           MethodNoTellBegin,
    MethodNoTellEnd, MethodNotHandled, ColorBinaryOperator,     DotPropertyByProperty,
    MethodNoRelink,  MethodNoMark,     MethodNoReleaseContents, SweepReleaseObjectBlock,
    ColorWrite,      nullptr};

// Unlike colours, dates convert to an integer, through DateToInteger. ReadDateProperty also relies
// on this table's address to recognise a date.
const TypeMethodTable kDateMethods = {DateIlk,
                                      DateCallMethod,
                                      MethodNotHandled,
                                      DisposeSimpleObject,
                                      DateDescribe,
                                      DateToInteger,
                                      DateProperty,
                                      MethodNoTellBegin,
                                      MethodNoTellEnd,
                                      MethodNotHandled,
                                      DateBinaryOperator,
                                      DotPropertyByProperty,
                                      MethodNoRelink,
                                      MethodNoMark,
                                      MethodNoReleaseContents,
                                      SweepReleaseObjectBlock,
                                      DateWrite,
                                      nullptr};
