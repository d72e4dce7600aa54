// The chunk opcodes in hand-built bytecode: the verifier's stack effects for
// their operands, and operands that only the running code can check (a
// container number from the stack, fields and the stage that are not there).
#include <gtest/gtest.h>

#include "parlo/engine/interp.h"
#include "parlo/engine/verifier.h"

#include "tests/parlo_engine/engine_fixture.h"

namespace {

// Feeds raw opcode bytes to the verifier and the interpreter and checks where each fault is
// caught. The first test only builds scripts: a rejected handler must give a null handle and the
// offset of the offending opcode. The second uses handlers that must verify, then installs and
// runs them, expecting a single runtime error with a given number. Both walk a table of rows
// through the fixture's shared context, so each row has to leave that context usable for the next.
class ChunkOpcodes : public EngineTest {};

// Each 0x03 is a one-byte push, so n is both the stack depth reached and the offset of whatever
// follows. Join(Zeros(9), {0x5A, ...}) therefore puts 0x5A at offset 9 with nine values below it.
std::vector<uint8_t> Zeros(int n) { return std::vector<uint8_t>(static_cast<size_t>(n), 0x03); }
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct CodeRow {
    const char *name;
    std::vector<uint8_t> code;
    // How many locals the handler declares; rows that name a local by its number depend on it.
    int32_t locals;
    int32_t offset; // where the fault is reported, -1 when accepted
};

// The operand of 0x59 and 0x5A packs a mode in the high four bits and a container kind in the low
// four: 0x15 is mode 1 on kind 5, a local, and 0x16 is mode 1 on kind 6, a field. Putting into a
// chunk of a local takes ten values: the new value, eight for the ranges and the container number.
// A field needs an eleventh for the cast library, unless the 0x69 form is used.
TEST_F(ChunkOpcodes, VerifierKnowsTheirStackEffects) {
    // Jump distances count from the jump opcode itself. In the row where two paths join, 0x55 at
    // offset 1 with operand 6 lands on 7, and 0x53 at 5 with operand 4 lands on 9. One path
    // arrives with 13 pushed and the other with 5, so the fault is expected at 9, on the property
    // opcode. Accepted rows that read a property end with 0x65 1 to drop the result.
    const std::vector<CodeRow> rows = {
        {"PutChunkIntoLocal", Join(Zeros(10), {0x5A, 0x15, 0x01}), 1, -1},
        {"PutChunkWithoutItsValue", Join(Zeros(9), {0x5A, 0x15, 0x01}), 1, 9},
        {"PutChunkIntoField", Join(Zeros(11), {0x5A, 0x16, 0x01}), 0, -1},
        {"PutChunkIntoFieldWithoutCastLib", Join(Zeros(10), {0x69, 0x16, 0x01}), 0, -1},
        {"PutChunkIntoFieldShort", Join(Zeros(10), {0x5A, 0x16, 0x01}), 0, 10},
        {"PutWithoutMode", {0x03, 0x03, 0x59, 0x05, 0x01}, 1, 2},
        {"PutModeFour", {0x03, 0x03, 0x59, 0x45, 0x01}, 1, 2},
        {"PutKindSeven", {0x03, 0x03, 0x59, 0x17, 0x01}, 1, 2},
        {"DeleteFromLocal", Join(Zeros(9), {0x5B, 5, 0x01}), 1, -1},
        {"DeleteKindSeven", Join(Zeros(10), {0x5B, 7, 0x01}), 0, 10},
        {"PushContainerOfField", {0x03, 0x03, 0x6D, 6, 0x65, 1, 0x01}, 0, -1},
        {"PushContainerBelowTheFrame", {0x6D, 5, 0x01}, 1, 0},
        {"TheLastChunkReadsItsSubject", {0x03, 0x41, 12, 0x5C, 0, 0x65, 1, 0x01}, 0, -1},
        {"TheLastChunkWithoutSubject", {0x41, 12, 0x5C, 0, 0x01}, 0, 2},
        {"TheNumberNotAConstant", {0x03, 0x03, 0x05, 0x5C, 0, 0x01}, 0, 3},
        {"TheNumberPastTheClass", {0x03, 0x41, 16, 0x5C, 0, 0x01}, 0, 3},
        // A jump reaches the property opcode: the number is no longer known there.
        {"TheNumberLostWhereTwoPathsJoin", {0x03, 0x55, 6, 0x41, 13, 0x53, 4, 0x41, 5, 0x5C, 0, 0x65, 1, 0x01}, 0, 9},
        {"ChunkCountPopsTwo", {0x03, 0x41, 2, 0x5C, 1, 0x65, 1, 0x01}, 0, -1},
        {"ChunkCountCannotBeSet", {0x03, 0x03, 0x41, 1, 0x5D, 1, 0x01}, 0, 4},
        // Classes 2 to 21: their operands, the value of a set, the number.
        {"PropertyClassPastTheLast", {0x03, 0x03, 0x03, 0x41, 1, 0x5C, 22, 0x65, 1, 0x01}, 0, 5},
        {"SpritePropertyPopsChannelAndNumber", {0x03, 0x41, 1, 0x5C, 6, 0x65, 1, 0x01}, 0, -1},
        {"SpritePropertyWithoutItsChannel", {0x41, 1, 0x5C, 6, 0x65, 1, 0x01}, 0, 2},
        {"SpritePropertySetPopsThree", {0x03, 0x03, 0x41, 13, 0x5D, 6, 0x01}, 0, -1},
        {"SystemPropertyTakesOnlyItsNumber", {0x41, 27, 0x5C, 7, 0x65, 1, 0x01}, 0, -1},
        {"SystemPropertySetWithoutValue", {0x41, 27, 0x5D, 7, 0x01}, 0, 2},
        {"MenuItemTakesTwo", {0x03, 0x03, 0x41, 2, 0x5C, 3, 0x65, 1, 0x01}, 0, -1},
        {"MenuItemWithOneOperand", {0x03, 0x41, 2, 0x5C, 3, 0x65, 1, 0x01}, 0, 3},
        {"MemberTakesMemberAndCastLib", {0x03, 0x03, 0x41, 7, 0x5C, 9, 0x65, 1, 0x01}, 0, -1},
        {"MemberWithoutCastLibOperand", {0x03, 0x41, 7, 0x6B, 9, 0x65, 1, 0x01}, 0, -1},
        {"MemberWithOnlyTheMember", {0x03, 0x41, 7, 0x5C, 9, 0x65, 1, 0x01}, 0, 3},
        {"MemberChunkTakesTheRanges", Join(Zeros(10), {0x41, 3, 0x5C, 10, 0x65, 1, 0x01}), 0, -1},
        {"MemberChunkShortOfARange", Join(Zeros(9), {0x41, 3, 0x5C, 10, 0x65, 1, 0x01}), 0, 11},
        {"FieldChunkSetWithoutCastLib", Join(Zeros(10), {0x41, 3, 0x6C, 12, 0x01}), 0, -1},
        {"EngineCountOfMembersTakesCastLib", {0x03, 0x41, 2, 0x5C, 8, 0x65, 1, 0x01}, 0, -1},
        {"EngineCountOfMembersWithoutCastLibForm", {0x41, 2, 0x6B, 8, 0x65, 1, 0x01}, 0, -1},
        {"EngineCountOfMenusTakesNothing", {0x41, 3, 0x5C, 8, 0x65, 1, 0x01}, 0, -1},
        {"EngineNumberNotAConstant", {0x03, 0x03, 0x05, 0x5C, 8, 0x65, 1, 0x01}, 0, 3},
    };
    for (const CodeRow &row : rows) {
        HandlerSpec h("main", row.code);
        for (int32_t i = 0; i < row.locals; ++i) h.locals.push_back("l" + std::to_string(i));
        // Zeroed first, so the offset and message printed for a row can't be left over from the
        // row before.
        VerifyResult result{};
        KvlHandle s = t.Build({h}, kScriptMovie, {}, 1, &result);
        if (row.offset == -1) {
            EXPECT_NE(s, nullptr) << row.name << ": " << result.message;
        } else {
            EXPECT_EQ(s, nullptr) << row.name;
            EXPECT_EQ(result.offset, row.offset) << row.name << ": " << result.message;
        }
        // Runs for a script that was wrongly accepted too, since the expectations above don't stop
        // the loop.
        if (s != nullptr) DiscardCompiledScript(t.ctx, s);
    }
}

struct RunRow {
    const char *name;
    std::vector<uint8_t> code;
    int32_t args, locals;
    // Compared with the last error after the run, which also tells apart rows that fail for
    // different reasons.
    int32_t error; // the runtime error reported
};

TEST_F(ChunkOpcodes, OperandsCheckedWhileRunning) {
    // The container number is pushed last, so it is on top when the opcode runs. In the first row
    // nine zeros and 0x41 7 make the ten operands the verifier wants, but local 7 doesn't exist
    // when one is declared, hence error 50. The byte 0xFF after 0x41 is read as signed, giving -1.
    const std::vector<RunRow> rows = {
        {"LocalPastTheDeclared", Join(Zeros(9), {0x41, 7, 0x5A, 0x15, 0x01}), 0, 1, 50},
        {"NegativeArgument", {0x03, 0x41, 0xFF, 0x59, 0x24, 0x01}, 1, 0, 50},
        {"ArgumentWithNoArguments", {0x03, 0x03, 0x59, 0x24, 0x01}, 0, 0, 50},
        {"DeleteFromPastTheLocals", Join(Zeros(8), {0x41, 3, 0x5B, 5, 0x01}), 0, 1, 50},
        {"ContainerNumberNotAnInteger", Join(Zeros(9), {0x43, 0, 0x1E, 0x5A, 0x15, 0x01}), 0, 1, 7},
        {"PutIntoField", {0x03, 0x03, 0x03, 0x59, 0x16, 0x01}, 0, 0, 35},
        {"HiliteNeedsTheStage", Join(Zeros(10), {0x18, 0x01}), 0, 0, 35},
        {"FieldTextNeedsACast", {0x03, 0x03, 0x1B, 0x65, 1, 0x01}, 0, 0, 35},
        {"TimeCannotBeSet", {0x03, 0x41, 7, 0x5D, 0, 0x01}, 0, 0, 57},
        {"TimeCannotBeSetWithoutCastLib", {0x03, 0x41, 7, 0x6C, 0, 0x01}, 0, 0, 57},
        {"SpriteClassWithoutItsAccessor", {0x03, 0x41, 1, 0x5C, 6, 0x65, 1, 0x01}, 0, 0, 55},
        {"SpriteRelationWithoutTheStage", {0x03, 0x03, 0x19, 0x65, 1, 0x01}, 0, 0, 35},
    };
    // Every row runs under both dispatch settings and must report the same error in each.
    for (bool tableOnly : {false, true}) {
        for (const RunRow &row : rows) {
            HandlerSpec h("main", row.code);
            for (int32_t i = 0; i < row.args; ++i) h.args.push_back("a" + std::to_string(i));
            for (int32_t i = 0; i < row.locals; ++i) h.locals.push_back("l" + std::to_string(i));
            VerifyResult result{};
            KvlHandle s = t.Build({h}, kScriptMovie, {}, 1, &result);
            // Fatal, unlike the checks after the run, because a null script can't be installed or
            // run.
            ASSERT_NE(s, nullptr) << row.name << ": " << result.message;
            ASSERT_GE(InstallCompiledScript(t.ctx, s), 0) << row.name;
            // The fixture is shared by all rows, so earlier reports would otherwise upset the
            // count of exactly one.
            t.reports.clear();
            SetTableDispatchOnly(tableOnly);
            RunBytecode(t.ctx, 0, s, 0);
            // Reset before the expectations, so the setting doesn't carry over into later builds
            // or tests.
            SetTableDispatchOnly(0);
            EXPECT_EQ(t.HostErrors(), 1) << row.name;
            EXPECT_EQ(t.LastError(), row.error) << row.name;
        }
    }
}

} // namespace
