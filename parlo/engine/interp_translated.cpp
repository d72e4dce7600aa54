// The translated loop: the fast dispatcher over each handler's translated
// form, with the sprite forms it runs out of its line.
#include "parlo/engine/interp.h"
#include "parlo/engine/interp_internal.h"
#include "parlo/values/color_date.h"

namespace {

// The records of built-ins the fast loop calls, by symbol. A copy holds
// while no built-in has been registered since it was taken (a name
// registered again gets a new record).
struct BuiltinCacheSlot {
    const ScriptEngineState *engine;
    SymbolId symbol;
    uint32_t registrations;
    BuiltinRecord record;
};
BuiltinCacheSlot g_builtinCache[64];

const BuiltinRecord *CachedBuiltinRecord(ScriptEngineState *state, SymbolId symbol) {
    BuiltinCacheSlot &slot = g_builtinCache[static_cast<uint32_t>(symbol) & 63u];
    if (slot.engine == state && slot.symbol == symbol && slot.registrations == g_builtinRegistrations &&
        state != nullptr)
        return &slot.record;
    if (state == nullptr || symbol < 0) return nullptr;
    const int32_t index = FindBuiltin(state, symbol);
    const BuiltinRecord *found = index >= 0 ? BuiltinRecordAt(state, index) : nullptr;
    if (found == nullptr) return nullptr;
    slot = BuiltinCacheSlot{state, symbol, g_builtinRegistrations, *found};
    return &slot.record;
}

constexpr SymbolId kSymAncestor = 253;

// The slots [from, to) and then [argBase, savedFrame) of an activation that
// returns, visited in one order.
template <typename F>
inline bool EachFrameSlot(char *stack, int32_t from, int32_t to, int32_t argBase, int32_t savedFrame, F f) {
    for (int32_t at = to - kSlot; at >= from; at -= kSlot)
        if (!f(*reinterpret_cast<ScriptValue *>(stack + at))) return false;
    for (int32_t at = argBase; at < savedFrame; at += kSlot)
        if (!f(*reinterpret_cast<ScriptValue *>(stack + at))) return false;
    return true;
}

// Drops one reference for every owning value of a returning activation,
// while each of them keeps another one. -1 when all were dropped, else how
// many owners were passed before one that is not a counted block with a
// reference to spare (nothing was done to it).
int32_t DropFrameReferences(char *stack, int32_t from, int32_t to, int32_t argBase, int32_t savedFrame) {
    int32_t done = 0;
    bool all = EachFrameSlot(stack, from, to, argBase, savedFrame, [&](const ScriptValue &value) {
        if (!ValueOwns(value.type)) return true;
        ObjectHeader *header = CountedHeader(value.type, value.data);
        if (header == nullptr || header->refCount <= 1) return false;
        --header->refCount;
        ++done;
        return true;
    });
    return all ? -1 : done;
}

// Gives the first `count` owners their references back.
void UndoFrameReferenceDrops(char *stack, int32_t from, int32_t to, int32_t argBase, int32_t savedFrame,
                             int32_t count) {
    EachFrameSlot(stack, from, to, argBase, savedFrame, [&](const ScriptValue &value) {
        if (count == 0) return false;
        if (ValueOwns(value.type)) {
            ++CountedHeader(value.type, value.data)->refCount;
            --count;
        }
        return true;
    });
}

// A local call with a child object first, made pending as its message
// would make it, when that message starts this very handler of the running
// script with the child as `me`: the child's parent is the running script,
// the call's body is the standard one, and the parent's handler table
// answers the handler's own name with it. The child (with a reference for
// the activation) and its property table are then the pending instance and
// receiver. False leaves everything to the opcode body. `checked`
// remembers the last handler found to answer its own name (the table of a
// script never changes while the loop runs without leaving it).
__attribute__((noinline)) bool MakeLocalCallChildPending(ExecContext *context, ScriptEngineState *engine,
                                                         const ScriptValue &first, uint8_t op, int32_t handler,
                                                         int32_t *checked) {
    if (engine->opcodeHandlers[op] != OpCallLocalBody || context->pendingInstance != nullptr) return false;
    const ValueContext *v = &context->values;
    if ((v->engine != nullptr && v->engine->collecting) || v->errorNumber != 0) return false;
    KvlHandle child = ValueHandle(first);
    KvlHandle script = context->frame.script;
    // Only a child has a parent script.
    if (script == nullptr || ChildObjectParentScript(child) != script) return false;
    KvlHandle table = ChildObjectTable(child);
    if (table == nullptr) return false;
    if (*checked != handler) {
        // Only a table already made is asked: making one can fail, and the
        // opcode body then reports that.
        if (ScriptOf(script)->handlerLookup == nullptr ||
            FindScriptHandler(context, script, HandlerSymbolOfScript(context, handler)) != handler)
            return false;
        *checked = handler;
    }
    ++ObjectHeaderOf(child)->refCount;
    context->pendingInstance = child;
    context->pendingReceiver = table;
    return true;
}

// The translated instructions that run the same whether or not the running
// activation's frames have been written yet: their fast paths read and write
// only slots, the stack and the accumulator, and anything else they do goes
// through the slow step or the stack's growth. The two that end in a call by
// name look at the frames themselves.
constexpr bool RunsWithoutItsFrames(int op) {
    if (op == kXPushInt || op == kXPushFloat || op == kXGetSlot || op == kXJump || op == kXJumpIfFalse ||
        op == kXGetSlotCallName || op == kXAddCallName)
        return true;
    // The arithmetic forms on the stack, slot and constant, two slots (not
    // the ones that store), then the tests and the accumulator forms (not
    // the one that stores).
    if (op >= kXMultiply && op < kXMultiply + 30) return (op - kXMultiply) % 2 == 0;
    if (op >= kXLess && op < kXLess + 32) return true;
    if (op >= kXMultiplyAK && op < kXMultiplyAK + 15) return (op - kXMultiplyAK) % 3 != 1;
    return false;
}
static_assert(kXMultiplySet == kXMultiply + 1 && kXAdd == kXMultiply + 6 && kXModuloSSSet == kXMultiply + 29);
static_assert(kXOr + 3 == kXLess + 31 && kXMultiplyAKSet == kXMultiplyAK + 1 && kXModuloAS == kXMultiplyAK + 14);

// The sprite forms of the translated loop, run out of its line by one
// entry: the loop's hot paths (calls, returns, arithmetic) keep their
// registers and layout, and a sprite form costs a call and a copy of the
// loop's stack top and accumulator. What they find is kept in memory until
// the loop reads its registers again (the name table may change outside
// the loop); the record found to be `sprite` is kept for good (records
// never change).
struct SpriteFormCache {
    int32_t record = -1;          // the built-in record found to be `sprite`
    int32_t name = -1;            // a name found bound to it
    int32_t propName = -1;        // the last property name looked up
    SymbolId propSymbol = -1;     // and its symbol
    SpriteRefGetFn get = nullptr; // and its read and store
    SpriteRefSetFn set = nullptr;
    bool deferred = false; // a sprite reference's set has its channel in the reference's place
};

// The loop's registers a sprite form reads and changes.
struct SpriteFormRegs {
    char *stack, *args, *locals;
    int32_t top;
    uint32_t accType;
    uintptr_t accData;
    const XIns *ip; // where the loop goes on (kSpriteNext); else the instruction at hand
};

// What the loop does after a sprite form.
enum SpriteFormNext : int32_t {
    kSpriteNext,          // the instruction at r->ip (the stack may need to grow)
    kSpriteSlow,          // the instruction's bytecode
    kSpriteCallName,      // the call by name the form stands for
    kSpriteSetObject,     // the property set the tail stands for
    kSpriteSetObjectOwns, // the same, with a reference made in the channel's place
    kSpriteNoMemory,      // the reference could not be made (error 2)
};

// Whether a call by name of one integer reaches the sprite built-in: its
// answer would be `sprite(n)`, a reference that holds nothing but the
// channel (a 16-bit number).
// (A name is kept only once the player's answers are found installed.)
__attribute__((noinline)) bool SpriteCallFound(ExecContext *context, int32_t nameIndex, SpriteFormCache *cache) {
    if (g_spriteFast.bySymbol == nullptr) return false;
    const NameEntry *e = CallNameEntry(context, static_cast<uint32_t>(nameIndex));
    if (e == nullptr || e->resolver != CallCachedBuiltin) return false;
    if (e->index != cache->record) {
        const BuiltinRecord *r = BuiltinRecordAt(EngineOf(context), e->index);
        if (r == nullptr || r->function != g_spriteFast.spriteBuiltin) return false;
        cache->record = e->index;
    }
    cache->name = nameIndex;
    return true;
}
inline bool SpriteCallReaches(ExecContext *context, int32_t nameIndex, SpriteFormCache *cache) {
    return nameIndex == cache->name || SpriteCallFound(context, nameIndex, cache);
}

int32_t SpriteGetBySymbol(ExecContext *context, int32_t channel, SymbolId property, int32_t *out) {
    return g_spriteFast.bySymbol(context, channel, property, 0, 0, out);
}
int32_t SpriteSetBySymbol(ExecContext *context, int32_t channel, SymbolId property, int32_t value) {
    return g_spriteFast.bySymbol(context, channel, property, 1, value, nullptr);
}

// The symbol of a property name of the running context, and its read and
// store in the cache; false when it has none.
__attribute__((noinline)) bool SpritePropertyFound(ExecContext *context, int32_t index, SpriteFormCache *cache) {
    const NameEntry *e = NameEntryAt(&context->current, index);
    if (e == nullptr) return false;
    cache->propName = index;
    cache->propSymbol = e->symbol;
    cache->get = SpriteGetBySymbol;
    cache->set = SpriteSetBySymbol;
    if (g_spriteFast.accessorsOf != nullptr) g_spriteFast.accessorsOf(e->symbol, &cache->get, &cache->set);
    return true;
}
inline bool SpritePropertySymbol(ExecContext *context, int32_t index, SpriteFormCache *cache, SymbolId *out) {
    if (index != cache->propName && !SpritePropertyFound(context, index, cache)) return false;
    *out = cache->propSymbol;
    return true;
}

// The sprite forms at `at`, one function each, through the player's fast
// answers, which serve an integer read or store exactly as the bytecode
// would; whatever they do not serve runs the bytecode or the call or set
// the form stands for.
typedef SpriteFormNext (*SpriteFormFn)(ExecContext *context, const XIns *at, SpriteFormRegs *r, SpriteFormCache *cache);

inline ScriptValue &SpriteFormSlot(SpriteFormRegs *r, int32_t offset) {
    return *reinterpret_cast<ScriptValue *>(r->stack + offset);
}
inline const ScriptValue &SpriteFormSlotOf(const SpriteFormRegs *r, uint8_t code) {
    return *reinterpret_cast<const ScriptValue *>(((code & kXSlotArgument) != 0 ? r->args : r->locals) +
                                                  kSlot * static_cast<int32_t>(code & 0x7F));
}
inline int32_t SpriteFormAccInt(const SpriteFormRegs *r) {
    return static_cast<int32_t>(static_cast<uint32_t>(r->accData));
}

// `the locH of sprite n`: the get replaces the channel with the answer.
SpriteFormNext SpriteGetByCode(ExecContext *context, const XIns *at, SpriteFormRegs *r, SpriteFormCache *) {
    SpritePropertyByCodeFn byCode = g_spriteFast.byCode;
    int32_t answer = 0;
    if (byCode == nullptr || r->accType != kValueInteger || !byCode(context, SpriteFormAccInt(r), at->n, 0, 0, &answer))
        return kSpriteSlow;
    r->accData = static_cast<uint32_t>(answer);
    r->ip = at + 1;
    return kSpriteNext;
}

// The same read with the channel a constant or an argument or a local.
SpriteFormNext SpriteGetByCodeAt(ExecContext *context, const XIns *at, SpriteFormRegs *r, SpriteFormCache *) {
    SpritePropertyByCodeFn byCode = g_spriteFast.byCode;
    int32_t channel = static_cast<int16_t>(at->b);
    if (at->op == kXGetSpritePropertyS) {
        const ScriptValue &held = SpriteFormSlotOf(r, at->a);
        if (held.type != kValueInteger) return kSpriteSlow;
        channel = static_cast<int32_t>(static_cast<uint32_t>(held.data));
    }
    int32_t answer = 0;
    if (byCode == nullptr || !byCode(context, channel, at->n, 0, 0, &answer)) return kSpriteSlow;
    SpriteFormSlot(r, r->top) = MakeValue(r->accType, r->accData);
    r->top += kSlot;
    r->accType = kValueInteger;
    r->accData = static_cast<uint32_t>(answer);
    r->ip = at + 1;
    return kSpriteNext;
}

// The set takes the channel and the value off the stack.
SpriteFormNext SpriteSetByCode(ExecContext *context, const XIns *at, SpriteFormRegs *r, SpriteFormCache *) {
    SpritePropertyByCodeFn byCode = g_spriteFast.byCode;
    const ScriptValue &channel = SpriteFormSlot(r, r->top - kSlot);
    if (byCode == nullptr || r->accType != kValueInteger || channel.type != kValueInteger ||
        !byCode(context, static_cast<int32_t>(static_cast<uint32_t>(channel.data)), at->n, 1, SpriteFormAccInt(r),
                nullptr))
        return kSpriteSlow;
    r->top -= 2 * kSlot;
    r->accType = SpriteFormSlot(r, r->top).type;
    r->accData = SpriteFormSlot(r, r->top).data;
    r->ip = at + 1;
    return kSpriteNext;
}

// `sprite(n).prop` read: the property read straight from the channel, and
// the get that follows passed over.
SpriteFormNext SpriteRefGet(ExecContext *context, const XIns *at, SpriteFormRegs *r, SpriteFormCache *cache) {
    SymbolId property = -1;
    int32_t answer = 0;
    if (r->accType != kValueInteger || !SpriteCallReaches(context, at->n, cache) ||
        !SpritePropertySymbol(context, at[1].n, cache, &property) ||
        !cache->get(context, static_cast<int16_t>(SpriteFormAccInt(r)), property, &answer))
        return kSpriteCallName;
    context->nameIndex = at->n;
    r->accData = static_cast<uint32_t>(answer);
    r->ip = at + 2;
    return kSpriteNext;
}

// The value instructions between a deferred sprite reference's set and its
// tail whose integer path runs nothing else: an integer pushed, a slot, and
// the arithmetic of a slot with a constant or of two slots (not stored).
// Each arithmetic form also has its operation (in the order of the forms).
enum SetValueForm : uint8_t { kSetValueNone, kSetValueConstant, kSetValueSlot, kSetValueSlotConstant, kSetValueSlots };
enum SetValueArith : uint8_t { kSetMultiply, kSetAdd, kSetSubtract, kSetDivide, kSetModulo };
struct SetValueKind {
    SetValueForm form;
    SetValueArith arith;
};
constexpr SetValueKind SetValueKindOf(int op) {
    const auto arith = static_cast<SetValueArith>(op >= kXMultiply && op < kXMultiply + 30 ? (op - kXMultiply) / 6 : 0);
    if (op == kXPushInt) return {kSetValueConstant, arith};
    if (op == kXGetSlot) return {kSetValueSlot, arith};
    if (op >= kXMultiply && op < kXMultiply + 30 && (op - kXMultiply) % 6 == 2) return {kSetValueSlotConstant, arith};
    if (op >= kXMultiply && op < kXMultiply + 30 && (op - kXMultiply) % 6 == 4) return {kSetValueSlots, arith};
    return {kSetValueNone, arith};
}
constexpr auto kSetValueForms = [] {
    std::array<SetValueKind, 256> forms{};
    for (int op = 0; op < 256; ++op) forms[op] = SetValueKindOf(op);
    return forms;
}();
static_assert(kXAddSC == kXMultiply + 6 + 2 && (kXDivideSS - kXMultiply) % 6 == 4);

// The integer such a value instruction makes on its integer path, as the
// loop's arithmetic makes it (a quotient or remainder that does not fit
// wraps, a remainder by 0 is 0); false when that path would not run (an
// operand not an integer, a divisor 0).
inline bool PlainSetValue(const SpriteFormRegs *r, const XIns &m, int32_t *out) {
    uint32_t a = 0, b = 0;
    const SetValueKind kind = kSetValueForms[m.op];
    switch (kind.form) {
    case kSetValueConstant: *out = m.n; return true;
    case kSetValueSlot: {
        const ScriptValue &slot = SpriteFormSlotOf(r, m.a);
        if (slot.type != kValueInteger) return false;
        *out = static_cast<int32_t>(static_cast<uint32_t>(slot.data));
        return true;
    }
    case kSetValueSlotConstant: {
        const ScriptValue &left = SpriteFormSlotOf(r, m.a);
        if (left.type != kValueInteger) return false;
        a = static_cast<uint32_t>(left.data);
        b = static_cast<uint32_t>(m.n);
        break;
    }
    case kSetValueSlots: {
        const ScriptValue &left = SpriteFormSlotOf(r, m.a);
        const ScriptValue &right = SpriteFormSlotOf(r, static_cast<uint8_t>(m.b));
        if (left.type != kValueInteger || right.type != kValueInteger) return false;
        a = static_cast<uint32_t>(left.data);
        b = static_cast<uint32_t>(right.data);
        break;
    }
    default: return false;
    }
    const auto sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
    uint32_t made = 0;
    switch (kind.arith) {
    case kSetMultiply: made = a * b; break;
    case kSetAdd: made = a + b; break;
    case kSetSubtract: made = a - b; break;
    case kSetDivide:
        if (b == 0) return false;
        made = sa == INT32_MIN && sb == -1 ? static_cast<uint32_t>(INT32_MIN) : static_cast<uint32_t>(sa / sb);
        break;
    case kSetModulo: made = b == 0 || (sa == INT32_MIN && sb == -1) ? 0 : static_cast<uint32_t>(sa % sb); break;
    }
    *out = static_cast<int32_t>(made);
    return true;
}
static_assert(kXMultiplySC == kXMultiply + 2 && kXAddSS == kXMultiply + 6 + 4 && kXSubtractSC == kXMultiply + 12 + 2 &&
              kXDivideSC == kXMultiply + 18 + 2 && kXModuloSS == kXMultiply + 24 + 4);

// `sprite(n).prop = v`: when the value's instruction will take its integer
// path (it runs nothing else), the head leaves the channel where the
// reference would be and the tail stores the value into the sprite. When
// the tail cannot, it makes the reference the call would have made and sets
// the property as the opcode does; whatever runs between them makes no call
// and sees nothing below its own operands.
SpriteFormNext SpriteRefSetHead(ExecContext *context, const XIns *at, SpriteFormRegs *r, SpriteFormCache *cache) {
    cache->deferred = false;
    if (r->accType != kValueInteger || !SpriteCallReaches(context, at->n, cache)) return kSpriteCallName;
    int32_t value = 0;
    if (!PlainSetValue(r, at[1], &value)) return kSpriteCallName;
    context->nameIndex = at->n;
    cache->deferred = true;
    r->ip = at + 1;
    return kSpriteNext;
}

SpriteFormNext SpriteRefSetTail(ExecContext *context, const XIns *at, SpriteFormRegs *r, SpriteFormCache *cache) {
    if (!cache->deferred) return kSpriteSetObject;
    cache->deferred = false;
    ScriptValue &below = SpriteFormSlot(r, r->top - kSlot);
    const auto given = static_cast<int32_t>(static_cast<uint32_t>(below.data));
    SymbolId property = -1;
    if (SpritePropertySymbol(context, at->n, cache, &property) && r->accType == kValueInteger &&
        cache->set(context, static_cast<int16_t>(given), property, SpriteFormAccInt(r))) {
        r->top -= 2 * kSlot;
        r->accType = SpriteFormSlot(r, r->top).type;
        r->accData = SpriteFormSlot(r, r->top).data;
        r->ip = at + 1;
        return kSpriteNext;
    }
    ScriptValue made = NullValue();
    if (g_spriteFast.makeRef == nullptr || !g_spriteFast.makeRef(&context->values, given, &made)) {
        return kSpriteNoMemory;
    }
    below = made;
    return kSpriteSetObjectOwns;
}

// The channel of `sprite(k)` or `sprite(x)` pushed just before its head:
// the constant, or an argument or local that holds an integer. False for a
// slot that holds anything else (the push then runs its bytecode).
template <bool kFromSlot> inline bool SpriteChannelPushed(const XIns *at, const SpriteFormRegs *r, int32_t *channel) {
    if (!kFromSlot) {
        *channel = at->n;
        return true;
    }
    const ScriptValue &held = SpriteFormSlotOf(r, at->a);
    if (held.type != kValueInteger) return false;
    *channel = static_cast<int32_t>(static_cast<uint32_t>(held.data));
    return true;
}
// The push itself, of an integer; the head goes on from there.
inline SpriteFormNext SpriteChannelPush(const XIns *at, SpriteFormRegs *r, int32_t channel, SpriteFormNext next) {
    SpriteFormSlot(r, r->top) = MakeValue(r->accType, r->accData);
    r->top += kSlot;
    r->accType = kValueInteger;
    r->accData = static_cast<uint32_t>(channel);
    r->ip = at + 1;
    return next;
}

// The channel's push with the `sprite(n).prop` read after it: the answer
// pushed in the channel's place and the head and the get passed over. When
// the read cannot be served the channel is pushed and the call runs, as the
// head would have found.
template <bool kFromSlot>
SpriteFormNext SpriteRefGetAt(ExecContext *context, const XIns *at, SpriteFormRegs *r, SpriteFormCache *cache) {
    int32_t channel = 0;
    if (!SpriteChannelPushed<kFromSlot>(at, r, &channel)) return kSpriteSlow;
    SymbolId property = -1;
    int32_t answer;
    if (!SpriteCallReaches(context, at[1].n, cache) || !SpritePropertySymbol(context, at[2].n, cache, &property) ||
        !cache->get(context, static_cast<int16_t>(channel), property, &answer))
        return SpriteChannelPush(at, r, channel, kSpriteCallName);
    context->nameIndex = at[1].n;
    SpriteFormSlot(r, r->top) = MakeValue(r->accType, r->accData);
    r->top += kSlot;
    r->accType = kValueInteger;
    r->accData = static_cast<uint32_t>(answer);
    r->ip = at + 3;
    return kSpriteNext;
}

// The channel's push with `sprite(n).prop = v` after it, v made by one
// plain value instruction: the value stored into the sprite, and the head,
// the value and the tail passed over (together they leave the stack as it
// was). Whatever the store cannot serve goes the head's way from the push.
template <bool kFromSlot>
SpriteFormNext SpriteRefSetAt(ExecContext *context, const XIns *at, SpriteFormRegs *r, SpriteFormCache *cache) {
    int32_t channel = 0;
    if (!SpriteChannelPushed<kFromSlot>(at, r, &channel)) return kSpriteSlow;
    SymbolId property = -1;
    int32_t value = 0;
    if (!SpriteCallReaches(context, at[1].n, cache) || !PlainSetValue(r, at[2], &value))
        return SpriteChannelPush(at, r, channel, kSpriteCallName);
    if (!SpritePropertySymbol(context, at[3].n, cache, &property) ||
        !cache->set(context, static_cast<int16_t>(channel), property, value))
        return SpriteChannelPush(at, r, channel, kSpriteNext);
    context->nameIndex = at[1].n;
    r->ip = at + 4;
    return kSpriteNext;
}

SpriteFormNext SpriteFormNone(ExecContext *, const XIns *, SpriteFormRegs *, SpriteFormCache *) { return kSpriteSlow; }

// By opcode, from the first sprite form's.
constexpr SpriteFormFn kSpriteForms[] = {
    SpriteGetByCode,       SpriteSetByCode,      SpriteRefGet,        SpriteRefSetHead,  SpriteRefSetTail,
    SpriteFormNone,        SpriteFormNone,       SpriteGetByCodeAt,   SpriteGetByCodeAt, SpriteRefGetAt<false>,
    SpriteRefSetAt<false>, SpriteRefGetAt<true>, SpriteRefSetAt<true>};
static_assert(kXSetSpriteProperty == kXGetSpriteProperty + 1 && kXSpriteRefGetHead == kXGetSpriteProperty + 2 &&
              kXSpriteRefSetHead == kXGetSpriteProperty + 3 && kXSpriteRefSetTail == kXGetSpriteProperty + 4 &&
              kXGetSpritePropertyK == kXGetSpriteProperty + 7 && kXGetSpritePropertyS == kXGetSpriteProperty + 8 &&
              kXSpriteRefGetAt == kXGetSpriteProperty + 9 && kXSpriteRefSetAt == kXGetSpriteProperty + 10 &&
              kXSpriteRefGetAtSlot == kXGetSpriteProperty + 11 && kXSpriteRefSetAtSlot == kXGetSpriteProperty + 12);

// Raises error n at the start of instruction `index` of the running
// activation's form, where the bytecode loop would stand; out of the
// translated loop's line, for its rare error paths.
__attribute__((noinline, cold)) void RaiseErrorAtInstruction(ExecContext *context, const HandlerForm *form,
                                                             int32_t index, int32_t n) {
    context->frame.codePos = form->codeOffset + form->Starts()[index];
    context->frame.resume = index;
    RaiseError(&context->values, n);
}

} // namespace

// Runs translated handlers while the state stays 0, as FastLoop runs their
// bytecode: the same registers, the same calls and returns inside the loop,
// the same poll points. An instruction whose fast path does not apply (a
// value that is not an integer, a slot that owns something, a divisor 0)
// runs the bytecode it stands for through the opcode table, from its first
// byte, so that results, errors and their positions are the table's own.
// The frame's code position is written only where something outside the
// loop can see it. Answers as FastLoop, and 3 when the running activation
// has no translated form or stands between two translated instructions:
// the byte loop then takes it.
// The loop's frame stores are plain word stores: packing them into wide
// registers first costs more than it saves.
#if defined(__GNUC__) && !defined(__clang__)
#define LOOP_PLAIN_STORES __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define LOOP_PLAIN_STORES
#endif
LOOP_PLAIN_STORES int32_t TranslatedLoop(ExecContext *context, int32_t *outermost) {
    ValueContext *v = &context->values;
    ScriptEngineState *engine = EngineOf(context);
    const HandlerForm *form = nullptr;
    const XIns *ins = nullptr;
    const uint8_t *code;
    char *stack, *args, *locals;
    const XIns *ip = nullptr;
    int32_t top, limit;
    BuiltinCallCache builtinCache;
    BuiltinCallCache directBuiltin;       // the built-in last called from the loop itself
    const NameEntry *nameEntry = nullptr; // the entry of the call by name at hand
    SpriteFormCache sprites;              // what the sprite forms found, likewise
    uint32_t callWord = 0;                // the count word of the local call at hand
    int32_t returnName = -1;              // a name found bound to `return` since the registers were read
    int32_t childHandler = -1;            // a handler found to answer its own name, likewise
    // A handler of the running script whose local calls were found enterable
    // here (its form made, its context current, the loop running its own
    // mode, no first activation left to mark), likewise; and its form.
    int32_t calleeIndex = -1;
    const HandlerForm *calleeForm = nullptr;
    int32_t calleeArgs = 0;              // the arguments it names
    uint32_t calleeWord = 0;             // the count word of a function call that passes them all
    int32_t calleeRoom = 0;              // the stack its entry wants at most, whatever it is passed
    const HandlerForm *callee = nullptr; // the form a local call enters
    // The child last made pending for such a call, and its property table;
    // the caller of the last call entered here, and its form. Likewise.
    KvlHandle knownChild = nullptr, knownTable = nullptr;
    int32_t backIndex = -1;
    const HandlerForm *backForm = nullptr;
    int32_t passed = 0; // the arguments it passes
    // The saved frame of the first activation entered at enterFrame whose
    // caller goes on in this loop in run mode, in the current context, and
    // is not the run's outermost, likewise. Every live activation whose saved
    // frame lies at or above it was entered at enterFrame or enterShort,
    // holding no child, by a local function call of its caller's script,
    // with no tell open above the base, and so was its caller's (or the
    // caller is that first one): its return needs no look at its caller,
    // nor at its own form or a tell, and it goes on where its entry left
    // the caller (the loop return of its depth). Any other entry of a frame
    // in the loop that holds a child, or a command call, drops it.
    int32_t fastBase = INT32_MAX;
    // Whether a value in an activation at or above fastBase (its arguments,
    // locals and pushed values) may own something, likewise. Every value
    // that comes to own something in the loop arrives through a retain, a
    // list read or a return, each of which sets it; an entry that marks the
    // base sets it from the new activation's arguments. While it is clear,
    // a short return has nothing to look for.
    bool valuesOwn = false;
    KvlHandle propTable = nullptr;  // the table a property form reads or writes
    KvlHandle propObject = nullptr; // the object on the stack it belongs to, if any
    KvlHandle propKind = nullptr;   // the object a read with no table looks at (a date)
    int32_t propName = -1;          // the last name a property form looked up, likewise
    SymbolId propSymbol = -1;       // and its symbol
    uint32_t retType = 0;           // the value a return takes back
    MessageAtHand msg;              // a message to a child found in this run of the registers
    uintptr_t retData = 0;
    uint32_t accType;
    uintptr_t accData;

    static const void *const kDispatch[kXOpCount] = {
#define X(name) &&X_##name,
        PARLO_X_OPS(X)
#undef X
    };
    // While the running activation was entered at enterShort and its frames
    // are not written yet (a callee that returns before doing anything else
    // never needs them), dispatch goes through this table: every instruction
    // that would look at the frames writes them first.
    static const void *const kPending[kXOpCount] = {
#define X(name) RunsWithoutItsFrames(kX##name) ? &&X_##name : &&writeFrames,
        PARLO_X_OPS(X)
#undef X
    };
    const void *const *table = kDispatch;
    const HandlerForm *pendingForm = nullptr; // the caller's form, while the frames are not written
    const XIns *pendingNext = nullptr;        // and its next instruction

#undef NOTE_OWNED
#define NOTE_OWNED() (valuesOwn = true)
    // Anything run outside the loop may change the name table: a name's
    // binding found inside it holds until the registers are read again.
#define LOAD_REGS()                                                                                                    \
    do {                                                                                                               \
        LOOP_LOAD_REGS();                                                                                              \
        returnName = -1;                                                                                               \
        sprites.name = -1;                                                                                             \
        sprites.propName = -1;                                                                                         \
        childHandler = -1;                                                                                             \
        calleeIndex = -1;                                                                                              \
        knownChild = nullptr;                                                                                          \
        backIndex = -1;                                                                                                \
        fastBase = INT32_MAX;                                                                                          \
        propName = -1;                                                                                                 \
        msg.table = nullptr;                                                                                           \
    } while (0)
    // What holds for the running script alone, dropped when the loop goes
    // on in another script's handler.
#define DROP_SCRIPT_CACHES()                                                                                           \
    do {                                                                                                               \
        childHandler = -1;                                                                                             \
        calleeIndex = -1;                                                                                              \
        knownChild = nullptr;                                                                                          \
        backIndex = -1;                                                                                                \
        fastBase = INT32_MAX;                                                                                          \
    } while (0)
#define SAVE_REGS() LOOP_SAVE_REGS()
    // The form of a handler of the running script that a return goes back
    // into (the last caller's is at hand), and the switch to it; with no
    // form the loop reads its registers again and finds the position itself.
#define CALLER_FORM(script_, handler_) ((handler_) == backIndex ? backForm : HandlerFormOf((script_), (handler_)))
#define TAKE_CALLER_FORM(found)                                                                                        \
    do {                                                                                                               \
        const HandlerForm *back_ = (found);                                                                            \
        if (back_ == nullptr) {                                                                                        \
            SAVE_REGS();                                                                                               \
            LOAD_REGS();                                                                                               \
            goto reenter;                                                                                              \
        }                                                                                                              \
        form = back_;                                                                                                  \
        ins = back_->Ins();                                                                                            \
    } while (0)
    // The frame's position: the start of instruction i, which is where the
    // bytecode loop would stand.
#define SAVE_AT(at)                                                                                                    \
    do {                                                                                                               \
        int32_t index_ = static_cast<int32_t>((at)-ins);                                                               \
        context->frame.codePos = form->codeOffset + form->Starts()[index_];                                            \
        context->frame.resume = index_;                                                                                \
    } while (0)
#define STORE_AT(i)                                                                                                    \
    do {                                                                                                               \
        SAVE_REGS();                                                                                                   \
        SAVE_AT(i);                                                                                                    \
    } while (0)
// SLOT, PUSH_PARTS and POP_TO_ACC are the fast loop's, above.
#define SLOT_OF(codeByte)                                                                                              \
    (*reinterpret_cast<ScriptValue *>((((codeByte)&kXSlotArgument) != 0 ? args : locals) +                             \
                                      kSlot * static_cast<int32_t>((codeByte)&0x7F)))
#define DISPATCH() goto *table[ip->op]
    // After a poll that answered 0 at a backward jump: one that ran nothing
    // but itself leaves the registers as they are; after any other the loop
    // reads them again and goes on at instruction `at`.
#define GO_ON_AFTER_POLL_AT(at)                                                                                        \
    do {                                                                                                               \
        if (!context->pollCalm) {                                                                                      \
            SAVE_AT(at);                                                                                               \
            LOAD_REGS();                                                                                               \
            goto reenter;                                                                                              \
        }                                                                                                              \
    } while (0)
    // The same at a call or a return, whose registers were written back
    // (SAVE_REGS) and whose frame holds the position.
#define GO_ON_AFTER_POLL()                                                                                             \
    do {                                                                                                               \
        if (!context->pollCalm) {                                                                                      \
            LOAD_REGS();                                                                                               \
            goto reenter;                                                                                              \
        }                                                                                                              \
    } while (0)
    // The frames of an activation entered at enterShort, written when
    // something is about to look at them: the caller's saved whole with its
    // position at the call's next instruction, and the callee's bases and
    // position (its start) in the live frame. Both are written in four wide
    // stores, the changed words set in registers first: the return's wide
    // loads of the saved one, and the next entry's of the live one, then
    // take their data from those stores (a narrow store into a word a wide
    // load reads makes the load wait).
#define WRITE_FRAMES()                                                                                                 \
    do {                                                                                                               \
        if (table != kDispatch) {                                                                                      \
            int32_t localBase_ = static_cast<int32_t>(locals - stack);                                                 \
            int32_t framePos_ = localBase_ + form->localCount * kSlot;                                                 \
            FrameLanes *live_ = reinterpret_cast<FrameLanes *>(&context->frame);                                       \
            FrameLanes *kept_ = reinterpret_cast<FrameLanes *>(stack + framePos_);                                     \
            FrameLanes w0_ = live_[0], w1_ = live_[1], w2_ = live_[2], w3_ = live_[3];                                 \
            FrameLanes s2_ = w2_, s3_ = w3_;                                                                           \
            int32_t next_ = static_cast<int32_t>(pendingNext - pendingForm->Ins());                                    \
            s2_[kLaneResume] = next_;                                                                                  \
            s3_[kLaneCodePos] = pendingForm->codeOffset + pendingForm->Starts()[next_];                                \
            kept_[0] = w0_;                                                                                            \
            kept_[1] = w1_;                                                                                            \
            kept_[2] = s2_;                                                                                            \
            kept_[3] = s3_;                                                                                            \
            FrameLanes n0_ = {framePos_, static_cast<int32_t>(args - stack), localBase_, 1};                           \
            w1_[kLaneHandler] = calleeIndex;                                                                           \
            w2_[kLaneArgCount] = calleeArgs;                                                                           \
            w2_[kLaneResume] = 0;                                                                                      \
            w3_[kLaneCodePos] = form->codeOffset;                                                                      \
            live_[0] = n0_;                                                                                            \
            live_[1] = w1_;                                                                                            \
            live_[2] = w2_;                                                                                            \
            live_[3] = w3_;                                                                                            \
            table = kDispatch;                                                                                         \
        }                                                                                                              \
    } while (0)
#define NEXT()                                                                                                         \
    do {                                                                                                               \
        if (top >= limit) goto grow;                                                                                   \
        DISPATCH();                                                                                                    \
    } while (0)
    // Stores an integer into a slot; an old value that owns something is
    // released with the loop's registers written back (and then re-read).
#define STORE_INT_AND_NEXT(slotRef, value)                                                                             \
    do {                                                                                                               \
        ScriptValue &slot_ = (slotRef);                                                                                \
        uint32_t oldType_ = slot_.type;                                                                                \
        uintptr_t oldData_ = slot_.data;                                                                               \
        slot_.type = kValueInteger;                                                                                    \
        slot_.data = (value);                                                                                          \
        ++ip;                                                                                                          \
        if (!ValueOwns(oldType_)) DISPATCH();                                                                          \
        STORE_AT(ip);                                                                                                  \
        ReleaseValue(v, MakeValue(oldType_, oldData_));                                                                \
        goto after;                                                                                                    \
    } while (0)
#define I (*ip)

    LOAD_REGS();
check:
    if (v->state != kStateRun) {
        if (v->state == kStateCallPending) goto call;
        if (v->state == kStateReturn) goto popFrame;
        return 1;
    }
reenter : {
    // Finds the running activation's form and the instruction at its position.
    form = HandlerFormOf(context->frame.script, context->frame.handlerIndex);
    if (form == nullptr) return 3;
    ins = form->Ins();
    int32_t at = context->frame.codePos - form->codeOffset;
    int32_t index = context->frame.resume;
    if (index < 0 || index > form->count || form->Starts()[index] != at) {
        index = FormIndexAt(form, at);
        if (index < 0) return 3;
    }
    ip = ins + index;
    NEXT();
}
after:
    context->pendingOpcode = -1;
    if (context->currentIndex != context->frame.contextIndex) RestoreFrameCastSlot(context);
    if (context->frame.script == nullptr) return 1;
    LOAD_REGS();
    goto check;
call : {
    int32_t answer = EnterCallInLoop(context, outermost);
    if (answer >= 0) return answer;
    LOAD_REGS();
    goto reenter;
}
popFrame : {
    int32_t answer = ReturnInLoop(context);
    if (answer >= 0) return answer;
    LOAD_REGS();
    goto reenter;
}
grow:
    WRITE_FRAMES();
    STORE_AT(ip);
    if (!GrowValueStack(v, kHeadroom)) return 0;
    LOAD_REGS();
    DISPATCH();

    // The bytecode of the instruction at ip, one opcode at a time through the
    // table, until control leaves its range or the activation.
writeFrames:
    WRITE_FRAMES();
    DISPATCH();
slow:
X_Step : {
    WRITE_FRAMES();
    STORE_AT(ip);
    int32_t first = context->frame.codePos;
    int32_t end = form->codeOffset + form->Starts()[ip - ins + 1];
    int32_t frame = context->frame.savedFrame;
    context->frame.resume = static_cast<int32_t>(ip - ins + 1);
    KvlHandle script = context->frame.script;
    do {
        if ((v->stack == nullptr || v->stackTop + kHeadroom >= v->stackCapacity) && !GrowValueStack(v, kHeadroom))
            return 0;
        StepTableOpcode(context);
        if (context->currentIndex != context->frame.contextIndex) RestoreFrameCastSlot(context);
        if (context->frame.script == nullptr) return 1;
    } while (v->state == kStateRun && context->frame.savedFrame == frame && context->frame.codePos > first &&
             context->frame.codePos < end);
    LOAD_REGS();
    // Still running the same activation, at the end of the instruction: the
    // next one follows, in the form at hand.
    if (v->state == kStateRun && context->frame.savedFrame == frame && context->frame.codePos == end &&
        context->frame.script == script) {
        ++ip;
        NEXT();
    }
    goto check;
}

X_PushInt:
    PUSH_PARTS(kValueInteger, static_cast<uint32_t>(I.n));
    ++ip;
    NEXT();
X_PushFloat:
    PUSH_PARTS(kValueFloat, static_cast<uint32_t>(I.n));
    ++ip;
    NEXT();
X_PushLiteral : {
    const CompiledScript *s = reinterpret_cast<const CompiledScript *>(code);
    const LiteralEntry &literal = reinterpret_cast<const LiteralEntry *>(code + s->literalOffset)[I.n];
    uint32_t type = literal.typeWord & 0xFF;
    // A literal made into a counted value on its first use (a text) gains a
    // reference; one not made yet, or of another kind that owns, runs its bytecode.
    RETAIN_OR_SLOW(type, literal.data);
    PUSH_PARTS(type, literal.data);
    ++ip;
    NEXT();
}
X_PushSymbol : {
    NameEntry *e = NameEntryAt(&context->current, I.n);
    ScriptValue pushed = e != nullptr ? SymbolValue(e->symbol) : VoidValue();
    PUSH_PARTS(pushed.type, pushed.data);
    ++ip;
    NEXT();
}
X_GetSlot : {
    const ScriptValue &slot = SLOT_OF(I.a);
    uint32_t type = slot.type;
    RETAIN_OR_SLOW(type, slot.data);
    PUSH_PARTS(type, slot.data);
    ++ip;
    NEXT();
}
// The forms that run the call after them without a dispatch (the stack
// still grows first when the top reached the headroom).
#define THEN_CALL(label)                                                                                               \
    do {                                                                                                               \
        ++ip;                                                                                                          \
        if (top >= limit) goto grow;                                                                                   \
        goto label;                                                                                                    \
    } while (0)
X_GetSlotCallName : {
    const ScriptValue &slot = SLOT_OF(I.a);
    uint32_t type = slot.type;
    RETAIN_OR_SLOW(type, slot.data);
    PUSH_PARTS(type, slot.data);
    THEN_CALL(callNameAfter);
}
X_AddSCCall : {
    const ScriptValue &left = SLOT_OF(I.a);
    if (left.type != kValueInteger) goto slow;
    PUSH_PARTS(kValueInteger, static_cast<uint32_t>(static_cast<uint32_t>(left.data) + static_cast<uint32_t>(I.n)));
    THEN_CALL(X_CountCallLocal);
}
X_SubtractSCCall : {
    const ScriptValue &left = SLOT_OF(I.a);
    if (left.type != kValueInteger) goto slow;
    PUSH_PARTS(kValueInteger, static_cast<uint32_t>(static_cast<uint32_t>(left.data) - static_cast<uint32_t>(I.n)));
    THEN_CALL(X_CountCallLocal);
}
X_AddCallName : {
    const ScriptValue &left = SLOT(top - kSlot);
    if (left.type != kValueInteger || accType != kValueInteger) goto slow;
    top -= kSlot;
    accData = static_cast<uint32_t>(static_cast<uint32_t>(left.data) + static_cast<uint32_t>(accData));
    ++ip;
    goto callNameAfter;
}
#undef THEN_CALL
    // The call by name after those two. From an activation whose frames are
    // not written yet, a `return` with nothing owned in its values pops it
    // here: its caller's live frame is still the running one.
callNameAfter:
    if (table == kDispatch) goto X_CountCallName;
    if (I.n == returnName && I.b <= 1u) {
        int32_t count = I.b;
        int32_t argBase = static_cast<int32_t>(args - stack);
        int32_t framePos = static_cast<int32_t>(locals - stack) + form->localCount * kSlot;
        int32_t floor = framePos + kFrameBytes;
        bool owns = ValueOwns(accType) || top + kSlot - count * kSlot < floor;
        if (valuesOwn && !owns) {
            uint32_t types = 0;
            for (int32_t at = argBase; at < framePos; at += kSlot) types |= SLOT(at).type;
            for (int32_t at = floor; at < top; at += kSlot) types |= SLOT(at).type;
            owns = ValueOwns(types);
        }
        if (!owns) [[likely]] {
            // A return polls as every return does: when the poll is due,
            // the return with its frames written takes it (and polls).
            if (AbortPollDue(context)) [[unlikely]] {
                ++context->pollQuiet;
                goto writeThenCallName;
            }
            CallFrame &f = context->frame;
            context->nameIndex = I.n;
            context->builtinFixed = 0;
            // The caller runs the same script and holds a reference of its own.
            --reinterpret_cast<CompiledScript *>(const_cast<uint8_t *>(code))->object.refCount;
            if (count != 1) {
                accType = kValueVoid;
                accData = 0;
            } else if (accType == kValueNull) {
                accType = kValueVoid;
            }
            top = argBase;
            const LoopReturn resumeAt = context->loopReturns[--context->depth];
            context->lastLine = -1;
            table = kDispatch;
            form = pendingForm;
            ins = form->Ins();
            ip = static_cast<const XIns *>(resumeAt.instruction);
            args = stack + f.argBase;
            locals = stack + f.localBase;
            goto *resumeAt.target;
        }
    }
writeThenCallName:
    WRITE_FRAMES();
    goto X_CountCallName;
    // A copy of a value on the stack (a `repeat with ... in` loop keeps its
    // list, count and position there); a counted block only gains a reference.
X_Copy : {
    uint32_t type = accType;
    uintptr_t data = accData;
    if (I.n != 0) {
        if (static_cast<uint32_t>(I.n) > static_cast<uint32_t>(top / kSlot)) goto slow;
        const ScriptValue &below = SLOT(top - kSlot * I.n);
        type = below.type;
        data = below.data;
    }
    RETAIN_OR_SLOW(type, data);
    PUSH_PARTS(type, data);
    ++ip;
    NEXT();
}
    // A global whose slot the name entry has cached (both kinds of read
    // find it there first); anything else through the opcode table.
X_GetGlobal : {
    if (context->currentIndex < 0 || engine->globals == nullptr) goto slow;
    const NameEntry *e = NameEntryAt(&context->current, I.n);
    if (e == nullptr || e->globalSlot < 0) goto slow;
    const IdHashEntry *cached = IdHashSlotInline(engine->globals, e->globalSlot);
    if (cached == nullptr || cached->key != e->symbol) goto slow;
    uint32_t type = cached->value.type;
    uintptr_t data = cached->value.data;
    RETAIN_OR_SLOW(type, data);
    PUSH_PARTS(type, data);
    ++ip;
    NEXT();
}
    // The store into such a global: the value moves from the accumulator
    // into the slot, and the old value is released with the registers
    // written back (the release may run a destructor).
X_SetGlobal : {
    if (context->currentIndex < 0 || engine->globals == nullptr) goto slow;
    const NameEntry *e = NameEntryAt(&context->current, I.n);
    if (e == nullptr || e->globalSlot < 0) goto slow;
    IdHashEntry *cached = IdHashSlotInline(engine->globals, e->globalSlot);
    if (cached == nullptr || cached->key != e->symbol) goto slow;
    uint32_t oldType = cached->value.type;
    uintptr_t oldData = cached->value.data;
    cached->value.type = accType;
    cached->value.data = accData;
    ++ip;
    POP_TO_ACC();
    if (!ValueOwns(oldType)) DISPATCH();
    STORE_AT(ip);
    ReleaseValue(v, MakeValue(oldType, oldData));
    goto after;
}
    // A text put after or before the text of an argument or a local that
    // holds it alone, in place; anything else (another kind of value on
    // either side, a shared text, a number past the handler's variables, a
    // text that cannot grow) runs the put's bytecode.
    // A system property read or written through the player's fast answer;
    // whatever it does not serve runs the bytecode of the two instructions.
X_GetSystemProperty : {
    SystemPropertyFastFn fast = SystemPropertyFast();
    int32_t answer = 0;
    if (fast == nullptr || !fast(context, I.n, 0, 0, &answer)) goto slow;
    PUSH_PARTS(kValueInteger, static_cast<uint32_t>(answer));
    ++ip;
    NEXT();
}
X_SetSystemProperty : {
    SystemPropertyFastFn fast = SystemPropertyFast();
    if (fast == nullptr || accType != kValueInteger ||
        !fast(context, I.n, 1, static_cast<int32_t>(static_cast<uint32_t>(accData)), nullptr))
        goto slow;
    POP_TO_ACC();
    ++ip;
    NEXT();
}
    // The same set with its value in an argument or a local, read in place.
X_SetSystemPropertyS : {
    SystemPropertyFastFn fast = SystemPropertyFast();
    const ScriptValue &slot = SLOT_OF(I.a);
    if (fast == nullptr || slot.type != kValueInteger ||
        !fast(context, I.n, 1, static_cast<int32_t>(static_cast<uint32_t>(slot.data)), nullptr))
        goto slow;
    ++ip;
    NEXT();
}
    // An integer built-in without arguments whose handler only reads: its
    // record is found through a small cache of the engine's table, and the
    // handler answers without the dispatcher.
X_CallBuiltin0:
X_CallBuiltin0Set : {
    PureBuiltinFn pure = PureBuiltinCall();
    NameEntry *e = pure != nullptr ? NameEntryAt(&context->current, I.n) : nullptr;
    const BuiltinRecord *r = e != nullptr ? CachedBuiltinRecord(EngineOf(context), e->symbol) : nullptr;
    int32_t answer = 0;
    if (r == nullptr || r->signature[0] != 'd' || r->signature[1] != '0' || r->signature[2] != 0 ||
        !pure(context, r->function, r->fixed, &answer))
        goto slow;
    if (I.op == kXCallBuiltin0Set)
        STORE_INT_AND_NEXT(SLOT_OF(static_cast<uint8_t>(I.b)), static_cast<uint32_t>(answer));
    PUSH_PARTS(kValueInteger, static_cast<uint32_t>(answer));
    ++ip;
    NEXT();
}
    // The same read stored into an argument or a local.
X_GetSystemPropertySet : {
    SystemPropertyFastFn fast = SystemPropertyFast();
    int32_t answer = 0;
    if (fast == nullptr || !fast(context, I.n, 0, 0, &answer)) goto slow;
    STORE_INT_AND_NEXT(SLOT_OF(static_cast<uint8_t>(I.b)), static_cast<uint32_t>(answer));
}
    // The sprite property forms (`the locH of sprite n`, `sprite(n).locH`
    // read and set), all through one call out of the loop.
X_GetSpriteProperty:
X_GetSpritePropertyK:
X_GetSpritePropertyS:
X_SetSpriteProperty:
X_SpriteRefGetHead:
X_SpriteRefSetHead:
X_SpriteRefSetTail:
X_SpriteRefGetAt:
X_SpriteRefSetAt:
X_SpriteRefGetAtSlot:
X_SpriteRefSetAtSlot : {
    SpriteFormRegs r = {stack, args, locals, top, accType, accData, ip};
    SpriteFormNext next = kSpriteForms[I.op - kXGetSpriteProperty](context, ip, &r, &sprites);
    top = r.top;
    accType = r.accType;
    accData = r.accData;
    ip = r.ip;
    if (next == kSpriteNext) [[likely]]
        NEXT();
    if (next == kSpriteCallName) goto X_CountCallName;
    if (next == kSpriteSetObject) goto X_SetObjectProperty;
    if (next == kSpriteSetObjectOwns) {
        NOTE_OWNED();
        goto X_SetObjectProperty;
    }
    if (next == kSpriteNoMemory) {
        // The frames are written (no sprite form runs without them) and
        // nothing ran since the instruction began: the error ends the loop
        // as an opcode body's error would.
        SAVE_REGS();
        RaiseErrorAtInstruction(context, form, static_cast<int32_t>(ip - ins), 2);
        return 1;
    }
    goto slow;
}
X_PutSlotText : {
    if (!ValueIsString(accType)) goto slow;
    int32_t index = I.a & 0x7F;
    if (index >= ((I.a & kXSlotArgument) != 0 ? form->argCount : form->localCount)) goto slow;
    ScriptValue &slot = SLOT_OF(I.a);
    if (slot.type != kValueString || !PutTextInPlace(context, I.b, &slot, MakeValue(accType, accData))) goto slow;
    POP_TO_ACC();
    ++ip;
    DISPATCH();
}
X_SetSlot : {
    ScriptValue &slot = SLOT_OF(I.a);
    uint32_t oldType = slot.type;
    uintptr_t oldData = slot.data;
    slot.type = accType;
    slot.data = accData;
    POP_TO_ACC();
    ++ip;
    if (!ValueOwns(oldType)) DISPATCH();
    STORE_AT(ip);
    ReleaseValue(v, MakeValue(oldType, oldData));
    goto after;
}
    // Properties: a table (the running activation's receiver, `me`'s or
    // the script's own; or a child's own table), the name's slot in it, and
    // the value read or replaced as the opcode bodies do it. Each form finds
    // its table and joins one of two shared lookups; the last name's symbol
    // is kept until the registers are read again (the running context and
    // its names stay as they are until then). A name the table lacks
    // (an ancestor may answer), `ancestor` set (which tells the host),
    // another kind of object, or a value that owns something uncounted runs
    // the bytecode.
X_GetProperty:
    propTable = context->frame.receiver;
    if (propTable == nullptr || context->currentIndex < 0) goto slow;
    propObject = nullptr;
    goto readProperty;
    // An argument's or local's child (`c.n`, `the n of c`): the slot keeps
    // the child, so the object is never pushed.
    // A date's integer properties are read in place the same way (propTable
    // null, the date in propKind).
X_GetSlotProperty : {
    const ScriptValue &held = SLOT_OF(I.a);
    if (held.type != kValueObject) goto slow;
    propKind = ValueHandle(held);
    propTable = ChildOwnTable(propKind);
    propObject = nullptr;
    goto readProperty;
}
    // The same read of the object on the stack (a dot read inside a chain
    // too): the value replaces the object, whose reference goes while
    // another one remains.
X_GetObjectProperty:
    if (accType != kValueObject) goto slow;
    propObject = reinterpret_cast<KvlHandle>(accData);
    if (ObjectHeaderOf(propObject)->refCount <= 1) goto slow;
    propKind = propObject;
    propTable = ChildOwnTable(propObject);
readProperty : {
    if (I.n != propName) {
        const NameEntry *e = NameEntryAt(&context->current, I.n);
        if (e == nullptr) goto slow;
        propName = I.n;
        propSymbol = e->symbol;
    }
    if (propTable == nullptr) {
        int32_t n = 0;
        if (!ReadDateProperty(propKind, propSymbol, &n)) goto slow;
        ++ip;
        if (propObject == nullptr) {
            PUSH_PARTS(kValueInteger, static_cast<uint32_t>(n));
            NEXT();
        }
        --ObjectHeaderOf(propObject)->refCount;
        accType = kValueInteger;
        accData = static_cast<uint32_t>(n);
        DISPATCH();
    }
    const ScriptValue *slot = IdHashFind(propTable, propSymbol);
    if (slot == nullptr) goto slow;
    uint32_t type = slot->type;
    uintptr_t data = slot->data;
    RETAIN_OR_SLOW(type, data);
    ++ip;
    if (propObject == nullptr) {
        PUSH_PARTS(type, data);
        NEXT();
    }
    --ObjectHeaderOf(propObject)->refCount;
    accType = type;
    accData = data;
    DISPATCH();
}
X_SetProperty:
    propTable = context->frame.receiver;
    if (propTable == nullptr || context->currentIndex < 0) goto slow;
    propObject = nullptr;
    goto writeProperty;
    // A child's own property set from outside: the value moves into its
    // table and both go from the stack; the old value is released, then
    // the object's reference, as the opcode body releases them.
X_SetObjectProperty : {
    const ScriptValue &target = SLOT(top - kSlot);
    if (target.type != kValueObject) goto slow;
    propObject = ValueHandle(target);
    propTable = ChildOwnTable(propObject);
    if (propTable == nullptr) goto slow;
}
writeProperty : {
    if (I.n != propName) {
        const NameEntry *e = NameEntryAt(&context->current, I.n);
        if (e == nullptr) goto slow;
        propName = I.n;
        propSymbol = e->symbol;
    }
    if (propSymbol == kSymAncestor) goto slow;
    ScriptValue *slot = IdHashFind(propTable, propSymbol);
    if (slot == nullptr) goto slow;
    uint32_t oldType = slot->type;
    uintptr_t oldData = slot->data;
    slot->type = accType;
    slot->data = accData;
    ++ip;
    if (propObject == nullptr) {
        POP_TO_ACC();
        if (!ValueOwns(oldType)) DISPATCH();
        STORE_AT(ip);
        ReleaseValue(v, MakeValue(oldType, oldData));
        goto after;
    }
    top -= kSlot;
    POP_TO_ACC();
    ObjectHeader *held = ObjectHeaderOf(propObject);
    if (!ValueOwns(oldType) && held->refCount > 1) {
        --held->refCount;
        DISPATCH();
    }
    STORE_AT(ip);
    ReleaseValue(v, MakeValue(oldType, oldData));
    ReleaseValue(v, ObjectValue(propObject));
    goto after;
}
X_Jump:
    ip = ins + I.b;
    DISPATCH();
X_JumpBack:
    if (AbortPollDue(context)) [[unlikely]] {
        STORE_AT(ip + 1);
        if (AbortCheck(context)) return 1;
        GO_ON_AFTER_POLL_AT(ins + I.b);
    }
    ip = ins + I.b;
    DISPATCH();
X_JumpIfFalse:
    if (accType != kValueInteger && accType != kValueVoid) goto slow;
    ip = static_cast<uint32_t>(accData) == 0 ? ins + I.b : ip + 1;
    POP_TO_ACC();
    DISPATCH();
X_IncJump : {
    ScriptValue &slot = SLOT_OF(I.a);
    if (slot.type != kValueInteger) goto slow;
    slot.data = static_cast<uint32_t>(static_cast<uint32_t>(slot.data) + static_cast<uint32_t>(I.n));
    if (AbortPollDue(context)) [[unlikely]] {
        STORE_AT(ip + 1);
        if (AbortCheck(context)) return 1;
        GO_ON_AFTER_POLL_AT(ins + I.b);
    }
    ip = ins + I.b;
    DISPATCH();
}
// The step and the loop head's test in one: the variable moves by one,
// the abort poll runs, then the bound is tested as the head tests it.
#define STEP_AND_TEST(label, step, inside)                                                                             \
    label : {                                                                                                          \
        ScriptValue &slot = SLOT_OF(I.a);                                                                              \
        if (slot.type != kValueInteger) goto slow;                                                                     \
        uint32_t now = static_cast<uint32_t>(slot.data) + (step);                                                      \
        slot.data = now;                                                                                               \
        const XIns *head = ip + static_cast<int16_t>(I.b);                                                             \
        if (AbortPollDue(context)) [[unlikely]] {                                                                      \
            STORE_AT(ip + 1);                                                                                          \
            if (AbortCheck(context)) return 1;                                                                         \
            /* The head tests the variable again. */                                                                   \
            GO_ON_AFTER_POLL_AT(head);                                                                                 \
        }                                                                                                              \
        ip = (inside) ? head + 1 : ins + head->b;                                                                      \
        DISPATCH();                                                                                                    \
    }
    STEP_AND_TEST(X_IncLessEqualJump, 1u, static_cast<int32_t>(now) <= I.n)
    STEP_AND_TEST(X_DecGreaterEqualJump, 0xFFFFFFFFu, static_cast<int32_t>(now) >= I.n)
#undef STEP_AND_TEST
X_CountCallLocal:
    // A handler entered here before in this run of the registers: what was
    // found then still holds, and only the call's own figures are checked.
    // A function call from a caller entered at or above fastBase, with
    // every argument the callee names passed (and no more), none of them an
    // object first, and room for the callee: the short entry. With one
    // argument the first is the accumulator, before it is pushed.
    if (I.n == calleeIndex && I.b == calleeWord && context->frame.savedFrame >= fastBase) [[likely]] {
        int32_t count = calleeArgs;
        if (context->depth < kMaxCallDepth && top + kSlot + calleeRoom < v->stackCapacity &&
            (count == 1 ? accType != kValueObject
                        : count == 0 || (count * kSlot <= top + kSlot &&
                                         SLOT(top + kSlot - kSlot * count).type != kValueObject))) [[likely]] {
            PUSH_PARTS(kValueInteger, 0x80000000u | static_cast<uint32_t>(count));
            goto enterShort;
        }
    }
    // The count is the instruction's own: only the stack needs checking.
    // Bit 15 of the count (the function form) goes to bit 31.
    callWord = static_cast<uint32_t>(static_cast<int16_t>(I.b)) & 0x80007FFFu;
    PUSH_PARTS(kValueInteger, callWord);
    if (I.n != calleeIndex) goto enterLocal;
    {
        int32_t count = I.b & 0x7FFF;
        if (count * kSlot > top || context->depth >= kMaxCallDepth || top + calleeRoom >= v->stackCapacity)
            goto enterLocal;
        passed = count;
    }
    if (passed >= 1) {
        // The child made pending for this handler before is made so again,
        // as MakeLocalCallChildPending would.
        const ScriptValue &first = SLOT(top - kSlot * passed);
        if (first.type == kValueObject && first.data != 0) {
            KvlHandle child = ValueHandle(first);
            if (child != knownChild || childHandler != I.n || context->pendingInstance != nullptr ||
                v->errorNumber != 0 || engine->opcodeHandlers[I.a] != OpCallLocalBody)
                goto enterLocal;
            ++ObjectHeaderOf(child)->refCount;
            context->pendingInstance = child;
            context->pendingReceiver = knownTable;
        }
    }
    callee = calleeForm;
    goto enterFrame;
    // The caller's mode words are run and 0 already, it runs in the current
    // context, and its flags are the script's: the callee keeps them, and
    // its receiver. Nothing is padded. The pair backIndex/backForm is left
    // as it stands: it names a handler of this script and its form, which
    // is all the return asks of it. The frames wait until something is
    // about to look at them (see WRITE_FRAMES and kPending).
enterShort : {
    CallFrame &f = context->frame;
    const HandlerForm *target = calleeForm;
    int32_t count = calleeArgs;
    int32_t localCount = target->localCount;
    auto *slots = reinterpret_cast<ScriptValue *>(stack + top);
    for (int32_t i = 0; i < localCount; ++i) slots[i] = VoidValue();
    int32_t localBase = top;
    int32_t argBase = top - kSlot * count;
    int32_t framePos = top + localCount * kSlot;
    ++reinterpret_cast<CompiledScript *>(const_cast<uint8_t *>(code))->object.refCount;
    context->loopReturns[context->depth] = {ip + 1, kDispatch[ip[1].op]};
    ++context->depth;
    context->lastLine = -1;
    top = framePos + kFrameBytes;
    // The frames are written when something is about to look at them.
    pendingForm = form;
    pendingNext = ip + 1;
    table = kPending;
    form = target;
    ins = target->Ins();
    ip = ins;
    args = stack + argBase;
    locals = stack + localBase;
    if (AbortPollDue(context)) [[unlikely]] {
        // The poll may look at the frames.
        WRITE_FRAMES();
        SAVE_REGS();
        if (AbortCheck(context) || f.script == nullptr) return 1;
        GO_ON_AFTER_POLL();
    }
    DISPATCH();
}
X_CallLocal:
    callWord = static_cast<uint32_t>(accData);
    if (accType != kValueInteger || (callWord & 0xFFFFu) >= 0x8000u) goto callLocal;
enterLocal : {
    // A call of a translated handler of this script, with no object first
    // argument (or a child of this script that the message starts the same
    // handler for) and room on the stack, is entered here as EnterHandler
    // would enter it; anything else takes the general way below.
    passed = static_cast<int32_t>(callWord & 0xFFFF);
    if (passed * kSlot > top || context->depth >= kMaxCallDepth || context->runningMode != kStateRun) goto callLocal;
    if (passed >= 1) {
        // The child, when there is one, is made the pending instance (with
        // the reference the activation will hold) as the message would.
        const ScriptValue &first = SLOT(top - kSlot * passed);
        if (first.type == kValueObject && first.data != 0) {
            if (!MakeLocalCallChildPending(context, engine, first, I.a, I.n, &childHandler)) goto callLocal;
            // Kept when the table answers the child as its owner, as a return asks it.
            if (FrameHeldInstance(context->pendingReceiver) == ValueHandle(first)) {
                knownChild = ValueHandle(first);
                knownTable = context->pendingReceiver;
            }
        }
    }
    callee = HandlerFormOf(context->frame.script, I.n);
    if (callee == nullptr || ScriptOf(context->frame.script)->contextIndex != context->currentIndex)
        goto dropChildCallLocal;
    if (top + int64_t{(callee->argCount > passed ? callee->argCount - passed : 0) + callee->frameSlots} * kSlot >=
        v->stackCapacity)
        goto dropChildCallLocal;
    // Nothing of this changes until something outside the loop runs.
    if (*outermost == 0) {
        calleeIndex = I.n;
        calleeForm = callee;
        calleeArgs = callee->argCount;
        calleeWord = 0x8000u | callee->argCount;
        calleeRoom = (callee->argCount + callee->frameSlots) * kSlot;
    }
}
// The frame of `callee`, called with `passed` arguments, above the
// caller's values: its missing arguments and its locals VOID, the
// caller's frame saved whole, with its position at the next instruction
// and the two mode words then set in the copy (and the words in the live
// frame, as the general entry does: the copy's wide loads would wait for
// narrow stores made just before), and the callee's bases and position.
// BACK keeps what the return wants of the caller, read from the live
// frame before it changes. Declares localBase, framePos, saved and first.
#define BUILD_CALLEE_FRAME(BACK)                                                                                       \
    int32_t pad = callee->argCount > passed ? callee->argCount - passed : 0;                                           \
    auto *slots = reinterpret_cast<ScriptValue *>(stack + top);                                                        \
    for (int32_t i = 0; i < pad + callee->localCount; ++i) slots[i] = VoidValue();                                     \
    int32_t localBase = top + pad * kSlot;                                                                             \
    int32_t framePos = localBase + callee->localCount * kSlot;                                                         \
    auto *saved = reinterpret_cast<CallFrame *>(stack + framePos);                                                     \
    CopyFrame(saved, &f);                                                                                              \
    BACK int32_t next = static_cast<int32_t>(ip + 1 - ins);                                                            \
    int32_t first = *outermost;                                                                                        \
    saved->codePos = form->codeOffset + form->Starts()[next];                                                          \
    saved->resume = next;                                                                                              \
    saved->frameMode = kStateRun;                                                                                      \
    saved->outermost = first;                                                                                          \
    f.frameMode = kStateRun;                                                                                           \
    f.outermost = first;                                                                                               \
    f.savedFrame = framePos;                                                                                           \
    f.argBase = top - kSlot * passed;                                                                                  \
    f.localBase = localBase;                                                                                           \
    f.codePos = callee->codeOffset;                                                                                    \
    f.resume = 0
// The rest of an entry: the depth, the first activation's mark, the
// callee's stack top and the abort poll (which reads the registers again).
#define FINISH_CALLEE_ENTRY()                                                                                          \
    ++context->depth;                                                                                                  \
    if (first != 0) *outermost = 0;                                                                                    \
    context->lastLine = -1;                                                                                            \
    top = framePos + kFrameBytes;                                                                                      \
    if (AbortPollDue(context)) [[unlikely]] {                                                                          \
        SAVE_REGS();                                                                                                   \
        if (AbortCheck(context) || f.script == nullptr) return 1;                                                      \
        GO_ON_AFTER_POLL();                                                                                            \
    }
enterFrame : {
    CallFrame &f = context->frame;
    // The registers were read from this activation's script: `code` is its block.
    CompiledScript *s = reinterpret_cast<CompiledScript *>(const_cast<uint8_t *>(code));
    context->pendingHandler = I.n;
    BUILD_CALLEE_FRAME(backIndex = f.handlerIndex; backForm = form;);
    ++s->object.refCount;
    f.handlerIndex = I.n;
    f.contextIndex = context->currentIndex;
    f.argCount = passed;
    f.scriptFlags = s->flags;
    if (context->pendingInstance != nullptr) {
        // The activation holds the child, and `me`'s properties are the receiver.
        f.receiver = context->pendingReceiver;
        f.scriptFlags |= kFrameHoldsInstance;
        context->pendingReceiver = nullptr;
        context->pendingInstance = nullptr;
        // An activation that holds a child is never one of those entered
        // above the base: the entries above it start a base of their own.
        fastBase = INT32_MAX;
    } else if ((callWord >> 31) == 0) {
        // Nor is a command call's activation, whose return sets the result.
        fastBase = INT32_MAX;
    } else if (saved->savedFrame < fastBase) {
        // The first entry from a caller that was not entered here marks the
        // base, when its caller's frame is one whose return stays here and
        // no tell is open above it (only an opcode body opens one, so none
        // is until the registers are read again).
        fastBase = first == 0 && (saved->contextIndex < 0 || saved->contextIndex == context->currentIndex) &&
                           context->tellMarker <= framePos
                       ? framePos
                       : INT32_MAX;
        // Its arguments are the only values at or above the base (its
        // locals start VOID).
        uint32_t types = 0;
        for (int32_t at = f.argBase; at < framePos; at += kSlot) types |= SLOT(at).type;
        valuesOwn = ValueOwns(types);
    }
    f.functionForm = static_cast<int32_t>(callWord >> 31);
    // Only an activation at or above the base returns the short way.
    if (framePos >= fastBase) context->loopReturns[context->depth] = {ip + 1, kDispatch[ip[1].op]};
    FINISH_CALLEE_ENTRY();
    form = callee;
    ins = callee->Ins();
    ip = ins;
    args = stack + f.argBase;
    locals = stack + localBase;
    // The room checked above covers the headroom past the callee's deepest stack.
    DISPATCH();
}
    // A child made pending above goes back: the opcode body makes it again.
dropChildCallLocal:
    context->pendingReceiver = nullptr;
    DropPendingInstance(context);
callLocal:
    STORE_AT(ip + 1);
    if (MakeLocalCallPending(context, static_cast<uint32_t>(I.n))) goto call;
    context->pendingOpcode = I.a;
    engine->opcodeHandlers[I.a](context, static_cast<uint32_t>(I.n));
    goto after;
X_CountCallName:
    if (I.b <= 1u && I.n == returnName) goto countedReturn;
    // A list read by name with an object first (getaProp(list, #symbol)):
    // the method that call reaches, taken here when it can be.
    if (I.b == 0x8002u) {
        nameEntry = CallNameEntry(context, static_cast<uint32_t>(I.n));
        ScriptValue read;
        if (nameEntry != nullptr && nameEntry->symbol == kSymGetaProp &&
            engine->opcodeHandlers[I.a] == OpCallByNameBody &&
            QuickListRead(v, kSymGetaProp, SLOT(top - kSlot), accType, accData, &read)) {
            context->nameIndex = I.n;
            accType = read.type;
            accData = read.data;
            if (ValueOwns(read.type)) valuesOwn = true;
            top -= kSlot;
            ++ip;
            DISPATCH();
        }
    }
    // A `return` as a command with one value or none, out of an activation
    // whose values own nothing: the return below, without pushing the count.
    // Anything else pushes it and goes the way of any call by name.
    if (I.b <= 1u) {
        if (I.n != returnName) {
            nameEntry = CallNameEntry(context, static_cast<uint32_t>(I.n));
            if (nameEntry == nullptr || nameEntry->resolver != CallCachedBuiltin || engine->returnRecord == 0 ||
                nameEntry->index + 1 != engine->returnRecord)
                goto countCallName;
            returnName = I.n;
        }
    countedReturn:
        int32_t count = I.b;
        CallFrame &f = context->frame;
        int32_t floor = f.savedFrame + kFrameBytes;
        // An activation entered at or above fastBase (none of those holds a
        // child: an entry that makes one, or that switches scripts, drops
        // the base), with nothing owned in its values: the short return.
        if (f.savedFrame >= fastBase) [[likely]] {
            if (top + kSlot - count * kSlot < floor) goto countCallName;
            if (ValueOwns(accType)) goto countReturnByName;
            if (valuesOwn) {
                uint32_t types = 0;
                for (int32_t at = f.argBase; at < f.savedFrame; at += kSlot) types |= SLOT(at).type;
                for (int32_t at = floor; at < top; at += kSlot) types |= SLOT(at).type;
                if (ValueOwns(types)) goto countReturnByName;
            }
            // The caller's frame put back, as at returnTail.
            context->nameIndex = I.n;
            context->builtinFixed = 0;
            // The caller runs the same script and holds a reference of its
            // own: this one never is the last.
            --reinterpret_cast<CompiledScript *>(const_cast<uint8_t *>(code))->object.refCount;
            int32_t handler = f.handlerIndex;
            const CallFrame *caller = reinterpret_cast<const CallFrame *>(stack + f.savedFrame);
            if (count != 1) {
                accType = kValueVoid;
                accData = 0;
            } else if (accType == kValueNull) {
                accType = kValueVoid;
            }
            top = f.argBase;
            CopyFrame(&f, caller);
            // Where the entry said the caller goes on (the instruction after
            // the call, in the caller's form), taken without reading the
            // saved frame first.
            const LoopReturn resumeAt = context->loopReturns[--context->depth];
            context->lastLine = -1;
            if (AbortPollDue(context)) [[unlikely]] {
                SAVE_REGS();
                if (AbortCheck(context) || f.script == nullptr) return 1;
                GO_ON_AFTER_POLL();
            }
            // Its fields read from the saved frame as plain words (not
            // picked out of the copy's wide registers).
            asm("" : "+r"(caller));
            if (caller->handlerIndex != handler) TAKE_CALLER_FORM(CALLER_FORM(caller->script, caller->handlerIndex));
            ip = static_cast<const XIns *>(resumeAt.instruction);
            args = stack + caller->argBase;
            locals = stack + caller->localBase;
            goto *resumeAt.target;
        }
        // The values, as they would stand with the count pushed, run to top + kSlot.
        if (f.savedFrame < 0 || top + kSlot - count * kSlot < floor || f.functionForm == 0 ||
            context->runningMode != kStateRun || (context->tellMarker > floor && context->tellMarker <= top + kSlot))
            goto countCallName;
        const CallFrame *saved = reinterpret_cast<const CallFrame *>(stack + f.savedFrame);
        static_assert(kStateRun == 0);
        if ((saved->outermost | saved->frameMode) != 0 ||
            (saved->contextIndex >= 0 && saved->contextIndex != context->currentIndex))
            goto countCallName;
        // A frame that holds the child known in this run of the registers
        // (its table is the receiver) returns here; any other that holds a
        // child, or a receiver made for it, the general way.
        KvlHandle child = nullptr;
        if ((f.scriptFlags & (kScriptOwnsReceiver | kFrameHoldsInstance)) != 0) {
            if ((f.scriptFlags & kFrameHoldsInstance) != 0) {
                if (msg.table != nullptr && f.receiver == msg.table) goto messageReturn;
                if (knownChild == nullptr || f.receiver != knownTable) goto countReturnByName;
                child = knownChild;
            } else if (f.receiver != nullptr && f.receiver != saved->receiver) {
                goto countReturnByName;
            }
        }
        // The registers were read from this activation's script: `code` is its block.
        const CompiledScript *cs = reinterpret_cast<const CompiledScript *>(code);
        if (cs->object.refCount >= 0 && cs->object.refCount < 2) goto countCallName;
        if (child == nullptr) {
            uint32_t types = accType;
            for (int32_t at = f.argBase; at < f.savedFrame; at += kSlot) types |= SLOT(at).type;
            for (int32_t at = floor; at < top; at += kSlot) types |= SLOT(at).type;
            if (ValueOwns(types)) goto countReturnByName;
        } else {
            // The child alone may own something here (as `me`, say): it loses
            // the references of those slots and the frame's, while it keeps
            // another one, as the general return lets them go.
            if (ValueOwns(accType)) goto countReturnByName;
            int32_t held = 1;
            uintptr_t others = 0; // nonzero when another value owns something
            for (int32_t at = f.argBase; at < f.savedFrame; at += kSlot)
                if (ValueOwns(SLOT(at).type)) {
                    others |= SLOT(at).data ^ reinterpret_cast<uintptr_t>(child);
                    ++held;
                }
            for (int32_t at = floor; at < top; at += kSlot)
                if (ValueOwns(SLOT(at).type)) {
                    others |= SLOT(at).data ^ reinterpret_cast<uintptr_t>(child);
                    ++held;
                }
            ObjectHeader *header = ObjectHeaderOf(child);
            if (others != 0 || header->refCount <= held) goto countReturnByName;
            header->refCount -= held;
        }
        retType = count == 1 ? (accType == kValueNull ? kValueVoid : accType) : kValueVoid;
        retData = count == 1 ? accData : 0;
        goto returnTail;
    }
    // A function call of a name bound to a built-in whose signature takes
    // the function form and this count: the record's function is called
    // from here, as CallNameOrBoundBuiltin would call it. The last record
    // called this way stays at hand (records never change).
    if ((I.b & 0x8000u) != 0) {
        nameEntry = CallNameEntry(context, static_cast<uint32_t>(I.n));
        // A name bound to no built-in is a call by name (a `return` is bound
        // to one), with the entry just found.
        if (nameEntry == nullptr || nameEntry->resolver != CallCachedBuiltin) {
            PUSH_PARTS(kValueInteger, 0x80000000u | static_cast<uint32_t>(I.b & 0x7FFFu));
            if (nameEntry != nullptr && (I.b & 0x7FFFu) != 0) goto callMessage;
            goto callName;
        }
        // The record's kind and count are checked once for each count word
        // it is called with.
        if (nameEntry->index != directBuiltin.record || I.b != directBuiltin.fits) {
            if (nameEntry->index != directBuiltin.record &&
                !FillBuiltinCallCache(engine, nameEntry->index, &directBuiltin))
                goto countCallName;
            int32_t count = I.b & 0x7FFF;
            char kind = directBuiltin.kind, digit = directBuiltin.digit;
            if ((kind != 'x' && kind != '*') || (digit >= '0' && digit <= '9' && count != digit - '0'))
                goto countCallName;
            directBuiltin.fits = I.b;
        }
        int32_t count = I.b & 0x7FFF;
        // An object first may take the call as a message. With one argument
        // the first is the accumulator, before the count is pushed.
        bool objectFirst = count == 1 ? accType == kValueObject
                                      : count >= 2 && top + kSlot >= kSlot * count &&
                                            SLOT(top + kSlot - kSlot * count).type == kValueObject;
        PUSH_PARTS(kValueInteger, 0x80000000u | static_cast<uint32_t>(count));
        if (objectFirst) goto X_CallName;
        STORE_AT(ip + 1);
        context->pendingOpcode = I.a;
        context->nameIndex = I.n;
        context->builtinFixed = directBuiltin.fixed;
        const CallFrame &f = context->frame;
        int32_t frame = f.savedFrame, pos = f.codePos;
        KvlHandle script = f.script;
        reinterpret_cast<BuiltinFn>(directBuiltin.function)(context);
        if (v->state == kStateRun && f.savedFrame == frame && f.script == script && f.codePos == pos &&
            context->currentIndex == f.contextIndex) {
            context->pendingOpcode = -1;
            LOAD_REGS();
            ++ip;
            NEXT();
        }
        goto after;
    }
countCallName:
    PUSH_PARTS(kValueInteger, (I.b & 0x7FFFu) | ((I.b & 0x8000u) != 0 ? 0x80000000u : 0u));
    goto X_CallName;
    // A return out of the handler of a message found above: the activation
    // holds that level's object, and `me` is the child. Those two alone may
    // own something in its values; each loses the references of its slots
    // (and the level object the frame's own) while it keeps another one.
    // Anything else takes the general return.
messageReturn : {
    CallFrame &f = context->frame;
    int32_t count = I.b;
    int32_t floor = f.savedFrame + kFrameBytes;
    const CompiledScript *cs = reinterpret_cast<const CompiledScript *>(code);
    if (cs->object.refCount >= 0 && cs->object.refCount < 2) goto countCallName;
    if (ValueOwns(accType) || (v->engine != nullptr && v->engine->collecting)) goto countReturnByName;
    const uintptr_t holder = reinterpret_cast<uintptr_t>(msg.holder), child = reinterpret_cast<uintptr_t>(msg.child);
    int32_t heldLevel = 1, heldChild = 0;
    bool others = false;
    for (int32_t at = f.argBase; at < f.savedFrame; at += kSlot)
        if (ValueOwns(SLOT(at).type)) {
            uintptr_t data = SLOT(at).data;
            heldLevel += data == holder;
            heldChild += data != holder && data == child;
            others |= data != holder && data != child;
        }
    for (int32_t at = floor; at < top; at += kSlot)
        if (ValueOwns(SLOT(at).type)) {
            uintptr_t data = SLOT(at).data;
            heldLevel += data == holder;
            heldChild += data != holder && data == child;
            others |= data != holder && data != child;
        }
    ObjectHeader *level = ObjectHeaderOf(msg.holder);
    ObjectHeader *me = heldChild != 0 ? ObjectHeaderOf(msg.child) : nullptr;
    if (others || level->refCount <= heldLevel || (me != nullptr && me->refCount <= heldChild)) goto countReturnByName;
    level->refCount -= heldLevel;
    if (me != nullptr) me->refCount -= heldChild;
    retType = count == 1 ? (accType == kValueNull ? kValueVoid : accType) : kValueVoid;
    retData = count == 1 ? accData : 0;
    goto returnTail;
}
    // A function call by name with a child first: a handler up the child's
    // chain that answers it is entered here, in its own script, as the call
    // by name, the message and EnterHandler would enter it. The answer found
    // holds until the registers are read again (no handler table, script or
    // `ancestor` changes inside the loop). Anything else, and any check
    // that could fail or does something more, takes the call by name.
callMessage : {
    passed = I.b & 0x7FFF;
    if (passed * kSlot > top) goto callName;
    const ScriptValue &first = SLOT(top - kSlot * passed);
    if (first.type != kValueObject || first.data == 0) goto callName;
    KvlHandle child = ValueHandle(first);
    if (child != msg.child || I.n != msg.name || msg.table == nullptr) {
        if (!ObjectIsOfType(child, &kChildObjectMethods) || engine->opcodeHandlers[I.a] != OpCallByNameBody ||
            v->errorNumber != 0 || context->pendingInstance != nullptr)
            goto callName;
        STORE_AT(ip + 1);
        context->pendingOpcode = I.a;
        int32_t answer = TakeChildMessage(context, child, I.n, nameEntry->symbol, passed, top, &msg);
        if (answer == 0) goto callName;
        context->pendingOpcode = -1;
        if (answer == 2) goto call;
        if (answer == 3) goto after;
    } else {
        const HandlerForm *target = msg.form;
        if (engine->opcodeHandlers[I.a] != OpCallByNameBody || v->errorNumber != 0 ||
            context->pendingInstance != nullptr || context->runningMode != kStateRun ||
            context->depth >= kMaxCallDepth || ScriptOf(msg.script)->contextIndex != context->currentIndex ||
            top + int64_t{(target->argCount > passed ? target->argCount - passed : 0) + target->frameSlots} * kSlot >=
                v->stackCapacity)
            goto callName;
        // The reference the message takes for the activation.
        ++ObjectHeaderOf(msg.holder)->refCount;
        context->nameIndex = I.n;
        context->pendingHandler = msg.handler;
    }
}
    // The handler's frame, built as enterFrame builds it, in its own script.
    {
        CallFrame &f = context->frame;
        CompiledScript *s = ScriptOf(msg.script);
        callee = msg.form;
        BUILD_CALLEE_FRAME(msg.backScript = f.script; msg.backIndex = f.handlerIndex; msg.backForm = form;
                           msg.backCode = code;);
        f.script = msg.script;
        ++s->object.refCount;
        f.handlerIndex = msg.handler;
        f.contextIndex = context->currentIndex;
        f.argCount = passed;
        f.receiver = msg.table;
        f.scriptFlags = s->flags | kFrameHoldsInstance;
        f.functionForm = 1;
        FINISH_CALLEE_ENTRY();
        code = ScriptBytes(msg.script);
        DROP_SCRIPT_CACHES();
        form = callee;
        ins = callee->Ins();
        ip = ins;
        args = stack + f.argBase;
        locals = stack + localBase;
        DISPATCH();
    }
    // A return whose values own something, or out of an activation that
    // holds a child: the name is bound to `return` (found above), and the
    // general return takes it with the count pushed.
countReturnByName:
    PUSH_PARTS(kValueInteger, static_cast<uint32_t>(I.b));
    goto returnByName;
X_CallName:
    nameEntry = CallNameEntry(context, static_cast<uint32_t>(I.n));
    if (nameEntry != nullptr && nameEntry->resolver == CallCachedBuiltin && engine->returnRecord != 0 &&
        nameEntry->index + 1 == engine->returnRecord)
        goto returnByName;
    goto callName;
    // A return the way below cannot take is a call by name, whose entry is found first.
callNameFind:
    nameEntry = CallNameEntry(context, static_cast<uint32_t>(I.n));
callName : {
    STORE_AT(ip + 1);
    context->pendingOpcode = I.a;
    const CallFrame &f = context->frame;
    int32_t frame = f.savedFrame, pos = f.codePos;
    KvlHandle script = f.script;
    if (CallNameOrBoundBuiltin(context, engine, I.a, static_cast<uint32_t>(I.n), nameEntry, &builtinCache)) {
        context->pendingOpcode = -1;
        goto popFrame;
    }
    // A built-in that left the activation running where it was: the next
    // instruction follows, as the loop head would find it.
    if (v->state == kStateRun && f.savedFrame == frame && f.script == script && f.codePos == pos &&
        context->currentIndex == f.contextIndex) {
        context->pendingOpcode = -1;
        LOAD_REGS();
        ++ip;
        NEXT();
    }
    // A handler made pending by the caller's own activation (a message to a
    // child, say): entered straight away. The registers were written back
    // above, and the entry reads them again itself.
    if (v->state == kStateCallPending && f.savedFrame == frame && f.script == script &&
        context->currentIndex == f.contextIndex) {
        context->pendingOpcode = -1;
        goto call;
    }
    goto after;
}
    // The language's own `return`, with no argument or one that owns
    // nothing, out of an activation whose caller goes on in this loop, with
    // nothing owned in its values: the value is taken and the caller's frame
    // put back here, as ReturnThroughName and the pop of the frame would do.
    // Anything else takes the general way.
returnByName : {
    uint32_t word = static_cast<uint32_t>(accData);
    int32_t count = static_cast<int32_t>(word & 0xFFFF);
    CallFrame &f = context->frame;
    int32_t floor = f.savedFrame + kFrameBytes;
    if (accType != kValueInteger || (word & 0x80000000u) != 0 || count > 1 || f.savedFrame < 0 ||
        top - count * kSlot < floor || f.functionForm == 0 || context->runningMode != kStateRun ||
        (context->tellMarker > floor && context->tellMarker <= top))
        goto callNameFind;
    const CallFrame *saved = reinterpret_cast<const CallFrame *>(stack + f.savedFrame);
    if (saved->outermost != 0 || saved->frameMode != kStateRun ||
        (saved->contextIndex >= 0 && saved->contextIndex != context->currentIndex))
        goto callNameFind;
    // A receiver made for this activation goes the general way; a child it
    // holds loses that reference below, when it keeps another one.
    KvlHandle instance = nullptr;
    if ((f.scriptFlags & kFrameHoldsInstance) != 0) {
        instance = FrameHeldInstance(f.receiver);
        if (instance == nullptr || ObjectHeaderOf(instance) == nullptr ||
            (v->engine != nullptr && v->engine->collecting))
            goto callNameFind;
    } else if ((f.scriptFlags & kScriptOwnsReceiver) != 0 && f.receiver != nullptr && f.receiver != saved->receiver) {
        goto callNameFind;
    }
    CompiledScript *s = ScriptOf(f.script);
    if (s->object.refCount >= 0 && s->object.refCount < 2) goto callNameFind;
    uint32_t valueType = kValueVoid; // a missing value comes back to a function call as VOID
    uintptr_t valueData = 0;
    ObjectHeader *kept = nullptr;
    if (count == 1) {
        valueType = SLOT(top - kSlot).type;
        valueData = SLOT(top - kSlot).data;
        if (valueType == kValueObject) {
            // A child that nothing up its chain answers `return` for is returned as any value.
            const NameEntry *e = CallNameEntry(context, static_cast<uint32_t>(I.n));
            if (e == nullptr || !ChildIgnoresMessage(context, reinterpret_cast<KvlHandle>(valueData), e->symbol))
                goto callNameFind;
        }
        if (ValueOwns(valueType)) {
            kept = CountedHeader(valueType, valueData);
            if (kept == nullptr) goto callNameFind;
            ++kept->refCount;
        }
        if (valueType == kValueNull) valueType = kValueVoid;
    }
    // The values the activation pushed, then its arguments and locals, go
    // as the general way lets them go, when each one only loses a reference;
    // when one would be freed, the references taken here are given back and
    // the general way runs.
    int32_t dropped = DropFrameReferences(stack, floor, top, f.argBase, f.savedFrame);
    if (dropped >= 0) {
        UndoFrameReferenceDrops(stack, floor, top, f.argBase, f.savedFrame, dropped);
        if (kept != nullptr) --kept->refCount;
        goto callNameFind;
    }
    // The held child goes after the values, as in the general way.
    if (instance != nullptr) {
        ObjectHeader *held = ObjectHeaderOf(instance);
        if (held->refCount <= 1) {
            UndoFrameReferenceDrops(stack, floor, top, f.argBase, f.savedFrame, INT32_MAX);
            if (kept != nullptr) --kept->refCount;
            goto callNameFind;
        }
        --held->refCount;
    }
    retType = valueType;
    retData = valueData;
}
    // The caller's frame put back, with the value taken in the accumulator.
returnTail : {
    CallFrame &f = context->frame;
    context->nameIndex = I.n;
    context->builtinFixed = 0;
    CompiledScript *s = reinterpret_cast<CompiledScript *>(const_cast<uint8_t *>(code));
    if (s->object.refCount > 0) --s->object.refCount;
    KvlHandle script = f.script;
    int32_t handler = f.handlerIndex;
    top = f.argBase;
    CopyFrame(&f, stack + f.savedFrame);
    --context->depth;
    context->lastLine = -1;
    accType = retType;
    accData = retData;
    if (ValueOwns(retType)) valuesOwn = true;
    if (AbortPollDue(context)) [[unlikely]] {
        SAVE_REGS();
        if (AbortCheck(context) || f.script == nullptr) return 1;
        GO_ON_AFTER_POLL();
    }
    // A return into the caller a message's handler was entered from above
    // goes on in that caller's script and form.
    if (f.script != script && f.script == msg.backScript && f.handlerIndex == msg.backIndex && msg.table != nullptr) {
        code = msg.backCode;
        DROP_SCRIPT_CACHES();
        script = f.script;
        handler = f.handlerIndex;
        form = msg.backForm;
        ins = form->Ins();
    }
    // A return into the same handler (a recursion) goes on in the form at
    // hand, one into another handler of the script in that handler's form.
    if (f.script != script || f.handlerIndex != handler)
        TAKE_CALLER_FORM(f.script != script ? nullptr : CALLER_FORM(script, f.handlerIndex));
    if (static_cast<uint32_t>(f.resume) > static_cast<uint32_t>(form->count) ||
        form->Starts()[f.resume] != f.codePos - form->codeOffset) {
        SAVE_REGS();
        LOAD_REGS();
        goto reenter;
    }
    ip = ins + f.resume;
    args = stack + f.argBase;
    locals = stack + f.localBase;
    // The caller's top lies below the callee's.
    DISPATCH();
}
    // `list[i]`, and other method calls: a getAt of a plain list is read
    // here when it can be, and a method whose object's type has a quick
    // body for it is called straight; anything else runs through the
    // opcode table.
X_CountCallMethod : {
    if (engine->opcodeHandlers[I.a] != OpCallMethodBody) goto slow;
    const NameEntry *e = CallNameEntry(context, static_cast<uint32_t>(I.n));
    if (e == nullptr) goto slow;
    ScriptValue read;
    if (I.b == 0x8002u && e->symbol == kSymGetAt &&
        QuickListRead(v, kSymGetAt, SLOT(top - kSlot), accType, accData, &read)) {
        context->nameIndex = I.n;
        accType = read.type;
        accData = read.data;
        if (ValueOwns(read.type)) valuesOwn = true;
        top -= kSlot;
        ++ip;
        DISPATCH();
    }
    // The arguments lie in a row once the last one (in the accumulator)
    // is stored above them; the command form's answer becomes the result,
    // which must own nothing for the plain store.
    const int32_t count = I.b & 0x7FFF;
    const bool functionForm = (I.b & 0x8000u) != 0;
    if (count < 1 || top < (count - 1) * kSlot || (!functionForm && ValueOwns(v->result.type))) goto slow;
    SLOT(top).type = accType;
    SLOT(top).data = accData;
    if (!CallQuickMethod(v, &SLOT(top - (count - 1) * kSlot), count, e->symbol, &read)) goto slow;
    context->nameIndex = I.n;
    top -= (count - 1) * kSlot;
    if (functionForm) {
        accType = read.type;
        accData = read.data;
    } else {
        v->result = read;
        POP_TO_ACC();
    }
    if (ValueOwns(read.type)) valuesOwn = true;
    ++ip;
    DISPATCH();
}
X_Return:
    STORE_AT(ip + 1);
    EndHandler(context, NullValue());
    // What `after` and the pop would find for a return that ends the loop
    // (a handler called from outside), without reading the registers again.
    context->pendingOpcode = -1;
    if (context->currentIndex != context->frame.contextIndex) RestoreFrameCastSlot(context);
    if (context->frame.script == nullptr || (v->state == kStateReturn && ReturnLeavesLoop(context))) return 1;
    LOAD_REGS();
    goto check;

    // ---- Arithmetic and tests on integers ----
#define ARITH_FORMS(name, expr, guard)                                                                                 \
    X_##name : {                                                                                                       \
        const ScriptValue &left = SLOT(top - kSlot);                                                                   \
        if (left.type != kValueInteger || accType != kValueInteger) goto slow;                                         \
        uint32_t a = static_cast<uint32_t>(left.data), b = static_cast<uint32_t>(accData);                             \
        if (!(guard)) goto slow;                                                                                       \
        top -= kSlot;                                                                                                  \
        accData = static_cast<uint32_t>(expr);                                                                         \
        ++ip;                                                                                                          \
        DISPATCH();                                                                                                    \
    }                                                                                                                  \
    X_##name##Set : {                                                                                                  \
        const ScriptValue &left = SLOT(top - kSlot);                                                                   \
        if (left.type != kValueInteger || accType != kValueInteger) goto slow;                                         \
        uint32_t a = static_cast<uint32_t>(left.data), b = static_cast<uint32_t>(accData);                             \
        if (!(guard)) goto slow;                                                                                       \
        uint32_t r = static_cast<uint32_t>(expr);                                                                      \
        top -= kSlot;                                                                                                  \
        POP_TO_ACC();                                                                                                  \
        STORE_INT_AND_NEXT(SLOT_OF(I.a), r);                                                                           \
    }                                                                                                                  \
    X_##name##SC : {                                                                                                   \
        const ScriptValue &left = SLOT_OF(I.a);                                                                        \
        if (left.type != kValueInteger) goto slow;                                                                     \
        uint32_t a = static_cast<uint32_t>(left.data), b = static_cast<uint32_t>(I.n);                                 \
        if (!(guard)) goto slow;                                                                                       \
        PUSH_PARTS(kValueInteger, static_cast<uint32_t>(expr));                                                        \
        ++ip;                                                                                                          \
        NEXT();                                                                                                        \
    }                                                                                                                  \
    X_##name##SCSet : {                                                                                                \
        const ScriptValue &left = SLOT_OF(I.a);                                                                        \
        if (left.type != kValueInteger) goto slow;                                                                     \
        uint32_t a = static_cast<uint32_t>(left.data), b = static_cast<uint32_t>(I.n);                                 \
        if (!(guard)) goto slow;                                                                                       \
        STORE_INT_AND_NEXT(SLOT_OF(static_cast<uint8_t>(I.b)), static_cast<uint32_t>(expr));                           \
    }                                                                                                                  \
    X_##name##SS : {                                                                                                   \
        const ScriptValue &left = SLOT_OF(I.a);                                                                        \
        const ScriptValue &right = SLOT_OF(static_cast<uint8_t>(I.b));                                                 \
        if (left.type != kValueInteger || right.type != kValueInteger) goto slow;                                      \
        uint32_t a = static_cast<uint32_t>(left.data), b = static_cast<uint32_t>(right.data);                          \
        if (!(guard)) goto slow;                                                                                       \
        PUSH_PARTS(kValueInteger, static_cast<uint32_t>(expr));                                                        \
        ++ip;                                                                                                          \
        NEXT();                                                                                                        \
    }                                                                                                                  \
    X_##name##SSSet : {                                                                                                \
        const ScriptValue &left = SLOT_OF(I.a);                                                                        \
        const ScriptValue &right = SLOT_OF(static_cast<uint8_t>(I.b));                                                 \
        if (left.type != kValueInteger || right.type != kValueInteger) goto slow;                                      \
        uint32_t a = static_cast<uint32_t>(left.data), b = static_cast<uint32_t>(right.data);                          \
        if (!(guard)) goto slow;                                                                                       \
        STORE_INT_AND_NEXT(SLOT_OF(static_cast<uint8_t>(I.n)), static_cast<uint32_t>(expr));                           \
    }
#define TEST_FORMS(name, expr)                                                                                         \
    X_##name : {                                                                                                       \
        const ScriptValue &left = SLOT(top - kSlot);                                                                   \
        if (left.type != kValueInteger || accType != kValueInteger) goto slow;                                         \
        uint32_t a = static_cast<uint32_t>(left.data), b = static_cast<uint32_t>(accData);                             \
        top -= kSlot;                                                                                                  \
        accData = (expr) ? 1u : 0u;                                                                                    \
        ++ip;                                                                                                          \
        DISPATCH();                                                                                                    \
    }                                                                                                                  \
    X_##name##Jump : {                                                                                                 \
        const ScriptValue &left = SLOT(top - kSlot);                                                                   \
        if (left.type != kValueInteger || accType != kValueInteger) goto slow;                                         \
        uint32_t a = static_cast<uint32_t>(left.data), b = static_cast<uint32_t>(accData);                             \
        ip = (expr) ? ip + 1 : ins + I.b;                                                                              \
        top -= kSlot;                                                                                                  \
        POP_TO_ACC();                                                                                                  \
        DISPATCH();                                                                                                    \
    }                                                                                                                  \
    X_##name##SCJump : {                                                                                               \
        const ScriptValue &left = SLOT_OF(I.a);                                                                        \
        if (left.type != kValueInteger) goto slow;                                                                     \
        uint32_t a = static_cast<uint32_t>(left.data), b = static_cast<uint32_t>(I.n);                                 \
        ip = (expr) ? ip + 1 : ins + I.b;                                                                              \
        DISPATCH();                                                                                                    \
    }                                                                                                                  \
    X_##name##SSJump : {                                                                                               \
        const ScriptValue &left = SLOT_OF(I.a);                                                                        \
        const ScriptValue &right = SLOT_OF(static_cast<uint8_t>(I.n));                                                 \
        if (left.type != kValueInteger || right.type != kValueInteger) goto slow;                                      \
        uint32_t a = static_cast<uint32_t>(left.data), b = static_cast<uint32_t>(right.data);                          \
        ip = (expr) ? ip + 1 : ins + I.b;                                                                              \
        DISPATCH();                                                                                                    \
    }
    // The accumulator as the left operand, with a constant or a slot on the right.
#define ACC_FORMS(name, expr, guard)                                                                                   \
    X_##name##AK : {                                                                                                   \
        if (accType != kValueInteger) goto slow;                                                                       \
        uint32_t a = static_cast<uint32_t>(accData), b = static_cast<uint32_t>(I.n);                                   \
        if (!(guard)) goto slow;                                                                                       \
        accData = static_cast<uint32_t>(expr);                                                                         \
        ++ip;                                                                                                          \
        DISPATCH();                                                                                                    \
    }                                                                                                                  \
    X_##name##AKSet : {                                                                                                \
        if (accType != kValueInteger) goto slow;                                                                       \
        uint32_t a = static_cast<uint32_t>(accData), b = static_cast<uint32_t>(I.n);                                   \
        if (!(guard)) goto slow;                                                                                       \
        uint32_t r = static_cast<uint32_t>(expr);                                                                      \
        POP_TO_ACC();                                                                                                  \
        STORE_INT_AND_NEXT(SLOT_OF(I.a), r);                                                                           \
    }                                                                                                                  \
    X_##name##AS : {                                                                                                   \
        const ScriptValue &right = SLOT_OF(I.a);                                                                       \
        if (accType != kValueInteger || right.type != kValueInteger) goto slow;                                        \
        uint32_t a = static_cast<uint32_t>(accData), b = static_cast<uint32_t>(right.data);                            \
        if (!(guard)) goto slow;                                                                                       \
        accData = static_cast<uint32_t>(expr);                                                                         \
        ++ip;                                                                                                          \
        DISPATCH();                                                                                                    \
    }
    // The value below the accumulator plus or minus (acc op k), stored: the
    // slow path runs all four bytecodes, and every check comes before
    // anything moves.
#define ACC_UPDATE_FORM(label, expr, guard, outer)                                                                     \
    label : {                                                                                                          \
        const ScriptValue &left = SLOT(top - kSlot);                                                                   \
        if (accType != kValueInteger || left.type != kValueInteger) goto slow;                                         \
        uint32_t a = static_cast<uint32_t>(accData), b = static_cast<uint32_t>(I.n);                                   \
        if (!(guard)) goto slow;                                                                                       \
        uint32_t r = static_cast<uint32_t>(left.data) outer static_cast<uint32_t>(expr);                               \
        top -= kSlot;                                                                                                  \
        POP_TO_ACC();                                                                                                  \
        STORE_INT_AND_NEXT(SLOT_OF(I.a), r);                                                                           \
    }
#define ACC_UPDATE_FORMS(name, expr, guard)                                                                            \
    ACC_UPDATE_FORM(X_##name##AKAddSet, expr, guard, +)                                                                \
    ACC_UPDATE_FORM(X_##name##AKSubSet, expr, guard, -)
    // x = x + (y op k) and its kin: every operand read before the slot is
    // written, and nothing else moves (all are integers, which own nothing).
#define UPDATE_FORM(label, expr, guard, outer, THIRD)                                                                  \
    label : {                                                                                                          \
        ScriptValue &target = SLOT_OF(I.a);                                                                            \
        const ScriptValue &left = SLOT_OF(static_cast<uint8_t>(I.b));                                                  \
        if (target.type != kValueInteger || left.type != kValueInteger) goto slow;                                     \
        uint32_t a = static_cast<uint32_t>(left.data), b;                                                              \
        THIRD                                                                                                          \
        if (!(guard)) goto slow;                                                                                       \
        uint32_t t = static_cast<uint32_t>(expr);                                                                      \
        target.data = static_cast<uint32_t>(static_cast<uint32_t>(target.data) outer t);                               \
        ++ip;                                                                                                          \
        DISPATCH();                                                                                                    \
    }
#define UPDATE_CONSTANT b = static_cast<uint32_t>(I.n);
#define UPDATE_SLOT                                                                                                    \
    {                                                                                                                  \
        const ScriptValue &right = SLOT_OF(static_cast<uint8_t>(I.n));                                                 \
        if (right.type != kValueInteger) goto slow;                                                                    \
        b = static_cast<uint32_t>(right.data);                                                                         \
    }
#define UPDATE_FORMS(name, expr, guard)                                                                                \
    UPDATE_FORM(X_AddUpd##name##SC, expr, guard, +, UPDATE_CONSTANT)                                                   \
    UPDATE_FORM(X_AddUpd##name##SS, expr, guard, +, UPDATE_SLOT)                                                       \
    UPDATE_FORM(X_SubUpd##name##SC, expr, guard, -, UPDATE_CONSTANT)                                                   \
    UPDATE_FORM(X_SubUpd##name##SS, expr, guard, -, UPDATE_SLOT)
#define SIGNED(x) static_cast<int32_t>(x)
    // A divisor 0 raises its error through the table; the quotient that does not fit wraps.
#define EACH_ARITH(FORMS)                                                                                              \
    FORMS(Multiply, a *b, true)                                                                                        \
    FORMS(Add, a + b, true)                                                                                            \
    FORMS(Subtract, a - b, true)                                                                                       \
    FORMS(Divide,                                                                                                      \
          (SIGNED(a) == INT32_MIN && SIGNED(b) == -1) ? static_cast<uint32_t>(INT32_MIN)                               \
                                                      : static_cast<uint32_t>(SIGNED(a) / SIGNED(b)),                  \
          b != 0)                                                                                                      \
    FORMS(Modulo, (b == 0 || (SIGNED(a) == INT32_MIN && SIGNED(b) == -1)) ? 0 : SIGNED(a) % SIGNED(b), true)
    EACH_ARITH(ARITH_FORMS)
    EACH_ARITH(ACC_FORMS)
    EACH_ARITH(UPDATE_FORMS)
    EACH_ARITH(ACC_UPDATE_FORMS)
    TEST_FORMS(Less, SIGNED(a) < SIGNED(b))
    TEST_FORMS(LessEqual, SIGNED(a) <= SIGNED(b))
    TEST_FORMS(NotEqual, a != b)
    TEST_FORMS(Equal, a == b)
    TEST_FORMS(Greater, SIGNED(a) > SIGNED(b))
    TEST_FORMS(GreaterEqual, SIGNED(a) >= SIGNED(b))
    TEST_FORMS(And, a != 0 && b != 0)
    TEST_FORMS(Or, a != 0 || b != 0)
#undef ARITH_FORMS
#undef TEST_FORMS
#undef ACC_FORMS
#undef UPDATE_FORM
#undef UPDATE_CONSTANT
#undef UPDATE_SLOT
#undef UPDATE_FORMS
#undef ACC_UPDATE_FORM
#undef ACC_UPDATE_FORMS
#undef EACH_ARITH
#undef SIGNED
#undef LOAD_REGS
#undef SAVE_REGS
#undef CALLER_FORM
#undef TAKE_CALLER_FORM
#undef SAVE_AT
#undef STORE_AT
#undef SLOT
#undef SLOT_OF
#undef PUSH_PARTS
#undef RETAIN_OR_SLOW
#undef NOTE_OWNED
#undef POP_TO_ACC
#undef DISPATCH
#undef NEXT
#undef STORE_INT_AND_NEXT
#undef BUILD_CALLEE_FRAME
#undef FINISH_CALLEE_ENTRY
#undef I
}
