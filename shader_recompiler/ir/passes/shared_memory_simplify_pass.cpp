// Without an explicit workgroup memory layout the host cannot alias one allocation through arrays
// of different element widths, so a compute shader keeps to 32-bit shared accesses (and 64-bit
// ones when it has 64-bit shared atomics, which need that width).
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/profile.h"

namespace Shader::Optimization {

namespace {

using IR::Inst;
using IR::Opcode;

struct HalfWord {
    IR::U32 word_address;
    IR::U32 shift; // of the half within the word, 0 or 16
};

HalfWord HalfWordAt(IR::IREmitter& ir, const IR::U32& address) {
    const IR::U32 word_address{ir.BitwiseAnd(address, ir.Imm32(0xFFFFFFFCu))};
    const IR::U32 shift{ir.IMul(ir.BitwiseAnd(address, ir.Imm32(2u)), ir.Imm32(8u))};
    return {word_address, shift};
}

void LowerLoadU16(Inst& inst, bool is_gds) {
    IR::IREmitter ir{inst};
    const HalfWord half = HalfWordAt(ir, IR::U32{inst.Arg(0)});
    const IR::U32 word{ir.LoadShared(32, false, half.word_address, is_gds)};
    inst.ReplaceUsesWith(ir.UConvert(16, ir.BitFieldExtract(word, half.shift, ir.Imm32(16u))));
}

// One atomic step on the word: invocations writing the two halves of a word at once both land,
// and invocations writing the same half leave one of their values, not a mix of their bits.
void LowerWriteU16(Inst& inst) {
    IR::IREmitter ir{inst};
    inst.SetArg(1, ir.UConvert(32, inst.Arg(1)));
    inst.ReplaceOpcode(Opcode::WriteSharedU16InWord);
}

void LowerLoadU64(Inst& inst, bool is_gds) {
    IR::IREmitter ir{inst};
    const IR::U32 address{inst.Arg(0)};
    const IR::U32 lo{ir.LoadShared(32, false, address, is_gds)};
    const IR::U32 hi{ir.LoadShared(32, false, ir.IAdd(address, ir.Imm32(4u)), is_gds)};
    inst.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(lo, hi)));
}

void LowerWriteU64(Inst& inst, bool is_gds) {
    IR::IREmitter ir{inst};
    const IR::U32 address{inst.Arg(0)};
    const IR::Value words = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
    ir.WriteShared(32, ir.CompositeExtract(words, 0), address, is_gds);
    ir.WriteShared(32, ir.CompositeExtract(words, 1), ir.IAdd(address, ir.Imm32(4u)), is_gds);
    inst.Invalidate();
}

} // namespace

void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile) {
    if (program.info.stage != HwStage::Cs || profile.support_workgroup_explicit_layout_16bit) {
        return;
    }
    const bool keeps_u64 =
        (CalculateSpecialSharedAtomicTypes(program) & static_cast<u32>(IR::Type::U64)) != 0;
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            const bool is_gds = inst.Flags() != 0;
            switch (inst.GetOpcode()) {
            case Opcode::LoadSharedU16:
                LowerLoadU16(inst, is_gds);
                break;
            case Opcode::WriteSharedU16:
                LowerWriteU16(inst);
                break;
            case Opcode::LoadSharedU64:
                if (!keeps_u64) {
                    LowerLoadU64(inst, is_gds);
                }
                break;
            case Opcode::WriteSharedU64:
                if (!keeps_u64) {
                    LowerWriteU64(inst, is_gds);
                }
                break;
            default:
                break;
            }
        }
    }
}

} // namespace Shader::Optimization
