// Operand readers and destination writers: the one place where an operand's kind, constant code
// and modifiers become IR values, in 32-bit, 16-bit, 64-bit, packed and mixed-precision widths.
#include <bit>
#include <numbers>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/guest_data_error.h"

namespace Shader::Gcn {

namespace {

using Kind = OperandKind;

// Being noreturn, it can end a switch in a function that returns a value, and readers can call it
// without a fallback result.
[[noreturn]] void UnexpectedOperand(const InstOperand& operand) {
    RefuseGuestData("Unexpected operand: {}", static_cast<u32>(operand.kind));
}

// The values of the float inline constants 240 to 247.
std::optional<f32> FloatConstant(Kind kind) {
    // An empty result means "not one of these", not an error: both callers go on to try the
    // integer and literal kinds.
    switch (kind) {
    case Kind::FloatHalf:
        return 0.5f;
    case Kind::FloatMinusHalf:
        return -0.5f;
    case Kind::FloatOne:
        return 1.0f;
    case Kind::FloatMinusOne:
        return -1.0f;
    case Kind::FloatTwo:
        return 2.0f;
    case Kind::FloatMinusTwo:
        return -2.0f;
    case Kind::FloatFour:
        return 4.0f;
    case Kind::FloatMinusFour:
        return -4.0f;
    default:
        return std::nullopt;
    }
}

// The bit pattern of a constant operand as the 32-bit readers see it: integer constants keep their
// integer bits whether read as integer or float, float constants their F32 bits.
std::optional<u32> ConstantBits32(const InstOperand& operand) {
    if (const auto value = FloatConstant(operand.kind)) {
        return std::bit_cast<u32>(*value);
    }
    switch (operand.kind) {
    case Kind::Zero:
        return 0u;
    case Kind::PosInt:
        // Code 133 gives 5.
        return operand.code - 128;
    case Kind::NegInt:
        // The subtraction is done signed, then reinterpreted: code 193 gives -1, which is
        // 0xFFFFFFFF.
        return static_cast<u32>(192 - static_cast<s32>(operand.code));
    case Kind::InvTwoPi:
        return 0x3E22F983u; // 1/(2*pi) rounded to F32
    case Kind::Literal:
        // For a literal the code field holds the 32-bit value itself, not a register number or
        // constant code.
        return operand.code;
    default:
        return std::nullopt;
    }
}

// The same for the 64-bit readers; a 64-bit float reads a literal as its high word.
std::optional<u64> ConstantBits64(const InstOperand& operand, bool as_float) {
    // The constant is widened to a double first, so 0.5 becomes 0x3FE0000000000000. An integer
    // read of the same operand gets these double bits too.
    if (const auto value = FloatConstant(operand.kind)) {
        return std::bit_cast<u64>(static_cast<f64>(*value));
    }
    switch (operand.kind) {
    case Kind::Zero:
        return u64{0};
    case Kind::PosInt:
        return u64{operand.code - 128};
    case Kind::NegInt:
        // Computed in 64 bits so that the sign fills the high word: code 193 gives all ones, not
        // 0x00000000FFFFFFFF.
        return static_cast<u64>(s64{192} - operand.code);
    case Kind::Literal:
        // A literal of 0x3FF00000 therefore reads as the double 1.0, while an integer read
        // zero-extends it to 64 bits.
        return as_float ? u64{operand.code} << 32 : u64{operand.code};
    default:
        return std::nullopt;
    }
}

// The register kinds that the 16-bit, mixed-precision and packed readers accept. This is narrower
// than GetRegister32, which also takes VccHi and M0; those readers refuse both.
bool IsRegister(Kind kind) {
    return kind == Kind::Sgpr || kind == Kind::VccLo || kind == Kind::Vgpr;
}

} // namespace

// Returns the untouched register bits as an integer. Modifiers, half selection and
// reinterpretation as float are left to the readers built on top.
IR::U32 Translator::GetRegister32(const InstOperand& operand) {
    switch (operand.kind) {
    case Kind::Sgpr:
        return ir.GetScalarReg(IR::ScalarReg(operand.code));
    case Kind::VccLo:
        return ir.GetVccLo();
    case Kind::VccHi:
        return ir.GetVccHi();
    case Kind::M0:
        return ir.GetM0();
    case Kind::Vgpr:
        return ir.GetVectorReg(IR::VectorReg(operand.code));
    default:
        UnexpectedOperand(operand);
    }
}

IR::U64 Translator::VccMask() {
    const IR::U32 lo = ir.GetVccLo();
    const IR::U32 hi = ir.GetVccHi();
    return ir.PackUint2x32(ir.CompositeConstruct(lo, hi));
}

// Reads without applying abs or neg; GetSrc adds them. The type of the result follows as_float,
// which the callers rely on when they wrap it as U32 or F32. Constants are tried first because
// they need no register access.
IR::U32F32 Translator::GetSrcRaw(const InstOperand& operand, bool as_float) {
    if (const auto bits = ConstantBits32(operand)) {
        return as_float ? IR::U32F32{ir.Imm32(std::bit_cast<f32>(*bits))}
                        : IR::U32F32{ir.Imm32(*bits)};
    }
    IR::U32 value;
    switch (operand.kind) {
    case Kind::Sgpr:
    case Kind::VccLo:
    case Kind::VccHi:
    case Kind::M0:
    case Kind::Vgpr:
        value = GetRegister32(operand);
        break;
    case Kind::ExecLo:
    case Kind::ExecHi: {
        // EXEC is held as one boolean per lane, so it has to be gathered into a 64-bit mask before
        // a 32-bit half can be taken. Lanes 0 to 31 are in the low word, 32 to 63 in the high one.
        const IR::Value words = ir.UnpackUint2x32(ir.Ballot(ir.GetExec()));
        value = IR::U32{ir.CompositeExtract(words, operand.kind == Kind::ExecLo ? 0 : 1)};
        break;
    }
    case Kind::Scc:
        // SCC is a boolean that reads as integer 1 or 0. Those bits have no use as a float, so a
        // float read is refused.
        if (as_float) {
            UnexpectedOperand(operand);
        }
        value = IR::U32{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
        break;
    case Kind::SdwaWord:
        // An SDWA or DPP operand stops the translation here, whereas GetSrc16Raw logs an error and
        // goes on with zero.
        RefuseGuestData("unhandled SDWA");
    case Kind::DppWord:
        RefuseGuestData("unhandled DPP");
    default:
        UnexpectedOperand(operand);
    }
    if (as_float) {
        // Only the type changes: a register holding 0x3F800000 reads as 1.0, with no integer to
        // float conversion.
        return ir.BitCast<IR::F32, IR::U32>(value);
    }
    return value;
}

// The input modifiers, abs before neg: on bit 31 of an integer, as float operations on a float.
IR::U32 Translator::IntegerModifiers(const InstOperand& operand, IR::U32 value) {
    // With both modifiers the result is the negated absolute value: 0x3F800000 and 0xBF800000 both
    // end as 0xBF800000. In the other order, abs would cancel the negation.
    if (operand.abs) {
        value = IR::U32{ir.BitwiseAnd(value, ir.Imm32(0x7FFFFFFFu))};
    }
    if (operand.neg) {
        value = IR::U32{ir.BitwiseXor(value, ir.Imm32(0x80000000u))};
    }
    return value;
}

// Shared by the 32-bit, 16-bit and 64-bit float readers. The order matters here as well, since abs
// after neg would lose the sign.
IR::F32F64 Translator::FloatModifiers(const InstOperand& operand, IR::F32F64 value) {
    if (operand.abs) {
        value = ir.FPAbs(value);
    }
    if (operand.neg) {
        value = ir.FPNeg(value);
    }
    return value;
}

template <>
IR::U32 Translator::GetSrc<IR::U32>(const InstOperand& operand) {
    return IntegerModifiers(operand, IR::U32{GetSrcRaw(operand, false)});
}

template <>
IR::F32 Translator::GetSrc<IR::F32>(const InstOperand& operand) {
    return IR::F32{FloatModifiers(operand, IR::F32{GetSrcRaw(operand, true)})};
}

IR::U32F32 Translator::GetSrc16Raw(const InstOperand& operand, bool as_float, bool is_signed) {
    // The bits serve only as a test here. A constant is returned at its full 32-bit value, so
    // neither op_sel nor is_signed affects it, and a float constant stays a 32-bit float.
    if (ConstantBits32(operand)) {
        return GetSrcRaw(operand, as_float);
    }
    if (operand.kind == Kind::SdwaWord || operand.kind == Kind::DppWord) {
        LOG_ERROR("Render.Recompiler", "{}",
                  operand.kind == Kind::SdwaWord ? "unhandled SDWA" : "unhandled DPP");
        return as_float ? IR::U32F32{ir.Imm32(0.0f)} : IR::U32F32{ir.Imm32(0u)};
    }
    if (!IsRegister(operand.kind)) {
        UnexpectedOperand(operand);
    }
    const IR::U32 reg = GetRegister32(operand);
    const u32 half = operand.op_sel ? 1 : 0;
    if (as_float) {
        // Unpacking as Float also widens the chosen half to a 32-bit float, so callers compute in
        // F32.
        return IR::F32{ir.CompositeExtract(ir.Unpack2x16(AmdGpu::NumberFormat::Float, reg), half)};
    }
    // Unpack2x16 delivers its lanes typed as F32 even for Uint, so the lane is cast back to
    // integer bits. The extract then widens it: 0xFFFF becomes -1 when signed and 65535 when not.
    const IR::F32 lane{ir.CompositeExtract(ir.Unpack2x16(AmdGpu::NumberFormat::Uint, reg), half)};
    return ir.BitFieldExtract(ir.BitCast<IR::U32, IR::F32>(lane), ir.Imm32(0u), ir.Imm32(16u),
                              is_signed);
}

template <>
IR::U32 Translator::GetSrc16<IR::U32>(const InstOperand& operand, bool is_signed) {
    return IntegerModifiers(operand, IR::U32{GetSrc16Raw(operand, false, is_signed)});
}

template <>
IR::F32 Translator::GetSrc16<IR::F32>(const InstOperand& operand, bool is_signed) {
    return IR::F32{FloatModifiers(operand, IR::F32{GetSrc16Raw(operand, true, is_signed)})};
}

// The 64-bit counterpart of GetSrcRaw, again without modifiers. A register operand names the low
// word of a pair and the next register is the high word, so code 10 reads registers 10 and 11.
IR::U64F64 Translator::GetSrc64Raw(const InstOperand& operand, bool as_float) {
    // ConstantBits64 has no pattern for this constant, so a 64-bit read of it is refused up front.
    if (operand.kind == Kind::InvTwoPi) {
        UnexpectedOperand(operand);
    }
    if (const auto bits = ConstantBits64(operand, as_float)) {
        return as_float ? IR::U64F64{ir.Imm64(std::bit_cast<f64>(*bits))}
                        : IR::U64F64{ir.Imm64(*bits)};
    }
    IR::Value words;
    switch (operand.kind) {
    case Kind::Sgpr: {
        const IR::U32 lo = ir.GetScalarReg(IR::ScalarReg(operand.code));
        const IR::U32 hi = ir.GetScalarReg(IR::ScalarReg(operand.code + 1));
        words = ir.CompositeConstruct(lo, hi);
        break;
    }
    case Kind::Vgpr: {
        const IR::U32 lo = ir.GetVectorReg(IR::VectorReg(operand.code));
        const IR::U32 hi = ir.GetVectorReg(IR::VectorReg(operand.code + 1));
        words = ir.CompositeConstruct(lo, hi);
        break;
    }
    case Kind::VccLo: {
        const IR::U32 lo = ir.GetVccLo();
        const IR::U32 hi = ir.GetVccHi();
        words = ir.CompositeConstruct(lo, hi);
        break;
    }
    case Kind::ExecLo:
        if (as_float) {
            UnexpectedOperand(operand);
        }
        // The mask is already a 64-bit integer, so it returns directly instead of going through
        // the word pair that the other kinds build.
        return ir.Ballot(ir.GetExec());
    default:
        UnexpectedOperand(operand);
    }
    if (as_float) {
        return ir.PackDouble2x32(words);
    }
    return ir.PackUint2x32(words);
}

template <>
IR::U64 Translator::GetSrc64<IR::U64>(const InstOperand& operand) {
    IR::U64 value{GetSrc64Raw(operand, false)};
    // Without modifiers the value passes through as read, which avoids emitting an unpack and
    // repack that change nothing.
    if (!operand.abs && !operand.neg) {
        return value;
    }
    // The modifiers act on the sign bit of the high word.
    const IR::Value words = ir.UnpackUint2x32(value);
    const IR::U32 lo{ir.CompositeExtract(words, 0)};
    IR::U32 hi{ir.CompositeExtract(words, 1)};
    if (operand.abs) {
        hi = IR::U32{ir.BitwiseAnd(hi, ir.Imm32(0x7FFFFFFFu))};
    }
    if (operand.neg) {
        hi = IR::U32{ir.BitwiseXor(hi, ir.Imm32(0x80000000u))};
    }
    return ir.PackUint2x32(ir.CompositeConstruct(lo, hi));
}

template <>
IR::F64 Translator::GetSrc64<IR::F64>(const InstOperand& operand) {
    return IR::F64{FloatModifiers(operand, IR::F64{GetSrc64Raw(operand, true)})};
}

IR::F32 Translator::GetSrcMix(const InstOperand& operand) {
    IR::F32 value;
    if (ConstantBits32(operand)) {
        value = IR::F32{GetSrcRaw(operand, true)};
    } else if (IsRegister(operand.kind)) {
        // Here op_sel_hi chooses the width and op_sel the half. With op_sel_hi set, op_sel picks
        // the high or low half as a 16-bit float; with it clear, the whole register is one 32-bit
        // float and op_sel is ignored.
        if (operand.op_sel_hi) {
            const IR::U32 reg = GetRegister32(operand);
            value = IR::F32{ir.CompositeExtract(ir.Unpack2x16(AmdGpu::NumberFormat::Float, reg),
                                                operand.op_sel ? 1 : 0)};
        } else {
            value = IR::F32{GetSrcRaw(operand, true)};
        }
    } else {
        UnexpectedOperand(operand);
    }
    // In the mixed-precision encoding the high negate bit is the absolute-value modifier.
    if (operand.neg_hi) {
        value = IR::F32{ir.FPAbs(value)};
    }
    // Comes after the absolute value, so both bits together give the negated magnitude.
    if (operand.neg) {
        value = IR::F32{ir.FPNeg(value)};
    }
    return value;
}

template <>
std::pair<IR::U32, IR::U32> Translator::GetSrcPk<IR::U32>(const InstOperand& operand,
                                                           bool is_signed) {
    IR::U32 lo, hi;
    if (const auto bits = ConstantBits32(operand)) {
        // A constant occupies the low half only, and a lane that selects the high half reads zero.
        // The integer 5 with op_sel clear and op_sel_hi set gives the pair (5, 0).
        lo = operand.op_sel ? ir.Imm32(0u) : ir.Imm32(*bits);
        hi = operand.op_sel_hi ? ir.Imm32(0u) : ir.Imm32(*bits);
    } else if (IsRegister(operand.kind)) {
        // Unpacked once for both lanes. Each lane then makes its own selection, so the two may
        // swap halves or both read the same one.
        const IR::Value lanes = ir.Unpack2x16(AmdGpu::NumberFormat::Uint, GetRegister32(operand));
        const auto lane = [&](bool high) {
            const IR::F32 bits{ir.CompositeExtract(lanes, high ? 1 : 0)};
            return ir.BitFieldExtract(ir.BitCast<IR::U32, IR::F32>(bits), ir.Imm32(0u),
                                      ir.Imm32(16u), is_signed);
        };
        lo = lane(operand.op_sel);
        hi = lane(operand.op_sel_hi);
    } else {
        UnexpectedOperand(operand);
    }
    // A true integer negation per lane, unlike IntegerModifiers, which flips the sign bit: a lane
    // of 3 becomes -3.
    if (operand.neg) {
        lo = IR::U32{ir.INeg(lo)};
    }
    if (operand.neg_hi) {
        hi = IR::U32{ir.INeg(hi)};
    }
    return {lo, hi};
}

template <>
std::pair<IR::F32, IR::F32> Translator::GetSrcPk<IR::F32>(const InstOperand& operand, bool) {
    IR::F32 lo, hi;
    if (const auto bits = ConstantBits32(operand)) {
        lo = operand.op_sel ? ir.Imm32(0.0f) : ir.Imm32(std::bit_cast<f32>(*bits));
        hi = operand.op_sel_hi ? ir.Imm32(0.0f) : ir.Imm32(std::bit_cast<f32>(*bits));
    } else if (IsRegister(operand.kind)) {
        const IR::Value lanes = ir.Unpack2x16(AmdGpu::NumberFormat::Float, GetRegister32(operand));
        // Both lanes are widened to 32-bit floats here, and SetDstPk narrows them again when the
        // result is packed.
        lo = IR::F32{ir.CompositeExtract(lanes, operand.op_sel ? 1 : 0)};
        hi = IR::F32{ir.CompositeExtract(lanes, operand.op_sel_hi ? 1 : 0)};
    } else {
        UnexpectedOperand(operand);
    }
    if (operand.neg) {
        lo = IR::F32{ir.FPNeg(lo)};
    }
    if (operand.neg_hi) {
        hi = IR::F32{ir.FPNeg(hi)};
    }
    return {lo, hi};
}

// Integers pass through unchanged, so a caller can hand over raw bits without having them scaled.
// For floats the multiplier comes before the clamp: 0.75 with a multiplier of 2 gives 1.5, then
// 1.0. Clamping first would leave 1.5, outside the range. A multiplier of 0 means none.
IR::U32F32 Translator::ApplyOutputModifiers(const InstOperand& operand, const IR::U32F32& value) {
    if (value.Type() != IR::Type::F32) {
        return value;
    }
    IR::F32 result{value};
    if (operand.omod != 0.0f) {
        result = IR::F32{ir.FPMul(result, ir.Imm32(operand.omod))};
    }
    if (operand.clamp) {
        result = IR::F32{ir.FPSaturate(result)};
    }
    return result;
}

// The output modifiers are applied in here, so callers pass the plain result; applying them
// beforehand would scale a float twice.
void Translator::SetDst(const InstOperand& operand, const IR::U32F32& value) {
    const IR::U32F32 result = ApplyOutputModifiers(operand, value);
    // The VCC and M0 setters take integer bits, so a float is reinterpreted for them. The scalar
    // and vector register setters receive the value with its own type.
    const auto bits = [&] {
        return result.Type() == IR::Type::F32 ? ir.BitCast<IR::U32, IR::F32>(IR::F32{result})
                                              : IR::U32{result};
    };
    switch (operand.kind) {
    case Kind::Sgpr:
        return ir.SetScalarReg(IR::ScalarReg(operand.code), result);
    case Kind::VccLo:
        return ir.SetVccLo(bits());
    case Kind::VccHi:
        return ir.SetVccHi(bits());
    case Kind::M0:
        return ir.SetM0(bits());
    case Kind::Vgpr:
        return ir.SetVectorReg(IR::VectorReg(operand.code), result);
    default:
        RefuseGuestData("Unknown field {}", static_cast<u32>(operand.kind));
    }
}

void Translator::SetDst64(const InstOperand& operand, const IR::U64F64& value) {
    IR::U64F64 result = value;
    // Multiplier and clamp act on doubles only, in the same order as in ApplyOutputModifiers. A
    // 64-bit integer is written as it is, even with clamp set.
    const bool is_float = value.Type() == IR::Type::F64;
    if (is_float) {
        if (operand.omod != 0.0f) {
            result = ir.FPMul(IR::F64{result}, ir.Imm64(static_cast<f64>(operand.omod)));
        }
        if (operand.clamp) {
            result = ir.FPSaturate(IR::F64{result});
        }
    }
    // Splits the value into low word 0 and high word 1, which go to the named register and the one
    // after it.
    const IR::Value words =
        is_float ? ir.UnpackDouble2x32(IR::F64{result}) : ir.UnpackUint2x32(IR::U64{result});
    const auto word = [&](u32 index) { return IR::U32{ir.CompositeExtract(words, index)}; };
    switch (operand.kind) {
    case Kind::Sgpr:
        ir.SetScalarReg(IR::ScalarReg(operand.code + 1), word(1));
        ir.SetScalarReg(IR::ScalarReg(operand.code), word(0));
        return;
    case Kind::VccLo:
        ir.SetVccLo(word(0));
        ir.SetVccHi(word(1));
        return;
    case Kind::ExecLo: {
        // EXEC needs the whole mask, not two words, so a double is repacked as integer bits first.
        // InverseBallot then turns the mask back into one boolean per lane.
        const IR::U64 mask = is_float ? ir.PackUint2x32(words) : IR::U64{result};
        ir.SetExec(ir.InverseBallot(mask));
        return;
    }
    case Kind::Vgpr:
        ir.SetVectorReg(IR::VectorReg(operand.code + 1), word(1));
        ir.SetVectorReg(IR::VectorReg(operand.code), word(0));
        return;
    default:
        UnexpectedOperand(operand);
    }
}

void Translator::SetDst16(const InstOperand& operand, const IR::U32F32& value, bool is_signed) {
    IR::U32 bits;
    if (value.Type() == IR::Type::F32) {
        // Scaling and clamping happen at 32-bit precision, before the value is narrowed to 16
        // bits.
        const IR::F32 result{ApplyOutputModifiers(operand, value)};
        const IR::F16 half{ir.FPConvert(16, result)};
        bits = IR::U32{ir.UConvert(32, ir.BitCast<IR::U16, IR::F16>(half))};
    } else {
        bits = IR::U32{value};
        if (operand.clamp) {
            // A signed 40000 saturates to 32767 and an unsigned 70000 to 65535. Without the clamp,
            // the insert below keeps just the low 16 bits.
            bits = is_signed ? ir.SClamp(bits, ir.Imm32(-32768), ir.Imm32(32767))
                             : ir.UMin(bits, ir.Imm32(0xFFFFu));
        }
    }
    // Only the named half changes: the register is read, merged and written back.
    if (operand.kind != Kind::Vgpr && operand.kind != Kind::Sgpr) {
        UnexpectedOperand(operand);
    }
    const IR::U32 old = GetRegister32(operand);
    // With op_sel set, 0x1234 written over 0xAAAABBBB gives 0x1234BBBB; with it clear, 0xAAAA1234.
    const IR::U32 merged{
        ir.BitFieldInsert(old, bits, ir.Imm32(operand.op_sel ? 16u : 0u), ir.Imm32(16u))};
    // The merged word is an integer, so SetDst does not apply the float modifiers a second time to
    // a register that now holds two halves.
    SetDst(operand, merged);
}

template <>
void Translator::SetDstPk<IR::U32>(const InstOperand& operand,
                                   const std::pair<IR::U32, IR::U32>& value, bool is_signed) {
    auto [lo, hi] = value;
    // Each lane saturates on its own while still 32 bits wide. After packing, the excess bits that
    // show an overflow would be gone.
    if (operand.clamp) {
        const auto clamp = [&](const IR::U32& lane) {
            return is_signed ? ir.SClamp(lane, ir.Imm32(-32768), ir.Imm32(32767))
                             : ir.UMin(lane, ir.Imm32(0xFFFFu));
        };
        lo = clamp(lo);
        hi = clamp(hi);
    }
    // Pack2x16 takes its lanes typed as F32, the mirror of what Unpack2x16 returns, so the
    // integers are reinterpreted and not converted.
    const IR::F32 lo_bits = ir.BitCast<IR::F32, IR::U32>(lo);
    const IR::F32 hi_bits = ir.BitCast<IR::F32, IR::U32>(hi);
    SetDst(operand, ir.Pack2x16(AmdGpu::NumberFormat::Uint, ir.CompositeConstruct(lo_bits, hi_bits)));
}

template <>
void Translator::SetDstPk<IR::F32>(const InstOperand& operand,
                                   const std::pair<IR::F32, IR::F32>& value, bool) {
    auto [lo, hi] = value;
    // Saturates each lane to the range 0 to 1 before packing, because a clamp on the packed word
    // would treat two halves as one number.
    if (operand.clamp) {
        lo = IR::F32{ir.FPSaturate(lo)};
        hi = IR::F32{ir.FPSaturate(hi)};
    }
    SetDst(operand, ir.Pack2x16(AmdGpu::NumberFormat::Float, ir.CompositeConstruct(lo, hi)));
}

// Reads consecutive scalar registers, the first becoming component 0. The count must be 2 to 4: a
// composite needs at least two parts, and the local array holds four.
IR::Value ScalarRegisterGroup(IR::IREmitter& ir, u32 first, u32 count) {
    ASSERT(count >= 2 && count <= 4);
    std::array<IR::Value, 4> regs;
    for (u32 i = 0; i < count; ++i) {
        regs[i] = ir.GetScalarReg(IR::ScalarReg{first} + static_cast<int>(i));
    }
    return ir.CompositeConstruct(std::span{regs.data(), count});
}

// The vector register version, with the same limits on count. The flag sets the type of all
// components alike, so the composite is never mixed.
IR::Value VectorRegisterGroup(IR::IREmitter& ir, u32 first, u32 count, bool as_float) {
    ASSERT(count >= 2 && count <= 4);
    std::array<IR::Value, 4> regs;
    for (u32 i = 0; i < count; ++i) {
        const IR::VectorReg reg = IR::VectorReg{first} + static_cast<int>(i);
        regs[i] = as_float ? IR::Value{ir.GetVectorReg<IR::F32>(reg)} : IR::Value{ir.GetVectorReg(reg)};
    }
    return ir.CompositeConstruct(std::span{regs.data(), count});
}

// The first register supplies the low 32 bits and the next one the high 32 bits.
IR::U64 VectorRegisterPair(IR::IREmitter& ir, u32 first) {
    return ir.PackUint2x32(VectorRegisterGroup(ir, first, 2));
}

// Gives each key a vector register of its own and returns the same one on later calls. If the next
// free number is 40, the first key gets 40, a second key 41, and the first key again 40. Nothing
// is handed back here, so each new key uses up a register.
u32 Translator::GetScratchVgpr(u32 key) {
    if (const auto it = vgpr_map.find(key); it != vgpr_map.end()) {
        return it->second;
    }
    // Checked before the counter moves, so a number outside the register file is neither returned
    // nor stored in the map.
    REFUSE_UNLESS(next_vgpr_num < IR::NUM_VECTOR_REGS, "Out of VGPRs");
    const u32 reg = next_vgpr_num++;
    vgpr_map.emplace(key, reg);
    return reg;
}

} // namespace Shader::Gcn
