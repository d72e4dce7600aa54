// The bytecode vocabulary: one line per operation, expanded wherever the
// interpreter, the verifier or a disassembler needs it.
//
// An instruction is an opcode byte b and an operand of b >> 6 classes: none
// (0x00-0x3F), one byte, two bytes or four bytes, big-endian. An operation with
// an operand has the base code n in 0x40-0x7F and the wider forms n + 0x40 and
// n + 0x80.
//
// Columns: base code, name, values read and removed (pops), values left
// (pushes), operand kind, flags. The accumulator counts as the top value.
// Calls pop their count word and arguments instead (kOpCall).
#pragma once

#include <cstdint>

enum OperandKind : uint8_t {
    kOperandNone = 0,
    kOperandInteger, // a constant or a kind number
    kOperandName,    // an entry of the script context's name table
    kOperandLiteral, // an entry of the script's literal table
    kOperandHandler, // a handler index of the running script
    kOperandArgument,
    kOperandLocal,
    kOperandJump, // forward distance
    kOperandBack, // backward distance
};

enum : uint8_t {
    kOpEndsPath = 0x01,  // control does not reach the next instruction
    kOpCall = 0x02,      // pops a count word and its arguments; the function form leaves one value
    kOpCountWord = 0x04, // pushes a count word (0x42 command form, 0x43 function form)
    kOpVaries = 0x08,    // the stack effect depends on the operand: served by its own unit
    kOpNotLoaded = 0x10, // never valid in stored code (the debugger's breakpoint)
    kOpFlagTellBegin = 0x20,
    kOpFlagTellEnd = 0x40,
};

// X(code, name, pops, pushes, operand kind, flags)
/* clang-format off */
#define PARLO_OPCODES(X)                                                                  \
    X(0x01, Return, 0, 0, kOperandNone, kOpEndsPath)                                      \
    X(0x02, ReturnFactory, 0, 0, kOperandNone, kOpEndsPath)                               \
    X(0x03, PushZero, 0, 1, kOperandNone, 0)                                              \
    X(0x04, Multiply, 2, 1, kOperandNone, 0)                                              \
    X(0x05, Add, 2, 1, kOperandNone, 0)                                                   \
    X(0x06, Subtract, 2, 1, kOperandNone, 0)                                              \
    X(0x07, Divide, 2, 1, kOperandNone, 0)                                                \
    X(0x08, Modulo, 2, 1, kOperandNone, 0)                                                \
    X(0x09, Negate, 1, 1, kOperandNone, 0)                                                \
    X(0x0A, Concat, 2, 1, kOperandNone, 0)                                                \
    X(0x0B, ConcatSpace, 2, 1, kOperandNone, 0)                                           \
    X(0x0C, Less, 2, 1, kOperandNone, 0)                                                  \
    X(0x0D, LessEqual, 2, 1, kOperandNone, 0)                                             \
    X(0x0E, NotEqual, 2, 1, kOperandNone, 0)                                              \
    X(0x0F, Equal, 2, 1, kOperandNone, 0)                                                 \
    X(0x10, Greater, 2, 1, kOperandNone, 0)                                               \
    X(0x11, GreaterEqual, 2, 1, kOperandNone, 0)                                          \
    X(0x12, And, 2, 1, kOperandNone, 0)                                                   \
    X(0x13, Or, 2, 1, kOperandNone, 0)                                                    \
    X(0x14, Not, 1, 1, kOperandNone, 0)                                                   \
    X(0x15, Contains, 2, 1, kOperandNone, 0)                                              \
    X(0x16, Starts, 2, 1, kOperandNone, 0)                                                \
    X(0x17, ChunkOfText, 9, 1, kOperandNone, 0)   /* text and eight range values */       \
    X(0x18, HiliteChunk, 10, 0, kOperandNone, 0)  /* cast library, member, ranges */      \
    X(0x19, Intersects, 2, 1, kOperandNone, 0)                                            \
    X(0x1A, Within, 2, 1, kOperandNone, 0)                                                \
    X(0x1B, FieldText, 2, 1, kOperandNone, 0)                                             \
    X(0x1C, TellBegin, 1, 3, kOperandNone, kOpFlagTellBegin)                                  \
    X(0x1D, TellEnd, 3, 0, kOperandNone, kOpFlagTellEnd)                                      \
    X(0x1E, BuildList, 0, 0, kOperandNone, kOpCall)                                       \
    X(0x1F, BuildPropList, 0, 0, kOperandNone, kOpCall)                                   \
    X(0x20, Breakpoint, 0, 0, kOperandNone, kOpNotLoaded)                                 \
    X(0x21, Swap, 2, 2, kOperandNone, 0)                                                  \
    X(0x22, HiliteChunkOld, 9, 0, kOperandNone, 0)                                        \
    X(0x23, FieldTextOld, 1, 1, kOperandNone, 0)                                          \
    X(0x24, Compare3, 2, 1, kOperandNone, 0)                                              \
    X(0x25, Compare3b, 2, 1, kOperandNone, 0)                                             \
    X(0x41, PushByte, 0, 1, kOperandInteger, 0)                                           \
    X(0x42, CommandCount, 0, 1, kOperandInteger, kOpCountWord)                            \
    X(0x43, FunctionCount, 0, 1, kOperandInteger, kOpCountWord)                           \
    X(0x44, PushLiteral, 0, 1, kOperandLiteral, 0)                                        \
    X(0x45, PushSymbol, 0, 1, kOperandName, 0)                                            \
    X(0x46, PushInteger, 0, 1, kOperandInteger, 0)                                        \
    X(0x47, GetNamed, 0, 1, kOperandName, 0)                                              \
    X(0x48, GetGlobal, 0, 1, kOperandName, 0)                                             \
    X(0x49, GetCachedGlobal, 0, 1, kOperandName, 0)                                       \
    X(0x4A, GetProperty, 0, 1, kOperandName, 0)                                           \
    X(0x4B, GetArgument, 0, 1, kOperandArgument, 0)                                       \
    X(0x4C, GetLocal, 0, 1, kOperandLocal, 0)                                             \
    X(0x4D, SetNamed, 1, 0, kOperandName, 0)                                              \
    X(0x4E, SetGlobal, 1, 0, kOperandName, 0)                                             \
    X(0x4F, SetCachedGlobal, 1, 0, kOperandName, 0)                                       \
    X(0x50, SetProperty, 1, 0, kOperandName, 0)                                           \
    X(0x51, SetArgument, 1, 0, kOperandArgument, 0)                                       \
    X(0x52, SetLocal, 1, 0, kOperandLocal, 0)                                             \
    X(0x53, Jump, 0, 0, kOperandJump, kOpEndsPath)                                        \
    X(0x54, JumpBack, 0, 0, kOperandBack, kOpEndsPath)                                    \
    X(0x55, JumpIfFalse, 1, 0, kOperandJump, 0)                                           \
    X(0x56, CallLocal, 0, 0, kOperandHandler, kOpCall)                                    \
    X(0x57, CallByName, 0, 0, kOperandName, kOpCall)                                      \
    X(0x58, CallFactoryVariable, 0, 0, kOperandInteger, kOpCall)                          \
    X(0x59, PutContainer, 0, 0, kOperandInteger, kOpVaries)                               \
    X(0x5A, PutChunk, 0, 0, kOperandInteger, kOpVaries)                                   \
    X(0x5B, DeleteChunk, 0, 0, kOperandInteger, kOpVaries)                                \
    X(0x5C, GetTheProperty, 0, 0, kOperandInteger, kOpVaries)                             \
    X(0x5D, SetTheProperty, 0, 0, kOperandInteger, kOpVaries)                             \
    X(0x5E, Skip, 0, 0, kOperandInteger, 0)                                               \
    X(0x5F, GetEngineProperty, 0, 1, kOperandName, 0)                                     \
    X(0x60, SetEngineProperty, 1, 0, kOperandName, 0)                                     \
    X(0x61, GetObjectProperty, 1, 1, kOperandName, 0)                                     \
    X(0x62, SetObjectProperty, 2, 0, kOperandName, 0)                                     \
    X(0x63, CallOnTarget, 0, 0, kOperandName, kOpCall)                                    \
    X(0x64, Copy, 0, 1, kOperandInteger, 0)                                               \
    X(0x65, PopValues, 0, 0, kOperandInteger, 0)                                          \
    X(0x66, CallBuiltin, 0, 0, kOperandName, kOpCall)                                     \
    X(0x67, CallMethod, 0, 0, kOperandName, kOpCall)                                      \
    X(0x68, PutContainerNoCast, 0, 0, kOperandInteger, kOpVaries)                         \
    X(0x69, PutChunkNoCast, 0, 0, kOperandInteger, kOpVaries)                             \
    X(0x6A, DeleteChunkNoCast, 0, 0, kOperandInteger, kOpVaries)                          \
    X(0x6B, GetThePropertyNoCast, 0, 0, kOperandInteger, kOpVaries)                       \
    X(0x6C, SetThePropertyNoCast, 0, 0, kOperandInteger, kOpVaries)                       \
    X(0x6D, PushContainer, 0, 0, kOperandInteger, kOpVaries)                              \
    X(0x6E, PushShort, 0, 1, kOperandInteger, 0)                                          \
    X(0x6F, PushLong, 0, 1, kOperandInteger, 0)                                           \
    X(0x70, DotProperty, 1, 1, kOperandName, 0)                                           \
    X(0x71, PushFloat, 0, 1, kOperandInteger, 0)
/* clang-format on */

enum : uint8_t {
#define PARLO_OPCODE_ENUM(code, name, pops, pushes, operand, flags) kOp##name = code,
    PARLO_OPCODES(PARLO_OPCODE_ENUM)
#undef PARLO_OPCODE_ENUM
};

struct OpcodeInfo {
    const char *name; // null for a byte that is no operation
    uint8_t pops;
    uint8_t pushes;
    uint8_t operand;
    uint8_t flags;
};

// The entry of any byte: the wider forms share their base code's entry.
const OpcodeInfo &OpcodeInfoOf(uint8_t opcode);
inline uint8_t OpcodeBase(uint8_t opcode) {
    return opcode < 0x40 ? opcode : static_cast<uint8_t>(0x40 | (opcode & 0x3F));
}
inline int OperandBytes(uint8_t opcode) {
    static constexpr int kBytes[4] = {0, 1, 2, 4};
    return kBytes[opcode >> 6];
}
