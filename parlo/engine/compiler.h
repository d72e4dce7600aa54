// The Parlo compiler driver: CompileScript turns a script text into a
// CompiledScript. It declares the handler names up front (so that a handler
// may call one defined further down by number), compiles each handler's
// statement lines, resolves variable names to kinds and operands, collects
// literals, name tables and line tables, builds the event table, and keeps
// the first compile error of the compilation (message 2600 + n).
//
// Compilations nest (`do` and `value` compile while a script runs): each one
// has its own CompileState, and the state of an outer one is restored when
// the inner one ends.
//
// This header also gathers what the expression and statement units share.
#pragma once

#include <cstdint>

#include "parlo/engine/compile_errors.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/emitter.h"
#include "parlo/engine/lexer.h"

// Compile flags beyond those compiled_script.h names.
enum : uint32_t {
    kCompileNewNamesByName = 0x8,
    kCompileFromValue = 0x20,
    kCompileExpression = 0x40,
    kCompileHandlerZero = 0x400,
};

// Keyword symbols the compiler tests (seeded names, fixed ids).
enum : SymbolId {
    kKwPut = 47,
    kKwTo = 48,
    kKwIf = 49,
    kKwInto = 50,
    kKwBefore = 51,
    kKwAfter = 52,
    kKwDone = 59,
    kKwFrame = 60,
    kKwOf = 62,
    kKwMe = 63,
    kKwWhile = 66,
    kKwRepeat = 67,
    kKwEnd = 68,
    kKwWith = 69,
    kKwWithin = 75,
    kKwIntersects = 76,
    kKwSound = 84,
    kKwDelete = 87,
    kKwMember = 88,
    kKwCast = 89,
    kKwTell = 90,
    kKwSetContents = 91,
    kKwSetContentsBefore = 92,
    kKwSetContentsAfter = 93,
    kKwDown = 94,
    kKwIn = 95,
    kKwNext = 96,
    kKwCase = 97,
    kKwOtherwise = 98,
    kKwOn = 99,
    kKwGlobal = 100,
    kKwSet = 101,
    kKwExit = 102,
    kKwWhen = 103,
    kKwCastLib = 104,
    kKwLast = 105,
    kKwScript = 123,
    kKwWindow = 124,
    kKwAnnex = 125,
    kKwVoid = 126,
    kKwSpace = 127,
    kKwPi = 128,
    kKwGetPropRef = 129,
    kKwNew = 130,
    kKwProperty = 131,
    kKwGetAt = 211,
    kKwGetProp = 212,
    kKwSetAt = 218,
    kKwSetProp = 219,
    kKwCount = 221,
    kKwHilite = 280,
    kKwOpen = 331,
    kKwMovie = 341,
    kKwLoop = 342,
    kKwGo = 343,
    kKwPlay = 344,
    kKwPuppetSound = 408,
    kKwPrevious = 511,
};

// CompileScript's answer when the interpreter's verifier refused the code
// (no compile error of the language: an opcode the interpreter does not run
// yet, or a fault of the compiler). It is reported like any compile error,
// with its text (string resource 2600 + 1000) and the verifier's reason;
// LastRefusedScriptMessage tells that reason too.
enum : int32_t { kCompileRefused = 1000 };
// Compiler limits: past them the compilation stops with error 1 and a reason.
enum : int32_t {
    kMaxScriptHandlers = 32767,
    kMaxHandlerVariables = 32767,
    kMaxExpressionNesting = 200,
};
const char *LastRefusedScriptMessage();
void NoteRefusedScript(const char *message);

// The compile-error callback: answers 0 to drop the failing statement and go
// on with the next line, anything else to end the compilation.
typedef int32_t (*CompileErrorCallback)(ExecContext *context, KvlHandle script, int32_t handler, TextCursor *cursor,
                                        int32_t error);
// Null restores the default, which tells the host (base 2600) and stops.
void SetCompileErrorCallback(CompileErrorCallback callback);

// Sees the finished image before it is built; answering 0 skips the build
// (CompileScript then answers 0 with no script). For tools and tests.
typedef int32_t (*CompileObserver)(void *arg, const ScriptImage *image);

struct CompileOptions {
    int32_t oldContinuation; // movies before file version 2128
    CompileObserver observer;
    void *observerArg;
    // When set, gets a copy of the script as it was built, before it was
    // added to the context (null when none was built or the copy failed);
    // the caller owns it. A copy added to the same context later is the
    // script this compilation would make again.
    KvlHandle *builtCopy;
};

// Answers the first compile error (0 on success); *out gets the script,
// already added to the running script context, or null.
int32_t CompileScript(ExecContext *context, TextCursor *cursor, SymbolId handlerKeyword, uint32_t flags,
                      int32_t additionalWord, int32_t memberRef, KvlHandle *out,
                      const CompileOptions *options = nullptr);
// Reports compile error n for the running compilation (nothing without one).
void ReportCompileError(int32_t n);
// The text of compile error n (string resource 2600 + n), "" when unknown.
const char *CompileErrorText(int32_t n);
// The report of compile error n while it is being reported (from the error
// callback or the host's report): the message with its place for a name
// filled by the token found where the error was seen, or the reason of a
// limit or a refusal added, and never a trailing blank; the source line with
// the error marker in it. Answers the line's number counted from 1, 0 when
// no compilation is reporting n (the message is then the bare text).
int32_t DescribeCompileError(int32_t n, uint8_t *message, uint8_t *lineText);
// Answers the error position and shows the alert for a compile error.
void ShowCompileErrorAlert(ExecContext *context, KvlHandle script, TextCursor *cursor, int32_t error,
                           int32_t *position);

// ---- Shared by the compiler units ------------------------------------------------

// A compile-time table from symbol to number.
struct NameSlot {
    SymbolId symbol;
    int32_t number;
};
struct NameTable {
    NameSlot *slots;
    int32_t count;
    int32_t capacity;
};

struct CompiledHandler {
    HandlerImage image;
    CodeBuffer code;
    CodeBuffer lines;
    int32_t *argNames;
    int32_t *localNames;
    int32_t *globalNames;
    int32_t made; // 1 once finished
};

struct CompiledLiteral {
    uint32_t type; // 1 string, 9 double
    char *bytes;
    int32_t length;
    double number;
};

struct CompileState {
    ExecContext *ctx;
    LexerSettings lex;
    CompileCursor *cursor;
    int32_t firstError;
    int32_t statementError; // an error was reported in the current statement
    int32_t continueAfterError;
    uint32_t flags;
    SymbolId handlerKeyword;
    int32_t memberRef;

    NameTable handlerNames; // name symbol -> handler index
    CompiledHandler *handlers;
    int32_t handlerCount, handlerCapacity;
    CompiledLiteral *literals;
    int32_t literalCount, literalCapacity;
    NameTable properties, scriptGlobals;

    // The handler being compiled.
    int32_t handlerIndex;
    NameTable args, locals, handlerGlobals;
    int32_t argCount, localCount, handlerGlobalCount;
    CodeBuffer code, lines;
    int32_t statementCodeStart, statementLine, firstBodyLine;
    int32_t depth, maxDepth;

    // Loop and tell words.
    int32_t loopStart, exitChain, nextChain, caseValues, insideRepeat;
    int32_t exitTellChain, insideTell;
    // A jump out of blocks leaves the stack as it was where its target block
    // began: the depth at the innermost loop's start and after each open
    // tell's words, and how many tells were open when that loop began.
    int32_t loopDepth, loopTells;
    int32_t *tellDepths; // one per open tell, grown as tells nest
    int32_t tellCount, tellCapacity;

    // Tokens read and owned by the compiler, released after each statement.
    ScriptValue *pool;
    int32_t poolCount, poolCapacity;
    int32_t nesting; // depth of nested expressions

    KvlHandle building;    // the script given to the error callback, while made
    SymbolId lastWord;     // the last word token read
    ScriptValue lastToken; // the last token read (owned by the pool), null after a line

    // Where and why the first error was seen.
    int32_t errorLine;       // line of the text, from 0
    int32_t errorColumn;     // error position within that line, -1 none
    char errorNear[64];      // text of the token found there ("" at the end of a line)
    char reason[112];        // a limit or a refusal: what was passed, and where
    int32_t errorPlaceKnown; // set before the error: the line and column are not the cursor's
};
int32_t MaxNumber(const NameTable *t); // one past the highest number

int32_t CompileError(CompileState *c, int32_t n); // reports n, answers 0
// Error 1 at a compiler limit: the reason names the limit and the handler.
int32_t CompileLimitError(CompileState *c, const char *what);
// Opens a tell whose words end at stack depth `depth`; 0 (error 1 reported)
// when there is no memory for it.
int32_t PushTellDepth(CompileState *c, int32_t depth);
// No characters left and no token pushed back (a line's first token may have
// been read and pushed back at the very end of the text).
inline int32_t AtTextEnd(const CompileState *c) {
    return c->cursor->cursor.pushedCount == 0 && TextCursorAtEnd(&c->cursor->cursor);
}
inline int32_t Failed(const CompileState *c) { return c->firstError != 0 || c->statementError != 0; }

// Tokens.
ScriptValue NextToken(CompileState *c);
void PushBack(CompileState *c, ScriptValue token);
inline int32_t IsSym(const ScriptValue &t, SymbolId id) { return t.type == kValueSymbol && ValueInt(t) == id; }
inline int32_t IsName(const ScriptValue &t) { return t.type == kValueSymbol && ValueInt(t) >= kTokFirstName; }
inline int32_t IsEnd(const ScriptValue &t) { return t.type == kValueNull; }
// The next token is the symbol: consumed (1), else left (0).
int32_t Accept(CompileState *c, SymbolId id);
int32_t PeekIs(CompileState *c, SymbolId id);
SymbolId Sym(const char *name); // interned once per call site's string

// Names and variables.
int32_t NameIndexOf(CompileState *c, SymbolId symbol);      // -1 after error 1
int32_t NameTableFind(const NameTable *t, SymbolId symbol); // number, or -1
int32_t NameTableAdd(CompileState *c, NameTable *t, SymbolId symbol, int32_t number);
enum : int32_t { kResolveDeclared = 0, kResolveCreate = 1, kResolveAsk = 3 };
// 1 with kind and operand; 0 when not a variable (mode 3) or on an error.
int32_t ResolveVariable(CompileState *c, SymbolId name, int32_t *kind, int32_t *operand, int32_t mode);
int32_t CompileNameList(CompileState *c, NameTable *t, int32_t first, int32_t redefine, int32_t parens);
// Pushes a string or double literal (opcode 0x44).
int32_t AddLiteral(CompileState *c, const ScriptValue &value);
int32_t AddStringLiteral(CompileState *c, const char *bytes, int32_t length);
int32_t HandlerNumberOf(CompileState *c, SymbolId name); // -1 when not in this script

// Line table.
void AddLineEntries(CompileState *c); // the statement just compiled
void FlushLineEntry(CompileState *c); // a block header before its nested lines
void AddToLastEntry(CompileState *c); // code a block emits after nested lines
// One statement line: the statement, a trailing comment, its line entries
// and the skip to the next line. 0 when the line is not a statement.
int32_t CompileStatementLine(CompileState *c);
void SkipLine(CompileState *c);
