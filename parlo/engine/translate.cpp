#include "parlo/engine/translate.h"

#include <cstring>
#include <vector>

#include "parlo/engine/chunks.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/compiler.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/opcodes.h"

#include "platform/memory.h"

namespace {

using FormTable = HandlerFormTable;

struct Decoded {
    int32_t start;
    uint8_t byte; // the opcode byte as stored
    uint8_t base;
    uint32_t operand;
    bool target; // some jump lands here
};

bool IsSlotRead(const Decoded &d) { return (d.base == kOpGetArgument || d.base == kOpGetLocal) && d.operand < 0x80; }
bool IsSlotWrite(const Decoded &d) { return (d.base == kOpSetArgument || d.base == kOpSetLocal) && d.operand < 0x80; }
uint8_t SlotCode(const Decoded &d) {
    bool argument = d.base == kOpGetArgument || d.base == kOpSetArgument;
    return static_cast<uint8_t>(d.operand | (argument ? kXSlotArgument : 0));
}
// The integer a push leaves, as the loop makes it.
bool IsIntegerPush(const Decoded &d, int32_t *value) {
    switch (d.base) {
    case kOpPushZero: *value = 0; return true;
    case kOpPushByte: *value = static_cast<int8_t>(d.operand & 0xFF); return true;
    case kOpPushShort: *value = static_cast<int16_t>(d.operand & 0xFFFF); return true;
    case kOpPushInteger:
    case kOpPushLong: *value = static_cast<int32_t>(d.operand); return true;
    default: return false;
    }
}
bool IsArith(uint8_t base) { return base >= kOpMultiply && base <= kOpModulo; }
bool IsTest(uint8_t base) { return base >= kOpLess && base <= kOpOr; }
uint8_t ArithOp(uint8_t base, int form) { return static_cast<uint8_t>(kXMultiply + (base - kOpMultiply) * 6 + form); }
uint8_t TestOp(uint8_t base, int form) { return static_cast<uint8_t>(kXLess + (base - kOpLess) * 4 + form); }
uint8_t AccOp(uint8_t base, int form) { return static_cast<uint8_t>(kXMultiplyAK + (base - kOpMultiply) * 3 + form); }
// y + (acc op k) or y - (acc op k), stored.
uint8_t AccUpdateOp(uint8_t outer, uint8_t inner) {
    return static_cast<uint8_t>(kXMultiplyAKAddSet + (inner - kOpMultiply) * 2 + (outer == kOpSubtract ? 1 : 0));
}
// x = x + (y op ...) or x = x - (y op ...), with a constant or a third slot.
uint8_t UpdateOp(uint8_t outer, uint8_t inner, bool slot) {
    return static_cast<uint8_t>(kXAddUpdMultiplySC + (inner - kOpMultiply) * 4 + (outer == kOpSubtract ? 2 : 0) +
                                (slot ? 1 : 0));
}

HandlerForm *Translate(const uint8_t *code, int32_t length, int32_t codeOffset) {
    // Offsets are kept in 16 bits, with one past the end to spare.
    if (length <= 0 || length >= 0xFFFE) return nullptr;
    std::vector<Decoded> d;
    std::vector<int32_t> at(static_cast<size_t>(length) + 1, -1);
    for (int32_t p = 0; p < length;) {
        uint8_t byte = code[p];
        const OpcodeInfo &info = OpcodeInfoOf(byte);
        int bytes = OperandBytes(byte);
        if (info.name == nullptr || p + 1 + bytes > length) return nullptr;
        uint32_t operand = 0;
        for (int i = 0; i < bytes; ++i) operand = operand << 8 | code[p + 1 + i];
        at[static_cast<size_t>(p)] = static_cast<int32_t>(d.size());
        d.push_back({p, byte, OpcodeBase(byte), operand, false});
        p += 1 + bytes;
    }
    at[static_cast<size_t>(length)] = static_cast<int32_t>(d.size());
    auto targetOf = [&](const Decoded &x) -> int64_t {
        return x.base == kOpJumpBack ? int64_t{x.start} - x.operand : int64_t{x.start} + x.operand;
    };
    for (const Decoded &x : d) {
        if (x.base != kOpJump && x.base != kOpJumpBack && x.base != kOpJumpIfFalse) continue;
        int64_t t = targetOf(x);
        if (t < 0 || t > length || at[static_cast<size_t>(t)] < 0) return nullptr;
        if (t < length) d[static_cast<size_t>(at[static_cast<size_t>(t)])].target = true;
    }

    std::vector<XIns> ins;
    std::vector<int32_t> first;    // the decoded instruction each translated one starts at
    std::vector<int32_t> jumpFrom; // translated instructions whose b is still a bytecode offset
    size_t n = d.size();
    // A run of k decoded instructions from i can be fused when nothing jumps into its middle.
    auto fusable = [&](size_t i, size_t k) {
        if (i + k > n) return false;
        for (size_t j = i + 1; j < i + k; ++j)
            if (d[j].target) return false;
        return true;
    };
    auto emit = [&](size_t i, XIns x) {
        first.push_back(static_cast<int32_t>(i));
        ins.push_back(x);
    };
    auto emitJump = [&](size_t i, XIns x, const Decoded &jump) {
        x.b = static_cast<uint16_t>(targetOf(jump));
        jumpFrom.push_back(static_cast<int32_t>(ins.size()));
        emit(i, x);
    };
    for (size_t i = 0; i < n;) {
        const Decoded &x = d[i];
        int32_t k = 0;
        // A slot updated by adding or subtracting an operation on a slot and a
        // constant or another slot: x = x + (y mod k), x = x - y * z.
        if (IsSlotRead(x) && fusable(i, 6) && IsSlotRead(d[i + 1]) && IsArith(d[i + 3].base) &&
            (d[i + 4].base == kOpAdd || d[i + 4].base == kOpSubtract) && IsSlotWrite(d[i + 5]) &&
            SlotCode(d[i + 5]) == SlotCode(x)) {
            bool constant = IsIntegerPush(d[i + 2], &k);
            if (constant || IsSlotRead(d[i + 2])) {
                int32_t third = constant ? k : SlotCode(d[i + 2]);
                emit(i, {UpdateOp(d[i + 4].base, d[i + 3].base, !constant), SlotCode(x), SlotCode(d[i + 1]), third});
                i += 6;
                continue;
            }
        }
        // Slot, constant or slot, operation, and what follows.
        if (IsSlotRead(x) && fusable(i, 3)) {
            const Decoded &y = d[i + 1], &z = d[i + 2];
            bool constant = IsIntegerPush(y, &k);
            bool slot = IsSlotRead(y);
            if ((constant || slot) && IsArith(z.base)) {
                if (constant && z.base == kOpAdd && fusable(i, 5) && IsSlotWrite(d[i + 3]) &&
                    SlotCode(d[i + 3]) == SlotCode(x) && d[i + 4].base == kOpJumpBack) {
                    emitJump(i, {kXIncJump, SlotCode(x), 0, k}, d[i + 4]);
                    i += 5;
                    continue;
                }
                if (fusable(i, 4) && IsSlotWrite(d[i + 3])) {
                    if (constant) emit(i, {ArithOp(z.base, 3), SlotCode(x), SlotCode(d[i + 3]), k});
                    else emit(i, {ArithOp(z.base, 5), SlotCode(x), SlotCode(y), SlotCode(d[i + 3])});
                    i += 4;
                    continue;
                }
                if (constant) emit(i, {ArithOp(z.base, 2), SlotCode(x), 0, k});
                else emit(i, {ArithOp(z.base, 4), SlotCode(x), SlotCode(y), 0});
                i += 3;
                continue;
            }
            if ((constant || slot) && IsTest(z.base) && fusable(i, 4) && d[i + 3].base == kOpJumpIfFalse) {
                if (constant) emitJump(i, {TestOp(z.base, 2), SlotCode(x), 0, k}, d[i + 3]);
                else emitJump(i, {TestOp(z.base, 3), SlotCode(x), 0, SlotCode(y)}, d[i + 3]);
                i += 4;
                continue;
            }
        }
        // A constant, a slot, an addition stored back, and the jump to the loop's head.
        if (IsIntegerPush(x, &k) && fusable(i, 5) && IsSlotRead(d[i + 1]) && d[i + 2].base == kOpAdd &&
            IsSlotWrite(d[i + 3]) && SlotCode(d[i + 3]) == SlotCode(d[i + 1]) && d[i + 4].base == kOpJumpBack) {
            emitJump(i, {kXIncJump, SlotCode(d[i + 1]), 0, k}, d[i + 4]);
            i += 5;
            continue;
        }
        // The accumulator with a constant (then stored), or with a slot.
        if (IsIntegerPush(x, &k) && fusable(i, 2) && IsArith(d[i + 1].base)) {
            if (fusable(i, 4) && (d[i + 2].base == kOpAdd || d[i + 2].base == kOpSubtract) && IsSlotWrite(d[i + 3])) {
                emit(i, {AccUpdateOp(d[i + 2].base, d[i + 1].base), SlotCode(d[i + 3]), 0, k});
                i += 4;
            } else if (fusable(i, 3) && IsSlotWrite(d[i + 2])) {
                emit(i, {AccOp(d[i + 1].base, 1), SlotCode(d[i + 2]), 0, k});
                i += 3;
            } else {
                emit(i, {AccOp(d[i + 1].base, 0), 0, 0, k});
                i += 2;
            }
            continue;
        }
        if (IsSlotRead(x) && fusable(i, 2) && IsArith(d[i + 1].base)) {
            emit(i, {AccOp(d[i + 1].base, 2), SlotCode(x), 0, 0});
            i += 2;
            continue;
        }
        if (IsArith(x.base) && fusable(i, 2) && IsSlotWrite(d[i + 1])) {
            emit(i, {ArithOp(x.base, 1), SlotCode(d[i + 1]), 0, 0});
            i += 2;
            continue;
        }
        if (IsTest(x.base) && fusable(i, 2) && d[i + 1].base == kOpJumpIfFalse) {
            emitJump(i, {TestOp(x.base, 1), 0, 0, 0}, d[i + 1]);
            i += 2;
            continue;
        }
        if ((x.base == kOpCommandCount || x.base == kOpFunctionCount) && x.operand <= 0x7FFF && fusable(i, 2) &&
            (d[i + 1].base == kOpCallLocal || d[i + 1].base == kOpCallByName || d[i + 1].base == kOpCallMethod)) {
            uint16_t count = static_cast<uint16_t>(x.operand | (x.base == kOpFunctionCount ? 0x8000 : 0));
            uint8_t op = d[i + 1].base == kOpCallLocal    ? kXCountCallLocal
                         : d[i + 1].base == kOpCallByName ? kXCountCallName
                                                          : kXCountCallMethod;
            emit(i, {op, d[i + 1].byte, count, static_cast<int32_t>(d[i + 1].operand)});
            i += 2;
            continue;
        }
        // A put after or before an argument or a local, whose number is pushed just before it.
        if (IsIntegerPush(x, &k) && k >= 0 && k < 0x80 && fusable(i, 2) &&
            (d[i + 1].base == kOpPutContainer || d[i + 1].base == kOpPutContainerNoCast)) {
            uint32_t mode = d[i + 1].operand & 0xF0, kind = d[i + 1].operand & 0x0F;
            if (d[i + 1].operand <= 0xFF && (mode == kPutAfter || mode == kPutBefore) &&
                (kind == kVarArgument || kind == kVarLocal)) {
                uint8_t slot = static_cast<uint8_t>(k | (kind == kVarArgument ? kXSlotArgument : 0));
                emit(i, {kXPutSlotText, slot, static_cast<uint16_t>(mode), 0});
                i += 2;
                continue;
            }
        }
        // A sprite property's read of a channel pushed just before its number.
        if ((IsIntegerPush(x, &k) || IsSlotRead(x)) && fusable(i, 3) && d[i + 2].operand == 6 &&
            (d[i + 2].base == kOpGetTheProperty || d[i + 2].base == kOpGetThePropertyNoCast)) {
            int32_t number = 0;
            bool slot = IsSlotRead(x);
            if (IsIntegerPush(d[i + 1], &number) && (slot || (k >= INT16_MIN && k <= INT16_MAX))) {
                if (slot) emit(i, {kXGetSpritePropertyS, SlotCode(x), 0, number});
                else emit(i, {kXGetSpritePropertyK, 0, static_cast<uint16_t>(static_cast<int16_t>(k)), number});
                i += 3;
                continue;
            }
        }
        // A system property set from an argument or a local (`set the timer
        // to i`): the value is read where it is, not pushed for the set.
        if (IsSlotRead(x) && fusable(i, 3) && IsIntegerPush(d[i + 1], &k) && d[i + 2].operand == 7 &&
            (d[i + 2].base == kOpSetTheProperty || d[i + 2].base == kOpSetThePropertyNoCast)) {
            emit(i, {kXSetSystemPropertyS, SlotCode(x), 0, k});
            i += 3;
            continue;
        }
        // A system or sprite property's number and its get or set.
        if (IsIntegerPush(x, &k) && fusable(i, 2) && (d[i + 1].operand == 7 || d[i + 1].operand == 6) &&
            (d[i + 1].base == kOpGetTheProperty || d[i + 1].base == kOpGetThePropertyNoCast ||
             d[i + 1].base == kOpSetTheProperty || d[i + 1].base == kOpSetThePropertyNoCast)) {
            bool set = d[i + 1].base == kOpSetTheProperty || d[i + 1].base == kOpSetThePropertyNoCast;
            uint8_t op = d[i + 1].operand == 7 ? (set ? kXSetSystemProperty : kXGetSystemProperty)
                                               : (set ? kXSetSpriteProperty : kXGetSpriteProperty);
            // A system property's read stored into a variable (`x = the timer`).
            if (op == kXGetSystemProperty && fusable(i, 3) && IsSlotWrite(d[i + 2])) {
                emit(i, {kXGetSystemPropertySet, d[i + 1].byte, SlotCode(d[i + 2]), k});
                i += 3;
                continue;
            }
            emit(i, {op, d[i + 1].byte, 0, k});
            i += 2;
            continue;
        }
        // A built-in called as a function with no argument (`the frame`).
        if (x.base == kOpFunctionCount && x.operand == 0 && fusable(i, 2) && d[i + 1].base == kOpCallBuiltin) {
            // Stored into a variable (`x = the frame`).
            if (fusable(i, 3) && IsSlotWrite(d[i + 2])) {
                emit(i, {kXCallBuiltin0Set, 0, SlotCode(d[i + 2]), static_cast<int32_t>(d[i + 1].operand)});
                i += 3;
                continue;
            }
            emit(i, {kXCallBuiltin0, 0, 0, static_cast<int32_t>(d[i + 1].operand)});
            i += 2;
            continue;
        }
        // A variable's property read (`c.n`, `the n of c`).
        if (IsSlotRead(x) && fusable(i, 2) &&
            (d[i + 1].base == kOpGetObjectProperty || d[i + 1].base == kOpDotProperty)) {
            emit(i, {kXGetSlotProperty, SlotCode(x), 0, static_cast<int32_t>(d[i + 1].operand)});
            i += 2;
            continue;
        }
        int32_t value = 0;
        if (IsIntegerPush(x, &value)) emit(i, {kXPushInt, 0, 0, value});
        else if (x.base == kOpPushFloat) emit(i, {kXPushFloat, 0, 0, static_cast<int32_t>(x.operand)});
        else if (x.base == kOpPushLiteral) emit(i, {kXPushLiteral, 0, 0, static_cast<int32_t>(x.operand)});
        else if (x.base == kOpPushSymbol) emit(i, {kXPushSymbol, 0, 0, static_cast<int32_t>(x.operand)});
        else if (IsSlotRead(x)) emit(i, {kXGetSlot, SlotCode(x), 0, 0});
        else if (IsSlotWrite(x)) emit(i, {kXSetSlot, SlotCode(x), 0, 0});
        else if (x.base == kOpGetGlobal || x.base == kOpGetCachedGlobal)
            emit(i, {kXGetGlobal, 0, 0, static_cast<int32_t>(x.operand)});
        else if (x.base == kOpSetGlobal || x.base == kOpSetCachedGlobal)
            emit(i, {kXSetGlobal, 0, 0, static_cast<int32_t>(x.operand)});
        else if (x.base == kOpJump) emitJump(i, {kXJump, 0, 0, 0}, x);
        else if (x.base == kOpJumpBack) emitJump(i, {kXJumpBack, 0, 0, 0}, x);
        else if (x.base == kOpJumpIfFalse) emitJump(i, {kXJumpIfFalse, 0, 0, 0}, x);
        else if (x.base == kOpCallLocal) emit(i, {kXCallLocal, x.byte, 0, static_cast<int32_t>(x.operand)});
        else if (x.base == kOpCallByName) emit(i, {kXCallName, x.byte, 0, static_cast<int32_t>(x.operand)});
        else if (x.base == kOpReturn) emit(i, {kXReturn, 0, 0, 0});
        else if (x.base == kOpCopy) emit(i, {kXCopy, 0, 0, static_cast<int32_t>(x.operand)});
        else if (x.base == kOpGetProperty) emit(i, {kXGetProperty, 0, 0, static_cast<int32_t>(x.operand)});
        else if (x.base == kOpSetProperty) emit(i, {kXSetProperty, 0, 0, static_cast<int32_t>(x.operand)});
        else if (x.base == kOpGetObjectProperty || x.base == kOpDotProperty)
            emit(i, {kXGetObjectProperty, 0, 0, static_cast<int32_t>(x.operand)});
        else if (x.base == kOpSetObjectProperty) emit(i, {kXSetObjectProperty, 0, 0, static_cast<int32_t>(x.operand)});
        // The byte loop passes over a skip (the table alone refuses it): a jump to what follows.
        else if (x.base == kOpSkip)
            emitJump(i, {kXJump, 0, 0, 0},
                     {x.start, x.byte, kOpJump, static_cast<uint32_t>(1 + OperandBytes(x.byte)), false});
        else if (IsArith(x.base)) emit(i, {ArithOp(x.base, 0), 0, 0, 0});
        else if (IsTest(x.base)) emit(i, {TestOp(x.base, 0), 0, 0, 0});
        else emit(i, {kXStep, 0, 0, 0});
        ++i;
    }

    int32_t count = static_cast<int32_t>(ins.size());
    size_t insBytes = sizeof(XIns) * static_cast<size_t>(count + 1);
    size_t total = sizeof(HandlerForm) + insBytes + sizeof(uint16_t) * static_cast<size_t>(count + 2);
    auto *block = static_cast<char *>(KvlNewPtrClear(total));
    if (block == nullptr) return nullptr;
    auto *form = reinterpret_cast<HandlerForm *>(block);
    form->count = static_cast<uint16_t>(count);
    form->codeOffset = codeOffset;
    XIns *formIns = form->Ins();
    uint16_t *formStarts = form->Starts();
    std::vector<int32_t> indexOf(static_cast<size_t>(length) + 1, -1);
    for (int32_t j = 0; j < count; ++j) {
        formIns[j] = ins[static_cast<size_t>(j)];
        int32_t start = d[static_cast<size_t>(first[static_cast<size_t>(j)])].start;
        formStarts[j] = static_cast<uint16_t>(start);
        indexOf[static_cast<size_t>(start)] = j;
    }
    indexOf[static_cast<size_t>(length)] = count;
    formIns[count] = {kXStep, 0, 0, 0};
    formStarts[count] = static_cast<uint16_t>(length);
    formStarts[count + 1] = static_cast<uint16_t>(length + 1);
    for (int32_t j : jumpFrom) {
        // Targets are never inside a fused run, so every one starts an instruction.
        int32_t to = indexOf[formIns[j].b];
        if (to < 0) {
            KvlDisposePtr(block);
            return nullptr;
        }
        formIns[j].b = static_cast<uint16_t>(to);
    }
    // A function call by name with one argument whose answer has a property
    // read (`sprite(n).locH`), or set from a value that one instruction makes
    // out of constants and variables alone (`sprite(n).locH = i mod 100`):
    // the call becomes the head that may serve both. Nothing may jump into
    // the run, so that the tail is reached through the head alone.
    auto startsRun = [&](int32_t j) { return d[static_cast<size_t>(first[static_cast<size_t>(j)])].target; };
    auto makesPlainValue = [](uint8_t op) {
        if (op == kXPushInt || op == kXGetSlot) return true;
        for (uint8_t base = kOpMultiply; base <= kOpModulo; ++base)
            if (op == ArithOp(base, 2) || op == ArithOp(base, 4)) return true;
        return false;
    };
    for (int32_t j = 0; j + 1 < count; ++j) {
        XIns &x = formIns[j];
        if (x.op != kXCountCallName || x.b != 0x8001u) continue;
        if (formIns[j + 1].op == kXGetObjectProperty && !startsRun(j + 1) &&
            d[static_cast<size_t>(first[static_cast<size_t>(j + 1)])].base == kOpGetObjectProperty)
            x.op = kXSpriteRefGetHead;
        else if (j + 2 < count && makesPlainValue(formIns[j + 1].op) && formIns[j + 2].op == kXSetObjectProperty &&
                 !startsRun(j + 1) && !startsRun(j + 2)) {
            x.op = kXSpriteRefSetHead;
            formIns[j + 2].op = kXSpriteRefSetTail;
        }
    }
    // The push of the channel before such a head (`sprite(1)`, `sprite(i)`)
    // takes the run on itself.
    for (int32_t j = 0; j + 1 < count; ++j) {
        XIns &x = formIns[j];
        const uint8_t head = formIns[j + 1].op;
        if ((head != kXSpriteRefGetHead && head != kXSpriteRefSetHead) || (x.op != kXPushInt && x.op != kXGetSlot))
            continue;
        if (x.op == kXGetSlot) x.op = head == kXSpriteRefGetHead ? kXSpriteRefGetAtSlot : kXSpriteRefSetAtSlot;
        else x.op = head == kXSpriteRefGetHead ? kXSpriteRefGetAt : kXSpriteRefSetAt;
    }
    // An instruction that makes a call's last argument (f(n - 1)) or a
    // return's value (return x, return a + b) runs the call next without a
    // dispatch.
    for (int32_t j = 0; j + 1 < count; ++j) {
        XIns &x = formIns[j];
        uint8_t next = formIns[j + 1].op;
        if (next == kXCountCallLocal && x.op == ArithOp(kOpAdd, 2)) x.op = kXAddSCCall;
        else if (next == kXCountCallLocal && x.op == ArithOp(kOpSubtract, 2)) x.op = kXSubtractSCCall;
        else if (next == kXCountCallName && x.op == kXGetSlot) x.op = kXGetSlotCallName;
        else if (next == kXCountCallName && x.op == ArithOp(kOpAdd, 0)) x.op = kXAddCallName;
    }
    // The step of a `repeat with` loop by 1 or -1, jumping to the head that
    // tests the same variable against a constant, makes that test itself.
    for (int32_t j = 0; j < count; ++j) {
        XIns &x = formIns[j];
        if (x.op != kXIncJump || (x.n != 1 && x.n != -1)) continue;
        const XIns &head = formIns[x.b];
        if (head.a != x.a || x.b >= j || j - x.b > 0x7FFF) continue;
        // The head is kept as the distance back to it.
        auto back = static_cast<uint16_t>(static_cast<int16_t>(x.b - j));
        if (x.n == 1 && head.op == TestOp(kOpLessEqual, 2)) x = {kXIncLessEqualJump, x.a, back, head.n};
        else if (x.n == -1 && head.op == TestOp(kOpGreaterEqual, 2)) x = {kXDecGreaterEqualJump, x.a, back, head.n};
    }
    return form;
}

} // namespace

// Marks a handler found untranslatable, so that it is not tried again.
HandlerForm g_untranslatable{};

// The flags of a temporary script made of one expression (a text of `value`
// or of the message window).
constexpr uint32_t kRunsOnce = uint32_t{kScriptTemporary} | kCompileExpression;

const HandlerForm *MakeHandlerForm(KvlHandle script, int32_t handler) {
    CompiledScript *s = ScriptOf(script);
    if (handler < 0 || handler >= s->handlerCount) return nullptr;
    auto *table = static_cast<FormTable *>(s->forms);
    if (table == nullptr) {
        size_t bytes = sizeof(FormTable) + sizeof(HandlerForm *) * static_cast<size_t>(s->handlerCount);
        table = static_cast<FormTable *>(KvlNewPtrClear(bytes));
        if (table == nullptr) return nullptr;
        table->count = s->handlerCount;
        s->forms = table;
    }
    HandlerForm *form = table->forms[handler];
    if (form == nullptr && (s->flags & kRunsOnce) == kRunsOnce) {
        // An expression compiled for one run: translating it costs more than
        // the byte loop takes to run it.
        table->forms[handler] = &g_untranslatable;
        return nullptr;
    }
    if (form == nullptr) {
        const HandlerRecord *r = HandlerRecordAt(script, handler);
        if (r == nullptr) return nullptr;
        int64_t slots = int64_t{r->localCount} + r->maxStack + 16 + kFrameBytes / kSlot;
        bool fits = r->argCount >= 0 && r->argCount <= 0xFFFF && r->localCount >= 0 && r->localCount <= 0xFFFF &&
                    r->maxStack >= 0 && slots <= 0xFFFF;
        form = fits ? Translate(ScriptBytes(script) + r->codeOffset, r->codeLength, r->codeOffset) : nullptr;
        if (form != nullptr) {
            form->argCount = static_cast<uint16_t>(r->argCount);
            form->localCount = static_cast<uint16_t>(r->localCount);
            form->frameSlots = static_cast<uint16_t>(slots);
        }
        // A failed allocation is tried again next time; a refusal is kept.
        table->forms[handler] = form != nullptr ? form : &g_untranslatable;
    }
    return form == &g_untranslatable ? nullptr : form;
}

int32_t FormIndexAt(const HandlerForm *form, int32_t offset) {
    int32_t lo = 0, hi = form->count;
    while (lo <= hi) {
        int32_t mid = (lo + hi) / 2;
        int32_t start = form->Starts()[mid];
        if (start == offset) return mid;
        if (start < offset) lo = mid + 1;
        else hi = mid - 1;
    }
    return -1;
}

void FreeScriptForms(KvlHandle script) {
    CompiledScript *s = ScriptOf(script);
    auto *table = static_cast<FormTable *>(s->forms);
    if (table == nullptr) return;
    s->forms = nullptr;
    for (int32_t i = 0; i < table->count; ++i)
        if (table->forms[i] != &g_untranslatable) KvlDisposePtr(table->forms[i]);
    KvlDisposePtr(table);
}

void ScriptFormBytes(KvlHandle script, size_t *formBytes, size_t *codeBytes) {
    *formBytes = 0;
    *codeBytes = 0;
    CompiledScript *s = ScriptOf(script);
    auto *table = static_cast<FormTable *>(s->forms);
    if (table == nullptr) return;
    for (int32_t i = 0; i < table->count; ++i) {
        const HandlerForm *f = table->forms[i];
        if (f == nullptr || f == &g_untranslatable) continue;
        *formBytes += sizeof(HandlerForm) + sizeof(XIns) * static_cast<size_t>(f->count + 1) +
                      sizeof(uint16_t) * static_cast<size_t>(f->count + 2);
        *codeBytes += static_cast<size_t>(HandlerRecordAt(script, i)->codeLength);
    }
}
