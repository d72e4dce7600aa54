// Colours and dates as script values: the colour object (an RGB triple or a
// palette index) and the date object (a proleptic Gregorian day with a time
// of day), their built-ins `rgb`, `paletteIndex`, `color` and `systemDate`,
// their properties, arithmetic, text forms and value-stream records, and the
// closed-form calendar that dates are read through.
#pragma once

#include <cstdint>

#include "parlo/values/object.h"

#include "platform/image.h"

// Block layouts. Colour word bytes: red (or the index), green, blue, kind.
struct ColorBlock {
    ObjectHeader header;
    uint8_t word[4];
};
struct DateBlock {
    ObjectHeader header;
    int32_t seconds;   // 0 .. 86,399
    int32_t dayNumber; // days since 1 January 1970
    // The day's year, month and day, kept beside it so that reading one is
    // no calendar sum: year << 9 | month << 5 | day (years fit 23 bits).
    uint32_t civil;
};
enum : uint8_t { kColorKindPalette = 0, kColorKindRgb = 1 };
enum : int32_t { kSecondsPerDay = 86400 };

extern const TypeMethodTable kColorMethods;
extern const TypeMethodTable kDateMethods;

// New blocks with one reference; null when out of memory.
KvlHandle NewColorValue(ValueContext *ctx, const uint8_t word[4]);
KvlHandle NewDateValue(ValueContext *ctx, int32_t dayNumber, int32_t seconds);
bool IsColorValue(const ScriptValue *value);
bool IsDateValue(const ScriptValue *value);
// A date's year, month, day or seconds when h is a date and property one of
// them (what reading that property answers); false otherwise. The loop reads
// a date's property through this without a call through its method table.
bool ReadDateProperty(KvlHandle h, SymbolId property, int32_t *out);
// An object's ilk method: its own ilk with no argument, else 1 when the
// symbol given is that ilk and 0 when not; a non-symbol raises error 11.
int IlkAnswer(ValueContext *ctx, SymbolId own, ScriptValue *result);
// Runs an object's method body with the object held (argument 1 may be its
// only reference) and returns the body's result, or none once an error was
// raised. Answers what the body answers (1 when handled).
int RunObjectMethod(ValueContext *ctx, KvlHandle h, int (*body)(ValueContext *, KvlHandle, ScriptValue *));

// The calendar. A month outside 1..12 is first carried into the year (a
// month below 1 as the movie format always has: month 0 is December of the
// year before). False when the day does not fit a 32-bit day number.
bool DayNumberOfDate(int64_t year, int64_t month, int64_t day, int32_t *out);
// Days before 1 January of year 1 read as that day.
void DateOfDayNumber(int32_t dayNumber, int32_t *year, int32_t *month, int32_t *day);
int32_t MonthLength(int64_t year, int32_t month);

// Where palette colours get their RGB values: the movie's current palette
// when the player has said so, else the system palette.
void SetColorPaletteSource(const KvlColorTable *(*source)(ValueContext *ctx));

// The value stream's records (count values, integers): 1 with the new object.
int MakeColorFromStream(ValueContext *ctx, const ScriptValue *values, int32_t count, ScriptValue *out);
int MakeDateFromStream(ValueContext *ctx, const ScriptValue *values, int32_t count, ScriptValue *out);

// The built-ins.
void BuiltinRgb(ValueContext *ctx);
void BuiltinPaletteIndex(ValueContext *ctx);
void BuiltinColor(ValueContext *ctx);
void BuiltinSystemDate(ValueContext *ctx);
