// Small helpers shared by the passes.
#pragma once

#include <algorithm>
#include <optional>

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::Optimization {

// Where instructions that must follow a block's phis go: its first instruction that is neither a
// phi nor Void (removed instructions may sit among the leading phis).
inline IR::Block::iterator FirstNonPhi(IR::Block& block) {
    return std::ranges::find_if(block, [](const IR::Inst& inst) {
        return inst.GetOpcode() != IR::Opcode::Phi && inst.GetOpcode() != IR::Opcode::Void;
    });
}

// The bits of a numeric immediate, zero-extended; nullopt for instructions, registers, attributes
// and the like.
std::optional<u64> ImmediateBits(const IR::Value& value);

// True when `value` is the result of an instruction of `op`.
inline bool IsInstOf(const IR::Value& value, IR::Opcode op) {
    return value.IsInstRef() && value.Inst()->GetOpcode() == op;
}

// Reads, writes and atomics of workgroup memory (or of the global data share).
inline bool IsSharedMemoryAccess(IR::Opcode op) {
    return (op >= IR::Opcode::LoadSharedU16 && op <= IR::Opcode::SharedAtomicCmpSwap64) ||
           op == IR::Opcode::SharedAtomicExchange32 || op == IR::Opcode::WriteSharedU8 ||
           op == IR::Opcode::WriteSharedU16InWord ||
           (op >= IR::Opcode::SharedAtomicFMin32 && op <= IR::Opcode::SharedAtomicWrap32);
}

// The 64-bit shared-memory atomics, which need 64-bit workgroup memory.
inline bool IsSharedAtomic64(IR::Opcode op) {
    switch (op) {
    case IR::Opcode::SharedAtomicIAdd64:
    case IR::Opcode::SharedAtomicISub64:
    case IR::Opcode::SharedAtomicSMin64:
    case IR::Opcode::SharedAtomicUMin64:
    case IR::Opcode::SharedAtomicSMax64:
    case IR::Opcode::SharedAtomicUMax64:
    case IR::Opcode::SharedAtomicInc64:
    case IR::Opcode::SharedAtomicDec64:
    case IR::Opcode::SharedAtomicAnd64:
    case IR::Opcode::SharedAtomicOr64:
    case IR::Opcode::SharedAtomicXor64:
    case IR::Opcode::SharedAtomicCmpSwap64:
        return true;
    default:
        return false;
    }
}

// Where stage set-up code goes in the entry block: after its prologue and the one instruction
// behind it (the translator's input set-up). Stops when either is missing.
IR::Block::iterator AfterPrologue(IR::Block& entry);

// The vector a `CompositeConstructU32x{2,3,4}` rebuilds when its arguments are, in order, the
// components 0, 1, ... extracted from one vector with the extract of the same width; empty when
// they are not (or `construct` is another opcode).
IR::Value VectorOfOwnComponents(const IR::Inst& construct);

} // namespace Shader::Optimization
