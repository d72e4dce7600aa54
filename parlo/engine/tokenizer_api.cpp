// The exported script tokenizer: hosts and Annexes read Parlo-like text with
// the same lexer as the compiler, on a cursor record they hold. Calls that
// name a movie scan with that movie's interpreter settings (decimal point,
// line continuation) and intern words in the engine's symbol table.
#include <cstring>

#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "parlo/engine/lexer.h"
#include "parlo/values/symbols.h"

#include "snvapi.h"

namespace {

ExecContext *MovieContext(EngineMovie *movie) {
    if (movie == nullptr || movie->record == nullptr || movie->record->stage == nullptr) return nullptr;
    return movie->record->stage->holder.context;
}

bool Settings(EngineMovie *movie, LexerSettings *lex) {
    ExecContext *context = MovieContext(movie);
    if (context == nullptr) return false;
    *lex = LexerSettingsOf(context);
    return true;
}

// A cursor's counts must describe a text the caller still holds; a record
// that is plainly damaged is refused rather than read.
TextCursor *CursorOf(void *cursor) {
    auto *c = static_cast<TextCursor *>(cursor);
    if (c == nullptr || c->text == nullptr || c->position < 0 || c->remaining < 0 || c->pushedCount < 0 ||
        c->pushedCount > kMaxPushedTokens)
        return nullptr;
    if (c->remaining > 0 && *c->text == nullptr) return nullptr;
    return c;
}

// The token's text into the caller's buffer (size - 1 characters and a NUL).
void TokenText(ValueContext *values, const TextCursor *c, ScriptValue *token, char *out, int32_t size) {
    if (out == nullptr || size <= 0) return;
    out[0] = 0;
    size_t n = 0;
    const char *text = nullptr;
    PascalBuffer buffer;
    if (ValueIsString(token->type)) {
        text = StringValueLock(token, &n);
    } else if (token->type == kValueSymbol) {
        text = NameOfSymbol(ValueInt(*token), &n);
    } else if (token->type != kValueNull) {
        PrintValueToBuffer(values, token, buffer);
        text = reinterpret_cast<const char *>(buffer + 1);
        n = PascalLength(buffer);
    }
    (void)c;
    if (text != nullptr) {
        if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
        std::memcpy(out, text, n);
        out[n] = 0;
    }
    if (ValueIsString(token->type)) StringValueUnlock(token);
}

int32_t ReadTokenExport(EngineMovie *movie, void *cursor, char *token, int32_t size, int32_t *kind, int intern) {
    if (kind != nullptr) *kind = 0;
    if (token != nullptr && size > 0) token[0] = 0;
    LexerSettings lex;
    TextCursor *c = CursorOf(cursor);
    if (c == nullptr || !Settings(movie, &lex)) return 0;
    ScriptValue t;
    if (intern) ReadToken(lex, c, 1, &t);
    else ReadTokenNoIntern(lex, c, 1, &t);
    TokenText(lex.values, c, &t, token, size);
    if (kind != nullptr) *kind = static_cast<int32_t>(t.type);
    ReleaseValue(lex.values, t);
    return 1;
}

} // namespace

extern "C" {

int32_t ApiTokenReaderOnHandle(void *cursor, SnvHandle text) {
    if (cursor == nullptr) return 0;
    InitTextCursorOnHandle(static_cast<TextCursor *>(cursor), text);
    return 1;
}

int32_t ApiTokenReaderOnBuffer(void *cursor, const char *text, int32_t length) {
    if (cursor == nullptr) return 0;
    InitTextCursorOnBuffer(static_cast<TextCursor *>(cursor), reinterpret_cast<const uint8_t *>(text), length);
    return 1;
}

int32_t ApiSkipScriptBlanks(EngineMovie *movie, void *cursor) {
    LexerSettings lex;
    TextCursor *c = CursorOf(cursor);
    if (c == nullptr || !Settings(movie, &lex)) return 0;
    SkipScriptBlanks(lex, c);
    return 1;
}

int32_t ApiSkipToEndOfLine(EngineMovie *movie, void *cursor) {
    LexerSettings lex;
    TextCursor *c = CursorOf(cursor);
    if (c == nullptr || !Settings(movie, &lex)) return 0;
    SkipToEndOfLine(lex, c);
    return 1;
}

int32_t ApiReadToken(EngineMovie *movie, void *cursor, char *token, int32_t size, int32_t *kind) {
    return ReadTokenExport(movie, cursor, token, size, kind, 1);
}

int32_t ApiReadTokenNoIntern(EngineMovie *movie, void *cursor, char *token, int32_t size, int32_t *kind) {
    return ReadTokenExport(movie, cursor, token, size, kind, 0);
}

int32_t ApiReadRawToken(EngineMovie *movie, void *cursor, SnvWord *token) {
    if (token != nullptr) token[0] = token[1] = 0;
    LexerSettings lex;
    TextCursor *c = CursorOf(cursor);
    if (c == nullptr || token == nullptr || !Settings(movie, &lex)) return 0;
    ScriptValue t;
    ReadRawToken(lex, c, &t);
    token[0] = t.type; // handed over: the caller releases it (export 4100)
    token[1] = t.data;
    return 1;
}

int32_t ApiPushBackToken(void *ignored, void *cursor, const SnvWord *token) {
    (void)ignored;
    TextCursor *c = CursorOf(cursor);
    if (c == nullptr || token == nullptr) return 0;
    ScriptValue t = MakeValue(static_cast<uint32_t>(token[0]), token[1]);
    // Three tokens at most: a fourth is refused, never written past the record.
    return PushBackToken(c, &t);
}

int32_t ApiMatchChar(EngineMovie *movie, void *cursor, int32_t character) {
    LexerSettings lex;
    TextCursor *c = CursorOf(cursor);
    if (c == nullptr || !Settings(movie, &lex)) return 0;
    return MatchChar(lex, c, character) > 0 ? 1 : 0;
}

int32_t ApiTokenReaderAtEnd(void *ignored, void *cursor) {
    (void)ignored;
    TextCursor *c = CursorOf(cursor);
    if (c == nullptr) return 1;
    return TextCursorAtEnd(c) > 0 ? 1 : 0;
}

int32_t ApiSeekCursorToLine(EngineMovie *movie, void *cursor, int32_t line, int32_t *start, int32_t *end) {
    if (start != nullptr) *start = 0;
    if (end != nullptr) *end = 0;
    LexerSettings lex;
    TextCursor *c = CursorOf(cursor);
    if (c == nullptr || start == nullptr || end == nullptr || !Settings(movie, &lex)) return 0;
    SeekCursorToLine(lex, c, line, start, end);
    return 1;
}

} // extern "C"
