// A small assembler for Parlo bytecode, so that tests (and the verifier's
// corruption table) can write handlers opcode by opcode as the interpreter
// reads them: an opcode byte, then a big-endian operand of 0, 1, 2 or 4 bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "parlo/engine/opcodes.h"

class Assembler {
public:
    // An operation without operand (codes below 0x40).
    Assembler &Op(uint8_t code) {
        bytes_.push_back(code);
        return *this;
    }
    // An operation with an operand in its shortest form: base, base + 0x40
    // or base + 0x80 for 1, 2 or 4 operand bytes.
    Assembler &Op(uint8_t base, uint32_t operand) {
        int width = operand < 0x100 ? 1 : operand < 0x10000 ? 2 : 4;
        return Form(static_cast<uint8_t>(base + (width == 1 ? 0 : width == 2 ? 0x40 : 0x80)), operand);
    }
    // The exact byte given, with as many operand bytes as its class has.
    Assembler &Form(uint8_t code, uint32_t operand) {
        bytes_.push_back(code);
        int width = OperandBytes(code);
        for (int i = width - 1; i >= 0; --i) bytes_.push_back(static_cast<uint8_t>(operand >> (8 * i)));
        return *this;
    }
    Assembler &Raw(std::initializer_list<uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes);
        return *this;
    }
    Assembler &Label(const std::string &name) {
        labels_[name] = bytes_.size();
        return *this;
    }
    // A jump (0x53, 0x54 or 0x55) to a label, in the two-byte form.
    Assembler &Jump(uint8_t base, const std::string &label) {
        fixups_.push_back({bytes_.size(), label});
        return Form(static_cast<uint8_t>(base + 0x40), 0);
    }

    // Small conveniences for the common sequences.
    Assembler &Int(int32_t n) {
        if (n >= -128 && n <= 127) return Form(kOpPushByte, static_cast<uint8_t>(n));
        if (n >= -32768 && n <= 32767) return Form(0xAE, static_cast<uint16_t>(n));
        return Form(0xEF, static_cast<uint32_t>(n));
    }
    Assembler &Command(uint8_t callBase, uint32_t target, uint32_t count) {
        Op(kOpCommandCount, count);
        return Op(callBase, target);
    }
    Assembler &Function(uint8_t callBase, uint32_t target, uint32_t count) {
        Op(kOpFunctionCount, count);
        return Op(callBase, target);
    }

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out = bytes_;
        for (const Fixup &f : fixups_) {
            auto it = labels_.find(f.label);
            if (it == labels_.end()) continue;
            bool back = OpcodeBase(out[f.at]) == kOpJumpBack;
            uint32_t d = back ? static_cast<uint32_t>(f.at - it->second) : static_cast<uint32_t>(it->second - f.at);
            out[f.at + 1] = static_cast<uint8_t>(d >> 8);
            out[f.at + 2] = static_cast<uint8_t>(d);
        }
        return out;
    }

private:
    struct Fixup {
        size_t at;
        std::string label;
    };
    std::vector<uint8_t> bytes_;
    std::map<std::string, size_t> labels_;
    std::vector<Fixup> fixups_;
};
