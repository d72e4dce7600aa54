/*
 * Turns script text into a compiled script installed in the current context. CompileScript works
 * on a private copy of the caller's cursor: it first scans the text for handler names, then
 * rewinds and compiles each body, filling a code buffer and a matching line table. BuildScript
 * gathers the finished handlers, names and literals into a ScriptImage for BuildCompiledScript,
 * which copies and verifies it. The CompileState carries all of this, and its first error stops
 * the run unless a callback chooses to go on. Compilations can nest, so the innermost one is kept
 * in gCurrent and the outer one is put back at the end.
 */
#include "parlo/engine/compiler.h"

#include <cstdio>
#include <cstring>

#include "core/base/handles.h"
#include "parlo/engine/compile_expr.h"
#include "parlo/engine/compile_stmt.h"
#include "parlo/engine/opcodes.h"
#include "parlo/engine/script_builder.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

#include "platform/resources.h"

namespace {

CompileState *gCurrent = nullptr; // the innermost running compilation
CompileErrorCallback gCallback = nullptr;

// Event numbers by handler name; any other name has none.
const char *const kEventNames[kEventCount] = {
    "mouseDown",    "mouseUp",        "keyDown",          "keyUp",          "timeout",
    "prepareFrame", "mouseStillDown", "mouseEnter",       "mouseLeave",     "mouseWithin",
    "idle",         "startMovie",     "stopMovie",        "stepMovie",      "enterFrame",
    "exitFrame",    "activateWindow", "deactivateWindow", "closeWindow",    "openWindow",
    "moveWindow",   "zoomWindow",     "resizeWindow",     "rightMouseDown", "rightMouseUp",
};

// Answers the position in kEventNames, so mouseDown gives 0 and rightMouseUp 24, which is the
// 0..24 range HandlerRecord keeps. The order of that table is therefore part of the script format.
int32_t EventNumberOf(SymbolId symbol) {
    for (int32_t e = 0; e < kEventCount; ++e)
        if (LookUpName(kEventNames[e], std::strlen(kEventNames[e])) == symbol) return e;
    return -1;
}

// Grows an array by doubling from 8, so a capacity of 8 with 20 needed goes to 16 and then 32. The
// elements are moved as raw bytes, so T must stay valid when copied that way, and pointers to old
// elements are dead after a growth. On failure the old array and capacity are left as they were.
template <typename T> int32_t Reserve(T **items, int32_t *capacity, int32_t needed) {
    if (needed <= *capacity) return 1;
    int32_t grown = *capacity > 0 ? *capacity * 2 : 8;
    while (grown < needed) grown *= 2;
    auto *made = static_cast<T *>(KvlNewPtrClear(sizeof(T) * static_cast<size_t>(grown)));
    if (made == nullptr) return 0;
    if (*items != nullptr) std::memcpy(static_cast<void *>(made), *items, sizeof(T) * static_cast<size_t>(*capacity));
    KvlDisposePtr(*items);
    *items = made;
    *capacity = grown;
    return 1;
}

void FreeNameTable(NameTable *t) {
    KvlDisposePtr(t->slots);
    *t = NameTable{};
}

// Gives up the references NextToken collected. lastToken is cleared with them because it may be a
// plain copy of a pooled value, and CompileError would otherwise print a value that has been
// released.
void ReleasePool(CompileState *c) {
    for (int32_t i = 0; i < c->poolCount; ++i) ReleaseValue(&c->ctx->values, c->pool[i]);
    c->poolCount = 0;
    c->lastToken = NullValue();
}

// The name of handler `index` of the script being built ("" for handler 0).
void HandlerNameText(CompileState *c, int32_t index, char *out, size_t size) {
    // The empty answer is set first, so an index of -1 (no handler started yet) or an unnamed
    // handler gives "" and callers can leave the name out of their message.
    out[0] = '\0';
    if (index < 0 || index >= c->handlerCount) return;
    int32_t nameIndex = c->handlers[index].image.nameIndex;
    SymbolId symbol = nameIndex >= 0 ? NameIndexToSymbol(c->ctx, c->ctx->currentIndex, nameIndex) : -1;
    size_t n = 0;
    const char *name = symbol >= 0 ? NameOfSymbol(symbol, &n) : nullptr;
    if (name != nullptr) std::snprintf(out, size, "%.*s", static_cast<int>(n), name);
}

// The source line of a code offset, through the handler's line table.
int32_t LineOfCodeOffset(const CompiledHandler &h, int32_t offset) {
    int32_t line = h.image.firstLine, at = 0, passed = 0;
    while (at < h.image.lineTableLength) {
        const uint8_t *e = h.image.lineTable + at;
        // A set high bit means a two-byte entry of 15 bits, high part first; 0x81 0x2C is 300.
        int32_t wide = (e[0] & 0x80) != 0 && at + 1 < h.image.lineTableLength;
        int32_t bytes = wide ? ((e[0] & 0x7F) << 8) | e[1] : e[0];
        if (offset < passed + bytes) return line;
        passed += bytes;
        at += wide ? 2 : 1;
        ++line;
    }
    return h.image.firstLine;
}

// Start and end of a line of the cursor's text, the cursor left as it is;
// 0 when the text has no such line, or that line is the empty one after the
// text's last line end. A line inside a continued logical line gives that
// logical line.
int32_t LineBounds(const LexerSettings &lex, const TextCursor *cursor, int32_t line, int32_t *start, int32_t *end) {
    TextCursor probe = *cursor;
    // A cursor can read through its own textPointer field. The copy must then point at its own
    // field, not at the one in the original. The pushed tokens are dropped from the copy without a
    // release, since the original still holds them.
    if (cursor->text == &cursor->textPointer) probe.text = &probe.textPointer;
    probe.pushedCount = 0;
    SetCursorPosition(&probe, 0);
    int32_t lineStart = 0;
    while (probe.line < line && probe.remaining > 0) {
        SkipToEndOfLine(lex, &probe);
        if (probe.line <= line) lineStart = probe.position;
    }
    *start = *end = lineStart;
    if (probe.line < line || (line > 0 && lineStart == probe.position && probe.remaining == 0)) return 0;
    SetCursorPosition(&probe, lineStart);
    *end = LineEndOffset(lex, &probe);
    return 1;
}

// Line `line` of the cursor's text, with the error marker at `position`
// when that lies on it (-1: no marker). Answers 0 when the text has no
// such line.
int32_t MarkedLineText(const LexerSettings &lex, const TextCursor *cursor, int32_t line, int32_t position,
                       uint8_t *out) {
    PascalSetEmpty(out);
    int32_t start = 0, end = 0;
    if (!LineBounds(lex, cursor, line, &start, &end)) return 0;
    const uint8_t *text = cursor->text != nullptr ? *cursor->text : nullptr;
    const char *question = KvlStringResource(2407);
    if (question == nullptr) question = "?";
    for (int32_t i = start; i < end && text != nullptr; ++i) {
        if (i == position) PascalAppend(out, question, std::strlen(question));
        if (text[i] == 13) break;
        PascalAppend(out, reinterpret_cast<const char *>(text + i), 1);
    }
    // The loop marks a position only before a character it reaches, so a marker at or past the end
    // of the line is added here. It is left out when the line's last byte is a carriage return.
    if (position >= end && position >= start && text != nullptr && (end == start || text[end - 1] != 13))
        PascalAppend(out, question, std::strlen(question));
    return 1;
}

void FreeHandler(CompiledHandler *h) {
    CodeBufferFree(&h->code);
    CodeBufferFree(&h->lines);
    KvlDisposePtr(h->argNames);
    KvlDisposePtr(h->localNames);
    KvlDisposePtr(h->globalNames);
    *h = CompiledHandler{};
}

// Frees everything the state owns, but not the state itself. Handlers are walked to the capacity,
// not the count: entries that were never started are still cleared, and half-made ones own
// whatever buffers they got before the error.
void FreeState(CompileState *c) {
    ReleasePool(c);
    KvlDisposePtr(c->pool);
    FreeNameTable(&c->handlerNames);
    FreeNameTable(&c->properties);
    FreeNameTable(&c->scriptGlobals);
    FreeNameTable(&c->args);
    FreeNameTable(&c->locals);
    FreeNameTable(&c->handlerGlobals);
    CodeBufferFree(&c->code);
    CodeBufferFree(&c->lines);
    for (int32_t i = 0; i < c->handlerCapacity; ++i) FreeHandler(&c->handlers[i]);
    KvlDisposePtr(c->handlers);
    for (int32_t i = 0; i < c->literalCount; ++i) KvlDisposePtr(c->literals[i].bytes);
    KvlDisposePtr(c->literals);
    KvlDisposePtr(c->tellDepths);
    c->tellDepths = nullptr;
    c->tellCount = c->tellCapacity = 0;
}

// The slots of a name table as name indexes, -1 for numbers without a name.
int32_t *NameIndexArray(CompileState *c, const NameTable *t, int32_t count) {
    // At least one element is allocated, so that null can only mean that memory ran out and never
    // that the table was empty.
    auto *out = static_cast<int32_t *>(KvlNewPtr(sizeof(int32_t) * static_cast<size_t>(count > 0 ? count : 1)));
    if (out == nullptr) return nullptr;
    // Gaps are real: a factory handler's arguments start at 1, so for arguments a and b the array
    // has three elements, with -1 at 0 and the two name indexes after it.
    for (int32_t i = 0; i < count; ++i) out[i] = -1;
    for (int32_t i = 0; i < t->count; ++i) {
        int32_t n = t->slots[i].number;
        if (n < 0 || n >= count) continue;
        out[n] = NameIndexOf(c, t->slots[i].symbol);
    }
    return out;
}

// Writes one line-table entry: one byte up to 127, else two with the high bit set in the first.
// 200 becomes 0x80 0xC8. The cap at 32767 is the most that 15 bits can hold.
void AppendLineEntry(CompileState *c, int32_t bytes) {
    if (bytes > 32767) bytes = 32767;
    uint8_t e[2];
    if (bytes < 128) {
        e[0] = static_cast<uint8_t>(bytes);
        if (!CodeBufferAppend(&c->lines, e, 1)) CompileError(c, kCompileErrorOutOfMemory);
    } else {
        e[0] = static_cast<uint8_t>(0x80 | (bytes >> 8));
        e[1] = static_cast<uint8_t>(bytes);
        if (!CodeBufferAppend(&c->lines, e, 2)) CompileError(c, kCompileErrorOutOfMemory);
    }
}

// The table can't be read backwards, because the second byte of a wide entry may have any value
// and look like an entry of its own. Answers -1 for an empty table.
int32_t LastEntryStart(const CompileState *c) {
    // Entries are one byte, or two with the high bit in the first: walk from the start.
    int32_t at = 0, last = -1;
    while (at < c->lines.length) {
        last = at;
        at += (c->lines.bytes[at] & 0x80) != 0 ? 2 : 1;
    }
    return last;
}

// Opens the next handler and clears the per-handler state. Setting the table counts to 0 keeps
// their memory for reuse. It must run before the argument list is read, since it empties args.
void StartHandler(CompileState *c, int32_t nameIndex) {
    c->handlerIndex = c->handlerCount;
    if (!Reserve(&c->handlers, &c->handlerCapacity, c->handlerIndex + 1)) {
        CompileError(c, kCompileErrorOutOfMemory);
        return;
    }
    ++c->handlerCount;
    // The pointer is taken after Reserve, which may have moved the array.
    CompiledHandler *h = &c->handlers[c->handlerIndex];
    *h = CompiledHandler{};
    h->image.nameIndex = nameIndex;
    h->image.eventIndex = -1;
    // startLine receives the cursor's offset in the text, while firstLine receives a line number.
    h->image.startLine = c->cursor->cursor.position;
    h->image.firstLine = c->cursor->cursor.line;
    c->args.count = c->locals.count = c->handlerGlobals.count = 0;
    // In a factory script argument 0 is set aside, so the declared arguments are numbered from 1
    // and argCount includes the unnamed one.
    c->argCount = (c->flags & kScriptFactory) != 0 ? 1 : 0;
    c->localCount = c->handlerGlobalCount = 0;
    c->code.length = 0;
    c->code.failed = 0;
    c->lines.length = 0;
    c->lines.failed = 0;
    c->depth = c->maxDepth = 0;
    c->loopStart = c->exitChain = c->nextChain = c->caseValues = c->insideRepeat = 0;
    c->exitTellChain = c->insideTell = 0;
    c->loopDepth = c->loopTells = c->tellCount = 0;
}

// Closes the handler by moving its buffers and name arrays into the CompiledHandler. Nothing
// happens after an error, which leaves made unset and the buffers with the state for FreeState.
void FinishHandler(CompileState *c) {
    if (c->firstError != 0) return;
    CompiledHandler *h = &c->handlers[c->handlerIndex];
    h->image.firstLine = c->firstBodyLine;
    h->code = c->code;
    h->lines = c->lines;
    // The state must let go of the buffers it handed over. Otherwise the next handler would write
    // into this one's code and FreeState would free them twice.
    c->code = CodeBuffer{};
    c->lines = CodeBuffer{};
    // The image only borrows these pointers. They stay good when the handler array grows, because
    // the array's elements move but the buffers they point to do not.
    h->image.code = h->code.bytes;
    h->image.codeLength = h->code.length;
    h->image.lineTable = h->lines.bytes;
    h->image.lineTableLength = h->lines.length;
    // The arrays are stored in the handler before they are checked, so that FreeHandler releases
    // those that were made if another one failed.
    h->argNames = NameIndexArray(c, &c->args, c->argCount);
    h->localNames = NameIndexArray(c, &c->locals, c->localCount);
    h->globalNames = NameIndexArray(c, &c->handlerGlobals, c->handlerGlobalCount);
    if (h->argNames == nullptr || h->localNames == nullptr || h->globalNames == nullptr) {
        CompileError(c, kCompileErrorOutOfMemory);
        return;
    }
    h->image.argNames = h->argNames;
    h->image.argCount = c->argCount;
    h->image.localNames = h->localNames;
    h->image.localCount = c->localCount;
    h->image.globalNames = h->globalNames;
    h->image.globalCount = c->handlerGlobalCount;
    h->made = 1;
}

// Handler bodies: statement lines until one that starts with `on` or `end`.
void CompileHandlerBody(CompileState *c) {
    c->firstBodyLine = c->cursor->cursor.line;
    if ((c->flags & kCompileExpression) != 0) {
        c->statementCodeStart = 0;
        c->statementLine = c->cursor->cursor.line;
        if (CompileExpression(c, kEndNone)) {
            // The expression's value is handed to a call by the name kTokReturn, so that running
            // the text answers the value.
            EmitOp(c, kOpCommandCount, 1, 1);
            EmitNameCall(c, kTokReturn, -2);
        }
        AddLineEntries(c);
        // The text is one expression: anything after it but blank lines and
        // comments would be dropped unseen, so it is an error.
        while (c->firstError == 0 && !AtTextEnd(c)) {
            if (!IsEnd(NextToken(c))) {
                CompileError(c, kCompileErrorExpectedEndOfStatement);
                break;
            }
            SkipLine(c);
        }
        ReleasePool(c);
    } else {
        while (c->firstError == 0 && !AtTextEnd(c)) {
            // Each statement line starts again from a stack depth of 0, so a miscount left by one
            // statement does not carry into the next. maxDepth is kept for the whole handler.
            c->depth = 0;
            if (!CompileStatementLine(c)) break;
        }
    }
    // A return is emitted after every body, so code that runs off its last statement still leaves
    // the handler.
    EmitReturn(c);
    FinishHandler(c);
}

void CompileNamedHandler(CompileState *c) {
    ScriptValue name = NextToken(c);
    if (!IsName(name)) {
        CompileError(c, kCompileErrorNameExpected);
        return;
    }
    // The name index is made before the handler is started, so a full name table leaves no
    // half-made handler behind. NameIndexOf has already reported the error.
    int32_t nameIndex = NameIndexOf(c, ValueInt(name));
    if (nameIndex < 0) return;
    StartHandler(c, nameIndex);
    if (c->firstError != 0) return;
    c->handlers[c->handlerIndex].image.eventIndex = -1;
    // Numbering goes on from what StartHandler set: 1 in a factory script, else 0. A repeated
    // argument name is an error here, and the parentheses are optional.
    c->argCount = CompileNameList(c, &c->args, c->argCount, 0, 1);
    if (c->firstError != 0) return;
    SkipLine(c);
    CompileHandlerBody(c);
}

// First pass: records each handler name with its number, so that a body can refer to a handler
// defined further down. The numbers count up from first in text order and must match the order in
// which the second pass calls StartHandler. Names used twice are refused here.
void PredeclareHandlers(CompileState *c, int32_t first) {
    TextCursor *t = &c->cursor->cursor;
    int32_t position = t->position, line = t->line;
    int32_t number = first;
    while (c->firstError == 0 && !TextCursorAtEnd(t)) {
        ScriptValue start = NextToken(c);
        if (IsSym(start, kKwOn) || (c->handlerKeyword >= 0 && IsSym(start, c->handlerKeyword))) {
            ScriptValue name = NextToken(c);
            if (!IsName(name)) {
                CompileError(c, kCompileErrorNameExpected);
                break;
            }
            if (NameTableFind(&c->handlerNames, ValueInt(name)) >= 0) {
                CompileError(c, kCompileErrorNameAlreadyUsed);
                break;
            }
            if (number >= kMaxScriptHandlers) {
                CompileLimitError(c, "more than 32,767 handlers");
                break;
            }
            if (!NameTableAdd(c, &c->handlerNames, ValueInt(name), number++)) break;
        }
        SkipLine(c);
    }
    ReleasePool(c);
    // Tokens pushed back during the scan belong to a later place in the text and must go before
    // the cursor is rewound.
    ReleaseCursorTokens(&c->ctx->values, t);
    // The bytes scanned are given back before position is reset. A scan from 10 to 100 that ended
    // with 0 remaining restores 90.
    t->remaining += t->position - position;
    t->position = position;
    t->line = line;
}

// Gathers the state into a ScriptImage and has it built and verified. Answers 1 with *out set. An
// answer of 0 can also mean that the observer declined the build, in which case firstError stays
// 0. The image's arrays live only until the end of this function, so an observer must not keep
// pointers into them.
int32_t BuildScript(CompileState *c, uint32_t flags, const CompileOptions *options, KvlHandle *out) {
    int32_t *propertyNames = NameIndexArray(c, &c->properties, c->properties.count > 0 ? MaxNumber(&c->properties) : 0);
    int32_t globalCount = c->scriptGlobals.count > 0 ? MaxNumber(&c->scriptGlobals) : 0;
    int32_t *globalNames = NameIndexArray(c, &c->scriptGlobals, globalCount);
    auto *images = static_cast<HandlerImage *>(
        KvlNewPtrClear(sizeof(HandlerImage) * static_cast<size_t>(c->handlerCount > 0 ? c->handlerCount : 1)));
    auto *literals = static_cast<LiteralImage *>(
        KvlNewPtrClear(sizeof(LiteralImage) * static_cast<size_t>(c->literalCount > 0 ? c->literalCount : 1)));
    int32_t answer = 0;
    if (propertyNames == nullptr || globalNames == nullptr || images == nullptr || literals == nullptr) {
        CompileError(c, kCompileErrorOutOfMemory);
    } else {
        for (int32_t i = 0; i < c->handlerCount; ++i) {
            images[i] = c->handlers[i].image;
            // Events are settled only here, by name. Handler 0 has name index -1 and so gets no
            // event number this way.
            SymbolId name =
                images[i].nameIndex >= 0 ? NameIndexToSymbol(c->ctx, c->ctx->currentIndex, images[i].nameIndex) : -1;
            images[i].eventIndex = name >= 0 ? EventNumberOf(name) : -1;
            c->handlers[i].image.eventIndex = images[i].eventIndex;
        }
        for (int32_t i = 0; i < c->literalCount; ++i) {
            literals[i].type = c->literals[i].type;
            literals[i].bytes = c->literals[i].bytes;
            literals[i].length = c->literals[i].length;
            literals[i].number = c->literals[i].number;
        }
        ScriptImage image{};
        image.flags = flags;
        image.memberRef = c->memberRef;
        image.factoryNameIndex = -1;
        image.propertyNames = propertyNames;
        image.propertyCount = c->properties.count > 0 ? MaxNumber(&c->properties) : 0;
        image.globalNames = globalNames;
        image.globalCount = globalCount;
        image.handlers = images;
        image.handlerCount = c->handlerCount;
        image.literals = literals;
        image.literalCount = c->literalCount;
        int32_t build = 1;
        // The observer sees the finished image before anything is built; if it answers 0, no
        // script is made and no error is raised.
        if (options != nullptr && options->observer != nullptr) build = options->observer(options->observerArg, &image);
        if (build) {
            VerifyResult result{};
            KvlHandle script = nullptr;
            if (!BuildCompiledScript(c->ctx, &image, &script, &result)) {
                if (c->ctx->values.errorNumber == kRuntimeErrorOutOfMemory) {
                    // The builder raised "out of memory" at run level; here it is a compile error.
                    c->ctx->values.errorNumber = 0;
                    // The run-level error is cleared so that a running script does not stop for a
                    // failed compilation.
                    c->ctx->values.state = 0;
                    CompileError(c, kCompileErrorOutOfMemory);
                } else {
                    NoteRefusedScript(result.message);
                    char name[64];
                    HandlerNameText(c, result.handler, name, sizeof name);
                    if (result.handler >= 0 && result.handler < c->handlerCount) {
                        const CompiledHandler &h = c->handlers[result.handler];
                        // The verifier names a code offset, which the line table turns back into a
                        // source line. A fault without an offset is shown at the handler's first
                        // line. Column -1 means that the line is known but no marker is drawn.
                        c->errorLine = result.offset >= 0 ? LineOfCodeOffset(h, result.offset) : h.image.firstLine;
                        c->errorColumn = -1;
                        c->reason[0] = '\0';
                        int n = name[0] != '\0'
                                    ? std::snprintf(c->reason, sizeof c->reason, "handler %s: %s", name, result.message)
                                    : std::snprintf(c->reason, sizeof c->reason, "%s", result.message);
                        if (n < 0) c->reason[0] = '\0'; // a reason longer than the buffer is only cut
                    } else {
                        std::snprintf(c->reason, sizeof c->reason, "%s", result.message);
                    }
                    // Must be set before CompileError, which would otherwise take the place from
                    // the cursor, and that stands at the end of the text by now.
                    c->errorPlaceKnown = 1;
                    CompileError(c, kCompileRefused);
                }
            } else {
                if ((flags & kScriptHandlerZeroEvents) != 0 && c->handlerCount > 0) {
                    SetDefaultEventHandler(script, 1, 0);
                    SetDefaultEventHandler(script, 15, 0);
                }
                *out = script;
                answer = 1;
            }
        }
    }
    KvlDisposePtr(propertyNames);
    KvlDisposePtr(globalNames);
    KvlDisposePtr(images);
    KvlDisposePtr(literals);
    return answer;
}

} // namespace

// One more than the highest number in the table, or 0 when it is empty: numbers 0 and 2 give 3. It
// serves both as an array length and as the next free number.
int32_t MaxNumber(const NameTable *t) {
    int32_t most = 0;
    for (int32_t i = 0; i < t->count; ++i)
        if (t->slots[i].number + 1 > most) most = t->slots[i].number + 1;
    return most;
}

// There is one callback for all contexts. It is asked about errors in the text and goes on with
// the compilation by answering 0; while it is null, errors go to the engine's reportError hook.
void SetCompileErrorCallback(CompileErrorCallback callback) { gCallback = callback; }

// Error n has its text in string resource 2600 + n, so error 5 reads 2605. The answer is never
// null: an unknown number or a missing resource gives "".
const char *CompileErrorText(int32_t n) {
    const char *text =
        (n > 0 && n < 100) || n == kCompileRefused ? KvlStringResource(static_cast<uint32_t>(2600 + n)) : nullptr;
    return text != nullptr ? text : "";
}

// Makes the message and the marked source line for error n, and answers the line counted from 1.
// The details come from the innermost running compilation, so it has to be called while that still
// runs, as from the callback. If no compilation holds this error, only the plain text is given and
// the answer is 0.
int32_t DescribeCompileError(int32_t n, uint8_t *message, uint8_t *lineText) {
    const char *text = CompileErrorText(n);
    size_t length = std::strlen(text);
    // A text that ends in a blank leaves room for the name it is about.
    size_t trimmed = length;
    while (trimmed > 0 && text[trimmed - 1] == ' ') --trimmed;
    PascalFromBytes(message, text, trimmed);
    PascalSetEmpty(lineText);
    CompileState *c = gCurrent;
    if (c == nullptr || c->firstError != n) return 0;
    if (trimmed < length) {
        if (c->errorNear[0] != '\0') {
            PascalAppend(message, " near ", 6);
            PascalAppend(message, c->errorNear, std::strlen(c->errorNear));
        } else {
            const char *end = " at the end of the line";
            PascalAppend(message, end, std::strlen(end));
        }
    } else if (c->reason[0] != '\0') {
        PascalAppend(message, " (", 2);
        PascalAppend(message, c->reason, std::strlen(c->reason));
        PascalAppend(message, ")", 1);
    }
    int32_t line = c->errorLine;
    int32_t position = c->errorColumn;
    // An error seen at the very end of the text belongs to its last line.
    while (!MarkedLineText(c->lex, &c->cursor->cursor, line, position, lineText) && line > 0) {
        --line;
        position = -1;
    }
    return line + 1;
}

int32_t PushTellDepth(CompileState *c, int32_t depth) {
    if (!Reserve(&c->tellDepths, &c->tellCapacity, c->tellCount + 1)) return CompileError(c, kCompileErrorOutOfMemory);
    c->tellDepths[c->tellCount++] = depth;
    return 1;
}

// Reports an exceeded limit under the out-of-memory number, with the real cause in reason, which
// DescribeCompileError adds in brackets. That number also keeps the callback from stepping over
// it.
int32_t CompileLimitError(CompileState *c, const char *what) {
    if (c->firstError != 0) return 0;
    char name[64];
    HandlerNameText(c, c->handlerIndex, name, sizeof name);
    if (name[0] != '\0') std::snprintf(c->reason, sizeof c->reason, "handler %s: %s", name, what);
    else std::snprintf(c->reason, sizeof c->reason, "%s", what);
    return CompileError(c, kCompileErrorOutOfMemory);
}

void ReportCompileError(int32_t n) {
    if (gCurrent != nullptr) CompileError(gCurrent, n);
}

// Records the first error and reports it; later ones are ignored until that one is cleared. The
// answer is always 0, so a caller can fail with "return CompileError(...)".
int32_t CompileError(CompileState *c, int32_t n) {
    if (c->firstError != 0 || n == 0) return 0;
    // Set before the callback or hook runs, because DescribeCompileError gives details only when
    // firstError equals the number it is asked about.
    c->firstError = n;
    c->continueAfterError = 0;
    if (!c->errorPlaceKnown) {
        const TextCursor &t = c->cursor->cursor;
        c->errorLine = t.line;
        int32_t start = 0, end = 0;
        LineBounds(c->lex, &t, t.line, &start, &end);
        c->errorColumn = t.position >= start ? t.position : -1;
        c->errorNear[0] = '\0';
        // The last token read becomes the "near" text of the message: a symbol by its name, other
        // values as printed. A null token leaves it empty.
        const ScriptValue &token = c->lastToken;
        if (token.type == kValueSymbol) {
            size_t length = 0;
            const char *name = NameOfSymbol(ValueInt(token), &length);
            if (name != nullptr)
                std::snprintf(c->errorNear, sizeof c->errorNear, "%.*s", static_cast<int>(length), name);
        } else if (token.type != kValueNull) {
            PascalBuffer printed;
            PrintValueToBuffer(&c->ctx->values, &token, printed);
            std::snprintf(c->errorNear, sizeof c->errorNear, "%.*s", static_cast<int>(PascalLength(printed)),
                          reinterpret_cast<const char *>(printed + 1));
        }
    }
    // Out of memory and a refused script are no faults of the text that a
    // callback could step over; the host hears of them all the same.
    bool skippable = n != kCompileErrorOutOfMemory && n != kCompileRefused;
    // Errors in a single expression are not reported here at all; the caller learns of them from
    // CompileScript's answer.
    if ((c->flags & kCompileExpression) == 0) {
        if (gCallback != nullptr && skippable) {
            c->continueAfterError = gCallback(c->ctx, c->building, c->handlerIndex, &c->cursor->cursor, n) == 0 ? 1 : 0;
        } else if ((c->flags & kScriptHidden) == 0) {
            // The default report stays silent for hidden scripts.
            ScriptEngineState *state = EngineOf(c->ctx);
            if (state != nullptr && state->hooks.reportError != nullptr) state->hooks.reportError(c->ctx, 2600, n);
        }
    }
    return 0;
}

// Reads a token and keeps a reference to it in the pool when its type owns memory. Callers use the
// token without releasing it, but only until the next ReleasePool, which runs at the end of each
// statement line.
ScriptValue NextToken(CompileState *c) {
    ScriptValue t;
    ReadToken(c->lex, &c->cursor->cursor, 1, &t);
    if (ValueOwns(t.type)) {
        if (!Reserve(&c->pool, &c->poolCapacity, c->poolCount + 1)) {
            ReleaseValue(&c->ctx->values, t);
            CompileError(c, kCompileErrorOutOfMemory);
            return NullValue();
        }
        c->pool[c->poolCount++] = t;
    }
    if (t.type == kValueSymbol) c->lastWord = ValueInt(t);
    c->lastToken = t;
    return t;
}

void PushBack(CompileState *c, ScriptValue token) {
    // The pool still holds the reference from the first read, so the cursor needs one of its own.
    // When the token is read again, NextToken puts that second reference in the pool too.
    RetainValue(&c->ctx->values, &token);
    if (!PushBackToken(&c->cursor->cursor, &token)) {
        ReleaseValue(&c->ctx->values, token);
        CompileError(c, kCompileErrorOutOfMemory);
    }
}

int32_t Accept(CompileState *c, SymbolId id) {
    ScriptValue t = NextToken(c);
    if (IsSym(t, id)) return 1;
    PushBack(c, t);
    return 0;
}

// Leaves the text position as it was, but lastToken and, for a symbol, lastWord now hold the token
// looked at.
int32_t PeekIs(CompileState *c, SymbolId id) {
    ScriptValue t = NextToken(c);
    PushBack(c, t);
    return IsSym(t, id);
}

SymbolId Sym(const char *name) { return InternCName(name); }

int32_t NameIndexOf(CompileState *c, SymbolId symbol) {
    ValueContext *v = &c->ctx->values;
    // The run-level error state is saved because InternNameInContext may change it, while a
    // compilation may be running inside a script.
    int32_t error = v->errorNumber, state = v->state;
    int32_t index = InternNameInContext(c->ctx, symbol, 0);
    if (index < 0) {
        // The name table raised "out of memory" at run level; here it is a
        // compile error, and the running context goes on as it was.
        v->errorNumber = error;
        v->state = state;
        if (MemoryFailed()) CompileError(c, kCompileErrorOutOfMemory);
        else CompileLimitError(c, "more names than a script context holds (32,767)");
    }
    return index;
}

int32_t NameTableFind(const NameTable *t, SymbolId symbol) {
    for (int32_t i = 0; i < t->count; ++i)
        if (t->slots[i].symbol == symbol) return t->slots[i].number;
    return -1;
}

int32_t NameTableAdd(CompileState *c, NameTable *t, SymbolId symbol, int32_t number) {
    if (!Reserve(&t->slots, &t->capacity, t->count + 1)) return CompileError(c, kCompileErrorOutOfMemory);
    t->slots[t->count++] = NameSlot{symbol, number};
    return 1;
}

// Finds what a name stands for, in the order property, global, argument, local, so a property
// hides an argument of the same name. Kinds 4 and 5 give the variable's number in the handler; the
// others give a name index. An unknown name follows the script's flags first, and only then does
// kResolveCreate make a local. With a mode other than kResolveCreate and kResolveDeclared, an
// unknown name answers 0 without an error.
int32_t ResolveVariable(CompileState *c, SymbolId name, int32_t *kind, int32_t *operand, int32_t mode) {
    if (NameTableFind(&c->properties, name) >= 0) {
        *kind = 3;
    } else if (NameTableFind(&c->handlerGlobals, name) >= 0 || NameTableFind(&c->scriptGlobals, name) >= 0) {
        *kind = 2;
    } else if ((*operand = NameTableFind(&c->args, name)) >= 0) {
        *kind = 4;
        return 1;
    } else if ((*operand = NameTableFind(&c->locals, name)) >= 0) {
        *kind = 5;
        return 1;
    } else if ((c->flags & kScriptNewNamesGlobal) != 0) {
        *kind = 1;
    } else if ((c->flags & kCompileNewNamesByName) != 0) {
        *kind = 0;
    } else if (mode == kResolveCreate) {
        if (c->localCount >= kMaxHandlerVariables) return CompileLimitError(c, "more than 32,767 local variables");
        if (!NameTableAdd(c, &c->locals, name, c->localCount)) return 0;
        *kind = 5;
        *operand = c->localCount++;
        return 1;
    } else {
        if (mode == kResolveDeclared) CompileError(c, kCompileErrorVariableUsedBeforeAssigned);
        return 0;
    }
    *operand = NameIndexOf(c, name);
    return *operand >= 0 ? 1 : 0;
}

// Reads names separated by commas into t, numbers them from first and answers the next free
// number. With redefine, a repeated name is passed over and uses up no number: x, y, x from 2
// gives x 2, y 3 and answers 4. An empty list is accepted, with or without parentheses. Errors are
// left in firstError, so callers have to look there.
int32_t CompileNameList(CompileState *c, NameTable *t, int32_t first, int32_t redefine, int32_t parens) {
    int32_t number = first, open = 0;
    ScriptValue token = NextToken(c);
    if (parens && IsSym(token, kTokLParen)) {
        open = 1;
        token = NextToken(c);
        if (IsSym(token, kTokRParen)) return number;
    }
    if (IsEnd(token)) {
        if (open) CompileError(c, kCompileErrorRightParenthesisExpected);
        return number;
    }
    for (;;) {
        if (!IsName(token)) {
            CompileError(c, kCompileErrorSymbolExpected);
            return number;
        }
        if (NameTableFind(t, ValueInt(token)) >= 0) {
            if (!redefine) {
                CompileError(c, kCompileErrorVariableAlreadyDefined);
                return number;
            }
        } else if (t == &c->args && number >= kMaxHandlerVariables) {
            CompileLimitError(c, "more than 32,767 arguments");
            return number;
        } else if (NameTableAdd(c, t, ValueInt(token), number)) {
            ++number;
        } else {
            return number;
        }
        token = NextToken(c);
        if (IsSym(token, kTokComma)) {
            token = NextToken(c);
            continue;
        }
        if (open && IsSym(token, kTokRParen)) return number;
        if (IsEnd(token)) {
            if (open) CompileError(c, kCompileErrorRightParenthesisExpected);
            return number;
        }
        CompileError(c, kCompileErrorCommaExpected);
        return number;
    }
}

// Emits a push of the string and reuses an equal literal, compared byte for byte, so texts that
// differ in case stay apart.
int32_t AddStringLiteral(CompileState *c, const char *bytes, int32_t length) {
    for (int32_t i = 0; i < c->literalCount; ++i) {
        const CompiledLiteral &l = c->literals[i];
        if (l.type == kValueOldString && l.length == length &&
            (length == 0 || std::memcmp(l.bytes, bytes, static_cast<size_t>(length)) == 0))
            return EmitOp(c, kOpPushLiteral, i, 1);
    }
    if (!Reserve(&c->literals, &c->literalCapacity, c->literalCount + 1))
        return CompileError(c, kCompileErrorOutOfMemory);
    auto *copy = static_cast<char *>(KvlNewPtr(static_cast<size_t>(length) + 1));
    if (copy == nullptr) return CompileError(c, kCompileErrorOutOfMemory);
    if (length > 0) std::memcpy(copy, bytes, static_cast<size_t>(length));
    copy[length] = 0;
    // The count goes up only after the copy exists, in the next statement, so FreeState never
    // meets an entry without its bytes set.
    c->literals[c->literalCount] = CompiledLiteral{kValueOldString, copy, length, 0.0};
    return EmitOp(c, kOpPushLiteral, c->literalCount++, 1);
}

int32_t AddLiteral(CompileState *c, const ScriptValue &value) {
    if (ValueIsString(value.type)) {
        ScriptValue v = value;
        size_t count = 0;
        const char *text = StringValueLock(&v, &count);
        int32_t ok = AddStringLiteral(c, text != nullptr ? text : "", static_cast<int32_t>(count));
        StringValueUnlock(&v);
        return ok;
    }
    if (value.type == kValueOldFloat || value.type == kValueBoxedFloat) {
        double d = 0;
        ValueToFloat(&c->ctx->values, &value, &d);
        // Floats are compared by their bits, not by value, so 0.0 and -0.0 remain two literals.
        for (int32_t i = 0; i < c->literalCount; ++i)
            if (c->literals[i].type == kValueOldFloat && std::memcmp(&c->literals[i].number, &d, sizeof d) == 0)
                return EmitOp(c, kOpPushLiteral, i, 1);
        if (!Reserve(&c->literals, &c->literalCapacity, c->literalCount + 1))
            return CompileError(c, kCompileErrorOutOfMemory);
        c->literals[c->literalCount] = CompiledLiteral{kValueOldFloat, nullptr, 8, d};
        return EmitOp(c, kOpPushLiteral, c->literalCount++, 1);
    }
    // Other types, integers among them, have no literal form here and are refused.
    return CompileError(c, kCompileErrorOperandExpected);
}

int32_t HandlerNumberOf(CompileState *c, SymbolId name) { return NameTableFind(&c->handlerNames, name); }

// Pushed-back tokens are dropped first, or they would be read as the beginning of the next line.
void SkipLine(CompileState *c) {
    ReleaseCursorTokens(&c->ctx->values, &c->cursor->cursor);
    SkipToEndOfLine(c->lex, &c->cursor->cursor);
}

void AddLineEntries(CompileState *c) {
    if (c->firstError != 0) return;
    int32_t bytes = c->code.length - c->statementCodeStart;
    AppendLineEntry(c, bytes);
    for (int32_t l = c->statementLine; l < c->cursor->cursor.line; ++l) AppendLineEntry(c, 0);
    c->statementCodeStart = c->code.length;
    c->statementLine = c->cursor->cursor.line;
}

// Closes the current line in the middle of a statement and moves to the next one, so code that
// follows is counted for its own line. Tokens read earlier are released here and must not be used
// afterwards.
void FlushLineEntry(CompileState *c) {
    AddLineEntries(c);
    ReleasePool(c);
    SkipLine(c);
    c->statementCodeStart = c->code.length;
    c->statementLine = c->cursor->cursor.line;
}

// Counts code emitted since the last entry as part of that entry, without starting a new line.
void AddToLastEntry(CompileState *c) {
    if (c->firstError != 0) return;
    int32_t bytes = c->code.length - c->statementCodeStart;
    int32_t at = LastEntryStart(c);
    if (bytes <= 0 || at < 0) return;
    const uint8_t *e = c->lines.bytes + at;
    int32_t old = (e[0] & 0x80) != 0 ? ((e[0] & 0x7F) << 8) | e[1] : e[0];
    // The entry is cut off and written again because it may change size: 120 and 20 more bytes
    // make 140, which needs two bytes instead of one. Its old value is read before the append,
    // which may move the buffer.
    c->lines.length = at;
    AppendLineEntry(c, old + bytes);
    c->statementCodeStart = c->code.length;
}

// Compiles one statement with its line entries and moves to the next line. Answers 0 when
// CompileStatement does, and then the cursor is left for the caller to read that line itself.
int32_t CompileStatementLine(CompileState *c) {
    c->statementCodeStart = c->code.length;
    c->statementLine = c->cursor->cursor.line;
    c->statementError = 0;
    if (!CompileStatement(c)) return 0;
    if (c->firstError == 0) {
        AddLineEntries(c);
    } else if (c->continueAfterError && c->firstError != kCompileErrorOutOfMemory) {
        // The callback chose to go on: the statement's code is dropped.
        c->code.length = c->statementCodeStart;
        // The error has to be cleared before AddLineEntries, which does nothing while one is set.
        // With the code dropped, it writes an empty entry, and later lines keep their numbers.
        c->firstError = 0;
        c->continueAfterError = 0;
        AddLineEntries(c);
    }
    ReleasePool(c);
    SkipLine(c);
    c->statementCodeStart = c->code.length;
    c->statementLine = c->cursor->cursor.line;
    return 1;
}

// Compiles the cursor's text and installs the script; answers 0 or the number of the first error.
// A keyword below 0 makes the whole text one unnamed handler. With 0 as the answer *out can still
// be null, when the observer declined the build. The context entry holds the script's one
// reference, so *out is borrowed.
int32_t CompileScript(ExecContext *context, TextCursor *cursor, SymbolId handlerKeyword, uint32_t flags,
                      int32_t additionalWord, int32_t memberRef, KvlHandle *out, const CompileOptions *options) {
    (void)additionalWord; // kept by the header of stored scripts; the in-memory script has no word for it
    *out = nullptr;
    if (options != nullptr && options->builtCopy != nullptr) *options->builtCopy = nullptr;
    if (context == nullptr || cursor == nullptr) return 1;
    auto *c = static_cast<CompileState *>(KvlNewPtrClear(sizeof(CompileState)));
    auto *cc = static_cast<CompileCursor *>(KvlNewPtrClear(sizeof(CompileCursor)));
    if (c == nullptr || cc == nullptr) {
        KvlDisposePtr(c);
        KvlDisposePtr(cc);
        return 1;
    }
    // A compilation can start while another runs, from a callback for instance. gCurrent and
    // nameCallOpcode are saved here and put back at the end.
    CompileState *outer = gCurrent;
    gCurrent = c;
    ScriptEngineState *state = EngineOf(context);
    uint8_t outerCallOpcode = state != nullptr ? state->nameCallOpcode : 0;
    if (state != nullptr) state->nameCallOpcode = kOpCallByName;

    cc->cursor = *cursor;
    if (cursor->text == &cursor->textPointer) cc->cursor.text = &cc->cursor.textPointer;
    c->ctx = context;
    c->cursor = cc;
    c->lex = LexerSettingsOf(context);
    c->lex.lineStrings = (flags & kScriptHidden) != 0 ? 1 : 0;
    c->lex.oldContinuation = options != nullptr ? options->oldContinuation : 0;
    c->flags = flags;
    c->handlerKeyword = handlerKeyword;
    c->memberRef = memberRef;
    c->handlerIndex = -1;

    if (context->currentIndex < 0) CompileError(c, kCompileErrorOutOfMemory);
    // Makes the name in kKwMe property 0 of a factory script, so its declared properties are
    // numbered from 1.
    if ((flags & kScriptFactory) != 0) NameTableAdd(c, &c->properties, kKwMe, 0);

    if (c->firstError == 0 && handlerKeyword >= 0) {
        int32_t zero = (flags & kCompileHandlerZero) != 0 ? 1 : 0;
        // When the text may open with statements outside any handler, these become handler 0, so
        // the named handlers are numbered from 1.
        PredeclareHandlers(c, zero);
        if (zero && c->firstError == 0) {
            StartHandler(c, -1);
            if (c->firstError == 0) CompileHandlerBody(c);
            // Only the flags passed on to BuildScript lose the movie bit; c->flags still has it.
            flags &= ~uint32_t{kScriptMovie};
        }
        while (c->firstError == 0 && !AtTextEnd(c)) {
            ScriptValue t = NextToken(c);
            if (IsSym(t, kKwOn) || IsSym(t, handlerKeyword)) {
                CompileNamedHandler(c);
                continue; // the body ended at a line the loop reads again
            }
            if (IsSym(t, kKwEnd) || IsEnd(t)) {
                // nothing
            } else if (IsSym(t, kKwGlobal)) {
                // Starting from MaxNumber lets several global lines add up: after "a, b" a second
                // line begins at 2. The answer can be ignored because the table itself holds the
                // numbers.
                CompileNameList(c, &c->scriptGlobals, MaxNumber(&c->scriptGlobals), 0, 0);
            } else if (IsSym(t, kKwProperty)) {
                CompileNameList(c, &c->properties, MaxNumber(&c->properties), 0, 0);
            } else {
                CompileError(c, kCompileErrorHandlerDefinitionExpected);
            }
            ReleasePool(c);
            SkipLine(c);
        }
    } else if (c->firstError == 0) {
        StartHandler(c, -1);
        if (c->firstError == 0) CompileHandlerBody(c);
    }

    KvlHandle script = nullptr;
    if (c->firstError == 0 && BuildScript(c, flags, options, &script) && c->firstError == 0 && script != nullptr) {
        // The copy is taken before the source text is attached and before the script joins a
        // context, so it carries neither that text nor a script number.
        if (options != nullptr && options->builtCopy != nullptr) *options->builtCopy = KvlDuplicateHandle(script);
        if ((flags & kScriptKeepsText) != 0 && cursor->text != &cursor->textPointer) {
            // The cursor reads a handle: the script keeps a copy of its text.
            auto *source = reinterpret_cast<KvlHandle>(const_cast<uint8_t **>(cursor->text));
            ScriptOf(script)->sourceText = KvlDuplicateHandle(source);
        }
        // A script that could not be added belongs to no context yet, so it has to be discarded
        // here.
        if (InstallCompiledScript(context, script) < 0) {
            DiscardCompiledScript(context, script);
            CompileError(c, kCompileErrorOutOfMemory);
        } else {
            *out = script;
        }
    }
    // Read before the state is freed below.
    int32_t error = c->firstError;
    ReleaseCursorTokens(&context->values, &cc->cursor);
    // The caller's cursor follows the compilation (its pushed tokens were consumed).
    uint8_t *const *text = cursor->text;
    *cursor = cc->cursor;
    // The caller's own text pointer is put back, because the copy's may point into cc, which is
    // about to be freed. Position and line do carry over, also after an error, which is how
    // ShowCompileErrorAlert finds the place.
    cursor->text = text;
    cursor->pushedCount = 0;
    FreeState(c);
    KvlDisposePtr(c);
    KvlDisposePtr(cc);
    if (state != nullptr) state->nameCallOpcode = outerCallOpcode;
    gCurrent = outer;
    return error;
}

// Shows an error after CompileScript has returned, and leaves *position alone when there is none.
// The line comes from where the caller's cursor stopped. The compilation is over by then, so the
// message is just the plain text unless an outer compilation holds the same error.
void ShowCompileErrorAlert(ExecContext *context, KvlHandle script, TextCursor *cursor, int32_t error,
                           int32_t *position) {
    if (error == 0) return;
    *position = cursor->position;
    PascalBuffer line;
    MarkedLineText(LexerSettingsOf(context), cursor, cursor->line, cursor->position, line);
    PascalBuffer message, unused;
    DescribeCompileError(error, message, unused);
    ScriptEngineState *state = EngineOf(context);
    if (state != nullptr && state->hooks.showErrorAlert != nullptr)
        state->hooks.showErrorAlert(context, script, error, line, message);
}

namespace {
// The message of the last refused script, kept outside the CompileState so that it can be read
// after the compilation ends. The next refusal overwrites it.
char gRefused[96];
}
void NoteRefusedScript(const char *message) {
    // Copies at most 95 characters. The last byte is then set by hand, since strncpy adds no end
    // mark when the message fills the space.
    std::strncpy(gRefused, message != nullptr ? message : "", sizeof gRefused - 1);
    gRefused[sizeof gRefused - 1] = 0;
}
const char *LastRefusedScriptMessage() { return gRefused; }
