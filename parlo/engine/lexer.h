// The Parlo lexer: a TextCursor over a script text (CR is the line end, every
// other control byte a blank) and the scanners that turn it into tokens. The
// compiler, the exported tokenizer and the `value` and `symbol` built-ins all
// read text through it.
//
// Tokens are script values: {0, 0} for the end of a line (or of the text, or
// the start of a comment), integers and floats for numbers, strings for
// quoted literals and symbols for every word and punctuation mark. A token
// that owns memory (a string or a boxed float) belongs to whoever read it.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

// Character classes in the high bits of a class-table entry; the low byte is
// the folded (lower-case) character. No class bit: a name character.
enum : uint32_t {
    kCharLineEnd = 0x1000,
    kCharBlank = 0x2000,
    kCharDigit = 0x4000,
    kCharPunct = 0x8000,
};

// Ids 0 to 46 of the symbol table are the operator-like names, in this order.
enum : SymbolId {
    kTokPseudoComma = 0, // ",*": never scanned; the parser's marker for "(a, b"
    kTokDot = 1,
    kTokDotDot = 2,
    kTokComma = 3,
    kTokLParen = 4,
    kTokRParen = 5,
    kTokLBracket = 6,
    kTokRBracket = 7,
    kTokLBrace = 8,
    kTokRBrace = 9,
    kTokColon = 10,
    kTokMinus = 11,
    kTokPlus = 12,
    kTokNot = 13,
    kTokStar = 14,
    kTokSlash = 15,
    kTokMod = 16,
    kTokContains = 17,
    kTokStarts = 18,
    kTokAnd = 19,
    kTokOr = 20,
    kTokEqual = 21,
    kTokLess = 22,
    kTokNotEqual = 23,
    kTokLessEqual = 24,
    kTokGreater = 25,
    kTokGreaterEqual = 26,
    kTokAmp = 27,
    kTokAmpAmp = 28,
    kTokThen = 29,
    kTokElse = 30,
    kTokThe = 31,
    kTokChar = 32,
    kTokWord = 33,
    kTokItem = 34,
    kTokLine = 35,
    kTokHash = 36,
    kTokTrue = 37,
    kTokFalse = 38,
    kTokReturn = 39,
    kTokEnter = 40,
    kTokTab = 41,
    kTokBackSpace = 42,
    kTokQuote = 43,
    kTokEmpty = 44,
    kTokField = 45,
    kTokSprite = 46,
    kTokFirstName = 47, // ids from here on are names
};

constexpr int32_t kMaxPushedTokens = 3;

// The cursor record. Buffer cursors keep their text pointer in textPointer
// and point `text` at it; handle cursors point `text` at the handle's data
// word, so the text may move between calls.
struct TextCursor {
    uint8_t *const *text;
    int32_t position;
    uint8_t *textPointer;
    int32_t remaining;
    int32_t digitCount; // digits in the last scanned word
    int32_t line;       // counted from 0
    int32_t charWidth;  // bytes of the last character stepped
    uint8_t token[262]; // Pascal text of the last scanned word, NUL after it
    ScriptValue pushed[kMaxPushedTokens];
    int32_t pushedCount;
};

// The compiler's cursor: one level of lookahead saved beside the record.
struct CompileCursor {
    TextCursor cursor;
    int32_t savedPosition;
    int32_t savedRemaining;
    int32_t savedLine;
    ScriptValue savedPushed[kMaxPushedTokens];
    int32_t savedCount;
};

// What the scanners need to know of the running context.
struct LexerSettings {
    ValueContext *values;    // for number and string values; may not be null
    int32_t decimalPoint;    // '.', or -1: no decimal-point character
    int32_t continuation;    // '\', or -1: none
    int32_t oldContinuation; // 1: 0xC2 or 0xAC and any character continue a line
    int32_t lineStrings;     // 1: a CR inside a string literal is part of it
    // 1 (`romanParlo` off): characters are one or two bytes, a lead byte
    // 0x81-0x9F or 0xE0-0xFC and a trail byte 0x40-0x7E or 0x80-0xFC making
    // one name character; words are stored with their characters folded.
    int32_t multibyte;
};
LexerSettings LexerSettingsOf(ExecContext *context);

// The 256-entry class table (built once, on first use).
const uint32_t *CharClassTable();

void InitTextCursorOnHandle(TextCursor *cursor, KvlHandle text);
void InitTextCursorOnBuffer(TextCursor *cursor, const uint8_t *text, int32_t length);
void InitTextCursorOnPascal(TextCursor *cursor, const uint8_t *pascal);
void SetCursorPosition(TextCursor *cursor, int32_t position);
// Releases the pushed-back tokens of a cursor that is no longer used.
void ReleaseCursorTokens(ValueContext *values, TextCursor *cursor);

// Scanners. The error hook of a token read reports compile errors 29 and 30
// through ReportCompileError (nothing when no compilation runs).
void SkipScriptBlanks(const LexerSettings &lex, TextCursor *cursor);
int32_t ScanIdentifier(const LexerSettings &lex, TextCursor *cursor); // characters stored
void ReadToken(const LexerSettings &lex, TextCursor *cursor, int32_t combine, ScriptValue *out);
void ReadRawToken(const LexerSettings &lex, TextCursor *cursor, ScriptValue *out);
void ReadTokenNoIntern(const LexerSettings &lex, TextCursor *cursor, int32_t combine, ScriptValue *out);
// 1, or 0 (nothing kept) when three tokens are already pushed back.
int32_t PushBackToken(TextCursor *cursor, const ScriptValue *token);
int32_t MatchChar(const LexerSettings &lex, TextCursor *cursor, int32_t character);
int32_t TextCursorAtEnd(const TextCursor *cursor);
void SkipToEndOfLine(const LexerSettings &lex, TextCursor *cursor);
int32_t LineEndOffset(const LexerSettings &lex, const TextCursor *cursor);
void SeekCursorToLine(const LexerSettings &lex, TextCursor *cursor, int32_t line, int32_t *start, int32_t *end);
void CopyLineText(const LexerSettings &lex, TextCursor *cursor, uint8_t *pascal);
// The next two characters are "--" (blanks before them skipped, nothing consumed).
int32_t AtComment(const LexerSettings &lex, TextCursor *cursor);

void SaveCursor(CompileCursor *cursor);
void RestoreCursor(ValueContext *values, CompileCursor *cursor);
int32_t PeekAfterParens(const LexerSettings &lex, CompileCursor *cursor, ScriptValue *out);

SymbolId TextToSymbol(const LexerSettings &lex, TextCursor *cursor);
int32_t ValueToSymbolInPlace(ValueContext *values, ScriptValue *value);
