// The translated form of a handler: its verified bytecode decoded once into
// fixed-width instructions, with jump targets as instruction indexes and the
// common runs of instructions fused into one. The fast loop runs it; the
// stored bytecode is never changed, and every translated instruction keeps
// the bytecode range it stands for, so that anything off the fast paths
// (a value that is not an integer, an error, a call that needs the full
// body) runs those very bytecode instructions through the opcode table.
//
// Forms are made on a handler's first run and cached beside the compiled
// script; they go when the script's contents are freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/engine_state.h"

// Slot codes of fused instructions: bit 7 an argument, else a local; the low
// seven bits the index.
enum : uint8_t { kXSlotArgument = 0x80 };

#define PARLO_X_ARITH(Y) Y(Multiply) Y(Add) Y(Subtract) Y(Divide) Y(Modulo)
#define PARLO_X_TEST(Y)  Y(Less) Y(LessEqual) Y(NotEqual) Y(Equal) Y(Greater) Y(GreaterEqual) Y(And) Y(Or)

// Each arithmetic operation comes in six forms, laid out in this order:
// on the stack, stored into a slot (Set), slot and constant (SC), slot and
// constant stored (SCSet), two slots (SS), two slots stored (SSSet). Each
// test in four: on the stack, then jump if false (Jump), slot against a
// constant and jump (SCJump), slot against slot and jump (SSJump).
/* clang-format off */
#define PARLO_X_OPS(X)                                                                                       \
    X(Step) X(PushInt) X(PushFloat) X(PushLiteral) X(PushSymbol) X(GetSlot) X(GetGlobal) X(SetSlot) X(Jump)   \
        X(JumpBack) X(JumpIfFalse) X(CallLocal) X(CallName) X(CountCallLocal) X(CountCallName) X(CountCallMethod) X(Return) X(IncJump) X(IncLessEqualJump) X(DecGreaterEqualJump)     \
        X(GetProperty) X(SetProperty) X(GetObjectProperty) X(SetObjectProperty) X(GetSlotProperty)          \
            PARLO_X_ARITH(PARLO_X_ARITH_FORMS) PARLO_X_TEST(PARLO_X_TEST_FORMS)                                 \
            PARLO_X_ARITH(PARLO_X_ACC_FORMS)                                                                    \
            PARLO_X_ARITH(PARLO_X_UPDATE_FORMS)                                                                 \
            X(Copy)                                                                                             \
            PARLO_X_ARITH(PARLO_X_ACC_UPDATE_FORMS)                                                             \
            X(AddSCCall) X(SubtractSCCall) X(GetSlotCallName) X(AddCallName) X(PutSlotText)             \
            X(GetSystemProperty) X(SetSystemProperty) X(CallBuiltin0)                                \
            X(GetSpriteProperty) X(SetSpriteProperty) X(SpriteRefGetHead) X(SpriteRefSetHead) X(SpriteRefSetTail) X(GetSystemPropertySet) X(CallBuiltin0Set) \
            X(GetSpritePropertyK) X(GetSpritePropertyS) X(SpriteRefGetAt) X(SpriteRefSetAt) \
            X(SpriteRefGetAtSlot) X(SpriteRefSetAtSlot) X(SetSystemPropertyS) X(SetGlobal)
/* clang-format on */
#define PARLO_X_ARITH_FORMS(name) X(name) X(name##Set) X(name##SC) X(name##SCSet) X(name##SS) X(name##SSSet)
#define PARLO_X_TEST_FORMS(name)  X(name) X(name##Jump) X(name##SCJump) X(name##SSJump)
// Each arithmetic operation also works on the accumulator (the value on top)
// in three forms: with a constant (AK), with a constant and stored into a
// slot (AKSet), with a slot (AS). And a slot is updated by adding or
// subtracting the operation on a slot and a constant or two slots, in four
// forms laid out in this order: x = x + (y op k) (AddUpd SC), x = x + (y op z)
// (AddUpd SS), then the same subtracted (SubUpd SC, SubUpd SS).
#define PARLO_X_ACC_FORMS(name)    X(name##AK) X(name##AKSet) X(name##AS)
#define PARLO_X_UPDATE_FORMS(name) X(AddUpd##name##SC) X(AddUpd##name##SS) X(SubUpd##name##SC) X(SubUpd##name##SS)
// And the accumulator with a constant, added to or subtracted from the value
// below it, and stored: x = y + (acc op k) (AKAddSet), x = y - (acc op k)
// (AKSubSet), in this order.
#define PARLO_X_ACC_UPDATE_FORMS(name) X(name##AKAddSet) X(name##AKSubSet)

enum XOp : uint8_t {
#define X(name) kX##name,
    PARLO_X_OPS(X)
#undef X
        kXOpCount
};

// op, then two small fields and a word; what they hold depends on op:
//   PushInt/PushFloat n the value's data; PushLiteral n the literal;
//   PushSymbol n the name; GetSlot/SetSlot a the slot code; GetGlobal/SetGlobal n the name;
//   Jump/JumpBack/JumpIfFalse b the target;
//   CallLocal/CallName a the call's opcode byte, n the handler or name;
//   CountCall* as the call, with b the count (bit 15 the function form);
//   CountCallMethod as CountCallName, for a method call;
//   IncJump a the slot, n the step, b the target;
//   IncLessEqualJump/DecGreaterEqualJump: IncJump by 1 / -1 whose target is
//   the loop head's test of that slot against a constant: a the slot, n the
//   bound, b the head as a signed distance back from this instruction (the
//   body follows the head, and the head's b is the exit);
//   arithmetic: Set a the slot stored; SC a the slot, n the constant;
//   SCSet as SC with b the slot stored; SS a and b the slots; SSSet as SS
//   with n the slot stored;
//   tests: Jump b the target; SCJump a the slot, n the constant, b the
//   target; SSJump a and n the slots, b the target;
//   Copy n which value it copies (0 the top, 1 the one below it, ...);
//   AK n the constant; AKSet n the constant, a the slot stored; AS a the slot;
//   AKAddSet/AKSubSet n the constant, a the slot stored;
//   updates: a the slot updated (and read first), b the other slot, n the
//   constant (SC) or the third slot (SS);
//   GetProperty/SetProperty (a variable of the receiver, `me`'s property)
//   and GetObjectProperty/SetObjectProperty (a property of an object on the
//   stack; the get also stands for the dot read of a chain): n the name;
//   GetSlotProperty, an argument or local read and the get of its
//   property: a the slot code, n the name;
//   AddSCCall/SubtractSCCall, GetSlotCallName and AddCallName: the forms
//   AddSC/SubtractSC, GetSlot and Add whose next instruction is a
//   CountCallLocal (the first two) or a CountCallName, which they run
//   without a dispatch; their fields are those forms'.
//   PutSlotText: the push of an argument's or local's number and the put
//   after or before that variable (no chunk): a the slot code, b the put's
//   mode (kPutAfter or kPutBefore).
//   GetSystemProperty/SetSystemProperty: the push of a system property's
//   number and its get or set (the-property class 7, either form): n the
//   number, a the opcode byte of the get or set.
//   SetSystemPropertyS: an argument's or local's read before those two, for
//   a set (`set the timer to i`): the value is read in place, never pushed;
//   n the number, a the slot code.
//   CallBuiltin0: a function call of a built-in with no argument (the count
//   and the call by name): n the name.
//   GetSystemPropertySet and CallBuiltin0Set: GetSystemProperty and
//   CallBuiltin0 with the store of the answer into an argument or a local
//   that follows: their fields, with b the slot code.
//   GetSpriteProperty/SetSpriteProperty: the push of a sprite property's
//   number and its get or set (the-property class 6, either form), the
//   channel on the stack below: n the number, a the opcode byte.
//   GetSpritePropertyK and GetSpritePropertyS: the push of the channel, a
//   constant (K: b, 16 bits) or an argument or a local (S: a the slot code),
//   before GetSpriteProperty: n the number.
//   SpriteRefGetHead: a CountCallName of a function call with one argument
//   followed by the get of a property of what it answers (`sprite(n).locH`),
//   with the fields of the call: when the call reaches the sprite built-in
//   with an integer, it reads the property itself and goes past the get.
//   SpriteRefSetHead and SpriteRefSetTail: a CountCallName of a function
//   call with one argument and a SetObjectProperty, with one instruction
//   between them that only makes the value (`sprite(n).locH = i mod 100`);
//   each keeps the fields of the instruction it replaces. When the call
//   reaches the sprite built-in and the value will be an integer, the head
//   leaves the channel in place of the reference and the tail stores the
//   value straight into the sprite; otherwise each is the instruction it
//   replaces (the tail makes the reference first when the head left none).
//   SpriteRefGetAt and SpriteRefSetAt, and their Slot forms: the push of the
//   channel (a PushInt, or a GetSlot for the Slot forms, with its fields)
//   just before a SpriteRefGetHead or a SpriteRefSetHead: when the head
//   would serve the read or the set, it does so for the whole run and goes
//   past it; otherwise it is the push.
struct XIns {
    uint8_t op;
    uint8_t a;
    uint16_t b;
    int32_t n;
};
static_assert(sizeof(XIns) == 8);

struct HandlerForm {
    int32_t codeOffset; // the handler's code in the script block
    uint16_t count;     // instructions, not counting the closing step
    // From the handler record, for entering it without reading the record:
    // the arguments it names, its locals, and the stack slots its entry
    // wants beside the padded arguments (its locals, its deepest stack, the
    // headroom and the saved frame). A handler whose figures pass 16 bits
    // is not translated.
    uint16_t argCount;
    uint16_t localCount;
    uint16_t frameSlots;
    // Laid out right behind this header in the same block: count + 1
    // instructions (a step over whatever lies past the end closes them),
    // then count + 2 bytecode offsets from the code start: instruction i
    // covers [Starts()[i], Starts()[i + 1]).
    XIns *Ins() { return reinterpret_cast<XIns *>(this + 1); }
    const XIns *Ins() const { return reinterpret_cast<const XIns *>(this + 1); }
    uint16_t *Starts() { return reinterpret_cast<uint16_t *>(Ins() + count + 1); }
    const uint16_t *Starts() const { return reinterpret_cast<const uint16_t *>(Ins() + count + 1); }
};
static_assert(sizeof(HandlerForm) % alignof(XIns) == 0);

// The form of a script's handler, made when first asked for; null when the
// handler cannot be translated (or memory ran out), and the byte loop runs it.
const HandlerForm *MakeHandlerForm(KvlHandle script, int32_t handler);
// The script's table of forms: the count, then one pointer per handler.
struct HandlerFormTable {
    int32_t count;
    HandlerForm *forms[1];
};
extern HandlerForm g_untranslatable;
__attribute__((always_inline)) inline const HandlerForm *HandlerFormOf(KvlHandle script, int32_t handler) {
    auto *table = static_cast<const HandlerFormTable *>(ScriptOf(script)->forms);
    if (table != nullptr && handler >= 0 && handler < table->count) {
        const HandlerForm *form = table->forms[handler];
        if (form != nullptr) return form != &g_untranslatable ? form : nullptr;
    }
    return MakeHandlerForm(script, handler);
}
// The instruction starting at a code offset (from the handler's code start), or -1.
int32_t FormIndexAt(const HandlerForm *form, int32_t offset);
// Frees a script's forms (nothing when it has none).
void FreeScriptForms(KvlHandle script);
// Bytes a script's forms take, and the bytecode of the handlers they translate.
void ScriptFormBytes(KvlHandle script, size_t *formBytes, size_t *codeBytes);
