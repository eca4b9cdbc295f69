// Hosts without 64-bit floats run the shader's double arithmetic in single precision: every F64
// operation takes its 32-bit form, and the register pairs that hold a double are converted to and
// from an F32 where the translator packs and unpacks them.
#include <optional>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

#define NARROW(name)                                                                               \
    case Opcode::name##64:                                                                         \
        return Opcode::name##32;

// The 32-bit opcode of the same operation.
std::optional<Opcode> NarrowedOpcode(Opcode op) {
    switch (op) {
        NARROW(FPAbs)
        NARROW(FPAdd)
        NARROW(FPFma)
        NARROW(FPMax)
        NARROW(FPMin)
        NARROW(FPMul)
        NARROW(FPDiv)
        NARROW(FPNeg)
        NARROW(FPRecip)
        NARROW(FPRecipSqrt)
        NARROW(FPSaturate)
        NARROW(FPClamp)
        NARROW(FPRoundEven)
        NARROW(FPFloor)
        NARROW(FPCeil)
        NARROW(FPTrunc)
        NARROW(FPFract)
        NARROW(FPFrexpSig)
        NARROW(FPFrexpExp)
        NARROW(FPOrdEqual)
        NARROW(FPUnordEqual)
        NARROW(FPOrdNotEqual)
        NARROW(FPUnordNotEqual)
        NARROW(FPOrdLessThan)
        NARROW(FPUnordLessThan)
        NARROW(FPOrdGreaterThan)
        NARROW(FPUnordGreaterThan)
        NARROW(FPOrdLessThanEqual)
        NARROW(FPUnordLessThanEqual)
        NARROW(FPOrdGreaterThanEqual)
        NARROW(FPUnordGreaterThanEqual)
        NARROW(FPIsNan)
        NARROW(FPIsInf)
    case Opcode::FPSqrt64:
        return Opcode::FPSqrt;
    case Opcode::FPLdexp64:
        return Opcode::FPLdexp;
    case Opcode::ConvertS32F64:
        return Opcode::ConvertS32F32;
    case Opcode::ConvertF64S32:
        return Opcode::ConvertF32S32;
    case Opcode::ConvertF64U32:
        return Opcode::ConvertF32U32;
    default:
        return std::nullopt;
    }
}

#undef NARROW

// Double immediates (inline constants, output modifiers) are carried as floats too.
IR::Value Narrowed(const IR::Value& value) {
    if (value.Tag() == IR::Type::F64) {
        return IR::Value{static_cast<f32>(value.F64())};
    }
    return value;
}

// The F32 nearest below the double in the words `packed` (U32x2, low first): the mantissa is
// truncated to 23 bits. Doubles beyond the float range become infinity, and doubles below it
// (their denormals included) zero, with the sign kept; a NaN stays a NaN even when its payload
// lay only in the dropped bits.
IR::F32 PackedF64ToF32(IR::IREmitter& ir, const IR::Value& packed) {
    const IR::U32 lo{ir.CompositeExtract(packed, 0)};
    const IR::U32 hi{ir.CompositeExtract(packed, 1)};
    const IR::U32 sign{ir.BitwiseAnd(hi, ir.Imm32(0x80000000u))};
    const IR::U32 exp = ir.BitFieldExtract(hi, ir.Imm32(20u), ir.Imm32(11u));
    const IR::U32 high_mantissa = ir.BitFieldExtract(hi, ir.Imm32(0u), ir.Imm32(20u));
    const IR::U32 mantissa{ir.BitwiseOr(ir.ShiftLeftLogical(high_mantissa, ir.Imm32(3u)),
                                        ir.ShiftRightLogical(lo, ir.Imm32(29u)))};
    // Exponents 897 to 1150 are the normal floats' 1 to 254.
    const IR::U1 in_range = ir.ILessThan(ir.ISub(exp, ir.Imm32(897u)), ir.Imm32(254u), false);
    const IR::U1 above_range = ir.IGreaterThan(exp, ir.Imm32(1150u), false);
    const IR::U32 out_of_range_exp{ir.Select(above_range, ir.Imm32(255u), ir.Imm32(0u))};
    const IR::U32 float_exp{ir.Select(in_range, ir.ISub(exp, ir.Imm32(896u)), out_of_range_exp)};
    const IR::U1 payload_dropped =
        ir.LogicalAnd(ir.IEqual(mantissa, ir.Imm32(0u)),
                      ir.INotEqual(ir.BitwiseAnd(lo, ir.Imm32(0x1FFFFFFFu)), ir.Imm32(0u)));
    const IR::U32 nan_mantissa{ir.Select(payload_dropped, ir.Imm32(0x400000u), mantissa)};
    const IR::U32 special_mantissa{
        ir.Select(ir.IEqual(exp, ir.Imm32(2047u)), nan_mantissa, ir.Imm32(0u))};
    const IR::U32 float_mantissa{ir.Select(in_range, mantissa, special_mantissa)};
    const IR::U32 bits{ir.BitwiseOr(
        ir.BitwiseOr(sign, ir.ShiftLeftLogical(float_exp, ir.Imm32(23u))), float_mantissa)};
    return ir.BitCast<IR::F32, IR::U32>(bits);
}

} // namespace

IR::Value F32ToPackedF64(IR::IREmitter& ir, const IR::Value& value) {
    const IR::U32 bits = ir.BitCast<IR::U32, IR::F32>(IR::F32{value});
    const IR::U32 sign{ir.BitwiseAnd(bits, ir.Imm32(0x80000000u))};
    const IR::U32 exp = ir.BitFieldExtract(bits, ir.Imm32(23u), ir.Imm32(8u));
    const IR::U32 mantissa = ir.BitFieldExtract(bits, ir.Imm32(0u), ir.Imm32(23u));
    const IR::U32 biased{
        ir.Select(ir.IEqual(exp, ir.Imm32(0u)), ir.Imm32(0u), ir.IAdd(exp, ir.Imm32(896u)))};
    const IR::U32 double_exp{ir.Select(ir.IEqual(exp, ir.Imm32(255u)), ir.Imm32(2047u), biased)};
    const IR::U32 hi{
        ir.BitwiseOr(ir.BitwiseOr(sign, ir.ShiftLeftLogical(double_exp, ir.Imm32(20u))),
                     ir.ShiftRightLogical(mantissa, ir.Imm32(3u)))};
    const IR::U32 lo{ir.ShiftLeftLogical(mantissa, ir.Imm32(29u))};
    return ir.CompositeConstruct(lo, hi);
}

void LowerFp64ToFp32(IR::Program& program) {
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            if (const std::optional<Opcode> narrowed = NarrowedOpcode(op)) {
                inst.ReplaceOpcode(*narrowed);
                for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
                    inst.SetArg(i, Narrowed(inst.Arg(i)));
                }
                continue;
            }
            switch (op) {
            case Opcode::ConvertF32F64:
            case Opcode::ConvertF64F32:
                inst.ReplaceUsesWith(Narrowed(inst.Arg(0)));
                break;
            case Opcode::PackDouble2x32: {
                IR::IREmitter ir{inst};
                inst.ReplaceUsesWith(PackedF64ToF32(ir, inst.Arg(0)));
                break;
            }
            case Opcode::UnpackDouble2x32: {
                IR::IREmitter ir{inst};
                inst.ReplaceUsesWith(F32ToPackedF64(ir, Narrowed(inst.Arg(0))));
                break;
            }
            default:
                break;
            }
        }
    }
}

} // namespace Shader::Optimization
