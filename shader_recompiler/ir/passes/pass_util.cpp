/*
 * Helpers that find the insertion point for entry set-up code, turn immediates into raw bits and
 * recognise a vector that was taken apart and put back together. They only read the IR; acting on
 * the result is left to the calling pass.
 */
#include "shader_recompiler/ir/passes/pass_util.h"

#include <bit>
#include <iterator>

#include "common/assert.h"

namespace Shader::Optimization {

IR::Block::iterator AfterPrologue(IR::Block& entry) {
    const auto prologue = std::ranges::find_if(
        entry, [](const IR::Inst& inst) { return inst.GetOpcode() == IR::Opcode::Prologue; });
    ASSERT(prologue != entry.end());
    // With a block of Prologue, A, B the result is B. When A is the last instruction the result is
    // end(), which is still a valid place to insert.
    const auto set_up = std::next(prologue);
    ASSERT(set_up != entry.end());
    return std::next(set_up);
}

std::optional<u64> ImmediateBits(const IR::Value& value) {
    if (value.IsInstRef()) {
        return std::nullopt;
    }
    switch (value.Type()) {
    case IR::Type::U1:
        return value.U1() ? 1 : 0;
    case IR::Type::U8:
        return value.U8();
    case IR::Type::U16:
        return value.U16();
    case IR::Type::F16:
        return value.F16();
    case IR::Type::U32:
        return value.U32();
    case IR::Type::F32:
        // Floats give their bit pattern, not a converted number: 1.0f yields 0x3F800000, and 0.0f
        // and -0.0f stay different.
        return std::bit_cast<u32>(value.F32());
    case IR::Type::U64:
        return value.U64();
    case IR::Type::F64:
        return std::bit_cast<u64>(value.F64());
    default:
        return std::nullopt;
    }
}

IR::Value VectorOfOwnComponents(const IR::Inst& construct) {
    IR::Opcode extract;
    switch (construct.GetOpcode()) {
    case IR::Opcode::CompositeConstructU32x2:
        extract = IR::Opcode::CompositeExtractU32x2;
        break;
    case IR::Opcode::CompositeConstructU32x3:
        extract = IR::Opcode::CompositeExtractU32x3;
        break;
    case IR::Opcode::CompositeConstructU32x4:
        extract = IR::Opcode::CompositeExtractU32x4;
        break;
    default:
        return {};
    }
    IR::Value vector;
    for (std::size_t i = 0; i < construct.NumArgs(); ++i) {
        const IR::Value arg = construct.Arg(i);
        if (!arg.IsInstRef() || arg.Inst()->GetOpcode() != extract) {
            return {};
        }
        const IR::Inst& component = *arg.Inst();
        const IR::Value index = component.Arg(1);
        // The tag is tested before the value is read, since a component index may also be computed
        // by an instruction.
        if (index.Tag() != IR::Type::U32 || index.U32() != i) {
            return {};
        }
        if (i == 0) {
            // Component 0 picks the vector and the rest must agree with it: (v.x, v.y) gives v,
            // while (v.x, w.y) and (v.y, v.x) give the empty value.
            vector = component.Arg(0);
        } else if (component.Arg(0) != vector) {
            return {};
        }
    }
    return vector;
}

} // namespace Shader::Optimization
