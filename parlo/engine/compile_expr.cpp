/*
 * Compiles script expressions in one pass, straight from tokens to opcodes for a stack machine,
 * with no tree in between. CompileExpression handles the binary operators and hands each operand
 * to CompilePrimary, which picks a literal, a name, a prefix form or a `the` property and, after
 * strings, names and prefix forms, lets CompilePostfixChain add dots and brackets. The
 * CompileState carries the token cursor, the pushed-back tokens, the first error and the nesting
 * depth through all of them. Functions answer 0 on failure, and tokens read too far go back in
 * reverse order. The last argument of EmitOp and EmitByte is the net change in stack depth, so it
 * must match what the opcode pops and pushes.
 */
#include "parlo/engine/compile_expr.h"

#include <cstring>

#include "parlo/engine/opcodes.h"
#include "parlo/engine/sprite_property_codes.h"
#include "parlo/values/symbols.h"

namespace {

// ---- Operator records of ids 0 to 46 ------------------------------------------------
enum : uint8_t { kClassNone = 0, kClassUnary = 1, kClassBinary = 2, kClassSpecial = 3, kClassClosing = 4 };
// One row of the table below. What argument holds depends on cls: an opcode for unary and binary
// operators, and for the special forms a closing token, a chunk token or a constant.
struct OperatorRecord {
    uint8_t cls;
    // Binds tighter the closer it is to zero: `*` at -4 goes before `+` at -5, and `or` at -10
    // comes last. The value matters for binary rows only, since prefix operators are not compared
    // by precedence.
    int8_t precedence;
    int16_t argument; // opcode, closing id or constant
};
// Constants: bit 15 (of the low 16 bits) marks a one-character string.
constexpr int16_t Char(int c) { return static_cast<int16_t>(-32768 + c); }

// Indexed directly by token id, so the rows must stay in the order of the token constants. `=`
// sits one step looser than the other comparisons: `a = b < c` compares a with the result of `b <
// c`.
const OperatorRecord kOperators[kTokFirstName] = {
    /* 0 ,* */ {kClassClosing, 0, 0},
    /* 1 . */ {kClassClosing, 0, 0},
    /* 2 .. */ {kClassNone, 0, 0},
    /* 3 , */ {kClassClosing, 0, 0},
    /* 4 ( */ {kClassSpecial, 0, 0},
    /* 5 ) */ {kClassClosing, 0, 0},
    /* 6 [ */ {kClassSpecial, 0, kTokRBracket},
    /* 7 ] */ {kClassClosing, 0, 0},
    /* 8 { */ {kClassSpecial, 0, kTokRBrace},
    /* 9 } */ {kClassClosing, 0, 0},
    /* 10 : */ {kClassNone, 0, 0},
    /* 11 - */ {kClassBinary, -5, kOpSubtract},
    /* 12 + */ {kClassBinary, -5, kOpAdd},
    /* 13 not */ {kClassUnary, -2, kOpNot},
    /* 14 * */ {kClassBinary, -4, kOpMultiply},
    /* 15 / */ {kClassBinary, -4, kOpDivide},
    /* 16 mod */ {kClassBinary, -4, kOpModulo},
    /* 17 contains */ {kClassBinary, -7, kOpContains},
    /* 18 starts */ {kClassBinary, -7, kOpStarts},
    /* 19 and */ {kClassBinary, -9, kOpAnd},
    /* 20 or */ {kClassBinary, -10, kOpOr},
    /* 21 = */ {kClassBinary, -8, kOpEqual},
    /* 22 < */ {kClassBinary, -7, kOpLess},
    /* 23 <> */ {kClassBinary, -7, kOpNotEqual},
    /* 24 <= */ {kClassBinary, -7, kOpLessEqual},
    /* 25 > */ {kClassBinary, -7, kOpGreater},
    /* 26 >= */ {kClassBinary, -7, kOpGreaterEqual},
    /* 27 & */ {kClassBinary, -6, kOpConcat},
    /* 28 && */ {kClassBinary, -6, kOpConcatSpace},
    /* 29 then */ {kClassClosing, 0, 0},
    /* 30 else */ {kClassClosing, 0, 0},
    /* 31 the */ {kClassSpecial, 0, 0},
    /* 32 char */ {kClassSpecial, 0, kTokChar},
    /* 33 word */ {kClassSpecial, 0, kTokWord},
    /* 34 item */ {kClassSpecial, 0, kTokItem},
    /* 35 line */ {kClassSpecial, 0, kTokLine},
    /* 36 # */ {kClassSpecial, 0, 0},
    /* 37 true */ {kClassSpecial, 0, 1},
    /* 38 false */ {kClassSpecial, 0, 0},
    /* 39 return */ {kClassSpecial, 0, Char(13)},
    /* 40 enter */ {kClassSpecial, 0, Char(3)},
    /* 41 tab */ {kClassSpecial, 0, Char(9)},
    /* 42 backSpace */ {kClassSpecial, 0, Char(8)},
    /* 43 quote */ {kClassSpecial, 0, Char(34)},
    /* 44 empty */ {kClassSpecial, 0, Char(0)},
    /* 45 field */ {kClassSpecial, 0, 0},
    /* 46 sprite */ {kClassSpecial, 0, 0},
};

// Null for anything that is not an operator token. Ids from kTokFirstName up are names and
// keywords and have no row, so the range test also keeps the table index in bounds.
const OperatorRecord *OperatorOf(const ScriptValue &t) {
    if (t.type != kValueSymbol || ValueInt(t) < 0 || ValueInt(t) >= kTokFirstName) return nullptr;
    return &kOperators[ValueInt(t)];
}
int32_t IsBinary(const ScriptValue &t) {
    const OperatorRecord *r = OperatorOf(t);
    return r != nullptr && r->cls == kClassBinary;
}

// Nested expressions recurse natively; past this depth the compilation stops.
struct Nest {
    // Borrowed from the caller; the guard must not outlive it.
    CompileState *c;
    int32_t ok;
    // The depth is raised before the test and lowered in the destructor even when the limit was
    // hit, so every exit path of a caller leaves the count balanced. Callers must check ok before
    // going on.
    explicit Nest(CompileState *state) : c(state), ok(1) {
        if (++c->nesting > kMaxExpressionNesting) ok = CompileLimitError(c, "expressions nested more than 200 deep");
    }
    ~Nest() { --c->nesting; }
};

// Answers 1 while no error is recorded and 0 afterwards, the reverse of what the name suggests.
// Functions that drop the result of an emit call end with this, so that an error recorded on the
// way still reaches their caller.
int32_t FailIf(CompileState *c) { return c->firstError == 0 ? 1 : 0; }

// `not`, and '-' or '+' where an operand must be: each applies to the primary after it.
int32_t IsPrefixOperator(const ScriptValue &t) {
    // The null test on the record comes first, so a name or a literal is refused before its token
    // is compared.
    const OperatorRecord *r = OperatorOf(t);
    return r != nullptr && (r->cls == kClassUnary || IsSym(t, kTokMinus) || IsSym(t, kTokPlus));
}

// A run of prefix operators (not not -x) is read in a loop rather than one
// level of recursion per operator, so that a long run compiles like a short
// one; the operators are emitted innermost first once their primary is in.
int32_t CompilePrefixRun(CompileState *c, ScriptValue t, int32_t end) {
    // Holds the opcodes in reading order until the operand is compiled. For `not -x` it holds not,
    // negate; the emitted code is x, negate, not. The operators cover just the one primary: `not a
    // = b` compiles as `(not a) = b`.
    CodeBuffer ops{};
    int32_t ok = 1;
    while (ok && IsPrefixOperator(t)) {
        // A prefix '+' changes nothing and emits nothing.
        uint8_t op = IsSym(t, kTokMinus)  ? uint8_t{kOpNegate}
                     : IsSym(t, kTokPlus) ? uint8_t{0}
                                          : static_cast<uint8_t>(OperatorOf(t)->argument);
        // An opcode value of 0 stands for the prefix '+', which is dropped here.
        if (op != 0 && !CodeBufferAppend(&ops, &op, 1)) ok = CompileError(c, kCompileErrorOutOfMemory);
        t = NextToken(c);
        if (c->firstError != 0) ok = 0;
    }
    if (ok) {
        // The token that ended the run begins the operand, so it goes back for CompilePrimary.
        // That call also reads the operand's dots and brackets, which is why `-a.b` negates the
        // property and not a.
        PushBack(c, t);
        ok = CompilePrimary(c, end, 0);
    }
    for (int32_t i = ops.length - 1; ok && i >= 0; --i) ok = EmitByte(c, ops.bytes[i], 0);
    // Reached on success and on failure alike, as the loops above stop through ok and do not
    // return early.
    CodeBufferFree(&ops);
    return ok && FailIf(c);
}

// The separator between a target and its new value. Without toAllowed only '=' will do.
int32_t IsToOrEqual(const ScriptValue &t, int32_t toAllowed) {
    return IsSym(t, kTokEqual) || (toAllowed && IsSym(t, kKwTo));
}

// ---- Compile descriptors ---------------------------------------------------------------
enum : uint16_t {
    // These bits describe the grammar after a property name, in the order it is read: `of` or `in`
    // before the keyword (KeyedOf) or the keyword at once (Keyed), then `of` or `in` after it
    // (OfAfterKey), an operand, an optional cast library, and a second keyword (SubEntry) looked
    // up among the Sub rows that follow. Function means a builtin called with no arguments.
    kDescKeyedOf = 0x001,
    kDescOfAfterKey = 0x002,
    kDescOperand = 0x004,
    kDescSubEntry = 0x008,
    kDescSettable = 0x010,
    kDescKeyed = 0x020,
    kDescFunction = 0x040,
    kDescChunk = 0x100,
    kDescCastLib = 0x200,
    kDescSub = 0x800, // an entry selected through the one before it
};
// One way to finish a `the` property. The opcode gets cls as its operand and finds number on top
// of the stack; the two together select the property at run time.
struct DescEntry {
    uint16_t flags;
    const char *key; // null: no keyword
    uint8_t number;
    uint8_t cls;
};
// The flags of the first entry decide how the whole list is read (function, keyed or plain), so
// the entries that can be chosen directly must agree with it on those bits.
struct Descriptor {
    const char *names; // the property's names, separated by '|'
    const DescEntry *entries;
    int32_t count;
};

// Expands to two initializers, the array and its length. It needs a real array: with a pointer the
// sizeof division would give a wrong count.
#define DESC_LIST(n) n, static_cast<int32_t>(sizeof n / sizeof n[0])

const DescEntry kEngineProp[] = {{kDescSettable, nullptr, 0, 0}};
const DescEntry kMouseDownScript[] = {{kDescSettable, nullptr, 1, 0}};
const DescEntry kMouseUpScript[] = {{kDescSettable, nullptr, 2, 0}};
const DescEntry kKeyDownScript[] = {{kDescSettable, nullptr, 3, 0}};
const DescEntry kKeyUpScript[] = {{kDescSettable, nullptr, 4, 0}};
const DescEntry kTimeoutScript[] = {{kDescSettable, nullptr, 5, 0}};
// The keyword follows the name directly: `the short date` takes number 9 of class 0, `the short
// time` number 6.
const DescEntry kShort[] = {{kDescKeyed, "time", 6, 0}, {kDescKeyed, "date", 9, 0}};
const DescEntry kAbbreviated[] = {{kDescKeyed, "time", 7, 0}, {kDescKeyed, "date", 10, 0}};
const DescEntry kLong[] = {{kDescKeyed, "time", 8, 0}, {kDescKeyed, "date", 11, 0}};
// Reads `the last word of x`: the keyword comes right after `last`, then `of` or `in`, then the
// text as operand.
const DescEntry kLast[] = {{kDescKeyed | kDescOfAfterKey | kDescOperand, "char", 12, 0},
                           {kDescKeyed | kDescOfAfterKey | kDescOperand, "word", 13, 0},
                           {kDescKeyed | kDescOfAfterKey | kDescOperand, "item", 14, 0},
                           {kDescKeyed | kDescOfAfterKey | kDescOperand, "line", 15, 0}};
// The same keyword position leads to different shapes: `the number of chars of x` needs a text,
// `the number of menus` needs nothing, and `the number of menuItems of menu 2` goes on to the Sub
// row after it, which must stay directly behind its menuItems row.
const DescEntry kNumber[] = {
    {kDescKeyedOf | kDescOfAfterKey | kDescOperand, "chars", 1, 1},
    {kDescKeyedOf | kDescOfAfterKey | kDescOperand, "words", 2, 1},
    {kDescKeyedOf | kDescOfAfterKey | kDescOperand, "items", 3, 1},
    {kDescKeyedOf | kDescOfAfterKey | kDescOperand, "lines", 4, 1},
    {kDescKeyedOf | kDescSubEntry, "menuItems", 0, 2},
    {kDescSub | kDescOperand, "menu", 2, 2},
    {kDescKeyedOf | kDescCastLib, "castMembers", 2, 8},
    {kDescKeyedOf | kDescCastLib, "members", 2, 8},
    {kDescKeyedOf, "menus", 3, 8},
    {kDescKeyedOf, "castLibs", 4, 8},
    {kDescKeyedOf, "annexes", 5, 8},
    {kDescKeyedOf | kDescOperand | kDescCastLib, "member", 10, 9},
    {kDescKeyedOf | kDescOperand | kDescCastLib, "cast", 10, 9},
};
// `menu` appears twice on purpose: the first row is `the name of menu 1`, the Sub row is the
// second half of `the name of menuItem 2 of menu 1` and is skipped when the first keyword is
// matched.
const DescEntry kName[] = {
    {kDescKeyedOf | kDescOperand | kDescSettable, "menu", 1, 2},
    {kDescKeyedOf | kDescOperand | kDescSubEntry, "menuItem", 0, 3},
    {kDescSub | kDescOperand | kDescSettable, "menu", 1, 3},
    {kDescKeyedOf | kDescOperand | kDescCastLib | kDescSettable, "field", 1, 11},
};
// The menuItem row is not settable itself; the Sub row that ends the phrase is the one whose
// settable bit and number count.
#define MENU_ITEM_PROP(ident, n)                                                                                       \
    const DescEntry ident[] = {{kDescKeyedOf | kDescOperand | kDescSubEntry, "menuItem", 0, 3},                        \
                               {kDescSub | kDescOperand | kDescSettable, "menu", n, 3}};
MENU_ITEM_PROP(kCheckMark, 2)
MENU_ITEM_PROP(kEnabled, 3)
MENU_ITEM_PROP(kMenuScript, 4)
const DescEntry kVolume[] = {{kDescKeyedOf | kDescOperand | kDescSettable, "sound", 1, 4}};
const DescEntry kPerFrameHook[] = {{kDescSettable, nullptr, 1, 8}};
// A field takes an operand and a cast library value, which is pushed even when the script names
// none.
#define FIELD_PROP(ident, n)                                                                                           \
    const DescEntry ident[] = {{kDescKeyedOf | kDescOperand | kDescCastLib | kDescSettable, "field", n, 11}};
FIELD_PROP(kText, 2)
FIELD_PROP(kHilite, 9)
// Member text properties: member and cast are class 9, field 11, script 20.
#define MEMBER_PROP(ident, n, chunk)                                                                                   \
    const DescEntry ident[] = {                                                                                        \
        {static_cast<uint16_t>(kDescKeyedOf | kDescOperand | kDescCastLib | kDescSettable | (chunk)), "member", n, 9}, \
        {static_cast<uint16_t>(kDescKeyedOf | kDescOperand | kDescCastLib | kDescSettable | (chunk)), "cast", n, 9},   \
        {static_cast<uint16_t>(kDescKeyedOf | kDescOperand | kDescCastLib | kDescSettable | (chunk)), "field", n, 11}, \
        {static_cast<uint16_t>(kDescKeyedOf | kDescOperand | kDescCastLib | kDescSettable | (chunk)), "script", n,     \
         20}};
#define MEMBER_PROP3(ident, n, chunk)                                                                                  \
    const DescEntry ident[] = {                                                                                        \
        {static_cast<uint16_t>(kDescKeyedOf | kDescOperand | kDescCastLib | kDescSettable | (chunk)), "member", n, 9}, \
        {static_cast<uint16_t>(kDescKeyedOf | kDescOperand | kDescCastLib | kDescSettable | (chunk)), "cast", n, 9},   \
        {static_cast<uint16_t>(kDescKeyedOf | kDescOperand | kDescCastLib | kDescSettable | (chunk)), "field", n,      \
         11}};
MEMBER_PROP(kTextStyle, 3, kDescChunk)
MEMBER_PROP(kTextFont, 4, kDescChunk)
MEMBER_PROP3(kTextHeight, 5, kDescChunk)
MEMBER_PROP3(kTextAlign, 6, 0)
MEMBER_PROP(kTextSize, 7, kDescChunk)
const DescEntry kForeColor[] = {
    {kDescKeyedOf | kDescOperand | kDescSettable, "sprite", kSpritePropForeColor, 6},
    {kDescKeyedOf | kDescOperand | kDescCastLib | kDescSettable | kDescChunk, "member", 17, 9},
    {kDescKeyedOf | kDescOperand | kDescCastLib | kDescSettable | kDescChunk, "cast", 17, 9},
    {kDescKeyedOf | kDescOperand | kDescCastLib | kDescSettable | kDescChunk, "field", 17, 11},
    {kDescKeyedOf | kDescOperand | kDescCastLib | kDescSettable | kDescChunk, "script", 17, 20},
};
// Shared by the names that are plain functions. Its number and class are not used, because
// CompileDescribed emits a builtin call by name for this form.
const DescEntry kFunctionForm[] = {{kDescFunction, nullptr, 0, 0}};

// All sprite properties share class 6 and differ only in the property code.
#define SPRITE_PROP(ident, n) const DescEntry ident[] = {{kDescKeyedOf | kDescOperand | kDescSettable, "sprite", n, 6}};
SPRITE_PROP(kSpType, kSpritePropType)
SPRITE_PROP(kSpBackColor, kSpritePropBackColor)
SPRITE_PROP(kSpBottom, kSpritePropBottom)
SPRITE_PROP(kSpCastNum, kSpritePropCastNum)
SPRITE_PROP(kSpConstraint, kSpritePropConstraint)
SPRITE_PROP(kSpCursor, kSpritePropCursor)
SPRITE_PROP(kSpHeight, kSpritePropHeight)
SPRITE_PROP(kSpImmediate, kSpritePropImmediate)
SPRITE_PROP(kSpInk, kSpritePropInk)
SPRITE_PROP(kSpLeft, kSpritePropLeft)
SPRITE_PROP(kSpLineSize, kSpritePropLineSize)
SPRITE_PROP(kSpLocH, kSpritePropLocH)
SPRITE_PROP(kSpLocV, kSpritePropLocV)
SPRITE_PROP(kSpPattern, kSpritePropPattern)
SPRITE_PROP(kSpPuppet, kSpritePropPuppet)
SPRITE_PROP(kSpRight, kSpritePropRight)
SPRITE_PROP(kSpStretch, kSpritePropStretch)
SPRITE_PROP(kSpTop, kSpritePropTop)
SPRITE_PROP(kSpTrails, kSpritePropTrails)
SPRITE_PROP(kSpWidth, kSpritePropWidth)
SPRITE_PROP(kSpBlend, kSpritePropBlend)
SPRITE_PROP(kSpScriptNum, kSpritePropScriptNum)
SPRITE_PROP(kSpMoveable, kSpritePropMoveableSprite)
SPRITE_PROP(kSpEditable, kSpritePropEditable)
SPRITE_PROP(kSpScoreColor, kSpritePropScoreColor)
SPRITE_PROP(kSpLoc, kSpritePropLoc)
SPRITE_PROP(kSpRect, kSpritePropRect)
SPRITE_PROP(kSpMemberNum, kSpritePropMemberNum)
SPRITE_PROP(kSpCastLibNum, kSpritePropCastLibNum)
SPRITE_PROP(kSpMember, kSpritePropMember)
SPRITE_PROP(kSpInstances, kSpritePropScriptInstanceList)
SPRITE_PROP(kSpTweened, kSpritePropTweened)

#define PLAYER_PROP(ident, n) const DescEntry ident[] = {{kDescSettable, nullptr, n, 7}};
PLAYER_PROP(kPlBeepOn, 1)
PLAYER_PROP(kPlButtonStyle, 2)
PLAYER_PROP(kPlCenterStage, 3)
PLAYER_PROP(kPlCheckBoxAccess, 4)
PLAYER_PROP(kPlCheckBoxType, 5)
PLAYER_PROP(kPlColorDepth, 6)
PLAYER_PROP(kPlExitLock, 8)
PLAYER_PROP(kPlFixStageSize, 9)
PLAYER_PROP(kPlTimeoutLapsed, 19)
PLAYER_PROP(kPlSelEnd, 23)
PLAYER_PROP(kPlSelStart, 24)
PLAYER_PROP(kPlSoundEnabled, 25)
PLAYER_PROP(kPlSoundLevel, 26)
PLAYER_PROP(kPlStageColor, 27)
PLAYER_PROP(kPlSwitchColorDepth, 29)
PLAYER_PROP(kPlTimeoutKeydown, 30)
PLAYER_PROP(kPlTimeoutLength, 31)
PLAYER_PROP(kPlTimeoutMouse, 32)
PLAYER_PROP(kPlTimeoutPlay, 33)
PLAYER_PROP(kPlTimer, 34)
PLAYER_PROP(kPlNetPresent, 37)
PLAYER_PROP(kPlSafePlayer, 38)
PLAYER_PROP(kPlSoundKeepDevice, 39)
PLAYER_PROP(kPlSoundMixMedia, 40)

const Descriptor kDescriptors[] = {
    {"floatPrecision", DESC_LIST(kEngineProp)},
    {"mouseDownScript", DESC_LIST(kMouseDownScript)},
    {"mouseUpScript", DESC_LIST(kMouseUpScript)},
    {"keyDownScript", DESC_LIST(kKeyDownScript)},
    {"keyUpScript", DESC_LIST(kKeyUpScript)},
    {"timeoutScript", DESC_LIST(kTimeoutScript)},
    {"short", DESC_LIST(kShort)},
    {"abbreviated|abbrev|abbr", DESC_LIST(kAbbreviated)},
    {"long", DESC_LIST(kLong)},
    {"last", DESC_LIST(kLast)},
    {"number", DESC_LIST(kNumber)},
    {"name", DESC_LIST(kName)},
    {"checkMark", DESC_LIST(kCheckMark)},
    {"enabled", DESC_LIST(kEnabled)},
    {"script", DESC_LIST(kMenuScript)},
    {"volume", DESC_LIST(kVolume)},
    {"perFrameHook", DESC_LIST(kPerFrameHook)},
    {"text", DESC_LIST(kText)},
    {"hilite", DESC_LIST(kHilite)},
    {"textStyle|fontStyle", DESC_LIST(kTextStyle)},
    {"textFont|font", DESC_LIST(kTextFont)},
    {"textHeight|lineHeight", DESC_LIST(kTextHeight)},
    {"textAlign|alignment", DESC_LIST(kTextAlign)},
    {"textSize|fontSize", DESC_LIST(kTextSize)},
    {"foreColor", DESC_LIST(kForeColor)},
    {"type", DESC_LIST(kSpType)},
    {"backColor", DESC_LIST(kSpBackColor)},
    {"bottom", DESC_LIST(kSpBottom)},
    {"castNum", DESC_LIST(kSpCastNum)},
    {"constraint", DESC_LIST(kSpConstraint)},
    {"cursor", DESC_LIST(kSpCursor)},
    {"height", DESC_LIST(kSpHeight)},
    {"immediate", DESC_LIST(kSpImmediate)},
    {"ink", DESC_LIST(kSpInk)},
    {"left", DESC_LIST(kSpLeft)},
    {"lineSize", DESC_LIST(kSpLineSize)},
    {"locH", DESC_LIST(kSpLocH)},
    {"locV", DESC_LIST(kSpLocV)},
    {"pattern", DESC_LIST(kSpPattern)},
    {"puppet", DESC_LIST(kSpPuppet)},
    {"right", DESC_LIST(kSpRight)},
    {"stretch", DESC_LIST(kSpStretch)},
    {"top", DESC_LIST(kSpTop)},
    {"trails", DESC_LIST(kSpTrails)},
    {"width", DESC_LIST(kSpWidth)},
    {"blend", DESC_LIST(kSpBlend)},
    {"scriptNum", DESC_LIST(kSpScriptNum)},
    {"moveableSprite", DESC_LIST(kSpMoveable)},
    {"editableText|editable", DESC_LIST(kSpEditable)},
    {"scoreColor", DESC_LIST(kSpScoreColor)},
    {"loc", DESC_LIST(kSpLoc)},
    {"rect", DESC_LIST(kSpRect)},
    {"memberNum", DESC_LIST(kSpMemberNum)},
    {"castLibNum", DESC_LIST(kSpCastLibNum)},
    {"member", DESC_LIST(kSpMember)},
    {"scriptInstanceList", DESC_LIST(kSpInstances)},
    {"tweened", DESC_LIST(kSpTweened)},
    {"beepOn", DESC_LIST(kPlBeepOn)},
    {"buttonStyle", DESC_LIST(kPlButtonStyle)},
    {"centerStage", DESC_LIST(kPlCenterStage)},
    {"checkBoxAccess", DESC_LIST(kPlCheckBoxAccess)},
    {"checkBoxType", DESC_LIST(kPlCheckBoxType)},
    {"colorDepth", DESC_LIST(kPlColorDepth)},
    {"exitLock", DESC_LIST(kPlExitLock)},
    {"fixStageSize", DESC_LIST(kPlFixStageSize)},
    {"timeoutLapsed", DESC_LIST(kPlTimeoutLapsed)},
    {"selEnd", DESC_LIST(kPlSelEnd)},
    {"selStart", DESC_LIST(kPlSelStart)},
    {"soundEnabled", DESC_LIST(kPlSoundEnabled)},
    {"soundLevel", DESC_LIST(kPlSoundLevel)},
    {"stageColor", DESC_LIST(kPlStageColor)},
    {"switchColorDepth", DESC_LIST(kPlSwitchColorDepth)},
    {"timeoutKeydown", DESC_LIST(kPlTimeoutKeydown)},
    {"timeoutLength", DESC_LIST(kPlTimeoutLength)},
    {"timeoutMouse", DESC_LIST(kPlTimeoutMouse)},
    {"timeoutPlay", DESC_LIST(kPlTimeoutPlay)},
    {"timer", DESC_LIST(kPlTimer)},
    {"netPresent", DESC_LIST(kPlNetPresent)},
    {"safePlayer", DESC_LIST(kPlSafePlayer)},
    {"soundKeepDevice", DESC_LIST(kPlSoundKeepDevice)},
    {"soundMixMedia", DESC_LIST(kPlSoundMixMedia)},
    {"maxinteger|systemDate|date|time|result|abs|length|string|symbol|numToChar|sqrt|integerp|stringp|"
     "charToNum|objectp|floatp|factory|integer|value|float|picturep|clickLoc|paramCount|param|pi|space|void|"
     "random|ticks|memorysize|freeBlock|freeBytes|commandDown|optionDown|stillDown|shiftDown|controlDown|"
     "mouseUp|mouseDown|rightMouseUp|rightMouseDown|clickOn|frame|key|stageLeft|stageRight|stageTop|"
     "stageBottom|machineType|mouseH|mouseV|selection|movie|pathname|labelList|markerlist|pauseState|"
     "mouseLine|mouseItem|mouseWord|mouseChar|mouseCast|mouseMember|colorQD|doubleClick|keyCode|lastClick|"
     "lastKey|lastRoll|lastEvent|multisound|quickTimePresent|marker|label|rollover|soundBusy|xFactoryList|"
     "movieFileSize|movieFileFreeSize|videoForWindowsPresent",
     DESC_LIST(kFunctionForm)},
};

// Names compare case-folded through the symbol table.
int32_t NameListHas(const char *names, SymbolId symbol) {
    // The length is compared first, so the symbol table is asked only about names of the right
    // length. Whole names are compared: `text` does not match the start of `textSize`.
    size_t length = 0;
    const char *text = NameOfSymbol(symbol, &length);
    if (text == nullptr) return 0;
    const char *p = names;
    while (*p != 0) {
        const char *bar = std::strchr(p, '|');
        size_t n = bar != nullptr ? static_cast<size_t>(bar - p) : std::strlen(p);
        if (n == length && LookUpName(p, n) == symbol) return 1;
        if (bar == nullptr) break;
        p = bar + 1;
    }
    return 0;
}

// A linear search in which the first matching row wins. Null is not an error: CompileTheProperty
// then treats the name as a generic property.
const Descriptor *FindDescriptor(SymbolId name) {
    for (const Descriptor &d : kDescriptors)
        if (NameListHas(d.names, name)) return &d;
    return nullptr;
}

// Entries with no keyword match nothing here; their lists are used without reading a keyword.
int32_t KeyIs(const DescEntry &e, const ScriptValue &t) {
    if (e.key == nullptr || t.type != kValueSymbol) return 0;
    return LookUpName(e.key, std::strlen(e.key)) == ValueInt(t) ? 1 : 0;
}

// Consumes the token in both cases. A wrong one is not put back, as the error ends the compilation
// anyway.
int32_t ExpectOfOrIn(CompileState *c, int32_t error) {
    ScriptValue t = NextToken(c);
    if (IsSym(t, kKwOf) || IsSym(t, kKwIn)) return 1;
    return CompileError(c, error);
}

// *the p of x* as the object property p of x.
int32_t ObjectPropertyOfValue(CompileState *c, int32_t end, SymbolId name, int32_t setForm) {
    // The `of` has already been read when this is called, and the next token is the first one of
    // the object.
    int32_t index = NameIndexOf(c, name);
    if (index < 0) return 0;
    if (!setForm) {
        if (!CompilePrimary(c, end, 0)) return 0;
        return EmitOp(c, kOpGetObjectProperty, index, 0);
    }
    // The object may be a whole expression, but it must stop at '=', which would otherwise be
    // taken as a comparison. The value after the separator has no such limit, so in `set the p of
    // x = a = b` the second '=' compares.
    if (!CompileExpression(c, kEndToEq)) return 0;
    if (!IsToOrEqual(NextToken(c), 1)) return CompileError(c, kCompileErrorExpectedToInRepeatOrProperty);
    if (!CompileExpression(c, kEndNone)) return 0;
    // Takes the object and the value off the stack and leaves nothing, hence -2.
    return EmitOp(c, kOpSetObjectProperty, index, -2);
}

// Works in two steps: choose an entry by the keyword after the name, then push what that entry
// asks for, followed by its number. The stack order is chunk ranges, operand, cast library, then
// the new value in the set form, then the number.
int32_t CompileDescribed(CompileState *c, int32_t end, SymbolId name, const Descriptor *d, int32_t setForm) {
    const DescEntry *entries = d->entries;
    if ((entries[0].flags & kDescFunction) != 0) {
        ScriptValue t = NextToken(c);
        // `of` after a function name makes it an object property, unless the surrounding construct
        // is waiting for that `of`. In `char 1 to the length of x` the end set includes `of`, so
        // the word is left for the chunk.
        if (IsSym(t, kKwOf) && !EndAccepts(end, t)) return ObjectPropertyOfValue(c, end, name, setForm);
        PushBack(c, t);
        if (setForm) return CompileError(c, kCompileErrorCannotSetThisProperty);
        int32_t index = NameIndexOf(c, name);
        if (index < 0) return 0;
        // Pushes an argument count of 0, which the call then replaces with its result: +1 and 0.
        EmitOp(c, kOpFunctionCount, 0, 1);
        return EmitOp(c, kOpCallBuiltin, index, 0);
    }
    // pushed counts the values this property has put on the stack and must be kept in step with
    // every push, since the stack change of the final opcode is worked out from it.
    int32_t chunk = 0, pushed = 0, selected = 0;
    if ((entries[0].flags & (kDescKeyedOf | kDescKeyed)) != 0) {
        int32_t keyedOf = (entries[0].flags & kDescKeyedOf) != 0;
        if (keyedOf && !ExpectOfOrIn(c, kCompileErrorExpectedOf)) return 0;
        ScriptValue kw = NextToken(c);
        if (kw.type != kValueSymbol) return CompileError(c, kCompileErrorPropertyModifierExpected);
        int32_t found = -1;
        for (int32_t i = 0; i < d->count && found < 0; ++i) {
            const DescEntry &e = entries[i];
            if ((e.flags & kDescSub) != 0) continue;
            // A chunk may stand before the keyword, as in `the textSize of word 2 of field 1`. The
            // ranges are compiled on the first entry that allows a chunk, and the chunk flag keeps
            // a second one from being accepted.
            if ((e.flags & kDescChunk) != 0 && !chunk && IsChunkKeyword(kw)) {
                if (!CompileChunkRanges(c, ValueInt(kw))) return 0;
                chunk = 1;
                // CompileChunkRanges pushes a first and a last value for each of four levels.
                pushed += 8;
                kw = NextToken(c);
                i = -1; // the keyword after the chunk selects afresh
                continue;
            }
            if (KeyIs(e, kw)) found = i;
        }
        if (found < 0) {
            // No known keyword: `the name of x` falls back to the property of an object. This is
            // possible only while nothing has been emitted, so after a chunk it is an error
            // instead.
            if (keyedOf && !chunk) {
                PushBack(c, kw);
                return ObjectPropertyOfValue(c, end, name, setForm);
            }
            return CompileError(c, kCompileErrorPropertyModifierExpected);
        }
        selected = found;
    }
    int32_t subDone = 0;
    // Runs at most twice: once for the chosen entry and once more for its Sub row, if it has one.
    for (;;) {
        const DescEntry &e = entries[selected];
        if ((e.flags & kDescOfAfterKey) != 0 && !ExpectOfOrIn(c, kCompileErrorExpectedOf)) return 0;
        if ((e.flags & kDescOperand) != 0) {
            // A get reads just one primary, so in `the volume of sound 1 + 2` the 2 is added to
            // the volume. A set has `to` or '=' to mark the end and reads a full expression: `set
            // the volume of sound 1 + 1 to 5` addresses sound 2. An entry with a second keyword
            // also reads one primary, up to its `of`.
            int32_t ok = setForm && (e.flags & kDescSubEntry) == 0
                             ? CompileExpression(c, kEndToEq)
                             : CompilePrimary(c, (e.flags & kDescSubEntry) != 0 ? kEndOfIn : end, 0);
            if (!ok) return 0;
            ++pushed;
        }
        // Counted whether or not the script names a cast library, because CompileOptionalCastLib
        // pushes a 0 in its place.
        if ((e.flags & kDescCastLib) != 0) {
            if (!CompileOptionalCastLib(c)) return 0;
            ++pushed;
        }
        // subDone is set on the first pass, so the second one falls through to the break.
        if ((e.flags & kDescSubEntry) != 0 && !subDone) {
            subDone = 1;
            if (!ExpectOfOrIn(c, kCompileErrorExpectedOf)) return 0;
            ScriptValue kw = NextToken(c);
            int32_t found = -1;
            // Looks only at the unbroken run of Sub rows behind the selected entry, so a Sub row
            // moved elsewhere in the list would not be found.
            for (int32_t i = selected + 1; i < d->count && (entries[i].flags & kDescSub) != 0; ++i)
                if (KeyIs(entries[i], kw)) {
                    found = i;
                    break;
                }
            if (found < 0) return CompileError(c, kCompileErrorPropertyModifierExpected);
            selected = found;
            continue;
        }
        break;
    }
    const DescEntry &e = entries[selected];
    // The class number plus one is the chunk form of the same property: 9 becomes 10 for a member,
    // 11 becomes 12 for a field, 20 becomes 21 for a script. The classes of entries with the chunk
    // flag therefore need the next number kept free.
    int32_t operand = e.cls + (chunk ? 1 : 0);
    if (!setForm) {
        if (!EmitIntConstant(c, e.number)) return 0;
        ++pushed;
        // Everything pushed is replaced by one result. `the textSize of char 1 to 3 of field 2`
        // pushes 8 ranges, the field, the cast library and the number, 11 in all, so the depth
        // changes by -10 and the operand is 12.
        return EmitOp(c, kOpGetTheProperty, operand, 1 - pushed);
    }
    // Tested on the entry finally selected, which after a second keyword is the Sub row.
    if ((e.flags & kDescSettable) == 0) return CompileError(c, kCompileErrorCannotSetThisProperty);
    if (!IsToOrEqual(NextToken(c), 1)) return CompileError(c, kCompileErrorExpectedToInRepeatOrProperty);
    if (!CompileExpression(c, kEndNone)) return 0;
    if (!EmitIntConstant(c, e.number)) return 0;
    // Adds the new value and the number. `set the volume of sound 1 to 50` has pushed 1 before
    // this and so pops 3.
    pushed += 2;
    return EmitOp(c, kOpSetTheProperty, operand, -pushed);
}

// For names with no descriptor: with `of` it is a property of an object, without it a property of
// the engine. As in the function form, an `of` that the caller is waiting for is left alone.
int32_t CompileGeneric(CompileState *c, int32_t end, SymbolId name, int32_t setForm) {
    int32_t index = NameIndexOf(c, name);
    if (index < 0) return 0;
    ScriptValue t = NextToken(c);
    int32_t of = IsSym(t, kKwOf) && !EndAccepts(end, t);
    if (!of) PushBack(c, t);
    if (!setForm) {
        if (!of) return EmitOp(c, kOpGetEngineProperty, index, 1);
        if (!CompilePrimary(c, end, 0)) return 0;
        return EmitOp(c, kOpGetObjectProperty, index, 0);
    }
    // The object is one primary here, and its end set keeps '=' or `to` for the separator test
    // that follows.
    if (of && !CompilePrimary(c, kEndToEq, 0)) return 0;
    if (!IsToOrEqual(NextToken(c), 1)) return CompileError(c, kCompileErrorExpectedTo);
    if (!CompileExpression(c, kEndNone)) return 0;
    return of ? EmitOp(c, kOpSetObjectProperty, index, -2) : EmitOp(c, kOpSetEngineProperty, index, -1);
}

// A list literal after its opening bracket.
int32_t CompileListLiteral(CompileState *c, SymbolId closing) {
    // Two forms are settled by the first token: an empty list, and `[:]` for an empty property
    // list. Any other token goes back and begins the first element.
    ScriptValue t = NextToken(c);
    if (IsSym(t, closing)) {
        EmitOp(c, kOpFunctionCount, 0, 1);
        return EmitByte(c, kOpBuildList, 0);
    }
    if (IsSym(t, kTokColon)) {
        if (!IsSym(NextToken(c), closing)) return CompileError(c, kCompileErrorEndOfPropertyListExpected);
        EmitOp(c, kOpFunctionCount, 0, 1);
        return EmitByte(c, kOpBuildPropList, 0);
    }
    PushBack(c, t);
    // values counts everything on the stack, keys included; items counts elements only; props
    // turns to 1 at the first key and then stays.
    int32_t values = 0, items = 0, props = 0;
    for (;;) {
        // A key is #name, a name or a literal followed by ':'.
        int32_t keyed = 0;
        ScriptValue a = NextToken(c);
        if (IsSym(a, kTokHash)) {
            ScriptValue b = NextToken(c);
            // Three tokens are needed to tell `#a: 1` from an element that merely begins with a
            // symbol. If it is no key, all three go back, last one first, and the expression
            // compiler reads them again.
            ScriptValue colon = NextToken(c);
            if (b.type == kValueSymbol && IsSym(colon, kTokColon)) {
                keyed = 1;
                if (!EmitPushSymbol(c, ValueInt(b))) return 0;
            } else {
                PushBack(c, colon);
                PushBack(c, b);
                PushBack(c, a);
            }
        } else if (IsName(a) || a.type == kValueInteger || ValueIsFloat(a.type) || ValueIsString(a.type)) {
            ScriptValue colon = NextToken(c);
            if (IsSym(colon, kTokColon)) {
                keyed = 1;
                int32_t ok = 1;
                // A bare name before the colon is a symbol and not a variable: `[a: 1]` has the
                // key #a.
                if (IsName(a)) ok = EmitPushSymbol(c, ValueInt(a));
                else if (a.type == kValueInteger) ok = EmitIntConstant(c, ValueInt(a));
                else if (a.type == kValueFloat) ok = EmitFloatConstant(c, static_cast<uint32_t>(a.data));
                else ok = AddLiteral(c, a);
                if (!ok) return 0;
            } else {
                PushBack(c, colon);
                PushBack(c, a);
            }
        } else {
            PushBack(c, a);
        }
        if (keyed) {
            // A key can turn the list into a property list only at the first element, as the
            // elements already emitted have no keys beside them.
            if (items > 0 && !props) return CompileError(c, kCompileErrorPropertyListDidNotStartWithName);
            props = 1;
            ++values;
        } else if (props) {
            // An element without a key inside a property list gets its position as the key. `[#a:
            // 5, 7]` emits #a, 5, 2, 7.
            if (!EmitIntConstant(c, items + 1)) return 0;
            ++values;
        }
        if (!CompileExpression(c, kEndNone)) return 0;
        ++values;
        ++items;
        t = NextToken(c);
        if (IsSym(t, kTokComma)) continue;
        if (IsSym(t, closing)) break;
        return CompileError(c, kCompileErrorCommaExpected);
    }
    EmitOp(c, kOpFunctionCount, values, 1);
    // The count pushed before it added 1, so popping values plus the count and pushing the list is
    // a net -values. For `[1, 2, 3]` that is +3, +1, -3, which leaves the list.
    return EmitByte(c, props ? kOpBuildPropList : kOpBuildList, -values);
}

// A negative argument is a value made by Char: for Char(13), -32755, the low byte gives back 13.
// The low byte 0 is emitted as a string of length 0 and not as a string holding a zero byte.
int32_t EmitConstantArgument(CompileState *c, int16_t argument) {
    if (argument < 0) {
        char ch = static_cast<char>(argument & 0xFF);
        return AddStringLiteral(c, &ch, ch == 0 ? 0 : 1);
    }
    return EmitIntConstant(c, argument);
}

// Words that may take an operand without parentheses, as in `member 3`. They still work as
// variable names when no operand follows.
int32_t IsObjectKeyword(SymbolId id) {
    return id == kKwSound || id == kKwMember || id == kKwCast || id == kKwCastLib || id == kKwScript ||
           id == kKwWindow || id == kKwAnnex;
}

} // namespace

// end names the words at which the caller wants the expression to stop. It matters for tokens that
// could be read as a part of the expression, such as '=' or `of`; kEndNone accepts none.
int32_t EndAccepts(int32_t end, const ScriptValue &t) {
    if (t.type != kValueSymbol) return 0;
    SymbolId id = ValueInt(t);
    switch (end) {
    case kEndOf: return id == kKwOf;
    case kEndOfIn: return id == kKwOf || id == kKwIn;
    case kEndToEq: return id == kKwTo || id == kTokEqual;
    case kEndToOf: return id == kKwTo || id == kKwOf;
    case kEndToDown: return id == kKwTo || id == kKwDown;
    case kEndColon: return id == kTokColon;
    case kEndTo: return id == kKwTo;
    case kEndWith: return id == kKwWith;
    case kEndIntoBeforeAfter: return id == kKwInto || id == kKwBefore || id == kKwAfter;
    case kEndWithinIntersectsEq: return id == kKwWithin || id == kKwIntersects || id == kTokEqual;
    default: return 0;
    }
}

// Tells whether a token cannot begin an operand. '-' counts as binary here, so `member - 1`
// subtracts from a variable called member and does not refer to member -1.
int32_t IsExpressionEnd(const ScriptValue &t) {
    if (IsEnd(t)) return 1;
    const OperatorRecord *r = OperatorOf(t);
    return r != nullptr && (r->cls == kClassBinary || r->cls == kClassClosing) ? 1 : 0;
}

// Operator precedence parsing with a small stack of pending operators. Operands are emitted as
// they are read, and an operator is emitted once the next one shows that it binds no tighter. `a +
// b * c` becomes a, b, c, multiply, add. `and` and `or` are ordinary operators here: no jump is
// emitted around the right-hand side.
int32_t CompileExpression(CompileState *c, int32_t end) {
    Nest nest(c);
    if (!nest.ok || !CompilePrimary(c, end, 0)) return 0;
    ScriptValue t = NextToken(c);
    // Most often there is no operator at all, or it is the '=' the caller waits for; the stack is
    // then not needed.
    if (!IsBinary(t) || EndAccepts(end, t)) {
        PushBack(c, t);
        return FailIf(c);
    }
    // Precedences strictly rise from bottom to top, because pending operators of equal or tighter
    // binding are emitted before a push. The table has seven binary precedences, -4 to -10, so at
    // most seven entries are in use.
    struct Pending {
        int32_t precedence;
        uint8_t opcode;
    } stack[16];
    int32_t n = 0;
    stack[n++] = {OperatorOf(t)->precedence, static_cast<uint8_t>(OperatorOf(t)->argument)};
    for (;;) {
        if (!CompilePrimary(c, end, 0)) return 0;
        t = NextToken(c);
        if (!IsBinary(t) || EndAccepts(end, t)) {
            PushBack(c, t);
            break;
        }
        // Pending operators of the same precedence are emitted first, which makes them group from
        // the left: `a - b - c` is a, b, subtract, c, subtract.
        const OperatorRecord *r = OperatorOf(t);
        while (n > 0 && stack[n - 1].precedence >= r->precedence) EmitByte(c, stack[--n].opcode, -1);
        if (n == 16)
            return CompileError(c, kCompileErrorOutOfMemory); // cannot happen: precedences rise along the stack
        stack[n++] = {r->precedence, static_cast<uint8_t>(r->argument)};
    }
    while (n > 0) EmitByte(c, stack[--n].opcode, -1);
    return FailIf(c);
}

// Compiles one operand and leaves one value on the stack. referenceForm is only passed on to the
// postfix chain, where it picks a reference instead of a value for `x.p[i]`.
int32_t CompilePrimary(CompileState *c, int32_t end, int32_t referenceForm) {
    Nest nest(c);
    if (!nest.ok) return 0;
    ScriptValue t = NextToken(c);
    if (c->firstError != 0) return 0;
    // Numbers return at once without a postfix chain, so a dot or bracket after one is left to the
    // caller.
    if (t.type == kValueInteger) return EmitIntConstant(c, ValueInt(t));
    if (t.type == kValueFloat) return EmitFloatConstant(c, static_cast<uint32_t>(t.data));
    if (t.type == kValueBoxedFloat || t.type == kValueOldFloat) return AddLiteral(c, t);
    if (ValueIsString(t.type)) {
        if (!AddLiteral(c, t)) return 0;
        return CompilePostfixChain(c, end, 0, referenceForm, 0);
    }
    if (IsName(t)) {
        if (!CompileNameOperand(c, ValueInt(t), end)) return 0;
        return CompilePostfixChain(c, end, 0, referenceForm, 0);
    }
    if (t.type == kValueSymbol) {
        // No postfix chain follows here, as the primary inside the run has already read its own.
        if (IsPrefixOperator(t)) return CompilePrefixRun(c, t, end);
        if (!CompilePrefixForm(c, ValueInt(t), end)) return 0;
        return CompilePostfixChain(c, end, 0, referenceForm, 0);
    }
    return CompileError(c, kCompileErrorOperandExpected);
}

// Pushes exactly one value in every successful case: the library's number or name, or 0 when none
// is given. Two tokens are looked at, since an `of` not followed by castLib belongs to someone
// else and must go back along with the token after it.
int32_t CompileOptionalCastLib(CompileState *c) {
    ScriptValue a = NextToken(c);
    if (IsSym(a, kKwOf)) {
        ScriptValue b = NextToken(c);
        if (IsSym(b, kKwCastLib)) return CompilePrimary(c, kEndNone, 0);
        PushBack(c, b);
    }
    PushBack(c, a);
    return EmitIntConstant(c, 0);
}

// Decides what a name means from the token after it: a call, a constant-like function, an object
// reference, or a variable.
int32_t CompileNameOperand(CompileState *c, SymbolId name, int32_t end) {
    ScriptValue t = NextToken(c);
    if (IsSym(t, kTokLParen)) return CompileCall(c, name, 1, 0);
    // These three may be written without parentheses; they compile to a call with a count of 0.
    if (name == kKwVoid || name == kKwSpace || name == kKwPi) {
        PushBack(c, t);
        EmitOp(c, kOpFunctionCount, 0, 1);
        return EmitNameCall(c, name, 0);
    }
    // An object word counts as a reference only if an operand can follow. `sound 1` is a call with
    // one argument, while in `sound + 1` the word is a variable.
    if (IsObjectKeyword(name) && !IsExpressionEnd(t) && !EndAccepts(end, t)) {
        PushBack(c, t);
        int32_t ok = end == kEndToEq ? CompileExpression(c, kEndToEq) : CompilePrimary(c, end, 0);
        if (!ok) return 0;
        int32_t count = 1;
        // Only these can lie in a cast library, so `member 3 of castLib 2` becomes a call with two
        // arguments. For the other words an `of` is left unread.
        if (name == kKwMember || name == kKwCast || name == kKwScript) {
            ScriptValue a = NextToken(c);
            if (IsSym(a, kKwOf)) {
                ScriptValue b = NextToken(c);
                if (IsSym(b, kKwCastLib)) {
                    if (!CompilePrimary(c, end, 0)) return 0;
                    count = 2;
                } else {
                    PushBack(c, b);
                    PushBack(c, a);
                }
            } else {
                PushBack(c, a);
            }
        }
        EmitOp(c, kOpFunctionCount, count, 1);
        return EmitNameCall(c, name, -count);
    }
    PushBack(c, t);
    int32_t kind = 0, operand = 0;
    if (!ResolveVariable(c, name, &kind, &operand, kResolveDeclared)) return 0;
    // The variable kind is added to the first get opcode, so those opcodes must be consecutive and
    // in the order of the kinds.
    return EmitOp(c, static_cast<uint8_t>(kOpGetNamed + kind), operand, 1);
}

// Compiles an operand that begins with an operator token; the token itself has already been
// consumed.
int32_t CompilePrefixForm(CompileState *c, SymbolId op, int32_t end) {
    // A reference must be bound to something, so an id out of range takes row 0 until the next
    // line rejects it.
    const OperatorRecord &r = kOperators[op >= 0 && op < kTokFirstName ? op : 0];
    if (op < 0 || op >= kTokFirstName) return CompileError(c, kCompileErrorOperatorExpected);
    switch (r.cls) {
    case kClassUnary:
        if (!CompilePrimary(c, end, 0)) return 0;
        return EmitByte(c, static_cast<uint8_t>(r.argument), 0);
    case kClassBinary:
        // Only '-' and '+' have a meaning in front of an operand; in `a + * b` the '*' ends up
        // here as an error.
        if (op != kTokMinus && op != kTokPlus) return CompileError(c, kCompileErrorMisplacedOperator);
        if (!CompilePrimary(c, end, 0)) return 0;
        return op == kTokMinus ? EmitByte(c, kOpNegate, 0) : 1;
    case kClassSpecial: break;
    default: return CompileError(c, kCompileErrorOperatorExpected);
    }
    switch (op) {
    case kTokLParen: {
        if (!CompileExpression(c, kEndNone)) return 0;
        ScriptValue t = NextToken(c);
        if (IsSym(t, kTokRParen)) return 1;
        if (IsSym(t, kTokComma)) {
            // `foo (a, b)` as a command begins like a command whose first argument is in
            // parentheses. The comma shows that they enclose the argument list, so it is replaced
            // by a marker from which CompileArgumentList learns to expect the ')' itself.
            PushBack(c, SymbolValue(kTokPseudoComma));
            return FailIf(c);
        }
        return CompileError(c, kCompileErrorRightParenthesisExpected);
    }
    case kTokLBracket:
    // The row's argument is the token that must close the list, so a list opened with '{' cannot
    // be closed with ']'.
    case kTokLBrace: return CompileListLiteral(c, r.argument);
    case kTokThe: {
        ScriptValue name = NextToken(c);
        if (!IsName(name)) return CompileError(c, kCompileErrorPropertyNameExpected);
        return CompileTheProperty(c, end, ValueInt(name), 0);
    }
    case kTokHash: {
        ScriptValue t = NextToken(c);
        // `#name` pushes the symbol; a literal after '#' is pushed as if the '#' were not there.
        if (t.type == kValueSymbol) return EmitPushSymbol(c, ValueInt(t));
        if (t.type == kValueInteger) return EmitIntConstant(c, ValueInt(t));
        if (t.type == kValueFloat) return EmitFloatConstant(c, static_cast<uint32_t>(t.data));
        return AddLiteral(c, t);
    }
    case kTokTrue:
    case kTokFalse: return EmitIntConstant(c, r.argument);
    case kTokReturn:
    case kTokEnter:
    case kTokTab:
    case kTokBackSpace:
    case kTokQuote:
    case kTokEmpty: return EmitConstantArgument(c, r.argument);
    case kTokChar:
    case kTokWord:
    case kTokItem:
    case kTokLine:
        // Eight range values lie below the text. The opcode takes these nine and leaves the chunk:
        // -8.
        if (!CompileChunkRanges(c, op)) return 0;
        if (!CompilePrimary(c, end, 0)) return 0;
        return EmitByte(c, kOpChunkOfText, -8);
    case kTokField: {
        // Both spellings, `field(x, lib)` and `field x of castLib lib`, leave the member and then
        // the library on the stack, with 0 where no library is given.
        ScriptValue t = NextToken(c);
        if (IsSym(t, kTokLParen)) {
            if (!CompileExpression(c, kEndNone)) return 0;
            ScriptValue u = NextToken(c);
            if (IsSym(u, kTokComma)) {
                if (!CompileExpression(c, kEndNone)) return 0;
                u = NextToken(c);
            } else if (!EmitIntConstant(c, 0)) {
                return 0;
            }
            if (!IsSym(u, kTokRParen)) return CompileError(c, kCompileErrorUnexpectedEndOfStatement);
        } else {
            PushBack(c, t);
            if (!CompilePrimary(c, end, 0) || !CompileOptionalCastLib(c)) return 0;
        }
        return EmitByte(c, kOpFieldText, -1);
    }
    case kTokSprite: {
        ScriptValue t = NextToken(c);
        if (IsSym(t, kTokLParen)) return CompileCall(c, kTokSprite, 1, 0);
        PushBack(c, t);
        // The first sprite must stop before `within`, `intersects` or '=', so that the relation is
        // seen by the test that follows.
        if (!CompilePrimary(c, kEndWithinIntersectsEq, 0)) return 0;
        ScriptValue u = NextToken(c);
        if (IsSym(u, kKwWithin) || IsSym(u, kKwIntersects)) {
            if (!CompilePrimary(c, end, 0)) return 0;
            return EmitByte(c, IsSym(u, kKwWithin) ? kOpWithin : kOpIntersects, -1);
        }
        PushBack(c, u);
        // With no relation after it, `sprite n` is a call of the sprite function with one
        // argument.
        EmitOp(c, kOpFunctionCount, 1, 1);
        return EmitNameCall(c, kTokSprite, -1);
    }
    default: return CompileError(c, kCompileErrorOperatorExpected);
    }
}

// Compiles the arguments up to the end of the list and then pushes their count. pushed says how
// many the caller has put on the stack already, such as the object of a method call. popCount is
// what the call opcode must remove.
int32_t CompileArgumentList(CompileState *c, int32_t functionForm, int32_t pushed, int32_t parenthesised,
                            int32_t *popCount) {
    int32_t n = pushed;
    *popCount = 0;
    if (!functionForm && pushed == 0) {
        ScriptValue a = NextToken(c);
        if (IsSym(a, kTokLParen)) {
            // A command written `foo()` has no arguments. With anything else after the '(' both
            // tokens go back, because the parenthesis may belong to the first argument only, as in
            // `foo (a) + 1, b`.
            ScriptValue b = NextToken(c);
            if (IsSym(b, kTokRParen)) {
                *popCount = 1;
                return EmitOp(c, kOpCommandCount, 0, 1);
            }
            PushBack(c, b);
        }
        PushBack(c, a);
    }
    int32_t done = 0;
    // When something is already pushed the first argument is left to the loop, which also sees an
    // immediate ')' there.
    if (pushed == 0) {
        ScriptValue t = NextToken(c);
        if (parenthesised ? IsSym(t, kTokRParen) : IsEnd(t)) {
            done = 1;
        } else if (parenthesised && IsEnd(t)) {
            return CompileError(c, kCompileErrorUnexpectedEndOfStatement);
        } else {
            PushBack(c, t);
            if (!CompileExpression(c, kEndNone)) return 0;
            ++n;
        }
    }
    while (!done) {
        ScriptValue t = NextToken(c);
        if (c->firstError != 0) return 0;
        if (IsSym(t, kTokComma)) {
            if (!CompileExpression(c, kEndNone)) return 0;
            ++n;
        } else if (IsSym(t, kTokPseudoComma)) {
            // The marker can reach a function's list only through an inner pair of parentheses, as
            // in `f((a, b))`.
            if (functionForm) return CompileError(c, kCompileErrorMisplacedOperator);
            // From here on the list ends at ')' and no longer at the end of the statement.
            parenthesised = 1;
            if (!CompileExpression(c, kEndNone)) return 0;
            ++n;
        } else if (parenthesised ? IsSym(t, kTokRParen) : IsEnd(t)) {
            done = 1;
        } else if (parenthesised && IsEnd(t)) {
            return CompileError(c, kCompileErrorUnexpectedEndOfStatement);
        } else if (n == 1) {
            // After one value a missing comma is accepted. A method call depends on this: its
            // object is counted already, so in `x.m(a)` n is 1 and a is read here. A command may
            // also leave out the first comma: `foo a b`.
            PushBack(c, t);
            if (!CompileExpression(c, kEndNone)) return 0;
            ++n;
        } else {
            if (!IsEnd(t)) PushBack(c, t);
            return CompileError(c, IsSym(t, kKwCastLib) ? kCompileErrorCommaExpectedMemberSyntax
                                                        : kCompileErrorCommaExpected);
        }
    }
    *popCount = functionForm ? n : n + 1;
    // The choice of opcode tells the call whether a result is wanted. With two arguments a
    // function call pops 2 net, as its result takes the place of the count; a command pops 3 and
    // leaves nothing.
    return EmitOp(c, functionForm ? kOpFunctionCount : kOpCommandCount, n, 1);
}

// Calls a handler by number or by name. In the function form the '(' must have been consumed
// already.
int32_t CompileCall(CompileState *c, SymbolId name, int32_t functionForm, int32_t pushed) {
    int32_t handler = -1;
    // A name declared as a global, and `new`, is not looked up among the script's own handlers;
    // the call then goes by name even if a handler of that name exists.
    if (name != kKwNew && NameTableFind(&c->handlerGlobals, name) < 0 && NameTableFind(&c->scriptGlobals, name) < 0)
        handler = HandlerNumberOf(c, name);
    int32_t pops = 0;
    if (!CompileArgumentList(c, functionForm, pushed, functionForm, &pops)) return 0;
    if (handler >= 0) return EmitOp(c, kOpCallLocal, handler, -pops);
    return EmitNameCall(c, name, -pops);
}

// Expects a value on the stack and applies each following `[i]`, `.p`, `.m(...)` or `.p[i]` to it.
// In the set form the last accessor is not read but becomes the store or a command call, so one
// more token is examined before each accessor is emitted.
int32_t CompilePostfixChain(CompileState *c, int32_t end, int32_t setForm, int32_t referenceForm, int32_t toAllowed) {
    (void)end; // the chain reads only its own tokens
    for (;;) {
        ScriptValue t = NextToken(c);
        if (c->firstError != 0) return 0;
        if (IsSym(t, kTokLBracket)) {
            if (!CompileExpression(c, kEndNone)) return 0;
            if (!Accept(c, kTokRBracket)) return CompileError(c, kCompileErrorExpectedRightBracket);
            ScriptValue u = NextToken(c);
            // Another accessor follows, or nothing is being set: the element is fetched with getAt
            // and becomes the object of the next round.
            if (IsSym(u, kTokDot) || IsSym(u, kTokLBracket) || !setForm) {
                PushBack(c, u);
                EmitOp(c, kOpFunctionCount, 2, 1);
                if (!EmitOp(c, kOpCallMethod, NameIndexOf(c, kKwGetAt), -2)) return 0;
                continue;
            }
            if (!IsToOrEqual(u, toAllowed)) return CompileError(c, kCompileErrorExpectedEquals);
            if (!CompileExpression(c, kEndNone)) return 0;
            EmitOp(c, kOpCommandCount, 3, 1);
            // The object, the index and the value make three arguments; with their count four
            // values go and nothing is left.
            return EmitOp(c, kOpCallMethod, NameIndexOf(c, kKwSetAt), -4);
        }
        if (!IsSym(t, kTokDot)) {
            PushBack(c, t);
            break;
        }
        ScriptValue name = NextToken(c);
        if (!IsName(name)) return CompileError(c, kCompileErrorNameExpected);
        SymbolId p = ValueInt(name);
        int32_t index = NameIndexOf(c, p);
        if (index < 0) return 0;
        ScriptValue u = NextToken(c);
        if (IsSym(u, kTokLParen)) {
            PushBack(c, u);
            ScriptValue after = NullValue();
            PeekAfterParens(c->lex, c->cursor, &after);
            // Whether the result is needed depends on what follows the closing parenthesis, but
            // the argument list has to know it at its start. Hence the look past the parentheses
            // before any argument is compiled.
            int32_t chainGoesOn = IsSym(after, kTokDot) || IsSym(after, kTokLParen) || IsSym(after, kTokLBracket);
            // The token looked at may hold a counted value, such as a string, and is owned here.
            ReleaseValue(&c->ctx->values, after);
            NextToken(c); // the '('
            int32_t functionForm = chainGoesOn || !setForm;
            int32_t pops = 0;
            if (!CompileArgumentList(c, functionForm, 1, 1, &pops)) return 0;
            if (!EmitOp(c, kOpCallMethod, index, -pops)) return 0;
            if (chainGoesOn) continue;
            // A set form that ends in a call, such as `x.m(1)` as a statement, is complete without
            // an '='.
            return FailIf(c);
        }
        if (IsSym(u, kTokLBracket)) {
            // `x.p[i]` is not compiled as a fetch of p followed by an index: the object, the
            // symbol #p and the index go to one method together, three arguments, or four for a
            // range `[i..j]`.
            if (!EmitPushSymbol(c, p) || !CompileExpression(c, kEndNone)) return 0;
            int32_t n = 3;
            ScriptValue v = NextToken(c);
            if (IsSym(v, kTokDotDot)) {
                if (!CompileExpression(c, kEndNone)) return 0;
                n = 4;
                v = NextToken(c);
            }
            if (!IsSym(v, kTokRBracket)) return CompileError(c, kCompileErrorExpectedRightBracket);
            ScriptValue w = NextToken(c);
            int32_t goesOn = IsSym(w, kTokDot) || IsSym(w, kTokLBracket);
            // In the middle of a chain a reference is fetched, so that a later accessor works on
            // the chunk or element itself; at the end of a plain read it is the value.
            if (referenceForm || goesOn || !setForm) {
                PushBack(c, w);
                EmitOp(c, kOpFunctionCount, n, 1);
                if (!EmitOp(c, kOpCallMethod, NameIndexOf(c, referenceForm || goesOn ? kKwGetPropRef : kKwGetProp), -n))
                    return 0;
                continue;
            }
            if (!IsToOrEqual(w, toAllowed)) return CompileError(c, kCompileErrorExpectedEquals);
            if (!CompileExpression(c, kEndNone)) return 0;
            EmitOp(c, kOpCommandCount, n + 1, 1);
            // Here n has not counted the value or the count. `x.line[2] = y` passes x, #line, 2
            // and y, a count of 4, and pops 5.
            return EmitOp(c, kOpCallMethod, NameIndexOf(c, kKwSetProp), -(n + 2));
        }
        if (IsSym(u, kTokDot)) {
            ScriptValue v = NextToken(c);
            // `x.p.count` asks x for the count of its #p and does not fetch p first.
            if (IsSym(v, kKwCount)) {
                if (!EmitPushSymbol(c, p)) return 0;
                EmitOp(c, kOpFunctionCount, 2, 1);
                if (!EmitOp(c, kOpCallMethod, NameIndexOf(c, kKwCount), -2)) return 0;
                continue;
            }
            // Not a count: both tokens go back, so the next round starts at this dot with the
            // property as its object.
            PushBack(c, v);
            PushBack(c, u);
            if (!EmitOp(c, kOpDotProperty, index, 0)) return 0;
            continue;
        }
        if (setForm) {
            if (!IsToOrEqual(u, toAllowed)) return CompileError(c, kCompileErrorExpectedEquals);
            if (!CompileExpression(c, kEndNone)) return 0;
            return EmitOp(c, kOpSetObjectProperty, index, -2);
        }
        // u may be any token that ends the chain; the next round reads it again, finds no accessor
        // and stops.
        PushBack(c, u);
        if (!EmitOp(c, kOpGetObjectProperty, index, 0)) return 0;
    }
    // A store or a command call returns from inside the loop, so a set form that gets here has
    // found nothing to assign.
    if (setForm) return CompileError(c, kCompileErrorExpectedEquals);
    return FailIf(c);
}

// The entry point for `the name ...`, called once the name has been read; setForm compiles the
// assignment including its value.
int32_t CompileTheProperty(CompileState *c, int32_t end, SymbolId name, int32_t setForm) {
    const Descriptor *d = FindDescriptor(name);
    if (d != nullptr) return CompileDescribed(c, end, name, d, setForm);
    return CompileGeneric(c, end, name, setForm);
}

int32_t CompileChunkRanges(CompileState *c, SymbolId first) {
    int32_t level = first - kTokChar;
    for (int32_t i = 0; i < level; ++i) {
        EmitIntConstant(c, 0);
        EmitIntConstant(c, 0);
    }
    for (;;) {
        // Both bounds stop at `to` and `of`, which separate the parts of the chunk.
        if (!CompilePrimary(c, kEndToOf, 0)) return 0;
        if (Accept(c, kKwTo)) {
            if (!CompilePrimary(c, kEndToOf, 0)) return 0;
        } else if (!EmitIntConstant(c, 0)) {
            return 0;
        }
        if (!Accept(c, kKwOf)) return CompileError(c, kCompileErrorExpectedOf);
        ScriptValue t = NextToken(c);
        if (IsChunkKeyword(t)) {
            int32_t k = ValueInt(t) - kTokChar;
            if (k <= level) return CompileError(c, kCompileErrorChunkSpecifierOutOfOrder);
            for (int32_t i = level + 1; i < k; ++i) {
                EmitIntConstant(c, 0);
                EmitIntConstant(c, 0);
            }
            level = k;
            continue;
        }
        PushBack(c, t);
        // Fills the outer levels that were not named, so that the count is eight whatever was
        // written.
        for (int32_t i = level + 1; i < 4; ++i) {
            EmitIntConstant(c, 0);
            EmitIntConstant(c, 0);
        }
        return FailIf(c);
    }
}

// Tries to read `the last char of` and its kin. It answers 0 both when the tokens are something
// else, then all put back, and on an error; the caller tells them apart by firstError.
int32_t CompileLastChunk(CompileState *c) {
    ScriptValue the = NextToken(c);
    if (IsSym(the, kTokThe)) {
        ScriptValue last = NextToken(c);
        if (IsSym(last, kKwLast)) {
            ScriptValue kw = NextToken(c);
            if (IsChunkKeyword(kw)) {
                if (!Accept(c, kKwOf)) return CompileError(c, kCompileErrorExpectedOf);
                // The kind is folded into the marker: -30000 for char, -30001 for word, -30002 for
                // item and -30003 for line, the range given at kChunkLastMarker. It takes the
                // place of the first char value, and seven zeros complete the eight.
                EmitIntConstant(c, -30000 - (ValueInt(kw) - kTokChar));
                for (int i = 0; i < 7; ++i) EmitIntConstant(c, 0);
                return FailIf(c);
            }
            PushBack(c, kw);
        }
        PushBack(c, last);
    }
    PushBack(c, the);
    return 0;
}
