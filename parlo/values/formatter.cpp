// Formatter and message-window sink.
#include "parlo/values/formatter.h"

#include <cstring>

#include "parlo/values/context.h"

#include "platform/memory.h"

namespace {

// One formatting call's buffer: characters collect here and go to the sink
// in pieces, so a sink sees one call per piece rather than per character.
struct FormatBuffer {
    DescribeSinkFn sink;
    void *sinkArg;
    // Characters waiting in text, without the length byte; Put keeps this at or below
    // kPascalMaxChars.
    size_t pending;
    // Holds a length byte, up to kPascalMaxChars characters and a closing NUL, hence the two extra
    // bytes.
    uint8_t text[kPascalMaxChars + 2];
};

// Hands the piece over and empties the buffer. Nothing pending means no sink call, and a null sink
// simply drops the text.
void Flush(FormatBuffer *b) {
    if (b->pending == 0) return;
    if (b->sink != nullptr) b->sink(b->sinkArg, b->text);
    b->pending = 0;
    b->text[0] = 0;
    b->text[1] = 0;
}

void Put(FormatBuffer *b, uint8_t c) {
    // Flushing before the store keeps room for this character and the NUL: with 260 pending, the
    // next one starts a new piece at text[1].
    if (b->pending >= kPascalMaxChars) Flush(b);
    b->text[1 + b->pending] = c;
    ++b->pending;
    // One byte cannot count past 255, so a longer piece carries 255 here and the NUL stored below
    // marks its real end.
    b->text[0] = static_cast<uint8_t>(b->pending >= 255 ? 255 : b->pending);
    b->text[1 + b->pending] = 0;
}

void PutBytes(FormatBuffer *b, const char *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(b, static_cast<uint8_t>(bytes[i]));
}

// Pads but never cuts: 42 in width 5 gives two digits and three spaces, while a text longer than
// width comes out whole.
void PutPadded(FormatBuffer *b, const char *bytes, size_t n, size_t width) {
    PutBytes(b, bytes, n);
    for (size_t i = n; i < width; ++i) Put(b, ' ');
}

} // namespace

// The caller's buffer must hold the length byte, two digits for each byte of a uintptr_t and the
// NUL.
void FormatHexWord(uintptr_t n, uint8_t *out) {
    char digits[2 * sizeof(uintptr_t)];
    size_t count = 0;
    // Testing at the end gives 0 its one digit. Digits arrive lowest first: 0x1af collects f, a, 1
    // and is copied out reversed.
    do {
        unsigned d = static_cast<unsigned>(n & 15);
        digits[count++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        n >>= 4;
    } while (n != 0);
    out[0] = static_cast<uint8_t>(count);
    for (size_t i = 0; i < count; ++i) out[1 + i] = static_cast<uint8_t>(digits[count - 1 - i]);
    out[1 + count] = 0;
}

void FormatHex(uint32_t n, uint8_t *out) { FormatHexWord(n, out); }

// Needs 13 bytes at out for the longest case, -2147483648: the length byte, eleven characters and
// the NUL.
void FormatDecimal(int32_t n, uint8_t *out) {
    char digits[12];
    size_t count = 0;
    // Work in unsigned so that the most negative number has a magnitude.
    uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t len = 0;
    if (n < 0) out[1 + len++] = '-';
    while (count > 0) out[1 + len++] = static_cast<uint8_t>(digits[--count]);
    out[0] = static_cast<uint8_t>(len);
    out[1 + len] = 0;
}

// Walks the format once, collecting literals and formatted arguments in one local buffer. Only the
// format is scanned for escapes and directives; argument text passes through unchanged. Argument
// words carry no type, so their order and kind must match the letters, or a number would be
// followed as a pointer.
void FormatText(ValueContext *ctx, DescribeSinkFn sink, void *sinkArg, const char *format, const FormatArg *args,
                size_t argCount) {
    FormatBuffer b;
    b.sink = sink;
    b.sinkArg = sinkArg;
    b.pending = 0;
    b.text[0] = 0;
    b.text[1] = 0;
    if (format == nullptr) return;
    size_t next = 0;
    // A missing argument reads as 0 (a null pointer), never past the list.
    auto word = [&]() -> uintptr_t { return next < argCount ? args[next++].word : 0; };
    for (const char *p = format; *p != '\0'; ++p) {
        uint8_t c = static_cast<uint8_t>(*p);
        if (c == '\\') {
            // A lone backslash at the end is dropped; stepping over it would carry p past the
            // terminator.
            if (p[1] == '\0') break;
            ++p;
            // Only n is translated. Any other escaped character prints itself, so an escaped
            // percent sign starts no directive.
            Put(&b, *p == 'n' ? 13 : static_cast<uint8_t>(*p));
            continue;
        }
        if (c == 10) {
            Put(&b, 13);
            continue;
        }
        if (c != '%') {
            Put(&b, c);
            continue;
        }
        size_t width = 0;
        while (p[1] >= '0' && p[1] <= '9') {
            // Further digits are consumed but ignored once the bound is reached, so the width
            // cannot overflow; 999999 is the largest it can get.
            if (width < 100000) width = width * 10 + static_cast<size_t>(p[1] - '0');
            ++p;
        }
        while (p[1] == 'l') ++p;
        char letter = p[1];
        // A format that ends inside a directive, such as %5, prints nothing for it, but the text
        // before it still goes out in the final flush.
        if (letter == '\0') break;
        ++p;
        uint8_t piece[kPascalMaxChars + 2];
        switch (letter) {
        case 'd':
            FormatDecimal(static_cast<int32_t>(static_cast<uint32_t>(word())), piece);
            PutPadded(&b, reinterpret_cast<const char *>(piece + 1), piece[0], width);
            break;
        case 'x':
            FormatHexWord(word(), piece);
            PutPadded(&b, reinterpret_cast<const char *>(piece + 1), piece[0], width);
            break;
        case 'p': {
            const uint8_t *pascal = reinterpret_cast<const uint8_t *>(word());
            if (pascal != nullptr) {
                size_t n = PascalLength(pascal);
                PutPadded(&b, reinterpret_cast<const char *>(pascal + 1), n, width);
            } else {
                PutPadded(&b, "", 0, width);
            }
            break;
        }
        case 's': {
            const char *text = reinterpret_cast<const char *>(word());
            if (text != nullptr) PutBytes(&b, text, std::strlen(text));
            break;
        }
        case 'S': {
            KvlHandle h = reinterpret_cast<KvlHandle>(word());
            // Locked: a sink called for a full piece may allocate and move blocks.
            const char *text = static_cast<const char *>(KvlLockHandle(h));
            size_t size = KvlGetHandleSize(h);
            if (text != nullptr) {
                // The block need not contain a NUL: the text ends at the first one, or at the
                // block's size if there is none.
                const void *nul = std::memchr(text, 0, size);
                size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - text) : size;
                PutBytes(&b, text, n);
                KvlUnlockHandle(h);
            }
            break;
        }
        case 'v': {
            const ScriptValue *v = reinterpret_cast<const ScriptValue *>(word());
            // PrintValue is given the sink itself and bypasses this buffer, so earlier characters
            // must go out first or they would appear after the value.
            Flush(&b);
            if (v != nullptr) PrintValue(ctx, v, sink, sinkArg);
            break;
        }
        default:
            // Unknown letters print themselves; no argument is taken.
            Put(&b, static_cast<uint8_t>(letter));
            break;
        }
    }
    Flush(&b);
}

void DescribeAppend(ValueContext *ctx, DescribeSinkFn sink, void *sinkArg, const char *format,
                    std::initializer_list<FormatArg> args) {
    FormatText(ctx, sink, sinkArg, format, args.begin(), args.size());
}

void PrintToMessageWindow(ValueContext *ctx, const char *format, std::initializer_list<FormatArg> args) {
    if (ctx == nullptr || ctx->engine == nullptr || ctx->engine->messageSink == nullptr) return;
    FormatText(ctx, ctx->engine->messageSink, ctx->engine->messageSinkArg, format, args.begin(), args.size());
}

// Text accumulates across calls, so the buffer must hold a valid Pascal string beforehand. A null
// piece appends nothing and only asks whether room remains.
int PascalBufferSink(void *pascalBuffer, const uint8_t *piece) {
    auto *buffer = static_cast<uint8_t *>(pascalBuffer);
    if (buffer == nullptr) return 0;
    if (piece != nullptr) PascalAppend(buffer, reinterpret_cast<const char *>(piece + 1), PascalLength(piece));
    return PascalLength(buffer) < kPascalMaxChars ? 1 : 0;
}
