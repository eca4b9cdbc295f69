// Vector ALU instructions beyond the 32-bit arithmetic: compares, conversions, 64-bit, 16-bit,
// packed and mixed-precision operations, cube-map coordinates, relative register moves, bit scans
// and frexp.
#include <array>
#include <bit>
#include <limits>

#include "common/assert.h"
#include "shader_recompiler/frontend/translate/operation_forms.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Gcn {

namespace {

using IR::F32;
using IR::F32F64;
using IR::F64;
using IR::U1;
using IR::U16;
using IR::U32;
using IR::U32U64;
using IR::U64;
using AmdGpu::NumberFormat;

U1 FloatCondition(IR::IREmitter& ir, ConditionOp op, const F32F64& a, const F32F64& b,
                  bool is_ordered) {
    switch (op) {
    case ConditionOp::F:
        return ir.Imm1(false);
    case ConditionOp::EQ:
        return ir.FPEqual(a, b, is_ordered);
    case ConditionOp::LG:
        return ir.FPNotEqual(a, b, is_ordered);
    case ConditionOp::GT:
        return ir.FPGreaterThan(a, b, is_ordered);
    case ConditionOp::GE:
        return ir.FPGreaterThanEqual(a, b, is_ordered);
    case ConditionOp::LT:
        return ir.FPLessThan(a, b, is_ordered);
    case ConditionOp::LE:
        return ir.FPLessThanEqual(a, b, is_ordered);
    case ConditionOp::TRU:
        return ir.Imm1(true);
    case ConditionOp::U:
        return ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b));
    case ConditionOp::O:
        return ir.LogicalNot(ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b)));
    }
    UNREACHABLE();
}

U1 IntegerCondition(IR::IREmitter& ir, ConditionOp op, const U32U64& a, const U32U64& b,
                    bool is_signed) {
    switch (op) {
    case ConditionOp::F:
        return ir.Imm1(false);
    case ConditionOp::EQ:
        return ir.IEqual(a, b);
    case ConditionOp::LG:
        return ir.INotEqual(a, b);
    case ConditionOp::GT:
        return ir.IGreaterThan(a, b, is_signed);
    case ConditionOp::GE:
        return ir.IGreaterThanEqual(a, b, is_signed);
    case ConditionOp::LT:
        return ir.ILessThan(a, b, is_signed);
    case ConditionOp::LE:
        return ir.ILessThanEqual(a, b, is_signed);
    case ConditionOp::TRU:
        return ir.Imm1(true);
    default:
        UNREACHABLE();
    }
}

// Packed operations: the operation on the low halves, then on the high halves.
template <typename T, typename Op>
void PackedBinary(Translator& t, const GcnInst& inst, bool is_signed, Op op) {
    const auto a = t.GetSrcPk<T>(inst.src[0], is_signed);
    const auto b = t.GetSrcPk<T>(inst.src[1], is_signed);
    const T lo{op(a.first, b.first)};
    const T hi{op(a.second, b.second)};
    t.SetDstPk<T>(inst.dst[0], {lo, hi}, is_signed);
}

template <typename T, typename Op>
void PackedTernary(Translator& t, const GcnInst& inst, bool is_signed, Op op) {
    const auto a = t.GetSrcPk<T>(inst.src[0], is_signed);
    const auto b = t.GetSrcPk<T>(inst.src[1], is_signed);
    const auto c = t.GetSrcPk<T>(inst.src[2], is_signed);
    const T lo{op(a.first, b.first, c.first)};
    const T hi{op(a.second, b.second, c.second)};
    t.SetDstPk<T>(inst.dst[0], {lo, hi}, is_signed);
}

F32 AsFloat(IR::IREmitter& ir, const U32& value) {
    return ir.BitCast<F32, U32>(value);
}

// The amount of a 16-bit shift: four bits.
U32 Low4(IR::IREmitter& ir, const U32& value) {
    return U32{ir.BitwiseAnd(value, ir.Imm32(15u))};
}

// V_CVT_OFF_F32_I4: a 4-bit two's-complement value in sixteenths.
constexpr std::array<f32, 16> IntToFloat{
    0.0f,   0.0625f,  0.125f,  0.1875f,  0.25f,  0.3125f,  0.375f,  0.4375f,
    -0.5f, -0.4375f, -0.375f, -0.3125f, -0.25f, -0.1875f, -0.125f, -0.0625f,
};

} // namespace

// Compares

IR::U64 Translator::CompareMask(const U1& condition) {
    return ir.Ballot(ir.LogicalAnd(ir.GetExec(), condition));
}

void Translator::SetCompareResult(const GcnInst& inst, const U1& condition, bool set_exec) {
    if (!set_exec) {
        return SetDst64(inst.dst[1], CompareMask(condition));
    }
    // Lanes that were inactive stay inactive; the scalar destination gets the new mask.
    const U1 exec = ir.LogicalAnd(ir.GetExec(), condition);
    ir.SetExec(exec);
    SetDst64(inst.dst[1], ir.Ballot(exec));
}

void Translator::V_CMP_F32(ConditionOp op, bool set_exec, const GcnInst& inst, bool is_ordered) {
    const F32 s0 = GetSrc<F32>(inst.src[0]);
    const F32 s1 = GetSrc<F32>(inst.src[1]);
    SetCompareResult(inst, FloatCondition(ir, op, s0, s1, is_ordered), set_exec);
}

void Translator::V_CMP_F64(ConditionOp op, bool set_exec, const GcnInst& inst, bool is_ordered) {
    const F64 s0 = GetSrc64<F64>(inst.src[0]);
    const F64 s1 = GetSrc64<F64>(inst.src[1]);
    SetCompareResult(inst, FloatCondition(ir, op, s0, s1, is_ordered), set_exec);
}

void Translator::V_CMP_U32(ConditionOp op, bool is_signed, bool set_exec, const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    SetCompareResult(inst, IntegerCondition(ir, op, s0, s1, is_signed), set_exec);
}

void Translator::V_CMP_U64(ConditionOp op, bool is_signed, bool set_exec, const GcnInst& inst) {
    const U64 s0 = GetSrc64(inst.src[0]);
    const U64 s1 = GetSrc64(inst.src[1]);
    SetCompareResult(inst, IntegerCondition(ir, op, s0, s1, is_signed), set_exec);
}

// The class of a float, by its bits, as the number of its bit in a class mask: 0 signalling NaN,
// 1 quiet NaN, 2 negative infinity, 3 negative normal, 4 negative denormal, 5 negative zero,
// 6 positive zero, 7 positive denormal, 8 positive normal, 9 positive infinity. A double is read
// from its high word, with the low word for the mantissa's zero test.
IR::U32 Translator::FloatClass(const InstOperand& operand) {
    U32 high;
    IR::U1 mantissa_zero;
    u32 exponent_shift, exponent_max, quiet_bit;
    if (operand.type == OperandType::F64) {
        const IR::Value words = ir.UnpackDouble2x32(GetSrc64<IR::F64>(operand));
        high = U32{ir.CompositeExtract(words, 1)};
        const U32 low{ir.CompositeExtract(words, 0)};
        const U32 high_mantissa{ir.BitwiseAnd(high, ir.Imm32(0xF'FFFFu))};
        mantissa_zero = ir.IEqual(ir.BitwiseOr(high_mantissa, low), ir.Imm32(0u));
        exponent_shift = 20;
        exponent_max = 0x7FF;
        quiet_bit = 19;
    } else {
        high = ir.BitCast<U32, F32>(GetSrc<F32>(operand));
        mantissa_zero = ir.IEqual(ir.BitwiseAnd(high, ir.Imm32(0x7F'FFFFu)), ir.Imm32(0u));
        exponent_shift = 23;
        exponent_max = 0xFF;
        quiet_bit = 22;
    }
    const U1 negative = ir.ILessThan(high, ir.Imm32(0u), true);
    const U32 exponent{ir.BitwiseAnd(ir.ShiftRightLogical(high, ir.Imm32(exponent_shift)),
                                     ir.Imm32(exponent_max))};
    const U1 special = ir.IEqual(exponent, ir.Imm32(exponent_max));
    const U1 tiny = ir.IEqual(exponent, ir.Imm32(0u));
    const auto by_sign = [&](u32 if_negative, u32 if_positive) {
        return U32{ir.Select(negative, ir.Imm32(if_negative), ir.Imm32(if_positive))};
    };
    const U32 quiet{ir.BitFieldExtract(high, ir.Imm32(quiet_bit), ir.Imm32(1u))};
    const U32 nan_or_inf{ir.Select(mantissa_zero, by_sign(2, 9), quiet)};
    const U32 zero_or_denormal{ir.Select(mantissa_zero, by_sign(5, 6), by_sign(4, 7))};
    return U32{ir.Select(special, nan_or_inf,
                         ir.Select(tiny, zero_or_denormal, by_sign(3, 8)))};
}

void Translator::V_CMP_CLASS(bool set_exec, const GcnInst& inst) {
    const U32 float_class = FloatClass(inst.src[0]);
    const U32 mask = GetSrc(inst.src[1]);
    const U32 bit{ir.BitwiseAnd(ir.ShiftRightLogical(mask, float_class), ir.Imm32(1u))};
    SetCompareResult(inst, ir.INotEqual(bit, ir.Imm32(0u)), set_exec);
}

// Division steps

// A selection between floats of either width; the IR selects doubles by their bits.
IR::F32F64 Translator::SelectFloat(const U1& condition, const IR::F32F64& a,
                                   const IR::F32F64& b) {
    if (a.Type() == IR::Type::F32) {
        return IR::F32F64{ir.Select(condition, a, b)};
    }
    const auto bits = [&](const IR::F32F64& value) {
        return U64{ir.PackUint2x32(ir.UnpackDouble2x32(value))};
    };
    const U64 chosen{ir.Select(condition, bits(a), bits(b))};
    return IR::F32F64{ir.PackDouble2x32(ir.UnpackUint2x32(chosen))};
}

IR::F32F64 Translator::FloatConstant(bool is_64, f64 value) {
    return is_64 ? IR::F32F64{ir.Imm64(value)} : IR::F32F64{ir.Imm32(static_cast<f32>(value))};
}

// The sign bit of a float, NaNs and zeros included.
IR::U1 Translator::FloatSignBit(const IR::F32F64& value) {
    const U32 high = value.Type() == IR::Type::F32
                         ? ir.BitCast<U32, F32>(F32{value})
                         : U32{ir.CompositeExtract(ir.UnpackDouble2x32(value), 1)};
    return ir.ILessThan(high, ir.Imm32(0u), true);
}

// The exponent field and mantissa of a float, from its high word (and low word for a double).
struct FloatFields {
    U32 exponent;
    U32 mantissa_high;
    U32 mantissa_low; // zero for a float
};

FloatFields Translator::FieldsOf(const IR::F32F64& value) {
    if (value.Type() == IR::Type::F32) {
        const U32 bits = ir.BitCast<U32, F32>(F32{value});
        return {ir.BitFieldExtract(bits, ir.Imm32(23u), ir.Imm32(8u)),
                U32{ir.BitwiseAnd(bits, ir.Imm32(0x7F'FFFFu))}, ir.Imm32(0u)};
    }
    const IR::Value words = ir.UnpackDouble2x32(value);
    const U32 high{ir.CompositeExtract(words, 1)};
    return {ir.BitFieldExtract(high, ir.Imm32(20u), ir.Imm32(11u)),
            U32{ir.BitwiseAnd(high, ir.Imm32(0xF'FFFFu))}, U32{ir.CompositeExtract(words, 0)}};
}

// The division's scaling step. A compiler divides by refining a reciprocal of the denominator S1
// and a quotient of the numerator S2, each scaled by a power of two first (S0 is the operand
// being scaled, S1 or S2) so that no step leaves the normal range: a quotient near the largest
// float scales the denominator up, a denormal denominator both, a denormal reciprocal both down,
// a denormal quotient the numerator up, a tiny numerator both up. The scalar destination (VCC)
// says that the quotient keeps a scale the final fused step (V_DIV_FMAS) removes. A zero
// numerator or denominator gives NaN, which the fixup step replaces.
//
// For a huge denominator whose quotient is denormal the denominator is scaled down, not up:
// scaled up it would overflow, and the quotient, scaled up by it, comes back down exactly in the
// final step.
void Translator::V_DIV_SCALE(bool is_64, const GcnInst& inst) {
    const auto read = [&](const InstOperand& operand) {
        return is_64 ? IR::F32F64{GetSrc64<IR::F64>(operand)} : IR::F32F64{GetSrc<F32>(operand)};
    };
    const IR::F32F64 s0 = read(inst.src[0]);
    const IR::F32F64 den = read(inst.src[1]);
    const IR::F32F64 num = read(inst.src[2]);
    // Exponent limits of the width: the range a quotient may span, the largest exponent whose
    // reciprocal is normal, the smallest normal quotient and the tiny numerator.
    const u32 bias = is_64 ? 1023 : 127;
    const u32 span = is_64 ? 768 : 96;
    const u32 tiny = is_64 ? 53 : 23;
    const f64 scale = is_64 ? 0x1p128 : 0x1p64;

    const IR::F32F64 zero = FloatConstant(is_64, 0.0);
    const U1 no_quotient = ir.LogicalOr(ir.FPEqual(den, zero), ir.FPEqual(num, zero));
    const FloatFields d = FieldsOf(den);
    const FloatFields n = FieldsOf(num);
    const U32 difference{ir.ISub(n.exponent, d.exponent)};
    const U1 near_max = ir.IGreaterThanEqual(difference, ir.Imm32(span), true);
    const U1 den_denormal = ir.IEqual(d.exponent, ir.Imm32(0u));
    const U1 den_mantissa = ir.INotEqual(ir.BitwiseOr(d.mantissa_high, d.mantissa_low), ir.Imm32(0u));
    const U32 reciprocal_limit = ir.Imm32(2 * bias - 1);
    const U1 reciprocal_denormal =
        ir.LogicalOr(ir.IGreaterThan(d.exponent, reciprocal_limit, false),
                     ir.LogicalAnd(ir.IEqual(d.exponent, reciprocal_limit), den_mantissa));
    // |S2 / S1| below the smallest normal: by the exponents, the mantissas deciding at the limit.
    const U32 lowest{ir.Imm32(static_cast<u32>(-static_cast<s32>(bias - 1)))};
    const U1 mantissa_below = ir.LogicalOr(
        ir.ILessThan(n.mantissa_high, d.mantissa_high, false),
        ir.LogicalAnd(ir.IEqual(n.mantissa_high, d.mantissa_high),
                      ir.ILessThan(n.mantissa_low, d.mantissa_low, false)));
    const U1 quotient_denormal =
        ir.LogicalOr(ir.ILessThan(difference, lowest, true),
                     ir.LogicalAnd(ir.IEqual(difference, lowest), mantissa_below));
    const U1 numerator_tiny = ir.ILessThanEqual(n.exponent, ir.Imm32(tiny), false);

    const IR::F32F64 up = FloatConstant(is_64, scale);
    const IR::F32F64 down = FloatConstant(is_64, 1.0 / scale);
    const IR::F32F64 one = FloatConstant(is_64, 1.0);
    const U1 is_den = ir.FPEqual(s0, den);
    const U1 is_num = ir.FPEqual(s0, num);
    // The branches in order of precedence, the last one first.
    IR::F32F64 factor = SelectFloat(numerator_tiny, up, one);
    factor = SelectFloat(quotient_denormal, SelectFloat(is_num, up, one), factor);
    factor = SelectFloat(reciprocal_denormal,
                         SelectFloat(quotient_denormal, SelectFloat(is_den, down, one), down),
                         factor);
    factor = SelectFloat(den_denormal, up, factor);
    factor = SelectFloat(near_max, SelectFloat(is_den, up, one), factor);
    const IR::F32F64 nan = FloatConstant(is_64, std::numeric_limits<f64>::quiet_NaN());
    const IR::F32F64 result = SelectFloat(no_quotient, nan, ir.FPMul(s0, factor));
    if (is_64) {
        SetDst64(inst.dst[0], result);
    } else {
        SetDst(inst.dst[0], result);
    }
    const U1 keeps_scale = ir.LogicalAnd(
        ir.LogicalNot(no_quotient),
        ir.LogicalOr(near_max, ir.LogicalAnd(ir.LogicalNot(den_denormal), quotient_denormal)));
    SetDst64(inst.dst[1], CompareMask(keeps_scale));
}

// S0 * S1 + S2, with the scale V_DIV_SCALE left in the quotient removed in the lanes whose VCC
// bit is set: S2 is the scaled quotient, so a large one (exponent above the bias) was scaled
// down and goes up by 2^64 (2^128 for doubles), a small one the other way.
void Translator::V_DIV_FMAS(bool is_64, const GcnInst& inst) {
    const U1 scaled = ir.InverseBallot(VccMask());
    const f64 scale = is_64 ? 0x1p128 : 0x1p64;
    const u32 bias = is_64 ? 1023 : 127;
    const auto fused = [&](const IR::F32F64& a, const IR::F32F64& b, const IR::F32F64& c) {
        const U1 large = ir.IGreaterThan(FieldsOf(c).exponent, ir.Imm32(bias), false);
        const IR::F32F64 factor =
            SelectFloat(scaled,
                        SelectFloat(large, FloatConstant(is_64, scale),
                                    FloatConstant(is_64, 1.0 / scale)),
                        FloatConstant(is_64, 1.0));
        return ir.FPMul(ir.FPFma(a, b, c), factor);
    };
    if (is_64) {
        Ternary<IR::F64, Width64>(*this, inst, fused);
    } else {
        Ternary<F32>(*this, inst, fused);
    }
}

// The quotient S0 of numerator S2 by denominator S1, with the special cases of division: a NaN
// operand, 0 / 0 and inf / inf give NaN, x / 0 and inf / x infinity, x / inf and 0 / x zero, all
// with the sign of the quotient, which the result always takes.
void Translator::V_DIV_FIXUP(bool is_64, const GcnInst& inst) {
    const auto fixup = [&](const IR::F32F64& quotient, const IR::F32F64& denominator,
                           const IR::F32F64& numerator) {
        const IR::F32F64 zero = FloatConstant(is_64, 0.0);
        const IR::F32F64 inf = FloatConstant(is_64, std::numeric_limits<f64>::infinity());
        const IR::F32F64 nan = FloatConstant(is_64, std::numeric_limits<f64>::quiet_NaN());
        const U1 negative = ir.LogicalXor(FloatSignBit(denominator), FloatSignBit(numerator));
        const auto with_sign = [&](const IR::F32F64& magnitude) {
            return SelectFloat(negative, ir.FPNeg(magnitude), magnitude);
        };
        const U1 den_zero = ir.FPEqual(denominator, zero);
        const U1 num_zero = ir.FPEqual(numerator, zero);
        const U1 den_inf = ir.FPIsInf(denominator);
        const U1 num_inf = ir.FPIsInf(numerator);
        IR::F32F64 result = with_sign(ir.FPAbs(quotient));
        result = SelectFloat(ir.LogicalOr(den_inf, num_zero), with_sign(zero), result);
        result = SelectFloat(ir.LogicalOr(den_zero, num_inf), with_sign(inf), result);
        const U1 undefined = ir.LogicalOr(ir.LogicalAnd(den_zero, num_zero),
                                          ir.LogicalAnd(den_inf, num_inf));
        result = SelectFloat(undefined, nan, result);
        // A NaN operand comes through quiet, the numerator's first.
        result = SelectFloat(ir.FPIsNan(denominator), ir.FPAdd(denominator, zero), result);
        return SelectFloat(ir.FPIsNan(numerator), ir.FPAdd(numerator, zero), result);
    };
    if (is_64) {
        Ternary<IR::F64, Width64>(*this, inst, fixup);
    } else {
        Ternary<F32>(*this, inst, fixup);
    }
}

// Conversions

// GCN converts toward zero, clamps to the target's range and turns NaN into 0; the host's
// conversion is undefined outside the range, so the value is clamped first. Past the largest
// float below 2^31 (or 2^32) the range's top is selected, since the clamped float converts to
// less. A double below 2^32 goes through the signed conversion in two halves.
IR::U32 Translator::FloatToInt(const IR::F32F64& value, bool is_signed) {
    const bool is_64 = value.Type() == IR::Type::F64;
    const auto constant = [&](double x) {
        return is_64 ? IR::F32F64{ir.Imm64(x)} : IR::F32F64{ir.Imm32(static_cast<f32>(x))};
    };
    const double top = is_signed ? 2147483648.0 : 4294967296.0;
    const double low = is_signed ? -2147483648.0 : 0.0;
    const double high = is_64 ? top - 1.0 : (is_signed ? 2147483520.0 : 4294967040.0);
    const IR::F32F64 clamped = ir.FPClamp(value, constant(low), constant(high));
    IR::U32 result;
    if (is_signed) {
        result = ir.ConvertFToS(32, clamped);
    } else if (!is_64) {
        result = ir.ConvertFToU(32, clamped);
    } else {
        const IR::U1 upper = ir.FPGreaterThanEqual(clamped, constant(2147483648.0));
        const IR::U32 upper_part{ir.Select(upper, ir.Imm32(0x8000'0000u), ir.Imm32(0u))};
        const IR::F32F64 lower_part =
            ir.FPAdd(clamped, ir.FPNeg(ir.ConvertUToF(64, 32, upper_part)));
        result = IR::U32{ir.IAdd(ir.ConvertFToS(32, lower_part), upper_part)};
    }
    if (!is_64) {
        const IR::U1 above = ir.FPGreaterThanEqual(value, constant(top));
        result = IR::U32{ir.Select(above, ir.Imm32(is_signed ? 0x7FFF'FFFFu : ~0u), result)};
    }
    return IR::U32{ir.Select(ir.FPIsNan(value), ir.Imm32(0u), result)};
}

void Translator::V_CVT_I32_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return FloatToInt(a, true); });
}

void Translator::V_CVT_U32_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return FloatToInt(a, false); });
}

void Translator::V_CVT_F32_I32(const GcnInst& inst) {
    Unary<U32>(*this, inst, [&](const U32& a) { return ir.ConvertSToF(32, 32, a); });
}

void Translator::V_CVT_F32_U32(const GcnInst& inst) {
    Unary<U32>(*this, inst, [&](const U32& a) { return ir.ConvertUToF(32, 32, a); });
}

void Translator::V_CVT_I32_F64(const GcnInst& inst) {
    SetDst(inst.dst[0], FloatToInt(GetSrc64<F64>(inst.src[0]), true));
}

void Translator::V_CVT_U32_F64(const GcnInst& inst) {
    SetDst(inst.dst[0], FloatToInt(GetSrc64<F64>(inst.src[0]), false));
}

void Translator::V_CVT_F64_I32(const GcnInst& inst) {
    SetDst64(inst.dst[0], ir.ConvertSToF(64, 32, GetSrc(inst.src[0])));
}

void Translator::V_CVT_F64_U32(const GcnInst& inst) {
    SetDst64(inst.dst[0], ir.ConvertUToF(64, 32, GetSrc(inst.src[0])));
}

void Translator::V_CVT_F32_F64(const GcnInst& inst) {
    SetDst(inst.dst[0], F32{ir.FPConvert(32, GetSrc64<F64>(inst.src[0]))});
}

void Translator::V_CVT_F64_F32(const GcnInst& inst) {
    SetDst64(inst.dst[0], F64{ir.FPConvert(64, GetSrc<F32>(inst.src[0]))});
}

void Translator::V_CVT_FLR_I32_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return FloatToInt(ir.FPFloor(a), true); });
}

void Translator::V_CVT_RPI_I32_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) {
        return FloatToInt(ir.FPFloor(ir.FPAdd(a, ir.Imm32(0.5f))), true);
    });
}

void Translator::V_CVT_F32_UBYTE(u32 byte, const GcnInst& inst) {
    Unary<U32>(*this, inst, [&](const U32& a) {
        return ir.ConvertUToF(32, 32, ir.BitFieldExtract(a, ir.Imm32(8 * byte), ir.Imm32(8u), false));
    });
}

void Translator::V_CVT_OFF_F32_I4(const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    if (s0.IsImmediate()) {
        return SetDst(inst.dst[0], ir.Imm32(IntToFloat[s0.U32() & 15]));
    }
    // The low four bits as a signed count of sixteenths.
    const U32 nibble = ir.BitFieldExtract(s0, ir.Imm32(0u), ir.Imm32(4u), true);
    SetDst(inst.dst[0], ir.FPMul(ir.ConvertSToF(32, 32, nibble), ir.Imm32(0.0625f)));
}

void Translator::V_CVT_F16_F32(const GcnInst& inst) {
    const F32 s0 = GetSrc<F32>(inst.src[0]);
    if (profile.support_float16) {
        const IR::F16 half{ir.FPConvert(16, s0)};
        return SetDst(inst.dst[0], U32{ir.UConvert(32, ir.BitCast<U16, IR::F16>(half))});
    }
    const U32 packed = ir.Pack2x16(NumberFormat::Float, ir.CompositeConstruct(s0, ir.Imm32(0.0f)));
    SetDst(inst.dst[0], ir.BitFieldExtract(packed, ir.Imm32(0u), ir.Imm32(16u), false));
}

void Translator::V_CVT_F32_F16(const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    if (profile.support_float16) {
        const U16 bits{ir.UConvert(16, s0)};
        return SetDst(inst.dst[0], F32{ir.FPConvert(32, ir.BitCast<IR::F16, U16>(bits))});
    }
    SetDst(inst.dst[0], F32{ir.CompositeExtract(ir.Unpack2x16(NumberFormat::Float, s0), 0)});
}

void Translator::V_CVT_PKNORM_U16_F32(const GcnInst& inst) {
    Binary<F32>(*this, inst, [&](const F32& a, const F32& b) { return ir.Pack2x16(NumberFormat::Unorm, ir.CompositeConstruct(a, b)); });
}

void Translator::V_CVT_PKNORM_I16_F32(const GcnInst& inst) {
    Binary<F32>(*this, inst, [&](const F32& a, const F32& b) { return ir.Pack2x16(NumberFormat::Snorm, ir.CompositeConstruct(a, b)); });
}

void Translator::V_CVT_PKRTZ_F16_F32(const GcnInst& inst) {
    Binary<F32>(*this, inst, [&](const F32& a, const F32& b) { return ir.Pack2x16(NumberFormat::Float, ir.CompositeConstruct(a, b)); });
}

void Translator::V_CVT_PK_U16_U32(const GcnInst& inst) {
    Binary<U32>(*this, inst, [&](const U32& a, const U32& b) {
        return ir.Pack2x16(NumberFormat::Uint, ir.CompositeConstruct(AsFloat(ir, a), AsFloat(ir, b)));
    });
}

void Translator::V_CVT_PK_I16_I32(const GcnInst& inst) {
    Binary<U32>(*this, inst, [&](const U32& a, const U32& b) {
        return ir.Pack2x16(NumberFormat::Sint, ir.CompositeConstruct(AsFloat(ir, a), AsFloat(ir, b)));
    });
}

// The rounded, clamped byte of s0 into the byte of s2 that s1 names; NaN gives 0.
void Translator::V_CVT_PK_U8_F32(const GcnInst& inst) {
    const F32 s0 = GetSrc<F32>(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    const U32 s2 = GetSrc(inst.src[2]);
    const F32 zero = ir.Imm32(0.0f);
    F32 value{ir.FPClamp(ir.FPRoundEven(s0), zero, ir.Imm32(255.0f))};
    value = F32{ir.Select(ir.FPIsNan(s0), zero, value)};
    const U32 offset{ir.ShiftLeftLogical(ir.BitwiseAnd(s1, ir.Imm32(3u)), ir.Imm32(3u))};
    SetDst(inst.dst[0], ir.BitFieldInsert(s2, ir.ConvertFToU(32, value), offset, ir.Imm32(8u)));
}

// 64-bit operations

void Translator::V_ADD_F64(const GcnInst& inst) {
    Binary<F64, Width64>(*this, inst, [&](const F64& a, const F64& b) { return ir.FPAdd(a, b); });
}

void Translator::V_MUL_F64(const GcnInst& inst) {
    Binary<F64, Width64>(*this, inst, [&](const F64& a, const F64& b) { return ir.FPMul(a, b); });
}

void Translator::V_MAX_F64(const GcnInst& inst) {
    Binary<F64, Width64>(*this, inst, [&](const F64& a, const F64& b) { return ir.FPMax(a, b); });
}

void Translator::V_MIN_F64(const GcnInst& inst) {
    Binary<F64, Width64>(*this, inst, [&](const F64& a, const F64& b) { return ir.FPMin(a, b); });
}

void Translator::V_SQRT_F64(const GcnInst& inst) {
    Unary<F64, Width64>(*this, inst, [&](const F64& a) { return ir.FPSqrt(a); });
}

void Translator::V_RSQ_F64(const GcnInst& inst) {
    Unary<F64, Width64>(*this, inst, [&](const F64& a) { return ir.FPRecipSqrt(a); });
}

void Translator::V_TRUNC_F64(const GcnInst& inst) {
    Unary<F64, Width64>(*this, inst, [&](const F64& a) { return RoundDouble(a, Rounding::Trunc); });
}

void Translator::V_CEIL_F64(const GcnInst& inst) {
    Unary<F64, Width64>(*this, inst, [&](const F64& a) { return RoundDouble(a, Rounding::Ceil); });
}

void Translator::V_RNDNE_F64(const GcnInst& inst) {
    Unary<F64, Width64>(*this, inst, [&](const F64& a) { return RoundDouble(a, Rounding::Even); });
}

// A double rounded to an integer on its bits, so that every host gives the ISA's result: the
// sign of a zero kept, halves to even. A magnitude from 2^52 on (infinities and NaNs included) is
// integral already; below 1 only the sign and whether it rounds to 1 are left; otherwise the
// fraction bits are cleared, and the magnitude goes up by one unit where the mode rounds away from
// zero (the carry may move into the exponent, as the next power of two needs).
F64 Translator::RoundDouble(const F64& value, Rounding mode) {
    const U64 bits = ir.PackUint2x32(ir.UnpackDouble2x32(value));
    const U32 high{ir.CompositeExtract(ir.UnpackDouble2x32(value), 1)};
    const U32 exponent = ir.BitFieldExtract(high, ir.Imm32(20u), ir.Imm32(11u));
    const U1 negative = ir.ILessThan(high, ir.Imm32(0u), true);
    const U64 sign{ir.BitwiseAnd(bits, ir.Imm64(u64{1} << 63))};
    const U64 magnitude{ir.BitwiseXor(bits, sign)};
    const U1 fractional = ir.INotEqual(magnitude, ir.Imm64(u64{0}));
    const auto away = [&](const U1& has_fraction, const U1& above_half, const U1& tie_odd) {
        switch (mode) {
        case Rounding::Trunc:
            return ir.Imm1(false);
        case Rounding::Floor:
            return ir.LogicalAnd(negative, has_fraction);
        case Rounding::Ceil:
            return ir.LogicalAnd(ir.LogicalNot(negative), has_fraction);
        case Rounding::Even:
            return ir.LogicalOr(above_half, tie_odd);
        }
        return ir.Imm1(false);
    };
    // Below 1: a zero of the sign, or one.
    const U1 above_half_small =
        ir.IGreaterThan(magnitude, ir.Imm64(std::bit_cast<u64>(0.5)), false);
    const U64 small{ir.Select(away(fractional, above_half_small, ir.Imm1(false)),
                              ir.BitwiseOr(sign, ir.Imm64(std::bit_cast<u64>(1.0))), sign)};
    // From 1 to 2^52: 1 to 52 fraction bits (the exponent clamped to that range, so that no shift
    // reaches the width where the other cases are selected).
    const U32 clamped = ir.UMin(ir.UMax(exponent, ir.Imm32(1023u)), ir.Imm32(1074u));
    const U32 fraction_bits{ir.ISub(ir.Imm32(1075u), clamped)};
    const U64 unit{ir.ShiftLeftLogical(ir.Imm64(u64{1}), fraction_bits)};
    const U64 mask{ir.ISub(unit, ir.Imm64(u64{1}))};
    const U64 fraction{ir.BitwiseAnd(bits, mask)};
    const U64 whole{ir.BitwiseAnd(bits, ir.BitwiseNot(mask))};
    const U64 half{ir.ShiftRightLogical(unit, ir.Imm32(1u))};
    const U1 odd = ir.INotEqual(ir.BitwiseAnd(whole, unit), ir.Imm64(u64{0}));
    const U1 rounds_away =
        away(ir.INotEqual(fraction, ir.Imm64(u64{0})), ir.IGreaterThan(fraction, half, false),
             ir.LogicalAnd(ir.IEqual(fraction, half), odd));
    const U64 middle{ir.Select(rounds_away, U64{ir.IAdd(whole, unit)}, whole)};
    const U1 is_small = ir.ILessThan(exponent, ir.Imm32(1023u), false);
    const U1 is_integral = ir.IGreaterThanEqual(exponent, ir.Imm32(1075u), false);
    const U64 rounded{ir.Select(is_integral, bits, U64{ir.Select(is_small, small, middle)})};
    return ir.PackDouble2x32(ir.UnpackUint2x32(rounded));
}

void Translator::V_LDEXP_F64(const GcnInst& inst) {
    const F64 s0 = GetSrc64<F64>(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    SetDst64(inst.dst[0], ir.FPLdexp(s0, s1));
}

namespace {

// The fraction bits of 2/pi, most significant first, 32 a word: the 1201 bits the instruction
// reads, then zeros.
constexpr std::array<u32, 38> TwoOverPiBits{
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041, 0xfe5163ab,
    0xdebbc561, 0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c, 0xfe1deb1c, 0xb129a73e,
    0xe88235f5, 0x2ebb4484, 0xe99c7026, 0xb45f7e41, 0x3991d639, 0x835339f4, 0x9c845f8b,
    0xbdf9283b, 0x1ff897ff, 0xde05980f, 0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7,
    0x4f463f66, 0x9e5fea2d, 0x7527bac7, 0xebe5f17b, 0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1,
    0x1f8d5d08, 0x56033046, 0xfc7b0000};

} // namespace

// The segment of 2/pi that range reduction of S0 by S1 needs: the 53 fraction bits after the
// first 53 * S1[4:0] (and past S0's exponent above 1077 that many more), as a double scaled to
// their place, rounded toward zero (only a denormal result loses bits). S0's exponent from 1968
// on scales the segment up by 2^128 to keep it normal. The bits are selected from the table by
// the run-time position, three words at a time.
void Translator::V_TRIG_PREOP_F64(const GcnInst& inst) {
    const F64 s0 = GetSrc64<F64>(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    const U32 high{ir.CompositeExtract(ir.UnpackDouble2x32(s0), 1)};
    const U32 exponent = ir.BitFieldExtract(high, ir.Imm32(20u), ir.Imm32(11u));
    const U32 extra{ir.Select(ir.IGreaterThan(exponent, ir.Imm32(1077u), false),
                              U32{ir.ISub(exponent, ir.Imm32(1077u))}, ir.Imm32(0u))};
    const U32 shift{ir.IAdd(ir.IMul(ir.BitwiseAnd(s1, ir.Imm32(31u)), ir.Imm32(53u)), extra)};
    const U32 word{ir.ShiftRightLogical(shift, ir.Imm32(5u))};
    const U32 bit{ir.BitwiseAnd(shift, ir.Imm32(31u))};
    std::array<U32, 3> window{ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u)};
    for (u32 k = 0; k < TwoOverPiBits.size(); ++k) {
        const U1 here = ir.IEqual(word, ir.Imm32(k));
        for (u32 j = 0; j < 3; ++j) {
            const u32 bits = k + j < TwoOverPiBits.size() ? TwoOverPiBits[k + j] : 0;
            window[j] = U32{ir.Select(here, ir.Imm32(bits), window[j])};
        }
    }
    // The 96 window bits moved up by the bit offset; the top 53 are the segment.
    const U64 top = ir.PackUint2x32(ir.CompositeConstruct(window[1], window[0]));
    const U64 moved{ir.ShiftLeftLogical(top, bit)};
    // The third word's bits that move up into the low word; none when the offset is 0 (the
    // shift amount is kept below 32 for that case, whose result is not used).
    const U32 down{ir.BitwiseAnd(ir.ISub(ir.Imm32(32u), bit), ir.Imm32(31u))};
    const U32 carried{ir.Select(ir.IEqual(bit, ir.Imm32(0u)), ir.Imm32(0u),
                                U32{ir.ShiftRightLogical(window[2], down)})};
    const U64 carried_low = ir.PackUint2x32(ir.CompositeConstruct(carried, ir.Imm32(0u)));
    const U64 joined{ir.BitwiseOr(moved, carried_low)};
    const U64 bits53{ir.ShiftRightLogical(joined, ir.Imm32(11u))};
    const U32 scale{ir.Select(ir.IGreaterThanEqual(exponent, ir.Imm32(1968u), false),
                              ir.Imm32(128u - 53u), ir.Imm32(static_cast<u32>(-53)))};
    const U32 place{ir.ISub(scale, shift)};
    // A denormal result keeps the bits from 2^-1074 on: the others are cut, toward zero.
    const U32 below{ir.ISub(ir.Imm32(static_cast<u32>(-1074)), place)};
    const U32 cut{ir.Select(ir.ILessThan(below, ir.Imm32(0u), true), ir.Imm32(0u),
                            ir.UMin(below, ir.Imm32(53u)))};
    const U64 segment{ir.ShiftLeftLogical(ir.ShiftRightLogical(bits53, cut), cut)};
    // Below 2^53, so both halves and their sum convert exactly.
    const IR::Value halves = ir.UnpackUint2x32(segment);
    const F64 low{ir.ConvertUToF(64, 32, U32{ir.CompositeExtract(halves, 0)})};
    const F64 high_part{ir.ConvertUToF(64, 32, U32{ir.CompositeExtract(halves, 1)})};
    const F64 value{ir.FPFma(high_part, ir.Imm64(0x1p32), low)};
    SetDst64(inst.dst[0], ir.FPLdexp(value, place));
}

void Translator::V_FMA_F64(const GcnInst& inst) {
    Ternary<F64, Width64>(*this, inst,
                      [&](const F64& a, const F64& b, const F64& c) { return ir.FPFma(a, b, c); });
}

void Translator::V_FLOOR_F64(const GcnInst& inst) {
    Unary<F64, Width64>(*this, inst, [&](const F64& a) { return RoundDouble(a, Rounding::Floor); });
}

void Translator::V_FRACT_F64(const GcnInst& inst) {
    Unary<F64, Width64>(*this, inst, [&](const F64& a) { return ir.FPFract(a); });
}

void Translator::V_RCP_F64(const GcnInst& inst) {
    Unary<F64, Width64>(*this, inst, [&](const F64& a) { return ir.FPRecip(a); });
}

void Translator::V_FREXP_MANT_F64(const GcnInst& inst) {
    Unary<F64, Width64>(*this, inst, [&](const F64& a) { return ir.FPFrexpSig(a); });
}

void Translator::V_FREXP_EXP_I32_F64(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.FPFrexpExp(GetSrc64<F64>(inst.src[0])));
}

// The 64-bit shifts take their amount from the low word of the second source: the IR's shift
// amount is 32 bits, and only its low six bits count.
void Translator::V_LSHL_B64(const GcnInst& inst) {
    const U64 s0 = GetSrc64(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    SetDst64(inst.dst[0], ir.ShiftLeftLogical(s0, ir.BitwiseAnd(s1, ir.Imm32(63u))));
}

void Translator::V_LSHR_B64(const GcnInst& inst) {
    const U64 s0 = GetSrc64(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    SetDst64(inst.dst[0], ir.ShiftRightLogical(s0, ir.BitwiseAnd(s1, ir.Imm32(63u))));
}

void Translator::V_ASHR_I64(const GcnInst& inst) {
    const U64 s0 = GetSrc64(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    SetDst64(inst.dst[0], ir.ShiftRightArithmetic(s0, ir.BitwiseAnd(s1, ir.Imm32(63u))));
}

// The carry of the 64-bit add goes to the instruction's scalar destination (VCC unless another
// pair is named), like every other carry of the three-operand encoding.
void Translator::V_MAD_U64_U32(const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    const U64 s2 = GetSrc64(inst.src[2]);
    const U64 product{ir.IMul(U64{ir.UConvert(64, s0)}, U64{ir.UConvert(64, s1)})};
    const U64 result{ir.IAdd(product, s2)};
    SetDst64(inst.dst[0], result);
    const U1 carry =
        ir.LogicalOr(ir.ILessThan(result, product, false), ir.ILessThan(result, s2, false));
    SetDst64(inst.dst[1], ir.Ballot(carry));
}

// The signed product and sum: the scalar destination gets bit 64 of the 65-bit result, the sign
// the sum has without wrapping.
void Translator::V_MAD_I64_I32(const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    const U64 s2 = GetSrc64(inst.src[2]);
    // Sign-extended to 64 bits: the high word repeats the sign bit.
    const auto widen = [&](const U32& value) {
        const U32 high{ir.ShiftRightArithmetic(value, ir.Imm32(31u))};
        return ir.PackUint2x32(ir.CompositeConstruct(value, high));
    };
    const U64 product{ir.IMul(widen(s0), widen(s1))};
    const U64 result{ir.IAdd(product, s2)};
    SetDst64(inst.dst[0], result);
    const auto negative = [&](const U64& value) {
        return ir.ILessThan(value, ir.Imm64(u64{0}), true);
    };
    const U1 product_negative = negative(product);
    const U1 overflow =
        ir.LogicalAnd(ir.LogicalNot(ir.LogicalXor(product_negative, negative(s2))),
                      ir.LogicalXor(product_negative, negative(result)));
    const U1 sign = ir.Select(overflow, product_negative, negative(result));
    SetDst64(inst.dst[1], ir.Ballot(sign));
}

// 16-bit operations

void Translator::V_ADD_F16(const GcnInst& inst) {
    Binary<F32, Width16>(*this, inst, [&](const F32& a, const F32& b) { return ir.FPAdd(a, b); });
}

void Translator::V_SUB_F16(const GcnInst& inst) {
    Binary<F32, Width16>(*this, inst, [&](const F32& a, const F32& b) { return ir.FPSub(a, b); });
}

void Translator::V_MUL_F16(const GcnInst& inst) {
    Binary<F32, Width16>(*this, inst, [&](const F32& a, const F32& b) { return ir.FPMul(a, b); });
}

void Translator::V_MAX_F16(const GcnInst& inst) {
    Binary<F32, Width16>(*this, inst, [&](const F32& a, const F32& b) { return ir.FPMax(a, b); });
}

void Translator::V_MIN_F16(const GcnInst& inst) {
    Binary<F32, Width16>(*this, inst, [&](const F32& a, const F32& b) { return ir.FPMin(a, b); });
}

void Translator::V_MIN3_F16(const GcnInst& inst) {
    Ternary<F32, Width16>(*this, inst,
                      [&](const F32& a, const F32& b, const F32& c) { return ir.FPMinTri(a, b, c); });
}

void Translator::V_MAX3_F16(const GcnInst& inst) {
    Ternary<F32, Width16>(*this, inst,
                      [&](const F32& a, const F32& b, const F32& c) { return ir.FPMaxTri(a, b, c); });
}

void Translator::V_MED3_F16(const GcnInst& inst) {
    Ternary<F32, Width16>(*this, inst,
                      [&](const F32& a, const F32& b, const F32& c) { return ir.FPMedTri(a, b, c); });
}

void Translator::V_LSHRREV_B16(const GcnInst& inst) {
    Binary<U32, Width16>(*this, inst, [&](const U32& a, const U32& b) { return ir.ShiftRightLogical(b, Low4(ir, a)); });
}

void Translator::V_LSHLREV_B16(const GcnInst& inst) {
    Binary<U32, Width16>(*this, inst, [&](const U32& a, const U32& b) { return ir.ShiftLeftLogical(b, Low4(ir, a)); });
}

void Translator::V_ASHRREV_I16(const GcnInst& inst) {
    Binary<U32, Width16>(*this, inst, [&](const U32& a, const U32& b) { return ir.ShiftRightArithmetic(b, Low4(ir, a)); }, true);
}

// Packed operations

void Translator::V_PK_ADD_I16(const GcnInst& inst) {
    PackedBinary<U32>(*this, inst, true, [&](const U32& a, const U32& b) { return ir.IAdd(a, b); });
}

void Translator::V_PK_SUB_I16(const GcnInst& inst) {
    PackedBinary<U32>(*this, inst, true, [&](const U32& a, const U32& b) { return ir.ISub(a, b); });
}

void Translator::V_PK_ADD_U16(const GcnInst& inst) {
    PackedBinary<U32>(*this, inst, false,
                      [&](const U32& a, const U32& b) { return ir.IAdd(a, b); });
}

void Translator::V_PK_SUB_U16(const GcnInst& inst) {
    PackedBinary<U32>(*this, inst, false,
                      [&](const U32& a, const U32& b) { return ir.ISub(a, b); });
}

void Translator::V_PK_MUL_LO_U16(const GcnInst& inst) {
    PackedBinary<U32>(*this, inst, false,
                      [&](const U32& a, const U32& b) { return ir.IMul(a, b); });
}

void Translator::V_PK_MAD_U16(const GcnInst& inst) {
    PackedTernary<U32>(*this, inst, false, [&](const U32& a, const U32& b, const U32& c) {
        return ir.IAdd(ir.IMul(a, b), c);
    });
}

void Translator::V_PK_MAX_U16(const GcnInst& inst) {
    PackedBinary<U32>(*this, inst, false,
                      [&](const U32& a, const U32& b) { return ir.UMax(a, b); });
}

void Translator::V_PK_MIN_U16(const GcnInst& inst) {
    PackedBinary<U32>(*this, inst, false,
                      [&](const U32& a, const U32& b) { return ir.UMin(a, b); });
}

// The shift amount of each half counts four bits, as for the 16-bit shifts.
void Translator::V_PK_LSHLREV_B16(const GcnInst& inst) {
    PackedBinary<U32>(*this, inst, false, [&](const U32& a, const U32& b) {
        return ir.ShiftLeftLogical(b, ir.BitwiseAnd(a, ir.Imm32(15u)));
    });
}

void Translator::V_PK_LSHRREV_B16(const GcnInst& inst) {
    PackedBinary<U32>(*this, inst, false, [&](const U32& a, const U32& b) {
        return ir.ShiftRightLogical(b, ir.BitwiseAnd(a, ir.Imm32(15u)));
    });
}

void Translator::V_PK_FMA_F16(const GcnInst& inst) {
    PackedTernary<F32>(*this, inst, false, [&](const F32& a, const F32& b, const F32& c) {
        return ir.FPFma(a, b, c);
    });
}

void Translator::V_PK_ADD_F16(const GcnInst& inst) {
    PackedBinary<F32>(*this, inst, false,
                      [&](const F32& a, const F32& b) { return ir.FPAdd(a, b); });
}

void Translator::V_PK_MUL_F16(const GcnInst& inst) {
    PackedBinary<F32>(*this, inst, false,
                      [&](const F32& a, const F32& b) { return ir.FPMul(a, b); });
}

void Translator::V_PK_MIN_F16(const GcnInst& inst) {
    PackedBinary<F32>(*this, inst, false,
                      [&](const F32& a, const F32& b) { return ir.FPMin(a, b); });
}

void Translator::V_PK_MAX_F16(const GcnInst& inst) {
    PackedBinary<F32>(*this, inst, false,
                      [&](const F32& a, const F32& b) { return ir.FPMax(a, b); });
}

// Mixed-precision multiply-add

void Translator::V_MAD_MIX_F32(const GcnInst& inst) {
    const F32 s0 = GetSrcMix(inst.src[0]);
    const F32 s1 = GetSrcMix(inst.src[1]);
    const F32 s2 = GetSrcMix(inst.src[2]);
    SetDst(inst.dst[0], ir.FPAdd(ir.FPMul(s0, s1), s2));
}

namespace {

// The F16 bits of a mixed-precision result.
U16 HalfBits(IR::IREmitter& ir, const F32& value) {
    return ir.BitCast<U16, IR::F16>(IR::F16{ir.FPConvert(16, value)});
}

} // namespace

void Translator::V_MAD_MIXLO_F16(const GcnInst& inst) {
    const F32 s0 = GetSrcMix(inst.src[0]);
    const F32 s1 = GetSrcMix(inst.src[1]);
    const F32 s2 = GetSrcMix(inst.src[2]);
    const U16 half = HalfBits(ir, F32{ir.FPAdd(ir.FPMul(s0, s1), s2)});
    const U32 old = GetSrc(inst.dst[0]);
    SetDst(inst.dst[0], ir.BitFieldInsert(old, U32{ir.UConvert(32, half)}, ir.Imm32(0u),
                                          ir.Imm32(16u)));
}

void Translator::V_MAD_MIXHI_F16(const GcnInst& inst) {
    const F32 s0 = GetSrcMix(inst.src[0]);
    const F32 s1 = GetSrcMix(inst.src[1]);
    const F32 s2 = GetSrcMix(inst.src[2]);
    const U16 half = HalfBits(ir, F32{ir.FPAdd(ir.FPMul(s0, s1), s2)});
    const U32 old = GetSrc(inst.dst[0]);
    SetDst(inst.dst[0], ir.BitFieldInsert(old, U32{ir.UConvert(32, half)}, ir.Imm32(16u),
                                          ir.Imm32(16u)));
}

// Cube-map coordinates: the major axis is z when |z| is at least |x| and |y|, else y when |y| is
// at least |x|, else x.

F32 Translator::SelectCubeResult(const F32& x, const F32& y, const F32& z, const F32& x_res,
                                 const F32& y_res, const F32& z_res) {
    const F32 abs_x{ir.FPAbs(x)};
    const F32 abs_y{ir.FPAbs(y)};
    const F32 abs_z{ir.FPAbs(z)};
    const U1 z_face =
        ir.LogicalAnd(ir.FPGreaterThanEqual(abs_z, abs_x), ir.FPGreaterThanEqual(abs_z, abs_y));
    const U1 y_face = ir.FPGreaterThanEqual(abs_y, abs_x);
    return F32{ir.Select(z_face, z_res, ir.Select(y_face, y_res, x_res))};
}

void Translator::V_CUBEID_F32(const GcnInst& inst) {
    Ternary<F32>(*this, inst, [&](const F32& x, const F32& y, const F32& z) -> F32 {
        if (profile.support_gcn_shader) {
            return ir.CubeFaceIndex(ir.CompositeConstruct(x, y, z));
        }
        const F32 zero = ir.Imm32(0.0f);
        const U1 x_neg = ir.FPLessThan(x, zero);
        const U1 y_neg = ir.FPLessThan(y, zero);
        const U1 z_neg = ir.FPLessThan(z, zero);
        const F32 x_face{ir.Select(x_neg, ir.Imm32(1.0f), ir.Imm32(0.0f))};
        const F32 y_face{ir.Select(y_neg, ir.Imm32(3.0f), ir.Imm32(2.0f))};
        const F32 z_face{ir.Select(z_neg, ir.Imm32(5.0f), ir.Imm32(4.0f))};
        return SelectCubeResult(x, y, z, x_face, y_face, z_face);
    });
}

void Translator::V_CUBESC_F32(const GcnInst& inst) {
    Ternary<F32>(*this, inst, [&](const F32& x, const F32& y, const F32& z) {
        const F32 zero = ir.Imm32(0.0f);
        const U1 x_neg = ir.FPLessThan(x, zero);
        const U1 z_neg = ir.FPLessThan(z, zero);
        const F32 x_res{ir.Select(x_neg, z, ir.FPNeg(z))};
        const F32 z_res{ir.Select(z_neg, ir.FPNeg(x), x)};
        return SelectCubeResult(x, y, z, x_res, x, z_res);
    });
}

void Translator::V_CUBETC_F32(const GcnInst& inst) {
    Ternary<F32>(*this, inst, [&](const F32& x, const F32& y, const F32& z) {
        const F32 neg_y{ir.FPNeg(y)};
        const F32 y_res{ir.Select(ir.FPLessThan(y, ir.Imm32(0.0f)), ir.FPNeg(z), z)};
        return SelectCubeResult(x, y, z, neg_y, y_res, neg_y);
    });
}

void Translator::V_CUBEMA_F32(const GcnInst& inst) {
    Ternary<F32>(*this, inst, [&](const F32& x, const F32& y, const F32& z) {
        const F32 two = ir.Imm32(2.0f);
        const F32 x_res{ir.FPMul(x, two)};
        const F32 y_res{ir.FPMul(y, two)};
        const F32 z_res{ir.FPMul(z, two)};
        return SelectCubeResult(x, y, z, x_res, y_res, z_res);
    });
}

// Relative register moves: every register of the window from the base to the last allocated
// one is read (and for a write rewritten), selected by M0; an index past the window reads v0.

U32 Translator::VMovRelSHelper(u32 src_vgprno, const U32& m0) {
    U32 result = ir.GetVectorReg(IR::VectorReg(0));
    for (u32 i = 0; src_vgprno + i < runtime_info.num_allocated_vgprs; ++i) {
        const U32 value = ir.GetVectorReg(IR::VectorReg(src_vgprno + i));
        result = U32{ir.Select(ir.IEqual(m0, ir.Imm32(i)), value, result)};
    }
    return result;
}

void Translator::VMovRelDHelper(u32 dst_vgprno, const U32& src_val, const U32& m0) {
    for (u32 i = 0; dst_vgprno + i < runtime_info.num_allocated_vgprs; ++i) {
        const IR::VectorReg reg{dst_vgprno + i};
        const U32 old = ir.GetVectorReg(reg);
        ir.SetVectorReg(reg, U32{ir.Select(ir.IEqual(m0, ir.Imm32(i)), src_val, old)});
    }
}

void Translator::V_MOVRELD_B32(const GcnInst& inst) {
    const U32 value = GetSrc(inst.src[0]);
    const U32 m0 = ir.GetM0();
    VMovRelDHelper(inst.dst[0].code, value, m0);
}

void Translator::V_MOVRELS_B32(const GcnInst& inst) {
    const U32 m0 = ir.GetM0();
    SetDst(inst.dst[0], VMovRelSHelper(inst.src[0].code, m0));
}

void Translator::V_MOVRELSD_B32(const GcnInst& inst) {
    const U32 m0 = ir.GetM0();
    const U32 value = VMovRelSHelper(inst.src[0].code, m0);
    VMovRelDHelper(inst.dst[0].code, value, m0);
}

// Bit scans and frexp

void Translator::V_FFBH_U32(const GcnInst& inst) {
    Unary<U32>(*this, inst, [&](const U32& a) { return LeadingZeros(ir, a); });
}

void Translator::V_FFBH_I32(const GcnInst& inst) {
    Unary<U32>(*this, inst, [&](const U32& a) {
        const U1 has_sign_change =
            ir.LogicalAnd(ir.INotEqual(a, ir.Imm32(0u)), ir.INotEqual(a, ir.Imm32(~0u)));
        const U32 leading{ir.ISub(ir.Imm32(31u), ir.FindSMsb(a))};
        return ir.Select(has_sign_change, leading, ir.Imm32(~0u));
    });
}

void Translator::V_FFBL_B32(const GcnInst& inst) {
    Unary<U32>(*this, inst, [&](const U32& a) { return ir.FindILsb(a); });
}

void Translator::V_FREXP_EXP_I32_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPFrexpExp(a); });
}

void Translator::V_FREXP_MANT_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPFrexpSig(a); });
}

} // namespace Shader::Gcn
