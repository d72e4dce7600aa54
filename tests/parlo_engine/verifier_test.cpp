// Corrupt bytecode is refused when the script is built, with the handler and
// offset of the fault; nothing of it is ever run.
#include <cstring>
#include <gtest/gtest.h>

#include "parlo/engine/verifier.h"

#include "tests/parlo_engine/engine_fixture.h"

namespace {

class Verifier : public EngineTest {};

struct CodeRow {
    const char *name;
    std::vector<uint8_t> code;
    int32_t args, locals;
    // A row of -2 marks a refusal whose reported offset is -1, for a fault that no byte of the
    // code can be blamed for, as in EmptyHandler.
    int32_t offset; // where the fault is reported, -1 when accepted
};

TEST_F(Verifier, CodeTable) {
    int32_t ret = t.Name("return");
    // The rows embed the name's index as a one-byte operand, so it has to fit in 8 bits for the
    // calls to mean the name "return".
    uint8_t r = static_cast<uint8_t>(ret);
    // Jump distances count from the jump's own opcode. In JumpIntoAnOperand 0 + 3 lands on the
    // operand of the instruction at 2; in JumpBackBeforeTheStart the jump at 3 goes to 3 - 9 = -6.
    // A join is blamed where the paths meet: in DepthsDifferAtJoin the branch at 1 goes to 5, and
    // falling through reaches 5 with two more values. A bad count is reported at its push
    // (NegativeCount, 0), too few values at the call (CallCountPastTheStack, 2).
    const std::vector<CodeRow> rows = {
        {"Accepted", {0x41, 1, 0x42, 1, 0x66, r, 0x01}, 0, 0, -1},
        {"JumpPastTheEnd", {0x53, 9, 0x01}, 0, 0, 0},
        {"JumpIntoAnOperand", {0x53, 3, 0x41, 1, 0x01}, 0, 0, 0},
        {"JumpBackBeforeTheStart", {0x03, 0x65, 1, 0x54, 9}, 0, 0, 3},
        {"JumpBackOntoItself", {0x54, 0}, 0, 0, -1},
        {"ForwardJumpOntoItself", {0x53, 0, 0x01}, 0, 0, 0}, // an unpolled loop (a fuzz find)
        {"ForwardJumpIntoItsOperand", {0x53, 1, 0x01}, 0, 0, 0},
        {"LiteralPastTheTable", {0x44, 0, 0x01}, 0, 0, 0},
        {"NamePastTheTable", {0x85, 0x7F, 0xFF, 0x01}, 0, 0, 0},
        {"HandlerPastTheTable", {0x42, 0, 0x56, 4, 0x01}, 0, 0, 2},
        {"ArgumentPastTheDeclared", {0x4B, 1, 0x01}, 1, 0, 0},
        {"LocalPastTheDeclared", {0x4C, 0, 0x01}, 0, 0, 0},
        {"PopBelowTheFrame", {0x05, 0x01}, 0, 0, 0},
        {"PopManyBelowTheFrame", {0x03, 0x65, 2, 0x01}, 0, 0, 1},
        {"CopyBelowTheFrame", {0x03, 0x64, 1, 0x01}, 0, 0, 1},
        {"TruncatedOperand", {0x01, 0x81, 0x00}, 0, 0, 1},
        {"TruncatedWideOperand", {0x03, 0x01, 0xC1, 0, 0}, 0, 0, 2},
        {"UndefinedOpcode", {0x30, 0x01}, 0, 0, 0},
        {"BreakpointInStoredCode", {0x20, 0x01}, 0, 0, 0},
        {"FallsOffTheEnd", {0x03}, 0, 0, 0},
        {"CallWithoutCountWord", {0x03, 0x66, r, 0x01}, 0, 0, 1},
        {"CallCountPastTheStack", {0x42, 3, 0x66, r, 0x01}, 0, 0, 2},
        {"NegativeCount", {0xC2, 0, 0, 0xFF, 0xFF, 0x66, r, 0x01}, 0, 0, 0},
        {"DepthsDifferAtJoin", {0x03, 0x55, 4, 0x03, 0x03, 0x01}, 0, 0, 5},
        {"TellEndWithoutBegin", {0x03, 0x03, 0x03, 0x1D, 0x01}, 0, 0, 3},
        {"PopIntoATellBlock", {0x03, 0x1C, 0x65, 1, 0x1D, 0x01}, 0, 0, 2},
        {"TellBalanced", {0x03, 0x1C, 0x03, 0x65, 1, 0x1D, 0x01}, 0, 0, -1},
        {"ReturnInsideTell", {0x03, 0x1C, 0x01}, 0, 0, -1},
        // One tell on each path, as many values, but the tells begin at
        // different depths.
        {"TellsDifferAtJoin", {0x03, 0x55, 7, 0x03, 0x03, 0x1C, 0x53, 5, 0x03, 0x1C, 0x03, 0x01}, 0, 0, 11},
        {"ChunkOpcodeNotServedHere", {0x59, 0, 0x01}, 0, 0, 0},
        {"EmptyHandler", {}, 0, 0, -1 - 1},
    };
    for (const CodeRow &row : rows) {
        HandlerSpec h("main", row.code);
        // The made-up names matter only by their number, which is what the declared arguments and
        // locals are counted from.
        for (int32_t i = 0; i < row.args; ++i) h.args.push_back("a" + std::to_string(i));
        for (int32_t i = 0; i < row.locals; ++i) h.locals.push_back("l" + std::to_string(i));
        VerifyResult result{};
        // Building verifies too: a refusal gives a null handle and fills the result, which starts
        // zeroed for each row so that nothing carries over.
        KvlHandle s = t.Build({h}, kScriptMovie, {}, 1, &result);
        if (row.offset == -1) {
            EXPECT_NE(s, nullptr) << row.name << ": " << result.message;
            EXPECT_EQ(result.ok, 1) << row.name;
        } else {
            EXPECT_EQ(s, nullptr) << row.name;
            EXPECT_EQ(result.ok, 0) << row.name;
            // The script has one handler, so a fault can only lie in handler 0.
            EXPECT_EQ(result.handler, 0) << row.name;
            EXPECT_EQ(result.offset, row.offset == -2 ? -1 : row.offset) << row.name << ": " << result.message;
            EXPECT_NE(result.message[0], '\0') << row.name;
        }
        if (s != nullptr) DiscardCompiledScript(t.ctx, s);
    }
}

// The tables of a block read from elsewhere are checked as well as its code.
TEST_F(Verifier, TablesOutsideTheBlockRefused) {
    Assembler a;
    // This code is valid by itself (push one value, pop it, return), so a refusal below can come
    // only from the corrupted table.
    a.Int(1).Op(kOpPopValues, 1).Op(kOpReturn);
    struct Row {
        const char *name;
        // Gets the header and the raw block, because the header's offsets count from the start of
        // the block; the size gives the first offset past its end.
        void (*corrupt)(CompiledScript *s, uint8_t *block, size_t size);
    };
    const Row rows[] = {
        {"HandlerCountPastTheEnd", [](CompiledScript *s, uint8_t *, size_t) { s->handlerCount = 1000; }},
        {"CodeOffsetPastTheEnd",
         [](CompiledScript *s, uint8_t *b, size_t size) {
             reinterpret_cast<HandlerRecord *>(b + s->handlerOffset)->codeOffset = static_cast<int32_t>(size);
         }},
        {"NegativeCodeLength",
         [](CompiledScript *s, uint8_t *b, size_t) {
             reinterpret_cast<HandlerRecord *>(b + s->handlerOffset)->codeLength = -4;
         }},
        {"LiteralItemPastTheData",
         [](CompiledScript *s, uint8_t *b, size_t) {
             auto *l = reinterpret_cast<LiteralEntry *>(b + s->literalOffset);
             // The literal was built as the integer 5. It is retyped as a string so that its data
             // is taken as a position, and 0x7FFFFFF0 is so close to the int32_t limit that adding
             // 16 or more to it overflows.
             l->typeWord = kValueOldString;
             l->data = 0x7FFFFFF0;
         }},
        {"EventHandlerPastTheTable",
         [](CompiledScript *s, uint8_t *b, size_t) { std::memcpy(b + s->eventOffset, "\x07\x00\x00\x00", 4); }},
        {"EndPastTheBlock",
         [](CompiledScript *s, uint8_t *, size_t size) { s->end = static_cast<int32_t>(size) + 64; }},
        {"ArgumentNamePastTheNames",
         [](CompiledScript *s, uint8_t *b, size_t) {
             auto *r = reinterpret_cast<HandlerRecord *>(b + s->handlerOffset);
             // The handler was built without arguments; the count has to be raised to 1 before the
             // bad name entry has any bearing.
             r->argCount = 1;
             int32_t bad = 100000;
             std::memcpy(b + r->argNamesOffset, &bad, 4);
         }},
    };
    for (const Row &row : rows) {
        // Each row starts from a newly built script, as the damage stays in the block. The integer
        // literal is there for the row that corrupts a literal entry.
        KvlHandle s = t.Build({{"main", a.Bytes()}}, kScriptMovie, {{kValueInteger, 5, nullptr, 0, 0}});
        ASSERT_NE(s, nullptr);
        row.corrupt(ScriptOf(s), ScriptBytes(s), KvlGetHandleSize(s));
        VerifyResult result{};
        // The verifier is called directly, since the damage is done after Build has already
        // accepted the script.
        EXPECT_EQ(VerifyCompiledScript(s, NameTableCount(&t.ctx->current), &result), 0) << row.name;
        EXPECT_EQ(result.ok, 0) << row.name;
        // The corrupt block is disposed without touching its tables.
        KvlDisposeHandle(s);
    }
}

// Tell blocks nest as deep as the code has them; each level's target is a
// list of its own, and the run ends every block it began.
TEST_F(Verifier, TellsNestAsDeepAsTheCodeHasThem) {
    for (int32_t depth : {9, 40, 3000}) {
        Assembler a;
        // Every level builds its list and begins its tell before any level ends, so all the blocks
        // are open at once; the next loop ends as many.
        for (int32_t i = 0; i < depth; ++i) a.Int(i).Function(kOpBuildList, 0, 1).Op(kOpTellBegin);
        for (int32_t i = 0; i < depth; ++i) a.Op(kOpTellEnd);
        a.Int(depth);
        a.Command(kOpCallBuiltin, t.Name("return"), 1).Op(kOpReturn);
        VerifyResult result{};
        KvlHandle s = t.Build({{"main", a.Bytes()}}, kScriptMovie, {}, 1, &result);
        ASSERT_NE(s, nullptr) << depth << ": " << result.message;
        // At least three slots stay in use for each open level, so depth 9 needs 27 or more and
        // depth 3000 needs 9000 or more.
        EXPECT_GE(HandlerRecordAt(s, 0)->maxStack, 3 * depth);
        ASSERT_GE(InstallCompiledScript(t.ctx, s), 0);
        RunBytecode(t.ctx, 0, s, 0);
        EXPECT_EQ(t.ResultText(), std::to_string(depth));
        EXPECT_EQ(t.HostErrors(), 0) << depth;
        // The same context runs all three depths, so a target left behind here would still be set
        // when the next one starts.
        EXPECT_EQ(t.ctx->tellTarget, nullptr) << depth;
    }
}

TEST_F(Verifier, RecordsTheTrueStackDepth) {
    Assembler a;
    // The depth goes 1, 2, 3 with the pushes, back to 2 and 1 with the additions and to 0 with the
    // pop. The peak of 3 is what must be recorded, not the number of pushes and results.
    a.Int(1).Int(2).Int(3).Op(kOpAdd).Op(kOpAdd).Op(kOpPopValues, 1).Op(kOpReturn);
    KvlHandle s = t.Build({{"main", a.Bytes()}});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(HandlerRecordAt(s, 0)->maxStack, 3);
    DiscardCompiledScript(t.ctx, s);
}

} // namespace
