/*
 * Builds at compile time the table behind OpcodeInfoOf. OpcodeBase folds every byte into
 * 0x00-0x7F, so 128 entries cover them all: 0x93 finds the entry of Jump, 0x53.
 */
#include "parlo/engine/opcodes.h"

namespace {

struct OpcodeTable {
    OpcodeInfo entries[128];
    constexpr OpcodeTable() : entries{} {
#define PARLO_OPCODE_INFO(code, name, pops, pushes, operand, flags)                                                    \
    entries[code] = OpcodeInfo{#name, pops, pushes, operand, flags};
        PARLO_OPCODES(PARLO_OPCODE_INFO)
#undef PARLO_OPCODE_INFO
    }
};
constexpr OpcodeTable kTable;

} // namespace

const OpcodeInfo &OpcodeInfoOf(uint8_t opcode) { return kTable.entries[OpcodeBase(opcode)]; }
