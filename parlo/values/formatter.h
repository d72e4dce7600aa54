// The formatter through which every text form of a value, every object
// description and every message-window line is written: a printf-like format
// filled from argument words and handed, in Pascal pieces of at most 260
// characters, to a describe sink {function, argument}.
//
// Directives: %d (signed 32-bit), %x (lowercase hex), %p (Pascal string),
// %s (C string), %S (text handle), %v (script value, printed by PrintValue),
// with an optional decimal width that pads %d, %x and %p on the right; 'l'
// modifiers are skipped. A LF in the format and the escape \n both give CR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "parlo/values/value.h"

// One argument word. Integers are kept as their 32 bits (so %x of -1 is
// ffffffff); pointers and handles keep their full width.
struct FormatArg {
    uintptr_t word;
    FormatArg(int32_t v) : word(static_cast<uint32_t>(v)) {}
    FormatArg(uint32_t v) : word(v) {}
    FormatArg(long v) : word(static_cast<uint32_t>(v)) {}
    FormatArg(unsigned long v) : word(static_cast<uintptr_t>(v)) {}
    FormatArg(const char *s) : word(reinterpret_cast<uintptr_t>(s)) {}
    FormatArg(const uint8_t *pascal) : word(reinterpret_cast<uintptr_t>(pascal)) {}
    FormatArg(const ScriptValue *v) : word(reinterpret_cast<uintptr_t>(v)) {}
    FormatArg(const void *p) : word(reinterpret_cast<uintptr_t>(p)) {}
};

void FormatText(ValueContext *ctx, DescribeSinkFn sink, void *sinkArg, const char *format, const FormatArg *args,
                size_t argCount);
void DescribeAppend(ValueContext *ctx, DescribeSinkFn sink, void *sinkArg, const char *format,
                    std::initializer_list<FormatArg> args = {});
// Formats into the engine's message window; nothing without a context.
void PrintToMessageWindow(ValueContext *ctx, const char *format, std::initializer_list<FormatArg> args = {});
// A sink that appends each piece to the Pascal buffer given as its argument;
// answers 1 while the buffer holds fewer than 260 characters.
int PascalBufferSink(void *pascalBuffer, const uint8_t *piece);
// Lowercase hex digits of n without leading zeros (at least one) as a Pascal string.
void FormatHex(uint32_t n, uint8_t *out);
void FormatHexWord(uintptr_t n, uint8_t *out);
// The signed decimal text of n as a Pascal string (the 'd' directive).
void FormatDecimal(int32_t n, uint8_t *out);
