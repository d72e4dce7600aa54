/*
 * Turns script text into tokens for the compiler. A TextCursor holds the read position, line
 * count, last scanned word and a small stack of pushed-back tokens, while LexerSettings carries
 * the choices that change how bytes are read. ScanIdentifier cuts out the next word, and
 * ReadTokenImpl serves pushed-back tokens first, then makes that word a number, string or symbol.
 * A null token means the logical line, a comment or the text has been reached. The line functions
 * rescan raw text, and the save and restore pair lets PeekAfterParens look ahead without moving
 * the cursor.
 */
#include "parlo/engine/lexer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "parlo/engine/compiler.h"
#include "parlo/values/symbols.h"

namespace {

// One word per byte value: the class sits in the bits under 0xF000 and the case-folded byte in the
// low eight. Letters have class 0, so 'A' is stored as plain 0x61. The constructor runs from
// general to specific, and later assignments override earlier ones.
struct ClassTable {
    uint32_t entries[256];
    ClassTable() {
        for (uint32_t b = 0; b < 256; ++b) entries[b] = kCharPunct | b;
        for (uint32_t b = 0; b <= 32; ++b) entries[b] = kCharBlank | b;
        // Must follow the blank loop, which also covers 13. With its own class a line end stops
        // SkipScriptBlanks, while tab and line feed remain blanks.
        entries[13] = kCharLineEnd | 13;
        for (uint32_t b = '0'; b <= '9'; ++b) entries[b] = kCharDigit | b;
        for (uint32_t b = 'a'; b <= 'z'; ++b) entries[b] = b;
        for (uint32_t b = 'A'; b <= 'Z'; ++b) entries[b] = b + 0x20;
        // Underscore and period get class 0 like letters, replacing the punctuation class from the
        // first loop, so ScanIdentifier can keep them inside a word.
        entries[static_cast<uint8_t>('_')] = '_';
        entries[static_cast<uint8_t>('.')] = '.';
        // Accented letters of the Latin-1 range and the Windows additions.
        for (uint32_t b = 0xC0; b <= 0xFF; ++b)
            if (b != 0xD7 && b != 0xF7) entries[b] = b <= 0xDE ? b + 0x20 : b;
        entries[0x8A] = 0x9A;
        entries[0x8C] = 0x9C;
        entries[0x8E] = 0x9E;
        entries[0x9A] = 0x9A;
        entries[0x9C] = 0x9C;
        entries[0x9E] = 0x9E;
        entries[0x9F] = 0xFF;
        entries[0xF1] = 0x98;
        entries[0xF2] = 0x9C;
        entries[0xF3] = 0x9E;
        entries[0xF4] = 0x9D;
        // The old continuation character is a blank.
        uint32_t blank = static_cast<uint32_t>(ScriptBlankChar()) & 0xFF;
        entries[blank] = kCharBlank | blank;
    }
};

inline uint32_t Class(uint8_t b) { return CharClassTable()[b] & 0xF000u; }
inline uint8_t Fold(uint8_t b) { return static_cast<uint8_t>(CharClassTable()[b] & 0xFFu); }

inline const uint8_t *Text(const TextCursor *c) { return *c->text; }
// Answers -1 past the end, a value no byte can have, so callers may compare the result with a
// character without a separate length check.
inline int32_t Peek(const TextCursor *c, int32_t ahead) {
    return ahead < c->remaining ? Text(c)[c->position + ahead] : -1;
}
// Does no bounds check: the caller must know that n bytes remain. Position plus remaining stays
// constant, which SetCursorPosition relies on to recover the total length.
inline void Step(TextCursor *c, int32_t n) {
    c->position += n;
    c->remaining -= n;
    c->charWidth = n;
}

// Bytes of the character `ahead` bytes on: 2 for a lead and trail byte pair
// in multibyte mode, else 1 (0 at the end).
int32_t WidthAt(const LexerSettings &lex, const TextCursor *c, int32_t ahead) {
    int32_t ch = Peek(c, ahead);
    if (ch < 0) return 0;
    if (!lex.multibyte || !((ch >= 0x81 && ch <= 0x9F) || (ch >= 0xE0 && ch <= 0xFC))) return 1;
    // At the end of the text the trail is -1 and fits neither range, so a lone lead byte counts as
    // one byte and a width of 2 guarantees that both bytes can be read.
    int32_t trail = Peek(c, ahead + 1);
    return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC) ? 2 : 1;
}

// Length of a continuation sequence at the cursor (0 when none). The
// trail byte of a two-byte character never starts one.
int32_t ContinuationAt(const LexerSettings &lex, const TextCursor *c, int32_t ahead) {
    int32_t ch = Peek(c, ahead);
    if (ch < 0 || WidthAt(lex, c, ahead) != 1) return 0;
    // The continuation character counts only directly before a line end; anywhere else it is an
    // ordinary character.
    if (lex.continuation >= 0 && ch == lex.continuation && Peek(c, ahead + 1) == 13) return 2;
    // In the old mode either byte swallows whatever character follows, line end or not, so the
    // length is 2, or 3 before a two-byte character.
    if (lex.oldContinuation && (ch == 0xC2 || ch == 0xAC) && Peek(c, ahead + 1) >= 0)
        return 1 + WidthAt(lex, c, ahead + 1);
    return 0;
}

// Characters beyond the limit are dropped without an error, though the scanner still consumes
// them. Two names that differ only after kPascalMaxChars bytes therefore yield the same word.
void StoreChar(TextCursor *c, int32_t *stored, uint8_t ch) {
    if (*stored < static_cast<int32_t>(kPascalMaxChars)) c->token[1 + (*stored)++] = ch;
}
// A two-byte character is stored whole or not at all.
void StorePair(TextCursor *c, int32_t *stored, uint8_t lead, uint8_t trail) {
    if (*stored + 2 > static_cast<int32_t>(kPascalMaxChars)) return;
    c->token[1 + (*stored)++] = lead;
    c->token[1 + (*stored)++] = trail;
}
// The word is kept both as a Pascal string, with its length in byte 0, and zero-terminated, so the
// buffer needs two bytes more than kPascalMaxChars.
void FinishWord(TextCursor *c, int32_t stored) {
    c->token[0] = static_cast<uint8_t>(stored >= 255 ? 255 : stored);
    c->token[1 + stored] = 0;
}

int32_t WordIsDigits(const TextCursor *c, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (Class(c->token[1 + i]) != kCharDigit) return 0;
    return 1;
}

void MakeNumberToken(const LexerSettings &lex, TextCursor *c, int32_t n, ScriptValue *out) {
    int32_t digits = WordIsDigits(c, n);
    // Nine digits reach at most 999999999, which cannot overflow int32_t. Longer runs go through
    // the double below.
    if (digits && n < 10) {
        int32_t v = 0;
        for (int32_t i = 0; i < n; ++i) v = v * 10 + (c->token[1 + i] - '0');
        *out = IntegerValue(v);
        return;
    }
    // The C conversion wants '.' whatever the decimal-point character is.
    char text[kPascalMaxChars + 2];
    for (int32_t i = 0; i < n; ++i) {
        uint8_t ch = c->token[1 + i];
        text[i] =
            lex.decimalPoint >= 0 && Fold(ch) == static_cast<uint8_t>(lex.decimalPoint) ? '.' : static_cast<char>(ch);
    }
    text[n] = 0;
    char *end = nullptr;
    double d = std::strtod(text, &end);
    // The scanner lets letters into a numeric word, so malformed numbers are caught here: "12abc"
    // and "1.5.2" leave text unconverted, and "1e999" is not finite.
    if (n == 0 || end != text + n || !std::isfinite(d)) {
        ReportCompileError(kCompileErrorNumberExpected);
        *out = NullValue();
        return;
    }
    // Ten or more digits may still fit an integer: "2147483647" and "0000000012" become integers,
    // "2147483648" a float. A word with a point or exponent, such as "1e3", is a float even when
    // its value is whole.
    if (digits && d <= 2147483647.0) {
        *out = IntegerValue(static_cast<int32_t>(d));
        return;
    }
    MakeFloatValue(lex.values, d, out);
}

// Starts just after the opening quote, which ScanIdentifier has already consumed as a
// one-character word. Line continuations inside the literal are dropped from its text but still
// counted as lines.
void ReadString(const LexerSettings &lex, TextCursor *c, ScriptValue *out) {
    // Collected into a growing block: literals may be longer than a token.
    int32_t capacity = 64, length = 0;
    auto *bytes = static_cast<char *>(KvlNewPtr(static_cast<size_t>(capacity)));
    int32_t ok = bytes != nullptr ? 1 : 0;
    int32_t closed = 0;
    auto append = [&](uint8_t ch) {
        if (!ok) return;
        if (length == capacity) {
            auto *grown = static_cast<char *>(KvlNewPtr(static_cast<size_t>(capacity) * 2));
            if (grown == nullptr) {
                // After a failed allocation the loop keeps scanning without storing, so the cursor
                // still ends up past the closing quote.
                ok = 0;
                return;
            }
            std::memcpy(grown, bytes, static_cast<size_t>(length));
            KvlDisposePtr(bytes);
            bytes = grown;
            capacity *= 2;
        }
        bytes[length++] = static_cast<char>(ch);
    };
    while (c->remaining > 0) {
        int32_t k = ContinuationAt(lex, c, 0);
        if (k > 0) {
            Step(c, k);
            ++c->line;
            continue;
        }
        uint8_t ch = Text(c)[c->position];
        if (WidthAt(lex, c, 0) == 2) {
            // Neither byte of a two-byte character is a quote or a line end.
            append(ch);
            append(Text(c)[c->position + 1]);
            Step(c, 2);
            continue;
        }
        if (ch == '"') {
            Step(c, 1);
            closed = 1;
            break;
        }
        if (ch == 13) {
            // Breaks before stepping, so the cursor stays on the line end and an unterminated
            // string does not swallow the next line. With lineStrings set, the line end becomes
            // part of the literal.
            if (!lex.lineStrings) break;
            ++c->line;
        }
        Step(c, 1);
        append(ch);
    }
    *out = VoidValue();
    if (!closed) {
        ReportCompileError(kCompileErrorStringDoesNotEndCorrectly);
    } else if (!ok || !MakeStringValue(lex.values, bytes != nullptr ? bytes : "", static_cast<size_t>(length), out)) {
        *out = VoidValue();
        ReportCompileError(kCompileErrorOutOfMemory);
    }
    KvlDisposePtr(bytes);
}

void ReadTokenImpl(const LexerSettings &lex, TextCursor *c, int32_t combine, int32_t intern, ScriptValue *out) {
    // Last pushed, first returned. The cursor's reference passes to the caller, and combine and
    // intern have no effect on such a token.
    if (c->pushedCount > 0) {
        *out = c->pushed[--c->pushedCount];
        return;
    }
    int32_t n = ScanIdentifier(lex, c);
    if (n == 0) {
        *out = NullValue();
        return;
    }
    uint8_t first = c->token[1];
    // A leading decimal point starts a number only when something other than a second point
    // follows: ".5" is a number, while "." and ".." fall through to the symbol lookup.
    if (Class(first) == kCharDigit || (lex.decimalPoint >= 0 && Fold(first) == static_cast<uint8_t>(lex.decimalPoint) &&
                                       n > 1 && Fold(c->token[2]) != static_cast<uint8_t>(lex.decimalPoint))) {
        MakeNumberToken(lex, c, n, out);
        return;
    }
    if (n == 1 && first == '"') {
        ReadString(lex, c, out);
        return;
    }
    size_t length = static_cast<size_t>(n);
    // Without interning, a name not yet known gives a null token, the same answer as at the end of
    // a line, but the cursor has already moved past the word.
    SymbolId id = intern ? InternName(reinterpret_cast<const char *>(c->token + 1), length)
                         : LookUpName(reinterpret_cast<const char *>(c->token + 1), length);
    if (id < 0) {
        if (intern) ReportCompileError(kCompileErrorOutOfMemory);
        *out = NullValue();
        return;
    }
    // Joins two operator characters only when they touch: "<=" gives one token, "< =" gives two.
    if (combine == 1 && id < kTokFirstName) {
        int32_t next = Peek(c, 0);
        SymbolId joined = -1;
        if (id == kTokLess && next == '>') joined = kTokNotEqual;
        else if (id == kTokLess && next == '=') joined = kTokLessEqual;
        else if (id == kTokGreater && next == '=') joined = kTokGreaterEqual;
        else if (id == kTokAmp && next == '&') joined = kTokAmpAmp;
        if (joined >= 0) {
            Step(c, 1);
            id = joined;
        }
    }
    *out = SymbolValue(id);
}

} // namespace

const uint32_t *CharClassTable() {
    // Built on the first call and shared afterwards. ScriptBlankChar runs inside that
    // construction, so it must not itself call back into this table.
    static const ClassTable table;
    return table.entries;
}

// A null context gives usable defaults: '.' as decimal point, backslash as continuation,
// single-byte text and no value context. Old continuations and multi-line strings start off, so a
// caller wanting them sets them on the returned copy.
LexerSettings LexerSettingsOf(ExecContext *context) {
    LexerSettings lex{};
    lex.values = context != nullptr ? &context->values : nullptr;
    lex.decimalPoint = context != nullptr ? context->values.decimalPoint : '.';
    lex.continuation = context != nullptr ? context->continuation : '\\';
    lex.oldContinuation = 0;
    lex.lineStrings = 0;
    ScriptEngineState *state = context != nullptr ? EngineOf(context) : nullptr;
    lex.multibyte = state != nullptr && state->romanFlag == 0 ? 1 : 0;
    return lex;
}

// The cursor keeps the address of the handle's data pointer, not the pointer itself, so each
// access follows the block if it moves. The size is read once, here; resizing the handle later
// does not update the cursor.
void InitTextCursorOnHandle(TextCursor *cursor, KvlHandle text) {
    std::memset(cursor, 0, sizeof *cursor);
    cursor->text = text != nullptr ? reinterpret_cast<uint8_t *const *>(&text->data) : &cursor->textPointer;
    cursor->remaining = text != nullptr ? static_cast<int32_t>(KvlGetHandleSize(text)) : 0;
}

// The cursor refers to its own textPointer field, so a plain copy of the struct still reads
// through the original and must not outlive it. The buffer is not copied and must stay valid while
// the cursor is in use.
void InitTextCursorOnBuffer(TextCursor *cursor, const uint8_t *text, int32_t length) {
    std::memset(cursor, 0, sizeof *cursor);
    cursor->textPointer = const_cast<uint8_t *>(text);
    cursor->text = &cursor->textPointer;
    cursor->remaining = text != nullptr && length > 0 ? length : 0;
}

void InitTextCursorOnPascal(TextCursor *cursor, const uint8_t *pascal) {
    InitTextCursorOnBuffer(cursor, pascal + 1, static_cast<int32_t>(PascalLength(pascal)));
}

void SetCursorPosition(TextCursor *cursor, int32_t position) {
    int32_t total = cursor->position + cursor->remaining;
    if (position < 0) position = 0;
    if (position > total) position = total;
    // Moving from position 10 with 5 remaining to position 4 gives 5 + 10 - 4 = 11 remaining,
    // keeping the total at 15.
    cursor->remaining += cursor->position - position;
    cursor->position = position;
    // The line count is corrected only for a return to the start; after any other move it keeps
    // its old value.
    if (position == 0) cursor->line = 0;
    // Pushed-back tokens are dropped with the position; they hold nothing a
    // cursor owner must free except strings, which callers never push here.
    cursor->pushedCount = 0;
}

void ReleaseCursorTokens(ValueContext *values, TextCursor *cursor) {
    while (cursor->pushedCount > 0) {
        ScriptValue v = cursor->pushed[--cursor->pushedCount];
        ReleaseValue(values, v);
    }
}

void SkipScriptBlanks(const LexerSettings &lex, TextCursor *c) {
    while (c->remaining > 0) {
        int32_t k = ContinuationAt(lex, c, 0);
        if (k > 0) {
            Step(c, k);
            ++c->line;
            continue;
        }
        if (WidthAt(lex, c, 0) != 1 || Class(Text(c)[c->position]) != kCharBlank) break;
        Step(c, 1);
    }
}

// Moves the cursor past blanks and continuations as a side effect, but leaves the dashes unread.
int32_t AtComment(const LexerSettings &lex, TextCursor *c) {
    SkipScriptBlanks(lex, c);
    return Peek(c, 0) == '-' && Peek(c, 1) == '-' ? 1 : 0;
}

// Leaves the next word in cursor->token and answers its stored length. Zero means a line end, a
// comment or the end of the text, none of which is consumed, so repeated calls keep answering
// zero.
int32_t ScanIdentifier(const LexerSettings &lex, TextCursor *c) {
    int32_t stored = 0;
    c->digitCount = 0;
    FinishWord(c, 0);
    SkipScriptBlanks(lex, c);
    if (c->remaining <= 0) return 0;
    uint8_t first = Text(c)[c->position];
    const int32_t firstWidth = WidthAt(lex, c, 0);
    if (firstWidth == 1 && Class(first) == kCharLineEnd) return 0;
    if (first == '-' && Peek(c, 1) == '-') return 0;
    const int32_t dp = lex.decimalPoint;
    if (firstWidth == 2) {
        StorePair(c, &stored, first, Text(c)[c->position + 1]);
        Step(c, 2);
    } else {
        Step(c, 1);
        // Case is folded here only in multibyte mode; otherwise the word keeps the spelling of the
        // text.
        StoreChar(c, &stored, lex.multibyte ? Fold(first) : first);
    }
    int32_t numeric = 0;
    if (firstWidth == 2) {
        // a name character
    } else if (Class(first) == kCharDigit) {
        numeric = 1;
        c->digitCount = 1;
    } else if (Class(first) == kCharPunct) {
        FinishWord(c, stored);
        return stored;
    } else if (dp >= 0 && Fold(first) == static_cast<uint8_t>(dp)) {
        // The first character is already consumed, so this looks at the one after the point. A
        // digit starts a number, a second point makes the single word "..", and anything else
        // leaves the point alone.
        int32_t next = Peek(c, 0);
        if (next >= 0 && Class(static_cast<uint8_t>(next)) == kCharDigit) {
            numeric = 1;
        } else {
            if (next >= 0 && Fold(static_cast<uint8_t>(next)) == static_cast<uint8_t>(dp)) {
                Step(c, 1);
                StoreChar(c, &stored, static_cast<uint8_t>(next));
            }
            FinishWord(c, stored);
            return stored;
        }
    }
    int32_t taken = 1; // characters taken, stored or not
    uint8_t last = first;
    while (c->remaining > 0) {
        // A continuation in the middle of a word does not end it: the parts on both lines are
        // joined into one word.
        int32_t k = ContinuationAt(lex, c, 0);
        if (k > 0) {
            Step(c, k);
            ++c->line;
            continue;
        }
        uint8_t ch = Text(c)[c->position];
        if (WidthAt(lex, c, 0) == 2) {
            StorePair(c, &stored, ch, Text(c)[c->position + 1]);
            Step(c, 2);
            last = 0;
            ++taken;
            continue;
        }
        uint32_t cls = Class(ch);
        if (dp >= 0 && Fold(ch) == static_cast<uint8_t>(dp)) {
            if (!numeric) break;
            int32_t after = Peek(c, 1);
            // Two points in a row end a number, so "1..5" reads as "1", ".." and "5". A single
            // point is taken even with no digit after it, as in "1.".
            if (after >= 0 && Fold(static_cast<uint8_t>(after)) == static_cast<uint8_t>(dp)) break;
        } else if (cls == kCharDigit) {
            ++c->digitCount;
        } else if (cls == 0) {
            // a name character
        } else if ((ch == '+' || ch == '-') && numeric && (last == 'e' || last == 'E')) {
            // an exponent's sign
        } else {
            break;
        }
        Step(c, 1);
        StoreChar(c, &stored, lex.multibyte ? Fold(ch) : ch);
        last = ch;
        ++taken;
    }
    (void)taken;
    FinishWord(c, stored);
    return stored;
}

void ReadToken(const LexerSettings &lex, TextCursor *cursor, int32_t combine, ScriptValue *out) {
    ReadTokenImpl(lex, cursor, combine, 1, out);
}
void ReadRawToken(const LexerSettings &lex, TextCursor *cursor, ScriptValue *out) {
    ReadTokenImpl(lex, cursor, 0, 1, out);
}
void ReadTokenNoIntern(const LexerSettings &lex, TextCursor *cursor, int32_t combine, ScriptValue *out) {
    ReadTokenImpl(lex, cursor, combine, 0, out);
}

// On success the cursor takes over the caller's reference without retaining. On 0 the stack is
// full and the token still belongs to the caller.
int32_t PushBackToken(TextCursor *cursor, const ScriptValue *token) {
    if (cursor->pushedCount < 0 || cursor->pushedCount >= kMaxPushedTokens) return 0;
    cursor->pushed[cursor->pushedCount++] = *token;
    return 1;
}

// Tests the raw text at the cursor: blanks are not skipped and pushed-back tokens are not
// considered.
int32_t MatchChar(const LexerSettings &lex, TextCursor *cursor, int32_t character) {
    if (WidthAt(lex, cursor, 0) == 1 && Peek(cursor, 0) == (character & 0xFF)) {
        Step(cursor, 1);
        return 1;
    }
    return 0;
}

int32_t TextCursorAtEnd(const TextCursor *cursor) { return cursor->remaining <= 0 ? 1 : 0; }

namespace {
// Scans past the end of the logical line; answers the new position and the
// lines passed.
int32_t ScanLineEnd(const LexerSettings &lex, const TextCursor *c, int32_t *lines) {
    // Scans on a copy, so the caller's cursor is untouched. A continuation adds a line without
    // ending the scan: from the start of a text whose first line is continued onto the second, the
    // result is the start of the third and a count of 2.
    TextCursor probe = *c;
    *lines = 0;
    while (probe.remaining > 0) {
        int32_t k = ContinuationAt(lex, &probe, 0);
        if (k > 0) {
            Step(&probe, k);
            ++*lines;
            continue;
        }
        uint8_t ch = Text(&probe)[probe.position];
        int32_t width = WidthAt(lex, &probe, 0);
        Step(&probe, width);
        if (width == 1 && ch == 13) {
            ++*lines;
            break;
        }
    }
    return probe.position;
}
} // namespace

void SkipToEndOfLine(const LexerSettings &lex, TextCursor *cursor) {
    ReleaseCursorTokens(lex.values, cursor);
    int32_t lines = 0;
    int32_t to = ScanLineEnd(lex, cursor, &lines);
    // Must come before the position changes, because the distance moved is computed from the old
    // position.
    cursor->remaining -= to - cursor->position;
    cursor->position = to;
    cursor->line += lines;
}

int32_t LineEndOffset(const LexerSettings &lex, const TextCursor *cursor) {
    int32_t lines = 0;
    return ScanLineEnd(lex, cursor, &lines);
}

void SeekCursorToLine(const LexerSettings &lex, TextCursor *cursor, int32_t line, int32_t *start, int32_t *end) {
    if (line < 0) {
        *start = 0;
        *end = 0;
        return;
    }
    // Comes before SetCursorPosition, which drops pushed-back tokens without releasing them.
    ReleaseCursorTokens(lex.values, cursor);
    // When the cursor already has the wanted line number, the scan starts where it stands, so the
    // start returned is the current position even if that is mid-line.
    if (cursor->line != line) SetCursorPosition(cursor, 0);
    int32_t lineStart = cursor->position;
    while (cursor->remaining > 0) {
        lineStart = cursor->position;
        SkipToEndOfLine(lex, cursor);
        if (cursor->line > line) break;
    }
    *start = lineStart;
    *end = cursor->position;
}

// Copies the rest of the logical line with its case kept and continuations removed, stopping
// before the line end. The destination needs kPascalMaxChars + 2 bytes; if the text is longer, the
// cursor stops at the first character not copied.
void CopyLineText(const LexerSettings &lex, TextCursor *c, uint8_t *pascal) {
    SkipScriptBlanks(lex, c);
    int32_t stored = 0;
    while (c->remaining > 0 && stored < static_cast<int32_t>(kPascalMaxChars)) {
        int32_t k = ContinuationAt(lex, c, 0);
        if (k > 0) {
            Step(c, k);
            ++c->line;
            continue;
        }
        uint8_t ch = Text(c)[c->position];
        int32_t width = WidthAt(lex, c, 0);
        if (width == 1 && ch == 13) break;
        if (stored + width > static_cast<int32_t>(kPascalMaxChars)) break;
        for (int32_t i = 0; i < width; ++i) pascal[1 + stored++] = Text(c)[c->position + i];
        Step(c, width);
    }
    pascal[0] = static_cast<uint8_t>(stored >= 255 ? 255 : stored);
    pascal[1 + stored] = 0;
}

// There is one save area, so a second save before RestoreCursor overwrites the first along with
// the references it holds. The scanned word and digit count are not saved.
void SaveCursor(CompileCursor *cursor) {
    cursor->savedPosition = cursor->cursor.position;
    cursor->savedRemaining = cursor->cursor.remaining;
    cursor->savedLine = cursor->cursor.line;
    cursor->savedCount = cursor->cursor.pushedCount;
    for (int32_t i = 0; i < cursor->savedCount; ++i) {
        cursor->savedPushed[i] = cursor->cursor.pushed[i];
        // The save area holds its own reference: reads during the lookahead
        // take the cursor's.
        RetainValue(nullptr, &cursor->savedPushed[i]);
    }
}

void RestoreCursor(ValueContext *values, CompileCursor *cursor) {
    ReleaseCursorTokens(values, &cursor->cursor);
    cursor->cursor.position = cursor->savedPosition;
    cursor->cursor.remaining = cursor->savedRemaining;
    cursor->cursor.line = cursor->savedLine;
    cursor->cursor.pushedCount = cursor->savedCount;
    // The saved references move back to the cursor, so nothing is retained here. Clearing
    // savedCount then marks the save area as owning nothing.
    for (int32_t i = 0; i < cursor->savedCount; ++i) cursor->cursor.pushed[i] = cursor->savedPushed[i];
    cursor->savedCount = 0;
}

// Finds the token after the first balanced group of parentheses: for "(a, (b)) = 3" it is the
// equals sign. The search stops at the end of the logical line. The lookahead reads real tokens,
// so it interns names and can report compile errors.
int32_t PeekAfterParens(const LexerSettings &lex, CompileCursor *cursor, ScriptValue *out) {
    SaveCursor(cursor);
    int32_t depth = 0, found = 0, opened = 0;
    *out = NullValue();
    for (;;) {
        ScriptValue t;
        ReadToken(lex, &cursor->cursor, 1, &t);
        if (t.type == kValueNull) break;
        if (t.type == kValueSymbol && ValueInt(t) == kTokLParen) {
            ++depth;
            opened = 1;
        } else if (t.type == kValueSymbol && ValueInt(t) == kTokRParen && opened) {
            if (--depth == 0) {
                found = 1;
                break;
            }
        }
        ReleaseValue(lex.values, t);
    }
    // May itself read null when the closing parenthesis ends the line; the return value of 1 then
    // tells this apart from finding no group.
    if (found) ReadToken(lex, &cursor->cursor, 1, out);
    RestoreCursor(lex.values, cursor);
    return found;
}

// Takes any word as a name, so "12" becomes a symbol too. Answers -1 when there is no word or
// interning fails, and ignores pushed-back tokens.
SymbolId TextToSymbol(const LexerSettings &lex, TextCursor *cursor) {
    int32_t n = ScanIdentifier(lex, cursor);
    if (n <= 0) return -1;
    return InternName(reinterpret_cast<const char *>(cursor->token + 1), static_cast<size_t>(n));
}

// Only the first word of the string counts: "foo bar" becomes the symbol foo. A string without a
// word, or a value of another type, answers 0 and is left unchanged.
int32_t ValueToSymbolInPlace(ValueContext *values, ScriptValue *value) {
    if (value->type == kValueSymbol) return 1;
    if (!ValueIsString(value->type)) return 0;
    size_t count = 0;
    const char *text = StringValueLock(value, &count);
    TextCursor cursor;
    InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(text), static_cast<int32_t>(count));
    LexerSettings lex{};
    lex.values = values;
    lex.decimalPoint = '.';
    lex.continuation = -1;
    SymbolId id = TextToSymbol(lex, &cursor);
    // The text pointer is used only between lock and unlock, and the old string is released only
    // once the symbol is known to exist.
    StringValueUnlock(value);
    if (id < 0) return 0;
    ReleaseValue(values, *value);
    *value = SymbolValue(id);
    return 1;
}
