/*
 * Runs a compiled script block through an abstract execution, tracking stack depths instead of
 * values, and stores the greatest depth found in each handler's record. VerifyCompiledScript
 * checks the tables first, because the later steps read through their offsets and counts, then
 * hands the handlers one by one to VerifyHandler. That makes a linear pass that marks instruction
 * starts and checks operands, then a worklist pass in which CheckInstruction applies one
 * instruction to a copy of its state and Flow merges the outcome into the successors. Both passes
 * share one CodeCheck. Failures go through Refuse, whose 0 ends the work.
 */
#include "parlo/engine/verifier.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "parlo/engine/opcodes.h"
#include "parlo/engine/property_classes.h"

#include "platform/memory.h"

namespace {

// Cannot collide with a real tag: counts are refused when negative, so a stored tag is at least 0.
constexpr int32_t kNoCount = -1;
// In a count-word tag: one integer constant was pushed over the count word.
constexpr int32_t kCountBelowTop = 1 << 20;

// What the verifier knows of the stack before one instruction.
struct StackState {
    // 0 until Flow first reaches the instruction, which is why the state array must start cleared.
    int32_t visited;
    int32_t depth;     // values above the activation's base
    int32_t countWord; // the top is a count word pushed just before: count | fn << 16; else kNoCount
    // Number of open tells; SameShape compares it before it walks the chains.
    int32_t tellCount;
    int32_t tellTop; // the innermost open tell: its node + 1, 0 none
    // Chunk opcodes: the top is an integer constant pushed just before
    // (constKnown 1), as the property number of `the` is.
    int32_t constKnown;
    // Meaningful only while constKnown is 1; an instruction that pushes no integer constant leaves
    // an old value here.
    int32_t constTop;
};

// The 0 it returns also serves as false, so the bool functions here can return a refusal directly.
// A null result loses only the details, not the verdict.
int32_t Refuse(VerifyResult *r, int32_t handler, int32_t offset, const char *message) {
    if (r != nullptr) {
        r->ok = 0;
        r->handler = handler;
        r->offset = offset;
        std::snprintf(r->message, sizeof r->message, "%s", message);
    }
    return 0;
}

// The sums are 64-bit, so large 32-bit offsets and counts cannot wrap. An empty table still needs
// an offset between from and end. With from 80 and end 112, offset 100 with 3 entries of 4 bytes
// ends at 112 and passes; a fourth entry would end at 116 and fail.
bool RangeInside(int64_t offset, int64_t count, int64_t size, int64_t from, int64_t end) {
    if (count < 0 || offset < from) return false;
    return offset + count * size <= end;
}

// Operands are stored high byte first: the bytes 0x01 0x2C give 1 << 8 | 0x2C = 300. With no
// operand bytes the answer is 0. The caller must know that the bytes lie inside the code.
uint32_t ReadOperand(const uint8_t *p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// Open tells nest as deep as the code has them: each state names its
// innermost tell, and each tell the one it is inside of.
struct TellNode {
    int32_t depth;  // depth of the tell's top word
    int32_t parent; // node + 1 of the tell it is inside of, 0 none
};

// The working state of one handler's check. VerifyHandler owns the arrays and frees them; states
// and tells stay null until the linear pass has counted the instructions.
struct CodeCheck {
    const uint8_t *code;
    int32_t length;
    int32_t handler;
    const HandlerRecord *record;
    const CompiledScript *script;
    int32_t nameCount;
    int32_t *instruction; // per byte: index of the instruction starting there, -1 none
    // Entered through instruction[], which turns a byte offset into an index. Holds the state
    // before the instruction, merged over the paths seen so far.
    StackState *states;   // per instruction
    // A last-in, first-out list of byte offsets, not instruction indexes.
    int32_t *worklist;
    int32_t pending;
    // Covers reachable instructions only, measured after each one's whole effect.
    int32_t maxDepth;
    VerifyResult *result;
    TellNode *tells; // one node per tell begin checked
    int32_t tellNodes, tellCapacity;
};

// Node numbers may differ for the same nesting, because a tell begin that is checked again gets a
// new node. So the chains are compared by depth, from the innermost tell outwards, and the walk
// stops early once both reach the same node, since the rest is then shared.
bool SameShape(const CodeCheck &c, const StackState &a, const StackState &b) {
    if (a.depth != b.depth || a.tellCount != b.tellCount) return false;
    for (int32_t x = a.tellTop, y = b.tellTop; x != y; x = c.tells[x - 1].parent, y = c.tells[y - 1].parent)
        if (x == 0 || y == 0 || c.tells[x - 1].depth != c.tells[y - 1].depth) return false;
    return true;
}

// Merges a state into a successor; queues it when it changed.
bool Flow(CodeCheck &c, int32_t from, int32_t target, const StackState &s) {
    // instruction[target] is -1 inside an operand, so this one test catches both a target outside
    // the code and one in the middle of an instruction. The refusal names the jump, not its
    // target.
    if (target < 0 || target >= c.length || c.instruction[target] < 0)
        return Refuse(c.result, c.handler, from, "jump outside the handler or into an instruction");
    // This is the stored state itself, so the changes below are what the target sees when it is
    // next checked.
    StackState &t = c.states[c.instruction[target]];
    if (!t.visited) {
        t = s;
        t.visited = 1;
        c.worklist[c.pending++] = target;
        return true;
    }
    // Depth and tell nesting must agree exactly; only the two tags may be weakened by a merge. The
    // offset reported is the joining point.
    if (!SameShape(c, t, s)) return Refuse(c.result, c.handler, target, "stack depths differ where paths join");
    bool lost = false;
    // A count word survives only if each path brings the same one. If one path brings count 2 and
    // another count 3, the tag is dropped and a call there is refused. The change goes one way,
    // from known to unknown, which is what makes the worklist run dry.
    if (t.countWord != s.countWord && t.countWord != kNoCount) {
        t.countWord = kNoCount;
        lost = true;
    }
    if (t.constKnown && (!s.constKnown || t.constTop != s.constTop)) { // chunk opcodes
        t.constKnown = 0;
        lost = true;
    }
    // The target was perhaps already checked with the stronger tags, so it must be checked again.
    // An unchanged state is not queued, and that ends the walk around a loop.
    if (lost) c.worklist[c.pending++] = target;
    return true;
}

// The lowest depth an instruction may pop to: the top of the innermost open tell's words, or the
// activation's base when no tell is open.
int32_t TellFloor(const CodeCheck &c, const StackState &s) { return s.tellTop > 0 ? c.tells[s.tellTop - 1].depth : 0; }

// ---- Chunk opcodes: stack effects that depend on the operand ----
// A `the` property of classes 2 to 21 pops its operands, the value of a set
// and the number. Where the class's operands depend on the number, the
// number must be a constant pushed just before.
bool ThePropertyEffect(bool noCast, uint32_t operand, const StackState &s, int32_t isSet, int32_t *pops,
                       int32_t *pushes) {
    // The unsigned compare comes before the cast, so a large operand cannot turn into a negative
    // class.
    if (operand > static_cast<uint32_t>(kPropClassLast)) return false;
    int32_t cls = static_cast<int32_t>(operand);
    if (ThePropertyCountNeedsNumber(cls) && !s.constKnown) return false;
    int32_t operands = ThePropertyOperandCount(cls, s.constKnown ? s.constTop : 0, noCast ? 1 : 0);
    // A negative operand count refuses the instruction. Otherwise a class with one operand pops 1
    // + 0 + 1 = 2 words for a get and pushes one, and pops 1 + 1 + 1 = 3 for a set and pushes
    // none.
    if (operands < 0) return false;
    *pops = operands + isSet + 1;
    *pushes = isSet ? 0 : 1;
    return true;
}

// Variable containers take one operand word, fields two (one without the
// cast library in the 0x68-0x6A forms).
bool VariesEffect(uint8_t base, uint32_t operand, const StackState &s, int32_t *pops, int32_t *pushes) {
    // The low four bits choose the container and the remaining bits the mode. Operand 0x16 is kind
    // 6 in mode 0x10; in kOpPutChunk it pops 1 + 2 + 8 = 11 words, in the form without the cast
    // library 10.
    int32_t kind = static_cast<int32_t>(operand & 0x0F), mode = static_cast<int32_t>(operand & ~0x0Fu);
    bool noCast = base == kOpPutContainerNoCast || base == kOpPutChunkNoCast || base == kOpDeleteChunkNoCast;
    int32_t container = kind == 6 ? (noCast ? 1 : 2) : 1;
    *pushes = 0;
    switch (base) {
    case kOpPutContainer:
    case kOpPutContainerNoCast:
    case kOpPutChunk:
    case kOpPutChunkNoCast:
        if (kind > 6 || (mode != 0x10 && mode != 0x20 && mode != 0x30)) return false;
        *pops = 1 + container + (base == kOpPutChunk || base == kOpPutChunkNoCast ? 8 : 0);
        return true;
    case kOpDeleteChunk:
    case kOpDeleteChunkNoCast:
        if (operand > 6) return false;
        *pops = 8 + container;
        return true;
    case kOpPushContainer:
        if (operand > 6) return false;
        *pops = container;
        *pushes = 1;
        return true;
    case kOpGetTheProperty:
    case kOpGetThePropertyNoCast:
        if (operand >= static_cast<uint32_t>(kPropClassFirst))
            return ThePropertyEffect(base == kOpGetThePropertyNoCast, operand, s, 0, pops, pushes);
        if (operand == 1) {
            *pops = 2;
            *pushes = 1;
            return true;
        }
        // Here the number on the stack decides how much is popped, so it must be a known constant
        // from 0 to 15. Without it the depth after the instruction could not be told.
        if (operand != 0 || !s.constKnown || s.constTop < 0 || s.constTop > 15) return false;
        *pops = s.constTop >= 12 ? 2 : 1; // the last chunk of x reads x too
        *pushes = 1;
        return true;
    case kOpSetTheProperty:
    case kOpSetThePropertyNoCast:
        if (operand >= static_cast<uint32_t>(kPropClassFirst))
            return ThePropertyEffect(base == kOpSetThePropertyNoCast, operand, s, 1, pops, pushes);
        if (operand != 0) return false;
        *pops = 2;
        return true;
    default: return false;
    }
}

// Gives the value as a signed number, widened from the operand's size: the byte 0xFF becomes -1,
// the short 0xFFFE becomes -2. When it answers false, *value is left as it was.
bool IntegerConstant(uint8_t op, uint32_t operand, int32_t *value) {
    switch (OpcodeBase(op)) {
    case kOpPushZero: *value = 0; return true;
    case kOpPushByte: *value = static_cast<int8_t>(operand & 0xFF); return true;
    case kOpPushInteger:
    case kOpPushLong: *value = static_cast<int32_t>(operand); return true;
    case kOpPushShort: *value = static_cast<int16_t>(operand & 0xFFFF); return true;
    default: return false;
    }
}

// Works out the state after the instruction at pos and passes it to the successors. It relies on
// the linear pass, which has proved the opcode defined and the operand complete, and on Flow
// having stored a state for pos.
bool CheckInstruction(CodeCheck &c, int32_t pos) {
    // A copy, because the stored state must remain the one before the instruction; other paths are
    // still compared with it.
    StackState s = c.states[c.instruction[pos]];
    uint8_t op = c.code[pos];
    const OpcodeInfo &info = OpcodeInfoOf(op);
    int bytes = OperandBytes(op);
    uint32_t operand = ReadOperand(c.code + pos + 1, bytes);
    int32_t next = pos + 1 + bytes;
    int32_t floor = TellFloor(c, s);
    // The tag describes only the instruction directly before this one, so it is taken out here and
    // set again further down only if this instruction leaves one behind.
    int32_t countWord = s.countWord;
    s.countWord = kNoCount;
    // Taken before the next line overwrites the constant: VariesEffect needs the constant that was
    // on top before this instruction, not one this instruction pushes.
    StackState before = s; // chunk opcodes
    s.constKnown = IntegerConstant(op, operand, &s.constTop) ? 1 : 0;

    // With depth 5 and a tell floor of 3, popping 2 words is allowed; popping 3 is refused as
    // reaching into the tell, and popping 6 as reaching below the frame. The count is 64-bit, so a
    // huge operand cannot wrap into a small one.
    auto need = [&](int64_t values) -> bool {
        if (s.depth - values >= floor) return true;
        return Refuse(c.result, c.handler, pos, values > s.depth ? "pop below the frame" : "pop into a tell block");
    };

    uint8_t base = OpcodeBase(op);
    if ((info.flags & kOpVaries) != 0) { // chunk opcodes
        int32_t pops = 0, pushes = 0;
        if (!VariesEffect(base, operand, before, &pops, &pushes))
            return Refuse(c.result, c.handler, pos, "opcode not supported by this engine");
        if (!need(pops)) return false;
        s.depth += pushes - pops;
    } else if ((info.flags & kOpCall) != 0) {
        // A call of a factory variable has the variable's index on top of its count word.
        bool indexed = base == kOpCallFactoryVariable;
        // Both sides must agree: an indexed call needs one integer constant over the count word,
        // and a plain call needs the count word itself on top.
        if (countWord == kNoCount || ((countWord & kCountBelowTop) != 0) != indexed)
            return Refuse(c.result, c.handler, pos, "call without its count word");
        int32_t count = countWord & 0xFFFF;
        bool function = (countWord & (1 << 16)) != 0;
        int32_t words = indexed ? 2 : 1;
        if (!need(int64_t{count} + words)) return false;
        // For a function call with 3 arguments, 3 + 1 words go and the result comes back, a net
        // change of -3. The indexed form drops one word more, the variable's index.
        s.depth -= count + words;
        if (function) s.depth += 1;
    } else if (base == kOpCopy) {
        // An operand of 0 needs one word on the stack, hence the + 1; the depth then grows by one
        // whichever word is meant.
        if (!need(int64_t{operand} + 1)) return false;
        s.depth += 1;
    } else if (base == kOpPopValues) {
        if (!need(operand)) return false;
        // The cast keeps the value, since need has just shown that the operand is no larger than
        // the depth.
        s.depth -= static_cast<int32_t>(operand);
    } else if ((info.flags & kOpFlagTellBegin) != 0) {
        // Needs one word and adds two, and the new node records the depth above all three. From
        // then on TellFloor protects them, while the earlier tell stays reachable as the parent.
        if (!need(1)) return false;
        if (c.tellNodes == c.tellCapacity) return Refuse(c.result, c.handler, pos, "verification did not settle");
        s.depth += 2;
        c.tells[c.tellNodes] = TellNode{s.depth, s.tellTop};
        s.tellTop = ++c.tellNodes;
        ++s.tellCount;
    } else if ((info.flags & kOpFlagTellEnd) != 0) {
        // The depth must be back exactly at the tell's top: values left over from the block are
        // refused as well as a missing begin.
        if (s.tellTop == 0 || s.depth != c.tells[s.tellTop - 1].depth)
            return Refuse(c.result, c.handler, pos, "tell end without its tell begin");
        s.tellTop = c.tells[s.tellTop - 1].parent;
        --s.tellCount;
        // Removes the three words of the tell: starting from depth 1, the begin leads to 3 and the
        // end back to 0. The node is not reused, because stored states may still name it.
        s.depth -= 3;
    } else {
        if (!need(info.pops)) return false;
        s.depth += info.pushes - info.pops;
    }
    if ((info.flags & kOpCountWord) != 0) {
        // Read as a signed 16-bit number, so 0xFFFF is -1 and is refused. What remains is at most
        // 0x7FFF, which leaves bits 16 and 20 free for the two flags; a function count of 3
        // becomes 65539.
        int32_t count = static_cast<int16_t>(operand & 0xFFFF);
        if (count < 0) return Refuse(c.result, c.handler, pos, "negative argument count");
        s.countWord = count | (base == kOpFunctionCount ? 1 << 16 : 0);
    } else if (countWord != kNoCount && (countWord & kCountBelowTop) == 0 && s.constKnown) {
        s.countWord = countWord | kCountBelowTop; // an integer pushed over a count word
    }
    if (s.depth > c.maxDepth) c.maxDepth = s.depth;

    // A forward jump must leave its own instruction: every loop then runs
    // through a backward jump, which polls for the stop key.
    if ((base == kOpJump || base == kOpJumpIfFalse) && static_cast<int64_t>(operand) <= bytes)
        return Refuse(c.result, c.handler, pos, "forward jump that does not move forward");
    switch (base) {
    // A return has no successor, so this path ends here, and nothing is asked of the depth it
    // leaves.
    case kOpReturn:
    case kOpReturnFactory: return true;
    case kOpJump:
        // The sum is tested in 64 bits; a target that does not fit is passed as -1, which Flow
        // refuses.
        return Flow(c, pos,
                    static_cast<int32_t>(int64_t{pos} + operand > INT32_MAX ? -1 : pos + static_cast<int32_t>(operand)),
                    s);
    case kOpJumpBack:
        return Flow(c, pos, operand > static_cast<uint32_t>(pos) ? -1 : pos - static_cast<int32_t>(operand), s);
    // Both ways get the same state, the one after the instruction's own stack effect. The target
    // is merged first, then the code after the switch handles the fall-through.
    case kOpJumpIfFalse:
        if (!Flow(c, pos,
                  static_cast<int32_t>(int64_t{pos} + operand > INT32_MAX ? -1 : pos + static_cast<int32_t>(operand)),
                  s))
            return false;
        break;
    default: break;
    }
    // Tested before Flow so that running off the end gets its own message instead of the one for a
    // bad jump.
    if (next >= c.length) return Refuse(c.result, c.handler, pos, "code runs past the end of the handler");
    return Flow(c, pos, next, s);
}

// Runs in the linear pass, so it covers unreachable instructions too. The literal and handler
// counts cast to unsigned here are known not to be negative, because RangeInside has already
// refused such tables.
bool CheckOperand(CodeCheck &c, int32_t pos, uint8_t op, uint32_t operand) {
    const OpcodeInfo &info = OpcodeInfoOf(op);
    switch (info.operand) {
    case kOperandLiteral:
        if (operand >= static_cast<uint32_t>(c.script->literalCount))
            return Refuse(c.result, c.handler, pos, "literal index past the table");
        return true;
    case kOperandName:
        if (operand >= static_cast<uint32_t>(c.nameCount))
            return Refuse(c.result, c.handler, pos, "name index past the name table");
        return true;
    case kOperandHandler:
        if (operand >= static_cast<uint32_t>(c.script->handlerCount))
            return Refuse(c.result, c.handler, pos, "handler index past the table");
        return true;
    case kOperandArgument:
        if (operand >= static_cast<uint32_t>(c.record->argCount))
            return Refuse(c.result, c.handler, pos, "argument index past the declared arguments");
        return true;
    case kOperandLocal:
        if (operand >= static_cast<uint32_t>(c.record->localCount))
            return Refuse(c.result, c.handler, pos, "local index past the declared locals");
        return true;
    default: return true;
    }
}

// Entries are copied out with memcpy because these lists need not be aligned. An entry of -1 is
// accepted as no name.
bool NameListOk(const uint8_t *block, int32_t offset, int32_t count, int32_t nameCount) {
    for (int32_t i = 0; i < count; ++i) {
        int32_t name;
        std::memcpy(&name, block + offset + 4 * i, 4);
        if (name < -1 || name >= nameCount) return false;
    }
    return true;
}

// Expects the handler's record and code range to have been checked by the caller. maxStack is
// written only on success, so when a later handler is refused, the earlier ones already have
// theirs.
int32_t VerifyHandler(CompiledScript *script, uint8_t *block, int32_t h, int32_t nameCount, VerifyResult *result) {
    auto *record = reinterpret_cast<HandlerRecord *>(block + script->handlerOffset) + h;
    int32_t length = record->codeLength;
    if (length <= 0) return Refuse(result, h, -1, "handler without code");
    const uint8_t *code = block + record->codeOffset;

    size_t bytes = static_cast<size_t>(length);
    auto *instruction = static_cast<int32_t *>(KvlNewPtr(bytes * sizeof(int32_t)));
    // Three entries for each code byte: a first visit and one return for each of the two tags that
    // can be lost. Instructions number at most one per byte.
    auto *worklist = static_cast<int32_t *>(KvlNewPtr(bytes * sizeof(int32_t) * 3 + 64));
    if (instruction == nullptr || worklist == nullptr) {
        KvlDisposePtr(instruction);
        KvlDisposePtr(worklist);
        return Refuse(result, h, -1, "out of memory");
    }
    CodeCheck c{code, length, h,      record,  script, nameCount, instruction, nullptr, worklist,
                0,    0,      result, nullptr, 0,      0};
    bool ok = true;
    int32_t count = 0;
    for (int32_t i = 0; i < length; ++i) instruction[i] = -1;
    // Every instruction start must be marked before any flow is followed, since a forward jump is
    // judged by a mark that lies ahead of it.
    for (int32_t pos = 0; ok && pos < length;) {
        uint8_t op = code[pos];
        const OpcodeInfo &info = OpcodeInfoOf(op);
        if (info.name == nullptr) {
            ok = Refuse(result, h, pos, "undefined opcode");
            break;
        }
        if ((info.flags & kOpNotLoaded) != 0) {
            ok = Refuse(result, h, pos, "breakpoint in stored code");
            break;
        }
        int w = OperandBytes(op);
        if (pos + 1 + w > length) {
            ok = Refuse(result, h, pos, "truncated operand");
            break;
        }
        if (!CheckOperand(c, pos, op, ReadOperand(code + pos + 1, w))) {
            ok = false;
            break;
        }
        // The index is given only after the opcode and operand have passed, and it runs in code
        // order without gaps.
        instruction[pos] = count++;
        pos += 1 + w;
    }
    if (ok) {
        // Sized by instructions, not bytes, which is why it waits for the linear pass to finish.
        c.states = static_cast<StackState *>(KvlNewPtrClear(static_cast<size_t>(count) * sizeof(StackState)));
        // Every step may begin one tell; the steps are bounded below.
        c.tellCapacity = count < (INT32_MAX - 17) / 5 ? count * 5 + 17 : INT32_MAX;
        c.tells = static_cast<TellNode *>(KvlNewPtr(static_cast<size_t>(c.tellCapacity) * sizeof(TellNode)));
        if (c.states == nullptr || c.tells == nullptr) ok = Refuse(result, h, -1, "out of memory");
    }
    if (ok) {
        StackState start{};
        start.countWord = kNoCount;
        // Index 0 exists: the length is above 0 and the pass succeeded, so at least one
        // instruction starts at offset 0.
        c.states[0] = start;
        c.states[0].visited = 1;
        worklist[c.pending++] = 0;
        // Each instruction is queued again only when its count-word or
        // constant tag is lost, which happens at most once for each, so the
        // list never holds more than three times the instructions.
        int64_t steps = 0;
        while (ok && c.pending > 0) {
            int32_t pos = worklist[--c.pending];
            ok = CheckInstruction(c, pos);
            // The limit is tested after the instruction has run, so up to count * 5 + 17
            // instructions can run, the number the tell capacity is sized for.
            if (++steps > int64_t{count} * 5 + 16) ok = Refuse(result, h, pos, "verification did not settle");
        }
    }
    if (ok) record->maxStack = c.maxDepth;
    KvlDisposePtr(c.states);
    KvlDisposePtr(c.tells);
    KvlDisposePtr(instruction);
    KvlDisposePtr(worklist);
    return ok ? 1 : 0;
}

} // namespace

int32_t VerifyCompiledScript(KvlHandle handle, int32_t nameCount, VerifyResult *result) {
    if (result != nullptr) {
        result->ok = 1;
        result->handler = -1;
        result->offset = -1;
        result->message[0] = '\0';
    }
    size_t size = KvlGetHandleSize(handle);
    if (handle == nullptr || size < static_cast<size_t>(kScriptDataOffset) || size > INT32_MAX)
        return Refuse(result, -1, -1, "script block too small");
    // The size is known to be at most INT32_MAX, so an offset inside the block fits an int32_t.
    auto *block = static_cast<uint8_t *>(KvlHandleData(handle));
    auto *s = reinterpret_cast<CompiledScript *>(block);
    int64_t from = kScriptDataOffset;
    int64_t end = s->end;
    if (end < from || end > static_cast<int64_t>(size)) return Refuse(result, -1, -1, "script end outside the block");
    if (!RangeInside(s->propertyOffset, s->propertyCount, 4, from, end) ||
        !RangeInside(s->globalOffset, s->globalCount, 4, from, end) ||
        !RangeInside(s->handlerOffset, s->handlerCount, sizeof(HandlerRecord), from, end) ||
        !RangeInside(s->literalOffset, s->literalCount, sizeof(LiteralEntry), from, end) ||
        !RangeInside(s->literalDataOffset, s->literalDataLength, 1, from, end) ||
        !RangeInside(s->eventOffset, s->eventCount, 4, from, end))
        return Refuse(result, -1, -1, "table outside the script block");
    // These two tables are read in place through struct pointers, so their offsets must be
    // multiples of 8 and 4; the name and event lists are copied out instead.
    if ((s->literalOffset & 7) != 0 || (s->handlerCount > 0 && (s->handlerOffset & 3) != 0))
        return Refuse(result, -1, -1, "misaligned table");
    if (!NameListOk(block, s->propertyOffset, s->propertyCount, nameCount) ||
        !NameListOk(block, s->globalOffset, s->globalCount, nameCount))
        return Refuse(result, -1, -1, "name index past the name table");
    if (s->factoryNameIndex < -1 || s->factoryNameIndex >= nameCount)
        return Refuse(result, -1, -1, "factory name index past the name table");
    if (s->eventCount > kEventCount) return Refuse(result, -1, -1, "event table too long");
    // An event without a handler holds -1; other entries must index the handler table.
    for (int32_t e = 0; e < s->eventCount; ++e) {
        int32_t handler;
        std::memcpy(&handler, block + s->eventOffset + 4 * e, 4);
        if (handler < -1 || handler >= s->handlerCount)
            return Refuse(result, -1, -1, "event handler index past the table");
    }
    auto *literals = reinterpret_cast<LiteralEntry *>(block + s->literalOffset);
    for (int32_t i = 0; i < s->literalCount; ++i) {
        uint32_t type = literals[i].typeWord & 0xFF;
        // An integer literal holds no offset into the literal data, so there is nothing to follow.
        if (type == kValueInteger) continue;
        if (type != kValueOldString && type != kValueOldFloat) return Refuse(result, -1, -1, "literal of unknown type");
        uintptr_t item = literals[i].data;
        // The first test keeps the subtraction from going below 0; the second makes room for the
        // 4-byte length. With 20 bytes of data and an item at 8, the text or float may take up to
        // 20 - 8 - 4 = 8 bytes.
        if (item > static_cast<uintptr_t>(s->literalDataLength) ||
            s->literalDataLength - static_cast<int64_t>(item) < 4)
            return Refuse(result, -1, -1, "literal outside the literal data");
        uint32_t length;
        // Copied in the machine's own byte order, unlike the operands in the code, which are high
        // byte first.
        std::memcpy(&length, block + s->literalDataOffset + item, 4);
        if (int64_t{length} > s->literalDataLength - static_cast<int64_t>(item) - 4)
            return Refuse(result, -1, -1, "literal outside the literal data");
        if (type == kValueOldFloat && length != 8) return Refuse(result, -1, -1, "float literal of wrong length");
        if (type == kValueOldString && length < 1) return Refuse(result, -1, -1, "string literal without its end");
    }
    auto *records = reinterpret_cast<HandlerRecord *>(block + s->handlerOffset);
    // All records are checked before any code is, as VerifyHandler uses their code ranges and
    // counts without testing them again.
    for (int32_t h = 0; h < s->handlerCount; ++h) {
        const HandlerRecord &r = records[h];
        if (r.nameIndex < -1 || r.nameIndex >= nameCount || r.eventIndex < -1 || r.eventIndex >= kEventCount)
            return Refuse(result, h, -1, "handler name or event out of range");
        if (r.argCount > 0x7FFF || r.localCount > 0x7FFF) return Refuse(result, h, -1, "too many arguments or locals");
        if (!RangeInside(r.codeOffset, r.codeLength, 1, from, end) ||
            !RangeInside(r.argNamesOffset, r.argCount, 4, from, end) ||
            !RangeInside(r.localNamesOffset, r.localCount, 4, from, end) ||
            !RangeInside(r.globalNamesOffset, r.globalCount, 4, from, end) ||
            !RangeInside(r.lineTableOffset, r.lineTableLength, 1, from, end))
            return Refuse(result, h, -1, "handler table outside the script block");
        if (!NameListOk(block, r.argNamesOffset, r.argCount, nameCount) ||
            !NameListOk(block, r.localNamesOffset, r.localCount, nameCount) ||
            !NameListOk(block, r.globalNamesOffset, r.globalCount, nameCount))
            return Refuse(result, h, -1, "name index past the name table");
    }
    // Stops at the first refusal, so the result describes the lowest-numbered handler whose code
    // fails.
    for (int32_t h = 0; h < s->handlerCount; ++h)
        if (!VerifyHandler(s, block, h, nameCount, result)) return 0;
    return 1;
}
