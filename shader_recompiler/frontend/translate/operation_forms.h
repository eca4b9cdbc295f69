// The common shape of the ALU handlers: read the operation's sources from src0 onwards, all of
// one type and width, and write its result to dst0 in that width. Each returns the value it
// wrote, for handlers that derive SCC from it.
#pragma once

#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

// The readers and writer of one operand width; `is_signed` matters to the 16-bit integer ones.
struct Width32 {
    template <typename T>
    static T Read(Translator& t, const InstOperand& operand, bool) {
        return t.GetSrc<T>(operand);
    }
    static void Write(Translator& t, const InstOperand& operand, const IR::Value& value, bool) {
        t.SetDst(operand, value);
    }
};

struct Width16 {
    template <typename T>
    static T Read(Translator& t, const InstOperand& operand, bool is_signed) {
        return t.GetSrc16<T>(operand, is_signed);
    }
    static void Write(Translator& t, const InstOperand& operand, const IR::Value& value,
                      bool is_signed) {
        t.SetDst16(operand, value, is_signed);
    }
};

struct Width64 {
    template <typename T>
    static T Read(Translator& t, const InstOperand& operand, bool) {
        return t.GetSrc64<T>(operand);
    }
    static void Write(Translator& t, const InstOperand& operand, const IR::Value& value, bool) {
        t.SetDst64(operand, value);
    }
};

template <typename T, typename Width = Width32, typename Op>
IR::Value Unary(Translator& t, const GcnInst& inst, Op op, bool is_signed = false) {
    const T a = Width::template Read<T>(t, inst.src[0], is_signed);
    const IR::Value result{op(a)};
    Width::Write(t, inst.dst[0], result, is_signed);
    return result;
}

template <typename T, typename Width = Width32, typename Op>
IR::Value Binary(Translator& t, const GcnInst& inst, Op op, bool is_signed = false) {
    const T a = Width::template Read<T>(t, inst.src[0], is_signed);
    const T b = Width::template Read<T>(t, inst.src[1], is_signed);
    const IR::Value result{op(a, b)};
    Width::Write(t, inst.dst[0], result, is_signed);
    return result;
}

template <typename T, typename Width = Width32, typename Op>
IR::Value Ternary(Translator& t, const GcnInst& inst, Op op, bool is_signed = false) {
    const T a = Width::template Read<T>(t, inst.src[0], is_signed);
    const T b = Width::template Read<T>(t, inst.src[1], is_signed);
    const T c = Width::template Read<T>(t, inst.src[2], is_signed);
    const IR::Value result{op(a, b, c)};
    Width::Write(t, inst.dst[0], result, is_signed);
    return result;
}

// The zero bits above the highest set bit of a 32- or 64-bit value; all ones for 0.
inline IR::U32 LeadingZeros(IR::IREmitter& ir, const IR::U32U64& value) {
    const bool is_64 = value.Type() == IR::Type::U64;
    const IR::U32U64 zero = is_64 ? IR::U32U64{ir.Imm64(u64{0})} : IR::U32U64{ir.Imm32(0u)};
    const IR::U1 has_bits = ir.INotEqual(value, zero);
    const IR::U32 leading{ir.ISub(ir.Imm32(is_64 ? 63u : 31u), ir.FindUMsb(value))};
    return IR::U32{ir.Select(has_bits, leading, ir.Imm32(~0u))};
}

} // namespace Shader::Gcn
