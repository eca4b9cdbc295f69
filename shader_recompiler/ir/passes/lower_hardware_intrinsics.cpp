// Replaces three GCN-specific operations by portable ones: the masked bit count of V_MBCNT, the
// class compare of V_CMP_CLASS, and bit-field extracts from the fragment stage's packed ancillary
// register (sample index and render-target index).
#include "common/assert.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

namespace {

using IR::Attribute;
using IR::Inst;
using IR::Opcode;
using IR::Value;

// Bits of lanes below the current one, in the 32-bit half the instruction names.
void LowerMaskedBitCount(Inst& inst) {
    IR::IREmitter ir{inst};
    const u32 half = inst.Arg(2).U1() ? 1 : 0;
    const IR::U32 below = ir.GetAttributeU32(Attribute::SubgroupLtMask, half);
    const IR::U32 count = ir.BitCount(ir.BitwiseAnd(IR::U32{inst.Arg(0)}, below));
    inst.ReplaceUsesWith(ir.IAdd(count, IR::U32{inst.Arg(1)}));
}

// Class bits: 0 signalling NaN, 1 quiet NaN, 2 negative infinity, 3 to 8 the finite classes from
// negative normal to positive normal, 9 positive infinity.
void LowerCmpClass(Inst& inst) {
    const Value mask = inst.Arg(1);
    ASSERT_MSG(mask.IsImmediate(), "Unable to resolve compare operation");
    const u32 classes = mask.U32();
    if ((classes & 0x3) == 0x3) {
        inst.ReplaceOpcode(Opcode::FPIsNan32);
    } else if ((classes & 0x204) == 0x204) {
        inst.ReplaceOpcode(Opcode::FPIsInf32);
    } else if ((classes & 0x1F8) == 0x1F8) {
        IR::IREmitter ir{inst};
        const IR::F32 value{inst.Arg(0)};
        const IR::U1 is_nan = ir.FPIsNan(value);
        const IR::U1 is_inf = ir.FPIsInf(value);
        inst.ReplaceUsesWith(ir.LogicalNot(ir.LogicalOr(is_nan, is_inf)));
    } else {
        UNREACHABLE();
    }
}

// The ancillary register holds the sample index in bits 8..11 and the render-target index in bits
// 16..26. Only the lowered extract takes the field: other reads of the register keep it, and
// RefuseAncillaryReads refuses the shader when any is left.
void LowerPackedAncillary(Inst& inst) {
    const Value base = inst.Arg(0);
    const Value offset_arg = inst.Arg(1);
    const Value count_arg = inst.Arg(2);
    if (!base.IsInstRef() || base.Inst()->GetOpcode() != Opcode::GetAttributeU32 ||
        base.Inst()->Arg(0).Attribute() != Attribute::PackedAncillary ||
        !offset_arg.IsImmediate() || !count_arg.IsImmediate()) {
        return;
    }
    const u32 offset = offset_arg.U32();
    const u32 count = count_arg.U32();
    struct Field {
        Attribute source;
        u32 start;
        u32 width;
    };
    const Field field = [&] {
        if (offset >= 8 && offset + count <= 12) {
            return Field{Attribute::SampleIndex, 8, 4};
        }
        if (offset >= 16 && offset + count <= 27) {
            return Field{Attribute::RenderTargetIndex, 16, 11};
        }
        RefuseGuestData("bit-field extract from the ancillary register at bit {}, {} bits", offset,
                        count);
    }();
    IR::IREmitter ir{inst};
    const IR::U32 source = ir.GetAttributeU32(field.source, 0);
    if (offset == field.start && count == field.width) {
        inst.ReplaceUsesWith(source);
    } else {
        inst.ReplaceUsesWith(
            ir.BitFieldExtract(source, ir.Imm32(offset - field.start), ir.Imm32(count)));
    }
}

// The host has no register of the fields packed together, nor the other bits of it.
void RefuseAncillaryReads(const IR::Program& program) {
    for (const IR::Block* const block : program.blocks) {
        for (const Inst& inst : *block) {
            if (inst.GetOpcode() == Opcode::GetAttributeU32 &&
                inst.Arg(0).Attribute() == Attribute::PackedAncillary && inst.HasUses()) {
                RefuseGuestData("the ancillary register is read other than by a field extract");
            }
        }
    }
}

} // namespace

void LowerHardwareIntrinsics(IR::Program& program) {
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            switch (inst.GetOpcode()) {
            case Opcode::MaskedBitCount32:
                LowerMaskedBitCount(inst);
                break;
            case Opcode::FPCmpClass32:
                LowerCmpClass(inst);
                break;
            case Opcode::BitFieldUExtract:
                LowerPackedAncillary(inst);
                break;
            default:
                break;
            }
        }
    }
    RefuseAncillaryReads(program);
}

} // namespace Shader::Optimization
